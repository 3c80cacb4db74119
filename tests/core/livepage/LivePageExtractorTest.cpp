/*
 * Checks how LivePage tags are recognised, removed and cut out of message text, by feeding literal
 * strings to the static functions of LivePageExtractor. Two levels of recognition run through the
 * cases: the outer shape of a tag, which is enough for hasLivePageTag and for removal, and a body
 * that is a JSON object, which extraction and splitting ask for as well. The helpers flatten the
 * returned structures into string lists, so a table row can state its expected result in one line
 * and a mismatch prints as readable text. The tests share no state and can run in any order.
 */
#include "core/livepage/LivePageExtractor.h"

#include <gtest/gtest.h>

namespace {
// A compact picture of a split: "T:<text>" for text pieces, "L:<slug>:<data>" for tags.
QStringList describe(const QList<ContentSegment>& segs)
{
    QStringList out;
    // Both values go into one arg call, which fills %1 and %2 in a single pass, so a slug or JSON
    // text that itself holds a percent sign and a digit is left alone.
    for (const auto& s : segs)
        out << (s.isLivePage() ? QStringLiteral("L:%1:%2").arg(s.slug, qs(s.data.dump())) : QStringLiteral("T:") + s.content);
    return out;
}

QStringList slugsOf(const QList<LivePageTag>& tags)
{
    QStringList out;
    for (const auto& t : tags) out << t.slug + QLatin1Char('=') + qs(t.data.dump());
    return out;
}
}

TEST(LivePageExtractor, EmptyTextGivesNothingEverywhere)
{
    EXPECT_FALSE(LivePageExtractor::hasLivePageTag(QString()));
    EXPECT_EQ(LivePageExtractor::removeLivePageTags(QString()), QString());
    EXPECT_TRUE(LivePageExtractor::extractFromContent(QString()).isEmpty());
    EXPECT_EQ(LivePageExtractor::extractFromMessages(Json::array()), Json::object());
    EXPECT_TRUE(LivePageExtractor::splitContentWithLivePages(QString()).isEmpty());
}

