#include "core/livepage/LivePageLayout.h"

#include <gtest/gtest.h>

TEST(LivePageLayout, FirstMeasurement)
{
    const double maxH = LivePageLayout::maxHeight(1000); // 850
    struct Case {
        const char* what;
        std::optional<double> measured;
        QString html;
        double expected;
    };
    const std::vector<Case> cases = {
        {"content height plus 20", 400.0, "<p>x</p>", 420.0},
        {"exactly 300", 300.0, "<p>x</p>", 320.0},
        {"below 300 takes the maximum", 299.0, "<p>x</p>", 850.0},
        {"taller than the window", 2000.0, "<p>x</p>", 850.0},
        {"100vh anywhere", 400.0, "<!-- height: 100vh -->", 850.0},
        {"no number", std::nullopt, "<p>x</p>", 850.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(LivePageLayout::firstHeight(c.measured, c.html, maxH), c.expected) << c.what;
    // A tiny window still leaves the minimum.
    EXPECT_DOUBLE_EQ(LivePageLayout::firstHeight(500.0, "", LivePageLayout::maxHeight(100)), 200.0);
}

TEST(LivePageLayout, SecondMeasurement)
{
    const double maxH = 850;
    struct Case {
        const char* what;
        std::optional<double> measured;
        double current;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {"within 16 keeps", 410.0, 420.0, std::nullopt},
        {"exactly 16 keeps", 416.0, 420.0, std::nullopt},
        {"more than 16 replaces", 500.0, 420.0, 520.0},
        {"shrinks too", 300.0, 420.0, 320.0},
        {"clamped to the minimum", 50.0, 420.0, 200.0},
        {"clamped to the maximum", 5000.0, 420.0, 850.0},
        {"zero changes nothing", 0.0, 420.0, std::nullopt},
        {"no number changes nothing", std::nullopt, 420.0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LivePageLayout::secondHeight(c.measured, c.current, maxH), c.expected) << c.what;
}

#include "core/livepage/LivePageNavigation.h"

TEST(LivePageNavigation, OnlyLocalAddressesOpenInsideThePanel)
{
    using D = LivePageNavigation::Decision;
    const QUrl page(QStringLiteral("kivel-livepage://a1b2/"));
    struct Case {
        const char* url;
        bool clicked;
        D expected;
    };
    const std::vector<Case> cases = {
        {"kivel-livepage://a1b2/", false, D::allow},
        {"kivel-livepage://a1b2/#section", true, D::allow},
        {"kivel-livepage://other/", false, D::block},
        {"kivel-livepage://a1b2/secret.js", false, D::block},
        {"about:blank", false, D::allow},
        {"data:text/html,<p>x</p>", true, D::allow},
        {"blob:kivel-livepage://a1b2/8f0e", false, D::allow},
        {"DATA:text/plain,x", false, D::allow},
        {"https://example.com/", true, D::askExternal},
        {"http://example.com/", true, D::askExternal},
        {"https://example.com/", false, D::block},
        {"file:///etc/passwd", true, D::block},
        {"file:///etc/passwd", false, D::block},
        {"ftp://example.com/", true, D::block},
        {"javascript:alert(1)", true, D::block},
        {"mailto:someone@example.com", true, D::block},
        {"", false, D::block},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LivePageNavigation::decide(QUrl(QString::fromUtf8(c.url)), c.clicked, page), c.expected) << c.url;
}
