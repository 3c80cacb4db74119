#include "AITestSupport.h"
#include "core/ai/AIErrorText.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/OpenAIClientFactory.h"
#include "core/ai/OpenAIService.h"
#include "core/l10n/Tx.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {
const char* kCompletion =
    R"({"id":"c1","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"Hello there","reasoning_content":"hidden"},"finish_reason":"stop"}]})";

std::string deltaChunk(const std::string& content, const char* finish = nullptr)
{
    Json c{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", content}}},
                                         {"finish_reason", finish ? Json(finish) : Json()}}})}};
    return c.dump();
}

AIChatRequest simpleRequest(std::optional<double> temperature = std::nullopt)
{
    AIChatRequest r;
    r.model = QStringLiteral("gpt-x");
    r.messages = {msg(AIMessageRole::user, QStringLiteral("Hi"))};
    r.temperature = temperature;
    return r;
}
}

TEST(OpenAIService, WholeReplySendsTheExactBodyAndHeaders)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", FakeResponse{200, "application/json", kCompletion});
    OpenAIService service(QStringLiteral("sk-secret-key-123456"), server.url("/v1"));
    AIChatRequest req;
    req.model = QStringLiteral("gpt-x");
    req.messages = {msg(AIMessageRole::system, QStringLiteral("Be kind")),
                    msg(AIMessageRole::user, QStringLiteral("Hi")),
                    msg(AIMessageRole::assistant, QStringLiteral("Yo"), QStringList{"data:image/png;base64,AAAA"})};
    req.temperature = 0.8;
    const AIChatResponse res = runTask(service.createChatCompletion(req));
    EXPECT_EQ(res.content, QStringLiteral("Hello there"));

    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.body,
              R"({"model":"gpt-x","messages":[{"role":"system","content":"Be kind"},{"role":"user","content":"Hi"},)"
              R"({"role":"assistant","content":"Yo"}],"stream":false,"temperature":0.8})");
    expectHeaders(r, {{"authorization", "Bearer sk-secret-key-123456"},
                      {"content-type", "application/json"},
                      {"accept", "application/json"},
                      {"OpenAI-Beta", "assistants=v2"}});
}

TEST(OpenAIService, EmptyKeySendsNoAuthorization)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", FakeResponse{200, "application/json", kCompletion});
    OpenAIService service(QString(), server.url("/v1"));
    runTask(service.createChatCompletion(simpleRequest()));
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.headers.count("authorization") + r.headers.count("Authorization"), 0u);
}

TEST(OpenAIService, UserPicturesBecomePartsAndOtherRolesDropThem)
{
    OpenAIService service(QString(), QStringLiteral("http://127.0.0.1:1"));
    AIChatRequest req;
    req.model = QStringLiteral("m");
    req.messages = {msg(AIMessageRole::user, QString(), QStringList{"data:image/png;base64,AA", "https://x/y.jpg"}),
                    msg(AIMessageRole::system, QStringLiteral("s"), QStringList{"https://x/z.jpg"}),
                    msg(AIMessageRole::user, QStringLiteral("plain"), QStringList{})};
    const Json body = service.buildChatBody(req, true);
    EXPECT_EQ(body["messages"].dump(),
              R"([{"role":"user","content":[{"type":"text","text":""},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA","detail":"high"}},)"
              R"({"type":"image_url","image_url":{"url":"https://x/y.jpg","detail":"high"}}]},)"
              R"({"role":"system","content":"s"},{"role":"user","content":"plain"}])");
    EXPECT_EQ(body["stream"], true);
}

