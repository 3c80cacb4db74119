/*
 * Checks the operations on the list of stored roles: sorting, searching, saving and finding a
 * role's latest chat. The list is a JSON array that sorting and saving change in place, whereas a
 * search returns a list of its own. The saving functions report where the role ended up, whether
 * it was inserted and how many other roles were removed. Saving by name treats the name as the key
 * and keeps the stored role's id, pinned state and header picture; replaceAt works by position.
 */
#include "core/roles/RoleList.h"

#include <gtest/gtest.h>

namespace {
// With no pinned argument the key is left out altogether, which is not the same record as one that
// says "false".
Json role(const char* id, const char* name, const char* pinned = nullptr)
{
    Json r{{"id", id}, {"name", name}};
    if (pinned) r["is_pinned"] = pinned;
    return r;
}
QStringList names(const Json& list)
{
    QStringList out;
    for (const Json& r : list) out << jsonString(r, "name");
    return out;
}
}

TEST(RoleList, PinnedFirstThenByCodeUnits)
{
    struct Case {
        Json roles;
        QStringList expected;
    };
    // Names are compared by code units, not by the rules of a language: capitals come before small
    // letters, so "Zed" (Z is U+005A) stands before "amy" (a is U+0061).
    const Case cases[] = {
        {Json::array({role("1", "b"), role("2", "A"), role("3", "c", "true")}), {"c", "A", "b"}},
        {Json::array({role("1", "amy"), role("2", "Zed")}), {"Zed", "amy"}},
        // Only exactly "true" pins.
        {Json::array({role("1", "b", "TRUE"), role("2", "a", "false")}), {"a", "b"}},
        {Json::array({role("1", "乙"), role("2", "甲")}), {"乙", "甲"}}, // U+4E59 before U+7532
    };
    for (const Case& c : cases) {
        // Sorted as a copy, because the cases are const and the sort works in place.
        Json list = c.roles;
        RoleList::sortRoles(list);
        EXPECT_EQ(names(list), c.expected);
    }
    // The nameless role is put second on purpose, so it has to move to the front.
    Json noName = Json::array({role("1", "a"), Json{{"id", "2"}}});
    RoleList::sortRoles(noName);
    EXPECT_EQ(jsonString(noName[0], "id"), "2") << "a missing name sorts as the empty text";
}

TEST(RoleList, SearchByTrimmedLowerCaseName)
{
    // "ali" has to be found inside "MALIK" as well as at the start of "Alice". The third role has
    // it in desp but has no name, so it must not be found.
    const Json list = Json::array({role("1", "Alice"), role("2", "MALIK"), Json{{"id", "3"}, {"desp", "ali"}},
                                   role("4", "Bob")});
    EXPECT_EQ(names(RoleList::filterRoles(list, "ali")), (QStringList{"Alice", "MALIK"}));
    EXPECT_EQ(names(RoleList::filterRoles(list, "  ALI ")), (QStringList{"Alice", "MALIK"}));
    EXPECT_EQ(RoleList::filterRoles(list, "   ").size(), 3u) << "blanks match every role that has a name";
    EXPECT_EQ(RoleList::filterRoles(list, "").size(), 4u) << "no search: the whole list, nameless roles included";
    EXPECT_TRUE(RoleList::filterRoles(list, "zzz").empty());
}

