#pragma once
#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// A byte-pair encoder in the tiktoken style: text is split into pieces by the encoding's
// pre-tokenizer pattern, each piece's UTF-8 bytes are merged pair by pair, lowest merge rank
// first, until no adjacent pair forms a known token.
//
// Everything is read-only after loading, so one encoder can serve several threads.
// Special-token strings get no special treatment: "<|endoftext|>" is just text here.
class BpeEncoder {
public:
    // Reads a tiktoken JSON encoding ("pat_str", "bpe_ranks"). Throws KivelError when the file
    // is missing or malformed.
    static std::unique_ptr<BpeEncoder> fromFile(const QString& path);

    std::vector<int> encodeOrdinary(const QString& text) const;
    qsizetype countOrdinary(const QString& text) const;

    qsizetype vocabularySize() const { return qsizetype(tokenOffsets_.size()) - 1; }

    // How a text is cut into pieces before merging: by the encoding's own pattern, or, when
    // the pattern is cl100k's, by the hand-written equivalent (several times faster).
    enum class Splitter { Pattern, HandWritten };
    Splitter splitter() const { return splitter_; }
    // The pieces' UTF-16 [start, end) offsets as the given splitter cuts them.
    std::vector<std::pair<qsizetype, qsizetype>> pieces(const QString& text, Splitter how) const;

    // Pieces at least this many bytes long are merged with a heap instead of repeated scans,
    // so a long run of letters without spaces (CJK prose) stays near-linear.
    static constexpr std::size_t kHeapMergeFrom = 128;

private:
    BpeEncoder() = default;

    static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;

    void addToken(std::string_view bytes);
    void buildIndex();
    std::uint32_t rankOf(std::string_view bytes) const;

    // Calls sink(rank) for each token of one piece, in order.
    template <typename Sink> void encodePiece(std::string_view piece, Sink&& sink) const;
    template <typename Sink> void mergeByScan(std::string_view piece, Sink& sink) const;
    template <typename Sink> void mergeByHeap(std::string_view piece, Sink& sink) const;
    template <typename Sink> void forEachPiece(const QString& text, Sink&& sink) const;
    template <typename Sink> void forEachSpan(const QString& text, Splitter how, Sink&& sink) const;

    QRegularExpression pattern_;
    Splitter splitter_ = Splitter::Pattern;
    std::string tokenBytes_;                 // every token's bytes, back to back, in rank order
    std::vector<std::uint32_t> tokenOffsets_; // token r is tokenBytes_[off[r], off[r+1])
    // Open-addressing index from bytes to rank: slot = (hash tag, rank).
    struct Slot {
        std::uint32_t tag;
        std::uint32_t rank;
    };
    std::vector<Slot> slots_;
    std::array<std::uint32_t, 256> byteRanks_{};
    std::vector<std::uint32_t> pairRanks_; // 65,536 entries: rank of each two-byte token
    std::uint64_t slotMask_ = 0;
};
