#include "core/prompt/CommonTextsModel.h"

#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <gtest/gtest.h>

namespace {
Json entry(const char* name, const char* text) { return Json{{"name", name}, {"text", text}}; }

QString texts(const Json& list)
{
    QStringList out;
    for (const Json& e : list) out << jsonString(e, "text");
    return out.join(',');
}

Json stored() { return StorageService().getCommonTexts(); }
}

TEST(CommonTextsModel, DisplayNames)
{
    struct Case {
        Json entry;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {entry("Greeting", "hello there"), "Greeting"},
        {entry("  Padded ", "x"), "Padded"},
        {entry("", "abcde"), "abcde..."},
        {entry("   ", "  1234567890123456789012345  "), "1234567890..."},
        {entry("", ""), "..."},
        {Json{{"text", "no name key"}}, "no name ke..."},
    };
    for (const Case& c : cases) EXPECT_EQ(CommonTextsModel::displayName(c.entry), c.shown) << c.entry.dump();
}

TEST(CommonTextsModel, DialogAndClearWord)
{
    EXPECT_FALSE(CommonTextsModel::entryFromDialog("Name", "   \n "));
    EXPECT_EQ(*CommonTextsModel::entryFromDialog(" N ", " body\n"), (Json{{"name", "N"}, {"text", "body"}}));
    for (const char* yes : {"delete", "  delete  "}) EXPECT_TRUE(CommonTextsModel::clearWordMatches(yes)) << yes;
    for (const char* no : {"Delete", "", "del ete"}) EXPECT_FALSE(CommonTextsModel::clearWordMatches(no)) << no;
}

TEST(CommonTextsModel, OrderedByUse)
{
    StorageService s;
    Json extra = entry("", "c");
    extra["note"] = "kept until edited";
    s.saveCommonTexts(Json::array({entry("", "a"), entry("", "b"), extra, entry("", "")}));
    CommonTextsModel m(s);
    m.load();
    EXPECT_EQ(m.copyAndPromote(2), QString("c"));
    EXPECT_EQ(texts(stored()), "c,a,b,");
    EXPECT_EQ(stored()[0]["note"], "kept until edited");
    EXPECT_FALSE(m.copyAndPromote(3)) << "an empty text is not copied";
    EXPECT_EQ(texts(stored()), "c,a,b,");
    m.edit(2, entry("B", "b2"));
    EXPECT_EQ(texts(stored()), "c,a,b2,");
    m.create(entry("", "new"));
    EXPECT_EQ(texts(stored()), "new,c,a,b2,");
    m.deleteItem(1);
    EXPECT_EQ(texts(stored()), "new,a,b2,");
}

TEST(CommonTextsModel, BatchDeleteByPositions)
{
    StorageService s;
    s.saveCommonTexts(Json::array({entry("", "a"), entry("", "b"), entry("", "c"), entry("", "d")}));
    CommonTextsModel m(s);
    m.load();
    m.toggleMultiSelectMode();
    m.toggleSelect(1);
    m.toggleSelect(3);
    m.toggleSelect(9); // a position that does not exist is passed over
    m.deleteSelected();
    EXPECT_EQ(texts(stored()), "a,c");
    EXPECT_FALSE(m.isMultiSelectMode());
    EXPECT_TRUE(m.selected().isEmpty());

    // Nothing selected: the mode ends and the unchanged list is written.
    Preferences::instance().setString("common_texts", R"([{"name":"","text":"a"}])");
    m.load();
    m.toggleMultiSelectMode();
    m.deleteSelected();
    EXPECT_FALSE(m.isMultiSelectMode());
    EXPECT_EQ(*Preferences::instance().getString("common_texts"), R"([{"name":"","text":"a"}])");
    m.clear();
    EXPECT_TRUE(stored().empty());
}

TEST(CommonTextsModel, MarksStayOnPositions)
{
    StorageService s;
    s.saveCommonTexts(Json::array({entry("", "a"), entry("", "b")}));
    CommonTextsModel m(s);
    m.load();
    m.toggleExpanded(1);
    m.copyAndPromote(1);
    EXPECT_TRUE(m.isExpanded(1)) << "the mark belongs to the position";
    EXPECT_EQ(jsonString(m.entries()[1], "text"), "a");
}
