#include "NodeMcpServer.h"
#include "ToolTestSupport.h"
#include "core/agent/AgentService.h"
#include "core/agent/McpClient.h"
#include "core/agent/McpServerService.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"
#include "support/ErrorOf.h"
#include "support/FakeHttpServer.h"
#include "support/RedirectTrap.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {
QString textOf(const Json& callResult) { return qs(callResult["content"][0]["text"].get<std::string>()); }

void storeServer(const char* id, const char* name, const QString& url, bool active, Json headers = Json(), const char* created = "2024-01-01T10:00:00.000")
{
    StorageService storage;
    Json row{{"id", id}, {"name", name}, {"url", ss(url)}, {"headers", headers.is_null() ? Json() : Json(headers.dump())},
             {"is_active", active ? 1 : 0}, {"created_at", created}, {"updated_at", created}};
    storage.insertMcpServer(row);
}
}

TEST(McpClient, SpeaksToTheSdkServerOverEventStreamsAndJson)
{
    for (const QStringList& flags : {QStringList{}, QStringList{QStringLiteral("--json")}}) {
        SCOPED_TRACE(flags.join(' ').toStdString());
        NodeMcpServer server(flags);
        ASSERT_NE(server.port(), 0);
        auto client = McpClient::create(QStringLiteral("sdk"), QUrl(server.url()));
        const AgentToolList tools = runTask(client->listTools());
        EXPECT_EQ(toolNames(tools), (QStringList{"echo", "add", "slow", "failing"}));
        EXPECT_TRUE(client->isConnected());
        EXPECT_FALSE(client->sessionId().isEmpty());
        EXPECT_EQ(client->serverInfo()["name"], "kivel-test-server");
        EXPECT_EQ(toolNamed(tools, "echo").description, QStringLiteral("Echoes the text back"));
        EXPECT_EQ(toolNamed(tools, "add").inputSchema["properties"]["a"]["type"], "number");

        EXPECT_EQ(textOf(callTool(toolNamed(tools, "echo"), {{"text", "héllo 你好"}})), QString::fromUtf8("echo: héllo 你好"));
        const Json sum = callTool(toolNamed(tools, "add"), {{"a", 2}, {"b", 3.5}});
        EXPECT_EQ(sum["structuredContent"]["sum"], 5.5);
        EXPECT_EQ(textOf(callTool(toolNamed(tools, "slow"), {{"ms", 300}})), QStringLiteral("slept 300"));
        const Json failed = callTool(toolNamed(tools, "failing"), Json::object());
        EXPECT_TRUE(failed["isError"].get<bool>());
        EXPECT_TRUE(textOf(failed).contains(QStringLiteral("this tool always fails")));
        // Bad arguments are the server's to refuse.
        EXPECT_TRUE(callTool(toolNamed(tools, "add"), {{"a", "two"}}).value("isError", false));
        EXPECT_EQ(server.get("/stats")["sessions"], 1);
    }
}

TEST(McpClient, StartsANewSessionWhenTheServerForgetsIt)
{
    NodeMcpServer server;
    auto client = McpClient::create(QStringLiteral("sdk"), QUrl(server.url()));
    const AgentToolList tools = runTask(client->listTools());
    const QString first = client->sessionId();
    server.get("/forget");
    EXPECT_EQ(textOf(callTool(toolNamed(tools, "echo"), {{"text", "again"}})), QStringLiteral("echo: again"));
    EXPECT_NE(client->sessionId(), first);
    // Closed, the client connects again when a listed tool is used.
    client->close();
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(textOf(callTool(toolNamed(tools, "echo"), {{"text", "after close"}})), QStringLiteral("echo: after close"));
}

TEST(McpClient, SendsItsHeaders)
{
    NodeMcpServer server({QStringLiteral("--token"), QStringLiteral("s3cret-token")});
    auto good = McpClient::create(QStringLiteral("auth"), QUrl(server.url()), Json{{"Authorization", "Bearer s3cret-token"}});
    EXPECT_EQ(runTask(good->listTools()).size(), 4u);
    auto bad = McpClient::create(QStringLiteral("auth"), QUrl(server.url()));
    try {
        runTask(bad->listTools());
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("401"))) << e.what();
    }
}

