#include "ui/widgets/StackedAvatars.h"

#include <gtest/gtest.h>

TEST(StackedAvatars, GeometryAndRoles)
{
    struct Case {
        const char* rolesJson;
        double overlap;
        QStringList refs;
        QSize box;
    };
    const Case cases[] = {
        {R"([{"avatar":"a"},{"avatar":"b"},{"avatar":"c"},{"avatar":"d"},{"avatar":"e"}])", 0.65, {"a", "b", "c"}, QSize(59, 36)},
        {R"([{"avatar":"a"}])", 0.65, {"a"}, QSize(36, 36)},
        {R"([])", 0.65, {}, QSize(32, 32)},
        {R"([{"avatar":"","base64":"data"},{"base64":"b64"}])", 0.5, {"", "b64"}, QSize(52, 36)},
    };
    for (const Case& c : cases) {
        StackedAvatars::Params p;
        p.roles = Json::parse(c.rolesJson);
        p.overlap = c.overlap;
        StackedAvatars s(p);
        EXPECT_EQ(s.references(), c.refs) << c.rolesJson;
        EXPECT_EQ(s.size(), c.box) << c.rolesJson;
    }
    // The chat list's overlap: offsets 0, 11.2 and 22.4 in a 58.4 by 36 box.
    EXPECT_NEAR(StackedAvatars::offsetOf(1, 32, 0.65), 11.2, 1e-9);
    EXPECT_NEAR(StackedAvatars::offsetOf(2, 32, 0.65), 22.4, 1e-9);
    EXPECT_NEAR(StackedAvatars::boxSize(3, 32, 0.65).width(), 58.4, 1e-9);
    EXPECT_NEAR(StackedAvatars::boxSize(3, 32, 0.65).height(), 36, 1e-9);
}

TEST(StackedAvatars, RolesFromContent)
{
    struct Case {
        const char* content;
        QStringList refs;
    };
    const Case cases[] = {
        {R"({"roles":[{"avatar":"x"},{"avatar":"main","ismain":true},{"name":"no picture"},{"base64":"b"}]})", {"main", "x", "b"}},
        {R"(not json)", {}},
        {R"({"roles":"not a list"})", {}},
        {R"({"other":1})", {}},
        {R"({"roles":[{"avatar":"","base64":"pic"}]})", {""}}, // kept for its picture, drawn as the default icon
    };
    for (const Case& c : cases) {
        StackedAvatars::Params p;
        p.content = QString::fromUtf8(c.content);
        StackedAvatars s(p);
        EXPECT_EQ(s.references(), c.refs) << c.content;
    }
}
