#include "AITestSupport.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/ClaudeService.h"
#include "core/ai/CozeService.h"
#include "core/ai/GeminiService.h"
#include "core/ai/OpenAIService.h"
#include "core/chat/ThinkingLog.h"
#include "core/l10n/Tx.h"

#include <gtest/gtest.h>

namespace {
// "openai http://x/v1 gpt" describes the service a factory call built.
QString describeService(const std::shared_ptr<AIService>& s)
{
    if (auto o = std::dynamic_pointer_cast<OpenAIService>(s))
        return QStringLiteral("openai ") + o->baseUrl() + QLatin1Char(' ') + o->model().value_or(QStringLiteral("-"));
    if (auto g = std::dynamic_pointer_cast<GeminiService>(s))
        return QStringLiteral("gemini ") + g->baseUrl() + QLatin1Char(' ') + g->resourcePrefix() + QLatin1Char('/') + g->model();
    if (auto c = std::dynamic_pointer_cast<ClaudeService>(s)) return QStringLiteral("claude ") + c->baseUrl();
    if (auto z = std::dynamic_pointer_cast<CozeService>(s))
        return QStringLiteral("coze ") + z->baseUrl() + QLatin1Char(' ') + z->botId();
    return QStringLiteral("?");
}
}

TEST(AIServiceFactory, ChatServicePerDialect)
{
    struct Case {
        ApiConfig config;
        const char* expected;
    };
    const Case cases[] = {
        {ApiConfig{{"apiSpec", "openai"}, {"apiBaseUrl", "http://h/v1//"}, {"chatModel", "gpt"}}, "openai http://h/v1 -"},
        {ApiConfig{{"apiSpec", ""}, {"apiBaseUrl", ""}}, "openai https://api.openai.com/v1 -"},
        {ApiConfig{{"apiSpec", "default"}, {"apiBaseUrl", "default"}}, "openai https://api.openai.com/v1 -"},
        {ApiConfig{{"apiSpec", "anthropic"}}, "openai https://api.openai.com/v1 -"},
        {ApiConfig{{"apiSpec", "Gemini"}, {"chatModel", "gemini-2.0-flash"}},
         "gemini https://generativelanguage.googleapis.com/v1beta models/gemini-2.0-flash"},
        {ApiConfig{{"apiSpec", "Gemini"}, {"chatModel", ""}},
         "gemini https://generativelanguage.googleapis.com/v1beta models/gemini-1.5-pro"},
        {ApiConfig{{"apiSpec", "claude"}, {"apiBaseUrl", "http://c/v1/"}}, "claude http://c/v1"},
        {ApiConfig{{"apiSpec", "coze"}}, "coze https://api.coze.cn/v3 default-bot-id"},
        {ApiConfig{{"apiSpec", "COZE"}, {"chatModel", "bot-7"}}, "coze https://api.coze.cn/v3 bot-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeService(AIServiceFactory::createChatService(c.config)), QString::fromUtf8(c.expected))
            << c.config.dump();
}

TEST(AIServiceFactory, SummaryAndImageServicesApplyPerPurposeKeys)
{
    struct Case {
        bool image;
        ApiConfig config;
        const char* expected;
    };
    const Case cases[] = {
        {false, ApiConfig{{"summaryModel", "default"}, {"chatModel", "deepseek-chat"}, {"apiBaseUrl", "http://h/v1"}},
         "openai http://h/v1 deepseek-chat"},
        {false, ApiConfig{{"summaryModel", ""}, {"chatModel", ""}}, "openai https://api.openai.com/v1 gpt-4o-mini"},
        {false, ApiConfig{{"apiSpec", "openai"}, {"summaryApiSpec", "claude"}, {"summaryApiUrl", ""}, {"apiBaseUrl", ""}},
         "claude https://api.anthropic.com/v1"},
        {false, ApiConfig{{"apiSpec", "gemini"}, {"summaryApiSpec", "default"}},
         "gemini https://generativelanguage.googleapis.com/v1beta models/gemini-1.5-pro"},
        {false, ApiConfig{{"summaryApiUrl", "http://s/v1/"}, {"summaryModel", "small"}, {"apiBaseUrl", "http://h/v1"}},
         "openai http://s/v1 small"},
        {true, ApiConfig{{"imageApiUrl", "http://i/v1"}, {"imageModel", "dall-e-3"}, {"chatModel", "gpt"}},
         "openai http://i/v1 dall-e-3"},
        {true, ApiConfig{{"imageModel", "default"}, {"chatModel", "gpt"}, {"apiBaseUrl", "http://h/v1"}},
         "openai http://h/v1 gpt"},
        {true, ApiConfig{{"apiSpec", "claude"}}, "claude https://api.anthropic.com/v1"},
    };
    for (const auto& c : cases) {
        auto s = c.image ? AIServiceFactory::createImageService(c.config) : AIServiceFactory::createSummaryService(c.config);
        EXPECT_EQ(describeService(s), QString::fromUtf8(c.expected)) << c.config.dump();
    }
}

TEST(AIServiceFactory, ChatParametersReachOnlyTheOpenAIDialect)
{
    auto openai = std::dynamic_pointer_cast<OpenAIService>(AIServiceFactory::createChatService(
        ApiConfig{{"chatModelParams", "max_tokens=800&response_format.type=json_object"}}));
    ASSERT_TRUE(openai && openai->extraParams());
    EXPECT_EQ(openai->extraParams()->dump(), R"({"max_tokens":"800","response_format":{"type":"json_object"}})");

    auto broken = std::dynamic_pointer_cast<OpenAIService>(
        AIServiceFactory::createChatService(ApiConfig{{"chatModelParams", "a=1&a.b=2"}}));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->extraParams().has_value());

    auto summary = std::dynamic_pointer_cast<OpenAIService>(
        AIServiceFactory::createSummaryService(ApiConfig{{"chatModelParams", "max_tokens=800"}}));
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->extraParams().has_value());
}

