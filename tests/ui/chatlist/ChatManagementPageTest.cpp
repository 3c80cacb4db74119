/*
 * Opens the chat settings page on a small JSON record and works it as a user would: choosing tabs,
 * clicking tiles, chips and sliders, typing, answering dialogs. Results are read back from the
 * page's model, from the toast text and from the records the page hands to its save callback. The
 * number of those records tells a control written at once, which adds one as it changes, from an
 * edit that waits for Save. A page has to finish loading before its values mean anything, so
 * opening one waits for that by default. The language and the colour picker are set through static
 * functions, so tests that change them put them back.
 */
#include "ChatListFixture.h"
#include "support/NoKeyringStore.h"
#include "support/UiTestHelpers.h"
#include "support/VisibleTexts.h"

#include "core/chat/ChatRecord.h"
#include "core/cloud/SecretStore.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/memory/MemoryService.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/store/MessageManager.h"
#include "ui/chatlist/ChatBasicTab.h"
#include "ui/chatlist/ChatInterfaceTab.h"
#include "ui/chatlist/ChatManagementPage.h"
#include "ui/chatlist/ChatMemoryTab.h"
#include "ui/chatlist/ChatPromptTab.h"
#include "ui/chatlist/ChatToolsTab.h"
#include "ui/framework/ViewBinding.h"
#include "ui/prompt/MaskSettingsPage.h"
#include "ui/sidepages/ChatHistoryPage.h"
#include "ui/sidepages/MemoryManagementPage.h"
#include "core/sidepages/MemoryManagementModel.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/ColorSwatch.h"
#include "ui/widgets/EnhancedSlider.h"
#include <QPointer>
#include <QDialog>
#include "ui/widgets/SwitchTile.h"
#include "ui/world/NotebookManagementPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QToolButton>

namespace {
struct SettingsFixture : ChatListFixture {
    // One whole record per call of the save callback, oldest first: the size counts the writes,
    // and back() is the latest state the opener knows.
    std::vector<Json> saved;
    // Counts calls of the page's reset callback, so a refused confirmation must leave it at 0.
    int resets = 0;
    MemoryService memory;
    // Several tests write through a temporary StorageService and expect a page holding this one to
    // show the result, so stored data must be shared between instances and not kept in the object.
    StorageService storage;

    // With waitLoaded false the page may still be loading when it is returned, and its model is
    // not yet fit to compare with the record.
    ChatManagementPage* open(const Json& record, bool waitLoaded = true)
    {
        start();
        return push(record, waitLoaded);
    }
    // Another page over the open window.
    ChatManagementPage* push(const Json& record, bool waitLoaded = true)
    {
        // The record is captured by value, so the factory does not depend on the caller's argument
        // still being alive when it builds the page.
        auto t = nav()->push([this, record] {
            return new ChatManagementPage(record, &storage, &memory, [this] { ++resets; },
                                          [this](const Json& r) { saved.push_back(r); });
        });
        Q_UNUSED(t);
        // push() gives back a handle and not the page, so the page is looked up as the top one.
        // This relies on the factory having run by now.
        auto* p = top<ChatManagementPage>();
        if (waitLoaded) {
            // EXPECT and not ASSERT: a fatal assertion returns without a value and would not
            // compile in a function that returns a pointer.
            EXPECT_TRUE(waitUntil([p] { return p->model().loaded(); }));
        }
        return p;
    }
    // Deliberately sparse: it names no display, memory or limit values, so what a test reads for
    // those is what the page fills in. The event data and pinned buttons are there to be compared
    // after a save.
    static Json record()
    {
        return Json::parse(R"({"id":"c1","title":"Chat","role":{"id":"r1","name":"Alice"},"api":{"id":"a1"},
            "eventData":{"enabled":true},"pinned_buttons":["search"]})");
    }
};
} // namespace

TEST_F(SettingsFixture, SaveWaitsForLoadingAndHandsTheWholeRecordOver)
{
    start();
    // Built by hand instead of through open(), which would wait for loading: the checks below need
    // the page as it is before that.
    auto* p = new ChatManagementPage(record(), &storage, &memory, {}, [this](const Json& r) { saved.push_back(r); });
    EXPECT_FALSE(p->saveButton()->isEnabled()) << "Save before loading ends would write placeholder values";
    // Called directly because a disabled button swallows clicks: the submit itself must refuse as
    // well, returning false and leaving the callback uncalled.
    EXPECT_FALSE(p->handleSubmit());
    EXPECT_TRUE(saved.empty());
    auto t = nav()->push(p);
    Q_UNUSED(t);
    ASSERT_TRUE(waitUntil([p] { return p->saveButton()->isEnabled(); }));
    p->saveButton()->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["eventData"], record()["eventData"]);
    EXPECT_EQ(saved[0]["pinned_buttons"], record()["pinned_buttons"]);
    // The record has no such key, so the 4 comes from the page: Save hands over a record completed
    // with defaults, not just the fields it was given.
    EXPECT_EQ(saved[0]["memory_extraction_min_messages"], 4);
    EXPECT_TRUE(waitUntil([this] { return top<ChatManagementPage>() == nullptr; })) << "Save closes the page";
}

