/*
 * Feeds literal texts to the chat core's filters and extractors and compares the complete result,
 * so a stray space or newline fails a row. The cases sit in tables and a failing row prints its
 * input. The JSON and status bar extractors answer with Json values, while the speech filter also
 * takes the name of a rule, given directly or read from a settings object. ThinkingLog differs
 * from the rest in keeping a list between calls, so its checks depend on the order of the calls.
 */
#include "core/chat/ContentFilter.h"
#include "core/chat/CotFilter.h"
#include "core/chat/JsonExtractor.h"
#include "core/chat/MarkdownUtils.h"
#include "core/chat/RoleTalkFilter.h"
#include "core/chat/StatusBarExtractor.h"
#include "core/chat/ThinkingLog.h"

#include <gtest/gtest.h>

namespace {
struct TextCase {
    QString in, out;
};
}

TEST(CotFilter, RemovesOnlyDetailsThatCarryTheMarker)
{
    // The marker counts in either case, self-closed or not, and the element may span lines and
    // carry attributes. The row with "keep" guards against a match that runs on to the last
    // closing tag, which would swallow the second element too.
    const std::vector<TextCase> cases = {
        {"", ""},
        {"a<details><summary>x</summary><FakeCot />reasoning</details>b", "ab"},
        {"a<DETAILS open>\n<fakecot>\nline\n</Details>b", "ab"},
        {"a<details><summary>real</summary>text</details>b", "a<details><summary>real</summary>text</details>b"},
        {"<details><fakecot/>1</details>keep<details>2</details>", "keep<details>2</details>"},
        // A detail element ends at its first closing tag: the outer rest stays.
        {"<details>o<details><fakecot>i</details>rest</details>", "rest</details>"},
    };
    for (const auto& c : cases) EXPECT_EQ(CotFilter::filterCotDetails(c.in), c.out) << c.in.toStdString();
}

TEST(MarkdownUtils, UnwrapsFencesWithKnownTags)
{
    // Tags are matched in lower case, so "JSON" loses its fence but stays as text, as does the
    // unlisted "toml". The "javascript" row fails if "java" is tried first and leaves "script"
    // behind. Trimming applies to the ends of the whole result, not to each block: in the "Here:"
    // row the newline before the closing fence and the one after it both stay, giving a blank line
    // before "Done".
    const std::vector<TextCase> cases = {
        {"", ""},
        {"```css\nbody{}\n```", "body{}"},
        {"Here:\n```json\n{\"a\":1}\n```\nDone", "Here:\n{\"a\":1}\n\nDone"},
        {"```JSON\n{\"a\":1}\n```", "JSON\n{\"a\":1}"},
        {"```javascript\nx\n```", "x"},
        {"```java\nx\n```", "x"},
        {"```cpp\nx\n```", "x"},
        {"```\n  body  \n```", "body"},
        {"```toml\nx=1\n```", "toml\nx=1"},
        {"```json\nnever closed", "```json\nnever closed"},
        {"a ```md\nb``` c ```c\nd```", "a b c d"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownUtils::cleanCodeBlocks(c.in), c.out) << c.in.toStdString();
}

TEST(JsonExtractor, FindsWholeValuesInFreeText)
{
    struct Case {
        QString in;
        Json found;
    };
    // Found values are collected in an array in text order, so a text without JSON gives an empty
    // array and a single match is still wrapped in one.
    const std::vector<Case> cases = {
        {"", Json::array()},
        {"no json here", Json::array()},
        {"Facts: [\"a\", \"b\"] done", Json::parse(R"([["a","b"]])")},
        {"{\"x\": 1} and {\"y\": 2}", Json::parse(R"([{"x":1},{"y":2}])")},
        // Brackets inside strings and nested values are read whole.
        {"[\"uses [brackets]\", \"and {braces}\"]", Json::parse(R"([["uses [brackets]","and {braces}"]])")},
        {"{\"k\": [1, 2]}", Json::parse(R"([{"k":[1,2]}])")},
        {"{\"completion_status\": true, \"reasoning\": \"done}\"}", Json::parse(R"([{"completion_status":true,"reasoning":"done}"}])")},
        // An unbalanced opener is passed over and the value after it still found.
        {"[oops {\"a\": \"b\"}", Json::parse(R"([{"a":"b"}])")},
        {"[1, 2", Json::array()},
        {"{\"q\": \"escaped \\\" quote ]\"}", Json::parse(R"([{"q":"escaped \" quote ]"}])")},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonExtractor::extractJson(c.in), c.found) << c.in.toStdString();
    // The first value is chosen by position, whether it is an array or an object. With no match
    // the result is null, not the empty array that extractJson gives.
    EXPECT_EQ(JsonExtractor::extractFirstJson("x [1] {\"a\":2}"), Json::parse("[1]"));
    EXPECT_TRUE(JsonExtractor::extractFirstJson("nothing").is_null());
}

