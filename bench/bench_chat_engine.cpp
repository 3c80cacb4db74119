// The chat engine's two hot paths: streaming a long reply into the real SQLite store, and
// assembling the request context of a long conversation.
#include "BenchMain.h"
#include "BenchStore.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatEngineImpl.h"
#include "core/common/AppPaths.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/DbService.h"
#include "core/store/PathUtils.h"
#include "core/store/TimeStamp.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QCoro/QCoroAsyncGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <span>
#include <sys/resource.h>

class ChatEngineTestAccess {
public:
    static QCoro::Task<Json> context(ChatEngine& e, const QString& text)
    {
        Json history = e.recentHistory(std::max(e.historyCount_, 0), {});
        history.push_back(Json{{"role", "user"}, {"content", ss(text)}, {"timestamp", ss(TimeStamp::now())}});
        co_return co_await e.contextFor(e.chatRecord_, history);
    }
};

namespace {
void seed(const QString& chatId, int count)
{
    static QSet<QString> seeded;
    if (seeded.contains(chatId)) return;
    seeded.insert(chatId);
    Json record{{"id", ss(chatId)}, {"title", "Bench"}, {"messages", Json::array()},
                {"api", {{"apiSpec", "openai"}, {"apiKey", "sk-bench-0123456789"}, {"chatModel", "m"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}}}};
    ChatMetaManager::instance().addChatRecord(record);
    DbService db;
    auto& sql = db.database();
    sql.transaction([&] {
        for (int i = 0; i < count; ++i)
            sql.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted, is_synced) VALUES (?, ?, ?, ?, 0, 0)"),
                        {chatId, i % 2 ? "assistant" : "user", QStringLiteral("message number %1 with some words in it").arg(i), benchTimeAt(i)});
    });
}

// A provider that streams `length` one-character chunks as fast as they are read.
struct InstantModel : ChatAIFactory {
    int length = 20000;
    struct Service : AIService {
        int length;
        explicit Service(int n) : length(n) {}
        QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{QStringLiteral("x")}; }
        AIChatStream createChatCompletionStream(AIChatRequest) override
        {
            const int n = length;
            for (int i = 0; i < n; ++i) co_yield AIStreamEvent::data(QString(QChar(u'a' + i % 26)), i + 1 == n);
        }
        QCoro::Task<Json> createImage(QString, Json) override { co_return Json(); }
        QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
        void dispose() override {}
    };
    std::shared_ptr<AIService> createChatService(const ApiConfig&) override { return std::make_shared<Service>(length); }
    std::shared_ptr<AIService> createSummaryService(const ApiConfig&) override { return std::make_shared<Service>(1); }
};

struct Embeddings : ChatEmbeddings {
    std::vector<float> vector;
    QCoro::Task<std::vector<std::vector<float>>> getEmbeddings(QStringList) override { co_return std::vector<std::vector<float>>{vector}; }
};
struct EmbeddingsFactory : ChatEmbeddingsFactory {
    std::shared_ptr<ChatEmbeddings> made;
    std::shared_ptr<ChatEmbeddings> create(const QString&, const QString&, const QString&) override { return made; }
};