TEST(LivePageExtractor, WhatCountsAsATag)
{
    struct Case {
        const char* what;
        QString text;
        bool shaped;      // hasLivePageTag: the tag's shape, whatever its body holds
        QStringList tags; // slug=data of extractFromContent
    };
    // Rows with shaped true and no tags, such as the body [1,2], have the outer form but no JSON
    // object inside. The expected data is the compact dump, so {"q": 1} in the text reads {"q":1}
    // here.
    const std::vector<Case> cases = {
        {"plain", R"(<LivePage slug="quiz">{"q": 1}</LivePage>)", true, {R"(quiz={"q":1})"}},
        {"lower-case element", R"(<livepage slug="quiz">{"q": 1}</livepage>)", false, {}},
        {"single quotes", R"(<LivePage slug='quiz'>{"q": 1}</LivePage>)", false, {}},
        {"attribute before", R"(<LivePage id="1" slug="quiz">{"q": 1}</LivePage>)", false, {}},
        {"attribute after", R"(<LivePage slug="quiz" id="1">{"q": 1}</LivePage>)", false, {}},
        {"extra spaces", "<LivePage   \n slug=\"quiz\"  \t>{\"q\": 1}</LivePage>", true, {R"(quiz={"q":1})"}},
        {"spaces around body", "<LivePage slug=\"a\">\n  {\"x\": [1]}  \n</LivePage>", true, {R"(a={"x":[1]})"}},
        {"empty body", R"(<LivePage slug="a"></LivePage>)", true, {}},
        {"blank body", "<LivePage slug=\"a\">  \n </LivePage>", true, {}},
        {"array body", R"(<LivePage slug="a">[1,2]</LivePage>)", true, {}},
        {"number body", R"(<LivePage slug="a">42</LivePage>)", true, {}},
        {"no json", R"(<LivePage slug="a">hello</LivePage>)", true, {}},
        {"empty slug", R"(<LivePage slug="">{}</LivePage>)", false, {}},
        {"unclosed", R"(<LivePage slug="a">{})", false, {}},
        {"fenced", "```json\n<LivePage slug=\"f\">{}</LivePage>\n```", true, {"f={}"}},
        {"two with one slug", R"(<LivePage slug="a">{"n":1}</LivePage> and <LivePage slug="a">{"n":2}</LivePage>)", true,
         {R"(a={"n":1})", R"(a={"n":2})"}},
        {"body ends at first close", R"(<LivePage slug="a">{}</LivePage></LivePage>)", true, {"a={}"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slugsOf(LivePageExtractor::extractFromContent(c.text)), c.tags) << c.what;
        EXPECT_EQ(LivePageExtractor::hasLivePageTag(c.text), c.shaped) << c.what;
    }
}

TEST(LivePageExtractor, OffsetsSpanTheWholeTag)
{
    const QString text = QStringLiteral("ab😀 <LivePage slug=\"s\">{}</LivePage> z");
    const auto tags = LivePageExtractor::extractFromContent(text);
    ASSERT_EQ(tags.size(), 1);
    // endIndex is one past the tag's last character, so the difference is its length: 5 to 37 for
    // these 32 characters.
    EXPECT_EQ(text.mid(tags[0].startIndex, tags[0].endIndex - tags[0].startIndex),
              QStringLiteral("<LivePage slug=\"s\">{}</LivePage>"));
    EXPECT_EQ(tags[0].startIndex, 5); // UTF-16: the emoji counts two
}

TEST(LivePageExtractor, Removal)
{
    // The spaces on both sides of the tag stay, hence two in a row. The ends of the whole result
    // are trimmed, as the last case of this test shows.
    EXPECT_EQ(LivePageExtractor::removeLivePageTags(QStringLiteral("Before <LivePage slug=\"a\">{}</LivePage> after")),
              QStringLiteral("Before  after"));
    // Removal leaves the code fence standing around the gap, unlike splitting, which drops a fence
    // that holds nothing but the tag.
    EXPECT_EQ(LivePageExtractor::removeLivePageTags(QStringLiteral("x\n```\n<LivePage slug=\"a\">{}</LivePage>\n```")),
              QStringLiteral("x\n```\n\n```"));
    // Shape alone decides here: the body is not JSON and the tag still goes.
    EXPECT_EQ(LivePageExtractor::removeLivePageTags(QStringLiteral("  <LivePage slug=\"a\">bad</LivePage>  ")), QString());
}

TEST(LivePageExtractor, MessagesGiveTheLastMessagesTagsOnly)
{
    const Json earlier = {{"content", R"(<LivePage slug="old">{"v":1}</LivePage>)"}};
    const Json tagged = {{"content", R"(<LivePage slug="a">{"v":1}</LivePage><LivePage slug="b">{}</LivePage><LivePage slug="a">{"v":2}</LivePage>)"}};
    // Slugs become keys, so of the two tags with slug a the later one wins with v 2.
    EXPECT_EQ(LivePageExtractor::extractFromMessages(Json::array({earlier, tagged})), (Json{{"a", {{"v", 2}}}, {"b", Json::object()}}));
    // A last message without tags gives an empty object; there is no falling back to the message
    // before it.
    EXPECT_EQ(LivePageExtractor::extractFromMessages(Json::array({earlier, Json{{"content", "none"}}})), Json::object());
    EXPECT_EQ(LivePageExtractor::extractFromMessages(Json::array({earlier, Json::object()})), Json::object());
}

TEST(LivePageExtractor, Split)
{
    struct Case {
        const char* what;
        QString text;
        QStringList pieces;
    };
    const QString tag = QString::fromUtf8(R"(<LivePage slug="a">{"k":1}</LivePage>)");
    // An empty body makes the tag vanish when other text stands beside it, but a text that is
    // nothing but such a tag comes back whole. When a fence is unwrapped, the newline after its
    // closing backticks goes to the next piece, which is why that one starts with \n before Done.
    const std::vector<Case> cases = {
        {"text only", "just text", {"T:just text"}},
        {"blank only", "  \n ", {}},
        {"tag only", tag, {R"(L:a:{"k":1})"}},
        {"pieces keep their spaces", " A " + tag + " \nB ", {"T: A ", R"(L:a:{"k":1})", "T: \nB "}},
        {"fenced tag unwrapped", "Look:\n```json\n" + tag + "\n```\nDone", {"T:Look:\n", R"(L:a:{"k":1})", "T:\nDone"}},
        {"fence with other text stays", "```\nnote\n" + tag + "\n```", {"T:```\nnote\n", R"(L:a:{"k":1})", "T:\n```"}},
        {"empty body beside text", "Hi <LivePage slug=\"e\"> </LivePage>", {"T:Hi "}},
        {"empty body alone", "<LivePage slug=\"e\"></LivePage>", {"T:<LivePage slug=\"e\"></LivePage>"}},
        {"array body is text", "<LivePage slug=\"x\">[1]</LivePage>", {"T:<LivePage slug=\"x\">[1]</LivePage>"}},
        {"string body is text", "<LivePage slug=\"x\">\"s\"</LivePage>", {"T:<LivePage slug=\"x\">\"s\"</LivePage>"}},
        {"two tags one slug", tag + tag, {R"(L:a:{"k":1})", R"(L:a:{"k":1})"}},
        {"second close is text", tag + "</LivePage>", {R"(L:a:{"k":1})", "T:</LivePage>"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(LivePageExtractor::splitContentWithLivePages(c.text)), c.pieces) << c.what;
    // A tag piece carries the tag as written.
    const auto segs = LivePageExtractor::splitContentWithLivePages("x " + tag);
    // Ends the test if the count is off, since the next check indexes the second piece.
    ASSERT_EQ(segs.size(), 2);
    EXPECT_EQ(segs[1].content, tag);
}
