#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <gtest/gtest.h>

namespace {
QCoro::Task<QByteArray> postJson(QNetworkAccessManager& nam, QUrl url, QByteArray body)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setRawHeader("Authorization", "Bearer sk-test");
    std::unique_ptr<QNetworkReply> reply(nam.post(req, body));
    co_await reply.get();
    co_return reply->readAll();
}

// Reads a streamed reply as it arrives and returns each piece handed over by the socket.
QCoro::Task<QList<QByteArray>> readPieces(QNetworkAccessManager& nam, QUrl url)
{
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
    QList<QByteArray> pieces;
    while (!reply->isFinished() || reply->bytesAvailable() > 0) {
        if (reply->bytesAvailable() == 0) {
            co_await qCoro(reply.get()).waitForReadyRead(5000);
            if (reply->bytesAvailable() == 0 && reply->isFinished()) break;
        }
        QByteArray got = reply->readAll();
        if (!got.isEmpty()) pieces << got;
    }
    co_return pieces;
}
}

TEST(FakeHttpServer, AnswersAndRecordsWholeRequests)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/echo", FakeResponse{200, "application/json", R"({"ok":true})"});
    QNetworkAccessManager nam;
    const QByteArray body = runTask(postJson(nam, QUrl(server.url("/v1/echo?x=1")), R"({"a":1})"));
    EXPECT_EQ(body, QByteArray(R"({"ok":true})"));
    ASSERT_EQ(server.requestCount(), 1u);
    const auto req = server.lastRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/echo");
    EXPECT_EQ(req.query, "x=1");
    EXPECT_EQ(req.body, R"({"a":1})");
    EXPECT_EQ(req.header("authorization"), "Bearer sk-test");
}

TEST(FakeHttpServer, UnknownPathIs404)
{
    FakeHttpServer server;
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(server.url("/missing")));
    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 20000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

TEST(FakeHttpServer, StreamsServerSentEventsChunkByChunk)
{
    FakeHttpServer server;
    server.reply("GET", "/stream", FakeHttpServer::sse({"one", "two", "[DONE]"}, 60));
    QNetworkAccessManager nam;
    const auto pieces = runTask(readPieces(nam, QUrl(server.url("/stream"))));
    QByteArray all;
    for (const auto& p : pieces) all += p;
    EXPECT_EQ(all, QByteArray("data: one\n\ndata: two\n\ndata: [DONE]\n\n"));
    // With a pause between events the client sees them arrive separately.
    EXPECT_GE(pieces.size(), 3);
    EXPECT_EQ(pieces.first(), QByteArray("data: one\n\n"));
}

TEST(FakeHttpServer, CanDropTheConnectionMidStream)
{
    FakeHttpServer server;
    auto resp = FakeHttpServer::sse({"partial"});
    resp.closeMidStream = true;
    server.reply("GET", "/cut", resp);
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(server.url("/cut")))));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 20000));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
}
