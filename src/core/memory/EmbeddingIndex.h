#pragma once
#include "core/common/Json.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <span>
#include <vector>

// A knowledge book's chunks held in memory for fast ranking: the vectors as one contiguous
// float matrix with their norms worked out once. Ranking gives what
// VectorizationService::searchSimilarContent gives for the same chunks.
class EmbeddingIndex {
public:
    struct Hit {
        int chunk;         // position in the book
        double similarity;
    };

    // From stored chunks ({"content", "embeddings"}); throws KivelError for a chunk without
    // a numeric vector or with a vector of another length than the first one.
    static std::shared_ptr<const EmbeddingIndex> fromChunks(const Json& chunks);
    // The index of a book's vector file, read once and kept while the file stays the same
    // (size and modification time); throws KivelError when it cannot be read.
    static std::shared_ptr<const EmbeddingIndex> forVectorFile(const QString& path);
    static void clearCache();

    int size() const { return int(contents_.size()); }
    int dimensions() const { return dims_; }
    const QString& content(int chunk) const { return contents_[size_t(chunk)]; }

    // Most similar first; at most `count` with similarity >= `threshold`. Throws KivelError
    // "Vector length mismatch" when the query's length differs (and the book is not empty).
    std::vector<Hit> search(std::span<const float> query, int count, double threshold) const;
    // The same as {"content", "similarity"} maps.
    Json searchJson(std::span<const float> query, int count, double threshold) const;

private:
    std::vector<QString> contents_;
    std::vector<float> matrix_; // size() x dims_
    std::vector<float> norms_;
    int dims_ = 0;
};