TEST(OpenAIService, AccountParametersAreReadFromText)
{
    struct Case {
        const char* params;
        std::optional<double> requestTemperature;
        const char* expectedTail; // everything after "messages"
    };
    const Case cases[] = {
        {R"({"max_tokens":"800","response_format":{"type":"json_object"}})", std::nullopt, R"("max_tokens":800,"stream":false})"},
        {R"({"max_tokens":"abc"})", std::nullopt, R"("stream":false})"},
        {R"({"temperature":"abc"})", 0.8, R"("stream":false,"temperature":0.8})"},
        {R"({"temperature":"0.5"})", 0.8, R"("stream":false,"temperature":0.5})"},
        {R"({"temperature":"0.5"})", std::nullopt, R"("stream":false,"temperature":0.5})"},
        {R"({"seed":"7"})", std::nullopt, R"("stream":false})"},
        {R"({"top_p":"0.9","frequency_penalty":"0.1","presence_penalty":"-0.2","max_tokens":" 4096 "})", std::nullopt,
         R"("frequency_penalty":0.1,"max_tokens":4096,"presence_penalty":-0.2,"stream":false,"top_p":0.9})"},
        {R"({})", 1.0, R"("stream":false,"temperature":1.0})"},
    };
    for (const auto& c : cases) {
        OpenAIService service(QString(), QStringLiteral("http://127.0.0.1:1"), Json::parse(c.params));
        const Json body = service.buildChatBody(simpleRequest(c.requestTemperature), false);
        const std::string text = body.dump();
        const std::string head = R"({"model":"gpt-x","messages":[{"role":"user","content":"Hi"}],)";
        EXPECT_EQ(text, head + c.expectedTail) << c.params;
    }
}

TEST(OpenAIService, WholeReplyFailures)
{
    struct Case {
        int status;
        const char* body;
        const char* expectedPart;
    };
    const Case cases[] = {
        {200, R"({"object":"chat.completion","created":1,"model":"m","choices":[]})", "Empty response received"},
        {200, R"({"object":"chat.completion","created":1,"model":"m","choices":[{"message":{"role":"assistant"}}]})", "Empty response received"},
        {200, R"({"created":1,"model":"m","object":"chat.completion"})", "\"choices\" is missing"},
        {200, R"({"choices":{"message":{"content":"x"}}})", "\"choices\""},
        {200, R"({"object":"x","created":1,"model":"m","choices":[{"index":0}]})", "\"message\""},
        {401, R"({"error":{"message":"Invalid API key sk-secret-key-123456"}})", "Unsuccessful response"},
        {200, "not json", "Unexpected reply"},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        server.reply("POST", "/v1/chat/completions", FakeResponse{c.status, "application/json", c.body});
        OpenAIService service(QStringLiteral("sk-secret-key-123456"), server.url("/v1"));
        const QString error = failureOf(service.createChatCompletion(simpleRequest()));
        EXPECT_TRUE(error.contains(QLatin1String(c.expectedPart))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("sk-secret-key-123456"))) << error.toStdString();
    }
}

// What a whole reply's text needs is its first choice's message; the members around it are read
// when they are there and not asked for.
TEST(OpenAIService, AWholeReplyNeedsOnlyItsFirstChoicesMessage)
{
    const char* replies[] = {
        R"({"choices":[{"message":{"role":"assistant","content":"fine"}}]})",
        R"({"id":"x","object":"chat.completion","model":"m","choices":[{"message":{"content":"fine"},"finish_reason":"stop"}]})",
        R"({"created":1,"choices":[{"message":{"content":"fine"}},{"index":1}]})",
    };
    for (const char* reply : replies) {
        FakeHttpServer server;
        server.reply("POST", "/v1/chat/completions", FakeResponse{200, "application/json", reply});
        OpenAIService service(QString(), server.url("/v1"));
        EXPECT_EQ(runTask(service.createChatCompletion(simpleRequest())).content, QStringLiteral("fine")) << reply;
    }
}

TEST(OpenAIService, StatusErrorCarriesAddressMethodStatusAndBody)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions",
                 FakeResponse{429, "application/json", R"({"error": {"message": "quota exceeded"}})"});
    OpenAIService service(QStringLiteral("k"), server.url("/v1"));
    const QString error = failureOf(service.createChatCompletion(simpleRequest()));
    EXPECT_TRUE(error.contains(QStringLiteral("POST"))) << error.toStdString();
    EXPECT_TRUE(error.contains(server.url("/v1/chat/completions"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("429"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral(R"({"error":{"message":"quota exceeded"}})"))) << error.toStdString();
}

TEST(OpenAIService, EmptyReplyMessageFollowsTheUiLanguage)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions",
                 FakeResponse{200, "application/json", R"({"object":"o","created":1,"model":"m","choices":[]})"});
    OpenAIService service(QString(), server.url("/v1"));
    UiLanguage::setChinese(true);
    EXPECT_EQ(failureOf(service.createChatCompletion(simpleRequest())), QStringLiteral("接收到空响应"));
}

