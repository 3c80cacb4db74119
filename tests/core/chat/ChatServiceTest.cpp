#include "ChatTestSupport.h"
#include "core/chat/ChatService.h"
#include "core/common/KivelError.h"
#include "core/l10n/LocaleService.h"

#include <gtest/gtest.h>

using namespace chattest;

namespace {
const Json kMessages = Json::array({Json{{"role", "system"}, {"content", "s"}}, Json{{"role", "user"}, {"content", "u"}}});

QString sendFailure(const Json& config, ChatCallOptions options = {})
{
    try {
        runTask(ChatService::sendMessage(config, kMessages, options));
    } catch (const KivelError& e) {
        return e.message();
    }
    return "<no failure>";
}
}

TEST(ChatServiceSentences, CutsAtRunsOfEndMarks)
{
    struct Case {
        const char* name;
        std::vector<QString> chunks;
        QStringList out; // pieces as fed, then "|" + the remainder given at the end
    };
    const std::vector<Case> cases = {
        {"two marks and a rest", {"Hello! How", " are you? Fine", " thanks"}, {"Hello!", " How are you?", "| Fine thanks"}},
        {"a run stays whole", {"Really?! Yes."}, {"Really?!", "| Yes."}},
        {"full stop ends nothing", {"One. Two. Three."}, {"|One. Two. Three."}},
        {"chunk ends on a mark", {"Done!"}, {"Done!", "|"}},
        {"blank rest is dropped", {"Hi!", "  \n"}, {"Hi!", "|"}},
        {"Chinese marks", {QString::fromUtf8("你好。今天"), QString::fromUtf8("好吗？")}, {QString::fromUtf8("你好。"), QString::fromUtf8("今天好吗？"), "|"}},
    };
    for (const auto& c : cases) {
        ChatService::SentenceSplitter s;
        QStringList got;
        for (const QString& chunk : c.chunks) got << s.feed(chunk);
        got << QStringLiteral("|") + s.finish().value_or(QString());
        EXPECT_EQ(got, c.out) << c.name;
    }
}

TEST(ChatService, WholeReplyCarriesModelTemperatureAndCap)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/messages",
                 FakeResponse{200, "application/json",
                              R"({"id":"m","type":"message","role":"assistant","model":"c","content":[{"type":"text","text":"hello"}],"stop_reason":"end_turn"})"});
    Json config{{"apiSpec", "claude"}, {"apiBaseUrl", ss(server.baseUrl() + "/v1")}, {"apiKey", "sk-ant-0123456789"},
                {"chatModel", "claude-x"}};
    struct Case {
        const char* name;
        Json extra;
        ChatCallOptions options;
        Json maxTokens;
        Json temperature;
    };
    const ChatCallOptions dflt;
    const ChatCallOptions uncapped = ChatCallOptions::uncapped();
    ChatCallOptions given;
    given.temperature = 0.25;
    const Json none;
    std::vector<Case> cases;
    cases.push_back({"short call default", Json::object(), dflt, Json(1000), none});
    cases.push_back({"configured cap", Json{{"maxTokens", "77"}}, dflt, Json(77), none});
    cases.push_back({"uncapped generation", Json::object(), uncapped, none, none});
    cases.push_back({"uncapped keeps the configured cap", Json{{"maxTokens", "77"}}, uncapped, Json(77), none});
    cases.push_back({"account temperature", Json{{"enableTemperature", "true"}, {"temperature", "0.3"}}, dflt, Json(1000), Json(0.3)});
    cases.push_back({"switched off", Json{{"enableTemperature", "false"}, {"temperature", "0.3"}}, dflt, Json(1000), none});
    cases.push_back({"given wins unread", Json{{"enableTemperature", "true"}, {"temperature", "abc"}}, given, Json(1000), Json(0.25)});
    for (const auto& c : cases) {
        Json cfg = config;
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) cfg[it.key()] = it.value();
        EXPECT_EQ(runTask(ChatService::sendMessage(cfg, kMessages, c.options)), "hello") << c.name;
        const Json body = Json::parse(server.lastRequest().body);
        EXPECT_EQ(body.value("model", ""), "claude-x") << c.name;
        // The dialect sends its own default when the call gives none.
        if (c.maxTokens.is_null()) EXPECT_NE(body.value("max_tokens", 0), 1000) << c.name;
        else EXPECT_EQ(body["max_tokens"], c.maxTokens) << c.name;
        if (c.temperature.is_null()) EXPECT_FALSE(body.contains("temperature")) << c.name;
        else EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), c.temperature.get<double>()) << c.name;
    }
}