TEST_F(SettingsFixture, HistoryFieldsAreValidatedOnTheBasicTab)
{
    Json r = record();
    // Lets the chat have limits of its own, so that the section with the fields is on screen; Save
    // checks the fields while their tab is shown.
    r["override_global_settings"] = true;
    auto* p = open(r);
    auto* basic = static_cast<ChatBasicTab*>(p->tab(ChatManagementPage::Basic));
    ASSERT_TRUE(basic->limitsSection()->isVisibleTo(basic));
    // Emptied first so that the field holds exactly 99, one below the smallest accepted value of
    // 100, and not 99 joined to the old number.
    basic->maxTokensField()->selectAll();
    basic->maxTokensField()->del();
    typeText(basic->maxTokensField(), "99");
    EXPECT_FALSE(p->handleSubmit());
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(basic->maxTokensError()->text(), "Minimum value is 100");
    EXPECT_TRUE(basic->maxTokensError()->isVisibleTo(basic));
    // On another tab the fields are not on screen: Save writes the last accepted value.
    p->showTab(ChatManagementPage::Interface);
    EXPECT_TRUE(p->handleSubmit());
    ASSERT_EQ(saved.size(), 1u);
    // The record gave no limit, so 128000 is the value the page loaded with; neither the emptied
    // field nor the refused 99 replaced it in the model.
    EXPECT_EQ(saved[0]["conversation_max_tokens"], 128000);
}

// Three controls on two tabs write at once, one after another. Each write must start from the
// record as the previous one left it, or the last record would lack the earlier choices.
TEST_F(SettingsFixture, WritesAtOnceCarryEachOtherAndSurviveLeaving)
{
    // Stored before the page opens, so that the server is there when the page loads its tools and
    // gets a tile.
    DbService().insertMcpServer(Json::parse(R"({"id":"s1","name":"Srv","url":"http://x","is_active":1,
        "created_at":"2024-01-01T00:00:00.000","updated_at":"2024-01-01T00:00:00.000"})"));
    auto* p = open(record());
    ASSERT_TRUE(p->model().toolsLoaded());
    p->showTab(ChatManagementPage::Tools);
    auto* tools = static_cast<ChatToolsTab*>(p->tab(ChatManagementPage::Tools));
    ASSERT_FALSE(tools->toolTiles().isEmpty());
    EXPECT_EQ(tools->toolTiles().first()->title(), "calculator");
    tools->toolTiles().first()->toggleByUser();
    EXPECT_EQ(ToastUtils::currentText(), "Tool calculator enabled");
    ASSERT_EQ(tools->serverTiles().size(), 1);
    tools->serverTiles().first()->toggleByUser();
    EXPECT_EQ(ToastUtils::currentText(), "MCP server Srv enabled");
    p->showTab(ChatManagementPage::Interface);
    auto* ui = static_cast<ChatInterfaceTab*>(p->tab(ChatManagementPage::Interface));
    ui->switchFor(ChatRecord::kShowRoleName)->toggleByUser();
    // An edit that waits for Save.
    static_cast<ChatBasicTab*>(p->tab(ChatManagementPage::Basic))->titleField()->setText("x");
    // Set on the model itself, so that it surely differs from the stored title whether or not the
    // field passes on text set by code.
    p->model().title = QStringLiteral("Changed but not saved");
    p->backButton()->click();
    // The calculator, the server and the role name switch make three; leaving through Back must
    // not add a fourth carrying the title.
    ASSERT_EQ(saved.size(), 3u);
    const Json& last = saved.back();
    EXPECT_EQ(last["enabled_tools"]["calculator"], true);
    EXPECT_EQ(last["enabled_mcp_servers"]["s1"], true);
    // The record does not mention this switch, so it starts switched on and one toggle makes it
    // false.
    EXPECT_EQ(last["show_role_name"], false);
    EXPECT_EQ(last["title"], "Chat");
}