TEST(OpenAIService, StreamIsLazyAndDeliversChunksInOrder)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions",
                 FakeHttpServer::sse({deltaChunk("Hel"), R"({"choices":[]})", R"({"id":"x"})", "not json",
                                      deltaChunk("lo"), deltaChunk(" end", "stop"), "[DONE]"},
                                     10));
    OpenAIService service(QString(), server.url("/v1"));
    AIChatStream stream = service.createChatCompletionStream(simpleRequest());
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 0u);
    const auto events = readStream(std::move(stream));
    const QStringList seen = describe(events);
    ASSERT_EQ(seen.size(), 6) << seen.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(seen[0], QStringLiteral("Hel"));
    EXPECT_EQ(seen[1], QString());
    EXPECT_EQ(seen[2], QString());
    EXPECT_TRUE(seen[3].startsWith(QLatin1Char('!')));
    EXPECT_EQ(seen[4], QStringLiteral("lo"));
    EXPECT_EQ(seen[5], QStringLiteral(" end|"));
    EXPECT_EQ(bodyOf(server.lastRequest())["stream"], true);
}

TEST(OpenAIService, StreamReassemblesLinesAndCharactersSplitAcrossReads)
{
    const std::string line = "data: " + deltaChunk("你好") + "\n\n";
    const size_t inChar = line.find("你") + 1; // inside the first character's bytes
    const size_t inLine = line.find("content");
    FakeResponse r;
    r.contentType = "text/event-stream";
    r.chunks = {line.substr(0, inLine), line.substr(inLine, inChar - inLine), line.substr(inChar),
                "data: " + deltaChunk("!", "length") + "\r\n\r\n"};
    r.chunkDelayMs = 40;
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", r);
    OpenAIService service(QString(), server.url("/v1"));
    const QStringList seen = describe(readStream(service.createChatCompletionStream(simpleRequest())));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("你好"), QStringLiteral("!|")}));
}

TEST(OpenAIService, StreamErrorsArriveAsEvents)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", FakeResponse{401, "application/json", R"({"error":"bad key"})"});
    OpenAIService service(QString(), server.url("/v1"));
    const QStringList seen = describe(readStream(service.createChatCompletionStream(simpleRequest())));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("401"))) << seen[0].toStdString();
    EXPECT_TRUE(seen[0].contains(QStringLiteral("bad key")));
}

TEST(OpenAIService, StreamCutOffMidwayClosesWithoutDone)
{
    FakeHttpServer server;
    FakeResponse r = FakeHttpServer::sse({deltaChunk("part")}, 0);
    r.closeMidStream = true;
    server.reply("POST", "/v1/chat/completions", r);
    OpenAIService service(QString(), server.url("/v1"));
    const auto events = readStream(service.createChatCompletionStream(simpleRequest()));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().chunk.content, QStringLiteral("part"));
    for (const auto& ev : events) EXPECT_FALSE(ev.chunk.isDone);
}

TEST(OpenAIService, ImageSizeModelAndResultForms)
{
    struct Case {
        Json options;
        std::optional<QString> serviceModel;
        const char* reply;
        const char* expectedBody;
        const char* expectedResult;
    };
    const Case cases[] = {
        {Json{{"size", "512x512"}}, std::nullopt, R"({"created":1,"data":[{"url":"https://img/1.png"}]})",
         R"({"prompt":"cat","model":"gpt-4o-mini","size":"1024x1024"})", R"({"url":"https://img/1.png"})"},
        {Json{{"size", "1792X1024"}}, QStringLiteral("dall-e-3"), R"({"created":1,"data":[{"url":"","b64_json":"QUJD"}]})",
         R"({"prompt":"cat","model":"dall-e-3","size":"1792x1024"})", R"({"base64":"QUJD","mime":"image/png"})"},
        {Json{{"model", "other"}, {"size", "1024x1792"}}, QStringLiteral("dall-e-3"), R"({"created":1,"data":[{"url":"u"}]})",
         R"({"prompt":"cat","model":"other","size":"1024x1792"})", R"({"url":"u"})"},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        server.reply("POST", "/v1/images/generations", FakeResponse{200, "application/json", c.reply});
        OpenAIService service(QString(), server.url("/v1"), std::nullopt, c.serviceModel);
        const Json result = runTask(service.createImage(QStringLiteral("cat"), c.options));
        EXPECT_EQ(server.lastRequest().body, c.expectedBody);
        EXPECT_EQ(result.dump(), c.expectedResult);
    }
}

TEST(OpenAIService, ImageFailures)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"created":1,"data":[]})", "Empty response received"},
        {R"({"created":1,"data":[{"revised_prompt":"x"}]})", "API response missing data field"},
        {R"({"data":[{"url":"u"}]})", "\"created\""},
    };
    for (const auto& [reply, expected] : cases) {
        FakeHttpServer server;
        server.reply("POST", "/v1/images/generations", FakeResponse{200, "application/json", reply});
        OpenAIService service(QString(), server.url("/v1"));
        const QString error = failureOf(service.createImage(QStringLiteral("cat"), Json::object()));
        EXPECT_TRUE(error.contains(QLatin1String(expected))) << error.toStdString();
    }
}

