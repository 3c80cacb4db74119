#include "AITestSupport.h"
#include "core/ai/ClaudeModels.h"
#include "core/ai/ClaudeService.h"

#include <gtest/gtest.h>

namespace {
const char* kMessage =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude","content":[{"type":"text","text":"Hi "},)"
    R"({"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"there"}],"stop_reason":"end_turn"})";

AIChatRequest request(std::vector<AIMessage> messages, std::optional<Json> extra = std::nullopt)
{
    AIChatRequest r;
    r.model = QStringLiteral("claude-3-haiku");
    r.messages = std::move(messages);
    r.extraParams = std::move(extra);
    return r;
}

std::string event(const std::string& type, const std::string& rest = "")
{
    return "event: " + type + "\ndata: {\"type\":\"" + type + "\"" + rest + "}\n\n";
}
}

TEST(ClaudeService, WholeReplySendsTheExactBodyAndHeaders)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/messages", FakeResponse{200, "application/json", kMessage});
    ClaudeService service(QStringLiteral("sk-ant-0123456789"), server.url("/v1"));
    AIChatRequest req = request({msg(AIMessageRole::system, QStringLiteral("Rules")), msg(AIMessageRole::user, QStringLiteral("Q"))});
    req.temperature = 0.5;
    EXPECT_EQ(runTask(service.createChatCompletion(req)).content, QStringLiteral("Hi there"));
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.body,
              R"({"model":"claude-3-haiku-20240307","messages":[{"role":"user","content":"Rules"},)"
              R"({"role":"user","content":[{"type":"text","text":"Q"}]}],"max_tokens":1024,"temperature":0.5,"stream":false})");
    expectHeaders(r, {{"x-api-key", "sk-ant-0123456789"},
                      {"anthropic-version", "2023-06-01"},
                      {"anthropic-beta", "message-batches-2024-09-24,prompt-caching-2024-07-31,computer-use-2024-10-22"},
                      {"content-type", "application/json"},
                      {"accept", "application/json"}});
}

TEST(ClaudeService, EmptyKeySendsNoKeyHeader)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/messages", FakeResponse{200, "application/json", kMessage});
    ClaudeService service(QString(), server.url("/v1"));
    runTask(service.createChatCompletion(request({msg(AIMessageRole::user, QStringLiteral("Q"))})));
    EXPECT_EQ(server.lastRequest().headers.count("x-api-key"), 0u);
}

TEST(ClaudeService, ConversationConversion)
{
    const QString png = QStringLiteral("data:image/png;base64,iVBOR");
    struct Case {
        std::vector<AIMessage> messages;
        const char* expected;
    };
    const Case cases[] = {
        // Only the last system text counts, sent first; two user turns are not merged.
        {{msg(AIMessageRole::system, "A"), msg(AIMessageRole::system, "B"), msg(AIMessageRole::user, "Q")},
         R"([{"role":"user","content":"B"},{"role":"user","content":[{"type":"text","text":"Q"}]}])"},
        {{msg(AIMessageRole::system, ""), msg(AIMessageRole::user, "Q")},
         R"([{"role":"user","content":[{"type":"text","text":"Q"}]}])"},
        // A picture without text; media types from the format.
        {{msg(AIMessageRole::user, "", QStringList{png})},
         R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBOR"}}]}])"},
        {{msg(AIMessageRole::user, "x", QStringList{"data:image/bmp;base64,Qk0=", "https://web/pic.png",
                                                     "data:image/png;base64,AA,BB", "data:image/webp;base64,UklG",
                                                     "data:image/jpg;base64,/9j"})},
         R"([{"role":"user","content":[{"type":"text","text":"x"},)"
         R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"Qk0="}},)"
         R"({"type":"image","source":{"type":"base64","media_type":"image/webp","data":"UklG"}},)"
         R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j"}}]}])"},
        // Pictures travel with assistant turns too.
        {{msg(AIMessageRole::assistant, "", QStringList{"data:image/gif;base64,R0lG"})},
         R"([{"role":"assistant","content":[{"type":"image","source":{"type":"base64","media_type":"image/gif","data":"R0lG"}}]}])"},
        // A turn with neither text nor a usable picture is left out.
        {{msg(AIMessageRole::user, "Q"), msg(AIMessageRole::assistant, ""), msg(AIMessageRole::user, "", QStringList{"https://x"})},
         R"([{"role":"user","content":[{"type":"text","text":"Q"}]}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeService::convertMessages(c.messages).dump(), c.expected);
}

