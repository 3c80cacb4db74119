/*
 * Exercises the prompt list model against real storage: a test saves a list through a
 * StorageService, loads the model, runs one operation and compares both the model's list and what
 * was stored. The model filters and reorders by positions in the full list, while edits, chips and
 * bulk actions find prompts by id. Import is a chain of static steps: readImport parses the text
 * and tells the two formats apart, ownPrompts or convertSillyTavernPrompts turns the entries into
 * records, applyImport works out the new list, and store writes it. Texts follow the current UI
 * language, so tests switch to Chinese only at their end.
 */
#include "core/prompt/InjectedPromptsModel.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreNotices.h"
#include "support/ErrorOf.h"
#include "support/FileSizeLimit.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {
// Builds a full record with the editor's eight keys. Without a name the id doubles as the name,
// which matters to searches: prompt("5") is named "5", while an explicit "" stays empty.
Json prompt(const char* id, const char* group = "", const char* name = nullptr, const char* content = "text")
{
    return Json{{"id", id}, {"name", name ? name : id}, {"content", content}, {"role", "system"},
                {"position", "relative"}, {"depth", 1}, {"enableStatus", "global"}, {"group", group}};
}

// Joins the ids in list order, so one string comparison covers membership, order and duplicates.
// An empty list gives an empty string.
QString ids(const Json& list)
{
    QStringList out;
    for (const Json& p : list) out << jsonString(p, "id");
    return out.join(',');
}

// Reads through a separate StorageService, so an assertion sees what was persisted and not the
// model's copy in memory.
Json storedList() { return StorageService().getInjectedPrompts(); }

// A fixed time makes file names, ids and group names predictable. It is local time, so its epoch
// value depends on the machine's zone; expectations compute it from kNow instead of spelling it
// out.
const QDateTime kNow = QDateTime(QDate(2024, 3, 7), QTime(10, 0));
}

TEST(InjectedPromptsModel, GroupsFilterAndSearch)
{
    StorageService s;
    // Groups are expected in order of first appearance, B before A, and the empty group of prompt
    // 2 adds no entry.
    s.saveInjectedPrompts(Json::array({prompt("1", "B", "Alpha", "first"), prompt("2", "", "beta", "Second LINE"),
                                       prompt("3", "A", "Gamma"), prompt("4", "B", "delta", "x"), prompt("5", "All")}));
    InjectedPromptsModel m(s);
    m.load();
    // A group named like All merges with it.
    EXPECT_EQ(m.groups(), (QStringList{"All", "B", "A"}));
    // These are positions in the full list, not ids: prompt "1" is at position 0.
    EXPECT_EQ(m.filteredPositions(), (QList<int>{0, 1, 2, 3, 4}));
    m.selectGroup("B");
    EXPECT_EQ(ids(m.filteredPrompts()), "1,4");
    m.selectGroup("All");
    EXPECT_EQ(ids(m.filteredPrompts()), "1,2,3,4,5");

    struct Case {
        const char* query;
        const char* expected;
    };
    // The query is trimmed and compared without case, against name and content. "a" finds Alpha,
    // beta, Gamma and delta, but not prompt 5, whose only "a" is in its group "All", so groups are
    // not searched. A query of blanks filters nothing.
    for (const Case& c : std::vector<Case>{{"  LINE", "2"}, {"ALPHA", "1"}, {"a", "1,2,3,4"}, {"   ", "1,2,3,4,5"}, {"zzz", ""}}) {
        m.setSearchQuery(c.query);
        EXPECT_EQ(ids(m.filteredPrompts()), c.expected) << c.query;
    }
    m.setSearching(true);
    m.setSearchQuery("beta");
    // Leaving search mode drops the query, otherwise the list would stay filtered with no search
    // field to show why.
    m.setSearching(false);
    EXPECT_EQ(m.searchQuery(), "");

    // A selected group that is gone returns to All.
    m.selectGroup("A");
    // The list changes behind the model's back, and group A goes with it. The next load has to
    // notice, or the filter would show an empty list for a group that no longer exists.
    s.saveInjectedPrompts(Json::array({prompt("1", "B")}));
    m.load();
    EXPECT_EQ(m.selectedGroup(), "All");
}

