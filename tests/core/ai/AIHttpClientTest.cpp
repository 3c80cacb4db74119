#include "AITestSupport.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/OpenAIService.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <gtest/gtest.h>

namespace {
AIHttpRequest get(const QString& url)
{
    AIHttpRequest r;
    r.method = "GET";
    r.url = QUrl(url);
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

TEST(AIHttpClient, Status503IsRetriedInTwoNestedLayers)
{
    AIHttpSettings::setRetryBaseDelayMs(1);
    struct Case {
        int failuresBeforeSuccess;
        int expectedAttempts;
        int expectedStatus;
    };
    // Each layer sends again up to three times: 4 x 4 attempts at most.
    const Case cases[] = {{0, 1, 200}, {2, 3, 200}, {5, 6, 200}, {100, 16, 503}};
    for (const auto& c : cases) {
        FakeHttpServer server;
        auto count = std::make_shared<std::atomic<int>>(0);
        const int failures = c.failuresBeforeSuccess;
        server.on("GET", "/flaky", [count, failures](const RecordedRequest&) {
            const int n = (*count)++;
            return n < failures ? FakeResponse{503, "text/plain", "busy"} : FakeResponse{200, "text/plain", "ok"};
        });
        auto http = AIHttpClient::create({});
        const AIHttpResponse res = runTask(http->send(get(server.url("/flaky")), 2));
        EXPECT_EQ(res.status, c.expectedStatus) << c.failuresBeforeSuccess;
        EXPECT_EQ(int(server.requestCount()), c.expectedAttempts) << c.failuresBeforeSuccess;
    }
}

TEST(AIHttpClient, OtherStatusesAreNotRetried)
{
    FakeHttpServer server;
    server.reply("GET", "/err", FakeResponse{500, "text/plain", "boom"});
    auto http = AIHttpClient::create({});
    const AIHttpResponse res = runTask(http->send(get(server.url("/err")), 2));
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