TEST(ClaudeService, MaxTokensIsReadAsAnInteger)
{
    const std::pair<Json, long long> cases[] = {
        {Json::object(), 1024},       {Json{{"max_tokens", 4096}}, 4096}, {Json{{"max_tokens", "4096"}}, 4096},
        {Json{{"max_tokens", "lots"}}, 1024}, {Json{{"max_tokens", 2048.0}}, 2048}, {Json{{"other", 5}}, 1024},
    };
    for (const auto& [extra, expected] : cases) {
        const Json body = ClaudeService::buildBody(request({msg(AIMessageRole::user, "Q")}, extra), true);
        EXPECT_EQ(body["max_tokens"], expected) << extra.dump();
        EXPECT_FALSE(body.contains("temperature"));
        EXPECT_EQ(body["stream"], true);
    }
}

TEST(ClaudeModels, NamesMapToCatalogueIds)
{
    const std::pair<const char*, const char*> cases[] = {
        {"claude-3.5-sonnet", "claude-3-5-sonnet-20240620"}, {"Claude-3-Opus", "claude-3-opus-20240229"},
        {"claude-3.5-sonnet-20241022", "claude-3-5-sonnet-20241022"}, {"claude-3.5-sonnet-latest", "claude-3-5-sonnet-latest"},
        {"claude-sonnet-4-latest", "claude-sonnet-4-latest"}, {"My-Model", "My-Model"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(ClaudeModels::getModel(QString::fromUtf8(name)), QString::fromUtf8(id));
}

TEST(ClaudeService, WholeReplyFailures)
{
    const std::pair<FakeResponse, const char*> cases[] = {
        {FakeResponse{200, "application/json", R"({"type":"message","content":[]})"}, "Empty response received"},
        {FakeResponse{200, "application/json", R"({"type":"message"})"}, "Unexpected reply"},
        {FakeResponse{400, "application/json", R"({"type":"error","error":{"type":"invalid_request_error"}})"},
         "status code 400"},
    };
    for (const auto& [response, expected] : cases) {
        FakeHttpServer server;
        server.reply("POST", "/v1/messages", response);
        ClaudeService service(QString(), server.url("/v1"));
        const QString error = failureOf(service.createChatCompletion(request({msg(AIMessageRole::user, "Q")})));
        EXPECT_TRUE(error.contains(QLatin1String(expected))) << error.toStdString();
    }
    FakeHttpServer server;
    server.reply("POST", "/v1/messages",
                 FakeResponse{200, "application/json", R"({"type":"message","content":[{"type":"tool_use","id":"t"}]})"});
    ClaudeService service(QString(), server.url("/v1"));
    EXPECT_EQ(runTask(service.createChatCompletion(request({msg(AIMessageRole::user, "Q")}))).content, QString());
}

// Blocks of shapes the API does not send are skipped, not thrown at the caller as the JSON
// library's own error.
TEST(ClaudeService, WholeReplySkipsBlocksOfOtherShapes)
{
    EXPECT_EQ(ClaudeService::replyText(R"({"content":[{"type":{"x":1},"text":"no"},"stray",5,{"type":"text","text":"yes"}]})"),
              QStringLiteral("yes"));
}

TEST(ClaudeService, StreamGivesOneChunkPerEvent)
{
    FakeResponse r;
    r.contentType = "text/event-stream";
    r.chunks = {event("message_start", R"(,"message":{"id":"m"})"),
                event("content_block_start", R"(,"index":0,"content_block":{"type":"text","text":""})"),
                event("ping"),
                event("content_block_delta", R"(,"index":0,"delta":{"type":"text_delta","text":"Hel"})"),
                event("content_block_delta", R"(,"index":0,"delta":{"type":"input_json_delta","partial_json":"{"})"),
                event("error", R"(,"error":{"type":"overloaded_error","message":"Overloaded"})"),
                event("content_block_delta", R"(,"index":0,"delta":{"type":"text_delta","text":"lo"})"),
                "event: bogus\ndata: not json\n\n",
                event("content_block_stop", R"(,"index":0)"),
                event("message_delta", R"(,"delta":{"stop_reason":"end_turn"})"),
                event("message_stop")};
    r.chunkDelayMs = 5;
    FakeHttpServer server;
    server.reply("POST", "/v1/messages", r);
    ClaudeService service(QString(), server.url("/v1"));
    const QStringList seen = describe(readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")}))));
    ASSERT_EQ(seen.size(), 11) << seen.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(seen.mid(0, 5), (QStringList{"", "", "", "Hel", ""}));
    EXPECT_EQ(seen[5], QStringLiteral("!Error(type: overloaded_error, message: Overloaded)"));
    EXPECT_EQ(seen[6], QStringLiteral("lo"));
    EXPECT_TRUE(seen[7].startsWith(QLatin1Char('!')));
    EXPECT_EQ(seen.mid(8), (QStringList{"", "", "|"}));
    EXPECT_EQ(bodyOf(server.lastRequest())["stream"], true);
}

TEST(ClaudeService, StreamFailuresArriveAsEvents)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/messages", FakeResponse{401, "application/json", R"({"error":{"message":"bad key"}})"});
    ClaudeService service(QString(), server.url("/v1"));
    const QStringList seen = describe(readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")}))));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("status code 401")) && seen[0].contains(QStringLiteral("bad key")))
        << seen[0].toStdString();

    FakeResponse cut;
    cut.contentType = "text/event-stream";
    cut.chunks = {event("content_block_delta", R"(,"index":0,"delta":{"type":"text_delta","text":"par"})")};
    cut.closeMidStream = true;
    server.reply("POST", "/v1/messages", cut);
    const auto events = readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")})));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].chunk.content, QStringLiteral("par"));
    for (const auto& ev : events) EXPECT_FALSE(ev.chunk.isDone);
}

// A stream that ends without "message_stop" was cut: the text that came stays and the reply
// ends interrupted, never marked done. The API's own error event says enough by itself.
TEST(ClaudeService, AStreamEndsInterruptedWithoutItsEndMark)
{
    const std::string text = event("content_block_delta", R"(,"index":0,"delta":{"type":"text_delta","text":"Hel"})");
    const std::string error = event("error", R"(,"error":{"type":"overloaded_error","message":"Overloaded"})");
    const QString cut = QStringLiteral("!The reply was interrupted: the stream ended without its end mark");
    struct Case {
        const char* name;
        std::vector<std::string> events;
        QStringList seen;
    };
    const Case cases[] = {
        {"after a text delta", {event("message_start", R"(,"message":{"id":"m"})"), text}, {"", "Hel", cut}},
        {"after the message delta", {text, event("message_delta", R"(,"delta":{"stop_reason":"end_turn"})")}, {"Hel", "", cut}},
        {"nothing at all", {}, {cut}},
        {"whole", {text, event("message_stop")}, {"Hel", "|"}},
        {"the API's error", {text, error}, {"Hel", "!Error(type: overloaded_error, message: Overloaded)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeResponse r;
        r.contentType = "text/event-stream";
        r.chunks = c.events;
        FakeHttpServer server;
        server.reply("POST", "/v1/messages", r);
        ClaudeService service(QString(), server.url("/v1"));
        EXPECT_EQ(describe(readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")})))), c.seen);
    }
}

TEST(ClaudeService, FixedModelsAndNoPictures)
{
    ClaudeService service(QString(), QStringLiteral("http://127.0.0.1:1"));
    QStringList models = runTask(service.getModelList());
    EXPECT_EQ(models.size(), 14);
    EXPECT_EQ(models[1], QStringLiteral("claude-3-7-sonnet-latest"));
    EXPECT_EQ(models.removeDuplicates(), 0);
    EXPECT_EQ(failureOf(service.createImage(QStringLiteral("cat"), Json::object())),
              QStringLiteral("Image generation is not supported by Claude service"));
}
