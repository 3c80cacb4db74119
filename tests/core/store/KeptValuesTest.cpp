/*
 * Plants broken values under preference keys and drives the store's writers against them,
 * expecting a refusal and an untouched value. The table from cases() serves two tests: one runs
 * each writer over the broken value, where it must throw, the other over an absent key or an empty
 * text, where the same writer must succeed. The browser lists are tried separately, since their
 * save answers false and leaves a notice in StoreNotices instead of throwing. The remaining tests
 * set a broken value aside to free its key, read written lists back after a reload, and make the
 * disk write itself fail.
 */
#include "core/common/KivelError.h"
#include "core/discovery/BrowserBookmarks.h"
#include "core/discovery/BrowserHistory.h"
#include "core/shell/ThemeService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreNotices.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

// Every list or map the store keeps as one value and writes back whole: a stored value that
// cannot be read as what it should be is kept, and the write that would replace it (the first
// add, a save of what the page could show) is refused with the reason; a value that reads is
// written as before.

namespace {
using Write = std::function<void(StorageService&)>;

// One key, a value that does not read as what the key should hold, and a write that would replace
// it. The write has to be valid in itself, so that a refusal can only come from what is stored. It
// must also leave a value other than the empty text, because WhatReadsIsWrittenAsBefore checks for
// a change.
struct Case {
    const char* key;
    Json unreadable; // as the file holds it
    Write write;
};

const Json kInjected = Json{{"id", "p1"}, {"name", "N"}, {"content", "C"}};

// Json("[1,2]") is a string value holding that text, not a parsed array. The values fail in
// different ways: text cut off before its closing bracket, text that parses but has the wrong
// shape, such as an object where a list belongs, and a list with one wrong element. A single bad
// element, like the 5 after "ok", makes the whole value unreadable, because a writer that merely
// skipped it would lose it with the next save.
std::vector<Case> cases()
{
    return {
        {"injected_prompts", Json(R"([{"id":"p1","name":"N"})"), [](StorageService& s) {
             Json p = kInjected;
             s.addInjectedPrompt(p);
         }},
        {"injected_prompts", Json(R"([{"id":"p1"},"not a prompt"])"), [](StorageService& s) { s.saveInjectedPrompts(Json::array({kInjected})); }},
        {"injected_prompts", Json(R"({"id":"p1"})"), [](StorageService& s) { s.deleteInjectedPrompt("p1"); }},
        {"common_texts", Json(R"([{"name":"a","text":"b"}{"name":"c"}])"), [](StorageService& s) {
             s.saveCommonTexts(Json::array({Json{{"name", "x"}, {"text", "y"}}}));
         }},
        {"common_texts", Json(R"([{"name":"a","count":3}])"), [](StorageService& s) { s.saveCommonTexts(Json::array()); }},
        {"role_configs", Json("[{\"id\":\"r1\""), [](StorageService& s) { s.saveRoleConfigs(Json::array({Json{{"id", "r2"}}})); }},
        {"api_configs", Json("[1,2]"), [](StorageService& s) { s.saveApiConfigs(Json::array()); }},
        {"mask_configs", Json(R"([{"id":"m1","tags":["a"]}])"), [](StorageService& s) { s.saveMaskConfigs(Json::array({Json{{"id", "m2"}}})); }},
        {"custom_prompts", Json(R"({"summary":{"text":"nested"}})"), [](StorageService& s) { s.saveCustomPrompts(Json{{"summary", "mine"}}); }},
        {"shortcut_favorites", Json("chat,mcp"), [](StorageService& s) { s.saveShortcutFavorites({"chat"}); }},
        {"search_keyword_history", Json(Json::array({"ok", 5})), [](StorageService& s) { s.saveSearchKeywordHistory("word"); }},
        {"selected_knowledge_books", Json("[\"a.txt\""), [](StorageService& s) { s.saveSelectedKnowledgeBooks({"b.txt"}); }},
        {"knowledge_books_meta", Json(R"({"a.txt":"not an entry"})"), [](StorageService& s) { s.updateKnowledgeBookMeta("a.txt", QString("g")); }},
        {"notebook_auto_load_categories_chat-1", Json("[\"people\""), [](StorageService& s) {
             s.saveNotebookAutoLoadCategories("chat-1", {"places"});
         }},
        {"livepage_env_variables", Json("{\"A\":"), [](StorageService& s) { s.saveLivePageEnvVariables(Json{{"B", "2"}}); }},
        {"livepage_allowed_hosts", Json("192.168.1.2"), [](StorageService& s) { s.saveLivePageAllowedHosts({"10.0.0.1"}); }},
        {"moments_auto_config_r1", Json("{\"enabled\":"), [](StorageService& s) {
             s.updateMomentsAutoConfig("r1", [](Json& plan) { plan["enabled"] = true; });
         }},
        {"moments_auto_config_r1", Json("[]"), [](StorageService& s) { s.saveMomentsAutoConfig("r1", Json{{"enabled", false}}); }},
        {"history_colors", Json("4278190335"), [](StorageService& s) { ThemeService(s.preferences()).addHistoryColor(0xFF123456); }},
    };
}
}

