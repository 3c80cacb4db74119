#include "core/livepage/LivePageFetcher.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QHostInfo>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {
// LivePageFetcher::fetch takes an argument list, so the request is wrapped as its first element.
// Passing {} as the second argument allows no host at all, which puts the local address check in
// force.
Json fetch(const Json& request, const QStringList& allowed = {QStringLiteral("127.0.0.1")})
{
    return runTask(LivePageFetcher::fetch(Json::array({request}), allowed), 20000);
}

// qInstallMessageHandler takes a plain function pointer, so the handler cannot be a capturing
// lambda and needs a global to write to.
QStringList g_log;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { g_log << msg; }
}

TEST(LivePageFetcher, LocalAddresses)
{
    struct Case {
        const char* address;
        bool local;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},   {"127.9.9.9", true},    {"0.0.0.0", true},      {"10.1.2.3", true},
        {"172.16.0.1", true},  {"172.31.255.255", true}, {"172.32.0.1", false}, {"192.168.1.1", true},
        {"100.64.0.1", true},  {"169.254.169.254", true}, {"8.8.8.8", false},   {"93.184.216.34", false},
        {"::1", true},         {"::", true},           {"fe80::1", true},      {"fd00::5", true},
        {"fc00::1", true},     {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", true}, {"2606:4700::1111", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LivePageFetcher::isLocalAddress(QHostAddress(QString::fromLatin1(c.address))), c.local) << c.address;
    // Matching ignores letter case and spaces around a list entry and, in the next check, the
    // square brackets of an IPv6 entry.
    EXPECT_TRUE(LivePageFetcher::isAllowedHost("LocalHost", {" localhost "}));
    EXPECT_TRUE(LivePageFetcher::isAllowedHost("::1", {"[::1]"}));
    // The host is compared as written, without a lookup, so allowing localhost does not cover
    // 127.0.0.1.
    EXPECT_FALSE(LivePageFetcher::isAllowedHost("127.0.0.1", {"localhost"}));
    // An empty host must not match an empty entry, or a blank line in the list would allow
    // addresses that have no host.
    EXPECT_FALSE(LivePageFetcher::isAllowedHost("", {""}));
}

TEST(LivePageFetcher, RefusedAddresses)
{
    struct Case {
        QString url;
        QStringList allowed;
        bool refused;
    };
    // The allow list lifts the refusal of a local host but not that of a scheme: the file address
    // stays refused with a host allowed. "not an address" parses as a relative path, with neither
    // scheme nor host.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:9/", {}, true},
        {"http://localhost:9/", {}, true},
        {"http://app.localhost/", {}, true},
        {"http://[::1]:9/", {}, true},
        {"http://169.254.169.254/latest/meta-data", {}, true},
        {"http://0.0.0.0:9/", {}, true},
        {"file:///etc/passwd", {"127.0.0.1"}, true},
        {"ftp://example.com/", {}, true},
        {"javascript:alert(1)", {}, true},
        {"not an address", {}, true},
        {"http://127.0.0.1:9/", {"127.0.0.1"}, false},
        {"http://localhost:9/", {"localhost"}, false},
        {"https://93.184.216.34/", {}, false},
    };
    for (const Case& c : cases) {
        // refusal gives an empty optional when the address may be fetched, and otherwise the
        // reason as text.
        const auto why = runTask(LivePageFetcher::refusal(QUrl(c.url), c.allowed));
        EXPECT_EQ(why.has_value(), c.refused) << c.url.toStdString();
    }
}

TEST(LivePageFetcher, ALoopbackServerIsRefusedUnlessItsHostIsAllowed)
{
    FakeHttpServer server;
    server.reply("GET", "/x", FakeResponse{200, "text/plain", "secret"});
    const Json refused = fetch({{"url", ss(server.url("/x"))}}, {});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["status"], 0);
    EXPECT_EQ(refused["body"], "");
    EXPECT_TRUE(jsonString(refused, "error").contains("Allow the host in the LivePage settings"));
    // Zero requests shows that the refusal came before the server was contacted. This has to be
    // checked ahead of the next fetch, which does reach it.
    EXPECT_EQ(server.requestCount(), 0u);

    const Json allowed = fetch({{"url", ss(server.url("/x"))}});
    EXPECT_EQ(allowed["ok"], true);
    EXPECT_EQ(allowed["body"], "secret");
}