// Both indexes count shown rows, and the model has to translate them into positions of the full
// list without disturbing the rows the filter hides.
TEST(InjectedPromptsModel, ReorderWithinAFilterKeepsHiddenPromptsInPlace)
{
    struct Case {
        const char* group; // "" = All
        // The target is a gap counted before the moved row is taken out: moving down lands right
        // after shown row to - 1, moving up lands right before shown row to. With g shown as A, C,
        // E, 0 to 2 puts A after C, and 0 to 3 puts it after E.
        int from, to;
        const char* expected;
    };
    // A, C, E in group g; X, Y elsewhere.
    const std::vector<Case> cases = {
        {"", 0, 2, "X,A,C,Y,E"},   // down: right after the target
        {"", 4, 0, "E,A,X,C,Y"},   // up: right before the target
        {"", 1, 1, "A,X,C,Y,E"},   // onto itself
        {"", 1, 2, "A,X,C,Y,E"},   // just below itself: nothing moves
        {"g", 0, 2, "X,C,A,Y,E"},  // onto the next shown row: after it, X stays first
        {"g", 2, 0, "E,A,X,C,Y"},  // last shown to the top
        {"g", 0, 3, "X,C,Y,E,A"},  // past the end of the shown rows
        {"g", 1, 3, "A,X,Y,E,C"},
    };
    for (const Case& c : cases) {
        StorageService s;
        s.saveInjectedPrompts(Json::array({prompt("A", "g"), prompt("X"), prompt("C", "g"), prompt("Y", "h"), prompt("E", "g")}));
        InjectedPromptsModel m(s);
        m.load();
        // An empty group skips the call, because a fresh model already shows All.
        if (*c.group) m.selectGroup(c.group);
        m.reorder(c.from, c.to);
        // The list in memory and the stored one are checked separately, since a reorder has to
        // update both.
        EXPECT_EQ(ids(m.prompts()), c.expected) << c.group << " " << c.from << "->" << c.to;
        EXPECT_EQ(ids(storedList()), c.expected) << "stored " << c.from << "->" << c.to;
    }
}

TEST(InjectedPromptsModel, ChipCyclesChangeOnlyTheFirstPromptWithTheId)
{
    StorageService s;
    Json twin = prompt("t");
    // A role outside the usual ones: one toggle after loading must leave "system" stored rather
    // than fail or keep the odd value.
    twin["role"] = "narrator";
    s.saveInjectedPrompts(Json::array({twin, prompt("t"), prompt("u")}));
    InjectedPromptsModel m(s);
    m.load();
    m.toggleRoleType("t");
    m.toggleEnableStatus("t");
    // Indexes 0 and 1 share the id "t". Only index 0 may change, its status going from global to
    // manual; the twin keeps its values.
    const Json stored = storedList();
    EXPECT_EQ(stored[0]["role"], "system");
    EXPECT_EQ(stored[0]["enableStatus"], "manual");
    EXPECT_EQ(stored[1]["role"], "system");
    EXPECT_EQ(stored[1]["enableStatus"], "global");
    // An unknown id is an error and not a silent no-op, and the two chips word it differently.
    EXPECT_EQ(errorOf([&] { m.toggleEnableStatus("nope"); }), "Update status failed: Prompt not found");
    EXPECT_EQ(errorOf([&] { m.toggleRoleType("nope"); }), "Update role failed: Prompt with specified ID not found");
}

