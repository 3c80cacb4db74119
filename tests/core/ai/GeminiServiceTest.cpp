#include "AITestSupport.h"
#include "core/ai/GeminiService.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {
const char* kPath = "/v1beta/models/gemini-2.0-flash:generateContent";
const char* kStreamPath = "/v1beta/models/gemini-2.0-flash:streamGenerateContent";

std::string reply(const std::string& text, const char* finish = "STOP")
{
    Json parts = Json::array();
    if (!text.empty()) parts.push_back(Json{{"text", text}});
    return Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", parts}}},
                                                 {"finishReason", finish}}})}}
        .dump();
}

AIChatRequest request(std::vector<AIMessage> messages, std::optional<Json> extra = std::nullopt,
                      std::optional<double> temperature = std::nullopt)
{
    AIChatRequest r;
    r.model = QStringLiteral("gemini-2.5-pro");
    r.messages = std::move(messages);
    r.extraParams = std::move(extra);
    r.temperature = temperature;
    return r;
}
}

TEST(GeminiService, WholeReplyUsesTheConfiguredModelAndExactBody)
{
    FakeHttpServer server;
    server.reply("POST", kPath, FakeResponse{200, "application/json", reply("Hello")});
    GeminiService service(QStringLiteral("AIzaKey1234567"), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
    const auto res = runTask(service.createChatCompletion(request({msg(AIMessageRole::user, "Q")})));
    EXPECT_EQ(res.content, QStringLiteral("Hello"));
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.body,
              R"({"model":"models/gemini-2.0-flash","contents":[{"role":"user","parts":[{"text":"Q"}]}],"safetySettings":[)"
              R"({"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},)"
              R"({"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},)"
              R"({"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},)"
              R"({"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}],)"
              R"("generationConfig":{"temperature":0.0}})");
    expectHeaders(r, {{"x-goog-api-key", "AIzaKey1234567"}, {"Content-Type", "application/json"}});
    EXPECT_FALSE(r.header("x-goog-api-client").empty());
}

TEST(GeminiService, EmptyKeyIsStillSentAndPrefixedModelsKeepTheirPrefix)
{
    const std::string body = reply("ok");
    RawCaptureServer server(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ")
                            + QByteArray::number(qsizetype(body.size())) + "\r\n\r\n" + QByteArray::fromStdString(body));
    GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("tunedModels/mine"));
    EXPECT_EQ(runTask(service.createChatCompletion(request({msg(AIMessageRole::user, "Q")}))).content, QStringLiteral("ok"));
    EXPECT_TRUE(server.received().startsWith("POST /v1beta/tunedModels/mine:generateContent HTTP/1.1\r\n"));
    EXPECT_TRUE(server.received().contains("\r\nx-goog-api-key: \r\n")) << server.received().constData();
    EXPECT_TRUE(server.received().contains("\"model\":\"tunedModels/mine\""));
}