void BM_StreamReplyIntoStore(benchmark::State& state)
{
    const int stored = int(state.range(0));
    const int length = int(state.range(1));
    const QString chatId = QStringLiteral("stream-%1").arg(stored);
    seed(chatId, stored);
    auto model = std::make_shared<InstantModel>();
    model->length = length;
    ChatEngineServices services;
    services.ai = model;
    services.afterStepPauseMs = 0;
    StorageService storage;
    ChatEngine engine(storage.getChatRecord(chatId), services);
    for (auto _ : state) {
        runTask(engine.sendMessage(QStringLiteral("tell me a long story")), 600000);
    }
    state.SetItemsProcessed(state.iterations() * length);
    state.counters["us_per_chunk"] = benchmark::Counter(double(state.iterations()) * length, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    engine.close(QString());
}
BENCHMARK(BM_StreamReplyIntoStore)->Args({1000, 2000})->Args({1000, 20000})->Args({1000, 100000})->Args({100000, 20000})->Unit(benchmark::kMillisecond)->Iterations(2);

// A reply of `length` one-character chunks from the fake model server on the loopback (a
// process of its own), streamed into the store by the chat engine over the real provider
// client, beside curl reading the same stream in the same run. The figures are processor
// time (user + system): the engine's whole process against the curl process's; and, as
// floors under the app, two bare readers of the same stream in this process: one over
// QNetworkAccessManager (whose HTTP thread hands every piece to the main thread), one over a
// QTcpSocket on the main thread with the request written by hand.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct LoopbackModel {
    QProcess server;
    QTemporaryDir dir;
    int port = 0;
    bool start(int length, int port_)
    {
        port = port_;
        QFile reply(dir.path() + QStringLiteral("/reply.txt"));
        if (!reply.open(QIODevice::WriteOnly)) return false;
        QByteArray text;
        for (int i = 0; i < length; ++i) text += char('a' + i % 26);
        reply.write(text);
        reply.close();
        server.start(QStringLiteral("python3"), {QStringLiteral(KIVEL_FAKE_MODEL_SERVER), QStringLiteral("--port"), QString::number(port),
                                                 QStringLiteral("--reply"), reply.fileName(), QStringLiteral("--chunk"), QStringLiteral("1"),
                                                 QStringLiteral("--delay"), QStringLiteral("0")});
        if (!server.waitForStarted(10000)) return false;
        for (int i = 0; i < 100; ++i) {
            QProcess probe;
            probe.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                 QStringLiteral("http://127.0.0.1:%1/v1/models").arg(port)});
            probe.waitForFinished(5000);
            if (probe.exitCode() == 0) return true;
            QThread::msleep(100);
        }
        return false;
    }
    ~LoopbackModel()
    {
        server.kill();
        server.waitForFinished(5000);
    }
};

