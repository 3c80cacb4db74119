#include "ToolTestSupport.h"
#include "core/agent/AgentDialects.h"
#include "core/agent/AgentService.h"
#include "core/agent/ToolService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/memory/MemoryServices.h"
#include "support/ErrorOf.h"
#include "support/FakeHttpServer.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
struct Recorder {
    std::vector<Json> calls;
};

AgentTool weatherTool(std::shared_ptr<Recorder> rec)
{
    AgentTool t;
    t.name = QStringLiteral("lookup_weather");
    t.description = QStringLiteral("Weather of a city");
    t.inputSchema = Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}, {"description", "City"}}}}}, {"required", {"city"}}};
    t.handler = [rec](Json args) -> QCoro::Task<Json> {
        rec->calls.push_back(args);
        co_return Json{{"temp", 21}, {"success", true}};
    };
    return t;
}

std::string sse(const std::vector<Json>& events, bool done = false)
{
    std::string out;
    for (const Json& e : events) out += "data: " + e.dump() + "\n\n";
    if (done) out += "data: [DONE]\n\n";
    return out;
}

FakeResponse streamed(const std::string& body)
{
    FakeResponse r{200, "text/event-stream", ""};
    // Small pieces, so events arrive cut across reads as on a real network.
    for (size_t i = 0; i < body.size(); i += 37) r.chunks.push_back(body.substr(i, 37));
    return r;
}

// One scripted provider per dialect: the first request gets a call of lookup_weather for
// Paris, a request that carries the tool's result gets the final text.
struct Dialect {
    const char* name;
    const char* apiSpec;
    const char* resultMarker; // how the tool result shows in the second request
    std::function<FakeResponse(bool stream)> callRound;
    std::function<FakeResponse(bool stream)> finalRound;
};

std::vector<Dialect> dialects()
{
    return {
        {"openai", "openai", "\"role\":\"tool\"",
         [](bool stream) {
             if (!stream)
                 return FakeResponse{200, "application/json",
                                     R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"lookup_weather","arguments":"{\"city\":\"Paris\"}"}}]},"finish_reason":"tool_calls"}]})"};
             return streamed(sse({Json::parse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"lookup_weather","arguments":""}}]}}]})"),
                                  Json::parse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"city\":"}}]}}]})"),
                                  Json::parse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"Paris\"}"}}]},"finish_reason":"tool_calls"}]})")},
                                 true));
         },
         [](bool stream) {
             if (!stream)
                 return FakeResponse{200, "application/json", R"({"choices":[{"message":{"role":"assistant","content":"It is 21 degrees"},"finish_reason":"stop"}]})"};
             return streamed(sse({Json::parse(R"({"choices":[{"delta":{"content":"It is "}}]})"),
                                  Json::parse(R"({"choices":[{"delta":{"content":"21 degrees"},"finish_reason":"stop"}]})")},
                                 true));
         }},
        {"anthropic", "claude", "\"tool_result\"",
         [](bool stream) {
             if (!stream)
                 return FakeResponse{200, "application/json",
                                     R"({"content":[{"type":"text","text":"Let me check."},{"type":"tool_use","id":"tu_1","name":"lookup_weather","input":{"city":"Paris"}}],"stop_reason":"tool_use"})"};
             return streamed(sse({Json::parse(R"({"type":"message_start","message":{"id":"m"}})"),
                                  Json::parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
                                  Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Let me check."}})"),
                                  Json::parse(R"({"type":"content_block_stop","index":0})"),
                                  Json::parse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1","name":"lookup_weather","input":{}}})"),
                                  Json::parse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\": "}})"),
                                  Json::parse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"Paris\"}"}})"),
                                  Json::parse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})"),
                                  Json::parse(R"({"type":"message_stop"})")}));
         },
         [](bool stream) {
             if (!stream) return FakeResponse{200, "application/json", R"({"content":[{"type":"text","text":"It is 21 degrees"}],"stop_reason":"end_turn"})"};
             return streamed(sse({Json::parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
                                  Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"It is "}})"),
                                  Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"21 degrees"}})"),
                                  Json::parse(R"({"type":"message_stop"})")}));
         }},
        {"gemini", "gemini", "\"functionResponse\"",
         [](bool stream) {
             const char* body = R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"lookup_weather","args":{"city":"Paris"}},"thoughtSignature":"sig-1"}]},"finishReason":"STOP"}]})";
             if (!stream) return FakeResponse{200, "application/json", body};
             return streamed(sse({Json::parse(body)}));
         },
         [](bool stream) {
             if (!stream) return FakeResponse{200, "application/json", R"({"candidates":[{"content":{"role":"model","parts":[{"text":"It is 21 degrees"}]}}]})"};
             return streamed(sse({Json::parse(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"It is "}]}}]})"),
                                  Json::parse(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"21 degrees"}]},"finishReason":"STOP"}]})")}));
         }},
    };
}

