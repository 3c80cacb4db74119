#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/memory/EmbeddingIndex.h"
#include "core/memory/VectorizationService.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <random>

namespace {
// Answers each batch with vectors [batch position, text length], listed in reverse order
// with their "index", as servers may.
FakeResponse embeddingsAnswer(const RecordedRequest& r)
{
    const Json body = Json::parse(r.body);
    Json data = Json::array();
    const Json& input = body["input"];
    for (size_t i = input.size(); i-- > 0;)
        data.push_back(Json{{"object", "embedding"}, {"index", i}, {"embedding", Json::array({double(i), double(input[i].get<std::string>().size())})}});
    return FakeResponse{200, "application/json", Json{{"data", data}, {"model", body["model"]}}.dump()};
}

QStringList texts(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i) out << QString(i + 1, QLatin1Char('x'));
    return out;
}

QString failure(const VectorizationService& svc, const QStringList& t)
{
    try {
        runTask(svc.getEmbeddings(t));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}
}

TEST(VectorizationService, BatchesOfTenInOrderWithProgress)
{
    FakeHttpServer server;
    server.on("POST", "/v1/embeddings", embeddingsAnswer);
    VectorizationService svc(QStringLiteral("sk-embed-key-0123456789"), server.url("/v1"), QStringLiteral("emb-model"));
    std::vector<int> spy;
    QObject ctx;
    QObject::connect(&VectorizationService::progress(), &EmbeddingProgress::progressed, &ctx, [&](int n) { spy.push_back(n); });
    const auto vectors = runTask(svc.getEmbeddings(texts(25)));
    ASSERT_EQ(vectors.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(vectors[size_t(i)], (EmbeddingVector{float(i % 10), float(i + 1)})) << i;
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    const size_t sizes[] = {10, 10, 5};
    for (size_t i = 0; i < 3; ++i) {
        const Json body = Json::parse(reqs[i].body);
        EXPECT_EQ(body["input"].size(), sizes[i]);
        EXPECT_EQ(body["model"], "emb-model");
        EXPECT_EQ(body["encoding_format"], "float");
        EXPECT_EQ(reqs[i].header("Authorization"), "Bearer sk-embed-key-0123456789");
    }
    EXPECT_EQ(spy, (std::vector<int>{10, 20, 25}));
    EXPECT_TRUE(runTask(svc.getEmbeddings({})).empty());
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(VectorizationService, BadAnswersFailTheWholeCall)
{
    struct Case {
        const char* name;
        FakeResponse response;
        const char* expected;
    } cases[] = {
        {"fewer vectors", {200, "application/json", R"({"data":[{"index":0,"embedding":[1]}]})"}, "sent 2 texts but received 1 vectors"},
        {"no data", {200, "application/json", R"({"error":"x"})"}, "no data list"},
        {"index twice", {200, "application/json", R"({"data":[{"index":0,"embedding":[1]},{"index":0,"embedding":[2]}]})"}, "share one index"},
        {"index out of range", {200, "application/json", R"({"data":[{"index":0,"embedding":[1]},{"index":5,"embedding":[2]}]})"}, "out of range"},
        {"status", {500, "application/json", R"({"error":"boom"})"}, "500"},
    };
    for (auto& c : cases) {
        FakeHttpServer server;
        server.reply("POST", "/embeddings", c.response);
        VectorizationService svc(QStringLiteral("sk-secret-abcdefghijkl"), server.baseUrl(), QStringLiteral("m"));
        const QString why = failure(svc, {QStringLiteral("a"), QStringLiteral("b")});
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.expected))) << c.name << ": " << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("sk-secret-abcdefghijkl"))) << c.name;
    }
}

