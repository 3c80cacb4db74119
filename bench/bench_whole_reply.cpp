// Whole bodies, downloads and streams under their caps: what a call holds must stay near its
// cap however much the peer sends. Each case runs one call of one client against a peer on
// 127.0.0.1 (RawHttpPeer): a body without end (the peer goes on until the client hangs up), a
// body of exactly the cap, or one byte more; the case checks the call's outcome, then reports
// the growth of the process's peak resident memory beside the cap the call meets
// ("peak_over_cap" is the ratio). Each case runs in a process of its own.
#include "BenchMain.h"
#include "BenchMemory.h"
#include "core/agent/AgentService.h"
#include "core/agent/ToolService.h"
#include "core/agent/WebPageFetcher.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIServiceFactory.h"
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/discovery/BrowserDownload.h"
#include "core/discovery/HubFetch.h"
#include "core/livepage/LivePageFetcher.h"
#include "core/media/MediaHttp.h"
#include "core/media/TtsService.h"
#include "core/media/VoiceRecognitionService.h"
#include "core/moments/UnsplashClient.h"
#include "support/RawHttpPeer.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QDir>
#include <benchmark/benchmark.h>
#include <functional>
#include <QProcess>
#include <regex>

namespace {
constexpr qint64 kMB = 1024 * 1024;

enum class Body { Endless, AtCap, PastCap };

struct Case {
    const char* name;
    qint64 cap;
    Body body;
    const char* type; // Content-Type of the answer
    // The answer's body: its start (and for an endless one the piece repeated after it), or a
    // whole body of `size` bytes.
    std::function<QByteArray(qint64 size)> whole;
    QByteArray endlessStart;
    QByteArray endlessPiece;
    int status = 200;
    // The call: its outcome ("whole <n>" or the failure).
    std::function<QString(const RawHttpPeer& peer)> run;
    // What the outcome must hold; "=" for the whole of what the body carries: its filler of
    // 'q' in a JSON answer, else every byte.
    QString expected;
};

QString failureOf(const std::function<QString()>& call)
{
    try {
        return call();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QString whole(qsizetype n) { return QStringLiteral("whole %1").arg(n); }

ApiConfig account(const char* spec, const RawHttpPeer& peer, const char* path = "/v1")
{
    return ApiConfig{{"apiSpec", spec},  {"apiBaseUrl", ss(peer.url(QString::fromLatin1(path)))}, {"apiKey", "sk-bench-0123456789abcdef"},
                     {"chatModel", "m"}, {"speechModel", "tts-1"}};
}

AIChatRequest hello()
{
    AIChatRequest r;
    r.model = QStringLiteral("m");
    r.messages = {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}};
    return r;
}

// A JSON body of exactly `size` bytes: `head`, filler, `tail`.
QByteArray sized(qint64 size, const QByteArray& head, const QByteArray& tail)
{
    QByteArray out;
    out.reserve(qsizetype(size));
    out += head;
    out += QByteArray(qsizetype(size) - head.size() - tail.size(), 'q');
    out += tail;
    return out;
}

QByteArray openAiBody(qint64 n)
{
    return sized(n, R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":")",
                 R"("},"finish_reason":"stop"}]})");
}

QString chat(const ApiConfig& config)
{
    return failureOf([&] { return whole(runTask(AIServiceFactory::createChatService(config)->createChatCompletion(hello()), 600000).content.size()); });
}

QString summary(const ApiConfig& config)
{
    return failureOf([&] { return whole(runTask(AIServiceFactory::createSummaryService(config)->createChatCompletion(hello()), 600000).content.size()); });
}

QCoro::Task<QString> streamed(std::shared_ptr<AIService> service)
{
    QString failure;
    qsizetype received = 0;
    auto stream = service->createChatCompletionStream(hello());
    QCORO_FOREACH(const AIStreamEvent& ev, stream)
    {
        if (ev.isError()) failure = *ev.error;
        else received += ev.chunk.content.size();
    }
    co_return failure.isEmpty() ? whole(received) : failure;
}

QByteArray geminiEvents()
{
    QByteArray piece;
    const QByteArray event = "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"" + QByteArray(1000, 'w') + "\"}]}}]}\n\n";
    while (piece.size() < kMB) piece += event;
    return piece;
}

QByteArray openAiEvents()
{
    QByteArray piece;
    const QByteArray event = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + QByteArray(1000, 'w') + "\"}}]}\n\n";
    while (piece.size() < kMB) piece += event;
    return piece;
}

QByteArray claudeEvents()
{
    QByteArray piece;
    const QByteArray event = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\""
                             + QByteArray(1000, 'w') + "\"}}\n\n";
    while (piece.size() < kMB) piece += event;
    return piece;
}