TEST(LivePageFetcher, StatusesAreResultsAndUnreachableHostsAreFailures)
{
    FakeHttpServer server;
    server.reply("GET", "/missing", FakeResponse{404, "text/plain", "no such thing"});
    server.reply("GET", "/boom", FakeResponse{500, "application/json", "{\"e\":1}"});
    const Json missing = fetch({{"url", ss(server.url("/missing"))}});
    // An HTTP error status clears ok but keeps the status and body of the reply. Status 0 is left
    // for fetches that got no usable reply, as with the dead port below.
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["body"], "no such thing");
    EXPECT_EQ(missing["url"], ss(server.url("/missing")));
    EXPECT_EQ(fetch({{"url", ss(server.url("/boom"))}})["status"], 500);

    // The server is gone when the lambda returns, which leaves a port number that was just in use
    // and now has no listener.
    const int deadPort = [] {
        FakeHttpServer gone;
        return gone.port();
    }();
    const Json dead = fetch({{"url", ss(QStringLiteral("http://127.0.0.1:%1/").arg(deadPort))}, {"timeout", 3}});
    EXPECT_EQ(dead["ok"], false);
    EXPECT_EQ(dead["status"], 0);
    EXPECT_EQ(dead["url"], "");
    EXPECT_EQ(dead["headers"], Json::object());
    // An empty argument list must also end in a result with status 0, not in an exception.
    EXPECT_TRUE(runTask(LivePageFetcher::fetch(Json::array(), {}))["status"] == 0);
}

TEST(LivePageFetcher, MethodsBodiesAndHeaders)
{
    FakeHttpServer server;
    FakeResponse echo{201, "application/json", "{\"made\":true}"};
    // Inserted twice under one name so that the reply carries the header two times.
    echo.headers.insert({"X-Multi", "a"});
    echo.headers.insert({"X-Multi", "b"});
    server.reply("POST", "/items", echo);
    server.reply("PUT", "/items", FakeResponse{200, "text/plain", "put"});
    server.reply("DELETE", "/items", FakeResponse{200, "text/plain", "deleted"});
    server.reply("PATCH", "/items", FakeResponse{200, "text/plain", "patched"});

    // The lower-case method has to arrive as POST, and the object body as JSON text with a
    // matching Content-Type that the request did not set itself.
    const Json posted = fetch({{"url", ss(server.url("/items"))}, {"method", "post"}, {"body", {{"name", "x"}, {"n", [] { return Json::array({1, 2}); }()}}},
                               {"headers", {{"X-Token", "t1"}, {"X-Null", nullptr}}}});
    EXPECT_EQ(posted["ok"], true);
    EXPECT_EQ(posted["status"], 201);
    EXPECT_EQ(Json::parse(jsonString(posted, "body").toStdString())["made"], true);
    // Qt hands repeated headers over already joined.
    EXPECT_EQ(jsonString(posted["headers"], "x-multi"), "a, b");
    EXPECT_EQ(jsonString(posted["headers"], "content-type"), "application/json");
    const RecordedRequest req = server.lastRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(req.body), (Json{{"name", "x"}, {"n", {1, 2}}}));
    EXPECT_EQ(req.header("X-Token"), "t1");
    // A null header value must not arrive as the text "null".
    EXPECT_EQ(req.header("X-Null"), "");

    // A string body goes out as it is, without JSON quotes, and the Content-Type given in the
    // request is kept.
    fetch({{"url", ss(server.url("/items"))}, {"method", "PUT"}, {"body", "plain text"}, {"headers", {{"Content-Type", "text/plain"}}}});
    EXPECT_EQ(server.lastRequest().body, "plain text");
    EXPECT_EQ(server.lastRequest().header("Content-Type"), "text/plain");
    // The header name is in lower case here: it must still be recognised as a Content-Type, so
    // that the JSON default does not replace it.
    fetch({{"url", ss(server.url("/items"))}, {"method", "PUT"}, {"body", {1}}, {"headers", {{"content-type", "application/vnd+json"}}}});
    EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/vnd+json");
    EXPECT_EQ(fetch({{"url", ss(server.url("/items"))}, {"method", "delete"}, {"body", "why"}})["body"], "deleted");
    EXPECT_EQ(server.lastRequest().body, "why");
    // A body that is neither string nor object is sent as its JSON text, so the number 7 arrives
    // as "7".
    EXPECT_EQ(fetch({{"url", ss(server.url("/items"))}, {"method", "PATCH"}, {"body", 7}})["body"], "patched");
    EXPECT_EQ(server.lastRequest().body, "7");
}

