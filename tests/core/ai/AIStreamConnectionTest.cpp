// Streamed replies over the client's own HTTP/1.1 reader: what arrives, what fails and how,
// against peers that write exactly the bytes a case needs.
#include "AITestSupport.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIStreamConnection.h"
#include "core/ai/OpenAIService.h"
#include "support/RedirectTrap.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {
// A peer on the loopback that reads one request, then writes `pieces` with a pause between
// them (each reaches the client as a read of its own) and closes, or holds the line open.
// With `tls` it speaks https with the test certificate of 127.0.0.1 (tests/data/tls).
struct ScriptedPeer {
    std::unique_ptr<QTcpServer> owned;
    QTcpServer& server;
    std::vector<QByteArray> pieces;
    int gapMs = 30;
    bool closeAtEnd = true;
    QByteArray request;
    QPointer<QTcpSocket> socket;
    bool clientClosed = false;
    bool tls = false;

    explicit ScriptedPeer(bool tls_ = false) : owned(tls_ ? tlsServer() : std::make_unique<QTcpServer>()), server(*owned), tls(tls_)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::disconnected, [this] { clientClosed = true; });
            QObject::connect(socket, &QTcpSocket::readyRead, [this] {
                const bool whole = requestComplete();
                request += socket->readAll();
                if (!whole && requestComplete()) writeFrom(0);
            });
        });
    }
    bool requestComplete() const
    {
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const qsizetype at = request.toLower().indexOf("content-length: ");
        const qsizetype length = at < 0 ? 0 : request.mid(at + 16, request.indexOf('\r', at) - at - 16).toLongLong();
        return request.size() >= end + 4 + length;
    }
    void writeFrom(size_t i)
    {
        if (!socket) return;
        if (i == pieces.size()) {
            if (closeAtEnd) socket->disconnectFromHost();
            return;
        }
        socket->write(pieces[i]);
        socket->flush();
        QTimer::singleShot(gapMs, socket, [this, i] { writeFrom(i + 1); });
    }
    QString url(const QString& path = QStringLiteral("/v1/chat/completions")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls ? "https" : "http").arg(server.serverPort()).arg(path);
    }
    static std::unique_ptr<QTcpServer> tlsServer()
    {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate::fromPath(QStringLiteral(KIVEL_TEST_DATA_DIR "/tls/test-server.pem")).value(0));
        QFile key(QStringLiteral(KIVEL_TEST_DATA_DIR "/tls/test-server.key"));
        key.open(QIODevice::ReadOnly);
        config.setPrivateKey(QSslKey(&key, QSsl::Rsa));
        config.setPeerVerifyMode(QSslSocket::VerifyNone); // the client shows no certificate
        server->setSslConfiguration(config);
        return server;
    }
};

AIHttpRequest post(const QString& url)
{
    AIHttpRequest r;
    r.method = "POST";
    r.url = QUrl(url);
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test-0123456789abcdef"}};
    r.body = R"({"stream":true})";
    return r;
}

struct Read {
    bool opened = false;
    int status = 0;
    QByteArray body;
    QString error;     // of the stream, after its end
    QString failure;   // failureText when it did not open
    AIHttpResponse refused;
    int reads = 0;
};

QCoro::Task<Read> readWhole(std::shared_ptr<AIHttpClient> http, AIHttpRequest request, bool accepted = true)
{
    Read out;
    // The task kept in a variable: GCC 12 destroys a co_await expression's temporaries twice.
    QCoro::Task<std::unique_ptr<AIHttpStream>> opening = accepted ? http->openAccepted(request, 0, &out.refused)
                                                                  : http->open(request, 0, &out.refused);
    std::unique_ptr<AIHttpStream> stream = co_await std::move(opening);
    if (!stream) {
        out.failure = http->failureText(request, out.refused);
        co_return out;
    }
    out.opened = true;
    out.status = stream->status();
    while (auto piece = co_await stream->read()) {
        out.body += *piece;
        ++out.reads;
    }
    out.error = http->cutText(request, *stream);
    co_return out;
}

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
}

