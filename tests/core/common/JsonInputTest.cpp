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
                    if (a.is_object()) { ASSERT_EQ(ia.key(), ib.key()); }
                    sameTypes(*ia, *ib);
                }
            }
        };
        sameTypes(quick, ordered);
    }
}