void BM_StreamFromLoopbackBesideCurl(benchmark::State& state)
{
    const int length = int(state.range(0));
    // The ports given to this benchmark: 8830 upwards (or KIVEL_BENCH_PORT upwards, on a
    // machine shared with other runs), one per reply length.
    const int base = qEnvironmentVariableIsSet("KIVEL_BENCH_PORT") ? qEnvironmentVariableIntValue("KIVEL_BENCH_PORT") : 8830;
    LoopbackModel model;
    if (!model.start(length, base + int(state.range(1)))) {
        benchCheck(state, false, "the fake model server did not start");
        return;
    }
    const QString chatId = QStringLiteral("loopback-%1").arg(length);
    Json record{{"id", ss(chatId)}, {"title", "Bench"}, {"messages", Json::array()}, {"stream_enabled", true},
                {"api", {{"apiSpec", "openai"}, {"apiKey", "sk-bench-0123456789"}, {"chatModel", "m"},
                         {"apiBaseUrl", ss(QStringLiteral("http://127.0.0.1:%1/v1").arg(model.port))}}}};
    ChatMetaManager::instance().addChatRecord(record);
    ChatEngineServices services;
    services.afterStepPauseMs = 0;
    StorageService storage;
    ChatEngine engine(storage.getChatRecord(chatId), services);
    runTask(engine.initServices(), 60000);
    const QByteArray body = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"tell me a long story"}]})";
    std::vector<double> ours, curls, qnams, sockets;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_SELF);
        runTask(engine.sendMessage(QStringLiteral("tell me a long story")), 600000);
        ours.push_back(cpuSeconds(RUSAGE_SELF) - before);
        const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sN"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-H"),
                                            QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"), QString::fromLatin1(body),
                                            QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(model.port)});
        curl.waitForFinished(600000);
        curls.push_back(cpuSeconds(RUSAGE_CHILDREN) - childBefore);
        // The floor of any reader over QNetworkAccessManager: the same stream read and
        // dropped on each readyRead, nothing else (the manager's own thread included).
        const double qnamBefore = cpuSeconds(RUSAGE_SELF);
        {
            QNetworkAccessManager nam;
            QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(model.port)));
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            QNetworkReply* reply = nam.post(req, body);
            qint64 bytes = 0;
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::readyRead, [&] { bytes += reply->readAll().size(); });
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            bytes += reply->readAll().size();
            benchmark::DoNotOptimize(bytes);
            delete reply;
        }
        qnams.push_back(cpuSeconds(RUSAGE_SELF) - qnamBefore);
        // The floor of a reader on the main thread: the socket's bytes read and dropped on
        // each readyRead until the server closes (the fake server ends the body so).
        const double socketBefore = cpuSeconds(RUSAGE_SELF);
        {
            QTcpSocket socket;
            qint64 bytes = 0;
            QEventLoop loop;
            QObject::connect(&socket, &QTcpSocket::connected, [&] {
                socket.write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(model.port)
                             + "\r\nContent-Type: application/json\r\nAccept-Encoding: identity\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            });
            QObject::connect(&socket, &QTcpSocket::readyRead, [&] { bytes += socket.readAll().size(); });
            QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
            QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(model.port));
            loop.exec();
            bytes += socket.readAll().size();
            if (bytes < length) benchCheck(state, false, "the bare socket reader did not get the whole stream");
            benchmark::DoNotOptimize(bytes);
        }
        sockets.push_back(cpuSeconds(RUSAGE_SELF) - socketBefore);
    }
    const Json last = engine.messages().empty() ? Json() : engine.messages().back();
    if (jsonString(last, "content").size() != length) benchCheck(state, false, "the reply was not stored whole");
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["app_cpu_s"] = median(ours);
    state.counters["curl_cpu_s"] = median(curls);
    state.counters["ratio"] = median(ours) / std::max(median(curls), 1e-6);
    state.counters["bare_qnam_cpu_s"] = median(qnams);
    state.counters["bare_qnam_ratio"] = median(qnams) / std::max(median(curls), 1e-6);
    state.counters["bare_socket_cpu_s"] = median(sockets);
    state.counters["bare_socket_ratio"] = median(sockets) / std::max(median(curls), 1e-6);
    state.counters["app_us_per_char"] = median(ours) * 1e6 / length;
    engine.close(QString());
}
// Arguments: reply length, port offset.
BENCHMARK(BM_StreamFromLoopbackBesideCurl)->Args({20000, 1})->Args({100000, 2})->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BuildContext(benchmark::State& state)
{
    const int stored = int(state.range(0));
    const QString chatId = QStringLiteral("context-%1").arg(stored);
    seed(chatId, stored);
    StorageService storage;
    storage.saveSystemPrompt(QStringLiteral("You are helpful."), 50, 100000, false, 0.0);
    Json injected = Json::array();
    for (int i = 0; i < 6; ++i)
        injected.push_back(Json{{"id", ss(QString::number(i))}, {"enableStatus", "global"}, {"position", i % 2 ? "chat_history" : "relative"},
                                {"depth", i}, {"content", ss(QStringLiteral("Injected prompt %1 with a few words").arg(i))}});
    storage.saveInjectedPrompts(injected);
    // Two knowledge books of `chunks` chunks with `dims`-dimensional vectors.
    const int chunkCount = int(state.range(1));
    const int dims = int(state.range(2));
    std::vector<float> query(size_t(dims), 0.01f);
    const QStringList books{QStringLiteral("a-%1x%2.txt").arg(chunkCount).arg(dims), QStringLiteral("b-%1x%2.txt").arg(chunkCount).arg(dims)};
    for (const QString& book : books) {
        if (storage.isVectorized(book)) continue;
        Json chunks = Json::array();
        for (int c = 0; c < chunkCount; ++c) {
            Json v = Json::array();
            for (int d = 0; d < dims; ++d) v.push_back(double((c * 7 + d * 13) % 97) / 97.0);
            chunks.push_back(Json{{"content", ss(QStringLiteral("Knowledge chunk %1 of %2").arg(c).arg(book))}, {"embeddings", v}});
        }
        storage.saveVectorizedContent(book, chunks);
    }
    storage.saveSelectedKnowledgeBooks(books);
    Json record = storage.getChatRecord(chatId);
    record["role"] = Json{{"name", "Ann"}, {"desp", "A friendly guide"}, {"enabled_knowledge_books", ss(books.join(QLatin1Char(',')))}, {"similarity_threshold", "0.1"}};
    record["role_play_enabled"] = true;
    record["api"]["embeddingModel"] = "e";
    auto embeddings = std::make_shared<Embeddings>();
    embeddings->vector = query;
    auto factory = std::make_shared<EmbeddingsFactory>();
    factory->made = embeddings;
    ChatEngineServices services;
    services.ai = std::make_shared<InstantModel>();
    services.embeddings = factory;
    ChatEngine engine(record, services);
    runTask(engine.initServices());
    // The first request reads the two vector files (bench_knowledge measures that read); the
    // measured ones search the vectors kept in memory.
    runTask(ChatEngineTestAccess::context(engine, QStringLiteral("What now?")));
    size_t entries = 0;
    for (auto _ : state) {
        const Json context = runTask(ChatEngineTestAccess::context(engine, QStringLiteral("What now?")));
        entries = context.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
    engine.close(QString());
}
// Arguments: stored messages, chunks per book, vector length.
BENCHMARK(BM_BuildContext)->Args({1000, 300, 256})->Args({100000, 300, 256})->Args({100000, 2000, 1536})->Unit(benchmark::kMillisecond);

// One chat left open through a long session: `sends` messages sent one after another, each
// answered by the model. What the open engine holds grows only with what the screen and the
// context need (a page of messages), not with the session: the heap in use per send while the
// chat is open and after it is closed, and the time of the last sends against the first ones.
// The session's messages are checked first: every send and reply stored, in order, and the
// engine's page ending with the last reply.
size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_LongSession(benchmark::State& state)
{
    const int sends = int(state.range(0));
    const int window = 200; // sends timed at the start and at the end
    static int session = 0;
    for (auto _ : state) {
        const QString chatId = QStringLiteral("session-%1").arg(++session);
        Json record{{"id", ss(chatId)}, {"title", "Bench"}, {"messages", Json::array()}, {"stream_enabled", true},
                    {"api", {{"apiSpec", "openai"}, {"apiKey", "sk-bench-0123456789"}, {"chatModel", "m"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}}}};
        ChatMetaManager::instance().addChatRecord(record);
        auto model = std::make_shared<InstantModel>();
        model->length = 300;
        ChatEngineServices services;
        services.ai = model;
        services.afterStepPauseMs = 0;
        StorageService storage;
        const size_t before = heapInUse();
        size_t warm = 0, open = 0;
        double early = 0, late = 0;
        {
            ChatEngine engine(storage.getChatRecord(chatId), services);
            runTask(engine.initServices(), 60000);
            for (int i = 0; i < sends; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                runTask(engine.sendMessage(QStringLiteral("message %1 of a long session").arg(i)), 600000);
                const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (i >= 100 && i < 100 + window) early += took; // past the first page filling up
                if (i >= sends - window) late += took;
                if (i == 99) warm = heapInUse();
            }
            open = heapInUse();
            const Json stored = storage.getChatMessages(chatId);
            bool right = stored.size() == size_t(2 * sends);
            for (int i = 0; right && i < sends; ++i) {
                right = jsonString(stored[size_t(2 * i)], "content") == QStringLiteral("message %1 of a long session").arg(i)
                        && jsonString(stored[size_t(2 * i + 1)], "content").size() == model->length;
            }
            const Json& page = engine.messages();
            if (!right || page.empty() || jsonString(page.back(), "content").size() != model->length
                || jsonString(page[page.size() - 2], "content") != QStringLiteral("message %1 of a long session").arg(sends - 1)) {
                benchCheck(state, false, "the session's messages are not as sent");
                return;
            }
            state.counters["page_messages"] = double(page.size());
            engine.close(QString());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        const size_t closed = heapInUse();
        state.counters["open_bytes_per_send"] = (double(open) - double(warm)) / double(sends - 100);
        state.counters["closed_bytes_per_send"] = (double(closed) - double(before)) / double(sends);
        state.counters["late_vs_early_time"] = late / std::max(early, 1e-9);
    }
}
// 2,000 sends, and 6,000 to show what stays held is bounded (the database's page cache fills to
// its limit of 2 MB; nothing of the session's messages stays).
BENCHMARK(BM_LongSession)->Arg(2000)->Arg(6000)->Unit(benchmark::kMillisecond)->Iterations(1);
}

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders(argc, argv); }