ApiConfig configFor(const char* spec, const FakeHttpServer& server)
{
    const QString path = QString::fromLatin1(spec) == QLatin1String("gemini") ? QStringLiteral("/v1beta") : QStringLiteral("/v1");
    return ApiConfig{{"apiSpec", spec}, {"apiKey", "sk-agent-test-key-123456"}, {"apiBaseUrl", ss(server.url(path))}, {"chatModel", "model-x"}};
}

AIChatRequest ask(const QString& text)
{
    AIChatRequest r;
    r.model = QStringLiteral("ignored-model");
    r.temperature = 1.7;
    r.messages = {AIMessage{AIMessageRole::system, QStringLiteral("You are helpful."), std::nullopt}, AIMessage{AIMessageRole::user, text, std::nullopt}};
    return r;
}

QCoro::Task<std::vector<AIStreamEvent>> collect(AIChatStream stream)
{
    std::vector<AIStreamEvent> out;
    QCORO_FOREACH(const AIStreamEvent& ev, stream) { out.push_back(ev); }
    co_return out;
}
}

TEST(AgentService, OneToolRoundInEveryDialectWholeAndStreamed)
{
    for (const Dialect& d : dialects()) {
        for (bool stream : {false, true}) {
            SCOPED_TRACE(std::string(d.name) + (stream ? " streamed" : " whole"));
            FakeHttpServer server;
            server.on("POST", "*", [&](const RecordedRequest& r) {
                return r.body.find(d.resultMarker) != std::string::npos ? d.finalRound(stream) : d.callRound(stream);
            });
            auto rec = std::make_shared<Recorder>();
            auto agent = runTask(AgentService::fromConfigWithChat(configFor(d.apiSpec, server), {weatherTool(rec)}));
            QString reply;
            if (!stream) {
                reply = runTask(agent->createChatCompletion(ask(QStringLiteral("Weather in Paris?")))).content;
            } else {
                const auto events = runTask(collect(agent->createChatCompletionStream(ask(QStringLiteral("Weather in Paris?")))));
                ASSERT_FALSE(events.empty());
                for (const auto& ev : events) {
                    ASSERT_FALSE(ev.isError()) << ev.error->toStdString();
                    if (!ev.chunk.isDone) reply += ev.chunk.content;
                }
                EXPECT_TRUE(events.back().chunk.isDone);
                EXPECT_TRUE(events.back().chunk.content.isEmpty());
                EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const AIStreamEvent& e) { return e.chunk.isDone; }), 1);
            }
            // Text the model wrote before its tool call is part of what the user reads when streamed.
            const QString expected = stream && QLatin1String(d.name) == QLatin1String("anthropic") ? QStringLiteral("Let me check.It is 21 degrees")
                                                                                                     : QStringLiteral("It is 21 degrees");
            EXPECT_EQ(reply, expected);
            ASSERT_EQ(rec->calls.size(), 1u);
            EXPECT_EQ(rec->calls[0], (Json{{"city", "Paris"}}));
            const auto reqs = server.requests();
            ASSERT_EQ(reqs.size(), 2u);
            const Json second = Json::parse(reqs[1].body);
            EXPECT_NE(reqs[1].body.find("21"), std::string::npos);
            EXPECT_EQ(reqs[0].body.find("ignored-model"), std::string::npos); // the provider's model is used
            if (QLatin1String(d.name) == QLatin1String("openai")) {
                EXPECT_EQ(second["messages"][2]["tool_calls"][0]["id"], "call_1");
                EXPECT_EQ(second["messages"][3], (Json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", R"({"temp":21,"success":true})"}}));
                EXPECT_EQ(second["tools"][0]["function"]["name"], "lookup_weather");
                EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-agent-test-key-123456");
            } else if (QLatin1String(d.name) == QLatin1String("anthropic")) {
                EXPECT_EQ(second["system"], "You are helpful.");
                EXPECT_EQ(second["messages"][1]["content"][1]["type"], "tool_use");
                EXPECT_EQ(second["messages"][2]["content"][0], (Json{{"type", "tool_result"}, {"tool_use_id", "tu_1"}, {"content", R"({"temp":21,"success":true})"}}));
                EXPECT_EQ(second["tools"][0]["input_schema"]["required"], Json::array({"city"}));
                EXPECT_EQ(reqs[0].header("x-api-key"), "sk-agent-test-key-123456");
                EXPECT_EQ(reqs[0].path, "/v1/messages");
            } else {
                EXPECT_EQ(second["systemInstruction"]["parts"][0]["text"], "You are helpful.");
                EXPECT_EQ(second["contents"][1]["parts"][0]["thoughtSignature"], "sig-1"); // the model's turn goes back unchanged
                EXPECT_EQ(second["contents"][2]["parts"][0]["functionResponse"], (Json{{"name", "lookup_weather"}, {"response", {{"temp", 21}, {"success", true}}}}));
                EXPECT_EQ(reqs[0].path, stream ? "/v1beta/models/model-x:streamGenerateContent" : "/v1beta/models/model-x:generateContent");
                EXPECT_EQ(reqs[0].header("x-goog-api-key"), "sk-agent-test-key-123456");
                EXPECT_EQ(reqs[0].query.find("key="), std::string::npos);
            }
        }
    }
}