// The reload must start from the record including the writes at once, not from the one the page
// was opened with: the status bar switch stays off while the typed title goes back.
TEST_F(SettingsFixture, ALanguageChangeReloadsWithoutUndoingWritesAtOnce)
{
    auto* p = open(record());
    p->showTab(ChatManagementPage::Interface);
    auto* ui = static_cast<ChatInterfaceTab*>(p->tab(ChatManagementPage::Interface));
    ui->switchFor(ChatRecord::kShowStatusBar)->toggleByUser();
    p->model().title = QStringLiteral("Typed");
    UiLanguage::setChinese(true);
    // The page is rebuilt in place: p and ui are used again below, so the page and its tab objects
    // have to survive this call.
    ViewBinding::rebuildAll();
    EXPECT_EQ(p->tabBar()->tabText(ChatManagementPage::Interface), "界面");
    EXPECT_EQ(p->model().title, "Chat") << "unsaved edits return to the record's values";
    EXPECT_FALSE(p->model().display.showStatusBar) << "what reached the opener stays";
    EXPECT_FALSE(ui->switchFor(ChatRecord::kShowStatusBar)->isChecked());
    p->handleSubmit();
    // Put back before the fatal assertion below, which would otherwise leave the test with Chinese
    // still on.
    UiLanguage::setChinese(false);
    // One record from the switch and one from Save.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.back()["show_status_bar"], false) << "Save does not undo the write at once";
}

TEST_F(SettingsFixture, ReinitializationNeedsTheExactWord)
{
    auto* p = open(record());
    auto* basic = static_cast<ChatBasicTab*>(p->tab(ChatManagementPage::Basic));
    basic->reinitializeButton()->click();
    ASSERT_TRUE(waitUntil([this] { return dialog() && dialog()->objectName() == "resetChatDialog"; }));
    // One word differs in case and the other by a trailing space, so the comparison may neither
    // ignore case nor trim.
    for (const char* wrong : {"RESET", "reset "}) {
        dialog()->typeText(wrong);
        dialog()->press("Reset");
        // A wrong word leaves the question open. The assertion is fatal because the next round
        // types into the same dialog.
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(ToastUtils::currentText(), "Input incorrect");
    }
    EXPECT_EQ(resets, 0);
    dialog()->typeText("reset");
    dialog()->press("Reset");
    ASSERT_TRUE(waitUntil([this] { return resets == 1; }));
    EXPECT_TRUE(saved.empty()) << "a reset closes without saving";
    EXPECT_EQ(top<ChatManagementPage>(), nullptr);
}

TEST_F(SettingsFixture, BasicTabChipsAndSpeech)
{
    // Speech needs a role with voice parameters and an API with a speech model. Alice with a1 has
    // both; Bob has no language_params, so choosing him switches the tile off although the API
    // stays the same.
    StorageService().saveRoleConfigs(Json::parse(R"([{"id":"r1","name":"Alice","language_params":"v"},{"id":"r2","name":"Bob"}])"));
    StorageService().saveApiConfigs(Json::parse(R"([{"id":"a1","name":"Local","isActive":"true","speechModel":"tts"}])"));
    StorageService().saveMaskConfigs(Json::array());
    auto* p = open(record());
    auto* basic = static_cast<ChatBasicTab*>(p->tab(ChatManagementPage::Basic));
    ASSERT_EQ(basic->roleChips().size(), 2);
    EXPECT_TRUE(basic->roleChips()[0]->isChecked());
    EXPECT_TRUE(basic->speechTile()->isEnabled());
    basic->roleChips()[1]->click();
    // Choosing a role also puts its name in the title, replacing the record's "Chat".
    EXPECT_EQ(basic->titleField()->text(), "Bob");
    EXPECT_FALSE(basic->speechTile()->isEnabled());
    EXPECT_EQ(basic->speechTile()->subtitle(), "You need to select a role with voice configuration and an API that supports voice");
    EXPECT_FALSE(basic->maskSection()->isVisibleTo(basic)) << "no masks stored: no mask row";
    // a1 is already the record's API, so this click would uncheck an ordinary checkable chip.
    basic->apiChips()[0]->click();
    EXPECT_TRUE(basic->apiChips()[0]->isChecked()) << "the API choice cannot be emptied";
    basic->referenceSlider()->plusButton()->click();
    EXPECT_EQ(basic->referenceCaption()->text(), "Reference recent 1 history conversation messages");
}

