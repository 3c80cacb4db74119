#include "core/memory/VectorizationService.h"

#include "core/ai/AIHttpClient.h"
#include "core/ai/AIWire.h"
#include "core/common/KeyedRequest.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {
const QString kSeparator = QStringLiteral("===[Kivel]===");
const QString kDefaultBase = QStringLiteral("https://api.openai.com/v1");

QString nonEmpty(const Json& config, const char* key)
{
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) return QString();
    return jsonToString(*it);
}
}

EmbeddingProgress& EmbeddingProgress::instance()
{
    static EmbeddingProgress* p = new EmbeddingProgress;
    return *p;
}

VectorizationService::VectorizationService(QString apiKey, std::optional<QString> baseUrl, QString embeddingModel)
    : apiKey_(std::move(apiKey)), baseUrl_(std::move(baseUrl)), model_(std::move(embeddingModel))
{
}

VectorizationService VectorizationService::fromConfig(const Json& config)
{
    const QString eb = nonEmpty(config, "embeddingApiUrl");
    // The account's own key goes only where the account's requests go.
    const QString key = KeyedRequest::keyFor(eb, nonEmpty(config, "embeddingApiKey"), nonEmpty(config, "apiBaseUrl"), nonEmpty(config, "apiKey"));
    std::optional<QString> base;
    if (!eb.isEmpty()) base = eb;
    else if (config.contains("apiBaseUrl") && !config["apiBaseUrl"].is_null()) base = nonEmpty(config, "apiBaseUrl");
    return VectorizationService(key, base, nonEmpty(config, "embeddingModel"));
}

QString VectorizationService::effectiveBaseUrl() const
{
    QString base = baseUrl_ && !baseUrl_->trimmed().isEmpty() ? baseUrl_->trimmed() : kDefaultBase;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

std::vector<EmbeddingVector> VectorizationService::readAnswer(const QByteArray& body, qsizetype count)
{
    const Json answer = AIWire::parse(body);
    const auto data = answer.is_object() ? answer.find("data") : answer.end();
    if (!answer.is_object() || data == answer.end() || !data->is_array())
        throw KivelError(tx("the answer has no data list", "响应缺少 data 列表"));
    if (data->size() != size_t(count))
        throw KivelError(tx("sent %1 texts but received %2 vectors", "发送了 %1 条文本，却收到 %2 个向量")
                       .arg(count)
                       .arg(data->size()));
    std::vector<EmbeddingVector> vectors(static_cast<size_t>(count));
    std::vector<bool> placed(static_cast<size_t>(count), false);
    for (size_t i = 0; i < data->size(); ++i) {
        const Json& item = (*data)[i];
        if (!item.is_object()) throw KivelError(tx("a data entry is not an object", "data 条目不是对象"));
        size_t at = i;
        const auto idx = item.find("index");
        if (idx != item.end() && idx->is_number_integer()) {
            const auto v = idx->get<long long>();
            if (v < 0 || v >= count) throw KivelError(tx("a vector index is out of range", "向量序号越界"));
            at = size_t(v);
        }
        if (placed[at]) throw KivelError(tx("two vectors share one index", "两个向量序号相同"));
        const auto emb = item.find("embedding");
        if (emb == item.end() || !emb->is_array()) throw KivelError(tx("a data entry has no embedding", "data 条目缺少 embedding"));
        EmbeddingVector vec;
        vec.reserve(emb->size());
        for (const Json& x : *emb) {
            if (!x.is_number()) throw KivelError(tx("an embedding holds a non-number", "向量中含有非数字"));
            vec.push_back(x.get<float>());
        }
        vectors[at] = std::move(vec);
        placed[at] = true;
    }
    return vectors;
}

QCoro::Task<std::vector<EmbeddingVector>> VectorizationService::getEmbeddings(QStringList texts) const
{
    std::vector<EmbeddingVector> result;
    if (texts.isEmpty()) co_return result;
    for (const QString& t : texts)
        if (t.trimmed().isEmpty())
            throw KivelError(tx("Cannot embed an empty text", "无法向量化空文本"));
    const QString base = effectiveBaseUrl();
    const QString model = model_;
    auto http = AIHttpClient::create({apiKey_});
    result.reserve(size_t(texts.size()));
    for (qsizetype start = 0; start < texts.size(); start += 10) {
        const QStringList batch = texts.mid(start, 10);
        Json body = Json::object();
        body["model"] = ss(model);
        Json input = Json::array();
        for (const QString& t : batch) input.push_back(ss(t));
        body["input"] = input;
        body["encoding_format"] = "float";
        AIHttpRequest req;
        req.method = "POST";
        req.url = QUrl(base + QStringLiteral("/embeddings"));
        req.headers = {{"Content-Type", "application/json"}};
        // A server that needs no key gets none.
        if (!apiKey_.isEmpty()) req.headers.push_back({"Authorization", "Bearer " + apiKey_.toUtf8()});
        req.body = QByteArray::fromStdString(body.dump());
        const AIHttpResponse res = co_await http->send(req);
        auto fail = [&](const QString& why) {
            qWarning().noquote() << QStringLiteral("Embeddings request failed (base: %1, model: %2): ")
                                        .arg(baseUrl_ ? base : QStringLiteral("default"), model)
                                 + why;
            return KivelError(tx("Embedding request failed: ", "向量化请求失败: ") + why);
        };
        if (!res.ok()) throw fail(http->failureText(req, res));
        std::vector<EmbeddingVector> vectors;
        try {
            vectors = readAnswer(res.body, batch.size());
        } catch (const KivelError& e) {
            throw fail(e.message());
        }
        for (auto& v : vectors) result.push_back(std::move(v));
        Q_EMIT EmbeddingProgress::instance().progressed(int(result.size()));
    }
    co_return result;
}

QStringList VectorizationService::splitTextIntoChunks(const QString& text)
{
    QStringList chunks;
    if (text.contains(kSeparator)) {
        for (const QString& piece : text.split(kSeparator)) {
            if (piece.trimmed().isEmpty()) continue;
            const QString cut = piece.size() > 3000 ? piece.left(3000) : piece;
            const QString t = cut.trimmed();
            if (!t.isEmpty()) chunks << t;
        }
        return chunks;
    }
    static const QChar marks[] = {QChar(0x3002), QLatin1Char('\n'), QChar(0xFF01), QChar(0xFF1F),
                                  QLatin1Char('.'), QLatin1Char('!'), QLatin1Char('?')};
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = std::min(start + 500, n);
        if (end < n) {
            // The last mark inside the window only: a search from the window's end back to the
            // text's start would make a long book without some mark quadratic.
            const QChar* d = text.constData();
            for (qsizetype p = end - 1; p > start; --p) {
                if (std::find(std::begin(marks), std::end(marks), d[p]) != std::end(marks)) {
                    end = p + 1;
                    break;
                }
            }
        }
        const QString chunk = text.mid(start, end - start).trimmed();
        // A blank window (whitespace between marks) would cost a request and match nothing.
        if (!chunk.isEmpty()) chunks << chunk;
        start = end;
    }
    return chunks;
}

