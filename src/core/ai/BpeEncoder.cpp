/*
 * Turns text into byte-pair token numbers, or just counts them, from a vocabulary read out of a
 * JSON file. Loading checks the file, lays all tokens end to end in one byte store ordered by rank
 * and builds lookup tables over it; the encoding methods are const and only read these. Encoding
 * repairs lone surrogates, splits the text into pieces, converts each piece to UTF-8 and merges
 * its bytes, always joining the adjacent pair of lowest rank. Results go to a sink, whose
 * kNeedsRank decides whether the final ranks are looked up at all.
 */
#include "core/ai/BpeEncoder.h"

#include "core/ai/Cl100kPieces.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QFile>
#include <QRegularExpressionMatchIterator>
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <queue>

namespace {

// Used by both buildIndex and rankOf, which must hash alike. Words are loaded in the machine's own
// byte order, so the values fit an in-memory table and must not be stored in a file.
std::uint64_t hashBytes(const char* p, std::size_t n)
{
    constexpr std::uint64_t kMul = 0x9FB21C651E98DF25ull;
    // The length goes into the seed because the tail is padded with zeros: "a" and "a" followed by
    // a zero byte load the same last word.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (std::uint64_t(n) * 0xFF51AFD7ED558CCDull);
    while (n >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * kMul;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    std::uint64_t v = 0;
    // Copies the 0 to 7 bytes left over; the rest of v stays zero.
    std::memcpy(&v, p, n);
    h = (h ^ v) * kMul;
    h ^= h >> 32;
    return h;
}

[[noreturn]] void malformed(const QString& path, const QString& why)
{
    throw KivelError(tx("The token data file %1 cannot be used: %2", "无法使用词元数据文件 %1：%2")
                         .arg(path, why));
}

// The encoder works on UTF-8, where an unpaired surrogate has no form; it becomes U+FFFD,
// as it would in any UTF-8 conversion of the text.
QString withPairedSurrogates(const QString& text)
{
    const qsizetype n = text.size();
    const QChar* d = text.constData();
    // The first pass only looks, so text without a lone surrogate is returned as it is, without a
    // copy.
    qsizetype i = 0;
    for (; i < n; ++i) {
        if (d[i].isHighSurrogate() && i + 1 < n && d[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (d[i].isSurrogate()) break;
    }
    if (i == n) return text;
    QString out = text;
    QChar* o = out.data();
    // Resumes at the first lone surrogate, as everything before it is in order. One unit replaces
    // one unit, so the length and all offsets stay the same, which pieces() relies on.
    for (; i < n; ++i) {
        if (o[i].isHighSurrogate() && i + 1 < n && o[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (o[i].isSurrogate()) o[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// The reference tokenizer's \s is Unicode White_Space; PCRE2's also takes in U+180E, which
// Unicode has not counted as a space since 6.3, so a text holding it would split differently.
// \s and \S are therefore spelled out as the White_Space set.
QString withWhiteSpaceClass(const QString& pattern)
{
    static const QString kSpaces = QStringLiteral(
        "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
        "\\x{202F}\\x{205F}\\x{3000}");
    QString out;
    out.reserve(pattern.size() * 2);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // An escape is consumed as two characters, so "\[" or "\]" never changes inClass.
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar e = pattern[i + 1];
            ++i;
            if (e == QLatin1Char('s')) {
                // Inside a set the members are spliced in bare, outside they get brackets of their
                // own: "\s+(?!\S)" becomes "[...]+(?![^...])".
                out += inClass ? kSpaces : QLatin1Char('[') + kSpaces + QLatin1Char(']');
            } else if (e == QLatin1Char('S') && !inClass) {
                out += QStringLiteral("[^") + kSpaces + QLatin1Char(']');
            } else if (e == QLatin1Char('S')) {
                return pattern; // no class form for "not a space" inside a set; keep PCRE2's
            } else {
                out += c;
                out += e;
            }
            continue;
        }
        if (!inClass && c == QLatin1Char('[')) {
            inClass = true;
            out += c;
            // A ']' right after '[' or '[^' is a literal member.
            if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('^')) out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char(']')) out += pattern[++i];
            continue;
        }
        if (inClass && c == QLatin1Char(']')) inClass = false;
        out += c;
    }
    return out;
}

} // namespace

std::unique_ptr<BpeEncoder> BpeEncoder::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) malformed(path, file.errorString());
    const QByteArray raw = file.readAll();

    // With exceptions off, bad JSON gives a discarded value, which fails the object check below
    // like any other wrong shape.
    nlohmann::json doc = nlohmann::json::parse(raw.constData(), raw.constData() + raw.size(), nullptr, false);
    if (!doc.is_object() || !doc.contains("pat_str") || !doc["pat_str"].is_string()
        || !doc.contains("bpe_ranks") || !doc["bpe_ranks"].is_string())
        malformed(path, QStringLiteral("pat_str/bpe_ranks"));

    std::unique_ptr<BpeEncoder> enc(new BpeEncoder);

    const std::string& patStr = doc["pat_str"].get_ref<const std::string&>();
    enc->pattern_ = QRegularExpression(withWhiteSpaceClass(QString::fromStdString(patStr)),
                                       QRegularExpression::UseUnicodePropertiesOption);
    if (!enc->pattern_.isValid()) malformed(path, enc->pattern_.errorString());
    enc->pattern_.optimize();
    // The hand-written splitter stands for one exact pattern, so the file's text is compared as
    // read, before the white space rewrite. With any other pattern splitter_ keeps its initial
    // value.
    if (patStr == Cl100kPieces::pattern()) enc->splitter_ = Splitter::HandWritten;

    // "bpe_ranks" holds lines of "<tag> <first rank> <base64 token> <base64 token> ...".
    struct Entry {
        std::uint32_t rank;
        QByteArray bytes;
    };
    std::vector<Entry> entries;
    const std::string& ranks = doc["bpe_ranks"].get_ref<const std::string&>();
    std::string_view rest(ranks);
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (line.empty()) continue;

        std::size_t field = 0;
        std::uint64_t rank = 0;
        while (!line.empty()) {
            const std::size_t sp = line.find(' ');
            std::string_view word = line.substr(0, sp);
            line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
            // Repeated spaces give empty words, which must not advance `field`.
            if (word.empty()) continue;
            // Field 0, the tag, is ignored. Field 1 sets the first rank and each token after it
            // takes the next: a first rank of 5 with three tokens gives 5, 6 and 7.
            if (field == 1) {
                rank = 0;
                for (char c : word) {
                    // Checked before each further digit, so the result is at most 268435455 * 10 +
                    // 9 = 2684354559 and fits 32 bits.
                    if (c < '0' || c > '9' || rank > 0xFFFFFFF) malformed(path, QStringLiteral("rank"));
                    rank = rank * 10 + std::uint64_t(c - '0');
                }
            } else if (field > 1) {
                auto decoded = QByteArray::fromBase64Encoding(QByteArray(word.data(), qsizetype(word.size())),
                                                              QByteArray::AbortOnBase64DecodingErrors);
                // Empty tokens are refused, so every token has at least one byte.
                if (!decoded || decoded.decoded.isEmpty()) malformed(path, QStringLiteral("base64"));
                entries.push_back({std::uint32_t(rank), std::move(decoded.decoded)});
                ++rank;
            }
            ++field;
        }
    }
    if (entries.empty()) malformed(path, QStringLiteral("bpe_ranks"));

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
    std::size_t totalBytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // After sorting, rank and index must agree, which refuses gaps and repeats alike: both 0,
        // 1, 3 and 0, 1, 1 fail at index 2. From here on a token's index is its rank.
        if (entries[i].rank != i) malformed(path, QStringLiteral("ranks are not 0..n-1"));
        totalBytes += std::size_t(entries[i].bytes.size());
    }
    enc->tokenBytes_.reserve(totalBytes);
    enc->tokenOffsets_.reserve(entries.size() + 1);
    for (const Entry& e : entries) enc->addToken(std::string_view(e.bytes.constData(), std::size_t(e.bytes.size())));
    // The closing offset lets token r span offsets r to r + 1 for the last token too. It has to be
    // in place before buildIndex, which takes the count as one less than the number of offsets.
    enc->tokenOffsets_.push_back(std::uint32_t(enc->tokenBytes_.size()));
    enc->buildIndex();