TEST_F(SettingsFixture, InterfaceDefaultsAreStoredAndRemoved)
{
    auto* p = open(record());
    p->showTab(ChatManagementPage::Interface);
    auto* ui = static_cast<ChatInterfaceTab*>(p->tab(ChatManagementPage::Interface));
    // Copied before the replacement, because picker() hands out the stored function itself and the
    // assignment below overwrites it.
    const ChatInterfaceTab::PickerFn realPicker = ChatInterfaceTab::picker();
    // Answers at once with a fixed colour in place of a picker that a user would have to operate.
    ChatInterfaceTab::picker() = [](QWidget*, const QString&, const QColor&, const QColor&, std::function<void(const QColor&)>) {
        return std::optional<QColor>(QColor(0x11, 0x22, 0x33));
    };
    ui->userBubbleSwatch()->click();
    // An opaque QColor has alpha 0xFF, so 0x11, 0x22, 0x33 becomes 0xFF112233 in alpha, red,
    // green, blue order.
    EXPECT_EQ(p->model().display.userBubbleColor, 0xFF112233u);
    EXPECT_TRUE(p->model().display.useCustomUserBubbleColor);
    ui->saveDefaultButton()->click();
    EXPECT_EQ(ToastUtils::currentText(), "Display settings has been set to default");
    const auto stored = storage.getDefaultDisplaySettings();
    ASSERT_TRUE(stored.has_value());
    // All the display settings are stored as the default, not just the colour that was changed; a
    // setting added to or removed from the stored set changes this number.
    EXPECT_EQ(stored->size(), 48u);
    EXPECT_EQ((*stored)["user_bubble_color"], Json(0xFF112233u));
    // Started here and finished by runTask further down: the task waits for its confirmation, so
    // the dialog has to be answered in between.
    auto reset = ui->resetToDefaultDisplaySettings();
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    dialog()->press("Confirm");
    runTask(std::move(reset));
    EXPECT_FALSE(storage.getDefaultDisplaySettings().has_value());
    // The reset reaches the open page too, not just storage: the picked colour gives way to the
    // built-in one.
    EXPECT_EQ(p->model().display.userBubbleColor, DisplaySettings::kBlack);
    EXPECT_TRUE(saved.empty()) << "the chat keeps its values until Save";
    ChatInterfaceTab::picker() = realPicker;
}

TEST_F(SettingsFixture, PromptTabGroupsAndCards)
{
    // Three prompts, two cards: p1 and p2 are manual, while p3 is global and gets no card. p2 has
    // no name and no group, and its depth counts because of its position; p1 has a depth as well,
    // but a relative position.
    storage.saveInjectedPrompts(Json::parse(R"([{"id":"p1","name":"One","enableStatus":"manual","group":"G","content":"c1",
        "position":"relative","depth":3},{"id":"p2","enableStatus":"manual","position":"chat_history","depth":2},
        {"id":"p3","enableStatus":"global"}])"));
    auto* p = open(record());
    p->showTab(ChatManagementPage::Prompt);
    auto* tab = static_cast<ChatPromptTab*>(p->tab(ChatManagementPage::Prompt));
    ASSERT_TRUE(tab->injectionCard()->isVisibleTo(tab));
    ASSERT_EQ(tab->promptCards().size(), 2);
    // Takes the first label found in the card as its name, so the name label must stay ahead of
    // the badges among the card's children.
    const QString first = tab->promptCards()[0]->findChildren<QLabel*>().first()->text();
    EXPECT_EQ(first, "One");
    const QString allText = [&] {
        QString s;
        // The separator keeps the texts of neighbouring labels from running together into a match
        // that no label shows.
        for (QLabel* l : tab->promptCards()[1]->findChildren<QLabel*>()) s += l->text() + "|";
        return s;
    }();
    EXPECT_TRUE(allText.contains("Unnamed Prompt"));
    EXPECT_TRUE(allText.contains("Depth: 2"));
    QString firstBadges;
    for (QLabel* l : tab->promptCards()[0]->findChildren<QLabel*>()) firstBadges += l->text() + "|";
    EXPECT_FALSE(firstBadges.contains("Depth")) << "a relative prompt shows no depth";
    tab->toggleExpanded("p1");
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab->isExpanded("p1"));
    ASSERT_EQ(tab->groupChips().size(), 2);
    // There is one named group but two chips; the second is G's. Choosing it leaves p1 alone,
    // since p2 belongs to no group.
    tab->groupChips()[1]->click();
    EXPECT_EQ(p->model().prompts.selectedGroup(), "G");
    EXPECT_EQ(tab->promptCards().size(), 1);
}