std::vector<Case> cases()
{
    const QByteArray fill(kMB, 'w');
    const QString wholeCap = QStringLiteral("The reply is larger than 64 MB");
    std::vector<Case> all;
    const auto chatCase = [&](const char* name, const char* spec, const char* path, Body body, std::function<QByteArray(qint64)> wholeBody,
                              QString expected, bool isSummary = false) {
        all.push_back({name, AIHttpCaps::kWholeBodyBytes, body, "application/json", std::move(wholeBody), "{\"pad\":\"", fill, 200,
                       [spec, path, isSummary](const RawHttpPeer& p) { return isSummary ? summary(account(spec, p, path)) : chat(account(spec, p, path)); },
                       std::move(expected)});
    };
    const qint64 cap = AIHttpCaps::kWholeBodyBytes;
    chatCase("openai whole reply, endless", "openai", "/v1", Body::Endless, {}, wholeCap);
    chatCase("openai whole reply, at its cap", "openai", "/v1", Body::AtCap, openAiBody, QStringLiteral("="));
    chatCase("claude whole reply, at its cap", "claude", "/v1", Body::AtCap,
             [](qint64 n) { return sized(n, R"({"id":"m","type":"message","role":"assistant","content":[{"type":"text","text":")", R"("}],"stop_reason":"end_turn"})"); },
             QStringLiteral("="));
    const auto geminiBody = [](qint64 n) {
        return sized(n, R"({"candidates":[{"content":{"role":"model","parts":[{"text":")", R"("}]},"finishReason":"STOP"}]})");
    };
    chatCase("gemini whole reply, at its cap", "gemini", "/v1beta", Body::AtCap, geminiBody, QStringLiteral("="));
    chatCase("gemini whole reply, one byte past its cap", "gemini", "/v1beta", Body::PastCap, geminiBody, wholeCap);
    chatCase("gemini whole reply, endless", "gemini", "/v1beta", Body::Endless, {}, wholeCap);
    chatCase("gemini summary, one byte past its cap", "gemini", "/v1beta", Body::PastCap, geminiBody, wholeCap, true);
    chatCase("gemini summary, endless", "gemini", "/v1beta", Body::Endless, {}, wholeCap, true);

    const auto modelList = [](const RawHttpPeer& p) {
        return failureOf([&] {
            Json form = account("openai", p);
            return whole(runTask(ApiConnectionTest::fetchModelList(form), 600000).size());
        });
    };
    all.push_back({"model list, at its cap", AIHttpCaps::kModelListBytes, Body::AtCap, "application/json",
                   [](qint64 n) {
                       QByteArray out = "{\"object\":\"list\",\"data\":[";
                       const QByteArray entry = "{\"id\":\"model-0000000000000\",\"object\":\"model\"}";
                       while (out.size() + entry.size() + 3 < n) out += entry + ',';
                       out += "{\"id\":\"" + QByteArray(qsizetype(n) - out.size() - 11, 'm') + "\"}]}";
                       return out;
                   },
                   {}, {}, 200, modelList, QStringLiteral("whole ")});
    all.push_back({"model list, endless", AIHttpCaps::kModelListBytes, Body::Endless, "application/json", {}, "{\"data\":[\"", fill, 200, modelList,
                   QStringLiteral("The reply is larger than 16 MB")});
    all.push_back({"agent mode whole reply, endless", cap, Body::Endless, "application/json", {}, "{\"pad\":\"", fill, 200,
                   [](const RawHttpPeer& p) {
                       return failureOf([&] { return whole(runTask(AgentService::fromConfig(account("openai", p))->createChatCompletion(hello()), 600000).content.size()); });
                   },
                   wholeCap});

    // Streams: every event's text handed on, under the stream's cap.
    const qint64 streamCap = AIHttpSettings::streamLimits().maxBodyBytes;
    const QString streamTooLarge = QStringLiteral("The reply is larger than %1 MB").arg(streamCap / kMB);
    const auto streamCase = [&](const char* name, const char* spec, const char* path, QByteArray events, bool agent, QByteArray start = {}) {
        all.push_back({name, streamCap, Body::Endless, "text/event-stream", {}, std::move(start), std::move(events), 200,
                       [spec, path, agent](const RawHttpPeer& p) {
                           const ApiConfig config = account(spec, p, path);
                           std::shared_ptr<AIService> service = agent ? std::shared_ptr<AIService>(AgentService::fromConfig(config))
                                                                      : AIServiceFactory::createChatService(config);
                           return runTask(streamed(service), 600000);
                       },
                       streamTooLarge});
    };
    streamCase("gemini stream, endless", "gemini", "/v1beta", geminiEvents(), false);
    streamCase("agent mode gemini stream, endless", "gemini", "/v1beta", geminiEvents(), true);
    streamCase("agent mode openai stream, endless", "openai", "/v1", openAiEvents(), true);
    streamCase("agent mode claude stream, endless", "claude", "/v1", claudeEvents(), true,
               "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n");

    const auto speak = [](const RawHttpPeer& p) {
        ApiConfig api = account("openai", p);
        api["apiBaseUrl"] = ss(p.url(QString()));
        return failureOf([&] {
            TtsService tts;
            runTask(tts.generateAudio(QStringLiteral("Hello"), api, Json{{"language_params", "voice=alloy"}}), 600000);
            return QStringLiteral("spoken");
        });
    };
    all.push_back({"speech synthesis, endless", MediaHttp::kAudioBytes, Body::Endless, "audio/mpeg", {}, QByteArray("\xFF\xFB\x90\x44", 4), fill, 200,
                   speak, QStringLiteral("The reply is larger than 32 MB")});
    const auto hear = [](const RawHttpPeer& p) {
        ApiConfig api = account("openai", p);
        api["apiBaseUrl"] = ss(p.url(QString()));
        return failureOf([&] {
            VoiceRecognitionService asr;
            return whole(runTask(asr.recognizeSpeech(std::vector<double>(1600, 0.25), api), 600000).size());
        });
    };
    all.push_back({"recognition, endless", MediaHttp::kJsonBytes, Body::Endless, "application/json", {}, "{\"text\":\"", fill, 200, hear,
                   QStringLiteral("The reply is larger than 4 MB")});
    all.push_back({"recognition, at its cap", MediaHttp::kJsonBytes, Body::AtCap, "application/json",
                   [](qint64 n) { return sized(n, "{\"text\":\"", "\"}"); }, {}, {}, 200, hear, QStringLiteral("=")});
    all.push_back({"photo search, endless", UnsplashClient::kMaxAnswerBytes, Body::Endless, "application/json", {}, "{\"results\":[\"", fill, 200,
                   [](const RawHttpPeer& p) {
                       UnsplashClient::setBaseUrl(p.url(QString()));
                       return runTask(UnsplashClient::search(QStringLiteral("cats"), 1, 20, std::nullopt, QStringLiteral("KEY")), 600000).error;
                   },
                   QStringLiteral("The reply is larger than 4 MB")});
    all.push_back({"photo search tool, endless", UnsplashClient::kMaxAnswerBytes, Body::Endless, "application/json", {}, "{\"results\":[\"", fill, 200,
                   [](const RawHttpPeer& p) {
                       ToolService::setUnsplashBaseUrl(p.url(QString()));
                       const Json r = runTask(ToolService::instance().createUnsplashSearchTool(QStringLiteral("KEY")).handler(Json{{"query", "cats"}}), 600000);
                       return qs(r.value("error", std::string()));
                   },
                   QStringLiteral("The reply is larger than 4 MB")});
    const auto hub = [](const RawHttpPeer& p) {
        return failureOf([&] { return whole(runTask(HubFetch::get(p.url(QStringLiteral("/cards.json"))), 600000).body.size()); });
    };
    all.push_back({"hub fetch, endless", HubFetch::kMaxBytes, Body::Endless, "application/json", {}, "[\"", fill, 200, hub,
                   QStringLiteral("The download is larger than 65536 KB")});
    all.push_back({"hub fetch, at its cap", HubFetch::kMaxBytes, Body::AtCap, "application/octet-stream", [](qint64 n) { return sized(n, "[\"", "\"]"); }, {}, {},
                   200, hub, QStringLiteral("=")});
    all.push_back({"agent web page, endless", WebPageFetcher::kDefaultMaxBytes, Body::Endless, "text/html", {}, "<html><p>", fill, 200,
                   [](const RawHttpPeer& p) {
                       WebPageFetcher::setAddressAllowanceForTests([](const QHostAddress& a) { return a.isLoopback(); });
                       const Json r = runTask(ToolService::instance().createWebScrapingTool().handler(Json{{"url", ss(p.url(QStringLiteral("/p")))}}), 600000);
                       return r.value("content_truncated", false) ? QStringLiteral("cut at its cap") : qs(r.dump().substr(0, 300));
                   },
                   QStringLiteral("cut at its cap")});
    const auto livePage = [](const RawHttpPeer& p) {
        const Json out = runTask(LivePageFetcher::fetch(Json::array({Json{{"url", ss(p.url(QStringLiteral("/d")))}}}), {QStringLiteral("127.0.0.1")}), 600000);
        // The text's length without a copy of it: the check is no part of what is measured.
        return out.value("ok", false) ? whole(qsizetype(out["body"].get_ref<const std::string&>().size())) : qs(out.value("error", std::string()));
    };
    all.push_back({"livepage fetch, endless", LivePageFetcher::maxBodyBytes(), Body::Endless, "text/plain", {}, "x", fill, 200, livePage,
                   QStringLiteral("Response too large")});
    all.push_back({"livepage fetch, at its cap", LivePageFetcher::maxBodyBytes(), Body::AtCap, "text/plain",
                   [](qint64 n) { return QByteArray(qsizetype(n), 'x'); }, {}, {}, 200, livePage, QStringLiteral("=")});
    const auto download = [](const RawHttpPeer& p) {
        return failureOf([&] {
            BrowserDownload::Request r;
            r.address = p.url(QStringLiteral("/card.png"));
            return whole(runTask(BrowserDownload::fetch(r, nullptr), 600000).bytes.size());
        });
    };
    all.push_back({"browser download, endless", BrowserDownload::kMaxBytes, Body::Endless, "application/octet-stream", {}, "x", fill, 200, download,
                   QStringLiteral("The download is larger than 32768 KB")});
    all.push_back({"browser download, endless refusal", BrowserDownload::kMaxBytes, Body::Endless, "text/html", {}, "<html>", fill, 400, download,
                   QStringLiteral("Cannot get data from URL: 400")});
    all.push_back({"browser download, at its cap", BrowserDownload::kMaxBytes, Body::AtCap, "application/octet-stream",
                   [](qint64 n) { return QByteArray(qsizetype(n), 'x'); }, {}, {}, 200, download, QStringLiteral("=")});
    return all;
}