TEST(AIStreamConnection, EachFramingArrivesWholeAndEachBreakIsAFailure)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;
        bool closeAtEnd;
        bool opened;
        int status;
        QByteArray body;
        const char* error; // part of the stream's cut text or of the refusal, "" when none
    };
    const Case cases[] = {
        // Held open after the last chunk: the end comes from the framing, not from a close.
        {"chunked, sizes and line ends split across reads",
         {"HTTP/1.1 200 OK\r\nTransfer-", "Encoding: chunked\r\n\r\n1", "0\r\n0123456789abcdef\r", "\n3;x=1\r\nend\r\n0\r\nTrailer: t\r\n", "\r\n"},
         false, true, 200, "0123456789abcdefend", ""},
        {"length, held open", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", " you!"}, false, true, 200, "hello you!", ""},
        {"until the peer closes", {"HTTP/1.1 200 OK\r\n\r\ndata: a\n\n", "data: b\n\n"}, true, true, 200, "data: a\n\ndata: b\n\n", ""},
        {"closed mid-chunk", {kChunkedHead, "9\r\ndata: ", "a"}, true, true, 200, "data: a", "closed before the reply was complete"},
        {"closed short of its length", {"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\ndata: a\n\n"}, true, true, 200, "data: a\n\n",
         "closed before the reply was complete"},
        {"a chunk longer than its size", {kChunkedHead, "2\r\nabc\r\n0\r\n\r\n"}, false, true, 200, "ab", "longer than its size"},
        {"closed before any reply", {}, true, false, 0, "", "Response error: POST http://127.0.0.1"},
        {"bad status line", {"ICY 200 OK\r\n\r\n", "data"}, true, false, 0, "", "Malformed reply from the server"},
        {"refused with a JSON body", {"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 31\r\n\r\n",
                                      R"({"error":{"message":"bad key"}})"},
         false, false, 401, "", R"(status code 401, body: {"error":{"message":"bad key"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.pieces = c.pieces;
        peer.closeAtEnd = c.closeAtEnd;
        auto http = AIHttpClient::create({QStringLiteral("sk-test-0123456789abcdef")});
        const Read r = runTask(readWhole(http, post(peer.url())), 10000);
        EXPECT_EQ(r.opened, c.opened) << r.failure.toStdString();
        const QString text = c.opened ? r.error : r.failure;
        if (c.opened) EXPECT_EQ(r.status, c.status);
        else EXPECT_EQ(r.refused.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (*c.error) EXPECT_TRUE(text.contains(QString::fromUtf8(c.error))) << text.toStdString();
        else EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("sk-test-0123456789abcdef")));
    }
}

TEST(AIStreamConnection, PiecesReachTheReaderAsTheyArrive)
{
    ScriptedPeer peer;
    peer.pieces = {kChunkedHead, "8\r\ndata: a\n\r\n", "8\r\ndata: b\n\r\n", "8\r\ndata: c\n\r\n0\r\n\r\n"};
    peer.gapMs = 60;
    auto http = AIHttpClient::create({});
    const Read r = runTask(readWhole(http, post(peer.url())), 10000);
    EXPECT_EQ(r.body, QByteArray("data: a\ndata: b\ndata: c\n"));
    EXPECT_GE(r.reads, 3) << "a streamed body is handed on piece by piece, not at its end";
}

