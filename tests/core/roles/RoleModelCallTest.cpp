#include "core/roles/RoleModelCall.h"

#include "core/common/KivelError.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <gtest/gtest.h>

TEST(RoleModelCall, ChoosesTheActiveConfigurationElseTheFirst)
{
    const Json two = Json::array({Json{{"id", "a"}}, Json{{"id", "b"}, {"isActive", "true"}}});
    EXPECT_EQ(jsonString(RoleModelCall::chooseApiConfig(two), "id"), "b");
    const Json none = Json::array({Json{{"id", "a"}, {"isActive", "false"}}, Json{{"id", "b"}}});
    EXPECT_EQ(jsonString(RoleModelCall::chooseApiConfig(none), "id"), "a");
    EXPECT_TRUE(RoleModelCall::chooseApiConfig(Json::array()).empty());
}

TEST(RoleModelCall, CodeFencesAreRemoved)
{
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"  ```\n{\"a\":1}```  ", "{\"a\":1}"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RoleModelCall::cleanCodeBlocks(c.in), c.out) << c.in.toStdString();
}

TEST(RoleModelCall, TemplatesAndOverrides)
{
    const Json custom{{"roleUpdateAISystemPrompt", "Before {{original}} after"}};
    EXPECT_EQ(RoleModelCall::processPromptTemplate(custom, "roleUpdateAISystemPrompt", "BUILT"), "Before BUILT after");
    EXPECT_EQ(RoleModelCall::processPromptTemplate(Json::object(), "roleUpdateAISystemPrompt", "BUILT"), "BUILT");
    EXPECT_EQ(RoleModelCall::eval("x {{a}} {{b}} {{a}}", {{"a", "1"}, {"b", "2"}}), "x 1 2 1");
    const QString t = "A{{#d}} D={{d}}{{/d}}{{^d}} none{{/d}} {{keep}}";
    EXPECT_EQ(RoleModelCall::evalWithConditions(t, {{"d", "yes"}}), "A D=yes {{keep}}");
    EXPECT_EQ(RoleModelCall::evalWithConditions(t, {}), "A none {{keep}}");
    EXPECT_TRUE(RoleModelCall::roleUpdateAISystemPrompt().contains("{{role_data}}"));
}

TEST(RoleModelCall, OnlyJsonObjectRepliesAreTaken)
{
    EXPECT_EQ(jsonString(RoleModelCall::parseJsonObjectReply("```json\n{\"name\":\"X\"}\n```"), "name"), "X");
    for (const char* bad : {"[1,2]", "Sure! Here it is", "\"text\""}) {
        try {
            RoleModelCall::parseJsonObjectReply(bad);
            ADD_FAILURE() << bad;
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().startsWith("AI return data format incorrect: ")) << bad;
        }
    }
}

TEST(RoleModelCall, SendMessageUsesTheChatModelAndWrapsFailures)
{
    FakeHttpServer server;
    FakeResponse ok;
    ok.body = R"({"id":"x","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"hello"},"finish_reason":"stop"}]})";
    server.reply("POST", "/v1/chat/completions", ok);
    const Json config{{"apiSpec", "openai"}, {"apiBaseUrl", (server.baseUrl() + "/v1").toStdString()}, {"apiKey", "sk-test-123456789"},
                      {"chatModel", "m1"}, {"maxTokens", "77"}, {"enableTemperature", "true"}, {"temperature", "0.3"}};
    const Json messages = Json::array({Json{{"role", "system"}, {"content", "s"}}, Json{{"role", "user"}, {"content", "u"}}});
    EXPECT_EQ(runTask(RoleModelCall::sendMessage(config, messages)), "hello");
    ASSERT_EQ(server.requestCount(), 1u);
    const Json body = Json::parse(server.lastRequest().body);
    EXPECT_EQ(body["model"], "m1");
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.3);

    FakeHttpServer failing;
    FakeResponse boom;
    boom.status = 500;
    boom.body = R"({"error":{"message":"boom"}})";
    failing.reply("POST", "/v1/chat/completions", boom);
    Json bad = config;
    bad["apiBaseUrl"] = (failing.baseUrl() + "/v1").toStdString();
    try {
        runTask(RoleModelCall::sendMessage(bad, messages));
        ADD_FAILURE();
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Send message error: "));
    }
}
