#include "core/livepage/LivePageModelCalls.h"
#include "core/media/SpeechAudio.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
const char* kReply = R"({"id":"x","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"pong"},"finish_reason":"stop"}]})";

// Two OpenAI-compatible endpoints: the account's main one and a second for a purpose.
struct Endpoints {
    FakeHttpServer main, other;
    Endpoints()
    {
        main.reply("POST", "/v1/chat/completions", FakeResponse{200, "application/json", kReply});
        other.reply("POST", "/v1/chat/completions", FakeResponse{200, "application/json", kReply});
    }
    ApiConfig api() const
    {
        return ApiConfig{{"apiSpec", "openai"}, {"apiBaseUrl", ss(main.baseUrl() + "/v1")}, {"apiKey", "sk-main-000000000"},
                         {"chatModel", "chat-m"}};
    }
    QString otherUrl() const { return other.baseUrl() + "/v1"; }
};

Json chat(const std::optional<ApiConfig>& api, const Json& args) { return runTask(LivePageModelCalls::aichat(api, args)); }

std::string sentModel(const FakeHttpServer& s) { return Json::parse(s.lastRequest().body)["model"].get<std::string>(); }
}

TEST(LivePageModelCalls, ChatPicksTheModelAndEndpointByType)
{
    struct Case {
        const char* what;
        Json extra;      // keys added to the account
        const char* type;
        bool toOther;    // the request goes to the purpose's endpoint
        const char* model;
    };
    Endpoints e;
    const Json summaryUrl = {{"summaryApiUrl", ss(e.otherUrl())}};
    const std::vector<Case> cases = {
        {"chat", Json::object(), "chat", false, "chat-m"},
        {"unknown type", {{"summaryModel", "sum-m"}}, "fast", false, "chat-m"},
        {"summary, any case", {{"summaryModel", "sum-m"}, {"summaryApiUrl", ss(e.otherUrl())}}, "Summary", true, "sum-m"},
        {"summary endpoint, no summary model", summaryUrl, "summary", true, "chat-m"},
        {"summary model and spec default", {{"summaryModel", "default"}, {"summaryApiSpec", "default"}, {"summaryApiUrl", "default"}}, "summary",
         false, "chat-m"},
        {"vision", {{"visionModel", "eye-m"}, {"visionApiUrl", ss(e.otherUrl())}, {"visionApiSpec", "default"}}, "VISION", true, "eye-m"},
    };
    for (const Case& c : cases) {
        e.main.clearRequests();
        e.other.clearRequests();
        ApiConfig api = e.api();
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) api[it.key()] = it.value();
        const Json result = chat(api, Json::array({Json::array({Json{{"role", "user"}, {"content", "ping"}}}), c.type}));
        EXPECT_EQ(result, (Json{{"response", "pong"}})) << c.what;
        const FakeHttpServer& hit = c.toOther ? e.other : e.main;
        ASSERT_EQ(hit.requestCount(), 1u) << c.what;
        EXPECT_EQ((c.toOther ? e.main : e.other).requestCount(), 0u) << c.what;
        EXPECT_EQ(sentModel(hit), c.model) << c.what;
    }
    // The account handed in is never changed.
    ApiConfig api = e.api();
    api["summaryModel"] = "sum-m";
    const ApiConfig before = api;
    chat(api, Json::array({Json::array({"x"}), "summary"}));
    EXPECT_EQ(api, before);
}

TEST(LivePageModelCalls, ChatMessagesAndFailures)
{
    Endpoints e;
    chat(e.api(), Json::array({Json::array({"hi", Json{{"content", 5}}, Json{{"role", "system"}, {"content", "s"}}, nullptr})}));
    const Json sent = Json::parse(e.main.lastRequest().body)["messages"];
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (Json{{"role", "user"}, {"content", "hi"}}));
    EXPECT_EQ(sent[1], (Json{{"role", "user"}, {"content", "5"}}));
    EXPECT_EQ(sent[2]["role"], "system");
    EXPECT_EQ(sent[3], (Json{{"role", "user"}, {"content", "null"}}));

    EXPECT_EQ(chat(e.api(), Json::array()), (Json{{"error", "messages parameter is required"}}));
    EXPECT_EQ(chat(std::nullopt, Json::array({Json::array()})), (Json{{"error", "API configuration not available"}}));
    ApiConfig noModel = e.api();
    noModel.erase("chatModel");
    EXPECT_EQ(chat(noModel, Json::array({Json::array()})), (Json{{"error", "No model available in API configuration"}}));
    EXPECT_TRUE(chat(e.api(), Json::array({"not a list"})).contains("error"));

    FakeHttpServer failing;
    failing.reply("POST", "/v1/chat/completions", FakeResponse{500, "application/json", R"({"error":{"message":"down"}})"});
    ApiConfig bad = e.api();
    bad["apiBaseUrl"] = ss(failing.baseUrl() + "/v1");
    EXPECT_TRUE(jsonString(chat(bad, Json::array({Json::array({"x"})})), "error").startsWith("Send message error: "));
}