TEST(OpenAIService, ModelListKeepsTheProvidersOrder)
{
    FakeHttpServer server;
    server.reply("GET", "/v1/models",
                 FakeResponse{200, "application/json", R"({"object":"list","data":[{"id":"b"},{"id":"a"},{"id":"c"}]})"});
    OpenAIService service(QStringLiteral("key"), server.url("/v1"));
    EXPECT_EQ(runTask(service.getModelList()), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(server.lastRequest().header("OpenAI-Beta"), "assistants=v2");
    EXPECT_EQ(server.lastRequest().headers.count("content-type"), 0u);

    server.reply("GET", "/v1/models", FakeResponse{200, "application/json", R"({"data":[{"name":"x"}]})"});
    EXPECT_TRUE(failureOf(service.getModelList()).contains(QStringLiteral("\"id\"")));
}

TEST(OpenAIService, LoggedBodiesCutLongPictureData)
{
    const QString fifty = QStringLiteral("data:image/png;base64,") + QString(28, QLatin1Char('A'));
    ASSERT_EQ(fifty.size(), 50);
    const QString fiftyOne = fifty + QLatin1Char('B');
    const Json body{{"messages", Json::array({Json{{"image_url", Json{{"url", ss(fifty)}}}},
                                              Json{{"image_url", Json{{"url", ss(fiftyOne)}}}},
                                              Json{{"url", "https://long/" + std::string(80, 'x')}}})}};
    const Json logged = Json::parse(ss(OpenAIService::shortenForLog(QByteArray::fromStdString(body.dump()))));
    EXPECT_EQ(qs(logged["messages"][0]["image_url"]["url"]), fifty);
    EXPECT_EQ(qs(logged["messages"][1]["image_url"]["url"]), fifty + QStringLiteral("...[truncated]"));
    EXPECT_EQ(logged["messages"][2]["url"], body["messages"][2]["url"]);
    EXPECT_EQ(OpenAIService::shortenForLog("not json"), QStringLiteral("not json"));
}

TEST(OpenAIService, DisposeCutsOffRequestsUnderWay)
{
    FakeHttpServer server;
    FakeResponse slow{200, "application/json", kCompletion};
    slow.delayMs = 800;
    server.reply("POST", "/v1/chat/completions", slow);
    OpenAIService service(QString(), server.url("/v1"));
    auto task = service.createChatCompletion(simpleRequest());
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    service.dispose();
    const QString error = failureOf(std::move(task));
    EXPECT_TRUE(error.contains(QStringLiteral("Response error"))) << error.toStdString();
}

TEST(OpenAIClientFactory, ImageClientPrefersImageKeysAndCountsDefaultAsAValue)
{
    FakeHttpServer server;
    server.reply("POST", "/img/images/generations", FakeResponse{200, "application/json", R"({"created":1,"data":[{"url":"u"}]})"});
    const ApiConfig config{{"apiKey", "main-key"}, {"apiBaseUrl", "http://unused"}, {"imageApiKey", "default"},
                           {"imageApiUrl", ss(server.url("/img//"))}};
    auto client = OpenAIClientFactory::createImageClient(config);
    EXPECT_EQ(client->baseUrl(), server.url("/img"));
    runTask(client->createImage(QStringLiteral("p"), Json::object()));
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer default");
}

// A provider that fails during a stream says so in an event of its own, the status 200 being
// out already: its message shows as a refusal's would, and the reply ends there, failed. A
// stream that ends without its end mark ("[DONE]" or a finish reason) is an interrupted reply.
TEST(OpenAIService, AStreamEndsFailedAtTheProvidersErrorOrWithoutItsEndMark)
{
    const std::string badKey = R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}})";
    struct Case {
        const char* name;
        std::vector<std::string> events;
        QStringList texts;      // the chunks before the failure
        const char* failure;    // the headline of the last event, "" when the reply ends whole
    };
    const Case cases[] = {
        {"an error at once", {badKey}, {}, "Incorrect API key provided."},
        {"an error after some text", {deltaChunk("Hel"), deltaChunk("lo"), badKey, deltaChunk("never")}, {"Hel", "lo"},
         "Incorrect API key provided."},
        {"an error with a plain text", {deltaChunk("a"), R"({"error":"server overloaded"})"}, {"a"}, "server overloaded"},
        {"no end mark", {deltaChunk("Hel"), deltaChunk("lo")}, {"Hel", "lo"}, "The reply was interrupted"},
        {"nothing at all", {}, {}, "The reply was interrupted"},
        {"a finish reason, no [DONE]", {deltaChunk("Hel"), deltaChunk("lo", "stop")}, {"Hel", "lo|"}, ""},
        {"[DONE], no finish reason", {deltaChunk("Hel"), "[DONE]"}, {"Hel"}, ""},
        {"an error member that is null", {R"({"error":null,"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]})"}, {"ok|"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.reply("POST", "/v1/chat/completions", FakeHttpServer::sse(c.events));
        OpenAIService service(QStringLiteral("sk-test-0123456789abcdef"), server.url("/v1"));
        const auto events = readStream(service.createChatCompletionStream(simpleRequest()));
        QStringList texts;
        QStringList failures;
        for (const auto& ev : events) {
            if (ev.isError()) failures << *ev.error;
            else texts << ev.chunk.content + (ev.chunk.isDone ? QStringLiteral("|") : QString());
        }
        EXPECT_EQ(texts, c.texts);
        if (!*c.failure) {
            EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        ASSERT_EQ(failures.size(), 1) << failures.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(events.back().isError()) << "the reply went on after its failure";
        EXPECT_TRUE(AIErrorText::headline(failures[0]).startsWith(QLatin1String(c.failure))) << failures[0].toStdString();
        EXPECT_FALSE(failures[0].contains(QStringLiteral("sk-test-0123456789abcdef")));
    }
}