TEST(AIServiceFactory, NestedQueryStrings)
{
    const std::pair<const char*, const char*> cases[] = {
        {"max_tokens=800&response_format.type=json_object", R"({"max_tokens":"800","response_format":{"type":"json_object"}})"},
        {"a=1&a=2&b", R"({"a":"2","b":""})"},
        {"&=x&name=hello+world%21&cn=%E4%BD%A0", R"({"name":"hello world!","cn":"你"})"},
        {"x.y.z=1&x.y.w=2&p=a=b", R"({"x":{"y":{"z":"1","w":"2"}},"p":"a=b"})"},
        {"a.b=1&a=2", R"({"a":"2"})"},
        {"", "{}"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AIServiceFactory::parseNestedQueryString(QString::fromUtf8(text)).dump(), expected) << text;
    EXPECT_THROW(AIServiceFactory::parseNestedQueryString(QStringLiteral("a=1&a.b=2")), std::exception);
}

TEST(AIServiceFactory, ReasoningLogLinesMaskTheKey)
{
    ThinkingLog::clear();
    AIServiceFactory::createChatService(ApiConfig{{"apiKey", "sk-1234567890abcd"}, {"apiBaseUrl", "http://h/v1"},
                                                  {"chatModelParams", "max_tokens=1000&top_p=0.9"}});
    AIServiceFactory::createSummaryService(ApiConfig{{"apiKey", "123456789012"}, {"apiBaseUrl", "http://h/v1"},
                                                     {"chatModel", "m"}});
    UiLanguage::setChinese(true);
    AIServiceFactory::createImageService(ApiConfig{{"apiKey", "1234567890123"}, {"apiSpec", "claude"}, {"apiBaseUrl", "http://c"}});
    const QStringList lines = ThinkingLog::logs();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Init chat model instance, using API specification: AIApiSpec.openai, using Base URL: "
                                       "http://h/v1, using API Key: sk-12345...abcd... , using model: null, extra "
                                       "parameters: {max_tokens: 1000, top_p: 0.9}"));
    EXPECT_EQ(lines[1], QStringLiteral("Init summary model instance, using API specification: AIApiSpec.openai, using Base "
                                       "URL: http://h/v1, using API Key: ... , using model: m"));
    EXPECT_EQ(lines[2], QStringLiteral("初始化图像生成模型实例，使用的API规范: AIApiSpec.claude，使用的Base URL: http://c，"
                                       "使用的API Key: 12345678...0123...，使用的模型: claude-3-haiku"));
    for (const QString& l : lines) EXPECT_FALSE(l.contains(QStringLiteral("567890abcd")));
}

TEST(AIServiceFactory, ModelListUsesTheMainEndpointAndDisposesOnFailureToo)
{
    FakeHttpServer server;
    server.reply("GET", "/v1/models", FakeResponse{200, "application/json", R"({"data":[{"id":"x"},{"id":"y"}]})"});
    EXPECT_EQ(runTask(AIServiceFactory::getModelList(ApiConfig{{"apiBaseUrl", ss(server.url("/v1/"))}})),
              (QStringList{"x", "y"}));
    server.reply("GET", "/v1/models", FakeResponse{401, "application/json", R"({"error":"invalid key"})"});
    const QString error = failureOf(AIServiceFactory::getModelList(ApiConfig{{"apiBaseUrl", ss(server.url("/v1"))}}));
    EXPECT_TRUE(error.contains(QStringLiteral("401"))) << error.toStdString();
    EXPECT_EQ(runTask(AIServiceFactory::getModelList(ApiConfig{{"apiSpec", "coze"}})), QStringList{"default-bot-id"});
    EXPECT_EQ(runTask(AIServiceFactory::getModelList(ApiConfig{{"apiSpec", "claude"}})).size(), 14);
    EXPECT_EQ(ThinkingLog::logs().size(), 0);
}

TEST(AIServiceFactory, AgentModeNeedsTheAgentBuilder)
{
    auto plain = runTask(AIServiceFactory::createSummaryServiceAsync(ApiConfig{{"agentMode", "false"}}));
    EXPECT_TRUE(std::dynamic_pointer_cast<OpenAIService>(plain));

    std::shared_ptr<AIService> agent = std::make_shared<ClaudeService>(QString(), QStringLiteral("http://agent"));
    auto seen = std::make_shared<ApiConfig>();
    AIServiceFactory::setAgentServiceBuilder([agent, seen](ApiConfig c) -> QCoro::Task<std::shared_ptr<AIService>> {
        *seen = c;
        std::shared_ptr<AIService> result = agent;
        co_return result;
    });
    for (const char* flag : {"true", "1"}) {
        auto s = runTask(AIServiceFactory::createSummaryServiceAsync(ApiConfig{{"agentMode", flag}, {"name", "n"}}));
        EXPECT_EQ(s, agent) << flag;
    }
    EXPECT_EQ((*seen)["name"], "n");
}