double VectorizationService::cosineSimilarity(std::span<const float> a, std::span<const float> b)
{
    if (a.size() != b.size())
        throw KivelError(tx("Vector length mismatch: ", "向量长度不匹配: ") + QString::number(a.size()) + QStringLiteral(" vs ")
                         + QString::number(b.size()));
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    const double d = std::sqrt(na) * std::sqrt(nb);
    return std::sqrt(na) == 0 || std::sqrt(nb) == 0 ? 0.0 : dot / d;
}

namespace {
EmbeddingVector toVector(const Json& j)
{
    EmbeddingVector v;
    if (!j.is_array()) throw KivelError(tx("Embedding is not a list of numbers", "向量不是数字列表"));
    v.reserve(j.size());
    for (const Json& x : j) {
        if (!x.is_number()) throw KivelError(tx("Embedding is not a list of numbers", "向量不是数字列表"));
        v.push_back(x.get<float>());
    }
    return v;
}
}

double VectorizationService::cosineSimilarityOfJson(const Json& a, const Json& b)
{
    const EmbeddingVector va = toVector(a), vb = toVector(b);
    return cosineSimilarity(std::span<const float>(va), std::span<const float>(vb));
}

Json VectorizationService::searchSimilarContent(const Json& chunks, std::span<const float> query, int count, double threshold)
{
    std::vector<std::pair<double, const Json*>> scored;
    if (chunks.is_array()) {
        for (const Json& c : chunks) {
            const EmbeddingVector v = toVector(c.is_object() && c.contains("embeddings") ? c["embeddings"] : Json());
            const double s = cosineSimilarity(query, std::span<const float>(v));
            if (s >= threshold) scored.emplace_back(s, &c);
        }
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    Json out = Json::array();
    for (size_t i = 0; i < scored.size() && int(i) < count; ++i) {
        Json r = Json::object();
        r["content"] = (*scored[i].second).contains("content") ? (*scored[i].second)["content"] : Json("");
        r["similarity"] = scored[i].first;
        out.push_back(r);
    }
    return out;
}