TEST(AIStreamConnection, PiecesThatComeFastArriveTogetherAndNoneIsLost)
{
    // A peer writing a piece every turn of the event loop: the reader, pausing a few
    // milliseconds between reads of a plain connection, takes many at once; the end of the
    // stream during a pause still ends it whole.
    for (bool closeAtEnd : {true, false}) {
        SCOPED_TRACE(closeAtEnd ? "ends with the close" : "ends with the last chunk");
        ScriptedPeer peer;
        peer.gapMs = 0;
        peer.closeAtEnd = closeAtEnd;
        QByteArray expected;
        peer.pieces.push_back(closeAtEnd ? QByteArray("HTTP/1.1 200 OK\r\n\r\n") : kChunkedHead);
        for (int i = 0; i < 2000; ++i) {
            const QByteArray event = "data: " + QByteArray::number(i) + "\n\n";
            expected += event;
            peer.pieces.push_back(closeAtEnd ? event : QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n");
        }
        if (!closeAtEnd) peer.pieces.push_back("0\r\n\r\n");
        auto http = AIHttpClient::create({});
        const Read r = runTask(readWhole(http, post(peer.url())), 30000);
        EXPECT_EQ(r.body, expected);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_LT(r.reads, 500) << "2000 pieces read one by one";
    }
}

TEST(AIStreamConnection, TheStreamedRequestCarriesWhatTheWholeOneDoes)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", FakeHttpServer::sse({"{}", "[DONE]"}));
    AIHttpRequest req = post(server.url("/v1/chat/completions?api-version=2&x=%20y"));
    req.headers.append(std::pair<QByteArray, QByteArray>("X-Custom", "one, two"));
    auto http = AIHttpClient::create({});
    runTask(http->send(req));
    const RecordedRequest whole = server.lastRequest();
    const Read streamed = runTask(readWhole(http, req));
    EXPECT_EQ(streamed.body, QByteArray("data: {}\n\ndata: [DONE]\n\n"));
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, whole.method);
    EXPECT_EQ(seen.path, whole.path);
    EXPECT_EQ(seen.query, whole.query);
    EXPECT_EQ(seen.body, whole.body);
    // The same headers but for how the bytes travel: a stream asks for them as they are and
    // uses its connection once.
    const std::set<std::string> travel{"accept-encoding", "connection"};
    const auto named = [&](const RecordedRequest& r) {
        std::multimap<std::string, std::string> out;
        for (const auto& [k, v] : r.headers) {
            std::string lower = k;
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (!travel.count(lower) && lower != "remote_addr" && lower != "remote_port" && lower != "local_addr"
                && lower != "local_port")
                out.emplace(lower, v);
        }
        return out;
    };
    EXPECT_EQ(named(seen), named(whole));
    EXPECT_EQ(seen.header("Accept-Encoding"), "identity");
}

// Headers come from configurations a user may have imported: one that would break the request's
// lines is refused before a byte of the request leaves.
TEST(AIStreamConnection, AHeaderThatWouldBreakTheRequestLinesSendsNothing)
{
    const std::pair<QByteArray, QByteArray> bad[] = {
        {"X-Key", "sk-1\r\nHost: elsewhere.example"},
        {"X-Key", "sk-1\nX-Other: 1"},
        {"X-Key", QByteArray("sk-1\0tail", 9)},
        {"X Key", "v"},
        {"X-Key:", "v"},
        {"", "v"},
    };
    for (const auto& header : bad) {
        SCOPED_TRACE(header.first.toStdString());
        ScriptedPeer peer;
        peer.pieces = {kChunkedHead, "0\r\n\r\n"};
        AIHttpRequest req = post(peer.url());
        req.headers.append(header);
        auto http = AIHttpClient::create({});
        const Read got = runTask(readWhole(http, req), 10000);
        EXPECT_FALSE(got.opened);
        EXPECT_TRUE(got.refused.transportError.startsWith(QStringLiteral("Invalid request header"))) << got.refused.transportError.toStdString();
        waitUntil([] { return false; }, 100);
        EXPECT_TRUE(peer.request.isEmpty()) << peer.request.toStdString();
    }
    // Text past ASCII in a value is not a line break: sent as it is.
    ScriptedPeer peer;
    peer.pieces = {kChunkedHead, "2\r\nok\r\n0\r\n\r\n"};
    AIHttpRequest req = post(peer.url());
    req.headers.append(std::pair<QByteArray, QByteArray>("X-Name", "caf\xc3\xa9"));
    auto http = AIHttpClient::create({});
    const Read got = runTask(readWhole(http, req), 10000);
    EXPECT_TRUE(got.opened);
    EXPECT_EQ(got.body, QByteArray("ok"));
    EXPECT_TRUE(peer.request.contains("X-Name: caf\xc3\xa9\r\n"));
}

