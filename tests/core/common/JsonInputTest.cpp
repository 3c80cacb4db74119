#include "core/common/JsonInput.h"

#include "core/agent/McpServerPages.h"
#include "core/apiconfig/ApiConfigExchange.h"
#include "core/common/KivelError.h"
#include "core/discovery/BrowserDownload.h"
#include "core/discovery/BrowserHistory.h"
#include "core/store/Preferences.h"
#include "core/livepage/LivePageFile.h"
#include "core/prompt/InjectedPromptsModel.h"
#include "core/prompt/RegexScript.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleCardImport.h"
#include "core/world/EventBook.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string nested(int levels, const std::string& open = "[", const std::string& close = "]")
{
    std::string out;
    for (int i = 0; i < levels; ++i) out += open;
    for (int i = 0; i < levels; ++i) out += close;
    return out;
}

// The shape that overflowed the stack: a deep value with a key after it, so the object grows
// (and copies the deep value) once the deep part is read.
std::string deepWithKeyAfter(const std::string& head) { return "{" + head + "\"x\":" + nested(100000) + ",\"y\":1}"; }

} // namespace

TEST(JsonInput, DepthCountsOnlyBracketsOutsideStrings)
{
    struct Case {
        const char* text;
        int depth;
    };
    const Case cases[] = {
        {"1", 0},
        {"[]", 1},
        {R"({"a":[{"b":[]}]})", 4},
        {R"(["[[[[", "{{{"])", 1},
        {R"(["\"[[[", "\\", [[]]])", 3},   // an escaped quote does not end the string, an escaped backslash does not escape the quote
        {R"([]]]][[])", 2},                // stray closers never go below the top
        {"[[[[[", 5},                       // not JSON: counted all the same, the parse refuses it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonInput::nestingDepth(c.text), c.depth);
    }
    EXPECT_EQ(JsonInput::nestingDepth(nested(100000), 512), 513);
}

TEST(JsonInput, ReadsUpToTheLimitAndRefusesOneLevelMore)
{
    const std::string atLimit = nested(JsonInput::kMaxDepth / 2, "{\"k\":[", "]}");
    EXPECT_EQ(JsonInput::nestingDepth(atLimit), JsonInput::kMaxDepth);
    EXPECT_TRUE(JsonInput::parse(atLimit).is_object());
    EXPECT_FALSE(JsonInput::tryParse(QByteArray::fromStdString(atLimit)).is_discarded());

    const std::string over = "[" + atLimit + "]";
    EXPECT_TRUE(JsonInput::tryParse(over).is_discarded());
    try {
        JsonInput::parse(QString::fromStdString(over));
        FAIL() << "a value one level past the limit was read";
    } catch (const Json::parse_error& e) {
        EXPECT_NE(std::string(e.what()).find("nesting deeper than 512"), std::string::npos) << e.what();
    }
}

TEST(JsonInput, TheDeepValueWithAKeyAfterItIsRefusedBeforeAnyCopy)
{
    const std::string text = deepWithKeyAfter(R"("choices":[{"delta":{"content":"hi"}}],)");
    EXPECT_TRUE(JsonInput::tryParse(text).is_discarded());
    EXPECT_THROW(JsonInput::parse(text), Json::parse_error);
    // Syntax errors still read as syntax errors, and good text as itself.
    EXPECT_TRUE(JsonInput::tryParse(std::string_view("{\"a\":")).is_discarded());
    EXPECT_EQ(JsonInput::parse(std::string_view(R"({"b":1,"a":9.0})")).dump(), R"({"b":1,"a":9.0})");
}

// A number no double holds is bad input like any other, not an error of another kind.
TEST(JsonInput, ANumberPastADoublesRangeIsAParseError)
{
    for (const char* text : {"1e999", "[1,-1e400]", R"({"a":{"b":123456789e999999}})"}) {
        EXPECT_THROW(JsonInput::parse(std::string_view(text)), Json::parse_error) << text;
        EXPECT_TRUE(JsonInput::tryParse(std::string_view(text)).is_discarded()) << text;
        EXPECT_TRUE(JsonInput::tryParseQuick(std::string_view(text)).is_discarded()) << text;
    }
    EXPECT_EQ(JsonInput::parse(std::string_view("[1e308]")).at(0).get<double>(), 1e308);
}

// Every importer of files the user picks reads through the shared parse: the deep file is a
// failure the import reports, not a crash.
TEST(JsonInput, EveryImporterRefusesTheDeepFile)
{
    const QString text = QString::fromStdString(deepWithKeyAfter(R"("name":"n","slug":"s","htmlCode":"h","prompts":[],)"));
    struct Case {
        const char* importer;
        std::function<bool()> refuses; // true when the import reported a failure
    };
    const auto throwsKivelError = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const KivelError&) {
            return true;
        }
        return false;
    };
    const Case cases[] = {
        {"card", [&] { return throwsKivelError([&] { RoleCardImport::readJsonCard(text.toUtf8()); }); }},
        {"pasted card", [&] { return !RoleCard::parsePasted(text).ok(); }},
        {"event book", [&] { return throwsKivelError([&] { EventBook::parseExchange(text.toUtf8()); }); }},
        {"LivePage", [&] { return throwsKivelError([&] { LivePageFile::parseImport(text); }); }},
        {"MCP server", [&] { return throwsKivelError([&] { McpServerForm().importFromJson(text); }); }},
        {"API configuration", [&] {
             Json form = Json::object();
             return throwsKivelError([&] { ApiConfigExchange::processImportData(text, form); });
         }},
        {"injected prompts", [&] { return throwsKivelError([&] { InjectedPromptsModel::readImport(text); }); }},
        {"regex rules", [&] { return throwsKivelError([&] { RegexScript::listFromStoredText(text); }); }},
        {"downloaded card", [&] {
             return BrowserDownload::recognise(text.toUtf8(), "card.json", "application/json").kind == BrowserDownload::Kind::file;
         }},
        {"stored browser history", [&] {
             Preferences::instance().setString(QString::fromLatin1(BrowserHistory::kKey), text);
             BrowserHistory history;
             history.load();
             return history.items.empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.importer);
        EXPECT_TRUE(c.refuses());
    }
}

// The quick parse must give what the ordered parser gives, value and type, key order included,
// and refuse (or hand over) whatever it refuses.
TEST(JsonInput, TheQuickParseGivesTheOrderedParsersResult)
{
    const std::vector<std::string> documents{
        R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":""}})",
        R"([0,5,-5,18446744073709551615,18446744073709551616,-9223372036854775808,1.0,9.0,1e2,-0.0,0.1,3.141592653589793])",
        R"({"k":1,"j":2,"k":3})", // a key twice: first place, last value
        R"(["\u00e9\ud83d\ude00","tab\tquote\"back\\slash","中文"])",
        R"({"nested":[[[{"deep":[1,[2,[3]]]}]]],"empty":{},"none":[]})",
        R"(  {"spaced" : [ 1 , 2 ] }  )",
        R"("just a text")",
        "[1,2,]",            // trailing comma
        "{\"a\":\"\x01\"}",  // a raw control character
        "[\"\xff\xfe\"]",    // not UTF-8
        "{\"a\":1} trailing",
        "",
        "[1E400]",
        nested(JsonInput::kMaxDepth),
        nested(JsonInput::kMaxDepth + 1),
    };
    for (const std::string& d : documents) {
        const Json ordered = JsonInput::tryParse(d);
        const Json quick = JsonInput::tryParseQuick(d);
        SCOPED_TRACE(d.substr(0, 80));
        ASSERT_EQ(quick.is_discarded(), ordered.is_discarded());
        if (ordered.is_discarded()) continue;
        EXPECT_EQ(quick.dump(), ordered.dump());
        // Same types at every place, not only equal values (an unsigned 5 is not an integer 5).
        std::function<void(const Json&, const Json&)> sameTypes = [&](const Json& a, const Json& b) {
            ASSERT_EQ(a.type(), b.type()) << a.dump() << " / " << b.dump();
            if (a.is_structured()) {
                ASSERT_EQ(a.size(), b.size());
                auto ia = a.begin();
                auto ib = b.begin();
                for (; ia != a.end(); ++ia, ++ib) {
                    if (a.is_object()) {
                        ASSERT_EQ(ia.key(), ib.key());
                    }
                    sameTypes(*ia, *ib);
                }
            }
        };
        sameTypes(quick, ordered);
    }
}

// A reply made from UTF-16 may hold one half of a surrogate pair without the other. Stored and
// imported text is refused as it always was; a reply reads with U+FFFD in the half's place,
// and nothing else of it changes.
TEST(JsonInput, ALoneHalfOfASurrogatePairReadsAsTheReplacementInAReply)
{
    struct Case {
        const char* text;
        const char* reply;   // the value read as a reply, dumped
        bool refusedStored;  // the default parse refuses it
    };
    const Case cases[] = {
        {R"({"a":"x\ud83c"})", "{\"a\":\"x\xEF\xBF\xBD\"}", true},
        {R"({"a":"\udf0dB"})", "{\"a\":\"\xEF\xBF\xBD" "B\"}", true},
        {R"({"a":"\uD83C"})", "{\"a\":\"\xEF\xBF\xBD\"}", true},
        {R"({"a":"\ud939"})", "{\"a\":\"\xEF\xBF\xBD\"}", true},
        {R"({"a":"\ud83cx\udf0d"})", "{\"a\":\"\xEF\xBF\xBDx\xEF\xBF\xBD\"}", true},
        {R"({"a":"\ud83c\ud83c\udf0d"})", "{\"a\":\"\xEF\xBF\xBD\xF0\x9F\x8C\x8D\"}", true},
        {R"({"a":"\udf0d\ud83c"})", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}", true},
        {R"({"a":"\ud83c\n"})", "{\"a\":\"\xEF\xBF\xBD\\n\"}", true},
        {R"(["\ud83c","\udf0d"])", "[\"\xEF\xBF\xBD\",\"\xEF\xBF\xBD\"]", true}, // two strings are never one
        {R"({"\ud83c":"k"})", "{\"\xEF\xBF\xBD\":\"k\"}", true},
        // Not halves: pairs (the first and the last of them too), escapes just outside the
        // halves' range, an escaped backslash before "ud83c".
        {R"({"a":"\ud83c\udf0d"})", "{\"a\":\"\xF0\x9F\x8C\x8D\"}", false},
        {R"({"a":"\ud800\udc00"})", "{\"a\":\"\xF0\x90\x80\x80\"}", false},
        {R"({"a":"\udbff\udfff"})", "{\"a\":\"\xF4\x8F\xBF\xBF\"}", false},
        {R"({"a":"\ud7ff\ue000"})", "{\"a\":\"\xED\x9F\xBF\xEE\x80\x80\"}", false},
        {R"({"a":"\\ud83c"})", R"({"a":"\\ud83c"})", false},
        {R"({"a":"\u00e9"})", "{\"a\":\"\xC3\xA9\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonInput::tryParse(std::string_view(c.text)).is_discarded(), c.refusedStored);
        const Json reply = JsonInput::tryParse(std::string_view(c.text), JsonInput::LoneHalves::replace);
        ASSERT_FALSE(reply.is_discarded());
        EXPECT_EQ(reply.dump(), c.reply);
    }
    // Broken text stays broken, and too deep stays too deep.
    for (const char* broken : {R"({"a":"\ud83c)", R"({"a":"\ud8zz"})", R"({"a":"\udg00"})", R"({"a":"\ud8"})"})
        EXPECT_TRUE(JsonInput::tryParse(std::string_view(broken), JsonInput::LoneHalves::replace).is_discarded()) << broken;
    EXPECT_TRUE(JsonInput::tryParse(nested(JsonInput::kMaxDepth + 1), JsonInput::LoneHalves::replace).is_discarded());
}

// The events of one stream: a character whose halves came in two events arrives whole in the
// second, in the string at the same place; a half without its partner is U+FFFD, at the next
// text at its place or at the end.
TEST(JsonInput, StreamEventsJoinACharacterSplitBetweenTwoEvents)
{
    struct Case {
        const char* name;
        std::vector<std::string> events;
        std::vector<std::string> read; // each event as read, dumped
        QString rest;                  // finish()
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string globe = "\xF0\x9F\x8C\x8D";
    const std::vector<Case> cases = {
        {"joined", {R"({"c":"A\ud83c"})", R"({"c":"\udf0dB"})"}, {R"({"c":"A"})", "{\"c\":\"" + globe + "B\"}"}, ""},
        {"uppercase", {R"({"c":"A\uD83C"})", R"({"c":"\uDF0DB"})"}, {R"({"c":"A"})", "{\"c\":\"" + globe + "B\"}"}, ""},
        {"every digit counts", {R"({"c":"\ud83d"})", R"({"c":"\ude09"})"}, {R"({"c":""})", "{\"c\":\"\xF0\x9F\x98\x89\"}"}, ""},
        {"the next text starts otherwise", {R"({"c":"A\ud83c"})", R"({"c":"B"})"}, {R"({"c":"A"})", "{\"c\":\"" + fffd + "B\"}"}, ""},
        {"the next text starts with a pair", {R"({"c":"A\ud83c"})", R"({"c":"\ud83c\udf0d"})"},
         {R"({"c":"A"})", "{\"c\":\"" + fffd + globe + "\"}"}, ""},
        {"the stream ends first", {R"({"c":"A\ud83c"})"}, {R"({"c":"A"})"}, QString(QChar(0xFFFD))},
        {"a string that is only the half", {R"({"c":"\ud83c"})", R"({"c":"\udf0d"})"}, {R"({"c":""})", "{\"c\":\"" + globe + "\"}"}, ""},
        {"an empty text and an event without the place wait", {R"({"c":"A\ud83c"})", R"({"c":""})", R"({"n":1})", R"({"c":"\udf0dB"})"},
         {R"({"c":"A"})", R"({"c":""})", R"({"n":1})", "{\"c\":\"" + globe + "B\"}"}, ""},
        {"another place does not take it", {R"({"c":"A\ud83c"})", R"({"d":"\udf0dB"})"},
         {R"({"c":"A"})", "{\"d\":\"" + fffd + "B\"}"}, QString(QChar(0xFFFD))},
        {"in a list and deeper", {R"({"a":[{"t":"x\ud83c"}]})", R"({"a":[{"t":"\udf0dy"}]})"},
         {R"({"a":[{"t":"x"}]})", "{\"a\":[{\"t\":\"" + globe + "y\"}]}"}, ""},
        {"a low half with nothing before it", {R"({"c":"\udf0dB"})"}, {"{\"c\":\"" + fffd + "B\"}"}, ""},
        {"halves inside a string", {R"({"c":"x\ud83cy\udf0dz"})"}, {"{\"c\":\"x" + fffd + "y" + fffd + "z\"}"}, ""},
        {"a key's half is never held", {R"({"\ud83c":"x"})", R"({"c":"\udf0d"})"}, {"{\"" + fffd + "\":\"x\"}", "{\"c\":\"" + fffd + "\"}"}, ""},
        {"two places at once", {R"({"c":"A\ud83c","d":"C\ud83d"})", R"({"d":"\ude00D","c":"\udf0dB"})"},
         {R"({"c":"A","d":"C"})", "{\"d\":\"\xF0\x9F\x98\x80" "D\",\"c\":\"" + globe + "B\"}"}, ""},
        // U+FDD0 before a private use character, sent as such at the end or the start of a string, is text.
        {"nothing held, nothing changed", {"{\"c\":\"x\xEF\xB7\x90\xF3\xB0\x80\x80\"}", "{\"c\":\"\xEF\xB7\x90\xF3\xB0\x90\x80y\"}"},
         {"{\"c\":\"x\xEF\xB7\x90\xF3\xB0\x80\x80\"}", "{\"c\":\"\xEF\xB7\x90\xF3\xB0\x90\x80y\"}"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonInput::StreamEvents events;
        ASSERT_EQ(c.events.size(), c.read.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            const Json ev = events.parse(QByteArray::fromStdString(c.events[i]));
            ASSERT_FALSE(ev.is_discarded()) << c.events[i];
            EXPECT_EQ(ev.dump(), c.read[i]) << "event " << i;
        }
        EXPECT_EQ(events.holding(), !c.rest.isEmpty());
        EXPECT_EQ(events.finish(), c.rest);
        EXPECT_FALSE(events.holding());
        EXPECT_TRUE(events.finish().isEmpty());
    }
    JsonInput::StreamEvents events;
    EXPECT_TRUE(events.parse(QStringLiteral(R"({"c":"A\ud83c)")).is_discarded());
    EXPECT_FALSE(events.holding());
}