TEST(LivePageFetcher, BinaryBodiesTravelAsBase64AndTextFollowsItsCharset)
{
    FakeHttpServer server;
    // The length is given because the ninth byte is zero: built from the bare literal, the string
    // would stop after 8 bytes.
    std::string png("\x89PNG\r\n\x1a\n\x00\x01\xff\xfe", 12);
    server.reply("GET", "/img", FakeResponse{200, "image/png", png});
    // 0xE9 is é in ISO-8859-1 but not valid UTF-8 on its own, so the expected text comes out only
    // if the charset is honoured.
    server.reply("GET", "/latin", FakeResponse{200, "text/plain; charset=ISO-8859-1", std::string("caf\xe9", 4)});
    server.reply("GET", "/utf8", FakeResponse{200, "text/html", "中文"});
    server.reply("GET", "/untyped-bytes", FakeResponse{200, "", std::string("\xff\x00\x80", 3)});

    const Json img = fetch({{"url", ss(server.url("/img"))}});
    EXPECT_EQ(img["bodyEncoding"], "base64");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(img["body"].get<std::string>())), QByteArray(png.data(), int(png.size())));
    EXPECT_EQ(fetch({{"url", ss(server.url("/latin"))}})["body"], ss(QStringLiteral("café")));
    const Json utf8 = fetch({{"url", ss(server.url("/utf8"))}});
    EXPECT_EQ(utf8["body"], "中文");
    // The bodyEncoding key marks Base64 bodies; for text it is absent, not set to some other
    // value.
    EXPECT_FALSE(utf8.contains("bodyEncoding"));
    EXPECT_EQ(fetch({{"url", ss(server.url("/untyped-bytes"))}})["bodyEncoding"], "base64");

    // Base64 of every length's remainder, and text as the decoder gives it: a leading byte
    // order mark dropped, bytes that are no UTF-8 in a text replaced.
    for (const std::string& bytes : {std::string("\xff", 1), std::string("\xff\x00", 2), std::string("\xff\x00\x80\x7f", 4),
                                     std::string("\x00\x01\x02\xfd\xfe", 5)}) {
        server.reply("GET", "/bin", FakeResponse{200, "application/octet-stream", bytes});
        const Json bin = fetch({{"url", ss(server.url("/bin"))}});
        EXPECT_EQ(bin["bodyEncoding"], "base64");
        // The lengths 1, 2, 4 and 5 leave remainders of 1 and 2 when divided by 3, so both kinds
        // of padding occur: ff alone gives /w== and ff 00 gives /wA=.
        EXPECT_EQ(bin["body"].get<std::string>(), QByteArray::fromStdString(bytes).toBase64().toStdString()) << bytes.size();
    }
    server.reply("GET", "/bom", FakeResponse{200, "text/plain; charset=utf-8", "\xEF\xBB\xBFhello"});
    EXPECT_EQ(fetch({{"url", ss(server.url("/bom"))}})["body"], "hello");
    server.reply("GET", "/broken", FakeResponse{200, "text/plain", "ok\xff!"});
    // The stray byte ff becomes U+FFFD, which is EF BF BD in UTF-8. The declared text type keeps
    // this body a string, whereas the untyped bytes above went to Base64.
    EXPECT_EQ(fetch({{"url", ss(server.url("/broken"))}})["body"], "ok\xEF\xBF\xBD!");
}

TEST(LivePageFetcher, RedirectsAreFollowedAndCheckedAgain)
{
    FakeHttpServer server;
    FakeResponse hop{302, "text/plain", ""};
    // A relative Location, which has to be resolved against the address that was asked for.
    hop.headers.insert({"Location", "/final"});
    server.reply("GET", "/start", hop);
    server.reply("GET", "/final", FakeResponse{200, "text/plain", "arrived"});
    const Json followed = fetch({{"url", ss(server.url("/start"))}});
    EXPECT_EQ(followed["body"], "arrived");
    // The result names the address of the request, not the one the redirect led to.
    EXPECT_EQ(followed["url"], ss(server.url("/start")));

    // A public address may not bounce the request onto this computer.
    FakeResponse toMetadata{302, "text/plain", ""};
    toMetadata.headers.insert({"Location", "http://169.254.169.254/latest"});
    server.reply("GET", "/evil", toMetadata);
    const Json refused = fetch({{"url", ss(server.url("/evil"))}});
    EXPECT_EQ(refused["status"], 0);
    EXPECT_TRUE(jsonString(refused, "error").contains("169.254.169.254"));

    FakeResponse loop{302, "text/plain", ""};
    // The path points to itself, so the chain ends only through the limit on redirects.
    loop.headers.insert({"Location", "/loop"});
    server.reply("GET", "/loop", loop);
    EXPECT_EQ(jsonString(fetch({{"url", ss(server.url("/loop"))}}), "error"), "Too many redirects");
}

