/*
 * Drives a ToolTestSession from setup to its log, with local servers in place of the model and the
 * MCP hosts. Each test stores its MCP servers first, because initialize() reads them and builds
 * the tool lists, and only then sends prompts or inspects the tools. The log is the main thing
 * checked: its lines are compared by exact text, next to the requests the fake model recorded.
 */
#include "ToolTestSupport.h"
#include "NodeMcpServer.h"
#include "core/agent/McpServerService.h"
#include "core/agent/ToolTestSession.h"
#include "core/store/StorageService.h"
#include "support/FakeHttpServer.h"

#include <gtest/gtest.h>

namespace {
// The rest of the line must be equal, not just contain the text, so a changed count or a lost
// leading space fails the test.
bool logHas(ToolTestSession& s, const QString& text)
{
    for (const QString& l : s.log()->lines())
        if (l.mid(9) == text) return true; // after "HH:mm:ss "
    return false;
}

// Builds a server-sent event body: one data event for each text, closed by a blank line, then the
// [DONE] marker. Two texts give three events.
std::string streamOf(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts) out += "data: " + Json{{"choices", {{{"delta", {{"content", t}}}}}}}.dump() + "\n\n";
    return out + "data: [DONE]\n\n";
}
}

TEST(ToolTestSession, SetUpTestsAndLog)
{
    FakeHttpServer model;
    // One handler plays every turn of the model. A streaming request gets text events, a request
    // that already carries a tool result gets the final answer, and any other gets a call to the
    // calculator. The order matters, since the last case is the fallback that starts the tool
    // round.
    model.on("POST", "/v1/chat/completions", [](const RecordedRequest& r) {
        const Json body = Json::parse(r.body);
        if (body["stream"] == true) {
            FakeResponse s{200, "text/event-stream", ""};
            // Both events travel in one chunk, so the client has to split them itself to log A and
            // B separately.
            s.chunks = {streamOf({"A", "B"})};
            return s;
        }
        if (r.body.find("\"role\":\"tool\"") != std::string::npos)
            return FakeResponse{200, "application/json", R"({"choices":[{"message":{"role":"assistant","content":"405"}}]})"};
        return FakeResponse{200, "application/json",
                            R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"calculator","arguments":"{\"operation\":\"multiply\",\"a\":15,\"b\":27}"}}]}}]})"};
    });
    StorageService storage;
    // The ftp scheme is refused as an invalid URL, so this active server adds no tools and the MCP
    // service is not created. The built-in tools must still be there.
    storage.insertMcpServer(Json{{"id", "f"}, {"name", "ftp one"}, {"url", "ftp://example.com/mcp"}, {"headers", nullptr}, {"is_active", 1},
                                 {"created_at", "2024-01-01T00:00:00.000"}, {"updated_at", "2024-01-01T00:00:00.000"}});
    Json config{{"apiKey", "k"}, {"apiBaseUrl", ss(model.url("/v1"))}};
    ToolTestSession s(QStringLiteral("chat-t"), config);
    runTask(s.initialize());
    EXPECT_FALSE(s.isBusy());
    EXPECT_TRUE(logHas(s, QStringLiteral("✅ Added 10 basic tools")));
    EXPECT_TRUE(logHas(s, QStringLiteral("🔍 Full text search available: ❌")));
    EXPECT_TRUE(logHas(s, QStringLiteral("📋 Total tools: 10")));
    EXPECT_TRUE(logHas(s, QStringLiteral("  1. calculator: Perform basic mathematical calculations")));
    EXPECT_TRUE(logHas(s, QStringLiteral("🔗 Connected to server: ftp one (ftp://example.com/mcp)")));
    EXPECT_TRUE(logHas(s, QStringLiteral("❌ Connect server ftp one failed: Invalid URL: ftp://example.com/mcp")));
    EXPECT_TRUE(logHas(s, QStringLiteral("⚠️ No available MCP tools, skipping MCP AgentService creation")));
    EXPECT_EQ(s.tools(ToolTestSession::builtIn).size(), 10u);
    EXPECT_TRUE(s.tools(ToolTestSession::mcp).empty());

    // A blank prompt and a missing service must each stop with exactly one log line, hence before
    // + 2, and without a request to the model.
    const size_t before = s.log()->lines().size();
    runTask(s.testTool(ToolTestSession::builtIn, QStringLiteral("   ")));
    EXPECT_TRUE(logHas(s, QStringLiteral("⚠️ Please input test prompt")));
    runTask(s.testTool(ToolTestSession::mcp, QStringLiteral("hi")));
    EXPECT_TRUE(logHas(s, QStringLiteral("❌ AgentService not initialized")));
    EXPECT_EQ(model.requestCount(), 0u);
    EXPECT_EQ(s.log()->lines().size(), before + 2);

    runTask(s.testTool(ToolTestSession::builtIn, QStringLiteral("Calculate 15 * 27")));
    EXPECT_TRUE(logHas(s, QStringLiteral("🚀 Start testing, user input: Calculate 15 * 27")));
    EXPECT_TRUE(logHas(s, QStringLiteral("📄 AI response: 405")));
    // No request was sent before this prompt, so index 0 is its first turn and index 1 the turn
    // that returns the tool result.
    const Json first = Json::parse(model.requests()[0].body);
    EXPECT_EQ(first["model"], "gpt-4o-mini");
    EXPECT_EQ(first["messages"][0]["content"], ss(ToolTestSession::toolInstruction()));
    // The canned answer says 405 only in a response, so 405.0 in a request body must come from the
    // tool's own result for 15 * 27.
    EXPECT_NE(model.requests()[1].body.find("405.0"), std::string::npos); // the calculator really ran

    runTask(s.testStreamMode(ToolTestSession::builtIn, QStringLiteral("stream please")));
    const QStringList& lines = s.log()->lines();
    QStringList tail;
    // Only the last four lines belong to the stream's output; earlier steps filled the log above
    // them. Dropping 9 characters removes the time.
    for (qsizetype i = lines.size() - 4; i < lines.size(); ++i) tail << lines[i].mid(9);
    EXPECT_EQ(tail, (QStringList{"📤 Stream content: A", "📤 Stream content: B", "✅ Stream response done", "✅ Stream response done: AB"}));
    // The colour follows the mark after the time: the last line has the check mark, the next
    // sample a cross, and a line without a mark is white.
    EXPECT_EQ(ToolTestLog::colorFor(lines.last()), QColor(0xB9, 0xF6, 0xCA));
    EXPECT_EQ(ToolTestLog::colorFor(QStringLiteral("12:00:00 ❌ x")), QColor(0xFF, 0x8A, 0x80));
    EXPECT_EQ(ToolTestLog::colorFor(QStringLiteral("12:00:00 plain")), QColor(Qt::white));
    s.clearLogs();
    EXPECT_EQ(s.log()->rowCount(), 0);
}

