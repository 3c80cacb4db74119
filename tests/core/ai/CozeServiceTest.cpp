#include "AITestSupport.h"
#include "core/ai/CozeService.h"
#include "core/common/Clock.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {
const char* kCreated = R"({"code":0,"data":{"id":"chat1","conversation_id":"conv1","status":"created"}})";

std::string status(const char* s)
{
    return std::string(R"({"code":0,"data":{"id":"chat1","status":")") + s + "\"}}";
}

AIChatRequest request()
{
    AIChatRequest r;
    r.model = QStringLiteral("ignored");
    r.messages = {msg(AIMessageRole::system, "S"), msg(AIMessageRole::user, "Q", QStringList{"data:image/png;base64,AA"}),
                  msg(AIMessageRole::assistant, "A")};
    r.temperature = 0.3;
    return r;
}

// A server that completes the chat on the `completeOn`-th status poll.
void serveChat(FakeHttpServer& server, int completeOn, const char* finalStatus, std::string messages)
{
    auto polls = std::make_shared<std::atomic<int>>(0);
    server.reply("POST", "/v3/chat", FakeResponse{200, "application/json", kCreated});
    server.on("GET", "/v3/chat/retrieve", [=](const RecordedRequest&) {
        const int n = ++*polls;
        return FakeResponse{200, "application/json", status(n >= completeOn ? finalStatus : "in_progress")};
    });
    server.reply("GET", "/v3/chat/message/list", FakeResponse{200, "application/json", messages});
}

std::string sseBody(const std::vector<std::pair<std::string, std::string>>& events)
{
    std::string out;
    for (const auto& [event, data] : events) {
        if (!event.empty()) out += "event:" + event + "\n";
        out += "data:" + data + "\n\n";
    }
    return out;
}

class CozeServiceTest : public ::testing::Test {
protected:
    void SetUp() override { CozeService::setPollIntervalMs(10); }
};
}

TEST_F(CozeServiceTest, WholeReplyCreatesPollsAndLists)
{
    FakeHttpServer server;
    serveChat(server, 3, "completed",
              R"({"code":0,"data":[{"role":"assistant","type":"verbose","content":"{}"},)"
              R"({"role":"assistant","type":"answer","content":"  The answer \n"},{"role":"assistant","type":"answer","content":"second"}]})");
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000123); });
    CozeService service(QStringLiteral("pat_secret_123456"), server.url("/v3//"), QStringLiteral("bot-9"));
    EXPECT_EQ(service.baseUrl(), server.url("/v3"));
    EXPECT_EQ(runTask(service.createChatCompletion(request())).content, QStringLiteral("The answer"));

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].path, "/v3/chat");
    EXPECT_EQ(reqs[0].body,
              R"({"bot_id":"bot-9","user_id":"kivel_user_1700000000123","auto_save_history":true,"additional_messages":[)"
              R"({"role":"user","content":"S","content_type":"text"},{"role":"user","content":"Q","content_type":"text"},)"
              R"({"role":"assistant","content":"A","content_type":"text"}]})");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer pat_secret_123456");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(reqs[i].path, "/v3/chat/retrieve");
        EXPECT_EQ(reqs[i].query, "conversation_id=conv1&chat_id=chat1");
    }
    EXPECT_EQ(reqs[4].path, "/v3/chat/message/list");
    EXPECT_EQ(reqs[4].query, "conversation_id=conv1&chat_id=chat1");
}

TEST_F(CozeServiceTest, EveryCallUsesANewUserId)
{
    FakeHttpServer server;
    serveChat(server, 1, "completed", R"({"data":[{"role":"assistant","type":"answer","content":"x"}]})");
    CozeService service(QString(), server.url("/v3"), QStringLiteral("b"));
    qint64 ms = 1000;
    Clock::setNow([&ms] { return QDateTime::fromMSecsSinceEpoch(ms); });
    runTask(service.createChatCompletion(request()));
    ms = 2000;
    runTask(service.createChatCompletion(request()));
    const auto reqs = server.requests();
    EXPECT_EQ(bodyOf(reqs[0])["user_id"], "kivel_user_1000");
    EXPECT_EQ(bodyOf(reqs[3])["user_id"], "kivel_user_2000");
}