TEST(InjectedPromptsModel, MultiSelectBulkActions)
{
    StorageService s;
    // The id 3 occurs twice, once inside group g and once outside, so selecting by id reaches a
    // prompt the filter hides.
    s.saveInjectedPrompts(Json::array({prompt("1", "g"), prompt("2"), prompt("3", "g"), prompt("3")}));
    InjectedPromptsModel m(s);
    m.load();
    // Bulk entries are offered for these four prompts and no longer once a single one is left.
    EXPECT_TRUE(m.offersBulkEntries());
    m.toggleMultiSelectMode();
    m.selectGroup("g");
    m.selectAll(); // the shown rows only
    // The selection is a set of ids, so it cannot tell the two prompts with id 3 apart.
    EXPECT_EQ(m.selectedIds(), (QSet<QString>{"1", "3"}));
    // The change goes by id over the full list and not over the shown rows: the second 3 is
    // outside g and is still disabled, while 2 stays global.
    m.bulkChangeEnableStatus("disabled");
    QStringList statuses;
    for (const Json& p : storedList()) statuses << jsonString(p, "enableStatus");
    // Both prompts with id 3 are selected together.
    EXPECT_EQ(statuses, (QStringList{"disabled", "global", "disabled", "disabled"}));
    EXPECT_TRUE(m.isMultiSelectMode()) << "the selection and the mode stay";
    // Unlike the status change, deleting ends multi-select mode and empties the selection, because
    // the selected ids no longer exist. Ids 1 and both 3s go, leaving 2.
    m.deleteSelectedPrompts();
    EXPECT_EQ(ids(storedList()), "2");
    EXPECT_FALSE(m.isMultiSelectMode());
    EXPECT_TRUE(m.selectedIds().isEmpty());
    EXPECT_FALSE(m.offersBulkEntries());
    m.clearPrompts();
    EXPECT_TRUE(storedList().empty());
}

TEST(InjectedPromptsModel, EditorChecksAndRecords)
{
    // A null source gives the draft for a new prompt, filled with defaults and without an id.
    InjectedPromptDraft d = InjectedPromptDraft::fromPrompt(nullptr);
    EXPECT_EQ(d.role, "system");
    EXPECT_EQ(d.position, "relative");
    EXPECT_EQ(d.depth, 1);
    EXPECT_EQ(d.enableStatus, "global");
    d.name = "   ";
    d.content = "x";
    // Blanks alone count as empty. The content is valid here, so the message can only come from
    // the name check.
    EXPECT_EQ(errorOf([&] { InjectedPromptsModel::recordFromDraft(d); }), "Name cannot be empty");
    d.name = " N ";
    d.content = " \n ";
    EXPECT_EQ(errorOf([&] { InjectedPromptsModel::recordFromDraft(d); }), "Content cannot be empty");
    d.content = "  keep blanks  ";
    d.group = "  G ";
    d.depth = 42; // written also for a relative prompt
    // Name and group are trimmed, the content keeps its blanks because they may matter in the
    // prompt. No "id" key is written for a new draft; addPrompt supplies one.
    EXPECT_EQ(InjectedPromptsModel::recordFromDraft(d),
              (Json{{"name", "N"}, {"content", "  keep blanks  "}, {"role", "system"}, {"position", "relative"},
                    {"depth", 42}, {"enableStatus", "global"}, {"group", "G"}}));

    // An older kind of record: role, enableStatus and group are missing, the depth is large and
    // there is a key the editor does not know.
    const Json stored{{"id", "9"}, {"name", "n"}, {"content", "c"}, {"position", "chat_history"}, {"depth", 250}, {"extra", 1}};
    const InjectedPromptDraft e = InjectedPromptDraft::fromPrompt(&stored);
    EXPECT_EQ(e.id, QString("9"));
    EXPECT_EQ(e.depth, 250) << "a depth outside the slider's range stays until changed";
    // The id has to survive the round trip through the draft, since updatePrompt looks the record
    // up by it.
    EXPECT_EQ(InjectedPromptsModel::recordFromDraft(e)["id"], "9");
    EXPECT_FALSE(InjectedPromptsModel::recordFromDraft(e).contains("extra")) << "the editor writes its eight keys";

    StorageService s;
    InjectedPromptsModel m(s);
    m.load();
    m.addPrompt(InjectedPromptsModel::recordFromDraft(d));
    // The same record added twice must get two different ids, even when both adds happen in quick
    // succession.
    m.addPrompt(InjectedPromptsModel::recordFromDraft(d));
    // Fatal on failure, because the lines below index the second element.
    ASSERT_EQ(m.prompts().size(), 2u);
    EXPECT_NE(m.prompts()[0]["id"], m.prompts()[1]["id"]);
    Json edited = m.prompts()[1];
    edited["name"] = "renamed";
    // The edited copy keeps its id, so the record is replaced in place and is still found at index
    // 1 in storage.
    m.updatePrompt(edited);
    EXPECT_EQ(storedList()[1]["name"], "renamed");
    m.deletePrompt(jsonString(edited, "id"));
    EXPECT_EQ(storedList().size(), 1u);
}