TEST(McpServerService, GathersTheToolsOfActiveServersOnly)
{
    McpServerService::setListTimeoutMs(1500);
    NodeMcpServer sdk;
    FakeHttpServer inactive, silent;
    FakeResponse late{200, "application/json", "{}"};
    late.delayMs = 4000;
    silent.reply("POST", "*", late);
    storeServer("s1", "sdk", sdk.url(), true, Json(), "2024-01-05T10:00:00.000");
    storeServer("s2", "off", inactive.url("/mcp"), false, Json(), "2024-01-04T10:00:00.000");
    storeServer("s3", "ftp", QStringLiteral("ftp://127.0.0.1/mcp"), true, Json(), "2024-01-03T10:00:00.000");
    storeServer("s4", "dead", QStringLiteral("http://127.0.0.1:1/mcp"), true, Json(), "2024-01-02T10:00:00.000");
    storeServer("s5", "silent", silent.url("/mcp"), true, Json(), "2024-01-01T10:00:00.000");
    McpServerService svc;
    ASSERT_EQ(svc.servers().size(), 5);
    EXPECT_EQ(svc.activeServers().size(), 4);
    const AgentToolList tools = runTask(svc.getActiveTools(), 30000);
    EXPECT_EQ(toolNames(tools), (QStringList{"echo", "add", "slow", "failing"}));
    EXPECT_EQ(inactive.requestCount(), 0u);
    EXPECT_EQ(svc.clientCount(), 2); // the SDK server's and the silent one's (kept for next time)
    const size_t silentAsked = silent.requestCount();
    runTask(svc.getActiveTools(), 30000);
    EXPECT_GT(silent.requestCount(), silentAsked); // asked again
    svc.dispose();
    EXPECT_EQ(svc.clientCount(), 0);
}

TEST(McpServerService, AgentRoundsReachTheSdkServersTools)
{
    NodeMcpServer sdk;
    storeServer("s1", "sdk", sdk.url(), true);
    FakeHttpServer model;
    model.on("POST", "*", [](const RecordedRequest& r) {
        if (r.body.find("\"role\":\"tool\"") != std::string::npos) {
            const Json body = Json::parse(r.body);
            const std::string result = body["messages"].back()["content"].get<std::string>();
            return FakeResponse{200, "application/json", Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "sum is in: " + result}}}}}}}.dump()};
        }
        return FakeResponse{200, "application/json",
                            R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"add","arguments":"{\"a\":2,\"b\":3}"}}]}}]})"};
    });
    auto mcp = std::make_shared<McpServerService>();
    ApiConfig config{{"apiSpec", "openai"}, {"apiKey", "k"}, {"apiBaseUrl", ss(model.url("/v1"))}, {"chatModel", "m"}};
    auto agent = runTask(AgentService::fromConfigWithChat(config, {}, mcp), 30000);
    AIChatRequest req;
    req.messages = {AIMessage{AIMessageRole::user, QStringLiteral("2+3?"), std::nullopt}};
    const QString reply = runTask(agent->createChatCompletion(req), 30000).content;
    EXPECT_TRUE(reply.contains(QStringLiteral("\"text\":\"5\""))) << reply.toStdString();
}

TEST(McpServerService, ConnectionTest)
{
    NodeMcpServer sdk;
    const McpServerTestResult ok = runTask(McpServerService::testConnection(sdk.url(), std::nullopt), 30000);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.message, QStringLiteral("Connection test successful!"));
    EXPECT_EQ(ok.availableTools, (QStringList{"echo", "add", "slow", "failing"}));
    EXPECT_TRUE(waitUntil([&] { return sdk.get("/stats")["sessions"] == 0; })); // the test closed its session
    const McpServerTestResult bad = runTask(McpServerService::testConnection(QStringLiteral("http://127.0.0.1:1/mcp"), std::nullopt), 30000);
    EXPECT_FALSE(bad.success);
    EXPECT_TRUE(bad.message.startsWith(QStringLiteral("Connection test failed: ")));
}

