#include "core/chatview/MessageTextParts.h"
#include "core/l10n/GlobalLocalizationService.h"
#include "core/l10n/LocaleService.h"
#include "support/TaskRunner.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
using K = MessagePiece::Kind;

// A compact picture of the pieces: kind letter, then the text; details also carry the title.
QString describe(const QList<MessagePiece>& pieces)
{
    QStringList out;
    for (const MessagePiece& p : pieces) {
        switch (p.kind) {
        case K::markdown: out << QStringLiteral("M[%1]").arg(p.text); break;
        case K::think: out << QStringLiteral("T%1[%2]").arg(p.thinking ? QStringLiteral("…") : QString(), p.text); break;
        case K::details: out << QStringLiteral("D[%1|%2]").arg(p.summary, p.text); break;
        case K::livePage: out << QStringLiteral("L[%1]").arg(p.slug); break;
        }
    }
    return out.join(QLatin1Char(' '));
}
}

TEST(MessageTextParts, SplitsTextIntoPiecesInReadingOrder)
{
    struct Case {
        const char* in;
        const char* pieces;
    };
    const Case cases[] = {
        {"", "M[]"},
        {"Hello **world**", "M[Hello **world**]"},
        // The think path: text before, the folded reasoning, the tail.
        {"<think>plan</think>Answer", "T[plan] M[Answer]"},
        {"Intro\n<think>plan</think>\nAnswer", "M[Intro\n] T[plan] M[\nAnswer]"},
        {"<think>still going", "T…[still going]"},
        // Only the first think block folds; a second one stays in the tail's text.
        {"<think>a</think>x<think>b</think>y", "T[a] M[x<think>b</think>y]"},
        // Details: summary and content trimmed, text around them through the think path.
        {"Pre <details><summary> Title </summary>\n body \n</details> post", "M[Pre ] D[Title|body] M[ post]"},
        {"<details>no title</details>", "D[Details|no title]"},
        // An unclosed block gets its closing mark and holds the rest of the text.
        {"<details><summary>S</summary>rest of text", "D[S|rest of text]"},
        // Only the exact lower-case mark counts.
        {"<DETAILS>x</DETAILS>", "M[<DETAILS>x</DETAILS>]"},
        {"<details open>x</details>", "M[<details open>x</details>]"},
        // A nested block stays inside its parent's content.
        {"<details><summary>A</summary>1<details><summary>B</summary>2</details>3</details>",
         "D[A|1<details><summary>B</summary>2</details>3]"},
        // Think inside the text between details blocks.
        {"<think>t</think><details>d</details>", "T[t] D[Details|d]"},
        {"<details>a</details><details>b</details>", "D[Details|a] D[Details|b]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(MessageTextParts::split(QString::fromUtf8(c.in))), QString::fromUtf8(c.pieces)) << c.in;
}

TEST(MessageTextParts, RepairsDetailsMarks)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"<details>a</details>", "<details>a</details>"},
        {"<details>a", "<details>a\n</details>"},
        {"<details>a<details>b", "<details>a<details>b\n</details>\n</details>"},
        // Counts agree, but the opening mark stands after the only closing one.
        {"</details><details>x", "</details><details>x\n</details>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageTextParts::repairDetails(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(MessageTextParts, ParsesDetailsBlocksByDepth)
{
    const QString text = QStringLiteral("x<details>1<details>2</details>3</details>y<details>z</details>");
    const QList<DetailsBlock> blocks = MessageTextParts::parseDetails(text);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].start, 1);
    EXPECT_EQ(text.mid(blocks[0].start, blocks[0].end - blocks[0].start),
              QStringLiteral("<details>1<details>2</details>3</details>"));
    EXPECT_EQ(blocks[0].content, QStringLiteral("1<details>2</details>3"));
    EXPECT_EQ(text.mid(blocks[1].start, blocks[1].end - blocks[1].start), QStringLiteral("<details>z</details>"));
    // Without any closing mark after it the parse ends: nothing is found.
    EXPECT_TRUE(MessageTextParts::parseDetails(QStringLiteral("<details>open")).isEmpty());
}

TEST(MessageTextParts, UntitledDetailsFollowTheUiLanguage)
{
    EXPECT_EQ(describe(MessageTextParts::split(QStringLiteral("<details>x</details>"))),
              QStringLiteral("D[Details|x]"));
    GlobalLocalizationService::instance().initialize();
    LocaleService::instance().setLocale(QStringLiteral("zh"));
    ASSERT_TRUE(waitUntil([] { return T::current().isChinese(); }));
    EXPECT_EQ(describe(MessageTextParts::split(QStringLiteral("<details>x</details>"))), QStringLiteral("D[详情|x]"));
}

TEST(MessageTextParts, MarksCitationsAndDropsStatusBlocks)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Fact^^recall slice 3^^.", "Fact³."},
        {"A^^recall slice 1^^ B^^recall slice 9^^", "A¹ B⁹"},
        {"Twelve^^recall slice 12^^", "Twelve12"},
        {"Zero^^recall slice 0^^", "Zero0"},
        {"^^recall slice x^^", "^^recall slice x^^"},
        {"Hi<statusBar><HP>80</HP></statusBar>", "Hi"},
        {"  <statusBar><a>1</a></statusBar>\nText\n<statusBar><b>2</b></statusBar>  ", "Text"},
        {"open <statusBar><HP>8", "open <statusBar><HP>8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageTextParts::markdownSource(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(MessageTextParts, LivePageTagsBecomePiecesOfTheirOwn)
{
    const QString tag = QStringLiteral("<LivePage slug=\"quiz\">{\"q\": 1}</LivePage>");
    struct Case {
        QString in;
        const char* pieces;
    };
    const Case cases[] = {
        {"Before " + tag + " after", "M[Before ] L[quiz] M[ after]"},
        {"   " + tag + "  ", "L[quiz]"},
        // A tag cuts a details block: its first half closes, the rest is plain text.
        {"<details>in " + tag + " side</details> end", "D[Details|in] L[quiz] M[ side</details> end]"},
        {"<think>plan</think>" + tag, "T[plan] L[quiz]"},
        // A body that is no JSON object stays text.
        {"x <LivePage slug=\"a\">[1]</LivePage>", "M[x <LivePage slug=\"a\">[1]</LivePage>]"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(MessageTextParts::split(c.in)), QString::fromUtf8(c.pieces)) << c.in.toStdString();
    const QList<MessagePiece> p = MessageTextParts::split(tag);
    ASSERT_EQ(p.size(), 1);
    EXPECT_EQ(p[0].data, (Json{{"q", 1}}));
    EXPECT_EQ(p[0].text, tag);
}