namespace {
QCoro::Task<std::pair<qint64, QStringList>> countEvents(AIChatStream stream)
{
    std::pair<qint64, QStringList> out{0, {}};
    QCORO_FOREACH(const AIStreamEvent& ev, stream) {
        if (ev.isError()) out.second << *ev.error;
        else ++out.first;
    }
    co_return out;
}
}

// A million small events arriving together are handed on one after another, whatever the build
// (the sanitizer build included) does with the generator's calls.
TEST(OpenAIService, AMillionEventsInOneBurstAreAllHandedOn)
{
    const int n = 1000000;
    QByteArray body;
    body.reserve(n * 9 + 32);
    for (int i = 0; i < n; ++i) body += "data: {}\n";
    body += "data: [DONE]\n";
    RawCaptureServer server("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + QByteArray::number(body.size())
                            + "\r\n\r\n" + body);
    OpenAIService service(QString(), server.url(QStringLiteral("/v1")));
    const auto [count, failures] = runTask(countEvents(service.createChatCompletionStream(simpleRequest())), 120000);
    EXPECT_EQ(count, n);
    EXPECT_TRUE(failures.isEmpty()) << failures.value(0).toStdString();
}

TEST(OpenAIService, BusyServerIsAskedAgainForWholeAndStreamedReplies)
{
    AIHttpSettings::setRetryBaseDelayMs(1);
    FakeHttpServer server;
    auto count = std::make_shared<std::atomic<int>>(0);
    server.on("POST", "/v1/chat/completions", [count](const RecordedRequest& r) {
        if ((*count)++ % 3 != 2) return FakeResponse{503, "application/json", R"({"error":"busy"})"};
        return r.body.find("\"stream\":true") != std::string::npos
                   ? FakeHttpServer::sse({deltaChunk("ok", "stop")})
                   : FakeResponse{200, "application/json", kCompletion};
    });
    OpenAIService service(QString(), server.url("/v1"));
    EXPECT_EQ(runTask(service.createChatCompletion(simpleRequest())).content, QStringLiteral("Hello there"));
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(describe(readStream(service.createChatCompletionStream(simpleRequest()))), QStringList{"ok|"});
    EXPECT_EQ(server.requestCount(), 6u);
}

