/*
 * Drives the model through drops and reads the outcome twice: from its favorites() and others()
 * lists, and from the "shortcut_favorites" preference that drops write. A test loads the model
 * before dropping, because drops work on the list it then holds. Preferences is one shared
 * instance, so two tests delete the key after loading; if it reappears, a drop wrote it.
 */
#include "core/prompt/ShortcutModel.h"

#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <gtest/gtest.h>

namespace {
// Reads the preference directly, past the model, so a check sees what was written rather than what
// the model holds.
QStringList stored() { return Preferences::instance().stringList("shortcut_favorites"); }
}

TEST(ShortcutModel, FirstStartAndAnEmptyListGiveTheDefaults)
{
    StorageService s;
    ShortcutModel m(s);
    m.load();
    EXPECT_EQ(m.favorites(), (QStringList{"chat", "common_texts", "mcp", "livepage", "knowledge"}));
    EXPECT_EQ(m.others(), (QStringList{"masks", "custom_prompts", "injected_prompts", "eventbook"}));
    // Moving every favourite away stores an empty list; the next page shows the defaults.
    for (const QString& k : m.shownFavorites()) m.dropOnSection(k, false);
    EXPECT_TRUE(stored().isEmpty());
    // The key must exist although its list is empty, so the defaults below come from an empty
    // entry, not a missing one.
    EXPECT_TRUE(Preferences::instance().contains("shortcut_favorites"));
    ShortcutModel next(s);
    next.load();
    EXPECT_EQ(next.favorites(), ShortcutModel::defaultFavorites());
    EXPECT_EQ(ShortcutModel::tile("chat")->label(), "💬 Chat Settings");
    EXPECT_EQ(ShortcutModel::routeOf("masks"), "/creator/masks");
    EXPECT_EQ(ShortcutModel::routeOf("chat"), "");
    UiLanguage::setChinese(true);
    EXPECT_EQ(ShortcutModel::tile("mcp")->label(), "🛠 MCP");
    EXPECT_EQ(ShortcutModel::tile("masks")->label(), QString::fromUtf8("🎭 面具"));
}

TEST(ShortcutModel, DropsOnTiles)
{
    struct Case {
        QStringList favorites;
        const char* dragged;
        bool onFavorites;
        int position;
        QStringList expectedFavorites;
        bool moved;
    };
    const QStringList abcd{"chat", "masks", "knowledge", "mcp"}; // A, B, C, D
    // In the rows starting from abcd, a tile that moves within or into the favourites lands right
    // after the one at `position`, counted before the drag: chat on 2 (knowledge) ends behind
    // knowledge, and livepage on 0 ends at index 1, behind chat.
    const std::vector<Case> cases = {
        {abcd, "chat", true, 2, {"masks", "knowledge", "chat", "mcp"}, true},  // A on C
        {abcd, "mcp", true, 1, {"chat", "masks", "mcp", "knowledge"}, true},   // D on B
        {abcd, "masks", true, 1, abcd, false},                                 // on itself
        {abcd, "livepage", true, 3, {"chat", "masks", "knowledge", "mcp", "livepage"}, true}, // on the last tile
        {abcd, "livepage", true, 0, {"chat", "livepage", "masks", "knowledge", "mcp"}, true}, // on the first
        {abcd, "chat", false, 0, {"masks", "knowledge", "mcp"}, true},         // to Others
        // An unknown stored entry is never shown and survives; positions count the shown tiles.
        {{"zzz", "chat", "masks"}, "masks", true, 0, {"zzz", "masks", "chat"}, true},
    };
    for (const Case& c : cases) {
        StorageService s;
        s.saveShortcutFavorites(c.favorites);
        ShortcutModel m(s);
        m.load();
        // Read once: from here on, only a drop that moves something writes the list.
        Preferences::instance().remove("shortcut_favorites");
        EXPECT_EQ(m.dropOnTile(c.dragged, c.onFavorites, c.position), c.moved) << c.dragged;
        EXPECT_EQ(m.favorites(), c.expectedFavorites) << c.dragged;
        if (c.moved) EXPECT_EQ(stored(), c.expectedFavorites) << c.dragged;
        else EXPECT_FALSE(Preferences::instance().contains("shortcut_favorites")) << c.dragged << " wrote the list";
        QStringList all = m.favorites() + m.others();
        // The unknown key is in favorites() but is no tile, so it is taken out before comparing.
        // Sorting both sides makes order irrelevant, while a lost or doubled tile still shows.
        all.removeAll("zzz");
        all.sort();
        QStringList keys = ShortcutModel::tileKeys();
        keys.sort();
        EXPECT_EQ(all, keys) << "every tile in one section";
    }
}

TEST(ShortcutModel, OthersReorderIsNotStoredAndFreeSpaceDropsAppend)
{
    StorageService s;
    s.saveShortcutFavorites({"chat"});
    ShortcutModel m(s);
    m.load();
    Preferences::instance().remove("shortcut_favorites");
    EXPECT_TRUE(m.dropOnTile("masks", false, 2));
    EXPECT_EQ(m.others().mid(0, 3), (QStringList{"knowledge", "custom_prompts", "masks"}));
    EXPECT_FALSE(Preferences::instance().contains("shortcut_favorites")) << "Others' order lives only on the page";
    EXPECT_FALSE(m.dropOnSection("chat", true)) << "its own section's free space: it stays";
    EXPECT_FALSE(Preferences::instance().contains("shortcut_favorites"));
    EXPECT_TRUE(m.dropOnSection("eventbook", true));
    // The key was deleted above, yet chat returns along with eventbook: the drop writes the whole
    // list the model holds.
    EXPECT_EQ(stored(), (QStringList{"chat", "eventbook"}));
}
