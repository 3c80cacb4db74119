/*
 * Checks the three-way merge used when a list was changed on a page while the stored one may have
 * changed too. The first argument is the state both sides started from, the second this side's
 * version, the third what is stored now. A side counts as having changed something only where it
 * differs from the base, and that decides which value, removal or order wins. byId() matches the
 * entries of an array by their id, byKey() the members of an object by their key.
 */
#include "core/store/ConfigListMerge.h"

#include <gtest/gtest.h>

namespace {
// Without a third argument the entry has no isActive member at all, which is different from
// "false" when dumps are compared.
Json e(const char* id, const char* name, const char* active = nullptr)
{
    Json o{{"id", id}, {"name", name}};
    if (active) o["isActive"] = active;
    return o;
}
}

TEST(ConfigListMerge, ThePagesChangesGoOntoTheListAsStoredNow)
{
    const Json base = Json::array({e("a", "A"), e("b", "B"), e("c", "C")});
    struct Case {
        const char* name;
        Json mine, theirs, expected;
    };
    // In the last case a, b and c equal the base here, so their removal there holds. The entry m
    // is not in the base, so it counts as added here and is all that remains.
    const Case cases[] = {
        {"nothing changed here: the stored list as it is", base, Json::array({e("a", "A2"), e("c", "C"), e("t", "T")}),
         Json::array({e("a", "A2"), e("c", "C"), e("t", "T")})},
        {"added here and there: both, theirs after the entry it follows there", Json::array({e("m", "M"), e("a", "A"), e("b", "B"), e("c", "C")}),
         Json::array({e("a", "A"), e("t", "T"), e("b", "B"), e("c", "C")}),
         Json::array({e("m", "M"), e("a", "A"), e("t", "T"), e("b", "B"), e("c", "C")})},
        {"removed here, changed there: removed", Json::array({e("a", "A"), e("c", "C")}), Json::array({e("a", "A"), e("b", "B2"), e("c", "C")}),
         Json::array({e("a", "A"), e("c", "C")})},
        {"removed there, untouched here: removed", base, Json::array({e("a", "A"), e("c", "C")}), Json::array({e("a", "A"), e("c", "C")})},
        {"edited here, removed there: the edit stays", Json::array({e("a", "A"), e("b", "B here"), e("c", "C")}), Json::array({e("a", "A"), e("c", "C")}),
         Json::array({e("a", "A"), e("b", "B here"), e("c", "C")})},
        {"moved here: the page's order", Json::array({e("c", "C"), e("a", "A"), e("b", "B")}), base,
         Json::array({e("c", "C"), e("a", "A"), e("b", "B")})},
        {"emptied there, one added here: the new one alone", Json::array({e("a", "A"), e("b", "B"), e("c", "C"), e("m", "M")}), Json::array(),
         Json::array({e("m", "M")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing dumps makes the order of the entries and of their fields part of the check.
        EXPECT_EQ(ConfigListMerge::byId(base, c.mine, c.theirs).dump(), c.expected.dump());
    }
}

TEST(ConfigListMerge, AnEntryEditedOnBothSidesKeepsEachSidesFields)
{
    // Only key differs from the base here (k1 to k2). There, name differs and new is added. Each
    // field follows the side that changed it, so the merged entry has values from both.
    const Json base = Json::array({Json{{"id", "a"}, {"name", "A"}, {"key", "k1"}, {"model", "m1"}}});
    const Json mine = Json::array({Json{{"id", "a"}, {"name", "A"}, {"key", "k2"}, {"model", "m1"}}});
    const Json theirs = Json::array({Json{{"id", "a"}, {"name", "A there"}, {"key", "k1"}, {"model", "m1"}, {"new", "x"}}});
    EXPECT_EQ(ConfigListMerge::byId(base, mine, theirs).dump(),
              Json::array({Json{{"id", "a"}, {"name", "A there"}, {"key", "k2"}, {"model", "m1"}, {"new", "x"}}}).dump());
}

TEST(ConfigListMerge, AFlagTurnedOnHereStaysTheOnlyOne)
{
    const Json base = Json::array({e("a", "A", "true"), e("b", "B", "false")});
    // There, a new active entry was added; here, b was made the active one.
    const Json theirs = Json::array({e("a", "A", "false"), e("b", "B", "false"), e("t", "T", "true")});
    // Here b goes from "false" to "true", while t was turned on there. Both cannot stay on, so t
    // remains in the list, which keeps three entries, but loses its flag.
    const Json mine = Json::array({e("a", "A", "false"), e("b", "B", "true")});
    // The last argument names the field that at most one entry may hold as "true".
    const Json merged = ConfigListMerge::byId(base, mine, theirs, "isActive");
    QStringList active;
    for (const Json& x : merged)
        if (jsonString(x, "isActive") == "true") active << jsonString(x, "id");
    EXPECT_EQ(active, QStringList{"b"});
    EXPECT_EQ(merged.size(), 3u);
    // Without a flag turned on here, what is stored decides.
    const Json untouched = ConfigListMerge::byId(base, base, theirs, "isActive");
    EXPECT_EQ(jsonString(untouched[2], "isActive"), "true");
}

TEST(ConfigListMerge, MapsMergeKeyByKey)
{
    const Json base{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const Json mine{{"a", "1 here"}, {"b", "2"}, {"n", "new here"}};             // a edited, c removed, n added
    const Json theirs{{"a", "1"}, {"b", "2 there"}, {"c", "3"}, {"t", "there"}}; // b edited, t added
    // Keys that remain keep the stored order, and keys new here follow at the end: a, b, t, then
    // n. The key c is gone, because it was removed here and left unchanged there.
    EXPECT_EQ(ConfigListMerge::byKey(base, mine, theirs).dump(),
              (Json{{"a", "1 here"}, {"b", "2 there"}, {"t", "there"}, {"n", "new here"}}).dump());
}
