#include "core/moments/UnsplashClient.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <gtest/gtest.h>
#include <climits>

TEST(UnsplashClientAnswer, PagesFromStatusAndBody)
{
    const QString cut = QStringLiteral("The connection closed before the reply was complete");
    struct Case {
        const char* what;
        int status;
        QString failure;
        QByteArray body;
        QString error;
        bool ok;
        int total;
        int totalPages;
        size_t results;
    } cases[] = {
        {"a page", 200, {}, R"({"total":12,"total_pages":"2","results":[{"id":"a"},{"id":"b"}]})", "", true, 12, 2, 2},
        {"counts past the int range", 200, {}, R"({"total":4294967297,"total_pages":-5,"results":[]})", "", true, INT_MAX, 0, 0},
        {"no results list", 200, {}, R"({"results":{"id":"a"}})", "unexpected reply", false, 0, 0, 0},
        {"not JSON", 200, {}, "<html>", "unexpected reply", false, 0, 0, 0},
        // The service says why it refused: its words stay, after the status.
        {"refused key", 401, {}, R"({"errors":["OAuth error: The access token is invalid"]})",
         "HTTP 401: OAuth error: The access token is invalid", false, 0, 0, 0},
        {"refused, a text", 403, {}, "Rate Limit Exceeded", "HTTP 403: Rate Limit Exceeded", false, 0, 0, 0},
        {"refused, a page", 503, {}, "<html><body>busy</body></html>", "HTTP 503", false, 0, 0, 0},
        {"refused without a body", 500, {}, "", "HTTP 500", false, 0, 0, 0},
        {"no response", 0, QStringLiteral("Host api.unsplash.com not found"), "", "Host api.unsplash.com not found", false, 0, 0, 0},
        {"a page cut short", 200, cut, "", cut, false, 0, 0, 0},
        {"a failure's address keeps no query", 0, QStringLiteral("Only http and https addresses can be used: ftp://x/p?client_id=KEY now"), "",
         "Only http and https addresses can be used: ftp://x/p now", false, 0, 0, 0},
        {"accepted, not served", 202, {}, R"({"results":[]})", "", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const PhotoSearchPage page = UnsplashClient::readAnswer(c.status, c.body, c.failure);
        EXPECT_EQ(page.status, c.failure.isEmpty() ? c.status : 0) << c.what;
        EXPECT_EQ(page.error, c.error) << c.what;
        EXPECT_EQ(page.ok, c.ok) << c.what;
        EXPECT_EQ(page.total, c.total) << c.what;
        EXPECT_EQ(page.totalPages, c.totalPages) << c.what;
        EXPECT_EQ(page.results.size(), c.results) << c.what;
    }
    // A refusal of a megabyte of text shows a readable start of it.
    const PhotoSearchPage flood = UnsplashClient::readAnswer(429, QByteArray(1024 * 1024, 'w'), QString());
    EXPECT_EQ(flood.error, QStringLiteral("HTTP 429: ") + QString(299, QLatin1Char('w')) + QChar(0x2026));
}

TEST(UnsplashClientAnswer, RegularAddressOfAResult)
{
    EXPECT_EQ(UnsplashClient::regularUrlOf(Json{{"urls", {{"regular", "https://i/r"}, {"small", "https://i/s"}}}}), QString("https://i/r"));
    for (const Json& photo : {Json{{"urls", {{"small", "s"}}}}, Json{{"urls", {{"regular", ""}}}}, Json{{"urls", "https://i/r"}},
                              Json::array({"https://i/r"}), Json{{"regular", "https://i/r"}}})
        EXPECT_FALSE(UnsplashClient::regularUrlOf(photo).has_value()) << photo.dump();
}

// A photo search answer is a JSON page: one without end is cut at its cap and fails with the
// text of every whole reply past its cap; a refusal without end keeps its status. The cut
// happens inside the reply's reading, where the search ends with its manager.
TEST(UnsplashClientSearch, AnEndlessAnswerIsCutAtItsCap)
{
    struct Case {
        const char* what;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"answer", 200, "The reply is larger than 4 MB"},
        {"refusal", 403, "HTTP 403: {\"results\":[ \u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpServer photos;
        photos.reply("GET", "/search/photos", FakeHttpServer::endless(c.status, "{\"results\":[", ' ', 256 * 1024));
        UnsplashClient::setBaseUrl(photos.baseUrl());
        for (int run = 0; run < 6; ++run) {
            const PhotoSearchPage page = runTask(UnsplashClient::search(QStringLiteral("cats"), 1, 20, std::nullopt, QStringLiteral("KEY")), 60000);
            EXPECT_FALSE(page.ok);
            ASSERT_EQ(page.error, QString::fromUtf8(c.error)) << run;
        }
    }
}