// A stream that stops before its dialect's end mark is a cut reply, whatever the dialect: the
// text that came stays, the reply ends interrupted, and a tool call it was sending is not run.
TEST(AgentService, AStreamCutBeforeItsEndMarkEndsInterrupted)
{
    struct Case {
        const char* name;
        const char* apiSpec;
        std::vector<Json> events;
        const char* text; // what arrived before the cut
    };
    const Case cases[] = {
        {"openai text", "openai", {Json::parse(R"({"choices":[{"delta":{"content":"It is "}}]})")}, "It is "},
        {"openai call", "openai",
         {Json::parse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","type":"function","function":{"name":"lookup_weather","arguments":"{\"city\":\"Paris\"}"}}]}}]})")},
         ""},
        {"anthropic text", "claude",
         {Json::parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
          Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"It is "}})")},
         "It is "},
        {"anthropic call", "claude",
         {Json::parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"tu","name":"lookup_weather","input":{}}})"),
          Json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"city\":\"Paris\"}"}})"),
          Json::parse(R"({"type":"content_block_stop","index":0})")},
         ""},
        {"gemini text", "gemini", {Json::parse(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"It is "}]}}]})")}, "It is "},
        {"gemini call", "gemini",
         {Json::parse(R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"lookup_weather","args":{"city":"Paris"}}}]}}]})")},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.reply("POST", "*", streamed(sse(c.events)));
        auto rec = std::make_shared<Recorder>();
        auto agent = runTask(AgentService::fromConfigWithChat(configFor(c.apiSpec, server), {weatherTool(rec)}));
        const auto events = runTask(collect(agent->createChatCompletionStream(ask(QStringLiteral("Weather in Paris?")))));
        ASSERT_FALSE(events.empty());
        QString text;
        for (const auto& ev : events) {
            EXPECT_FALSE(ev.chunk.isDone) << "a cut reply marked whole";
            if (!ev.isError()) text += ev.chunk.content;
        }
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        ASSERT_TRUE(events.back().isError());
        EXPECT_EQ(*events.back().error, QStringLiteral("The reply was interrupted: the stream ended without its end mark"));
        EXPECT_TRUE(rec->calls.empty()) << "a cut call was run";
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