TEST(InjectedPromptsModel, ExportFile)
{
    StorageService s;
    s.saveInjectedPrompts(Json::array({prompt("1"), prompt("2"), prompt("3")}));
    InjectedPromptsModel m(s);
    m.load();
    const auto all = m.exportAll(kNow);
    EXPECT_EQ(all.fileName, QString("Injected_Prompt_%1.json").arg(kNow.toMSecsSinceEpoch()));
    // The export is compact JSON on a single line; line breaks inside prompt texts would be
    // escaped by JSON.
    EXPECT_FALSE(all.text.contains('\n'));
    EXPECT_EQ(ids(Json::parse(ss(all.text))["prompts"]), "1,2,3");
    m.toggleMultiSelectMode();
    // Selected in reverse on purpose: the export walks the list and not the order of the clicks,
    // giving 1,3.
    m.togglePromptSelection("3");
    m.togglePromptSelection("1");
    EXPECT_EQ(ids(Json::parse(ss(m.exportSelected(kNow).text))["prompts"]), "1,3") << "stored order";
    // Writing is separate from building the text. It returns the path of the file in the temp
    // directory, whose bytes must decode as UTF-8 to the very same text.
    const QString path = InjectedPromptsModel::writeExport(all);
    EXPECT_TRUE(path.startsWith(AppPaths::tempDir()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), all.text);
    // The file name prefix is looked up when the export is built, so the switch comes after the
    // English name has been checked.
    UiLanguage::setChinese(true);
    EXPECT_TRUE(InjectedPromptsModel::exportFile(Json::array(), kNow).fileName.startsWith(QString::fromUtf8("注入提示词_")));
}

// readImport has three outcomes: a warning for a file that parses but offers nothing to import, a
// KivelError for text or entries it cannot use, and otherwise the entries with their format.
TEST(InjectedPromptsModel, ImportShapes)
{
    struct Case {
        const char* name;
        const char* text;
        const char* warning; // "" when the import goes on
        const char* error;   // "" when it does not throw
        bool sillyTavern;
    };
    // The preset row is recognised although its first entry has no identifier and the second one's
    // is null. A missing "prompts" key and a null one give different warnings.
    const std::vector<Case> cases = {
        {"not an object", "[1]", "Invalid injected prompt format", "", false},
        {"no prompts key", R"({"rules":[]})", "Invalid injected prompt format", "", false},
        {"null list", R"({"prompts":null})", "No prompts in imported file", "", false},
        {"empty list", R"({"prompts":[]})", "No prompts in imported file", "", false},
        {"not json", "{", "", "parse error", false},
        {"not a list", R"({"prompts":"x"})", "", "\"prompts\" is not a list", false},
        {"not objects", R"({"prompts":[1]})", "", "not an object", false},
        {"own", R"({"prompts":[{"id":"1","name":"a","content":"c"}]})", "", "", false},
        {"preset", R"({"prompts":[{"name":"a"},{"identifier":null,"content":"c"}]})", "", "", true},
    };
    for (const Case& c : cases) {
        try {
            const auto r = InjectedPromptsModel::readImport(c.text);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(*c.error, '\0') << c.name;
            EXPECT_EQ(r.warning, c.warning) << c.name;
            EXPECT_EQ(r.sillyTavern, c.sillyTavern) << c.name;
        } catch (const KivelError& e) {
            // The check for a non-empty expectation is needed because contains("") is true:
            // without it an unexpected exception would pass in rows that expect none.
            EXPECT_TRUE(*c.error && e.message().contains(c.error)) << c.name << ": " << e.message().toStdString();
        }
    }
}