TEST(StatusBarExtractor, ReadsTheFirstBlockOfTheLastMessage)
{
    struct Case {
        QString content;
        Json fields;
    };
    // Values are trimmed and an empty field such as Mood is dropped. A repeated field keeps its
    // last value, so a ends as 3. Markup inside a field is returned as raw text, and the block's
    // tag name is case-sensitive.
    const std::vector<Case> cases = {
        {"", Json::object()},
        {"no bar", Json::object()},
        {"Hi<statusBar>\n<HP> 10|100 </HP>\n<Mood></Mood>\n</statusBar>", Json{{"HP", "10|100"}}},
        {"<statusBar><a>1</a></statusBar> later <statusBar><b>2</b></statusBar>", Json{{"a", "1"}}},
        {"```xml\n<statusBar><HP>5</HP></statusBar>\n```", Json{{"HP", "5"}}},
        {"<statusBar><a>1</a><b>2</b><a>3</a></statusBar>", Json{{"a", "3"}, {"b", "2"}}},
        {"<statusBar><outer><i>x</i></outer></statusBar>", Json{{"outer", "<i>x</i>"}}},
        {"<StatusBar><a>1</a></StatusBar>", Json::object()},
    };
    for (const auto& c : cases) {
        // The earlier message carries a bar of its own, so the rows that expect an empty object
        // also prove that there is no fallback to older messages.
        const Json messages = Json::array({Json{{"content", "<statusBar><old>1</old></statusBar>"}}, Json{{"content", ss(c.content)}}});
        EXPECT_EQ(StatusBarExtractor::extractFromMessages(messages), c.fields) << c.content.toStdString();
    }
    EXPECT_EQ(StatusBarExtractor::extractFromMessages(Json::array()), Json::object());
    EXPECT_EQ(StatusBarExtractor::extractFromMessages(Json::array({Json{{"role", "user"}}})), Json::object());
    // Both blocks go, the empty one included, and then the ends are trimmed. The space before and
    // the one after the first block both remain, hence two spaces between a and b.
    EXPECT_EQ(StatusBarExtractor::removeStatusBarTags("  a <statusBar><x>1</x></statusBar> b <statusBar></statusBar> "), "a  b");
}