TEST_F(SettingsFixture, MemoryRebuildReportsAFailureAndASuccess)
{
    StorageService s;
    // The single message of chat c1: it is the 1 that the rebuilt index, the clear button and the
    // confirmation report below.
    s.appendChatMessage("c1", Json{{"role", "user"}, {"content", "the lighthouse"}, {"timestamp", "2024-01-01T10:00:00.000"}});
    Json r = record();
    r["persistent_memory_enabled"] = true;
    auto* p = open(r);
    p->showTab(ChatManagementPage::Memory);
    auto* tab = static_cast<ChatMemoryTab*>(p->tab(ChatManagementPage::Memory));
    // The count that starts with the tab has to end first, so that its result does not arrive in
    // the middle of the rebuild.
    ASSERT_TRUE(waitUntil([tab] { return !tab->countLoading(); }));
    // Without a working index the rebuild indexes nothing: an error, never the success toast.
    runTask(tab->rebuildIndex());
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Rebuild persistent memory index failed: ")) << ToastUtils::currentText().toStdString();
    EXPECT_EQ(dialog(), nullptr) << "the progress dialog closed";
    // From here on there is an index that works, so the same tab and the same message now give the
    // success toast.
    MessageIndexer::setInstance(std::make_shared<PersistentMemoryService>());
    runTask(tab->rebuildIndex());
    EXPECT_EQ(ToastUtils::currentText(), "Rebuild persistent memory index success");
    EXPECT_EQ(tab->indexedCount(), 1);
    EXPECT_EQ(tab->clearButton()->text(), "Clear index (1)");
    auto clear = tab->clearIndex();
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    // The question names the number the rebuild left in the tab, so a stale count would show here.
    EXPECT_TRUE(dialog()->allText().contains("This will delete 1 index records."));
    dialog()->press("Confirm");
    runTask(std::move(clear));
    EXPECT_EQ(tab->indexedCount(), 0);
    EXPECT_EQ(ToastUtils::currentText(), "Permanent memory index cleared");
}

TEST_F(SettingsFixture, MemoryTabSectionsFollowTheirSwitches)
{
    auto* p = open(record());
    p->showTab(ChatManagementPage::Memory);
    auto* tab = static_cast<ChatMemoryTab*>(p->tab(ChatManagementPage::Memory));
    EXPECT_FALSE(tab->longTermSection()->isVisibleTo(tab));
    EXPECT_FALSE(tab->persistentSection()->isVisibleTo(tab));
    tab->longTermTile()->toggleByUser();
    EXPECT_TRUE(tab->longTermSection()->isVisibleTo(tab));
    // An interval of 1 has a wording of its own; from 2 on the caption gives the number, as the
    // next press shows.
    EXPECT_EQ(tab->triggerCaption()->text(), "Trigger memory extraction every time");
    tab->triggerSlider()->plusButton()->click();
    EXPECT_EQ(tab->triggerCaption()->text(), "Trigger memory extraction every 2 conversations");
    tab->persistentTile()->toggleByUser();
    EXPECT_TRUE(tab->persistentSection()->isVisibleTo(tab));
    // Switching the section on starts a count that may or may not have ended by now, so both
    // states are accepted.
    EXPECT_TRUE(tab->countLoading() || tab->clearButton()->text() == "Clear index (0)");
    p->handleSubmit();
    // Both switches and the slider wait for Save, so the whole sequence gives one record, holding
    // all three changes.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["long_term_memory_enabled"], true);
    EXPECT_EQ(saved[0]["memory_extraction_trigger"], 2);
    EXPECT_EQ(saved[0]["persistent_memory_enabled"], true);
}

// The Memory tab's labels say what they count, in both languages, never the names of their keys.
TEST_F(SettingsFixture, TheMemoryTabsLabelsSayWhatTheyCount)
{
    // Both sections are switched on, because the labels are looked for among the texts the tab
    // shows.
    Json r = record();
    r["long_term_memory_enabled"] = true;
    r["persistent_memory_enabled"] = true;
    // Large enough to show digit grouping: the label must read 1200, with no separator for the
    // thousands.
    r["max_memories"] = 1200;
    r["persistent_memory_context_count"] = 15;
    struct Case {
        bool chinese;
        const char* max;
        const char* persistent;
        const char* loaded;
    };
    const Case cases[] = {
        {false, "Maximum long-term memories: 1200", "Enable persistent memory", "Persistent memories loaded into the context: 15"},
        {true, "长期记忆最大数量： 1200", "启用永久记忆", "载入记忆上下文条数： 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chinese ? "Chinese" : "English");
        // Set before the page is opened, so the labels are built in this language instead of being
        // changed by a rebuild.
        UiLanguage::setChinese(c.chinese);
        auto* p = open(r);
        p->showTab(ChatManagementPage::Memory);
        auto* tab = static_cast<ChatMemoryTab*>(p->tab(ChatManagementPage::Memory));
        QStringList texts;
        for (const visibletexts::Shown& shown : visibletexts::shownBy(tab)) texts << shown.text;
        // contains() on a string list compares whole strings, so a label with extra words or
        // another colon does not match.
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.max))) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.loaded))) << texts.join(" | ").toStdString();
        EXPECT_EQ(tab->persistentTile()->title(), QString::fromUtf8(c.persistent));
        EXPECT_FALSE(tab->persistentTile()->subtitle().isEmpty());
    }
    UiLanguage::setChinese(false);
}