// Validation is all or nothing: one incomplete entry empties the whole result, even when the
// entries before it are fine.
TEST(InjectedPromptsModel, OwnEntriesNeedIdNameAndContent)
{
    struct Case {
        const char* entries;
        const char* warning;
    };
    // A null counts as missing. The id is checked first, then the name, then the content, so an
    // entry with only an id reports the name.
    const std::vector<Case> cases = {
        {R"([{"id":"1","name":"a","content":"c"},{"id":"2","name":"b"}])", "Missing content field"},
        {R"([{"name":"a","content":"c"}])", "Missing ID field"},
        {R"([{"id":"1","name":null,"content":"c"}])", "Missing name field"},
        {R"([{"id":"1"}])", "Missing name field"},
    };
    for (const Case& c : cases) {
        QString warning;
        const Json out = InjectedPromptsModel::ownPrompts(Json::parse(c.entries), &warning);
        EXPECT_EQ(warning, c.warning) << c.entries;
        EXPECT_TRUE(out.empty()) << c.entries;
    }
    QString warning;
    // The first entry lacks the optional keys and gets their defaults, while its unknown key "x"
    // is kept. The second has Chinese status and position values, which are mapped to manual and
    // chat_history.
    const Json out = InjectedPromptsModel::ownPrompts(
        Json::parse(R"([{"id":"1","name":"a","content":"c","group":"G","x":[1]},{"id":2,"name":"b","content":"d","enableStatus":"手动启用","position":"聊天记录","depth":3,"role":"user"}])"),
        &warning);
    EXPECT_TRUE(warning.isEmpty());
    EXPECT_EQ(out[0], (Json{{"id", "1"}, {"name", "a"}, {"content", "c"}, {"group", "G"}, {"x", Json::array({1})},
                           {"enableStatus", "global"}, {"position", "relative"}, {"role", "system"}, {"depth", 1}}));
    EXPECT_EQ(out[1]["enableStatus"], "manual");
    EXPECT_EQ(out[1]["position"], "chat_history");
    EXPECT_EQ(out[1]["depth"], 3);
    EXPECT_EQ(out[1]["id"], 2) << "ids are taken as they come";
}

