#include "AITestSupport.h"
#include "core/agent/AgentService.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/OpenAIService.h"
#include "support/RedirectTrap.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

namespace {
AIHttpRequest get(const QString& url)
{
    AIHttpRequest r;
    r.method = "GET";
    r.url = QUrl(url);
    return r;
}

// `body` whole with its length declared, or in chunks of `piece` bytes.
FakeResponse answerOf(int status, const char* type, const std::string& body, bool chunked, size_t piece)
{
    FakeResponse r{status, type, chunked ? "" : body};
    if (chunked)
        for (size_t at = 0; at < body.size(); at += piece) r.chunks.push_back(body.substr(at, piece));
    return r;
}

AIChatRequest hello()
{
    AIChatRequest r;
    r.model = QStringLiteral("m");
    r.messages = {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}};
    return r;
}
}

TEST(AIHttpClient, SilentPeerFailsWithConnectTimeOut)
{
    // Accepts the connection but never answers the TLS greeting.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    auto http = AIHttpClient::create({}, AIHttpTimeouts{300, 60000});
    const AIHttpRequest req = get(QStringLiteral("https://127.0.0.1:%1/v1/models").arg(silent.serverPort()));
    const AIHttpResponse res = runTask(http->send(req), 10000);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(res.transportError.contains(QStringLiteral("Connection timed out"))) << res.transportError.toStdString();
    EXPECT_TRUE(http->failureText(req, res).startsWith(QStringLiteral("Response error: GET https://127.0.0.1")));
}

TEST(AIHttpClient, StalledReplyFailsWithInactivityTimeOut)
{
    FakeHttpServer server;
    FakeResponse slow{200, "application/json", "{}"};
    slow.delayMs = 1200;
    server.reply("GET", "/slow", slow);
    auto http = AIHttpClient::create({}, AIHttpTimeouts{5000, 250});
    const AIHttpResponse res = runTask(http->send(get(server.url("/slow"))));
    EXPECT_FALSE(res.ok());
    EXPECT_TRUE(res.transportError.contains(QStringLiteral("Response timed out"))) << res.transportError.toStdString();
}

TEST(AIHttpClient, ReplyThatKeepsSendingNeverTimesOut)
{
    FakeHttpServer server;
    FakeResponse trickle;
    trickle.contentType = "application/octet-stream"; // text would be gzipped and held back
    for (int i = 0; i < 8; ++i) trickle.chunks.push_back("x");
    trickle.chunkDelayMs = 200; // 1.6 s in all, never 1 s silent: wide margins for a busy machine
    server.reply("GET", "/trickle", trickle);
    auto http = AIHttpClient::create({}, AIHttpTimeouts{5000, 1000});
    const AIHttpResponse res = runTask(http->send(get(server.url("/trickle"))));
    EXPECT_TRUE(res.ok()) << res.transportError.toStdString();
    EXPECT_EQ(res.body, QByteArray("xxxxxxxx"));
}

TEST(AIHttpClient, ServiceTimeOutsComeFromTheProcessSettings)
{
    FakeHttpServer server;
    FakeResponse slow = FakeHttpServer::sse({"{}"});
    slow.delayMs = 1000;
    server.reply("POST", "/v1/chat/completions", slow);
    AIHttpSettings::setTimeouts(AIHttpTimeouts{5000, 200});
    OpenAIService service(QString(), server.url("/v1"));
    const QStringList seen = describe(readStream(service.createChatCompletionStream(hello())));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("Response timed out"))) << seen[0].toStdString();
}

TEST(AIHttpClient, Status503IsRetriedThreeTimesAtOneLayer)
{
    AIHttpSettings::setRetryBaseDelayMs(1);
    struct Case {
        int failuresBeforeSuccess;
        int expectedAttempts;
        int expectedStatus;
    };
    const Case cases[] = {{0, 1, 200}, {2, 3, 200}, {3, 4, 200}, {100, 4, 503}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failuresBeforeSuccess);
        FakeHttpServer server;
        auto count = std::make_shared<std::atomic<int>>(0);
        const int failures = c.failuresBeforeSuccess;
        server.on("GET", "/flaky", [count, failures](const RecordedRequest&) {
            const int n = (*count)++;
            return n < failures ? FakeResponse{503, "text/plain", "busy"} : FakeResponse{200, "text/plain", "ok"};
        });
        auto http = AIHttpClient::create({});
        const AIHttpResponse res = runTask(http->send(get(server.url("/flaky")), true));
        EXPECT_EQ(res.status, c.expectedStatus);
        EXPECT_EQ(int(server.requestCount()), c.expectedAttempts);
        server.clearRequests();
        EXPECT_EQ(runTask(http->send(get(server.url("/flaky")), false)).status, failures > c.expectedAttempts ? 503 : 200);
        EXPECT_EQ(server.requestCount(), 1u) << "sent again without the retry";
    }
}