TEST(VectorizationService, BlankTextsAreNeverSent)
{
    FakeHttpServer server;
    server.on("POST", "/embeddings", embeddingsAnswer);
    VectorizationService svc(QString(), server.baseUrl(), QStringLiteral("m"));
    EXPECT_TRUE(failure(svc, {QStringLiteral("ok"), QStringLiteral("  \n")}).contains(QStringLiteral("empty text")));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(VectorizationService, ConfigurationChoosesEmbeddingKeysFirst)
{
    const auto a = VectorizationService::fromConfig(Json{{"apiKey", "k"}, {"apiBaseUrl", "https://main/v1/"}, {"embeddingModel", "e"}});
    EXPECT_EQ(a.effectiveBaseUrl(), QStringLiteral("https://main/v1"));
    EXPECT_EQ(a.embeddingModel(), QStringLiteral("e"));
    const auto b = VectorizationService::fromConfig(Json{{"apiBaseUrl", "https://main/v1"}, {"embeddingApiUrl", "https://emb/v2"}});
    EXPECT_EQ(b.effectiveBaseUrl(), QStringLiteral("https://emb/v2"));
    EXPECT_EQ(VectorizationService::fromConfig(Json::object()).effectiveBaseUrl(), QStringLiteral("https://api.openai.com/v1"));
}

TEST(VectorizationService, WindowChunksEndAfterTheLastSentenceMark)
{
    QString text(1200, QLatin1Char('a'));
    for (int p : {300, 480, 900, 1150}) text[p] = QChar(0x3002);
    const QStringList chunks = VectorizationService::splitTextIntoChunks(text);
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0], text.mid(0, 481));
    EXPECT_EQ(chunks[1], text.mid(481, 420));
    EXPECT_EQ(chunks[2], text.mid(901));

    const QString plain(1100, QLatin1Char('b'));
    EXPECT_EQ(VectorizationService::splitTextIntoChunks(plain), (QStringList{plain.left(500), plain.mid(500, 500), plain.mid(1000)}));

    QString markAtStart = QString(500, QLatin1Char('c')) + QStringLiteral("!") + QString(600, QLatin1Char('d'));
    const QStringList s = VectorizationService::splitTextIntoChunks(markAtStart);
    EXPECT_EQ(s[1].size(), 500); // the mark opening the second window is no cut point
    EXPECT_EQ(VectorizationService::splitTextIntoChunks(QStringLiteral("  short text.  ")), QStringList{QStringLiteral("short text.")});
    EXPECT_TRUE(VectorizationService::splitTextIntoChunks(QString()).isEmpty());
    // A window of blanks between marks gives no empty chunk.
    const QString gaps = QString(499, QLatin1Char('e')) + QStringLiteral(".") + QString(499, QLatin1Char(' ')) + QStringLiteral(".") + QStringLiteral("tail");
    for (const QString& c : VectorizationService::splitTextIntoChunks(gaps)) EXPECT_FALSE(c.trimmed().isEmpty());
}

TEST(VectorizationService, SectionChunks)
{
    const QString sep = QStringLiteral("===[Kivel]===");
    EXPECT_EQ(VectorizationService::splitTextIntoChunks(QStringLiteral(" one ") + sep + QStringLiteral("\ntwo\n")), (QStringList{"one", "two"}));
    EXPECT_EQ(VectorizationService::splitTextIntoChunks(sep + QStringLiteral("only") + sep + QStringLiteral("   ")), QStringList{"only"});
    const QString longSection = QString(3500, QLatin1Char('z'));
    EXPECT_EQ(VectorizationService::splitTextIntoChunks(longSection + sep), QStringList{QString(3000, QLatin1Char('z'))});
}

TEST(VectorizationService, CosineAndRanking)
{
    const EmbeddingVector v{1, 2, 3}, zero{0, 0, 0}, two{1, 2};
    EXPECT_NEAR(VectorizationService::cosineSimilarity(v, v), 1.0, 1e-9);
    EXPECT_EQ(VectorizationService::cosineSimilarity(v, zero), 0.0);
    try {
        VectorizationService::cosineSimilarity(v, two);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QStringLiteral("3 vs 2"))) << e.what();
    }
    // Vectors at angles whose cosines with [1, 0] are 0.9, 0.4, 0.7 and 0.6.
    Json chunks = Json::array();
    for (double c : {0.9, 0.4, 0.7, 0.6})
        chunks.push_back(Json{{"content", std::to_string(c).substr(0, 3)}, {"embeddings", Json::array({c, std::sqrt(1 - c * c)})}});
    const EmbeddingVector q{1, 0};
    const Json hits = VectorizationService::searchSimilarContent(chunks, q, 2, 0.5);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["content"], "0.9");
    EXPECT_EQ(hits[1]["content"], "0.7");
    EXPECT_NEAR(hits[0]["similarity"].get<double>(), 0.9, 1e-6);

    const auto index = EmbeddingIndex::fromChunks(chunks);
    const Json fast = index->searchJson(q, 2, 0.5);
    ASSERT_EQ(fast.size(), 2u);
    EXPECT_EQ(fast[0]["content"], "0.9");
    EXPECT_EQ(fast[1]["content"], "0.7");
    EXPECT_THROW(index->search(v, 2, 0.0), std::exception);
}