    // Merging starts from single bytes, so every byte must be a token of its own.
    for (int b = 0; b < 256; ++b) {
        const char c = char(b);
        if (enc->rankOf(std::string_view(&c, 1)) == kNoRank) malformed(path, QStringLiteral("byte tokens"));
    }
    return enc;
}

void BpeEncoder::addToken(std::string_view bytes)
{
    // The start is noted before the bytes are appended. Tokens must be added in rank order, as the
    // position in tokenOffsets_ is the rank.
    tokenOffsets_.push_back(std::uint32_t(tokenBytes_.size()));
    tokenBytes_.append(bytes);
}

void BpeEncoder::buildIndex()
{
    const std::size_t count = tokenOffsets_.size() - 1;
    // Grows to a power of two of at least 2.5 times the count, e.g. 10 tokens need 25 and get 32.
    // The power of two lets slotMask_ replace a modulo, and the free slots guarantee that each
    // probe ends.
    std::size_t cap = 16;
    while (cap < count * 2 + count / 2) cap <<= 1;
    slots_.assign(cap, Slot{0, kNoRank});
    slotMask_ = cap - 1;
    for (std::uint32_t r = 0; r < count; ++r) {
        const char* p = tokenBytes_.data() + tokenOffsets_[r];
        const std::size_t n = tokenOffsets_[r + 1] - tokenOffsets_[r];
        const std::uint64_t h = hashBytes(p, n);
        std::uint64_t i = h & slotMask_;
        // The slot comes from the low bits of the hash and the tag from the high half, so tokens
        // that land in the same slot mostly still differ by tag and skip the byte comparison.
        const std::uint32_t tag = std::uint32_t(h >> 32);
        bool duplicate = false;
        while (slots_[i].rank != kNoRank) {
            const Slot& s = slots_[i];
            if (s.tag == tag && tokenOffsets_[s.rank + 1] - tokenOffsets_[s.rank] == n
                && std::memcmp(tokenBytes_.data() + tokenOffsets_[s.rank], p, n) == 0) {
                duplicate = true; // the lower rank wins, as in a rank map built in order
                break;
            }
            i = (i + 1) & slotMask_;
        }
        if (!duplicate) slots_[i] = Slot{tag, r};
    }
    // One- and two-byte tokens are the most asked for, at the start of every merge: a direct table.
    byteRanks_.fill(kNoRank);
    pairRanks_.assign(std::size_t(1) << 16, kNoRank);
    // Runs from the highest rank down, so the lowest rank of a repeated token is written last and
    // wins, as in the hash table.
    for (std::uint32_t r = std::uint32_t(count); r-- > 0;) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenBytes_.data() + tokenOffsets_[r]);
        const std::size_t n = tokenOffsets_[r + 1] - tokenOffsets_[r];
        if (n == 1) byteRanks_[p[0]] = r;
        else if (n == 2) pairRanks_[std::size_t(p[0]) << 8 | p[1]] = r;
    }
}