TEST(McpServerConfig, RowAndJsonForms)
{
    Json row{{"id", "a"}, {"name", "n"}, {"url", "https://x/mcp"}, {"headers", R"({"Authorization":"Bearer t","X-N":5})"},
             {"is_active", 2}, {"created_at", "1970-01-01T00:00:01.000"}, {"updated_at", "2024-01-01T10:00:00.000"}};
    McpServerConfig c = McpServerConfig::fromRow(row);
    EXPECT_FALSE(c.isActive);
    EXPECT_EQ(*c.headers, (Json{{"Authorization", "Bearer t"}, {"X-N", "5"}}));
    c.createdAt = QDateTime::fromMSecsSinceEpoch(1000);
    EXPECT_EQ(c.toJson()["createdAt"], 1000);
    EXPECT_EQ(c.toString(), QStringLiteral("McpServerConfig(id: a, name: n, url: https://x/mcp, isActive: false)"));
    row["headers"] = nullptr;
    row["is_active"] = 1;
    c = McpServerConfig::fromRow(row);
    EXPECT_FALSE(c.headers.has_value());
    EXPECT_TRUE(c.isActive);
    EXPECT_TRUE(c.toRow()["headers"].is_null());
    EXPECT_EQ(McpServerConfig::fromRow(c.toRow()).url, c.url);
    for (const char* broken : {R"({"id":1,"name":"n","url":"u","is_active":1,"created_at":"2024-01-01T00:00:00","updated_at":"2024-01-01T00:00:00"})",
                               R"({"id":"a","name":"n","url":"u","is_active":"1","created_at":"2024-01-01T00:00:00","updated_at":"2024-01-01T00:00:00"})",
                               R"({"id":"a","name":"n","url":"u","is_active":1,"created_at":"yesterday","updated_at":"2024-01-01T00:00:00"})"})
        EXPECT_THROW(McpServerConfig::fromRow(Json::parse(broken)), std::exception) << broken;
    EXPECT_EQ(McpServerConfig::maskedHeaders(Json{{"Authorization", "Bearer t"}}), (Json{{"Authorization", "••••"}}));
}

TEST(McpServerConfig, AddressRuleAndHeaderWarning)
{
    for (const char* u : {"http://a/mcp", "HTTPS://a.b:8443/mcp"}) EXPECT_TRUE(isUsableMcpUrl(QString::fromLatin1(u))) << u;
    for (const char* u : {"ftp://a/mcp", "http://", "mcp", ""}) EXPECT_FALSE(isUsableMcpUrl(QString::fromLatin1(u))) << u;
    const Json auth{{"Authorization", "Bearer t"}};
    EXPECT_TRUE(mcpHeadersNeedWarning(QStringLiteral("http://example.com/mcp"), auth));
    EXPECT_TRUE(mcpHeadersNeedWarning(QStringLiteral("http://10.0.0.2/mcp"), Json{{"X-Api-Key", "k"}}));
    EXPECT_FALSE(mcpHeadersNeedWarning(QStringLiteral("https://example.com/mcp"), auth));
    EXPECT_FALSE(mcpHeadersNeedWarning(QStringLiteral("http://127.0.0.1:3000/mcp"), auth));
    EXPECT_FALSE(mcpHeadersNeedWarning(QStringLiteral("http://localhost/mcp"), auth));
    EXPECT_FALSE(mcpHeadersNeedWarning(QStringLiteral("http://example.com/mcp"), Json{{"X-Trace", "1"}}));
}

namespace {
// A JSON-RPC answer to `req` whose result is `result`.
std::string rpcAnswer(const RecordedRequest& req, const std::string& result)
{
    const Json body = Json::parse(req.body);
    return R"({"jsonrpc":"2.0","id":)" + body["id"].dump() + R"(,"result":)" + result + "}";
}

// A server that starts sessions and answers tools/list and tools/call with `list` and `call`.
void serveMcp(FakeHttpServer& server, std::function<FakeResponse(const RecordedRequest&)> list,
              std::function<FakeResponse(const RecordedRequest&)> call)
{
    server.on("POST", "/mcp", [=](const RecordedRequest& req) {
        const std::string method = Json::parse(req.body).value("method", "");
        if (method == "initialize")
            return FakeResponse{200, "application/json", rpcAnswer(req, R"({"protocolVersion":"2025-06-18"})")};
        if (method == "tools/list") return list(req);
        if (method == "tools/call") return call(req);
        return FakeResponse{202, "application/json", ""};
    });
}

FakeResponse oneTool(const RecordedRequest& req)
{
    return FakeResponse{200, "application/json", rpcAnswer(req, R"({"tools":[{"name":"t","inputSchema":{"type":"object"}}]})")};
}
} // namespace