TEST(AgentService, StopsAfterTwentyRoundsWithAClearMessage)
{
    for (bool stream : {false, true}) {
        FakeHttpServer server;
        server.on("POST", "*", [&](const RecordedRequest&) { return dialects()[0].callRound(stream); });
        auto rec = std::make_shared<Recorder>();
        auto agent = runTask(AgentService::fromConfigWithChat(configFor("openai", server), {weatherTool(rec)}));
        QString error;
        if (!stream) {
            try {
                runTask(agent->createChatCompletion(ask(QStringLiteral("loop"))));
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        } else {
            const auto events = runTask(collect(agent->createChatCompletionStream(ask(QStringLiteral("loop")))));
            ASSERT_TRUE(events.back().isError());
            error = *events.back().error;
            for (const auto& ev : events) EXPECT_FALSE(ev.chunk.isDone);
        }
        EXPECT_EQ(error, QStringLiteral("The agent stopped after 20 rounds of tool calls without a final answer"));
        EXPECT_EQ(server.requestCount(), 20u);
        EXPECT_EQ(rec->calls.size(), 20u);
    }
}

TEST(AgentService, ToolResultsAreCappedBeforeTheModelSeesThem)
{
    FakeHttpServer server;
    server.on("POST", "*", [&](const RecordedRequest& r) {
        return r.body.find("\"role\":\"tool\"") != std::string::npos ? dialects()[0].finalRound(false) : dialects()[0].callRound(false);
    });
    AgentTool big;
    big.name = QStringLiteral("lookup_weather");
    big.inputSchema = Json{{"type", "object"}, {"properties", Json::object()}};
    big.handler = [](Json) -> QCoro::Task<Json> { co_return Json{{"blob", std::string(100000, 'x')}, {"success", true}}; };
    auto agent = runTask(AgentService::fromConfigWithChat(configFor("openai", server), {big}));
    runTask(agent->createChatCompletion(ask(QStringLiteral("big"))));
    const Json second = Json::parse(server.requests()[1].body);
    const QString content = qs(second["messages"][3]["content"].get<std::string>());
    EXPECT_LE(content.size(), AgentService::kMaxToolResultChars + 60);
    EXPECT_TRUE(content.endsWith(QStringLiteral("[result cut at 20000 characters]")));
}

TEST(AgentService, FailingAndUnknownToolsAnswerTheModelWithAnError)
{
    FakeHttpServer server;
    server.on("POST", "*", [&](const RecordedRequest& r) {
        if (r.body.find("\"role\":\"tool\"") != std::string::npos) return dialects()[0].finalRound(false);
        return FakeResponse{200, "application/json",
                            R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[)"
                            R"({"id":"a","type":"function","function":{"name":"lookup_weather","arguments":"{\"city\":"}},)"
                            R"({"id":"b","type":"function","function":{"name":"nope","arguments":"{}"}},)"
                            R"({"id":"c","type":"function","function":{"name":"my_tool_v2","arguments":"{}"}}]}}]})"};
    });
    AgentTool throwing;
    throwing.name = QStringLiteral("my.tool/v2"); // offered as my_tool_v2
    throwing.handler = [](Json) -> QCoro::Task<Json> {
        throw std::runtime_error("server exploded");
        co_return Json();
    };
    auto rec = std::make_shared<Recorder>();
    auto agent = runTask(AgentService::fromConfigWithChat(configFor("openai", server), {weatherTool(rec), throwing}));
    EXPECT_EQ(runTask(agent->createChatCompletion(ask(QStringLiteral("x")))).content, QStringLiteral("It is 21 degrees"));
    EXPECT_TRUE(rec->calls.empty()); // its arguments were not JSON
    const Json second = Json::parse(server.requests()[1].body);
    EXPECT_NE(second["messages"][3]["content"].get<std::string>().find("not a JSON object"), std::string::npos);
    EXPECT_NE(second["messages"][4]["content"].get<std::string>().find("Unknown tool: nope"), std::string::npos);
    EXPECT_NE(second["messages"][5]["content"].get<std::string>().find("server exploded"), std::string::npos);
    EXPECT_EQ(Json::parse(server.requests()[0].body)["tools"][1]["function"]["name"], "my_tool_v2");
}