TEST(RoleList, SaveByNameKeepsTheReplacedRolesIdentity)
{
    // The stored role has a pinned state and a header picture. The record handed over below
    // contradicts the first and lacks the second, so a plain overwrite would lose both.
    Json list = Json::array({role("old-a", "A", "true"), role("b", "B")});
    list[0]["headerImage"] = "rel://header.jpg";
    Json handed = role("new-id", "A");
    handed["is_pinned"] = "false";
    handed["desp"] = "new text";
    const auto p = RoleList::saveByName(list, handed);
    EXPECT_FALSE(p.inserted);
    EXPECT_EQ(p.index, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(jsonString(list[0], "id"), "old-a") << "chats and moments stay attached";
    EXPECT_EQ(jsonString(list[0], "is_pinned"), "true");
    EXPECT_EQ(jsonString(list[0], "headerImage"), "rel://header.jpg");
    EXPECT_EQ(jsonString(list[0], "desp"), "new text");
}

TEST(RoleList, SaveByNameInsertsNewNamesAtTheFrontAndLeavesOneRolePerName)
{
    // Starts with two roles named B, a state that saving by name has to clear up when B is saved.
    Json list = Json::array({role("a", "A"), role("b", "B"), role("b2", "B")});
    // Saving C puts it at the front and leaves the two Bs alone: duplicates are removed only for
    // the name being saved.
    auto p = RoleList::saveByName(list, role("c", "C"));
    EXPECT_TRUE(p.inserted);
    EXPECT_EQ(names(list), (QStringList{"C", "A", "B", "B"}));
    // The first B is replaced where it stands and keeps its id "b"; the second is removed and
    // counted. The id "new" of the record handed over is not used.
    p = RoleList::saveByName(list, role("new", "B"));
    EXPECT_EQ(p.removed, 1);
    EXPECT_EQ(names(list), (QStringList{"C", "A", "B"}));
    EXPECT_EQ(jsonString(list[2], "id"), "b");
    // A new role saved twice while its editor is open is stored once.
    Json empty = Json::array();
    RoleList::saveByName(empty, role("first", "N"));
    RoleList::saveByName(empty, role("second", "N"));
    // ASSERT rather than EXPECT, because the next line reads entry 0, which has to exist.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(jsonString(empty[0], "id"), "first");
}

TEST(RoleList, ConfirmedRenameRemovesTheOtherRoleOfThatName)
{
    Json list = Json::array({role("a", "A"), role("b", "B"), role("c", "C")});
    // The last argument says whether other roles of the new name are to be removed. The role at
    // position 0 becomes "B" and keeps id "a", and the old B goes, which leaves two roles.
    auto p = RoleList::replaceAt(list, 0, role("a", "B"), true);
    EXPECT_EQ(p.removed, 1);
    EXPECT_EQ(p.index, 0);
    EXPECT_EQ(names(list), (QStringList{"B", "C"}));
    EXPECT_EQ(jsonString(list[0], "id"), "a");
    // Without the confirmation (an automatic save) nothing else goes.
    Json list2 = Json::array({role("a", "A"), role("b", "B")});
    // Leaves two roles named "A", which saving by name would have merged.
    RoleList::replaceAt(list2, 1, role("b", "A"), false);
    EXPECT_EQ(list2.size(), 2u);
    // Position 5 is past the end of a list of two: the answer is index -1, and the list stays as
    // it was.
    EXPECT_EQ(RoleList::replaceAt(list2, 5, role("x", "X"), true).index, -1);
    EXPECT_EQ(list2.size(), 2u);
}

TEST(RoleList, NewestOneToOneChatOfARole)
{
    // The group chat and the other role's chat are both dated later than c2, so a search that
    // failed to leave either out would give the wrong answer.
    const Json chats = Json::array({
        Json{{"id", "c1"}, {"role", Json{{"id", "r"}}}, {"updated_at", "2024-01-01T10:00:00"}},
        Json{{"id", "c2"}, {"role", Json{{"id", "r"}}}, {"updated_at", "2024-03-01T10:00:00"}},
        Json{{"id", "g"}, {"is_group_chat", true}, {"roles", Json::array({Json{{"id", "r"}}})}, {"updated_at", "2025"}},
        Json{{"id", "c3"}, {"role", Json{{"id", "other"}}}, {"updated_at", "2026"}},
    });
    const auto newest = RoleList::newestChatFor(chats, "r");
    // Stops the test when nothing was found; the next line dereferences the result.
    ASSERT_TRUE(newest);
    EXPECT_EQ(jsonString(*newest, "id"), "c2");
    EXPECT_FALSE(RoleList::newestChatFor(chats, "nobody")) << "group chats never match";
}

TEST(RoleList, PictureToRoleAppendsNewNamesAndReplacesKnownOnes)
{
    Json list = Json::array({role("a", "A", "true"), role("b", "B")});
    // The one difference from saveByName shown here is the place of a new name: at the end instead
    // of the front. A known name is again replaced in place and keeps its id and pinned state.
    auto p = RoleList::saveByNameAppending(list, role("n", "N"));
    EXPECT_TRUE(p.inserted);
    EXPECT_EQ(names(list), (QStringList{"A", "B", "N"}));
    p = RoleList::saveByNameAppending(list, role("new", "A"));
    EXPECT_FALSE(p.inserted);
    EXPECT_EQ(names(list), (QStringList{"A", "B", "N"}));
    EXPECT_EQ(jsonString(list[0], "id"), "a");
    EXPECT_EQ(jsonString(list[0], "is_pinned"), "true");
}
