#include "core/chatview/FeedbackMail.h"
#include "core/chatview/StatusBarEntry.h"

#include <QUrl>
#include <QUrlQuery>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(FeedbackMail, ComposesSubjectBodyAndLink)
{
    FeedbackMail::Input in;
    in.roleName = "Tom & Jerry?";
    in.roleId = "r-1";
    in.type = FeedbackMail::types().at(1);
    in.text = "It was rude";
    in.osVersion = "Debian 12";
    in.appVersion = "0.1.0";
    in.buildNumber = "7";
    in.address = "feedback@example.org";
    const FeedbackMail m = FeedbackMail::compose(in);
    EXPECT_EQ(m.subject, "Kivel feedback: about role [Tom & Jerry?] Offensive content");
    const QString expectedBody = QStringLiteral(
        "Feedback type: Offensive content\n"
        "Feedback about role \"Tom & Jerry?\": Tom & Jerry?\n"
        "You think there is a problem with the conversation with \"Tom & Jerry?\"?: It was rude\n"
        "                \n"
        "---------------------\n"
        "Role ID: r-1\n"
        "Device info: macos Debian 12\n"
        "App version: Kivel App 0.1.0 7\n"
        "                ");
    EXPECT_EQ(m.body, expectedBody);
    // The link decodes back to the same subject and body, whatever characters the name holds.
    ASSERT_TRUE(m.link.startsWith("mailto:feedback@example.org?subject="));
    const QUrlQuery q(QUrl(m.link).query(QUrl::FullyEncoded));
    EXPECT_EQ(q.queryItemValue("subject", QUrl::FullyDecoded), m.subject);
    EXPECT_EQ(q.queryItemValue("body", QUrl::FullyDecoded), m.body);
    EXPECT_FALSE(m.link.contains(' '));
}

TEST(FeedbackMail, EmptyFieldsAndEncoding)
{
    FeedbackMail::Input in;
    in.type = FeedbackMail::types().first();
    const FeedbackMail m = FeedbackMail::compose(in);
    EXPECT_TRUE(m.body.contains("\"Assistant\"?: (Not provided)\n"));
    EXPECT_TRUE(m.body.contains("Role ID: Unknown\n"));
    EXPECT_TRUE(m.link.startsWith("mailto:?subject=")); // no address still opens a message

    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a b", "a%20b"}, {"-_.!~*'()", "-_.!~*'()"}, {"&?=#/", "%26%3F%3D%23%2F"}, {"é", "%C3%A9"}, {"角", "%E8%A7%92"},
    };
    for (const Case& c : cases) EXPECT_EQ(FeedbackMail::encodeComponent(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST(StatusBarEntry, PlainAndDecoratedValues)
{
    struct Case {
        const char* value;
        const char* prefix;
        const char* shown;
    };
    const Case cases[] = {
        {"80", "", "80"},
        {"❤️|80", "❤️", "80"},
        {"A|B|C", "A", "B"},
        {" ⚔ | 12 / 20 ", "⚔", "12 / 20"},
        // An empty prefix is a plain entry with the trimmed value.
        {"|80", "", "80"},
    };
    for (const Case& c : cases) {
        const StatusBarEntry e = StatusBarEntry::of("HP", QString::fromUtf8(c.value));
        EXPECT_EQ(e.prefix, QString::fromUtf8(c.prefix)) << c.value;
        EXPECT_EQ(e.value, QString::fromUtf8(c.shown)) << c.value;
        EXPECT_EQ(e.decorated(), *c.prefix != 0) << c.value;
        EXPECT_EQ(e.name, "HP");
    }
}