TEST(KeptValues, AWriteOverAStoredValueThatCannotBeReadIsRefusedAndTheValueKept)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.key) + " holding " + c.unreadable.dump());
        StorageService s;
        Preferences& p = s.preferences();
        const QString key = QString::fromLatin1(c.key);
        ASSERT_TRUE(p.update(key, [&](const Json*) -> std::optional<Json> { return c.unreadable; }));
        // A writer that returns normally never reaches the catch block, so without this flag a
        // missing refusal would pass unnoticed.
        bool refused = false;
        try {
            c.write(s);
        } catch (const KivelError& e) {
            refused = true;
            EXPECT_EQ(e.message(), "Stored value cannot be read: " + key);
        }
        EXPECT_TRUE(refused) << "the write is refused with its reason";
        // Without the reload the comparison would see only the copy in memory, and a file that had
        // been overwritten could still pass.
        p.reload();
        EXPECT_EQ(p.value(key), c.unreadable) << "kept as it was";
    }
}

// The bool-giving writers of the prompt list and of the browser say false, and tell the user.
TEST(KeptValues, WritersThatAnswerTrueOrFalseRefuseToo)
{
    StorageService s;
    Preferences& p = s.preferences();
    ASSERT_TRUE(p.setString("injected_prompts", R"([{"id":"p1"})"));
    Json prompt = kInjected;
    EXPECT_THROW(s.addInjectedPrompt(prompt), KivelError);
    EXPECT_THROW(s.updateInjectedPrompt(kInjected), KivelError);
    EXPECT_EQ(p.getString("injected_prompts"), R"([{"id":"p1"})");
    // Reading is lenient where writing is strict. A writer that started from this empty list would
    // replace the stored prompt with its own entry alone, which is why the writers have to look at
    // the stored text themselves.
    EXPECT_TRUE(s.getInjectedPrompts().empty()) << "readers still read it as empty";

    for (const char* key : {BrowserBookmarks::kKey, BrowserHistory::kKey}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(p.setString(key, "[{\"url\":\"https://a.example\""));
        // Drops a notice left by an earlier round, so that the one taken after the save belongs to
        // that save.
        StoreNotices::takeWriteFailure();
        bool ok = true;
        // Compared as string_view because key is a plain pointer, and == on two pointers would
        // compare addresses instead of text.
        if (std::string_view(key) == BrowserBookmarks::kKey) {
            BrowserBookmarks b;
            b.load(1);
            b.items.push_back(Json{{"url", "https://b.example"}, {"title", "B"}});
            ok = b.save();
        } else {
            BrowserHistory h;
            h.load();
            h.addVisit("https://b.example", "B", 1);
            ok = h.save();
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(StoreNotices::takeWriteFailure(), QString("Stored value cannot be read: ") + key);
        EXPECT_EQ(p.getString(key), "[{\"url\":\"https://a.example\"");
    }
}

// A value that reads, the empty text and an absent key are written over as before.
TEST(KeptValues, WhatReadsIsWrittenAsBefore)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.key);
        // Each case runs once with nothing stored and once with the empty text, which has to count
        // as "no list yet" although it is not valid JSON.
        for (const std::optional<Json>& stored : {std::optional<Json>(), std::optional<Json>(Json(""))}) {
            StorageService s;
            Preferences& p = s.preferences();
            const QString key = QString::fromLatin1(c.key);
            // These keys hold an array itself, not text with JSON in it. A new case of that kind
            // has to be named here too, or its second round would plant a value of the wrong type.
            const bool native = std::string_view(c.key) == "shortcut_favorites" || std::string_view(c.key) == "search_keyword_history"
                                || std::string_view(c.key) == "livepage_allowed_hosts" || std::string_view(c.key) == "history_colors";
            if (stored && native) continue; // a list of the store's own has no empty text
            // A discarded Json stands for the absent key. A null or an empty string would not do,
            // since either is a value that can be stored.
            ASSERT_TRUE(p.update(key, [&](const Json*) -> std::optional<Json> { return stored ? *stored : Json(Json::value_t::discarded); }));
            EXPECT_NO_THROW(c.write(s));
            // Both sides may be empty optionals: for the absent key this asks that a value now
            // exists, for the empty text that it has been replaced.
            EXPECT_NE(p.value(key), stored) << "written";
        }
    }
}