TEST(AIStreamConnection, FailuresBeforeAReplyReadAsTheWholeRequestsDo)
{
    // A port nobody listens on: a server bound and closed again.
    quint16 closedPort = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost));
        closedPort = s.serverPort();
    }
    const QString urls[] = {QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(closedPort),
                            QStringLiteral("http://no-such-host.invalid/v1/chat/completions")};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        auto http = AIHttpClient::create({});
        const AIHttpResponse whole = runTask(http->send(post(url)), 20000);
        const Read streamed = runTask(readWhole(http, post(url)), 20000);
        ASSERT_FALSE(streamed.opened);
        EXPECT_EQ(streamed.refused.status, 0);
        EXPECT_FALSE(whole.transportError.isEmpty());
        EXPECT_EQ(streamed.refused.transportError, whole.transportError);
    }
}

TEST(AIStreamConnection, TimeOutsOfTheConnectAndOfSilence)
{
    // Accepts and never answers the TLS greeting: the connect phase runs out.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    auto http = AIHttpClient::create({}, AIHttpTimeouts{300, 60000});
    const Read never = runTask(readWhole(http, post(QStringLiteral("https://127.0.0.1:%1/v1").arg(silent.serverPort()))), 10000);
    EXPECT_FALSE(never.opened);
    EXPECT_TRUE(never.failure.contains(QStringLiteral("Connection timed out after 0.3 s"))) << never.failure.toStdString();

    // Headers and one piece, then silence: the inactivity time-out cuts it, keeping what came.
    ScriptedPeer stalled;
    stalled.pieces = {kChunkedHead, "3\r\nabc\r\n"};
    stalled.closeAtEnd = false;
    auto idle = AIHttpClient::create({}, AIHttpTimeouts{5000, 300});
    const Read cut = runTask(readWhole(idle, post(stalled.url())), 10000);
    EXPECT_TRUE(cut.opened);
    EXPECT_EQ(cut.body, QByteArray("abc"));
    EXPECT_TRUE(cut.error.contains(QStringLiteral("Response timed out: no data for 0.3 s"))) << cut.error.toStdString();

    // A piece every 150 ms never lets 300 ms of silence pass.
    ScriptedPeer trickle;
    trickle.pieces = {kChunkedHead, "1\r\na\r\n", "1\r\nb\r\n", "1\r\nc\r\n", "1\r\nd\r\n", "1\r\ne\r\n0\r\n\r\n"};
    trickle.gapMs = 150;
    const Read kept = runTask(readWhole(idle, post(trickle.url())), 10000);
    EXPECT_EQ(kept.body, QByteArray("abcde"));
    EXPECT_TRUE(kept.error.isEmpty()) << kept.error.toStdString();
}

TEST(AIStreamConnection, ADroppedStreamOrAClosedClientCutsTheConnection)
{
    for (bool closeClient : {false, true}) {
        SCOPED_TRACE(closeClient ? "client closed" : "stream dropped");
        ScriptedPeer peer;
        peer.pieces = {kChunkedHead, "1\r\na\r\n"};
        peer.closeAtEnd = false;
        auto http = AIHttpClient::create({});
        AIHttpResponse refused;
        std::unique_ptr<AIHttpStream> stream = runTask(http->openAccepted(post(peer.url()), 0, &refused), 10000);
        ASSERT_TRUE(stream);
        EXPECT_EQ(runTask(stream->read(), 10000), std::optional<QByteArray>("a"));
        if (closeClient) {
            http->close(true);
            EXPECT_EQ(runTask(stream->read(), 10000), std::nullopt);
            EXPECT_TRUE(stream->error().contains(QStringLiteral("the service was closed"))) << stream->error().toStdString();
        } else {
            stream.reset();
        }
        EXPECT_TRUE(waitUntil([&] { return peer.clientClosed; }, 5000)) << "the peer still holds a live connection";
    }
}

