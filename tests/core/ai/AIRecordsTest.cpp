#include "AITestSupport.h"
#include "core/ai/AIService.h"
#include "core/ai/ApiConfig.h"

#include <gtest/gtest.h>

TEST(AIMessage, FromMapRoles)
{
    const std::pair<Json, AIMessageRole> cases[] = {
        {Json{{"role", "system"}, {"content", "a"}}, AIMessageRole::system},
        {Json{{"role", "user"}, {"content", "a"}}, AIMessageRole::user},
        {Json{{"role", "assistant"}, {"content", "a"}}, AIMessageRole::assistant},
        {Json{{"role", "model"}, {"content", "a"}}, AIMessageRole::assistant},
        {Json{{"role", "User"}, {"content", "a"}}, AIMessageRole::assistant},
        {Json{{"content", "a"}}, AIMessageRole::assistant},
    };
    for (const auto& [map, role] : cases) EXPECT_EQ(AIMessage::fromMap(map).role, role) << map.dump();
}

TEST(AIMessage, FromMapContentAndPictures)
{
    const AIMessage withEmpty = AIMessage::fromMap(Json{{"role", "user"}, {"content", ""}, {"imageUrls", Json::array()}});
    ASSERT_TRUE(withEmpty.imageUrls.has_value());
    EXPECT_TRUE(withEmpty.imageUrls->isEmpty());
    EXPECT_FALSE(withEmpty.hasImages());
    const AIMessage two = AIMessage::fromMap(Json{{"role", "user"}, {"content", "x"}, {"imageUrls", {"a", "b"}}});
    EXPECT_EQ(*two.imageUrls, (QStringList{"a", "b"}));
    EXPECT_FALSE(AIMessage::fromMap(Json{{"content", "x"}}).imageUrls.has_value());

    for (const Json& bad : {Json{{"role", "user"}}, Json{{"role", "user"}, {"content", 3}},
                            Json{{"content", "x"}, {"imageUrls", {"a", 1}}}, Json{{"content", "x"}, {"imageUrls", "a"}}})
        EXPECT_THROW(AIMessage::fromMap(bad), std::exception) << bad.dump();
}

TEST(AIApiSpec, ReadFromAccountText)
{
    const std::pair<const char*, AIApiSpec> cases[] = {
        {"gemini", AIApiSpec::gemini}, {"Gemini", AIApiSpec::gemini}, {"CLAUDE", AIApiSpec::claude},
        {"coze", AIApiSpec::coze},     {"openai", AIApiSpec::openai}, {"", AIApiSpec::openai},
        {"default", AIApiSpec::openai}, {"anthropic", AIApiSpec::openai}, {"google", AIApiSpec::openai},
    };
    for (const auto& [text, spec] : cases) EXPECT_EQ(aiApiSpecFromText(QString::fromUtf8(text)), spec) << text;
    EXPECT_EQ(aiApiSpecText(AIApiSpec::claude), QStringLiteral("AIApiSpec.claude"));
    EXPECT_EQ(aiMessageRoleText(AIMessageRole::user), QStringLiteral("AIMessageRole.user"));
}

TEST(AIChatStream, ErrorStreamCarriesOnlyTheError)
{
    const QStringList seen = describe(readStream(aiErrorStream(QStringLiteral("bad message"))));
    EXPECT_EQ(seen, QStringList{QStringLiteral("!bad message")});
}

TEST(ApiConfig, DialogKeysAndMissingValues)
{
    QStringList keys = ApiConfigKeys::dialogKeys();
    EXPECT_EQ(keys.size(), 36);
    EXPECT_EQ(keys.first(), QStringLiteral("id"));
    EXPECT_EQ(keys.last(), QStringLiteral("regexSettings"));
    EXPECT_EQ(keys.removeDuplicates(), 0);
    EXPECT_EQ(ApiConfigKeys::missingValue("apiSpec"), QStringLiteral("openai"));
    EXPECT_EQ(ApiConfigKeys::missingValue("visionApiSpec"), QStringLiteral("default"));
    EXPECT_EQ(ApiConfigKeys::missingValue("temperature"), QStringLiteral("0.0"));
    EXPECT_EQ(ApiConfigKeys::missingValue("agentMode"), QStringLiteral("false"));
    EXPECT_EQ(ApiConfigKeys::missingValue("regexSettings"), QStringLiteral("[]"));
    EXPECT_EQ(ApiConfigKeys::missingValue("chatModel"), QString());
    EXPECT_EQ(ApiConfigs::newId().size(), 36);
    EXPECT_NE(ApiConfigs::newId(), ApiConfigs::newId());
}

TEST(ApiConfig, VisionCopyMovesNonEmptyVisionKeys)
{
    const ApiConfig config{{"id", "1"}, {"apiSpec", "openai"}, {"apiKey", "main"}, {"apiBaseUrl", "http://main"},
                           {"chatModel", "chat"}, {"visionModel", "see"}, {"visionApiUrl", ""},
                           {"visionApiKey", "vkey"}, {"visionApiSpec", "default"}};
    const ApiConfig copy = ApiConfigs::forVision(config);
    EXPECT_EQ(copy["chatModel"], "see");
    EXPECT_EQ(copy["apiBaseUrl"], "http://main");
    EXPECT_EQ(copy["apiKey"], "vkey");
    EXPECT_EQ(copy["apiSpec"], "openai") << "a \"default\" vision dialect keeps the account's own";
    EXPECT_EQ(copy["id"], "1");
    EXPECT_EQ(config["chatModel"], "chat");
}

TEST(ApiConfig, VisionDialectDefaultOrEmptyKeepsTheMainDialect)
{
    struct Case { const char* vision; const char* expected; };
    const Case cases[] = {{"default", "gemini"}, {"Default", "gemini"}, {"", "gemini"}, {nullptr, "gemini"},
                          {"claude", "claude"}, {"openai", "openai"}};
    for (const Case& c : cases) {
        ApiConfig config{{"apiSpec", "gemini"}, {"visionModel", "see"}};
        if (c.vision) config["visionApiSpec"] = c.vision;
        EXPECT_EQ(ApiConfigs::forVision(config)["apiSpec"], c.expected) << (c.vision ? c.vision : "(missing)");
    }
}

TEST(ApiConfig, AgentModeFlag)
{
    EXPECT_TRUE(ApiConfigs::agentMode(ApiConfig{{"agentMode", "true"}}));
    EXPECT_TRUE(ApiConfigs::agentMode(ApiConfig{{"agentMode", "1"}}));
    EXPECT_TRUE(ApiConfigs::agentMode(ApiConfig{{"agentMode", true}}));
    EXPECT_FALSE(ApiConfigs::agentMode(ApiConfig{{"agentMode", "false"}}));
    EXPECT_FALSE(ApiConfigs::agentMode(ApiConfig::object()));
}
