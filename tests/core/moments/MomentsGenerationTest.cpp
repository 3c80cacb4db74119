#include "MomentsFixture.h"

#include "core/ai/AIServiceFactory.h"
#include "core/common/Clock.h"
#include "core/moments/MomentsGenerationService.h"
#include "core/moments/UnsplashClient.h"
#include "support/RedirectTrap.h"

#include <optional>

using namespace momtest;

namespace {
const QDateTime kNow(QDate(2025, 6, 10), QTime(12, 0));

class GenerationTest : public MomentsTest {
protected:
    FakeHttpServer model;
    FakeHttpServer photos;
    void SetUp() override
    {
        MomentsTest::SetUp();
        Clock::setNow([] { return kNow; });
        UnsplashClient::setBaseUrl(photos.baseUrl());
    }
    void TearDown() override { Clock::setNow({}); }
    std::shared_ptr<AIService> service() { return AIServiceFactory::createSummaryService(account(model)); }
    Json generate(const Json& messages, bool images, const QString& key, const Json& role = Json{{"id", "r1"}, {"name", "Alice"}})
    {
        return runTask(MomentsGenerationService::generateMoments(account(model), messages, images, role, service(), key));
    }
    static FakeResponse photoPage(const std::vector<std::string>& regular)
    {
        Json results = Json::array();
        for (const auto& r : regular) results.push_back(Json{{"id", r}, {"urls", {{"regular", r}, {"small", r}, {"thumb", r}}}});
        FakeResponse f;
        f.body = Json{{"total", results.size()}, {"total_pages", 1}, {"results", results}}.dump();
        return f;
    }
};
}

TEST(MomentsParse, TheReplyMustBeAListOfPostsWithBothTexts)
{
    struct Case {
        const char* reply;
        int posts; // -1: refused
    } cases[] = {
        {"[]", 0},
        {"[{\"content\":\"a\",\"search_keywords\":\"sea\"}]", 1},
        {"```json\n[{\"content\":\"a\",\"search_keywords\":\"sea\"},{\"content\":\"b\",\"search_keywords\":\"\",\"extra\":1}]\n```", 2},
        {"[{\"content\":\"a\",\"search_keywords\":\"sea\"},{\"content\":\"b\"}]", -1},
        {"[{\"content\":1,\"search_keywords\":\"sea\"}]", -1},
        {"{\"content\":\"a\",\"search_keywords\":\"sea\"}", -1},
        {"Sure! Here you go", -1},
    };
    for (const Case& c : cases) {
        const auto posts = MomentsGenerationService::parseReply(c.reply);
        if (c.posts < 0) EXPECT_FALSE(posts.has_value()) << c.reply;
        else {
            ASSERT_TRUE(posts.has_value()) << c.reply;
            EXPECT_EQ(int(posts->size()), c.posts) << c.reply;
        }
    }
}

TEST(MomentsParse, ModelNameFallsBackBySpec)
{
    struct Case {
        Json api;
        const char* model;
    } cases[] = {
        {Json{{"summaryModel", "s"}, {"chatModel", "c"}}, "s"},
        {Json{{"summaryModel", ""}, {"chatModel", "c"}}, "c"},
        {Json{{"summaryModel", ""}, {"chatModel", ""}, {"apiSpec", "Gemini"}}, "gemini-2.0-flash"},
        {Json{{"apiSpec", "claude"}}, "claude-3-sonnet"},
        {Json{{"apiSpec", "coze"}}, "gpt-4o-mini"},
        {Json::object(), "gpt-4o-mini"},
    };
    for (const Case& c : cases) EXPECT_EQ(MomentsGenerationService::modelName(c.api), c.model) << c.api.dump();
}

TEST_F(GenerationTest, PostsComeBackInReplyOrderWithTheirSourcesAndTimesInTheLastDay)
{
    model.reply("POST", "/v1/chat/completions",
                whole(R"([{"content":"first","search_keywords":"sea"},{"content":"second","search_keywords":"cat"}])"));
    const Json messages = Json::array({Json{{"id", "7"}, {"role", "user"}, {"content", "hi"}},
                                       Json{{"id", "8"}, {"role", "assistant"}, {"content", "<think>secret plan</think>hello"}}});
    const Json out = generate(messages, false, "");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(jsonString(out[0], "content"), "first");
    EXPECT_EQ(jsonString(out[0], "related_chat_records"), R"(["7","8"])");
    EXPECT_EQ(out[0]["images"], Json::array());
    const auto t0 = TimeStamp::parse(jsonString(out[0], "timestamp"));
    const auto t1 = TimeStamp::parse(jsonString(out[1], "timestamp"));
    ASSERT_TRUE(t0 && t1);
    EXPECT_GE(*t0, *t1); // the first post gets the newest time
    EXPECT_LE(*t0, kNow);
    EXPECT_GE(*t1, kNow.addSecs(-24 * 3600));
    const Json body = Json::parse(model.lastRequest().body);
    const QString prompt = jsonString(body["messages"].back(), "content");
    EXPECT_TRUE(prompt.contains("User: hi"));
    EXPECT_TRUE(prompt.contains("Alice: hello"));
    EXPECT_FALSE(prompt.contains("secret plan"));
    EXPECT_EQ(photos.requestCount(), 0u);
}