TEST(EmbeddingIndex, RanksLikeTheReferenceOverManyRandomVectors)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> dist;
    Json chunks = Json::array();
    for (int i = 0; i < 300; ++i) {
        Json e = Json::array();
        for (int d = 0; d < 67; ++d) e.push_back(dist(rng));
        chunks.push_back(Json{{"content", std::to_string(i)}, {"embeddings", e}});
    }
    EmbeddingVector q(67);
    for (float& x : q) x = dist(rng);
    const Json ref = VectorizationService::searchSimilarContent(chunks, q, 20, 0.05);
    const Json fast = EmbeddingIndex::fromChunks(chunks)->searchJson(q, 20, 0.05);
    ASSERT_EQ(ref.size(), fast.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(ref[i]["content"], fast[i]["content"]) << i;
        EXPECT_NEAR(ref[i]["similarity"].get<double>(), fast[i]["similarity"].get<double>(), 1e-5);
    }
}

TEST(EmbeddingIndex, VectorFileIsReadOnceWhileUnchanged)
{
    const QString path = QDir::tempPath() + QStringLiteral("/kivel_vectors_test.vector.json");
    auto write = [&](const char* text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(R"([{"content":"a","embeddings":[1,0]}])");
    const auto first = EmbeddingIndex::forVectorFile(path);
    EXPECT_EQ(first.get(), EmbeddingIndex::forVectorFile(path).get());
    write(R"([{"content":"a","embeddings":[1,0]},{"content":"b","embeddings":[0,1]}])");
    EXPECT_EQ(EmbeddingIndex::forVectorFile(path)->size(), 2);
    QFile::remove(path);
    EmbeddingIndex::clearCache();
}

// The vector file is read without a document tree; what a search finds, and what a broken file
// reports, must not differ from the stored chunks read as JSON.
TEST(EmbeddingIndex, AVectorFileSearchesAndFailsAsItsChunksDo)
{
    const QString path = QDir::tempPath() + QStringLiteral("/kivel_vectors_ranking.vector.json");
    auto write = [&](const std::string& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), qint64(text.size()));
    };
    std::mt19937 rng(11);
    std::normal_distribution<float> dist;
    Json chunks = Json::array();
    for (int i = 0; i < 200; ++i) {
        Json e = Json::array();
        for (int d = 0; d < 33; ++d) e.push_back(dist(rng) * float(1 + i % 5)); // norms differ per row
        chunks.push_back(Json{{"content", "chunk " + std::to_string(i)}, {"embeddings", e}});
    }
    write(chunks.dump());
    EmbeddingVector q(33);
    for (float& x : q) x = dist(rng);
    const Json ref = VectorizationService::searchSimilarContent(chunks, q, 15, 0.0);
    const Json fromFile = EmbeddingIndex::forVectorFile(path)->searchJson(q, 15, 0.0);
    ASSERT_EQ(ref.size(), 15u);
    ASSERT_EQ(fromFile.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(ref[i]["content"], fromFile[i]["content"]) << i;
        EXPECT_NEAR(ref[i]["similarity"].get<double>(), fromFile[i]["similarity"].get<double>(), 1e-5) << i;
    }

    const std::vector<std::string> broken = {
        R"([{"content":"a","embeddings":[1,2]},{"content":"b","embeddings":[3]}])",
        R"([{"content":"a","embeddings":[1,2,3]},{"content":"b","embeddings":[3,4]}])",
    };
    for (const std::string& text : broken) {
        QString viaJson;
        try {
            EmbeddingIndex::fromChunks(Json::parse(text));
        } catch (const KivelError& e) {
            viaJson = e.message();
        }
        write(text);
        EmbeddingIndex::clearCache();
        QString viaFile;
        try {
            EmbeddingIndex::forVectorFile(path);
        } catch (const KivelError& e) {
            viaFile = e.message();
        }
        EXPECT_TRUE(viaJson.startsWith(QStringLiteral("Vector length mismatch"))) << viaJson.toStdString();
        EXPECT_EQ(viaFile, viaJson) << text;
    }
    QFile::remove(path);
    EmbeddingIndex::clearCache();
}