TEST(McpClient, AToolCallKeptOpenWithKeepAliveCommentsEndsAtItsDeadline)
{
    McpClient::setCallTimeoutMs(400);
    FakeHttpServer server;
    serveMcp(server, oneTool, [](const RecordedRequest&) {
        FakeResponse r{200, "text/event-stream", ""};
        r.chunks.assign(200, ": keep-alive\n\n"); // 10 s of comments, never an answer
        r.chunkDelayMs = 50;
        return r;
    });
    auto client = McpClient::create(QStringLiteral("s"), QUrl(server.url("/mcp")));
    const AgentToolList tools = runTask(client->listTools(), 10000);
    ASSERT_EQ(tools.size(), 1u);
    bool timedOut = false;
    QString other;
    try {
        runTask(tools[0].handler(Json::object()), 8000);
    } catch (const McpTimeoutError&) {
        timedOut = true;
    } catch (const std::exception& e) {
        other = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(timedOut) << other.toStdString();
}

TEST(McpClient, AnAnswerPastTheSizeCapIsTooLarge)
{
    McpClient::setMaxAnswerBytes(64 * 1024);
    const std::string big(200 * 1024, 'x');
    struct Case {
        const char* name;
        FakeResponse (*answer)(const RecordedRequest&, const std::string&);
    };
    const Case cases[] = {
        {"whole JSON", [](const RecordedRequest& req, const std::string& pad) {
             return FakeResponse{200, "application/json", rpcAnswer(req, R"({"tools":[],"pad":")" + pad + "\"}")};
         }},
        {"event stream", [](const RecordedRequest& req, const std::string& pad) {
             FakeResponse r{200, "text/event-stream", ""};
             for (int i = 0; i < 20; ++i) r.chunks.push_back(": " + pad.substr(0, 16 * 1024) + "\n\n");
             r.chunks.push_back("data: " + rpcAnswer(req, R"({"tools":[]})") + "\n\n");
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        serveMcp(server, [&](const RecordedRequest& req) { return c.answer(req, big); }, oneTool);
        auto client = McpClient::create(QStringLiteral("s"), QUrl(server.url("/mcp")));
        const QString error = errorOf([&] { runTask(client->listToolDefinitions(), 10000); });
        EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
    }
}

TEST(McpClient, TheReferenceServerRestartedMidSessionGetsANewSession)
{
    NodeMcpServer server = NodeMcpServer::script("mcp_everything.mjs");
    ASSERT_NE(server.port(), 0);
    auto client = McpClient::create(QStringLiteral("everything"), QUrl(server.url()));
    const AgentToolList tools = runTask(client->listTools(), 20000);
    ASSERT_TRUE(toolNames(tools).contains(QStringLiteral("echo"))) << toolNames(tools).join(' ').toStdString();
    EXPECT_EQ(textOf(callTool(toolNamed(tools, "echo"), {{"message", "before"}})), QStringLiteral("Echo: before"));
    const QString first = client->sessionId();
    ASSERT_FALSE(first.isEmpty());

    const int port = server.port();
    server.restart();
    ASSERT_EQ(server.port(), port);
    // The restarted server answers the old session id with 400; the tool handed out before
    // still works, in a session of its own.
    EXPECT_EQ(textOf(callTool(toolNamed(tools, "echo"), {{"message", "after"}})), QStringLiteral("Echo: after"));
    EXPECT_NE(client->sessionId(), first);
    EXPECT_FALSE(client->sessionId().isEmpty());
    EXPECT_EQ(runTask(client->listToolDefinitions(), 20000).size(), tools.size());
}

TEST(McpClient, ASessionRefusedAgainInItsNewStartFailsWithTheServersText)
{
    FakeHttpServer server;
    std::atomic<int> sessions = 0;
    server.on("POST", "/mcp", [&](const RecordedRequest& req) {
        const std::string method = Json::parse(req.body).value("method", "");
        if (method == "initialize") {
            FakeResponse r{200, "application/json", rpcAnswer(req, R"({"protocolVersion":"2025-03-26"})")};
            r.headers.emplace("Mcp-Session-Id", "s" + std::to_string(++sessions));
            return r;
        }
        if (method == "notifications/initialized") return FakeResponse{202, "application/json", ""};
        return FakeResponse{400, "application/json",
                            R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: No valid session ID provided"}})"};
    });
    server.reply("DELETE", "/mcp", FakeResponse{200, "application/json", ""});
    auto client = McpClient::create(QStringLiteral("s"), QUrl(server.url("/mcp")));
    const QString error = errorOf([&] { runTask(client->listToolDefinitions(), 10000); });
    EXPECT_EQ(error, QStringLiteral("MCP server answered HTTP 400: Bad Request: No valid session ID provided"));
    int lists = 0;
    for (const RecordedRequest& r : server.requests())
        if (r.method == "POST" && Json::parse(r.body).value("method", "") == "tools/list") {
            ++lists;
            EXPECT_EQ(r.header("Mcp-Session-Id"), "s" + std::to_string(lists));
        }
    EXPECT_EQ(sessions.load(), 2) << "one new session, not more";
    EXPECT_EQ(lists, 2);

    // The closing DELETE carries the session and the version agreed on.
    ASSERT_FALSE(client->sessionId().isEmpty());
    client->close();
    std::optional<RecordedRequest> ending;
    for (int i = 0; i < 250 && !ending; ++i) {
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
        for (const RecordedRequest& r : server.requests())
            if (r.method == "DELETE") ending = r;
    }
    ASSERT_TRUE(ending.has_value()) << "no DELETE reached the server";
    EXPECT_EQ(ending->header("Mcp-Session-Id"), "s2");
    EXPECT_EQ(ending->header("MCP-Protocol-Version"), "2025-03-26");
}

// The configured headers are credentials of the server's origin: a redirect to another origin
// is followed without them, without a cookie and without a key parameter the new address
// names, whatever the redirect's code, over http and https alike; every request of the
// session goes that way, so the connection test reaches the other origin with none of them.
TEST(McpClient, ARedirectToAnotherOriginIsFollowedWithoutTheConfiguredHeaders)
{
    const QByteArray token = "mcp-bearer-0123456789abcdef";
    const QByteArray apiKey = "xk-live-9876543210fedcba";
    // One batch answers every request of the session: each takes the answer of its own id.
    const QByteArray answers = R"([{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}},)"
                               R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t","inputSchema":{"type":"object"}}]}}])";
    const Json headers{{"Authorization", ss("Bearer " + QString::fromLatin1(token))},
                       {"X-Api-Key", ss(QString::fromLatin1(apiKey))},
                       {"Cookie", "session=kept-at-home"}};
    for (bool tls : {false, true}) {
        std::optional<TrustTestAuthority> trusted;
        if (tls) trusted.emplace();
        for (int status : {301, 302, 303, 307, 308}) {
            SCOPED_TRACE(std::string(tls ? "https " : "http ") + std::to_string(status));
            RedirectTrap trap(tls, status);
            trap.setReply(RedirectTrap::jsonReply(answers));
            // The origin even names the key in the new address.
            trap.setRedirectQuery("key=" + apiKey + "&alt=json");
            const McpServerTestResult r = runTask(McpServerService::testConnection(trap.originUrl(QStringLiteral("/mcp")), headers), 20000);
            EXPECT_TRUE(r.success) << r.message.toStdString();
            EXPECT_EQ(r.availableTools, QStringList{QStringLiteral("t")});
            EXPECT_TRUE(trap.originReceived().contains("Bearer " + token));
            EXPECT_TRUE(trap.originReceived().contains(apiKey));
            const QByteArray seen = trap.elsewhereReceived();
            ASSERT_FALSE(seen.isEmpty()) << "the redirect was not followed";
            EXPECT_FALSE(seen.contains(token)) << seen.toStdString();
            EXPECT_FALSE(seen.contains(apiKey)) << seen.toStdString();
            EXPECT_FALSE(seen.toLower().contains("x-api-key")) << seen.toStdString();
            EXPECT_FALSE(seen.contains("kept-at-home")) << seen.toStdString();
            EXPECT_TRUE(seen.contains("alt=json")) << "only the key parameter is left out";
        }
    }
}

// Within the origin the configured headers go along; a redirect loop ends after a few hops,
// and an https server never sends the client on to a plain address.
TEST(McpClient, RedirectsWithinTheOriginKeepTheHeadersAndEndAfterAFewHops)
{
    FakeHttpServer server;
    FakeResponse moved{308, "text/plain", ""};
    moved.headers.emplace("Location", "/mcp/");
    server.reply("POST", "/mcp", moved);
    server.on("POST", "/mcp/", [&](const RecordedRequest& req) {
        const std::string method = Json::parse(req.body).value("method", "");
        if (method == "initialize") return FakeResponse{200, "application/json", rpcAnswer(req, R"({"protocolVersion":"2025-06-18"})")};
        if (method == "tools/list") return oneTool(req);
        return FakeResponse{202, "application/json", ""};
    });
    FakeResponse loop{302, "text/plain", ""};
    loop.headers.emplace("Location", "/loop");
    server.reply("POST", "/loop", loop);
    server.reply("GET", "/loop", loop);

    auto client = McpClient::create(QStringLiteral("s"), QUrl(server.url("/mcp")), Json{{"X-Api-Key", "xk-live-9876543210fedcba"}});
    EXPECT_EQ(runTask(client->listToolDefinitions(), 10000).size(), 1u);
    EXPECT_EQ(server.lastRequest().path, "/mcp/");
    EXPECT_EQ(server.lastRequest().header("X-Api-Key"), "xk-live-9876543210fedcba");

    server.clearRequests();
    auto looping = McpClient::create(QStringLiteral("s"), QUrl(server.url("/loop")));
    const QString error = errorOf([&] { runTask(looping->listToolDefinitions(), 10000); });
    EXPECT_TRUE(error.contains(QStringLiteral("Too many redirects"))) << error.toStdString();
    EXPECT_EQ(server.requestCount(), 6u) << "the first request and five redirects";
}

// The client is let go (its manager and the reply with it) while a call waits for the server:
// the call ends as cancelled and touches nothing of the client that is gone.
TEST(McpClient, AClientLetGoWhileItWaitsEndsTheCallAsCancelled)
{
    FakeHttpServer server;
    FakeResponse slow{200, "application/json", R"({"jsonrpc":"2.0","id":1,"result":{}})"};
    slow.delayMs = 400;
    server.reply("POST", "/mcp", slow);
    std::shared_ptr<McpClient> client = McpClient::create(QStringLiteral("slow"), QUrl(server.url("/mcp")));
    auto connecting = client->connect();
    QTimer::singleShot(50, [&client] { client.reset(); });
    EXPECT_EQ(errorOf([&] { runTask(std::move(connecting)); }), QStringLiteral("Request cancelled"));
    EXPECT_FALSE(client);
}

// What the redirect rule holds for every kind of configured header: one with an empty value
// takes nothing else with it, a credential with a value beyond ASCII stays at home, and a
// configured value stays a secret wherever the redirect puts it (here the new address's query,
// under a name that says nothing of keys).
TEST(McpClient, EveryKindOfConfiguredHeaderStaysWithItsOriginOnARedirect)
{
    const QByteArray answers = R"([{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}},)"
                               R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t","inputSchema":{"type":"object"}}]}}])";
    const QString accented = QString::fromUtf8("clé-secrète-0123456789");
    struct Case {
        const char* name;
        Json headers;
        QByteArray query;       // of the new address
        QByteArray neverSeen;   // elsewhere
    };
    const Case cases[] = {
        {"an empty value", Json{{"X-Empty", ""}, {"Authorization", "Bearer mcp-token-0123456789"}}, "alt=json", "mcp-token-0123456789"},
        {"a value beyond ASCII", Json{{"X-Token", ss(accented)}}, "alt=json", accented.toUtf8()},
        {"a value the new address carries", Json{{"X-Api-Key", "xk-live-9876543210fedcba"}}, "from=xk-live-9876543210fedcba&alt=json",
         "xk-live-9876543210fedcba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RedirectTrap trap(false, 307);
        trap.setReply(RedirectTrap::jsonReply(answers));
        trap.setRedirectQuery(c.query);
        const McpServerTestResult r = runTask(McpServerService::testConnection(trap.originUrl(QStringLiteral("/mcp")), c.headers), 20000);
        EXPECT_TRUE(r.success) << r.message.toStdString();
        const QByteArray seen = trap.elsewhereReceived();
        ASSERT_FALSE(seen.isEmpty()) << "the redirect was not followed";
        EXPECT_FALSE(seen.contains(c.neverSeen)) << seen.toStdString();
        for (auto it = c.headers.begin(); it != c.headers.end(); ++it)
            EXPECT_FALSE(seen.toLower().contains(QByteArray::fromStdString(it.key()).toLower() + ':')) << it.key();
        // What is no credential goes along.
        EXPECT_TRUE(seen.contains("Content-Type: application/json")) << seen.toStdString();
        EXPECT_TRUE(seen.contains("Accept: application/json, text/event-stream")) << seen.toStdString();
        EXPECT_TRUE(seen.contains("alt=json"));
    }
}

// The session's ending follows the server's redirects as every other request does.
TEST(McpClient, TheSessionsEndingReachesARedirectedAddress)
{
    FakeHttpServer server;
    server.on("POST", "/mcp", [&](const RecordedRequest& req) {
        const std::string method = Json::parse(req.body).value("method", "");
        if (method == "initialize") {
            FakeResponse r{200, "application/json", rpcAnswer(req, R"({"protocolVersion":"2025-03-26"})")};
            r.headers.emplace("Mcp-Session-Id", "s1");
            return r;
        }
        if (method == "tools/list") return oneTool(req);
        return FakeResponse{202, "application/json", ""};
    });
    FakeResponse moved{307, "text/plain", ""};
    moved.headers.emplace("Location", "/sessions/end");
    server.reply("DELETE", "/mcp", moved);
    server.reply("DELETE", "/sessions/end", FakeResponse{200, "application/json", ""});
    auto client = McpClient::create(QStringLiteral("s"), QUrl(server.url("/mcp")));
    ASSERT_EQ(runTask(client->listToolDefinitions(), 10000).size(), 1u);
    client->close();
    std::optional<RecordedRequest> ending;
    for (int i = 0; i < 250 && !ending; ++i) {
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
        for (const RecordedRequest& r : server.requests())
            if (r.method == "DELETE" && r.path == "/sessions/end") ending = r;
    }
    ASSERT_TRUE(ending.has_value()) << "the ending stopped at the redirect";
    EXPECT_EQ(ending->header("Mcp-Session-Id"), "s1");
}

// A deadline that passes on the second hop of a redirect ends the call there, not at the time-out
// of that hop's transfer.
TEST(McpClient, ADeadlineThatPassesOnARedirectsNextHopEndsTheCall)
{
    FakeHttpServer server;
    FakeResponse moved{307, "text/plain", ""};
    moved.headers.emplace("Location", "/slow");
    moved.delayMs = 200;
    server.reply("POST", "/mcp", moved);
    FakeResponse slow{200, "application/json", R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})"};
    slow.delayMs = 6000;
    server.reply("POST", "/slow", slow);
    auto client = McpClient::create(QStringLiteral("s"), QUrl(server.url("/mcp")));
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    QString other;
    try {
        runTask(client->listToolDefinitions(QDeadlineTimer(500)), 15000);
    } catch (const McpTimeoutError&) {
        timedOut = true;
    } catch (const std::exception& e) {
        other = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(timedOut) << other.toStdString();
    EXPECT_LT(clock.elapsed(), 3000);
    bool followed = false;
    for (const RecordedRequest& r : server.requests()) followed = followed || r.path == "/slow";
    EXPECT_TRUE(followed) << "the redirect was not followed";
}