TEST_F(SettingsFixture, MaskEditorAndNotebookAreTheirFeaturesPages)
{
    StorageService().saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Me","avatar":"rel://me.png","desp":"d","isActive":"false"}])"));
    Json r = record();
    // The chat carries its own copy of the mask, tied to the stored list by the id m1. A rename
    // has to reach both, and both are checked below.
    r["mask"] = Json::parse(R"({"id":"m1","name":"Me","avatar":"rel://me.png"})");
    auto* p = open(r);
    auto* basic = static_cast<ChatBasicTab*>(p->tab(ChatManagementPage::Basic));
    ASSERT_NE(basic->editMaskChip(), nullptr);
    basic->editMaskChip()->click();
    ASSERT_TRUE(waitUntil([this] { return top<MaskConfigDialog>() != nullptr; }));
    auto* editor = top<MaskConfigDialog>();
    EXPECT_EQ(editor->nameField()->text(), "Me") << "the chat's mask is edited";
    editor->nameField()->setText("Me, renamed");
    editor->handleSubmit();
    // Compared with p itself: the editor must return to the same settings page, whose model holds
    // the new name, not to a newly opened one.
    ASSERT_TRUE(waitUntil([this, p] { return top<ChatManagementPage>() == p; }));
    EXPECT_EQ(jsonString(p->model().selectedMaskEntry(), "name"), "Me, renamed");
    // Read back from storage while the settings page is still unsaved, so the rename cannot have
    // come from its Save.
    const Json masks = StorageService().getMaskConfigs();
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0]["name"], "Me, renamed") << "the mask list is written at once";

    p->showTab(ChatManagementPage::Tools);
    auto* tools = static_cast<ChatToolsTab*>(p->tab(ChatManagementPage::Tools));
    tools->notebookButton()->click();
    ASSERT_TRUE(waitUntil([this] { return top<NotebookManagementPage>() != nullptr; }));
    nav()->pop();
    ASSERT_TRUE(waitUntil([this, p] { return top<ChatManagementPage>() == p; }));
}

TEST_F(SettingsFixture, MemoryEditorAndTopicHistoryOpenForThisChat)
{
    Json r = record();
    r["long_term_memory_enabled"] = true;
    auto* p = open(r);
    p->showTab(ChatManagementPage::Memory);
    auto* memoryTab = p->tab(ChatManagementPage::Memory);
    auto* manage = memoryTab->findChild<QPushButton*>("manageMemory");
    ASSERT_NE(manage, nullptr);
    manage->click();
    ASSERT_TRUE(waitUntil([this] { return top<MemoryManagementPage>() != nullptr; }));
    // The memory page must be given this chat's id, or it would list and change another chat's
    // memories.
    EXPECT_EQ(top<MemoryManagementPage>()->model()->chatId(), "c1");
    nav()->pop();
    ASSERT_TRUE(waitUntil([this, p] { return top<ChatManagementPage>() == p; }));

    // Leaving the history without putting a topic back keeps the settings page; putting one
    // back closes it with true, so the chat screen reloads.
    p->showTab(ChatManagementPage::Topic);
    // Takes the first push button found in the tab, so the one that opens the history has to stay
    // first.
    auto* topicButton = p->tab(ChatManagementPage::Topic)->findChild<QPushButton*>();
    ASSERT_NE(topicButton, nullptr);
    topicButton->click();
    ASSERT_TRUE(waitUntil([this] { return top<ChatHistoryPage>() != nullptr; }));
    nav()->pop();
    ASSERT_TRUE(waitUntil([this, p] { return top<ChatManagementPage>() == p; }));
    // Becomes null when the page is deleted, which a raw pointer could not tell. After the pop
    // below, neither p nor topicButton may be used.
    QPointer<ChatManagementPage> guard(p);
    topicButton->click();
    ASSERT_TRUE(waitUntil([this] { return top<ChatHistoryPage>() != nullptr; }));
    nav()->pop(true);
    EXPECT_TRUE(waitUntil([guard] { return guard.isNull(); })) << "a topic put back closes the settings page";
    EXPECT_TRUE(saved.empty());
}