TEST(ChatService, WholeReplyFailuresNameTheCall)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", failing(500, "boom"));
    Json config = account(server);
    EXPECT_TRUE(sendFailure(config).startsWith("Send message error: ")) << sendFailure(config).toStdString();
    EXPECT_TRUE(sendFailure(config).contains("boom"));

    Json noModel = account(server);
    noModel.erase("chatModel");
    EXPECT_TRUE(sendFailure(noModel).startsWith("Send message error: "));
    Json badTemperature = account(server);
    badTemperature["enableTemperature"] = "true";
    badTemperature["temperature"] = "warm";
    server.clearRequests();
    EXPECT_TRUE(sendFailure(badTemperature).startsWith("Send message error: "));
    EXPECT_EQ(server.requestCount(), 0u);

    LocaleService::instance().setLocale("zh");
    EXPECT_TRUE(sendFailure(config).startsWith(QString::fromUtf8("发送消息出错: ")));
}

TEST(ChatService, StreamGivesSentencesAndTheRest)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", streamed({"Hello! How", " are you? Fine", " thanks"}, 5));
    Json config = account(server);
    config["enableTemperature"] = "true";
    config["temperature"] = "warm"; // read leniently: no temperature
    const auto events = runTask(collect(ChatService::sendMessageStream(config, kMessages)));
    EXPECT_EQ(describe(events), (QStringList{"Hello!", " How are you?", " Fine thanks"}));
    const Json body = Json::parse(server.lastRequest().body);
    EXPECT_TRUE(body["stream"].get<bool>());
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_EQ(body["messages"][1]["content"], "u");
}

// A body that ends with neither a finish reason nor "[DONE]" is a reply cut off: what came is
// handed on, then the interruption.
TEST(ChatService, StreamWithoutAnyEndMarkEndsAsInterrupted)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", streamed({"Part one! and", " the rest"}, 5, false));
    const auto events = runTask(collect(ChatService::sendMessageStream(account(server), kMessages)));
    const QStringList seen = describe(events);
    ASSERT_EQ(seen.size(), 2) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(seen[0], "Part one!");
    EXPECT_TRUE(seen[1].startsWith("!Stream message error: The reply was interrupted")) << seen[1].toStdString();
}

TEST(ChatService, StreamFailuresEndTheStream)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", failing(401, "invalid api key"));
    const auto events = runTask(collect(ChatService::sendMessageStream(account(server), kMessages)));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].isError());
    EXPECT_TRUE(events[0].error->startsWith("Stream message error: "));
    EXPECT_TRUE(events[0].error->contains("invalid api key"));

    Json noModel = account(server);
    noModel["chatModel"] = "";
    const auto setup = runTask(collect(ChatService::sendMessageStream(noModel, kMessages)));
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_TRUE(setup[0].isError());

    FakeHttpServer cut;
    FakeResponse r = streamed({"Said this! and"}, 5, false);
    r.closeMidStream = true;
    cut.reply("POST", "/v1/chat/completions", r);
    const auto partial = runTask(collect(ChatService::sendMessageStream(account(cut), kMessages)));
    ASSERT_GE(partial.size(), 2u);
    EXPECT_EQ(partial[0].chunk.content, "Said this!");
    EXPECT_TRUE(partial.back().isError());
}

TEST(ChatService, NothingIsSentUntilTheStreamIsRead)
{
    FakeHttpServer server;
    server.reply("POST", "/v1/chat/completions", streamed({"x"}));
    {
        auto stream = ChatService::sendMessageStream(account(server), kMessages);
    }
    // A request sent anyway would reach the loopback server well within this time.
    EXPECT_FALSE(waitUntil([&] { return server.requestCount() > 0; }, 500));
    // The same stream read does reach it, so the wait above could have seen one.
    const auto read = runTask(collect(ChatService::sendMessageStream(account(server), kMessages)));
    EXPECT_EQ(describe(read), QStringList{"x"});
    EXPECT_EQ(server.requestCount(), 1u);
}
