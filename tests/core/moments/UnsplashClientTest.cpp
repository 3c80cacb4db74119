#include "core/moments/UnsplashClient.h"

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