TEST_F(SettingsFixture, EveryTabNameShowsWholeWhenItsTabIsChosenInANarrowWindow)
{
    auto* p = open(record());
    p->window()->resize(400, 800);
    for (bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        UiLanguage::setChinese(chinese);
        // Names differ in width between the languages, so the strip is laid out again and measured
        // for both.
        ViewBinding::rebuildAll();
        QCoreApplication::processEvents();
        QTabBar* bar = p->tabBar();
        // A scroll area puts its widget inside a viewport, so the area is the bar's grandparent,
        // not its parent.
        auto* strip = qobject_cast<QScrollArea*>(bar->parentWidget() ? bar->parentWidget()->parentWidget() : nullptr);
        ASSERT_TRUE(strip) << "the tab bar scrolls in a strip of its own";
        for (QToolButton* arrow : bar->findChildren<QToolButton*>()) EXPECT_FALSE(arrow->isVisible()) << "a scroll arrow lies over the names";
        for (int i = 0; i < bar->count(); ++i) {
            bar->setCurrentIndex(i);
            QCoreApplication::processEvents();
            // tabRect() is in the bar's own coordinates, which ignore scrolling; mapped to the
            // viewport, it shows whether choosing the tab brought it into sight.
            const QRect tab(bar->mapTo(strip->viewport(), bar->tabRect(i).topLeft()), bar->tabRect(i).size());
            EXPECT_TRUE(strip->viewport()->rect().contains(tab)) << bar->tabText(i).toStdString();
            // A tab can lie wholly in view and still have its name shortened, so its width is also
            // held against that of the full text.
            EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << bar->tabText(i).toStdString();
        }
        EXPECT_GE(strip->viewport()->height(), bar->height()) << "the strip shows the tabs' whole height";
    }
    UiLanguage::setChinese(false);
}