std::uint32_t BpeEncoder::rankOf(std::string_view bytes) const
{
    // The first byte is the high half of the index, as in buildIndex. The casts to unsigned
    // matter: a negative char would index outside the table.
    if (bytes.size() == 2) return pairRanks_[std::size_t(std::uint8_t(bytes[0])) << 8 | std::uint8_t(bytes[1])];
    if (bytes.size() == 1) return byteRanks_[std::uint8_t(bytes[0])];
    const std::uint64_t h = hashBytes(bytes.data(), bytes.size());
    const std::uint32_t tag = std::uint32_t(h >> 32);
    for (std::uint64_t i = h & slotMask_;; i = (i + 1) & slotMask_) {
        const Slot& s = slots_[i];
        // Entries are never removed, so the first free slot proves that the token is absent.
        if (s.rank == kNoRank) return kNoRank;
        if (s.tag == tag) {
            const std::uint32_t off = tokenOffsets_[s.rank];
            if (tokenOffsets_[s.rank + 1] - off == bytes.size()
                && std::memcmp(tokenBytes_.data() + off, bytes.data(), bytes.size()) == 0)
                return s.rank;
        }
    }
}

template <typename Sink> void BpeEncoder::encodePiece(std::string_view piece, Sink&& sink) const
{
    // A piece that is a token itself needs no merging. Since every single byte is a token, the
    // merges below only see pieces of two bytes or more.
    const std::uint32_t whole = rankOf(piece);
    if (whole != kNoRank) {
        sink(whole);
        return;
    }
    if (piece.size() < kHeapMergeFrom)
        mergeByScan(piece, sink);
    else
        mergeByHeap(piece, sink);
}