TEST(GeminiService, ConversationConversion)
{
    struct Case {
        std::vector<AIMessage> messages;
        const char* expected;
    };
    const Case cases[] = {
        {{msg(AIMessageRole::system, "A"), msg(AIMessageRole::system, "B"), msg(AIMessageRole::user, "Q"),
          msg(AIMessageRole::assistant, "R"), msg(AIMessageRole::user, "Q2")},
         R"([{"role":"user","parts":[{"text":"A\nB\n\nQ"}]},{"role":"model","parts":[{"text":"R"}]},{"role":"user","parts":[{"text":"Q2"}]}])"},
        {{msg(AIMessageRole::system, "S"), msg(AIMessageRole::assistant, "R")}, R"([{"role":"model","parts":[{"text":"R"}]}])"},
        {{msg(AIMessageRole::user, "Q"), msg(AIMessageRole::system, "late")},
         R"([{"role":"user","parts":[{"text":"late\n\nQ"}]}])"},
        {{msg(AIMessageRole::user, "", QStringList{"data:image/jpeg;base64,/9j/AA==", "https://web/x.jpg", "data:image/png;base64,A,B"}),
          msg(AIMessageRole::assistant, "R", QStringList{"data:image/png;base64,AAAA"})},
         R"([{"role":"user","parts":[{"text":""},{"inlineData":{"data":"/9j/AA==","mimeType":"image/jpeg"}}]},{"role":"model","parts":[{"text":"R"}]}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(GeminiService::convertMessages(c.messages).dump(), c.expected);
    EXPECT_THROW(GeminiService::convertMessages({msg(AIMessageRole::user, "", QStringList{"data:image/png;base64,@@@"})}),
                 std::exception);
}

TEST(GeminiService, GenerationSettings)
{
    GeminiService service(QString(), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("gemini-1.5-pro"));
    struct Case {
        Json extra;
        std::optional<double> temperature;
        const char* expected;
    };
    const Case cases[] = {
        {Json::object(), 0.8, R"({"temperature":0.8})"},
        {Json{{"stopSequences", Json::array()}}, std::nullopt, R"({"temperature":0.0})"},
        {Json{{"stopSequences", "END"}}, std::nullopt, R"({"temperature":0.0})"},
        {Json{{"topK", 40}, {"topP", 0.9}, {"maxOutputTokens", 256}, {"stopSequences", {"a", 1}}, {"candidateCount", 1}},
         std::nullopt, R"({"candidateCount":1,"stopSequences":["a","1"],"maxOutputTokens":256,"temperature":0.0,"topP":0.9,"topK":40})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service.buildBody(request({msg(AIMessageRole::user, "Q")}, c.extra, c.temperature))["generationConfig"].dump(),
                  c.expected);
    for (const Json& bad : {Json{{"topP", 1}}, Json{{"maxOutputTokens", "256"}}, Json{{"topK", 1.5}}})
        EXPECT_THROW(service.buildBody(request({msg(AIMessageRole::user, "Q")}, bad)), std::exception) << bad.dump();
}

TEST(GeminiService, WrongSettingFailsBeforeSending)
{
    FakeHttpServer server;
    server.reply("POST", kPath, FakeResponse{200, "application/json", reply("x")});
    GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
    const auto bad = request({msg(AIMessageRole::user, "Q")}, Json{{"topP", 1}});
    EXPECT_FALSE(failureOf(service.createChatCompletion(bad)).isEmpty());
    const QStringList seen = describe(readStream(service.createChatCompletionStream(bad)));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].startsWith(QLatin1Char('!')));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(GeminiService, WholeReplyOutcomes)
{
    struct Case {
        std::string first;
        std::optional<FakeResponse> probe;
        const char* expected; // the text, or "!" + error
    };
    const Case cases[] = {
        {reply("cut short", "MAX_TOKENS"), std::nullopt, "cut short"},
        {reply("kept", "SAFETY"), std::nullopt, "kept"},
        {reply("", "SAFETY"), std::nullopt, "!Generated content filtered by safety"},
        {reply("", "RECITATION"), std::nullopt, "!Generated content detected as recitation"},
        {reply("", "OTHER"), std::nullopt, "!Generated content filtered by other"},
        {R"({"candidates":[]})", std::nullopt, "!Empty response received"},
        {reply("", "STOP"), FakeResponse{200, "application/json", reply("你好！")}, "!API normal work but empty content"},
        {reply("", "STOP"), FakeResponse{200, "application/json", reply("")}, "!API empty content check api key and config"},
        {reply("", "STOP"), FakeResponse{500, "application/json", "{}"},
         "!API connection or config problem check api key and network"},
        {reply("", "STOP"), FakeResponse{200, "application/json", reply("", "SAFETY")},
         "!API connection or config problem check api key and network"},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        auto count = std::make_shared<std::atomic<int>>(0);
        const std::string first = c.first;
        const FakeResponse probe = c.probe.value_or(FakeResponse{});
        server.on("POST", kPath, [=](const RecordedRequest&) {
            return (*count)++ == 0 ? FakeResponse{200, "application/json", first} : probe;
        });
        GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
        QString got;
        try {
            got = runTask(service.createChatCompletion(request({msg(AIMessageRole::user, "Q")}))).content;
        } catch (const std::exception& e) {
            got = QStringLiteral("!") + QString::fromUtf8(e.what());
        }
        EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.first;
        EXPECT_EQ(int(server.requestCount()), c.probe ? 2 : 1) << c.first;
        if (c.probe) {
            EXPECT_EQ(server.lastRequest().body,
                      std::string(R"({"model":"models/gemini-2.0-flash","contents":[{"role":"user","parts":[{"text":"你好"}]}],)")
                          + R"("safetySettings":)" + bodyOf(server.requests()[0])["safetySettings"].dump()
                          + R"(,"generationConfig":{"maxOutputTokens":10,"temperature":0.7}})");
        }
    }
}

TEST(GeminiService, WholeReplyErrors)
{
    const std::pair<FakeResponse, const char*> cases[] = {
        {FakeResponse{503, "application/json", "overloaded"}, "Server Error [503]: overloaded"},
        {FakeResponse{400, "application/json", R"({"error":{"code":400,"message":"API key not valid","status":"INVALID_ARGUMENT"}})"},
         "API key not valid"},
        {FakeResponse{200, "application/json", reply("x", "WEIRD_REASON")}, "Unexpected reply"},
    };
    for (const auto& [response, expected] : cases) {
        FakeHttpServer server;
        server.reply("POST", kPath, response);
        AIHttpSettings::setRetryBaseDelayMs(1);
        GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
        const QString error = failureOf(service.createChatCompletion(request({msg(AIMessageRole::user, "Q")})));
        EXPECT_TRUE(error.contains(QLatin1String(expected))) << error.toStdString();
        // Only a busy server is asked again.
        EXPECT_EQ(server.requestCount(), response.status == 503 ? 4u : 1u);
    }
}

TEST(GeminiService, StreamEndsWithADoneChunk)
{
    FakeHttpServer server;
    server.reply("POST", kStreamPath,
                 FakeHttpServer::sse({reply("One "), R"({"usageMetadata":{}})", reply("two"), reply("", "STOP")}, 5));
    GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
    const QStringList seen = describe(readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")}))));
    EXPECT_EQ(seen, (QStringList{"One ", "", "two", "", "|"}));
    EXPECT_EQ(server.lastRequest().query, "alt=sse");
}

// A stream cut before any candidate's finish reason ends interrupted, its text kept; the
// finish reason, wherever it comes, makes it whole.
TEST(GeminiService, AStreamEndsInterruptedWithoutAFinishReason)
{
    const QString cut = QStringLiteral("!The reply was interrupted: the stream ended without its end mark");
    const std::string unfinished = R"({"candidates":[{"content":{"role":"model","parts":[{"text":"One "}]}}]})";
    struct Case {
        const char* name;
        std::vector<std::string> events;
        QStringList seen;
    };
    const Case cases[] = {
        {"cut after text", {unfinished, R"({"usageMetadata":{}})"}, {"One ", "", cut}},
        {"nothing at all", {}, {cut}},
        {"a null finish reason", {R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":null}]})"}, {"a", cut}},
        {"finished", {unfinished, reply("two", "MAX_TOKENS")}, {"One ", "two", "|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.reply("POST", kStreamPath, FakeHttpServer::sse(c.events));
        GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
        EXPECT_EQ(describe(readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")})))), c.seen);
    }
}

TEST(GeminiService, StreamFailuresEndWithoutDone)
{
    const std::vector<std::string> blocked = {reply("a"), reply("", "SAFETY"), reply("never")};
    const std::vector<std::string> prompt = {R"({"promptFeedback":{"blockReason":"SAFETY"}})"};
    for (const auto& events : {blocked, prompt}) {
        FakeHttpServer server;
        server.reply("POST", kStreamPath, FakeHttpServer::sse(events));
        GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
        const QStringList seen = describe(readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")}))));
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_TRUE(seen.last().startsWith(QLatin1String("!"))) << seen.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(seen.contains(QStringLiteral("never")));
        EXPECT_FALSE(seen.contains(QStringLiteral("|")));
    }
    FakeHttpServer server;
    server.reply("POST", kStreamPath, FakeResponse{403, "application/json", R"({"error":{"message":"denied"}})"});
    GeminiService service(QString(), server.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
    const QStringList seen = describe(readStream(service.createChatCompletionStream(request({msg(AIMessageRole::user, "Q")}))));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("denied")));
}

TEST(GeminiService, FixedModelsAndNoPictures)
{
    GeminiService service(QString(), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("gemini-1.5-pro"));
    EXPECT_EQ(runTask(service.getModelList()).size(), 13);
    EXPECT_EQ(failureOf(service.createImage(QStringLiteral("cat"), Json::object())),
              QStringLiteral("Image generation is not supported by Gemini service"));
    EXPECT_EQ(GeminiService::truncateForLog(QString(100, QLatin1Char('a'))), QString(100, QLatin1Char('a')));
    EXPECT_EQ(GeminiService::truncateForLog(QString(60, QLatin1Char('a')) + QString(60, QLatin1Char('b'))),
              QString(50, QLatin1Char('a')) + QStringLiteral("...") + QString(50, QLatin1Char('b')));
}
