/*
 * Exercises a deck of API configurations kept as JSON objects in a public list, which the tests
 * fill directly. Small helpers build entries and read the names back, so one comparison covers
 * both content and order. Activating, deleting and adding move the active mark at once, while
 * moving the active entry to the end is left to a separate sort call.
 */
#include "core/shell/ApiConfigDeckModel.h"

#include <gtest/gtest.h>

namespace {
// The active flag is written as the text "true" or "false", not as a JSON boolean.
Json cfg(const char* name, bool active, const char* model = "m")
{
    return Json{{"id", name}, {"name", name}, {"apiKey", ""}, {"apiBaseUrl", "https://x"},
                {"chatModel", model}, {"isActive", active ? "true" : "false"}};
}
QStringList names(const ApiConfigDeckModel& m)
{
    QStringList out;
    for (const Json& c : m.configs) out << jsonString(c, "name");
    return out;
}
// Joins the names of all active entries: two would give "a,b" and none an empty text, so a match
// with a single name also proves that no second entry is active.
QString activeName(const ApiConfigDeckModel& m)
{
    QStringList out;
    for (const Json& c : m.configs)
        if (ApiConfigDeckModel::isActive(c)) out << jsonString(c, "name");
    return out.join(',');
}
}

TEST(ApiConfigDeckModel, KeyMask)
{
    // Twelve characters are still too few to show anything. From thirteen on, the first eight and
    // last four appear, which leaves just the "I" hidden in the next but one.
    EXPECT_EQ(ApiConfigDeckModel::maskedKey("123456789012"), "");
    EXPECT_EQ(ApiConfigDeckModel::maskedKey(""), "");
    EXPECT_EQ(ApiConfigDeckModel::maskedKey("ABCDEFGHIJKLM"), "ABCDEFGH...JKLM");
    EXPECT_EQ(ApiConfigDeckModel::maskedKey("sk-0123456789abcdefXYZW"), "sk-01234...XYZW");
}

TEST(ApiConfigDeckModel, SortPutsTheActiveLastAndKeepsTheRest)
{
    ApiConfigDeckModel m;
    m.configs = {cfg("a", false), cfg("b", true), cfg("c", false), cfg("d", false)};
    m.sortConfigs();
    EXPECT_EQ(names(m), (QStringList{"a", "c", "d", "b"}));
}

TEST(ApiConfigDeckModel, FilterTrimsAndLowersTheQuery)
{
    ApiConfigDeckModel m;
    m.configs = {cfg("One", false, "gpt-4o"), cfg("Two", false, "deepseek-chat"), cfg("Three", true, "qwen")};
    EXPECT_EQ(m.filtered("  DEEPSEEK "), (std::vector<int>{1}));
    EXPECT_EQ(m.filtered("   "), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m.filtered(""), (std::vector<int>{0, 1, 2}));
    // The lowered "o" occurs in "One" and "Two" but not in "Three" or "qwen". Results are indexes
    // into configs.
    EXPECT_EQ(m.filtered("O"), (std::vector<int>{0, 1}));
    EXPECT_TRUE(m.filtered("nothing").empty());
    m.configs[0].erase("chatModel"); // a missing value counts as empty
    EXPECT_TRUE(m.filtered("gpt").empty());
}

TEST(ApiConfigDeckModel, ActivateDeleteAddAndEdit)
{
    ApiConfigDeckModel m;
    m.configs = {cfg("a", false), cfg("b", false), cfg("c", true)};
    m.activate(0);
    EXPECT_EQ(activeName(m), "a");
    EXPECT_EQ(names(m), (QStringList{"a", "b", "c"})) << "no re-sort on activation";
    m.sortConfigs();
    EXPECT_EQ(names(m), (QStringList{"b", "c", "a"}));

    m.removeAt(0); // inactive: the active one stays
    EXPECT_EQ(activeName(m), "a");
    m.removeAt(1); // the active one: the first left becomes active
    EXPECT_EQ(names(m), (QStringList{"c"}));
    EXPECT_EQ(activeName(m), "c");

    // The entry arrives marked inactive, yet adding it makes it the active one, and it goes to the
    // end without a sort.
    m.add(cfg("n", false));
    EXPECT_EQ(names(m), (QStringList{"c", "n"}));
    EXPECT_EQ(activeName(m), "n");

    // The editor's map carries no isActive; the edited entry keeps its own.
    Json edited = cfg("c2", false);
    edited.erase("isActive");
    const Json tracked = m.replace(m.configs[0], edited);
    EXPECT_EQ(jsonString(tracked, "isActive"), "false");
    EXPECT_EQ(names(m), (QStringList{"c2", "n"}));
    // The new map says inactive, but the entry it replaces is active and that flag wins.
    Json editedActive = cfg("n2", false);
    m.replace(m.configs[1], editedActive);
    EXPECT_EQ(activeName(m), "n2");
}

TEST(ApiConfigDeckModel, DeckGeometry)
{
    // With false the numbers fit 200 plus 10 a card (3 cards: 230), with true 216 a card (3 x 216
    // = 648, and card 2 starts at 2 x 216 = 432).
    EXPECT_EQ(ApiConfigDeckModel::deckHeight(3, false), 230);
    EXPECT_EQ(ApiConfigDeckModel::deckHeight(3, true), 648);
    EXPECT_EQ(ApiConfigDeckModel::deckHeight(0, false), 200);
    EXPECT_EQ(ApiConfigDeckModel::deckHeight(0, true), 0);
    EXPECT_EQ(ApiConfigDeckModel::cardTop(2, false), 20);
    EXPECT_EQ(ApiConfigDeckModel::cardTop(2, true), 432);
}