// As browsers do, a page's own credentials stay with the origin it gave them for: a redirect
// to another origin goes on without its Authorization and Cookie headers, one within the
// origin keeps them, and its other headers go along either way.
TEST(LivePageFetcher, ACrossOriginRedirectDropsThePagesCredentials)
{
    FakeHttpServer home;
    FakeHttpServer elsewhere; // another port: another origin
    elsewhere.reply("GET", "/landed", FakeResponse{200, "text/plain", "landed"});
    // Both servers answer this path with the same body, so the body alone does not tell where a
    // redirect ended. The recorded requests do.
    home.reply("GET", "/landed", FakeResponse{200, "text/plain", "landed"});
    FakeResponse away{307, "text/plain", ""};
    away.headers.insert({"Location", elsewhere.url("/landed").toStdString()});
    home.reply("GET", "/away", away);
    FakeResponse near{307, "text/plain", ""};
    near.headers.insert({"Location", "/landed"});
    home.reply("GET", "/near", near);
    const Json headers{{"Authorization", "Bearer page-secret"}, {"Cookie", "sid=page-cookie"}, {"X-Page", "kept"}};

    EXPECT_EQ(fetch({{"url", ss(home.url("/away"))}, {"headers", headers}})["body"], "landed");
    ASSERT_EQ(elsewhere.requestCount(), 1u);
    const RecordedRequest arrived = elsewhere.lastRequest();
    // Counting the entries tells a dropped header from one that was sent empty.
    EXPECT_EQ(arrived.headers.count("Authorization"), 0u);
    EXPECT_EQ(arrived.headers.count("Cookie"), 0u);
    EXPECT_EQ(arrived.header("X-Page"), "kept");

    home.clearRequests();
    EXPECT_EQ(fetch({{"url", ss(home.url("/near"))}, {"headers", headers}})["body"], "landed");
    const RecordedRequest stayed = home.lastRequest();
    EXPECT_EQ(stayed.path, "/landed");
    EXPECT_EQ(stayed.header("Authorization"), "Bearer page-secret");
    EXPECT_EQ(stayed.header("Cookie"), "sid=page-cookie");
}

TEST(LivePageFetcher, TimeOutAndSizeCap)
{
    FakeHttpServer server;
    FakeResponse slow{200, "text/plain", "late"};
    // The reply is held back long enough for the request's timeout of 1 to run out first.
    slow.delayMs = 2500;
    server.reply("GET", "/slow", slow);
    const Json late = fetch({{"url", ss(server.url("/slow"))}, {"timeout", 1}});
    EXPECT_EQ(late["status"], 0);
    EXPECT_EQ(late["ok"], false);

    // With a cap of 1000 bytes the 5000 byte body fails as a whole instead of being cut short, and
    // the 900 byte one passes.
    LivePageFetcher::setMaxBodyBytes(1000);
    server.reply("GET", "/big", FakeResponse{200, "text/plain", std::string(5000, 'x')});
    server.reply("GET", "/small", FakeResponse{200, "text/plain", std::string(900, 'x')});
    EXPECT_EQ(jsonString(fetch({{"url", ss(server.url("/big"))}}), "error"), "Response too large");
    EXPECT_EQ(fetch({{"url", ss(server.url("/small"))}})["ok"], true);
}

TEST(LivePageFetcher, RequestHeadersAndBodiesAreNeverLogged)
{
    FakeHttpServer server;
    server.reply("GET", "/a", FakeResponse{500, "text/plain", ""});
    g_log.clear();
    // The previous handler is kept and put back after the two fetches, so that later messages do
    // not go on filling g_log.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    fetch({{"url", ss(server.url("/a?token=query-secret"))}, {"headers", {{"Authorization", "Bearer header-secret"}}}}, {});
    const int deadPort = [] {
        FakeHttpServer gone;
        return gone.port();
    }();
    // The first fetch ends in a refusal and this one in a failed connection, so two different
    // failure paths get the chance to write a secret to the log.
    fetch({{"url", ss(QStringLiteral("http://127.0.0.1:%1/b?token=query-secret").arg(deadPort))}, {"method", "POST"},
           {"body", "body-secret"}, {"headers", {{"Authorization", "Bearer header-secret"}}}, {"timeout", 2}});
    qInstallMessageHandler(previous);
    const QString all = g_log.join('\n');
    // Something must have been logged, or the absence of the secrets would prove nothing.
    EXPECT_FALSE(all.isEmpty());
    for (const char* secret : {"header-secret", "body-secret", "query-secret"}) EXPECT_FALSE(all.contains(secret)) << secret;
}