TEST(LivePageModelCalls, Images)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/images/generations", FakeResponse{200, "application/json", R"({"created":1,"data":[{"url":"https://img/1.png"}]})"});
    const ApiConfig api{{"apiSpec", "openai"}, {"apiBaseUrl", ss(server.baseUrl() + "/v1")}, {"apiKey", "sk-img-0000000000"}, {"chatModel", "m"}};
    auto image = [&](const std::optional<ApiConfig>& a, const Json& args) { return runTask(LivePageModelCalls::aiimage(a, args)); };
    EXPECT_EQ(image(api, Json::array({Json{{"prompt", "a cat"}, {"options", {{"size", "1792x1024"}}}}})), (Json{{"url", "https://img/1.png"}}));
    EXPECT_EQ(Json::parse(server.lastRequest().body)["size"], "1792x1024");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(image(api, Json::array({Json{{"prompt", "   "}}})), (Json{{"error", "prompt is empty"}}));
    EXPECT_EQ(image(api, Json::array({"a cat"})), (Json{{"error", "payload required"}}));
    EXPECT_EQ(image(api, Json::array()), (Json{{"error", "payload required"}}));
    EXPECT_EQ(image(std::nullopt, Json::array({Json{{"prompt", "x"}}})), (Json{{"error", "API configuration not available"}}));
    EXPECT_EQ(server.requestCount(), 1u);
    ApiConfig claude = api;
    claude["apiSpec"] = "claude";
    EXPECT_TRUE(jsonString(image(claude, Json::array({Json{{"prompt", "x"}}})), "error").contains("not supported"));
}

TEST(LivePageModelCalls, SpeechGoesThroughTheMediaInterface)
{
    struct Seen {
        QString text;
        ApiConfig config;
        Json role;
        bool filter = false;
        int calls = 0;
    };
    auto seen = std::make_shared<Seen>();
    const QString mp3 = QDir::tempPath() + QStringLiteral("/kivel-livepage-speech-%1.mp3").arg(QCoreApplication::applicationPid());
    {
        QFile f(mp3);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("ID3\x00\x01", 5));
    }
    SpeechAudio::setGenerator([seen, mp3](QString text, ApiConfig config, Json role, bool filter) -> QCoro::Task<QString> {
        *seen = Seen{text, config, role, filter, seen->calls + 1};
        co_return mp3;
    });
    const ApiConfig api{{"apiBaseUrl", "https://main"}, {"apiKey", "k"}, {"chatModel", "chat-m"}, {"speechModel", "tts-1"},
                        {"speechApiUrl", "https://speech"}, {"speechApiKey", ""}};
    auto audio = [&](const Json& payload) { return runTask(LivePageModelCalls::aiaudio(api, Json::array({payload}))); };

    const Json ok = audio(Json{{"text", " Hello "}, {"roleConfig", {{"language_params", "en-US"}}}});
    EXPECT_EQ(ok["mime"], "audio/mpeg");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(ok["base64"].get<std::string>())), QByteArray("ID3\x00\x01", 5));
    EXPECT_EQ(seen->text, "Hello");
    EXPECT_TRUE(seen->filter);
    EXPECT_EQ(seen->role, (Json{{"language_params", "en-US"}}));
    EXPECT_EQ(jsonString(seen->config, "apiBaseUrl"), "https://speech");
    EXPECT_EQ(jsonString(seen->config, "apiKey"), "k");
    EXPECT_EQ(jsonString(seen->config, "speechModel"), "tts-1");

    for (const Json& off : {Json(false), Json("False")}) {
        audio(Json{{"text", "x"}, {"options", {{"enableSpeechFilter", off}}}});
        EXPECT_FALSE(seen->filter) << off.dump();
    }
    audio(Json{{"text", "x"}, {"roleConfig", "not a map"}});
    EXPECT_EQ(seen->role, Json::object());
    const int calls = seen->calls;
    EXPECT_EQ(audio(Json{{"text", "  "}}), (Json{{"error", "text is empty"}}));
    EXPECT_EQ(runTask(LivePageModelCalls::aiaudio(std::nullopt, Json::array({Json{{"text", "x"}}}))),
              (Json{{"error", "API configuration not available"}}));
    EXPECT_EQ(seen->calls, calls);

    ApiConfig noSpeechModel = api;
    noSpeechModel.erase("speechModel");
    runTask(LivePageModelCalls::aiaudio(noSpeechModel, Json::array({Json{{"text", "x"}}})));
    EXPECT_EQ(jsonString(seen->config, "speechModel"), "chat-m");

    // Until the voice subsystem installs a synthesiser, speech reports that it is unavailable.
    SpeechAudio::setGenerator(nullptr);
    EXPECT_EQ(audio(Json{{"text", "x"}}), (Json{{"error", "Speech synthesis is not available"}}));
    QFile::remove(mp3);
}