std::vector<const char*> caseNames()
{
    static std::vector<Case> all = cases();
    std::vector<const char*> names;
    for (const Case& c : all) names.push_back(c.name);
    return names;
}

void runCase(benchmark::State& state, const Case& c)
{
    for (auto _ : state) {
        RawHttpPeer peer;
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(c.status) + " X\r\nContent-Type: " + c.type + "\r\n";
        QString expected = c.expected;
        if (c.body == Body::Endless) {
            peer.answer("*", {head + "Connection: close\r\n\r\n" + c.endlessStart, c.endlessPiece});
        } else {
            const QByteArray body = c.whole(c.body == Body::AtCap ? c.cap : c.cap + 1);
            if (expected == QLatin1String("=")) expected = whole(QByteArray(c.type) == "application/json" && body.count('q') ? body.count('q') : body.size());
            peer.answer("*", {head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body});
        }
        const qint64 before = memoryOf("VmRSS:");
        resetPeak();
        const QString outcome = c.run(peer);
        const qint64 peak = memoryOf("VmHWM:");
        if (!benchCheck(state, c.body == Body::AtCap && expected.startsWith(QLatin1String("whole ")) && expected != QLatin1String("whole ")
                                   ? outcome == expected
                                   : outcome.contains(expected),
                        ("unexpected outcome: " + outcome.left(400)).toStdString())) return;
        state.counters["peak_growth_MB"] = double(peak - before) / kMB;
        state.counters["cap_MB"] = double(c.cap) / kMB;
        state.counters["peak_over_cap"] = double(peak - before) / double(c.cap);
    }
}
}