// One message to a provider that is busy for ever (503, or 429 "too many requests") costs
// four requests, whole or streamed, in every dialect and in agent mode.
TEST(AIHttpClient, AServerBusyForEverGetsFourRequestsForOneMessage)
{
    AIHttpSettings::setRetryBaseDelayMs(1);
    struct Dialect {
        const char* spec;
        const char* base;
        bool agent;
    };
    const Dialect dialects[] = {{"openai", "/v1", false}, {"claude", "/v1", false}, {"gemini", "/v1beta", false}, {"coze", "/v3", false},
                                {"openai", "/v1", true},  {"claude", "/v1", true},  {"gemini", "/v1beta", true}};
    for (const int status : {503, 429}) {
        for (const Dialect& d : dialects) {
            SCOPED_TRACE(std::string(d.spec) + (d.agent ? " agent" : "") + ", " + std::to_string(status));
            FakeHttpServer server;
            const FakeResponse busy{status, "application/json", R"({"error":{"message":"overloaded"}})"};
            server.reply("POST", "*", busy);
            const ApiConfig config{{"apiSpec", d.spec}, {"apiBaseUrl", ss(server.url(QString::fromLatin1(d.base)))},
                                   {"apiKey", "sk-test-0123456789abcdef"}, {"chatModel", "m"}};
            std::shared_ptr<AIService> service = d.agent ? std::shared_ptr<AIService>(AgentService::fromConfig(config))
                                                         : std::shared_ptr<AIService>(AIServiceFactory::createChatService(config));
            const QString whole = failureOf(service->createChatCompletion(hello()));
            EXPECT_TRUE(whole.contains(QString::number(status)) || whole.contains(QStringLiteral("overloaded"))) << whole.toStdString();
            EXPECT_EQ(server.requestCount(), 4u) << "whole";
            server.clearRequests();
            const QStringList streamed = describe(readStream(service->createChatCompletionStream(hello())));
            ASSERT_FALSE(streamed.isEmpty());
            EXPECT_TRUE(streamed.last().startsWith(QLatin1Char('!'))) << streamed.join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(server.requestCount(), 4u) << "streamed";
            service->dispose();
        }
    }
}