// The classic merge: repeatedly find the adjacent pair of lowest rank (leftmost on ties) and
// join it. Quadratic in the piece length, but tight for the short pieces of ordinary text.
template <typename Sink> void BpeEncoder::mergeByScan(std::string_view piece, Sink& sink) const
{
    struct Part {
        std::uint32_t start;
        std::uint32_t rank; // rank of this part joined with the next one
    };
    // Pieces here are shorter than kHeapMergeFrom, so their n + 1 entries fit. The extra entry
    // marks the end of the piece, and a part runs from its start to the start of the next entry.
    Part parts[kHeapMergeFrom + 1];
    const std::size_t n = piece.size();
    std::size_t len = n + 1;
    for (std::size_t i = 0; i + 1 < n; ++i) parts[i] = {std::uint32_t(i), rankOf(piece.substr(i, 2))};
    parts[n - 1] = {std::uint32_t(n - 1), kNoRank};
    parts[n] = {std::uint32_t(n), kNoRank};

    auto pairRank = [&](std::size_t i) {
        // Called while the swallowed entry is still in the array, hence three entries ahead
        // instead of two. With fewer entries left there is no next part to join with.
        if (i + 3 >= len) return kNoRank;
        return rankOf(piece.substr(parts[i].start, parts[i + 3].start - parts[i].start));
    };

    for (;;) {
        std::uint32_t best = kNoRank;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < len; ++i) {
            // The strict comparison keeps the leftmost of equal ranks.
            if (parts[i].rank < best) {
                best = parts[i].rank;
                at = i;
            }
        }
        if (best == kNoRank) break;
        // Both ranks touching the merge are renewed before the array closes up. For "abcd" with
        // "bc" joined at 1, entry 0 gets the rank of "abc" and entry 1 that of "bcd"; then the
        // start 2 is removed, leaving 0, 1, 3 and 4.
        if (at > 0) parts[at - 1].rank = pairRank(at - 1);
        parts[at].rank = pairRank(at);
        std::memmove(&parts[at + 1], &parts[at + 2], (len - at - 2) * sizeof(Part));
        --len;
    }
    // Each part is a single byte or a join that had a rank, so the lookup finds a token for every
    // one.
    for (std::size_t i = 0; i + 1 < len; ++i) {
        if constexpr (std::decay_t<Sink>::kNeedsRank)
            sink(rankOf(piece.substr(parts[i].start, parts[i + 1].start - parts[i].start)));
        else
            sink(kNoRank);
    }
}

// The same merge order (lowest rank, then leftmost) with a heap of candidate pairs over a
// linked list of parts; stale heap entries are skipped when popped.
template <typename Sink> void BpeEncoder::mergeByHeap(std::string_view piece, Sink& sink) const
{
    const std::uint32_t n = std::uint32_t(piece.size());
    // A part is named by its first byte's offset. `next` holds where the following part starts, or
    // n at the end; kNoRank in `prev` means there is none before.
    std::vector<std::uint32_t> next(n), prev(n), rank(n, kNoRank);
    std::vector<char> alive(n, 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        next[i] = i + 1;
        prev[i] = i == 0 ? kNoRank : i - 1;
    }
    auto pairRankAt = [&](std::uint32_t i) {
        const std::uint32_t j = next[i];
        if (j >= n) return kNoRank;
        return rankOf(piece.substr(i, next[j] - i));
    };
    std::vector<std::uint64_t> heapStore;
    heapStore.reserve(n);
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        rank[i] = pairRankAt(i);
        // Rank in the high half and offset in the low half make plain integer order the merge
        // order: rank 5 at offset 2 comes before rank 5 at offset 7, and both before rank 6.
        if (rank[i] != kNoRank) heapStore.push_back((std::uint64_t(rank[i]) << 32) | i);
    }
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> heap(
        std::greater<>(), std::move(heapStore));

    while (!heap.empty()) {
        const std::uint64_t top = heap.top();
        heap.pop();
        const std::uint32_t i = std::uint32_t(top);
        const std::uint32_t r = std::uint32_t(top >> 32);
        // A part's pair only ever grows, so an unchanged rank means the entry is current.
        if (!alive[i] || rank[i] != r) continue;
        const std::uint32_t j = next[i];
        // Part i swallows j. The links are mended first, because pairRankAt reads `next` to find
        // the new extent.
        next[i] = next[j];
        if (next[j] < n) prev[next[j]] = i;
        alive[j] = 0;
        rank[j] = kNoRank;

        rank[i] = pairRankAt(i);
        if (rank[i] != kNoRank) heap.push((std::uint64_t(rank[i]) << 32) | i);
        const std::uint32_t p = prev[i];
        if (p != kNoRank) {
            // The part before now has a longer neighbour, so its old rank no longer holds. Its old
            // heap entry stays and is skipped when popped.
            rank[p] = pairRankAt(p);
            if (rank[p] != kNoRank) heap.push((std::uint64_t(rank[p]) << 32) | p);
        }
    }
    for (std::uint32_t i = 0; i < n; i = next[i]) {
        if constexpr (std::decay_t<Sink>::kNeedsRank)
            sink(rankOf(piece.substr(i, next[i] - i)));
        else
            sink(kNoRank);
    }
}