TEST_F(GenerationTest, TimesStayBetweenTheNewestMomentAndNow)
{
    storeMoment("r1", "old", TimeStamp::format(kNow.addSecs(-2 * 3600)));
    for (const QDateTime& t : MomentsGenerationService::generateMomentTimes(storage, "r1", 20)) {
        EXPECT_GE(t, kNow.addSecs(-2 * 3600));
        EXPECT_LE(t, kNow);
    }
    storeMoment("r2", "future", TimeStamp::format(kNow.addSecs(3600)));
    for (const QDateTime& t : MomentsGenerationService::generateMomentTimes(storage, "r2", 3)) EXPECT_EQ(t, kNow.addSecs(3600));
}

TEST_F(GenerationTest, APictureIsSearchedWithTheKeyInTheHeaderOnly)
{
    model.reply("POST", "/v1/chat/completions", whole(R"([{"content":"p","search_keywords":"sea & sun"}])"));
    photos.reply("GET", "/search/photos", photoPage({"https://img/1.jpg"}));
    const Json out = generate(Json::array({msg("user", "x")}), true, "KEY123");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["images"], Json::array({"https://img/1.jpg"}));
    ASSERT_EQ(photos.requestCount(), 1u);
    const RecordedRequest r = photos.lastRequest();
    EXPECT_EQ(r.header("Authorization"), "Client-ID KEY123");
    EXPECT_EQ(r.query.find("KEY123"), std::string::npos);
    EXPECT_EQ(r.query.find("client_id"), std::string::npos);
    EXPECT_NE(r.query.find("query=sea%20%26%20sun"), std::string::npos) << r.query; // "&" stays inside the value
}

TEST_F(GenerationTest, PicturesOnWithoutAKeySearchNothingAndAFailedSearchKeepsThePost)
{
    model.reply("POST", "/v1/chat/completions", whole(R"([{"content":"p","search_keywords":"sea"}])"));
    EXPECT_EQ(generate(Json::array({msg("user", "x")}), true, "")[0]["images"], Json::array());
    EXPECT_EQ(photos.requestCount(), 0u);
    photos.reply("GET", "/search/photos", failing(401, "bad key"));
    const Json out = generate(Json::array({msg("user", "x")}), true, "K");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["images"], Json::array());
}

TEST_F(GenerationTest, AnUnusableReplyOrAFailedCallGivesNoPost)
{
    const char* replies[] = {"no json here", R"([{"content":"a","search_keywords":"x"},{"content":"b"}])"};
    for (const char* r : replies) {
        model.reply("POST", "/v1/chat/completions", whole(r));
        EXPECT_TRUE(generate(Json::array({msg("user", "x")}), false, "").empty()) << r;
    }
    model.reply("POST", "/v1/chat/completions", failing(500, "down"));
    EXPECT_TRUE(generate(Json::array({msg("user", "x")}), false, "").empty());
}

TEST_F(GenerationTest, APhotoRequestGivesUpAfterItsTimeOutAndItsErrorHoldsNoQuery)
{
    UnsplashClient::setTimeoutMs(200);
    FakeResponse slow = photoPage({"https://img/1.jpg"});
    slow.delayMs = 2000;
    photos.reply("GET", "/search/photos", slow);
    const PhotoSearchPage page = runTask(UnsplashClient::search("secret words", 1, 20, QString("zh-Hans"), "KEY"));
    EXPECT_FALSE(page.ok);
    // It says the server did not answer in time, not only that the request was cancelled.
    EXPECT_TRUE(page.error.contains(" timed out")) << page.error.toStdString();
    EXPECT_FALSE(page.error.contains("secret")) << page.error.toStdString();
    EXPECT_FALSE(page.error.contains("KEY")) << page.error.toStdString();
}

TEST(MomentsPhotoClient, QueryStringsAreDroppedFromErrorTexts)
{
    EXPECT_EQ(UnsplashClient::withoutQueryStrings("Error transferring http://h/search/photos?page=1&query=a - server replied: Not Found"),
              "Error transferring http://h/search/photos - server replied: Not Found");
}

// The photo search's key travels in a header, which the search never sends to another origin:
// a redirect there fails the search and nothing reaches it.
TEST(MomentsPhotoClient, ARedirectToAnotherOriginFailsWithoutSendingTheKey)
{
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        std::optional<TrustTestAuthority> trusted;
        if (tls) trusted.emplace();
        RedirectTrap trap(tls);
        trap.setReply(RedirectTrap::jsonReply(R"({"total":0,"total_pages":0,"results":[]})"));
        UnsplashClient::setBaseUrl(trap.originUrl());
        const PhotoSearchPage page = runTask(UnsplashClient::search("cats", 1, 20, std::nullopt, "PHOTO-KEY-0123456789"));
        EXPECT_FALSE(page.ok);
        EXPECT_TRUE(page.error.contains("redirected the request to another address")) << page.error.toStdString();
        EXPECT_TRUE(trap.originReceived().contains("Client-ID PHOTO-KEY-0123456789"));
        EXPECT_TRUE(trap.elsewhereReceived().isEmpty()) << trap.elsewhereReceived().toStdString();
    }
}