// A busy reply's Retry-After is waited out before the next attempt, within the bound; one
// asking for longer is not sent again and its answer stands.
TEST(AIHttpClient, ThePauseBeforeARetryIsWhatRetryAfterAsksWithinItsBound)
{
    AIHttpSettings::setRetryBaseDelayMs(100);
    const auto date = [](qint64 fromNowSeconds) {
        return QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(fromNowSeconds), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    };
    struct Case {
        const char* name;
        int retry;
        QByteArray retryAfter;
        std::optional<qint64> atLeast; // nullopt: not sent again
        qint64 atMost;
    };
    const Case cases[] = {
        {"no header, the first pause", 0, "", 100, 100},
        {"no header, the third pause", 2, "", 225, 225},
        {"seconds", 0, "2", 2000, 2000},
        {"fewer seconds than the schedule", 1, "0", 150, 150},
        {"the bound itself", 0, "30", 30000, 30000},
        {"past the bound", 0, "31", std::nullopt, 0},
        {"far past the bound", 0, "86400000000000000", std::nullopt, 0},
        {"a date ahead", 0, date(10), 8500, 10000},
        {"a date past the bound", 0, date(3600), std::nullopt, 0},
        {"a date gone by", 1, date(-60), 150, 150},
        {"unreadable", 0, "soon", 100, 100},
        {"negative", 0, "-5", 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<qint64> pause = AIHttpClient::retryPauseMs(c.retry, c.retryAfter);
        ASSERT_EQ(pause.has_value(), c.atLeast.has_value());
        if (!pause) continue;
        EXPECT_GE(*pause, *c.atLeast);
        EXPECT_LE(*pause, c.atMost);
    }

    // On the wire: the second request comes no sooner than asked; one asking too much is final.
    AIHttpSettings::setRetryBaseDelayMs(1);
    for (const int status : {429, 503}) {
        SCOPED_TRACE(status);
        FakeHttpServer server;
        auto count = std::make_shared<std::atomic<int>>(0);
        server.on("GET", "/busy", [count, status](const RecordedRequest&) {
            if ((*count)++ == 0) return FakeResponse{status, "application/json", R"({"error":"slow down"})", {{"Retry-After", "1"}}};
            return FakeResponse{200, "text/plain", "ok"};
        });
        server.on("GET", "/later", [status](const RecordedRequest&) {
            return FakeResponse{status, "application/json", R"({"error":"come back tomorrow"})", {{"Retry-After", "86400"}}};
        });
        auto http = AIHttpClient::create({});
        EXPECT_EQ(runTask(http->send(get(server.url("/busy")), true)).status, 200);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(requests[1].receivedAt - requests[0].receivedAt).count(), 990);
        server.clearRequests();
        const AIHttpResponse later = runTask(http->send(get(server.url("/later")), true));
        EXPECT_EQ(later.status, status);
        EXPECT_TRUE(later.body.contains("come back tomorrow"));
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

TEST(AIHttpClient, OtherStatusesAreNotRetried)
{
    FakeHttpServer server;
    server.reply("GET", "/err", FakeResponse{500, "text/plain", "boom"});
    auto http = AIHttpClient::create({});
    const AIHttpResponse res = runTask(http->send(get(server.url("/err")), true));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, QByteArray("boom"));
    EXPECT_TRUE(res.transportError.isEmpty());
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(AIHttpClient, OnlyHttpAndHttpsAreFetched)
{
    auto http = AIHttpClient::create({});
    for (const char* url : {"file:///etc/passwd", "ftp://host/x", "qrc:/x", "data:text/plain,hi", "not a url"}) {
        const AIHttpResponse res = runTask(http->send(get(QString::fromLatin1(url))));
        EXPECT_EQ(res.status, 0) << url;
        EXPECT_TRUE(res.transportError.contains(QStringLiteral("Only http and https"))) << url;
    }
}

TEST(AIHttpClient, ErrorTextsNeverCarryKeys)
{
    const QString key = QStringLiteral("AIzaSyVerySecretKey0987");
    auto http = AIHttpClient::create({key, QStringLiteral("short")});
    AIHttpRequest req = get(QStringLiteral("https://host/v1/models?key=") + QStringLiteral("other-query-key-12345")
                            + QStringLiteral("&alt=sse"));
    AIHttpResponse res;
    res.status = 400;
    res.body = QByteArray("{\"error\":\"API key ") + key.toUtf8() + "\" is invalid, short one too\"}";
    const QString text = http->failureText(req, res);
    EXPECT_FALSE(text.contains(key)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("other-query-key-12345"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("short"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("AIzaSyVe...0987"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("key=other-qu...2345&alt=sse"))) << text.toStdString();
}

TEST(AIHttpClient, KeyMaskShowsFirstEightAndLastFour)
{
    EXPECT_EQ(AIHttpClient::maskKey(QStringLiteral("123456789012")), QString());
    EXPECT_EQ(AIHttpClient::maskKey(QStringLiteral("1234567890123")), QStringLiteral("12345678...0123"));
    EXPECT_EQ(AIHttpClient::maskKey(QString()), QString());
}

// A key given for one origin never reaches another through a redirect: the whole requests of
// the provider services (model list, whole replies as summaries and moments use them, pictures)
// follow it without the key, over http and over https alike.
TEST(AIHttpClient, WholeRequestsFollowARedirectToAnotherOriginWithoutTheirKey)
{
    const QString key = QStringLiteral("sk-test-0123456789abcdef");
    struct Call {
        const char* name;
        QByteArray answer; // of the other origin
        std::function<QString(OpenAIService&)> run; // "" when the call succeeded
    };
    const Call calls[] = {
        {"model list", R"({"data":[{"id":"m1"}]})",
         [](OpenAIService& s) {
             try {
                 return runTask(s.getModelList()).join(QLatin1Char(',')) == QLatin1String("m1") ? QString() : QStringLiteral("wrong list");
             } catch (const std::exception& e) {
                 return QString::fromUtf8(e.what());
             }
         }},
        {"whole reply", R"({"choices":[{"message":{"content":"hi"}}]})",
         [](OpenAIService& s) {
             try {
                 return runTask(s.createChatCompletion(hello())).content == QLatin1String("hi") ? QString() : QStringLiteral("wrong text");
             } catch (const std::exception& e) {
                 return QString::fromUtf8(e.what());
             }
         }},
        {"picture", R"({"created":1,"data":[{"url":"https://pictures.example/a.png"}]})",
         [](OpenAIService& s) {
             try {
                 return runTask(s.createImage(QStringLiteral("cat"), Json::object())).contains("url") ? QString() : QStringLiteral("no url");
             } catch (const std::exception& e) {
                 return QString::fromUtf8(e.what());
             }
         }},
    };
    for (bool tls : {false, true}) {
        std::optional<TrustTestAuthority> trusted;
        if (tls) trusted.emplace();
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(tls ? "https " : "http ") + call.name);
            RedirectTrap trap(tls);
            trap.setReply(RedirectTrap::jsonReply(call.answer));
            // The origin even names the key in the new address.
            trap.setRedirectQuery("key=" + key.toLatin1() + "&alt=json");
            OpenAIService service(key, trap.originUrl(QStringLiteral("/v1")));
            const QString failure = call.run(service);
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_TRUE(trap.originReceived().contains("Bearer " + key.toLatin1()));
            ASSERT_FALSE(trap.elsewhereReceived().isEmpty()) << "the redirect was not followed";
            EXPECT_FALSE(trap.elsewhereReceived().contains(key.toLatin1())) << trap.elsewhereReceived().toStdString();
            EXPECT_TRUE(trap.elsewhereReceived().contains("alt=json")) << "only the key parameter is left out";
        }
    }
}

TEST(AIHttpClient, ARedirectWithinTheOriginKeepsTheKey)
{
    FakeHttpServer server;
    FakeResponse moved{308, "text/plain", ""};
    moved.headers.emplace("Location", "/v1/models/");
    server.reply("GET", "/v1/models", moved);
    server.reply("GET", "/v1/models/", FakeResponse{200, "application/json", R"({"data":[{"id":"m2"}]})"});
    OpenAIService service(QStringLiteral("sk-test-0123456789abcdef"), server.url("/v1"));
    EXPECT_EQ(runTask(service.getModelList()), QStringList{QStringLiteral("m2")});
    EXPECT_EQ(server.lastRequest().path, "/v1/models/");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer sk-test-0123456789abcdef");
}

// A header of the account's own that holds the key (Gemini's x-goog-api-key, Claude's x-api-key)
// is a credential too.
TEST(AIHttpClient, AnyHeaderHoldingTheKeyStaysWithItsOrigin)
{
    const QByteArray key = "AIzaSyVerySecretKey0987";
    RedirectTrap trap(false);
    auto http = AIHttpClient::create({QString::fromLatin1(key)});
    AIHttpRequest req = get(trap.originUrl(QStringLiteral("/v1beta/models")));
    req.headers = {{"x-goog-api-key", key}, {"Cookie", "session=1"}, {"X-Trace", "kept"}};
    const AIHttpResponse res = runTask(http->send(req));
    EXPECT_TRUE(res.ok()) << res.transportError.toStdString();
    const QByteArray seen = trap.elsewhereReceived();
    EXPECT_TRUE(seen.contains("X-Trace: kept")) << seen.toStdString();
    EXPECT_FALSE(seen.contains(key)) << seen.toStdString();
    EXPECT_FALSE(seen.contains("session=1")) << seen.toStdString();
}

// "See other" after a POST: the next request is a GET, without the body or its type.
TEST(AIHttpClient, A303AfterAPostBecomesAGetWithoutABody)
{
    FakeHttpServer server;
    FakeResponse seeOther{303, "text/plain", ""};
    seeOther.headers.emplace("Location", "/result");
    server.reply("POST", "/submit", seeOther);
    server.reply("GET", "/result", FakeResponse{200, "application/json", R"({"done":true})"});
    auto http = AIHttpClient::create({});
    AIHttpRequest req;
    req.method = "POST";
    req.url = QUrl(server.url("/submit"));
    req.headers = {{"Content-Type", "application/json"}, {"X-Trace", "kept"}};
    req.body = R"({"question":"long body"})";
    const AIHttpResponse res = runTask(http->send(req));
    EXPECT_TRUE(res.ok()) << res.transportError.toStdString();
    EXPECT_EQ(res.body, QByteArray(R"({"done":true})"));
    ASSERT_EQ(server.requestCount(), 2u);
    const RecordedRequest followed = server.lastRequest();
    EXPECT_EQ(followed.method, "GET");
    EXPECT_EQ(followed.path, "/result");
    EXPECT_TRUE(followed.body.empty()) << followed.body;
    EXPECT_EQ(followed.header("Content-Type"), "");
    EXPECT_EQ(followed.header("Content-Length"), "");
    EXPECT_EQ(followed.header("X-Trace"), "kept");
}

// The whole-reply cap at its boundary, for a body sent in chunks (counted as it is read) and
// for one that declares its length (refused before it is read).
TEST(AIHttpClient, ABodyOfExactlyTheCapPassesAndOneByteMoreDoesNot)
{
    constexpr qint64 cap = 1024 * 1024;
    AIHttpSettings::setWholeBodyBytes(cap);
    for (bool chunked : {true, false}) {
        for (const qint64 size : {cap, cap + 1}) {
            SCOPED_TRACE(std::string(chunked ? "chunked " : "declared ") + std::to_string(size));
            FakeHttpServer server;
            server.reply("GET", "/whole", answerOf(200, "application/octet-stream", std::string(size_t(size), 'b'), chunked, 100 * 1000));
            auto http = AIHttpClient::create({});
            const AIHttpResponse res = runTask(http->send(get(server.url("/whole"))));
            if (size == cap) {
                EXPECT_TRUE(res.ok()) << res.transportError.toStdString();
                EXPECT_EQ(res.body.size(), cap);
            } else {
                EXPECT_FALSE(res.ok());
                EXPECT_EQ(res.transportError, QStringLiteral("The reply is larger than 1 MB"));
            }
        }
    }
}

// A refusal is the provider's answer: its status and the start of its body, at most 1 MB of
// it however much the server sends.
TEST(AIHttpClient, ARefusalKeepsOnlyTheStartOfItsBody)
{
    const std::string start = R"({"error":{"message":"quota exceeded"},"pad":")";
    for (bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "declared");
        FakeHttpServer server;
        server.reply("GET", "/refused", answerOf(429, "application/json", start + std::string(3 * 1024 * 1024, 'p') + "\"}", chunked, 256 * 1024));
        auto http = AIHttpClient::create({});
        const AIHttpRequest req = get(server.url("/refused"));
        const AIHttpResponse res = runTask(http->send(req));
        EXPECT_EQ(res.status, 429);
        EXPECT_TRUE(res.transportError.isEmpty()) << res.transportError.toStdString();
        EXPECT_EQ(res.body.size(), AIHttpCaps::kErrorBodyBytes);
        EXPECT_TRUE(res.body.startsWith(QByteArray::fromStdString(start)));
        EXPECT_TRUE(http->failureText(req, res).contains(QStringLiteral("quota exceeded")));
    }
}

// The deadline for the status and headers ends once they are in: a body that comes slowly
// after them runs under the inactivity time-out only.
TEST(AIHttpClient, TheHeadDeadlineDoesNotCutASlowBody)
{
    FakeHttpServer server;
    FakeResponse slow;
    slow.contentType = "application/octet-stream";
    for (int i = 0; i < 6; ++i) slow.chunks.push_back("s");
    slow.chunkDelayMs = 250; // 1.25 s of body, five times the head deadline
    server.reply("GET", "/slow-body", slow);
    auto http = AIHttpClient::create({}, AIHttpTimeouts{250, 5000});
    const AIHttpResponse res = runTask(http->send(get(server.url("/slow-body"))));
    EXPECT_TRUE(res.ok()) << res.transportError.toStdString();
    EXPECT_EQ(res.body, QByteArray("ssssss"));
}