TEST_F(CozeServiceTest, WholeReplyFailures)
{
    struct Case {
        FakeResponse create;
        const char* finalStatus;
        std::string messages;
        const char* expected;
    };
    const Case cases[] = {
        {FakeResponse{200, "application/json", kCreated}, "failed", "{}", "Chat not completed, status: failed"},
        {FakeResponse{200, "application/json", kCreated}, "requires_action", "{}", "Chat not completed, status: requires_action"},
        {FakeResponse{200, "application/json", R"({"data":{"id":"c"}})"}, "completed", "{}",
         "API response missing id or conversation id field"},
        {FakeResponse{200, "application/json", R"({"code":4100,"msg":"x"})"}, "completed", "{}", "API response missing data field"},
        {FakeResponse{200, "application/json", ""}, "completed", "{}", "API response empty"},
        {FakeResponse{201, "application/json", R"({"a":1})"}, "completed", "{}", R"(Create chat failed: 201 {"a":1})"},
        {FakeResponse{401, "application/json", R"({"msg":"bad token"})"}, "completed", "{}", "status code 401"},
        {FakeResponse{200, "application/json", kCreated}, "completed", R"({"data":[{"role":"user","type":"answer","content":"q"}]})",
         "No assistant reply message"},
        {FakeResponse{200, "application/json", kCreated}, "completed", R"({"data":{}})", "Unexpected reply"},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        serveChat(server, 1, c.finalStatus, c.messages);
        server.reply("POST", "/v3/chat", c.create);
        CozeService service(QStringLiteral("pat_secret_123456"), server.url("/v3"), QStringLiteral("b"));
        const QString error = failureOf(service.createChatCompletion(request()));
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("pat_secret_123456")));
    }
}

TEST_F(CozeServiceTest, StatusPollFailures)
{
    FakeHttpServer server;
    serveChat(server, 1, "completed", "{}");
    server.reply("GET", "/v3/chat/retrieve", FakeResponse{202, "application/json", R"({"x":1})"});
    CozeService service(QString(), server.url("/v3"), QStringLiteral("b"));
    EXPECT_TRUE(failureOf(service.createChatCompletion(request())).contains(QStringLiteral(R"(Get chat status failed: 202 {"x":1})")));
    server.reply("GET", "/v3/chat/retrieve", FakeResponse{200, "application/json", R"({"code":0})"});
    EXPECT_TRUE(failureOf(service.createChatCompletion(request())).contains(QStringLiteral("Unexpected reply")));
}

TEST_F(CozeServiceTest, PollingGivesUpEventually)
{
    FakeHttpServer server;
    serveChat(server, 1000000, "completed", "{}");
    CozeService::setPollIntervalMs(1);
    CozeService service(QString(), server.url("/v3"), QStringLiteral("b"));
    const QString error = failureOf(service.createChatCompletion(request()));
    EXPECT_TRUE(error.contains(QStringLiteral("in_progress"))) << error.toStdString();
    EXPECT_EQ(int(server.requestCount()), 1 + CozeService::kMaxPolls);
}

TEST_F(CozeServiceTest, StreamReadsEventsAndStopsAtTheEnd)
{
    const char* kCut = "!The reply was interrupted: the stream ended without its end mark";
    struct Case {
        std::vector<std::pair<std::string, std::string>> events;
        QStringList expected;
    };
    const Case cases[] = {
        {{{"conversation.message.delta", R"({"content":"Hel"})"}, {"conversation.message.delta", R"({"content":"lo"})"},
          {"conversation.chat.completed", R"({"usage":{}})"}, {"conversation.message.delta", R"({"content":"never"})"}},
         {"Hel", "lo", "|"}},
        {{{"conversation.message.delta", R"({"content":""})"}, {"done", "\"[DONE]\""}}, {"|"}},
        {{{"conversation.chat.created", "{}"}, {"", "[DONE]"}}, {"|"}},
        // A second data line without a new event line is ignored.
        {{{"conversation.message.delta", R"({"content":"a"})"}, {"", R"({"content":"b"})"}}, {"a", kCut}},
        // An unreadable data line keeps the current event.
        {{{"conversation.message.delta", "not json"}, {"", R"({"content":"c"})"}}, {"c", kCut}},
        {{{"ERROR", R"({"error_information":{"err_msg":"quota"}})"}, {"conversation.message.delta", R"({"content":"x"})"}},
         {"!quota"}},
        {{{"ERROR", R"({"message":"m"})"}}, {"!m"}},
        {{{"ERROR", "{}"}}, {"!Unknown error"}},
        // Without any of its end marks the reply was cut: its text stays, it ends interrupted.
        {{{"conversation.message.delta", R"({"content":"end"})"}}, {"end", kCut}},
        {{{"conversation.chat.created", "{}"}}, {kCut}},
        {{}, {kCut}},
    };
    for (const auto& c : cases) {
        FakeHttpServer server;
        server.reply("POST", "/v3/chat", FakeResponse{200, "text/event-stream", sseBody(c.events)});
        CozeService service(QString(), server.url("/v3"), QStringLiteral("b"));
        EXPECT_EQ(describe(readStream(service.createChatCompletionStream(request()))), c.expected)
            << sseBody(c.events);
    }
}