TEST(AIStreamConnection, RedirectsAreFollowedAFewTimesAndCredentialsStayWithTheirOrigin)
{
    FakeHttpServer other;
    other.reply("POST", "/there", FakeHttpServer::sse({"moved"}));
    other.reply("GET", "/there", FakeHttpServer::sse({"got"}));
    FakeHttpServer server;
    const auto to = [](int status, const std::string& where) {
        FakeResponse r{status, "text/plain", "moved"};
        r.headers.emplace("Location", where);
        return r;
    };
    server.reply("POST", "/keep", to(307, "/here"));
    server.reply("POST", "/here", FakeHttpServer::sse({"kept"}));
    server.reply("POST", "/found", to(302, "/here"));
    server.reply("GET", "/here", FakeHttpServer::sse({"as get"}));
    server.reply("POST", "/away", to(308, other.url("/there").toStdString()));
    server.reply("POST", "/loop", to(302, "/loop"));
    server.reply("GET", "/loop", to(302, "/loop"));
    server.reply("POST", "/file", to(307, "file:///etc/passwd"));

    auto http = AIHttpClient::create({QStringLiteral("sk-test-0123456789abcdef")});
    Read r = runTask(readWhole(http, post(server.url("/keep"))));
    EXPECT_EQ(r.body, QByteArray("data: kept\n\n"));
    EXPECT_EQ(server.lastRequest().body, R"({"stream":true})") << "307 keeps the method and the body";
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer sk-test-0123456789abcdef");

    r = runTask(readWhole(http, post(server.url("/found"))));
    EXPECT_EQ(r.body, QByteArray("data: as get\n\n"));
    EXPECT_EQ(server.lastRequest().method, "GET");

    r = runTask(readWhole(http, post(server.url("/away"))));
    EXPECT_EQ(r.body, QByteArray("data: moved\n\n"));
    EXPECT_EQ(other.lastRequest().header("Authorization"), "") << "the key went to another origin";
    EXPECT_EQ(other.lastRequest().body, R"({"stream":true})");

    server.clearRequests();
    r = runTask(readWhole(http, post(server.url("/loop"))));
    EXPECT_FALSE(r.opened);
    EXPECT_TRUE(r.failure.contains(QStringLiteral("Too many redirects"))) << r.failure.toStdString();
    EXPECT_EQ(server.requestCount(), 6u) << "the first request and five redirects";

    r = runTask(readWhole(http, post(server.url("/file"))));
    EXPECT_FALSE(r.opened);
    EXPECT_TRUE(r.failure.contains(QStringLiteral("Only http and https"))) << r.failure.toStdString();
}