// Each case runs in a process of its own (this program started again for it): what one case
// freed and the allocator kept would otherwise be what the next one reuses unmeasured. A
// --benchmark_filter picks the cases as usual.
int runEachInItsOwnProcess(int argc, char** argv)
{
    std::string filter = ".";
    QStringList passed;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_filter=", 0) == 0) filter = a.substr(19);
        else passed << QString::fromLocal8Bit(argv[i]);
    }
    const std::regex wanted(filter);
    int failed = 0;
    for (const char* name : caseNames()) {
        if (!std::regex_search(name, wanted)) continue;
        // The names hold letters, spaces, commas and hyphens only: none has a meaning in a pattern
        // (the runs are named "<name>/iterations:1").
        const QString exact = QStringLiteral("^") + QString::fromLatin1(name) + QStringLiteral("/");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromLocal8Bit(argv[0]), QStringList{QStringLiteral("--one-case"), QStringLiteral("--benchmark_filter=") + exact} + passed);
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) ++failed;
    }
    return failed ? 1 : 0;
}

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) != "--one-case") {
        QCoreApplication app(argc, argv);
        return runEachInItsOwnProcess(argc, argv);
    }
    // Past "--one-case": the rest is Google Benchmark's.
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    static std::vector<Case> all;
    return runBenchmarksInPrivateFolders(argc, argv, [] {
        all = cases();
        for (const Case& c : all)
            benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runCase(state, c); })->Iterations(1)->Unit(benchmark::kMillisecond);
    });
}