TEST_F(CozeServiceTest, StreamStartsAtOnceAndKeepsEventsUntilRead)
{
    FakeHttpServer server;
    server.reply("POST", "/v3/chat",
                 FakeResponse{200, "text/event-stream",
                              sseBody({{"conversation.message.delta", R"({"content":"你好"})"}, {"done", "{}"}})});
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(42); });
    CozeService service(QStringLiteral("pat_secret_123456"), server.url("/v3"), QStringLiteral("b"));
    AIChatStream stream = service.createChatCompletionStream(request());
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.body, R"({"bot_id":"b","user_id":"kivel_user_42","auto_save_history":false,"stream":true,"additional_messages":[)"
                      R"({"role":"user","content":"S","content_type":"text"},{"role":"user","content":"Q","content_type":"text"},)"
                      R"({"role":"assistant","content":"A","content_type":"text"}]})");
    EXPECT_EQ(r.header("Accept"), "text/event-stream");
    waitUntil([] { return false; }, 100); // the reply is in before anyone listens
    EXPECT_EQ(describe(readStream(std::move(stream))), (QStringList{"你好", "|"}));
}

TEST_F(CozeServiceTest, StreamStatusFailures)
{
    const std::pair<FakeResponse, const char*> cases[] = {
        {FakeResponse{202, "text/event-stream", "data:[DONE]\n\n"}, "!Stream message error: 202"},
        {FakeResponse{401, "application/json", R"({"msg":"bad"})"}, "status code 401"},
    };
    for (const auto& [response, expected] : cases) {
        FakeHttpServer server;
        server.reply("POST", "/v3/chat", response);
        CozeService service(QString(), server.url("/v3"), QStringLiteral("b"));
        const QStringList seen = describe(readStream(service.createChatCompletionStream(request())));
        ASSERT_EQ(seen.size(), 1);
        EXPECT_TRUE(seen[0].contains(QLatin1String(expected))) << seen[0].toStdString();
    }
}

TEST_F(CozeServiceTest, ModelListIsTheBotAndNoPictures)
{
    CozeService service(QString(), QStringLiteral("http://127.0.0.1:1/v3"), QStringLiteral("bot-1"));
    EXPECT_EQ(runTask(service.getModelList()), QStringList{"bot-1"});
    EXPECT_EQ(failureOf(service.createImage(QStringLiteral("cat"), Json::object())),
              QStringLiteral("Image generation is not supported by Coze service"));
}

TEST_F(CozeServiceTest, EveryStatusRequestWaitsTheWholeInterval)
{
    // The peer counts the time since the chat was created; a timer that fires a little early
    // asks too soon.
    CozeService::setPollIntervalMs(200);
    FakeHttpServer server;
    serveChat(server, 2, "completed", R"({"code":0,"data":[{"role":"assistant","type":"answer","content":"ok"}]})");
    CozeService service(QStringLiteral("pat_secret_123456"), server.url("/v3"), QStringLiteral("bot-9"));
    EXPECT_EQ(runTask(service.createChatCompletion(request())).content, QStringLiteral("ok"));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (int i = 1; i <= 2; ++i)
        EXPECT_GE(reqs[i].receivedAt - reqs[i - 1].receivedAt, std::chrono::milliseconds(200)) << "status request " << i;
}