TEST(InjectedPromptsModel, SillyTavernPresetConversion)
{
    // A preset in the shape these files have: entries with identifiers, markers, in-chat
    // entries (injection position 1) and entries among the system messages.
    const Json preset = Json::parse(R"({"temperature":1,"prompts":[
        {"identifier":"main","name":"Main Prompt","system_prompt":true,"role":"system","content":"  Write the next reply.  ","injection_position":0,"injection_depth":4},
        {"identifier":"chatHistory","name":"Chat History","system_prompt":true,"marker":true},
        {"identifier":"nsfw","name":"  ","role":"system","content":"Be bold.","injection_position":0},
        {"identifier":"jailbreak","role":"user","content":"Stay in character.","injection_position":1,"injection_depth":0},
        {"identifier":"deep","name":"Deep note","role":"assistant","content":"Remember the oath.","injection_position":1,"injection_depth":4},
        {"identifier":"blank","name":"Blank","content":"   "},
        {"identifier":"nodepth","name":"No depth","content":"x","injection_position":1},
        {"identifier":"float","name":"Float","content":"y","injection_position":"1","injection_depth":2.7},
        {"name":"Plain","content":"z"},
        {"content":"w","injection_depth":3}
    ]})");
    // Going through readImport covers format detection too, and the preset's other settings, such
    // as temperature, are left behind.
    const auto read = InjectedPromptsModel::readImport(qs(preset.dump()));
    ASSERT_TRUE(read.sillyTavern);
    const Json out = InjectedPromptsModel::convertSillyTavernPrompts(read.entries, kNow);
    const qint64 t = kNow.toMSecsSinceEpoch();
    struct Expected {
        // Position in the preset, not in the output. Ids are the import time plus this index, so
        // dropped entries leave gaps: after t + 0 comes t + 2.
        int index;
        const char* name;
        const char* content;
        const char* role;
        const char* position;
        int depth;
    };
    // Index 1, a marker without content, and index 5, with blank content, are dropped. In-chat
    // depth is the truncated injection depth plus one: 0 gives 1, 4 gives 5, 2.7 gives 3, and a
    // missing one gives 1. Relative entries get 1 whatever their depth, as index 9 with its 3
    // shows. The position may be the text "1". A missing name falls back to the identifier, then
    // to "Unnamed Prompt", but a blank name is only trimmed to "".
    const std::vector<Expected> expected = {
        {0, "Main Prompt", "Write the next reply.", "system", "relative", 1},
        {2, "", "Be bold.", "system", "relative", 1},
        {3, "jailbreak", "Stay in character.", "user", "chat_history", 1},
        {4, "Deep note", "Remember the oath.", "assistant", "chat_history", 5},
        {6, "No depth", "x", "system", "chat_history", 1},
        {7, "Float", "y", "system", "chat_history", 3},
        {8, "Plain", "z", "system", "relative", 1},
        {9, "Unnamed Prompt", "w", "system", "relative", 1},
    };
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        // Imported entries start as manual, so a preset does not take effect by itself. The group
        // ends in the day of the month of kNow, 7.
        const Json want{{"id", ss(QString::number(t + e.index))}, {"name", e.name}, {"content", e.content}, {"role", e.role},
                        {"position", e.position}, {"depth", e.depth}, {"enableStatus", "manual"}, {"group", "Tavern Preset_7"}};
        EXPECT_EQ(out[i], want) << i;
    }
    UiLanguage::setChinese(true);
    const Json zh = InjectedPromptsModel::convertSillyTavernPrompts(Json::parse(R"([{"content":"a"}])"), kNow);
    EXPECT_EQ(zh[0]["group"], "酒馆预设_7");
    EXPECT_EQ(zh[0]["name"], "未命名提示词");
}

TEST(InjectedPromptsModel, ImportMethods)
{
    const Json current = Json::array({prompt("1", "old"), prompt("2")});
    int counter = 0;
    // Counting ids instead of random ones make the add-new result predictable: u1, u2.
    auto newId = [&] { return QStringLiteral("u%1").arg(++counter); };
    struct Case {
        const char* name;
        Json imported;
        ImportMethod method;
        const char* group;
        const char* ids;     // "-" when nothing is stored
        const char* groups;  // of the stored list
        const char* message;
    };
    // Merge skips ids already in the current list but does not compare imported entries with each
    // other, so 2 is left out and both 3s come in. A group that is blank after trimming keeps the
    // entries' own groups; " G " overrides "a" with "G".
    const std::vector<Case> cases = {
        {"merge own export", current, ImportMethod::merge, "", "-", "", "No new prompts to import"},
        {"merge new", Json::array({prompt("2"), prompt("3", "x"), prompt("3")}), ImportMethod::merge, "", "1,2,3,3",
         "old,,x,", "Successfully imported 2 new prompts"},
        {"add new", current, ImportMethod::addNew, "  ", "1,2,u1,u2", "old,,old,", "Successfully imported 2 new prompts"},
        {"replace", Json::array({prompt("9", "a")}), ImportMethod::replace, " G ", "9", "G",
         "Successfully imported and replaced all prompts"},
    };
    for (const Case& c : cases) {
        // Reset for each row, so that ids start at u1 again whatever earlier rows used.
        counter = 0;
        const auto o = InjectedPromptsModel::applyImport(current, c.imported, c.method, c.group, newId);
        EXPECT_EQ(o.message, c.message) << c.name;
        if (QString(c.ids) == "-") {
            // No list means there is nothing to store, which differs from an empty list that would
            // clear the stored one.
            EXPECT_FALSE(o.list) << c.name;
            continue;
        }
        ASSERT_TRUE(o.list) << c.name;
        EXPECT_EQ(ids(*o.list), c.ids) << c.name;
        QStringList groups;
        for (const Json& p : *o.list) groups << jsonString(p, "group");
        EXPECT_EQ(groups.join(','), c.groups) << c.name;
    }
}

