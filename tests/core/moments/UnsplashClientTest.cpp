#include "core/moments/UnsplashClient.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <gtest/gtest.h>
#include <climits>

TEST(UnsplashClientAnswer, PagesFromStatusAndBody)
{
    const QString netText = QStringLiteral("Error transferring https://api.unsplash.com/search/photos?page=1&query=cat - server replied: Forbidden");
    struct Case {
        const char* what;
        int status;
        bool networkError;
        QByteArray body;
        QString error;
        bool ok;
        int total;
        int totalPages;
        size_t results;
    } cases[] = {
        {"a page", 200, false, R"({"total":12,"total_pages":"2","results":[{"id":"a"},{"id":"b"}]})", "", true, 12, 2, 2},
        {"counts past the int range", 200, false, R"({"total":4294967297,"total_pages":-5,"results":[]})", "", true, INT_MAX, 0, 0},
        {"no results list", 200, false, R"({"results":{"id":"a"}})", "unexpected reply", false, 0, 0, 0},
        {"not JSON", 200, false, "<html>", "unexpected reply", false, 0, 0, 0},
        {"refused key", 403, true, R"({"results":[{"id":"a"}]})",
         "Error transferring https://api.unsplash.com/search/photos - server replied: Forbidden", false, 0, 0, 0},
        {"no response", 0, true, "", "Error transferring https://api.unsplash.com/search/photos - server replied: Forbidden", false, 0, 0, 0},
        {"accepted, not served", 202, false, R"({"results":[]})", "", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const PhotoSearchPage page = UnsplashClient::readAnswer(c.status, c.body, c.networkError, netText);
        EXPECT_EQ(page.status, c.status) << c.what;
        EXPECT_EQ(page.error, c.error) << c.what;
        EXPECT_EQ(page.ok, c.ok) << c.what;
        EXPECT_EQ(page.total, c.total) << c.what;
        EXPECT_EQ(page.totalPages, c.totalPages) << c.what;
        EXPECT_EQ(page.results.size(), c.results) << c.what;
    }
    EXPECT_EQ(UnsplashClient::readAnswer(500, "", false, QString()).error, "HTTP 500") << "a status without a network text";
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
        {"refusal", 403, "HTTP 403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpServer photos;
        photos.reply("GET", "/search/photos", FakeHttpServer::endless(c.status, "{\"results\":[", ' ', 256 * 1024));
        UnsplashClient::setBaseUrl(photos.baseUrl());
        for (int run = 0; run < 6; ++run) {
            const PhotoSearchPage page = runTask(UnsplashClient::search(QStringLiteral("cats"), 1, 20, std::nullopt, QStringLiteral("KEY")), 60000);
            EXPECT_FALSE(page.ok);
            ASSERT_EQ(page.error, QLatin1String(c.error)) << run;
        }
    }
}