template <typename Sink> void BpeEncoder::forEachSpan(const QString& text, Splitter how, Sink&& sink) const
{
    if (how == Splitter::HandWritten) {
        Cl100kPieces::forEach(text, sink);
        return;
    }
    QRegularExpressionMatchIterator it = pattern_.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Empty matches are dropped: an empty piece has no token, and the merge needs at least one
        // byte.
        if (m.capturedEnd() > m.capturedStart()) sink(m.capturedStart(), m.capturedEnd());
    }
}

std::vector<std::pair<qsizetype, qsizetype>> BpeEncoder::pieces(const QString& input, Splitter how) const
{
    std::vector<std::pair<qsizetype, qsizetype>> out;
    // The spans are half-open and count UTF-16 units. They fit the caller's own text too, since
    // the surrogate repair keeps its length.
    forEachSpan(withPairedSurrogates(input), how, [&](qsizetype a, qsizetype b) { out.emplace_back(a, b); });
    return out;
}

template <typename Sink> void BpeEncoder::forEachPiece(const QString& input, Sink&& sink) const
{
    const QString text = withPairedSurrogates(input);
    const qsizetype n = text.size();
    const char16_t* d = reinterpret_cast<const char16_t*>(text.constData());
    // Pieces arrive in order, so each is encoded to UTF-8 as it comes into one reused buffer.
    std::string piece;
    forEachSpan(text, splitter_, [&](qsizetype start, qsizetype end) {
        end = std::min(end, n);
        // Three bytes per unit is enough: a single unit takes at most 3, and a surrogate pair
        // takes 4 for its two units. The buffer only grows.
        if (piece.size() < std::size_t(end - start) * 3) piece.resize(std::size_t(end - start) * 3);
        char* o = piece.data();
        for (qsizetype i = start; i < end; ++i) {
            const char16_t c = d[i];
            if (c < 0x80) {
                *o++ = char(c);
            } else if (c < 0x800) {
                *o++ = char(0xC0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isHighSurrogate(c) && i + 1 < end) {
                const char32_t u = QChar::surrogateToUcs4(c, d[++i]);
                *o++ = char(0xF0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3F));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            } else {
                *o++ = char(0xE0 | (c >> 12));
                *o++ = char(0x80 | ((c >> 6) & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
            }
        }
        // The view covers just the bytes written for this piece and is overwritten by the next
        // one, so a sink must not keep it.
        sink(std::string_view(piece.data(), std::size_t(o - piece.data())));
    });
}

namespace {
struct RankSink {
    static constexpr bool kNeedsRank = true;
    std::vector<int>& out;
    void operator()(std::uint32_t rank) { out.push_back(int(rank)); }
};
struct CountSink {
    // Counting needs only the number of parts, so the merges hand over kNoRank and save one lookup
    // per token.
    static constexpr bool kNeedsRank = false;
    qsizetype count = 0;
    void operator()(std::uint32_t) { ++count; }
};
}

std::vector<int> BpeEncoder::encodeOrdinary(const QString& text) const
{
    std::vector<int> out;
    // Only a starting guess of one token per three UTF-16 units; the vector grows when there are
    // more.
    out.reserve(std::size_t(text.size()) / 3 + 4);
    RankSink sink{out};
    forEachPiece(text, [&](std::string_view piece) { encodePiece(piece, sink); });
    return out;
}

qsizetype BpeEncoder::countOrdinary(const QString& text) const
{
    CountSink sink;
    forEachPiece(text, [&](std::string_view piece) { encodePiece(piece, sink); });
    return sink.count;
}