TEST(InjectedPromptsModel, ReimportOfOwnExportRoundTrips)
{
    StorageService s;
    Json legacy = prompt("1", "g");
    // A status in the old Chinese form, so the export is taken from a list that loading had to
    // migrate.
    legacy["enableStatus"] = "手动启用";
    s.saveInjectedPrompts(Json::array({legacy, prompt("2")}));
    InjectedPromptsModel m(s);
    m.load();
    const Json before = m.prompts();
    const auto file = m.exportAll(kNow);
    const auto read = InjectedPromptsModel::readImport(file.text);
    ASSERT_FALSE(read.sillyTavern);
    QString warning;
    const Json imported = InjectedPromptsModel::ownPrompts(read.entries, &warning);
    EXPECT_EQ(imported, before) << "the file holds the migrated list as loaded";

    // Both ids are already present, so the outcome carries no list and store leaves the data as it
    // was.
    m.store(InjectedPromptsModel::applyImport(m.prompts(), imported, ImportMethod::merge, "", [] { return QString("x"); }));
    EXPECT_EQ(storedList(), before) << "merging our own export adds nothing";

    int n = 0;
    m.store(InjectedPromptsModel::applyImport(m.prompts(), imported, ImportMethod::addNew, "",
                                              [&] { return QStringLiteral("new-%1").arg(++n); }));
    EXPECT_EQ(ids(storedList()), "1,2,new-1,new-2");
    EXPECT_EQ(storedList()[2]["name"], before[0]["name"]);
    // Replace keeps the ids from the file and needs no id source, hence the empty function. It
    // also removes the two copies added before.
    m.store(InjectedPromptsModel::applyImport(m.prompts(), imported, ImportMethod::replace, "", {}));
    EXPECT_EQ(storedList(), before);
}

// A stored list that cannot be read: the model says why, stores nothing over it, and its reset
// keeps the text and starts the list anew; a write the disk refuses carries its cause to the
// page, which alone tells it.
TEST(InjectedPromptsModel, AnUnreadableListIsKeptUntilItsResetAndFailedWritesSayWhy)
{
    StorageService s;
    // The closing bracket is missing, so the text does not parse.
    ASSERT_TRUE(Preferences::instance().setString("injected_prompts", R"([{"id":"1","name":"A"})"));
    InjectedPromptsModel m(s);
    m.load();
    EXPECT_EQ(m.readError(), "Stored value cannot be read: injected_prompts");
    EXPECT_THROW(m.addPrompt(Json{{"name", "N"}, {"content", "C"}}), KivelError);
    // The text must be untouched by both the load and the refused add, since it is the only copy
    // of the user's prompts.
    EXPECT_EQ(*Preferences::instance().getString("injected_prompts"), R"([{"id":"1","name":"A"})");
    const QString aside = m.setAsideUnreadable();
    EXPECT_FALSE(aside.isEmpty());
    EXPECT_TRUE(m.readError().isEmpty()) << "loaded again";
    EXPECT_TRUE(m.prompts().empty());

    // Clears a notice left from earlier, so that the check below sees only what this test causes.
    StoreNotices::takeWriteFailure();
    {
        // The limit holds until the block ends; the add after the block needs it lifted.
        const FileSizeLimit full(8);
        try {
            m.addPrompt(Json{{"name", "N"}, {"content", "C"}});
            ADD_FAILURE() << "a failed write is a failure";
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().startsWith("Saving the setting failed: Cannot write file: ")) << e.message().toStdString();
        }
    }
    // Lets queued events run first, so a notice posted through the event loop would have arrived
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(StoreNotices::takeWriteFailure(), QString()) << "told once, by the page";
    m.addPrompt(Json{{"name", "N"}, {"content", "C"}});
    // One prompt and not two: the add that failed to write left nothing behind in the model's
    // list.
    EXPECT_EQ(m.prompts().size(), 1u);
}