TEST(RoleTalkFilter, KeepsTheSpokenPart)
{
    struct Case {
        const char* type;
        QString in, out;
    };
    const QString curly = QString::fromUtf8("He smiles. “Hello there.” She nods. “See you!”");
    // The quote and corner bracket rules join the spoken pieces with one space, skip an empty pair
    // and ignore an opener that is never closed. The bracket rule cuts without closing the gap: "
    // [aside] {x} " leaves its three spaces. Reasoning, status bars, marked details and emoji are
    // removed as well, and an unknown type acts like outside_brackets.
    const std::vector<Case> cases = {
        {"inside_full_quotes", curly, "Hello there. See you!"},
        {"inside_half_quotes", "He said \"one\" and \"\" then \"two\"", "one two"},
        {"inside_quotes", "\"a\" b \"c", "a"},
        {"inside_corner_brackets", QString::fromUtf8("「你好」他说「再见」"), QString::fromUtf8("你好 再见")},
        {"outside_brackets", QString::fromUtf8("（笑着）你好 (waves) there [aside] {x} end"), QString::fromUtf8("你好  there   end")},
        {"unknown", "a (b) c", "a  c"},
        {"outside_brackets", "<think>plan</think>Hi<statusBar><a>1</a></statusBar>", "Hi"},
        {"outside_brackets", "Hi<think>unclosed", "Hi"},
        {"outside_brackets", "Hi <details><fakecot/>x</details>there", "Hi there"},
        {"outside_brackets", QString::fromUtf8("Hi 😀☀⬛ there"), "Hi  there"},
        {"outside_brackets", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RoleTalkFilter::filterByType(c.in, c.type), c.out) << c.type << ": " << c.in.toStdString();
    // The rule's name comes from speech_content_filter. Without that key the brackets are cut and
    // the quotes stay, as under outside_brackets.
    EXPECT_EQ(RoleTalkFilter::filter("a (b) \"c\"", Json{{"speech_content_filter", "inside_half_quotes"}}), "c");
    EXPECT_EQ(RoleTalkFilter::filter("a (b) \"c\"", Json::object()), "a  \"c\"");
}

TEST(RoleTalkFilter, LivePageTagsAreNotSpoken)
{
    EXPECT_EQ(RoleTalkFilter::filterByType("Hi <LivePage slug=\"x\">{\"a\": 1}</LivePage> there", "outside_brackets"), "Hi  there");
    // The tag has to go before quotes are looked for, or the attribute value x would be taken as
    // speech and the result would be "x Said".
    EXPECT_EQ(RoleTalkFilter::filterByType("<LivePage slug=\"x\">{}</LivePage>  \"Said\"", "inside_quotes"), "Said");
}

TEST(ContentFilter, KeepsIdeographsAsciiWordsAndSingleSpaces)
{
    // Plain markup loses its tags but keeps its text, while reasoning and status bars go with
    // their content. Accented letters, kana, Hangul, full-width letters and punctuation are
    // dropped without a space in their place, so the two Chinese words close up. Whitespace is
    // collapsed after that: the emoji stood between two spaces and one remains.
    const std::vector<TextCase> cases = {
        {"", ""},
        {QString::fromUtf8("<b>Hello</b>  café 你好，世界 😀 ok"), QString::fromUtf8("Hello caf 你好世界 ok")},
        {"<think>secret</think>visible<statusBar><hp>1</hp></statusBar>", "visible"},
        {QString::fromUtf8("かな 한글 ＡＢＣ abc"), "abc"},
        {"line1\n\n\tline2", "line1 line2"},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentFilter::filterForIndexing(c.in), c.out) << c.in.toStdString();
}

TEST(ThinkingLog, IgnoresEmptyLinesAndCopiesSurviveAClear)
{
    // The list outlives each call, so entries left by earlier code in the same process would break
    // the exact comparison below.
    ThinkingLog::clear();
    ThinkingLog::log("one");
    ThinkingLog::log("");
    // A single space is kept: the check is for an empty string, not for a blank one.
    ThinkingLog::log(" ");
    EXPECT_EQ(ThinkingLog::logs(), (QStringList{"one", " "}));
    // The copy must own its entries as far as the caller can tell; clearing the log afterwards may
    // not shrink it.
    const QStringList copy = ThinkingLog::logs();
    ThinkingLog::clear();
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
    EXPECT_EQ(copy.size(), 2);
    ThinkingLog::log("a");
    ThinkingLog::log("b");
    EXPECT_EQ(ThinkingLog::getLogsAsString(), "a\nb");
}