namespace {
// Reads the first event of a stream and drops the stream.
QCoro::Task<QString> firstEventOnly(AIChatStream stream)
{
    auto it = co_await stream.begin();
    QString first = it != stream.end() ? (*it).chunk.content : QStringLiteral("<none>");
    co_return first;
}
}

TEST(OpenAIService, StreamOutlivesItsServiceAndCanBeDroppedEarly)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions",
                 FakeHttpServer::sse({deltaChunk("a"), deltaChunk("b"), deltaChunk("c", "stop")}, 30));
    auto service = std::make_unique<OpenAIService>(QString(), server.url("/v1"));
    AIChatStream whole = service->createChatCompletionStream(simpleRequest());
    AIChatStream early = service->createChatCompletionStream(simpleRequest());
    service.reset();
    EXPECT_EQ(describe(readStream(std::move(whole))), (QStringList{"a", "b", "c|"}));
    EXPECT_EQ(runTask(firstEventOnly(std::move(early))), QStringLiteral("a"));
    waitUntil([] { return false; }, 150); // the cut-off reply winds down without touching freed memory
}

// Each streamed chunk as the reader takes it: the text of the first choice's delta and whether
// it ends the reply, whatever the chunk's shape; a chunk that is no JSON object, or whose first
// choice is none, is an unexpected reply naming the chunk.
TEST(OpenAIService, EveryShapeOfAStreamedChunkReadsAsItsRecordSays)
{
    struct Case {
        const char* chunk;
        const char* content; // null: an error
        bool done;
    };
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::vector<Case> cases{
        {R"({"choices":[{"delta":{"content":"Hi"},"finish_reason":null}]})", "Hi", false},
        {R"({"choices":[{"delta":{"role":"assistant","content":"你好🙂"}}]})", "你好🙂", false},
        {R"({"choices":[{"delta":{"content":"a\nb\"c\u00e9"}}]})", "a\nb\"cé", false},
        {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", "", true},
        {R"({"choices":[{"delta":{"content":"end"},"finish_reason":"length"}]})", "end", true},
        {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"tool_calls"}]})", "x", true},
        {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"content_filter"}]})", "x", true},
        {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"function_call"}]})", "x", true},
        {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"something_else"}]})", "x", false},
        {R"({"choices":[{"delta":{"content":"x"},"finish_reason":1}]})", "x", false},
        {R"({"choices":[{"delta":{"content":"old","content":"new"}}]})", "new", false}, // the last of a key twice
        {R"({"choices":[{"delta":{"content":"x"}}],"choices":[]})", "", false},
        {R"({"choices":[{"delta":{"content":5}}]})", "", false},
        {R"({"choices":[{"delta":"content"}]})", "", false},
        {R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})", "one", false},
        {R"({"choices":[]})", "", false},
        {R"({"choices":{}})", "", false},
        {R"({"usage":{"total_tokens":18446744073709551616}})", "", false}, // past 64 bits
        {R"({"id":"x"})", "", false},
        {R"({"choices":["text"]})", nullptr, false},
        {R"({"choices":[null]})", nullptr, false},
        {R"(["choices"])", nullptr, false},
        {R"({"choices":[{"delta":{"content":"cut)", nullptr, false},
        {"not json", nullptr, false},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        const AIStreamEvent ev = OpenAIService::streamEvent(QString::fromUtf8(c.chunk));
        if (!c.content) {
            ASSERT_TRUE(ev.isError()) << c.chunk;
            EXPECT_TRUE(ev.error->startsWith("Unexpected reply from the provider: ")) << c.chunk;
            EXPECT_TRUE(ev.error->contains(QString::fromUtf8(c.chunk).left(20))) << c.chunk;
            continue;
        }
        ASSERT_FALSE(ev.isError()) << c.chunk << " " << ev.error->toStdString();
        EXPECT_EQ(ev.chunk.content, QString::fromUtf8(c.content)) << c.chunk;
        EXPECT_EQ(ev.chunk.isDone, c.done) << c.chunk;
    }
    // Nesting past the input limit is refused, not read.
    const AIStreamEvent tooDeep = OpenAIService::streamEvent(QString::fromStdString(R"({"choices":)" + deep + "}"));
    EXPECT_TRUE(tooDeep.isError());
}