// A switch, a text or a slider changed and not saved is asked about on every way out (Back,
// Escape); "Keep editing" keeps the change, "Discard" drops it, Save asks nothing; a change
// written at once has reached the opener and is nothing to ask about.
TEST_F(SettingsFixture, LeavingWithAnUnsavedChangeAsksAndAChangeWrittenAtOnceDoesNot)
{
    // One change of each kind that waits for Save. Each is tried with both ways out, six rounds in
    // all.
    struct Change {
        const char* name;
        ChatManagementPage::Tab tab;
        std::function<void(ChatManagementPage*)> make;
    } changes[] = {
        {"long-term memory switch", ChatManagementPage::Memory,
         [](ChatManagementPage* p) { static_cast<ChatMemoryTab*>(p->tab(ChatManagementPage::Memory))->longTermTile()->checkBox()->click(); }},
        {"title typed", ChatManagementPage::Basic,
         [](ChatManagementPage* p) {
             auto* title = p->tab(ChatManagementPage::Basic)->findChild<QLineEdit*>();
             title->setFocus();
             // Typed as keys into the focused field, so the edit arrives as a user's would and not
             // as text set by code.
             typeText(title, "x");
         }},
        {"opacity slider", ChatManagementPage::Interface,
         [](ChatManagementPage* p) {
             auto* s = p->tab(ChatManagementPage::Interface)->findChild<EnhancedSlider*>("opacitySlider");
             s->minusButton()->click();
         }},
    };
    const std::pair<const char*, std::function<void(ChatManagementPage*)>> ways[] = {
        {"Back", [](ChatManagementPage* p) { p->backButton()->click(); }},
        {"Escape", [](ChatManagementPage* p) { pressKey(p, Qt::Key_Escape); }},
    };
    for (const Change& c : changes) {
        for (const auto& [way, leave] : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way);
            auto* p = open(record());
            p->showTab(c.tab);
            QCoreApplication::processEvents();
            // Opening and loading must not count as a change, or each way out would ask without
            // cause.
            EXPECT_FALSE(p->hasUnsavedInput());
            c.make(p);
            QCoreApplication::processEvents();
            EXPECT_TRUE(p->hasUnsavedInput());
            leave(p);
            ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; })) << "left without a word";
            EXPECT_EQ(dialog()->objectName(), "discardChanges");
            dialog()->press("Keep editing");
            // Waits for both: the dialog gone and the very same page on top, since the second half
            // of the round goes on with p.
            ASSERT_TRUE(waitUntil([this, p] { return dialog() == nullptr && top<ChatManagementPage>() == p; }));
            EXPECT_TRUE(p->hasUnsavedInput()) << "the change was kept";
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(); // the first question ends
            leave(p);
            ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
            dialog()->press("Discard");
            EXPECT_TRUE(waitUntil([this] { return top<ChatManagementPage>() == nullptr; }));
            EXPECT_TRUE(saved.empty()) << "a discarded change reached the opener";
            // Drops the window, so that the next round's open() starts anew and no page or dialog
            // is carried over.
            app.reset();
        }
    }

    // Save asks nothing; the switch reaches the record.
    auto* p = open(record());
    p->showTab(ChatManagementPage::Memory);
    static_cast<ChatMemoryTab*>(p->tab(ChatManagementPage::Memory))->longTermTile()->checkBox()->click();
    QPointer<ChatManagementPage> leaving(p);
    p->saveButton()->click();
    // Save closes the page a little later, not within the click, so the page is still there to be
    // asked about its state.
    ASSERT_TRUE(leaving);
    EXPECT_FALSE(leaving->hasUnsavedInput()) << "saved, and still counted as unsaved while the page goes";
    EXPECT_TRUE(waitUntil([this] { return top<ChatManagementPage>() == nullptr; }));
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["long_term_memory_enabled"], true);
    app.reset();

    // A control written at once leaves at once.
    const std::pair<const char*, std::function<void(QWidget*)>> atOnce[] = {
        {"show role name switch",
         [](QWidget* tab) {
             auto* tile = tab->findChild<SwitchTile*>(ChatRecord::kShowRoleName);
             // A fatal assertion in a lambda ends just the lambda; the test goes on and then stops
             // at the count of saved records below.
             ASSERT_TRUE(tile);
             tile->checkBox()->click();
         }},
        {"font size slider",
         [](QWidget* tab) {
             auto* s = tab->findChild<EnhancedSlider*>("fontSizeSlider");
             ASSERT_TRUE(s);
             s->plusButton()->click();
         }},
    };
    for (const auto& [name, change] : atOnce) {
        SCOPED_TRACE(name);
        // Drops the records of the earlier rounds, so that the count of 1 below belongs to this
        // change alone.
        saved.clear();
        p = open(record());
        p->showTab(ChatManagementPage::Interface);
        QCoreApplication::processEvents();
        change(p->tab(ChatManagementPage::Interface));
        QCoreApplication::processEvents();
        ASSERT_EQ(saved.size(), 1u) << "written at once";
        EXPECT_FALSE(p->hasUnsavedInput());
        p->backButton()->click();
        EXPECT_TRUE(waitUntil([this] { return top<ChatManagementPage>() == nullptr; }));
        EXPECT_EQ(dialog(), nullptr);
        app.reset();
    }
}


// Each of the four sync operations answers its press with its cause: without a cloud account,
// that it is not configured; without a keyring, the key store's own failure. None is dropped
// on the way, and each ends so the next can start.
TEST_F(SettingsFixture, EverySyncOperationAnswersItsPress)
{
    struct Case {
        const char* name;
        // A function and not a ready store, so that each case makes its own store at the moment it
        // is installed.
        std::function<std::shared_ptr<SecretStore>()> store;
        QString said;
    };
    const Case cases[] = {
        {"no keyring", [] { return std::make_shared<NoKeyring>(); }, "Sync failed: " + NoKeyring::said()},
        {"no account", [] { return std::make_shared<MemorySecretStore>(); }, "Cloud sync not configured, please configure the key first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecretStore::setInstance(c.store());
        // In the first round there is no window yet, so open() starts one; the second puts a new
        // page over the first, because the page already open would keep the earlier store.
        ChatManagementPage* p = app ? push(record()) : open(record()); // the sync tab takes the key store it finds
        p->showTab(ChatManagementPage::Sync);
        for (const char* name : {"fullUpload", "incrementalUpload", "fullDownload", "incrementalDownload"}) {
            SCOPED_TRACE(name);
            auto* b = p->findChild<QPushButton*>(name);
            ASSERT_NE(b, nullptr);
            // All four buttons give the same message within a case, so one left from the previous
            // press would satisfy the wait below without any answer to this one.
            ToastUtils::clearSnackBars();
            b->click();
            EXPECT_TRUE(waitUntil([&] { return ToastUtils::currentText() == c.said; })) << ToastUtils::currentText().toStdString();
            // The button coming back is the sign that the operation has ended; the next one is
            // pressed after that, so no two overlap.
            EXPECT_TRUE(waitUntil([b] { return b->isEnabled(); })) << "the operation never ended";
        }
    }
}