TEST(AIStreamConnection, HttpsIsCheckedAgainstTheTrustedAuthoritiesAndNeverFallsBackToHttp)
{
    const std::vector<QByteArray> reply{kChunkedHead, "7\r\ndata: x\r\n0\r\n\r\n"};
    {
        // An authority nobody trusts: the handshake fails, in the words of the whole request.
        ScriptedPeer peer(true);
        peer.pieces = reply;
        auto http = AIHttpClient::create({});
        const AIHttpResponse whole = runTask(http->send(post(peer.url())), 10000);
        const Read streamed = runTask(readWhole(http, post(peer.url())), 10000);
        EXPECT_FALSE(streamed.opened);
        EXPECT_TRUE(streamed.refused.transportError.startsWith(QStringLiteral("SSL handshake failed")))
            << streamed.refused.transportError.toStdString();
        EXPECT_EQ(streamed.refused.transportError, whole.transportError);
    }
    TrustTestAuthority trusted;
    {
        ScriptedPeer peer(true);
        peer.pieces = reply;
        auto http = AIHttpClient::create({});
        const Read streamed = runTask(readWhole(http, post(peer.url())), 10000);
        EXPECT_TRUE(streamed.opened) << streamed.failure.toStdString();
        EXPECT_EQ(streamed.body, QByteArray("data: x"));
        EXPECT_TRUE(streamed.error.isEmpty()) << streamed.error.toStdString();
        EXPECT_TRUE(peer.request.startsWith("POST /v1/chat/completions HTTP/1.1\r\n"));
    }
    {
        // A certificate of 127.0.0.1 shown for "localhost": a trusted authority does not make it
        // the right host.
        ScriptedPeer peer(true);
        peer.pieces = reply;
        auto http = AIHttpClient::create({});
        const Read streamed = runTask(readWhole(http, post(QStringLiteral("https://localhost:%1/v1").arg(peer.server.serverPort()))), 10000);
        EXPECT_FALSE(streamed.opened);
        EXPECT_TRUE(streamed.failure.contains(QStringLiteral("SSL handshake failed"))) << streamed.failure.toStdString();
    }
    {
        // A redirect from https to http is refused before anything goes to the plain address.
        ScriptedPeer plain;
        plain.pieces = reply;
        ScriptedPeer peer(true);
        peer.pieces = {"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + plain.url().toUtf8() + "\r\nContent-Length: 0\r\n\r\n"};
        auto http = AIHttpClient::create({});
        const Read streamed = runTask(readWhole(http, post(peer.url())), 10000);
        EXPECT_FALSE(streamed.opened);
        EXPECT_TRUE(streamed.failure.contains(QStringLiteral("Insecure redirect"))) << streamed.failure.toStdString();
        EXPECT_TRUE(plain.request.isEmpty());
    }
}

// A peer that writes far faster than the reader takes: the reader holds a bounded part of the
// body, the rest waits on the peer's side, and every byte arrives, in order, once it reads.
TEST(AIStreamConnection, APeerFasterThanTheReaderWaitsForIt)
{
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        std::optional<TrustTestAuthority> trusted;
        if (tls) trusted.emplace();
        ScriptedPeer peer(tls);
        const qint64 total = qint64(48) * 1024 * 1024;
        QByteArray body(qsizetype(total), '\0');
        for (qint64 i = 0; i < total; ++i) body[qsizetype(i)] = char('a' + (i * 7 + i / 4096) % 26);
        peer.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n" + body};
        peer.closeAtEnd = false;
        AIStreamConnection connection(post(peer.url()), AIHttpTimeouts{5000, 60000});
        connection.start();
        ASSERT_TRUE(waitUntil([&] { return connection.headersKnown(); }, 10000));
        // Nobody takes the body for a while: reading stops near the hold, whatever the peer sent.
        waitUntil([] { return false; }, 700);
        EXPECT_LE(connection.bodyAvailable(), AIStreamConnection::kHeldBodyBytes + AIStreamConnection::kReadBytes);
        ASSERT_TRUE(peer.socket);
        // Of a TLS socket, what waits is encrypted already.
        const qint64 waiting = tls ? static_cast<QSslSocket*>(peer.socket.data())->encryptedBytesToWrite() : peer.socket->bytesToWrite();
        EXPECT_GT(waiting, total / 2) << "the peer was let write it all";
        QByteArray got;
        const bool whole = waitUntil([&] {
            got += connection.takeBody();
            return connection.isFinished() && connection.bodyAvailable() == 0;
        }, 60000);
        got += connection.takeBody();
        EXPECT_TRUE(whole);
        EXPECT_TRUE(connection.error().isEmpty()) << connection.error().toStdString();
        EXPECT_EQ(got.size(), body.size());
        EXPECT_TRUE(got == body) << "the body came in another order";
    }
}