TEST(ToolTestSession, ASilentServerTimesOutAndTheOthersAreStillListed)
{
    // The limit must stay below the 3000 ms delay of the silent server, or that server would
    // answer in time and the timeout line would not appear.
    McpServerService::setListTimeoutMs(1000);
    NodeMcpServer sdk;
    FakeHttpServer silent;
    FakeResponse late{200, "application/json", "{}"};
    late.delayMs = 3000;
    silent.reply("POST", "*", late);
    StorageService storage;
    storage.insertMcpServer(Json{{"id", "a"}, {"name", "silent"}, {"url", ss(silent.url("/mcp"))}, {"headers", nullptr}, {"is_active", 1},
                                 {"created_at", "2024-01-02T00:00:00.000"}, {"updated_at", "2024-01-02T00:00:00.000"}});
    storage.insertMcpServer(Json{{"id", "b"}, {"name", "sdk"}, {"url", ss(sdk.url())}, {"headers", nullptr}, {"is_active", 1},
                                 {"created_at", "2024-01-01T00:00:00.000"}, {"updated_at", "2024-01-01T00:00:00.000"}});
    // No prompt is sent in this test, so it starts no model server for this address; the MCP
    // service must be created all the same.
    ToolTestSession s(QStringLiteral("chat-t"), Json{{"apiKey", "k"}, {"apiBaseUrl", "http://127.0.0.1:1/v1"}});
    runTask(s.initialize(), 30000);
    EXPECT_TRUE(logHas(s, QStringLiteral("⏰ Server silent timeout")));
    EXPECT_TRUE(logHas(s, QStringLiteral("✅ Got 4 MCP tools from sdk")));
    EXPECT_TRUE(logHas(s, QStringLiteral("  • echo: Echoes the text back")));
    EXPECT_TRUE(logHas(s, QStringLiteral("🎯 MCP AgentService created successfully!")));
    // The comparison includes the order, and since all four names come from the sdk server, it
    // also shows that the silent one added nothing.
    EXPECT_EQ(toolNames(s.tools(ToolTestSession::mcp)), (QStringList{"echo", "add", "slow", "failing"}));
}