// The way out: the text that cannot be read goes to a file of its own beside the preferences,
// whole, the user's alone; the key is gone and the list can be written again. A value that reads
// is never set aside.
TEST(KeptValues, SettingAsideKeepsTheTextAndFreesTheKey)
{
    StorageService s;
    Preferences& p = s.preferences();
    // Both entries are whole and only the closing bracket is missing, so the text fails to parse
    // as a list although a person could still recover both from the file set aside.
    const QString text = R"([{"id":"m1","name":"Sam"},{"id":"m2","name":"Ann"})";
    ASSERT_TRUE(p.setString("mask_configs", text));
    EXPECT_EQ(StorageService::storedValueError(p, "mask_configs", StorageService::Kept::scalarObjectList),
              "Stored value cannot be read: mask_configs");
    const QString aside = StorageService::setAsideStoredValue(p, "mask_configs", StorageService::Kept::scalarObjectList);
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(QFileInfo(aside).absolutePath(), QFileInfo(p.filePath()).absolutePath());
    EXPECT_TRUE(QFileInfo(aside).fileName().startsWith("preferences.json.mask_configs.unreadable-"));
    QFile f(aside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), text);
    // Qt reports the rights of the owner and of the current user as separate flags. The mask drops
    // the owner's and keeps user, group and other, so a right given to group or other fails the
    // comparison.
    EXPECT_EQ(QFileInfo(aside).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_FALSE(p.contains("mask_configs"));
    // An absent key is no error, which is what lets the save below go through.
    EXPECT_EQ(StorageService::storedValueError(p, "mask_configs", StorageService::Kept::scalarObjectList), QString());
    EXPECT_NO_THROW(s.saveMaskConfigs(Json::array({Json{{"id", "m3"}}})));

    const QString readable = p.string("mask_configs");
    EXPECT_EQ(StorageService::setAsideStoredValue(p, "mask_configs", StorageService::Kept::scalarObjectList), QString());
    EXPECT_EQ(p.string("mask_configs"), readable);
    // The pattern needs a dot after "json", so the preferences file itself is not counted. The one
    // match is the file from the first call; the second call, on a list that reads, added none.
    EXPECT_EQ(QDir(QFileInfo(p.filePath()).absolutePath()).entryList({"preferences.json.*"}, QDir::Files).size(), 1);
}

// What the kept rule writes reads back as it was given.
TEST(KeptValues, TheListsReadBackAsWritten)
{
    StorageService s;
    s.saveLivePageAllowedHosts({"192.168.1.2", "nas.local"});
    s.saveShortcutFavorites({"mcp", "chat"});
    s.saveSearchKeywordHistory("first");
    s.saveSearchKeywordHistory("second");
    // The repeated "people" is stored once, at its first place. Favorites keep the order given,
    // while the keyword history puts the latest word in front.
    s.saveNotebookAutoLoadCategories("chat-1", {"people", "places", "people"});
    s.saveLivePageEnvVariables(Json{{"A", "1"}});
    s.saveCustomPrompts(Json{{"summary", "mine"}});
    // The reload and the second service make the checks read what reached the file, not what s may
    // still hold in memory.
    Preferences::instance().reload();
    StorageService t;
    EXPECT_EQ(t.getLivePageAllowedHosts(), (QStringList{"192.168.1.2", "nas.local"}));
    EXPECT_EQ(t.getShortcutFavorites(), (QStringList{"mcp", "chat"}));
    EXPECT_EQ(t.getSearchKeywordHistory(), (QStringList{"second", "first"}));
    EXPECT_EQ(t.getNotebookAutoLoadCategories("chat-1"), (QStringList{"people", "places"}));
    EXPECT_EQ(t.getLivePageEnvVariables(), (Json{{"A", "1"}}));
    EXPECT_EQ(t.getCustomPrompts(), (Json{{"summary", "mine"}}));
}

// A write the disk refuses is a failure with its cause, as every other write of a setting.
TEST(KeptValues, AFailedWriteIsAFailure)
{
    StorageService s;
    // The limit has to be in place before the save and last through it. At 8 it is too small for a
    // file that must hold the key shortcut_favorites.
    const FileSizeLimit full(8);
    try {
        s.saveShortcutFavorites({"chat"});
        ADD_FAILURE() << "a failed write is a failure";
    } catch (const KivelError& e) {
        // The message names the setting first and then the cause from the file write. Only its
        // beginning is compared, so the rest may differ from run to run.
        EXPECT_TRUE(e.message().startsWith("Saving the setting failed: shortcut_favorites: Cannot write file: ")) << e.message().toStdString();
    }
}