namespace {
// Answers every request with exactly `reply` (the fake HTTP server would compress bodies of
// its own accord).
class RawReplyServer {
public:
    // The server has no thread of its own; its signals arrive through the event loop of the thread
    // that built it. The system picks the port, which url() reads back.
    explicit RawReplyServer(QByteArray reply) : reply_(std::move(reply))
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server_.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                // A request may come in several pieces, so they are gathered until the blank line
                // that ends the HTTP headers; answering on the first piece could be too early.
                received_ += s->readAll();
                if (received_.contains("\r\n\r\n")) {
                    s->write(reply_);
                    // disconnectFromHost waits for the written bytes to go out before it closes,
                    // so the reply is not cut off.
                    s->disconnectFromHost();
                }
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/packed").arg(server_.serverPort()); }

private:
    QTcpServer server_;
    QByteArray reply_;
    QByteArray received_;
};

// Content-Length counts the body as sent, still encoded, not its expanded size. Adding the body as
// a QByteArray keeps any zero bytes inside it.
QByteArray encodedReply(const char* encoding, const QByteArray& body)
{
    return QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: ") + encoding
        + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
} // namespace

// A body that cannot be expanded (not in the encoding named) or that expands past the cap, on
// a reply whose status was fine, is a failed fetch, never the raw bytes handed over as an ok
// reply.
TEST(LivePageFetcher, ABodyThatCannotBeExpandedWithinTheCapIsAFailure)
{
    // 64 MiB of zeros in a zlib stream of some 64 KiB (qCompress puts its own length in front).
    const QByteArray bomb = qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4);
    struct Case {
        const char* name;
        QByteArray reply;
    };
    // The first two bodies are not in the encoding their header names. The third is a valid
    // stream, but would grow to 67108864 bytes.
    const Case cases[] = {
        {"not gzip", encodedReply("gzip", "these bytes are not compressed at all")},
        {"not deflate", encodedReply("deflate", "these bytes are not compressed at all")},
        {"a deflate bomb", encodedReply("deflate", bomb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since received_ is not cleared between connections.
        RawReplyServer server(c.reply);
        const Json out = fetch({{"url", ss(server.url())}});
        // The printed result is limited to 300 characters, as a body that did get expanded could
        // run to megabytes.
        EXPECT_EQ(out["ok"], false) << out.dump().substr(0, 300);
        EXPECT_FALSE(jsonString(out, "error").isEmpty()) << out.dump().substr(0, 300);
    }
}

// A name is looked up before anything is fetched: the machine's own name, where it reads as a
// loopback address, is refused as a local address, and a name nobody knows is not found.
TEST(LivePageFetcher, ANameIsLookedUpAndRefusedByTheAddressItNames)
{
    const QString own = QHostInfo::localHostName();
    const QHostInfo info = QHostInfo::fromName(own);
    // The checks below hold only where the first address found for this machine's name is a
    // loopback one; elsewhere the test is skipped, not failed.
    if (own.isEmpty() || info.error() != QHostInfo::NoError || info.addresses().isEmpty() || !info.addresses().first().isLoopback())
        GTEST_SKIP() << "this machine's name does not read as a loopback address";
    const auto why = runTask(LivePageFetcher::refusal(QUrl(QStringLiteral("http://%1:9/").arg(own)), {}));
    ASSERT_TRUE(why.has_value());
    // The message gives the name as it was asked for, not the address it resolved to.
    EXPECT_TRUE(why->startsWith(QStringLiteral("Address refused: ") + own)) << why->toStdString();
    // Allowing the name is enough, even though it resolves to a loopback address.
    EXPECT_FALSE(runTask(LivePageFetcher::refusal(QUrl(QStringLiteral("http://%1:9/").arg(own)), {own})).has_value());

    // The .invalid domain is reserved and does not resolve, so this does not depend on a real host
    // being absent.
    const auto unknown = runTask(LivePageFetcher::refusal(QUrl(QStringLiteral("http://no-such-host.invalid/")), {}));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(*unknown, QStringLiteral("Host not found: no-such-host.invalid"));
}
