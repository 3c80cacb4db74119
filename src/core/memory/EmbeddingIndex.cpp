/*
 * Ranks a book's chunks by cosine similarity to a query vector. Both ways of building an index
 * fill the same layout: row r of the matrix starts at r * dims_ and belongs to text r and norm r,
 * so the three must grow together. Indexes made from files stay in a process-wide cache and are
 * handed out as shared pointers to const, so one in use outlives its replacement or `clearCache`.
 */
#include "core/memory/EmbeddingIndex.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/world/KnowledgeVectorFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace {
// Sixteen running sums, so the compiler keeps several vector registers busy; the clones
// pick the widest instructions the processor has at run time.
__attribute__((target_clones("avx512f", "avx2", "default"))) float dot(const float* a, const float* b, int n)
{
    float acc[16] = {};
    // Whole blocks of 16 first, then the rest one by one: for n = 35 the blocks end at 32 and the
    // second loop takes 32 to 34.
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 16; ++k) acc[k] += a[i + k] * b[i + k];
    float s = 0;
    for (; i < n; ++i) s += a[i] * b[i];
    for (float v : acc) s += v;
    return s;
}

// A new slot has no index, so it never counts as a match for the file.
struct Cached {
    qint64 size = -1;
    QDateTime modified;
    std::shared_ptr<const EmbeddingIndex> index;
};
// Has no lock: calls that reach it must not overlap on different threads.
QHash<QString, Cached>& cache()
{
    static QHash<QString, Cached> c;
    return c;
}

QString mismatch(size_t a, size_t b)
{
    return tx("Vector length mismatch: ", "向量长度不匹配: ") + QString::number(a) + QStringLiteral(" vs ") + QString::number(b);
}
}

std::shared_ptr<const EmbeddingIndex> EmbeddingIndex::fromChunks(const Json& chunks)
{
    auto idx = std::make_shared<EmbeddingIndex>();
    if (!chunks.is_array()) throw KivelError(tx("Knowledge vectors are not a list", "知识库向量不是列表"));
    idx->contents_.reserve(chunks.size());
    bool first = true;
    for (const Json& c : chunks) {
        const Json* emb = c.is_object() && c.contains("embeddings") ? &c["embeddings"] : nullptr;
        if (!emb || !emb->is_array()) throw KivelError(tx("A knowledge chunk has no vector", "知识块缺少向量"));
        // The first chunk sets the length for the whole book, which also tells how much room the
        // matrix needs.
        if (first) {
            idx->dims_ = int(emb->size());
            idx->matrix_.reserve(chunks.size() * emb->size());
            first = false;
        } else if (int(emb->size()) != idx->dims_) {
            throw KivelError(mismatch(size_t(idx->dims_), emb->size()));
        }
        double norm = 0;
        for (const Json& x : *emb) {
            if (!x.is_number()) throw KivelError(tx("A knowledge vector holds a non-number", "知识向量中含有非数字"));
            const float f = x.get<float>();
            idx->matrix_.push_back(f);
            // Summed in double, so that long vectors lose little precision before the norm is
            // stored as a float.
            norm += double(f) * f;
        }
        idx->norms_.push_back(float(std::sqrt(norm)));
        const auto content = c.find("content");
        idx->contents_.push_back(content != c.end() && content->is_string() ? qs(content->get<std::string>()) : QString());
    }
    return idx;
}

std::shared_ptr<const EmbeddingIndex> EmbeddingIndex::forVectorFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) throw KivelError(tx("Knowledge vectors not found: ", "未找到知识库向量: ") + info.fileName());
    // The slot is filled only after decoding and the norms have succeeded. If either throws, the
    // old size and time stay, and the next call reads the file again.
    Cached& slot = cache()[info.absoluteFilePath()];
    if (slot.index && slot.size == info.size() && slot.modified == info.lastModified()) return slot.index;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw KivelError(tx("Cannot read knowledge vectors: ", "无法读取知识库向量: ") + f.errorString());
    // Read directly, without a document tree: a book's vector file runs to hundreds of megabytes.
    KnowledgeVectorFile::Decoded d = KnowledgeVectorFile::decode(f.readAll());
    auto idx = std::make_shared<EmbeddingIndex>();
    idx->dims_ = d.dims;
    idx->contents_ = std::move(d.contents);
    idx->matrix_ = std::move(d.matrix);
    idx->norms_.reserve(idx->contents_.size());
    for (size_t r = 0; r < idx->contents_.size(); ++r) {
        double norm = 0;
        const float* row = idx->matrix_.data() + r * size_t(idx->dims_);
        for (int k = 0; k < idx->dims_; ++k) norm += double(row[k]) * row[k];
        idx->norms_.push_back(float(std::sqrt(norm)));
    }
    slot.index = std::move(idx);
    slot.size = info.size();
    slot.modified = info.lastModified();
    return slot.index;
}

void EmbeddingIndex::clearCache() { cache().clear(); }

std::vector<EmbeddingIndex::Hit> EmbeddingIndex::search(std::span<const float> query, int count, double threshold) const
{
    std::vector<Hit> hits;
    // Comes before the length check, so an empty book accepts a query of any length.
    if (contents_.empty() || count <= 0) return hits;
    if (int(query.size()) != dims_) throw KivelError(mismatch(query.size(), size_t(dims_)));
    double qn = 0;
    for (float v : query) qn += double(v) * v;
    const float qnorm = float(std::sqrt(qn));
    const int n = size();
    for (int i = 0; i < n; ++i) {
        const float d = norms_[size_t(i)] * qnorm;
        // For the query (3, 4) and the row (4, 3) the dot product is 24 and both norms are 5,
        // giving 24 / 25 = 0.96. A zero vector on either side counts as 0 instead of dividing by
        // zero, so it is a hit only when the threshold is 0 or less.
        const double s = d == 0 ? 0.0 : double(dot(query.data(), matrix_.data() + size_t(i) * size_t(dims_), dims_)) / d;
        if (s >= threshold) hits.push_back({i, s});
    }
    const auto byScore = [](const Hit& a, const Hit& b) { return a.similarity > b.similarity; };
    // When more rows pass than are wanted, only the best `count` are put in order. Neither sort
    // keeps equal scores in book order.
    if (size_t(count) < hits.size()) {
        std::partial_sort(hits.begin(), hits.begin() + count, hits.end(), byScore);
        hits.resize(size_t(count));
    } else {
        std::sort(hits.begin(), hits.end(), byScore);
    }
    return hits;
}

Json EmbeddingIndex::searchJson(std::span<const float> query, int count, double threshold) const
{
    Json out = Json::array();
    for (const Hit& h : search(query, count, threshold)) {
        Json r = Json::object();
        r["content"] = ss(content(h.chunk));
        r["similarity"] = h.similarity;
        out.push_back(r);
    }
    return out;
}