// The status line and headers have a deadline of their own (the connect time-out's value); a
// body that trickles is only held to the silence time-out.
TEST(AIStreamConnection, TheHeadMustArriveInTimeWhateverTrickles)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;
        int gapMs;
        bool opened;
        const char* error;
    };
    std::vector<QByteArray> byteByByte;
    for (char c : QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) byteByByte.push_back(QByteArray(1, c));
    std::vector<QByteArray> interim(40, "HTTP/1.1 100 Continue\r\n\r\n");
    std::vector<QByteArray> trickle{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", "a", "b", "c", "d", "e", "f"};
    const Case cases[] = {
        {"accepts and never answers", {}, 100, false, "no status and headers within 0.6 s"},
        {"a head one byte at a time", byteByByte, 100, false, "no status and headers within 0.6 s"},
        {"interim replies for ever", interim, 50, false, "no status and headers within 0.6 s"},
        {"a body that trickles", trickle, 200, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.pieces = c.pieces;
        peer.gapMs = c.gapMs;
        peer.closeAtEnd = false;
        auto http = AIHttpClient::create({}, AIHttpTimeouts{600, 1000});
        const Read r = runTask(readWhole(http, post(peer.url())), 20000);
        EXPECT_EQ(r.opened, c.opened) << r.failure.toStdString();
        if (c.opened) {
            EXPECT_EQ(r.body, QByteArray("abcdef"));
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        } else {
            EXPECT_TRUE(r.failure.contains(QLatin1String(c.error))) << r.failure.toStdString();
        }
    }
}

// A refusal keeps the start of its body, where the provider's message is, and no more.
TEST(AIStreamConnection, ARefusalKeepsOnlyTheStartOfItsBody)
{
    ScriptedPeer peer;
    const QByteArray start = R"({"error":{"message":"bad key"}})";
    // Declared 64 MB, 8 MB sent, and the line held open: a reader that waited for the whole
    // body would wait for ever.
    const qint64 sent = qint64(8) * 1024 * 1024;
    peer.pieces = {"HTTP/1.1 400 Bad Request\r\nContent-Length: " + QByteArray::number(8 * sent) + "\r\n\r\n" + start
                   + QByteArray(qsizetype(sent) - start.size(), ' ')};
    peer.closeAtEnd = false;
    auto http = AIHttpClient::create({}, AIHttpTimeouts{5000, 60000});
    const Read r = runTask(readWhole(http, post(peer.url())), 10000);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.refused.status, 400);
    EXPECT_EQ(r.refused.body.size(), AIHttpCaps::kErrorBodyBytes);
    EXPECT_TRUE(r.refused.body.startsWith(start));
    EXPECT_TRUE(waitUntil([&] { return peer.clientClosed; }, 5000)) << "the rest of the body is still being read";
}

// At the cap of a streamed body, the events before it are read and the cap is the one failure:
// the event the cap cuts in two is not read as a broken one.
TEST(AIStreamConnection, AtTheCapOfAStreamOnlyTheCapIsReported)
{
    HttpResponseLimits limits;
    limits.maxBodyBytes = 4096;
    AIHttpSettings::setStreamLimits(limits);
    const QByteArray event = R"(data: {"choices":[{"delta":{"content":"x"}}]})" "\n\n";
    QByteArray body;
    while (body.size() < 6000) body += event;
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "until the close");
        ScriptedPeer peer;
        peer.pieces = {chunked ? kChunkedHead + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n"
                               : "HTTP/1.1 200 OK\r\n\r\n" + body};
        OpenAIService service(QString(), peer.url(QStringLiteral("/v1")));
        AIChatRequest request;
        request.model = QStringLiteral("m");
        request.messages = {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}};
        const QStringList seen = describe(readStream(service.createChatCompletionStream(request)));
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.count(QStringLiteral("x")), 4096 / event.size());
        EXPECT_EQ(seen.size(), 4096 / event.size() + 1);
        EXPECT_TRUE(seen.last().contains(QStringLiteral("The reply is larger than 4096 B"))) << seen.last().toStdString();
    }
}

// Headers a user configured or imported never add a second Host line (nor take over the
// framing): the exchange writes its own.
TEST(AIStreamConnection, AConfiguredHostHeaderNeverGoesOutAsASecondOne)
{
    for (const QByteArray& name : {QByteArray("Host"), QByteArray("host"), QByteArray("HOST")}) {
        SCOPED_TRACE(name.toStdString());
        ScriptedPeer peer;
        peer.pieces = {kChunkedHead, "2\r\nok\r\n0\r\n\r\n"};
        AIHttpRequest req = post(peer.url());
        req.headers.append(std::pair<QByteArray, QByteArray>(name, "elsewhere.example"));
        req.headers.append(std::pair<QByteArray, QByteArray>("Content-Length", "999"));
        auto http = AIHttpClient::create({});
        const Read got = runTask(readWhole(http, req), 10000);
        EXPECT_TRUE(got.opened) << got.failure.toStdString();
        const QByteArray head = peer.request.left(peer.request.indexOf("\r\n\r\n") + 2).toLower();
        EXPECT_EQ(head.count("\r\nhost: "), 1) << peer.request.toStdString();
        EXPECT_TRUE(head.contains("\r\nhost: 127.0.0.1:" + QByteArray::number(peer.server.serverPort()) + "\r\n"));
        EXPECT_FALSE(head.contains("elsewhere.example"));
        EXPECT_EQ(head.count("\r\ncontent-length: "), 1);
    }
}
