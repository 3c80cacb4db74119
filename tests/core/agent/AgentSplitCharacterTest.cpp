// Agent mode's three dialects read a character cut between two events (and a lone half in a
// whole answer) as every provider client does (tests/core/ai/SplitCharacterTest.cpp).
#include "core/agent/AgentService.h"
#include "core/agent/AgentTool.h"
#include "support/StreamBursts.h"

#include <gtest/gtest.h>

TEST(AgentSplitCharacter, EveryDialectJoinsTheHalvesOfACharacterStreamedAndWhole)
{
    using namespace StreamBursts;
    const std::pair<Wire, const char*> dialects[] = {{openai(), "openai"}, {claude(), "claude"}, {gemini(), "gemini"}};
    for (const auto& [wire, spec] : dialects) {
        readSplitCharacters(wire, [spec = spec](const FakeHttpServer& s) -> std::shared_ptr<AIService> {
            const QString base = s.url(QLatin1String(spec) == QLatin1String("gemini") ? QStringLiteral("/v1beta") : QStringLiteral("/v1"));
            return AgentService::fromConfig(
                ApiConfig{{"apiSpec", spec}, {"apiKey", "sk-agent-split-0123456789"}, {"apiBaseUrl", ss(base)}, {"chatModel", "model-x"}});
        });
    }
}

// A tool call's arguments stream as pieces of JSON text too: a character cut between two of
// them reaches the tool whole, and the round goes on.
TEST(AgentSplitCharacter, ToolArgumentsCutInsideACharacterReachTheToolWhole)
{
    const auto event = [](const char* json) { return std::string("data: ") + json + "\n\n"; };
    struct Case {
        const char* spec;
        std::string callRound;
        std::string finalRound;
    };
    const Case cases[] = {
        {"openai",
         event(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"lookup","arguments":"{\"city\":\"\ud83c"}}]}}]})")
             + event(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\udf0d\"}"}}]},"finish_reason":"tool_calls"}]})")
             + "data: [DONE]\n\n",
         event(R"({"choices":[{"delta":{"content":"done"},"finish_reason":"stop"}]})") + "data: [DONE]\n\n"},
        {"claude",
         event(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"tu_1","name":"lookup","input":{}}})")
             + event(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"city\": \"\ud83c"}})")
             + event(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"\udf0d\"}"}})")
             + event(R"({"type":"content_block_stop","index":0})") + event(R"({"type":"message_stop"})"),
         event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")
             + event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"done"}})") + event(R"({"type":"message_stop"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        FakeHttpServer server;
        server.on("POST", "*", [&](const RecordedRequest& r) {
            const bool answered = r.body.find("\"tool\"") != std::string::npos || r.body.find("tool_result") != std::string::npos;
            return FakeResponse{200, "text/event-stream", answered ? c.finalRound : c.callRound};
        });
        std::vector<Json> calls;
        AgentTool tool;
        tool.name = QStringLiteral("lookup");
        tool.description = QStringLiteral("Looks a city up");
        tool.inputSchema = Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}};
        tool.handler = [&calls](Json args) -> QCoro::Task<Json> {
            calls.push_back(args);
            co_return Json{{"ok", true}};
        };
        const ApiConfig config{{"apiSpec", c.spec}, {"apiKey", "sk-agent-split-0123456789"}, {"apiBaseUrl", ss(server.url("/v1"))},
                               {"chatModel", "model-x"}};
        auto agent = runTask(AgentService::fromConfigWithChat(config, {tool}));
        QString text;
        for (const AIStreamEvent& ev : runTask(StreamBursts::read(agent->createChatCompletionStream(
                 AIChatRequest{QStringLiteral("m"), {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}}})))) {
            EXPECT_FALSE(ev.isError()) << ev.error->toStdString();
            text += ev.chunk.content;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (Json{{"city", "\xF0\x9F\x8C\x8D"}}));
        EXPECT_EQ(text, QStringLiteral("done"));
        EXPECT_EQ(server.requestCount(), 2u);
    }
}