TEST(AgentService, RequestMapping)
{
    FakeHttpServer server;
    server.on("POST", "*", [&](const RecordedRequest&) { return dialects()[0].finalRound(false); });
    auto agent = AgentService::fromConfig(configFor("openai", server));
    struct Case {
        std::vector<AIMessage> messages;
        Json expected;
    } cases[] = {
        {{}, Json::array({Json{{"role", "user"}, {"content", ""}}})},
        {{AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}, AIMessage{AIMessageRole::assistant, QStringLiteral("last"), std::nullopt}},
         Json::array({Json{{"role", "user"}, {"content", "hi"}}, Json{{"role", "assistant"}, {"content", "last"}}, Json{{"role", "user"}, {"content", "last"}}})},
        {{AIMessage{AIMessageRole::user, QStringLiteral("old"), QStringList{"data:image/png;base64,AAAA"}},
          AIMessage{AIMessageRole::user, QStringLiteral("look"), QStringList{"data:image/png;base64,iVBORw==", "https://example.com/x.png"}}},
         Json::array({Json{{"role", "user"}, {"content", "old"}},
                      Json{{"role", "user"},
                           {"content", Json::array({Json{{"type", "text"}, {"text", "look"}},
                                                    Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw=="}}}}})}}})},
    };
    for (const auto& c : cases) {
        AIChatRequest r;
        r.messages = c.messages;
        runTask(agent->createChatCompletion(r));
        EXPECT_EQ(Json::parse(server.lastRequest().body)["messages"], c.expected);
    }
    AIChatRequest bad;
    bad.messages = {AIMessage{AIMessageRole::user, QStringLiteral("x"), QStringList{"data:image/png;base64,@@@"}}};
    EXPECT_THROW(runTask(agent->createChatCompletion(bad)), std::exception);
}

TEST(AgentService, FailuresOfTheProvider)
{
    FakeHttpServer server;
    server.reply("POST", "*", FakeResponse{500, "application/json", R"({"error":"overloaded"})"});
    auto agent = AgentService::fromConfig(configFor("openai", server));
    const auto events = runTask(collect(agent->createChatCompletionStream(ask(QStringLiteral("x")))));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].isError());
    EXPECT_TRUE(events[0].error->contains(QStringLiteral("500")));
    EXPECT_FALSE(events[0].error->contains(QStringLiteral("sk-agent-test-key-123456")));

    // Anthropic and Gemini need a key: the service is made, its first call fails.
    for (const char* spec : {"claude", "gemini"}) {
        ApiConfig c = configFor(spec, server);
        c["apiKey"] = "";
        auto keyless = AgentService::fromConfig(c);
        try {
            runTask(keyless->createChatCompletion(ask(QStringLiteral("x"))));
            ADD_FAILURE() << spec;
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral(" is required for Custom "))) << e.what();
        }
        const auto evs = runTask(collect(keyless->createChatCompletionStream(ask(QStringLiteral("x")))));
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_TRUE(evs[0].isError());
    }
}

TEST(AgentService, RepeatedToolNamesReachTheModelOnce)
{
    auto rec = std::make_shared<Recorder>();
    AgentToolList given = {weatherTool(rec), weatherTool(rec), ToolService::instance().createCalculatorTool()};
    FakeHttpServer server;
    auto a = runTask(AgentService::fromConfigWithChat(configFor("openai", server), given));
    auto b = runTask(AgentService::fromConfigWithChat(configFor("openai", server), given));
    EXPECT_EQ(toolNames(a->tools()), (QStringList{"lookup_weather", "calculator"}));
    EXPECT_EQ(toolNames(b->tools()), (QStringList{"lookup_weather", "calculator"}));
    EXPECT_EQ(given.size(), 3u);
}

TEST(AgentSchemas, NamesAndGeminiSubset)
{
    EXPECT_EQ(AgentSchemas::sanitizeName(QStringLiteral("wiki.search/v1"), {}), QStringLiteral("wiki_search_v1"));
    EXPECT_EQ(AgentSchemas::sanitizeName(QStringLiteral("a.b"), {QStringLiteral("a_b")}), QStringLiteral("a_b_2"));
    EXPECT_EQ(AgentSchemas::sanitizeName(QString(80, QLatin1Char('z')), {}).size(), 64);
    EXPECT_EQ(AgentSchemas::sanitizeName(QString::fromUtf8("搜索"), {}), QStringLiteral("__"));
    const QRegularExpression ok(QStringLiteral("^[a-zA-Z0-9_-]{1,64}$"));
    EXPECT_TRUE(ok.match(AgentSchemas::sanitizeName(QString(70, QLatin1Char('.')), {QString(64, QLatin1Char('_'))})).hasMatch());

    const Json scrape = ToolService::instance().createWebScrapingTool().inputSchema;
    const Json g = AgentSchemas::forDialect(scrape, AgentDialect::gemini);
    EXPECT_EQ(g.dump(),
              R"J({"type":"object","properties":{"url":{"type":"string","description":"The URL of the web page to scrape"},)J"
              R"J("timeout":{"type":"integer","description":"Request timeout (in seconds)","minimum":5,"maximum":60},)J"
              R"J("extract_main_content":{"type":"boolean","description":"Whether to try to extract the main content (filter out navigation, ads, etc.)"}},"required":["url"]})J");
    const Json mcpStyle = Json::parse(R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object","additionalProperties":false,
        "properties":{"q":{"type":["string","null"],"format":"date-time"},"tags":{"type":"array","items":{"type":"string","minLength":1}},
        "n":{"enum":[1,2]}},"required":["q","missing"]})");
    EXPECT_EQ(AgentSchemas::forDialect(mcpStyle, AgentDialect::gemini).dump(),
              R"({"type":"object","properties":{"q":{"type":"string","format":"date-time","nullable":true},"tags":{"type":"array","items":{"type":"string"}},)"
              R"("n":{"type":"string","enum":["1","2"]}},"required":["q"]})");
    const Json o = AgentSchemas::forDialect(mcpStyle, AgentDialect::openai);
    EXPECT_FALSE(o.contains("$schema"));
    EXPECT_EQ(AgentSchemas::forDialect(Json::object(), AgentDialect::anthropic), (Json{{"type", "object"}, {"properties", Json::object()}}));
}

TEST(AgentProviders, FromConfiguration)
{
    struct Case {
        Json config;
        AgentDialect dialect;
        const char* name;
        const char* base;
        const char* model;
        const char* key;
    } cases[] = {
        {{{"apiSpec", "Claude"}, {"apiKey", "k"}}, AgentDialect::anthropic, "custom_anthropic", "https://api.anthropic.com/v1", "claude-3-haiku-20240307", "k"},
        {{{"apiSpec", "ANTHROPIC"}}, AgentDialect::anthropic, "custom_anthropic", "https://api.anthropic.com/v1", "claude-3-haiku-20240307", ""},
        {{{"apiSpec", "Google"}, {"chatModel", "gemini-2.0"}}, AgentDialect::gemini, "custom_google", "https://generativelanguage.googleapis.com/v1beta", "gemini-2.0", ""},
        {{{"apiSpec", "gemini"}}, AgentDialect::gemini, "custom_google", "https://generativelanguage.googleapis.com/v1beta", "gemini-1.5-pro", ""},
        {{{"apiKey", "k"}}, AgentDialect::openai, "openai", "https://api.openai.com/v1", "gpt-4o-mini", "k"},
        {{{"apiSpec", "ollama"}, {"apiKey", "secret"}}, AgentDialect::openai, "openai", "http://localhost:11434/v1", "llama2", ""},
        {{{"apiSpec", "deepseek"}, {"apiKey", "k"}, {"apiBaseUrl", "https://api.deepseek.com/v1/"}}, AgentDialect::openai, "openai", "https://api.deepseek.com/v1", "gpt-4o-mini", "k"},
    };
    for (const auto& c : cases) {
        const AgentProvider p = CustomProviderFactory::createFromConfig(c.config);
        EXPECT_EQ(p.dialect, c.dialect) << c.config.dump();
        EXPECT_EQ(p.name, QLatin1String(c.name));
        EXPECT_EQ(p.effectiveBaseUrl(), QLatin1String(c.base));
        EXPECT_EQ(p.chatModel, QLatin1String(c.model));
        EXPECT_EQ(p.apiKey, QLatin1String(c.key));
    }
    try {
        CustomProviderFactory::createFromConfig(Json{{"apiSpec", "coze"}});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Coze"))) << e.what();
    }
    EXPECT_THROW(CustomProviderFactory::createFromConfig(Json{{"apiBaseUrl", "ht tp://bad url"}}), std::exception);
}

TEST(AgentMode, TheFactoryMakesAgentServices)
{
    MemoryServices::registerAll();
    FakeHttpServer server;
    ApiConfig c = configFor("openai", server);
    c["agentMode"] = "true";
    auto service = runTask(AIServiceFactory::createSummaryServiceAsync(c));
    EXPECT_NE(std::dynamic_pointer_cast<AgentService>(service), nullptr);
    c["agentMode"] = "false";
    EXPECT_EQ(std::dynamic_pointer_cast<AgentService>(runTask(AIServiceFactory::createSummaryServiceAsync(c))), nullptr);
}

// Answers of the right syntax but of other shapes (a string where the dialect has an object)
// are the dialect's "unexpected reply", never the JSON library's own error escaping the loop.
TEST(AgentConversation, AnswersOfOtherShapesAreUnexpectedReplies)
{
    struct Case {
        const char* name;
        AgentDialect dialect;
        const char* whole;              // a whole answer, or null
        std::vector<const char*> events; // or the data of a stream's events
    };
    const Case cases[] = {
        {"anthropic block that is a text", AgentDialect::anthropic, nullptr,
         {R"({"type":"content_block_start","index":0,"content_block":"tool_use"})"}},
        {"anthropic index that is a text", AgentDialect::anthropic, nullptr,
         {R"({"type":"content_block_delta","index":"0","delta":{"type":"text_delta","text":"x"}})"}},
        {"anthropic delta that is a list", AgentDialect::anthropic, nullptr,
         {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":1}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}})"}},
        {"anthropic index past int's range", AgentDialect::anthropic, nullptr,
         {R"({"type":"content_block_delta","index":8.9e73,"delta":{"type":"text_delta","text":"x"}})"}},
        {"openai call index past int's range", AgentDialect::openai, nullptr,
         {R"({"choices":[{"delta":{"tool_calls":[{"index":-1e300,"id":"c","function":{"name":"f","arguments":"{}"}}]}}]})"}},
        {"anthropic whole block that is a number", AgentDialect::anthropic, R"({"content":[5]})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentProvider provider;
        provider.dialect = c.dialect;
        provider.apiKey = QStringLiteral("k");
        provider.chatModel = QStringLiteral("m");
        auto conversation = AgentConversation::create(provider, {});
        const QString error = errorOf([&] {
            if (c.whole) {
                conversation->parse(Json::parse(c.whole));
                return;
            }
            for (const char* e : c.events) conversation->feed(QString::fromUtf8(e));
            conversation->finishStream();
        });
        EXPECT_TRUE(error.contains(QStringLiteral("Unexpected reply"))) << error.toStdString();
    }
}
