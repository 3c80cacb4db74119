#include "core/common/AppPaths.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "PromptPageFixture.h"
#include "ui/prompt/InjectedPromptEditScreen.h"
#include "ui/prompt/InjectedPromptsPage.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace {
Json prompt(const char* id, const char* group = "", const char* status = "global")
{
    return Json{{"id", id}, {"name", QString("P%1").arg(id).toStdString()}, {"content", "text"}, {"role", "system"},
                {"position", "relative"}, {"depth", 1}, {"enableStatus", status}, {"group", group}};
}

QString ids(const Json& list)
{
    QStringList out;
    for (const Json& p : list) out << jsonString(p, "id");
    return out.join(',');
}

Json stored() { return StorageService().getInjectedPrompts(); }

struct Fixture : PageWindow {
    std::shared_ptr<StorageService> storage = std::make_shared<StorageService>();
    InjectedPromptsPage* page = nullptr;
    void openWith(const Json& prompts)
    {
        storage->saveInjectedPrompts(prompts);
        page = open(new InjectedPromptsPage(storage));
    }
    CardListView* list() const { return page->list(); }
    int rows() const { return list()->model()->rowCount(); }
    QString rowName(int r) const { return list()->model()->index(r, 0).data().toString(); }
};

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = AppPaths::tempDir() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}
}

TEST(InjectedPromptsPage, LegacyListLoadsMigratedWithGroupChipsAndFilters)
{
    Fixture f;
    Json legacy = prompt("1", "Story");
    legacy["enableStatus"] = "全局启用";
    legacy["position"] = "聊天记录";
    f.openWith(Json::array({legacy, prompt("2"), prompt("3", "Tools")}));
    EXPECT_EQ(stored()[0]["position"], "chat_history") << "saved back once";
    ASSERT_TRUE(f.page->groupSelector());
    QStringList chips;
    for (auto* c : f.page->groupSelector()->chips()) chips << c->text();
    EXPECT_EQ(chips, (QStringList{"All", "Story", "Tools"}));
    EXPECT_EQ(f.rows(), 3);

    // The group chip of a row selects that group.
    clickRow(f.list(), 0, "group");
    PageWindow::settle();
    EXPECT_EQ(f.page->model().selectedGroup(), "Story");
    EXPECT_EQ(f.rows(), 1);
    // The selector's own chip back to All.
    for (auto* c : f.page->groupSelector()->chips())
        if (c->text() == "All") c->click();
    PageWindow::settle();
    EXPECT_EQ(f.rows(), 3);

    f.page->openSearch();
    EXPECT_TRUE(f.page->searchField()->isVisible());
    f.page->searchField()->setText("  p3 ");
    EXPECT_EQ(f.rows(), 1);
    EXPECT_EQ(f.rowName(0), "P3");
    f.page->searchField()->setText("nothing like it");
    EXPECT_TRUE(f.page->emptyText()->isVisible());
    EXPECT_EQ(f.page->emptyText()->text(), "No injected prompts");
    f.page->closeSearch();
    EXPECT_EQ(f.rows(), 3);
    EXPECT_FALSE(f.page->searchField()->isVisible());
}

TEST(InjectedPromptsPage, ChipTapsCycleAndExpansionShowsTheContent)
{
    Fixture f;
    f.openWith(Json::array({prompt("1"), prompt("2")}));
    const int collapsed = f.list()->visualRect(f.list()->model()->index(0, 0)).height();
    for (const char* want : {"manual", "disabled", "global"}) {
        clickRow(f.list(), 0, "status");
        EXPECT_EQ(stored()[0]["enableStatus"], want);
    }
    clickRow(f.list(), 0, "role");
    EXPECT_EQ(stored()[0]["role"], "user");
    EXPECT_EQ(stored()[1]["role"], "system");
    clickRow(f.list(), 1);
    PageWindow::settle();
    EXPECT_TRUE(f.page->model().isExpanded("2"));
    EXPECT_GT(f.list()->visualRect(f.list()->model()->index(1, 0)).height(), collapsed);
}

TEST(InjectedPromptsPage, DraggingWithAGroupFilterMovesOnlyAmongShownRows)
{
    Fixture f;
    f.openWith(Json::array({prompt("A", "g"), prompt("X"), prompt("C", "g"), prompt("Y", "h"), prompt("E", "g")}));
    f.page->model().selectGroup("g");
    f.page->reload();
    ASSERT_EQ(f.rows(), 3);
    // A dropped below C (into the gap before E): right after C in the whole list.
    dragRow(f.list(), 0, 2);
    PageWindow::settle();
    EXPECT_EQ(ids(stored()), "X,C,A,Y,E");
    EXPECT_EQ(f.rowName(0), "PC");
    // E to the top of the shown rows: right before C.
    dragRow(f.list(), 2, 0);
    EXPECT_EQ(ids(stored()), "X,E,C,A,Y");
}

// Ctrl+Up/Down move the current row, and it stays current: pressed again, the same prompt moves.
TEST(InjectedPromptsPage, KeysMoveTheSameRowAgain)
{
    Fixture f;
    f.openWith(Json::array({prompt("A"), prompt("B"), prompt("C"), prompt("D")}));
    f.list()->setFocus();
    f.list()->setCurrentIndex(f.list()->model()->index(3, 0));
    struct Step {
        int key;
        const char* order;
        int current;
    };
    for (const Step& s : {Step{Qt::Key_Up, "A,B,D,C", 2}, Step{Qt::Key_Up, "A,D,B,C", 1}, Step{Qt::Key_Down, "A,B,D,C", 2},
                          Step{Qt::Key_Down, "A,B,C,D", 3}, Step{Qt::Key_Down, "A,B,C,D", 3}}) {
        QKeyEvent press(QEvent::KeyPress, s.key, Qt::ControlModifier);
        QApplication::sendEvent(f.list(), &press);
        PageWindow::settle();
        EXPECT_EQ(ids(stored()), s.order);
        EXPECT_EQ(f.list()->currentIndex().row(), s.current);
    }
}

TEST(InjectedPromptsPage, SwipesDeleteAfterTheExactWordAndOpenTheEditor)
{
    Fixture f;
    f.openWith(Json::array({prompt("1"), prompt("2")}));
    swipeRow(f.list(), 0, 300);
    PopupDialog* d = f.waitDialog();
    ASSERT_TRUE(d);
    for (const char* wrong : {"Delete", " delete", ""}) {
        d->typeText(wrong);
        d->press("Delete");
        PageWindow::settle();
        EXPECT_EQ(f.dialog(), d) << "a wrong word keeps the dialog";
    }
    EXPECT_EQ(f.toasts.warnings.count("Incorrect confirmation word"), 3);
    d->typeText("delete");
    d->press("Delete");
    PageWindow::settle();
    EXPECT_EQ(ids(stored()), "2");
    EXPECT_EQ(f.rows(), 1);

    swipeRow(f.list(), 0, -300);
    PageWindow::settle();
    auto* editor = qobject_cast<InjectedPromptEditScreen*>(f.nav->currentPage());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->nameField()->text(), "P2");
    editor->nameField()->setText("Renamed");
    editor->choose("position", "chat_history");
    editor->setDepth(7.8);
    editor->save();
    PageWindow::settle();
    EXPECT_EQ(stored()[0]["name"], "Renamed");
    EXPECT_EQ(stored()[0]["id"], "2");
    EXPECT_EQ(stored()[0]["depth"], 7);
    EXPECT_EQ(f.nav->currentPage(), f.page);
}

TEST(InjectedPromptsPage, AddChecksTheFieldsAndAppendsWithANewId)
{
    Fixture f;
    f.openWith(Json::array({prompt("1")}));
    auto task = f.page->addPrompt();
    PageWindow::settle();
    auto* editor = qobject_cast<InjectedPromptEditScreen*>(f.nav->currentPage());
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->depthSlider()->isVisibleTo(editor)) << "depth only for chat history";
    editor->nameField()->setText("   ");
    editor->contentField()->setText("body");
    editor->save();
    EXPECT_EQ(f.toasts.warnings.last(), "Name cannot be empty");
    editor->nameField()->setText(" New ");
    editor->contentField()->setText("   ");
    editor->save();
    EXPECT_EQ(f.toasts.warnings.last(), "Content cannot be empty");
    EXPECT_EQ(f.nav->currentPage(), editor);
    editor->contentField()->setText(" body ");
    editor->groupField()->setText(" G ");
    editor->choose("role", "assistant");
    editor->choose("enableStatus", "manual");
    editor->save();
    runTask(std::move(task));
    const Json list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["name"], "New");
    EXPECT_EQ(list[1]["content"], " body ");
    EXPECT_EQ(list[1]["group"], "G");
    EXPECT_EQ(list[1]["role"], "assistant");
    EXPECT_EQ(list[1]["enableStatus"], "manual");
    EXPECT_FALSE(jsonString(list[1], "id").isEmpty());
    EXPECT_NE(list[1]["id"], list[0]["id"]);
    EXPECT_EQ(f.rows(), 2);
}

TEST(InjectedPromptsPage, MenuAndMultiSelectBulkActions)
{
    Fixture f;
    f.openWith(Json::array({prompt("1")}));
    EXPECT_EQ(f.page->menuEntries(), (QStringList{"Export Prompts", "Import Prompts"}));
    f.storage->saveInjectedPrompts(Json::array({prompt("1", "g"), prompt("2"), prompt("3", "g")}));
    f.page->reload();
    EXPECT_EQ(f.page->menuEntries(), (QStringList{"Multi Select Mode", "Clear Prompts", "", "Export Prompts", "Import Prompts"}));

    f.page->triggerMenuEntry("Multi Select Mode");
    EXPECT_TRUE(f.page->bottomBar()->isVisible());
    // Delete with nothing selected warns.
    runTask(f.page->deleteSelectedPrompts());
    EXPECT_EQ(f.toasts.warnings.last(), "Please select prompts to delete first");
    f.page->openSearch();
    f.page->searchField()->setText("p3");
    f.page->findChild<QToolButton*>("selectAll")->click();
    EXPECT_EQ(f.page->model().selectedIds(), (QSet<QString>{"3"})) << "only the shown rows";
    f.page->closeSearch();
    clickRow(f.list(), 0, "check");
    EXPECT_EQ(f.page->findChild<QLabel*>("selectedCount")->text(), "Selected 2 items");
    f.page->triggerBottomMenuEntry("Set as Disabled");
    QStringList statuses;
    for (const Json& p : stored()) statuses << jsonString(p, "enableStatus");
    EXPECT_EQ(statuses, (QStringList{"disabled", "global", "disabled"}));
    EXPECT_TRUE(f.page->model().isMultiSelectMode());

    auto task = f.page->deleteSelectedPrompts();
    PopupDialog* d = f.waitDialog();
    ASSERT_TRUE(d);
    d->typeText("delete ");
    d->press("Delete");
    EXPECT_EQ(f.toasts.warnings.last(), "Input not match");
    d->typeText("delete");
    d->press("Delete");
    runTask(std::move(task));
    EXPECT_EQ(ids(stored()), "2");
    EXPECT_FALSE(f.page->bottomBar()->isVisible());
}

TEST(InjectedPromptsPage, ClearNeedsTheWordClear)
{
    Fixture f;
    f.openWith(Json::array({prompt("1"), prompt("2")}));
    auto task = f.page->clearPrompts();
    PopupDialog* d = f.waitDialog();
    ASSERT_TRUE(d);
    d->typeText("Clear");
    d->press("Confirm");
    EXPECT_EQ(stored().size(), 2u);
    d->press("Cancel");
    runTask(std::move(task));
    EXPECT_EQ(stored().size(), 2u);
    auto again = f.page->clearPrompts();
    d = f.waitDialog();
    d->typeText("clear");
    d->press("Confirm");
    runTask(std::move(again));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(f.page->emptyText()->isVisible());
}

TEST(InjectedPromptsPage, ExportSharesTheFileAndReimportWithMergeAddsNothing)
{
    Fixture f;
    f.openWith(Json::array({prompt("1", "g"), prompt("2")}));
    QString shared;
    bool shareAnswer = false;
    UiServices::setRevealer([](const QString&) {});
    UiServices::setSharer([&](const QString& path, const QString& text) {
        shared = path;
        EXPECT_EQ(text, "Injected Prompt Config");
        return shareAnswer;
    });
    f.page->exportPrompts(false);
    EXPECT_TRUE(f.toasts.infos.isEmpty()) << "a dismissed share sheet shows nothing";
    ASSERT_TRUE(QFile::exists(shared));
    shareAnswer = true;
    f.page->exportPrompts(false);
    EXPECT_EQ(f.toasts.infos.last(), "Export Success");

    UiServices::setFilePicker([&](const QString&) { return std::optional<QString>(shared); });
    auto task = f.page->importPrompts();
    PopupDialog* d = f.waitDialog();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->allText().contains("Prompt count: 2"));
    d->press("Import");
    runTask(std::move(task));
    EXPECT_EQ(f.toasts.infos.last(), "No new prompts to import");
    EXPECT_EQ(ids(stored()), "1,2");

    // The same file as brand new prompts, into a group typed in the dialog.
    auto again = f.page->importPrompts();
    d = f.waitDialog();
    for (auto* b : d->findChildren<QRadioButton*>())
        if (b->text() == "Add brand new") b->setChecked(true);
    d->typeText("  Copies ");
    d->press("Import");
    runTask(std::move(again));
    EXPECT_EQ(f.toasts.infos.last(), "Successfully imported 2 new prompts");
    const Json list = stored();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2]["group"], "Copies");
    EXPECT_EQ(jsonString(list[2], "id").size(), 36);
    EXPECT_EQ(list[3]["name"], "P2");
}

TEST(InjectedPromptsPage, PresetImportAsksBeforeExtracting)
{
    Fixture f;
    f.openWith(Json::array());
    const QString path = writeFile("preset.json", R"({"prompts":[
        {"identifier":"main","name":"Main","content":"Reply well.","injection_position":0},
        {"identifier":"jb","name":"In chat","content":"Stay.","role":"user","injection_position":1,"injection_depth":2},
        {"identifier":"chatHistory","marker":true}]})");
    UiServices::setFilePicker([&](const QString&) { return std::optional<QString>(path); });

    auto cancelled = f.page->importPrompts();
    PopupDialog* d = f.waitDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->titleLabel()->text(), "Detected non-Kivel format preset");
    d->press("Cancel");
    runTask(std::move(cancelled));
    EXPECT_TRUE(stored().empty());

    auto task = f.page->importPrompts();
    f.waitDialog()->press("Extract");
    waitUntil([&] { return f.dialog() && f.dialog()->objectName() == "importDialog"; });
    ASSERT_TRUE(f.dialog());
    EXPECT_TRUE(f.dialog()->allText().contains("Prompt count: 2"));
    f.dialog()->press("Import");
    runTask(std::move(task));
    const Json list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["position"], "relative");
    EXPECT_EQ(list[1]["position"], "chat_history");
    EXPECT_EQ(list[1]["depth"], 3);
    EXPECT_EQ(list[1]["enableStatus"], "manual");
    EXPECT_TRUE(jsonString(list[0], "group").startsWith("Tavern Preset_"));
    EXPECT_EQ(f.rows(), 2);
}

TEST(InjectedPromptsPage, ImportWarningsStoreNothing)
{
    struct Case {
        const char* file;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {R"({"rules":[]})", "Invalid injected prompt format"},
        {R"({"prompts":[]})", "No prompts in imported file"},
        {R"({"prompts":[{"id":"1","name":"a","content":"c"},{"id":"2","name":"b"}]})", "Missing content field"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.openWith(Json::array({prompt("9")}));
        const QString path = writeFile("in.json", c.file);
        UiServices::setFilePicker([&](const QString&) { return std::optional<QString>(path); });
        runTask(f.page->importPrompts());
        EXPECT_EQ(f.toasts.warnings.value(0), c.warning) << c.file;
        EXPECT_EQ(ids(stored()), "9") << c.file;
    }
    Fixture f;
    f.openWith(Json::array());
    const QString path = writeFile("bad.json", "{oops");
    UiServices::setFilePicker([&](const QString&) { return std::optional<QString>(path); });
    runTask(f.page->importPrompts());
    ASSERT_EQ(f.toasts.errors.size(), 1);
    EXPECT_TRUE(f.toasts.errors[0].startsWith("Import failed: "));
}

// The bar holds three buttons beside the title: in a narrow window the title ends in "…"
// (the whole title in its tooltip) instead of being cut off.
TEST(InjectedPromptsPage, ANarrowWindowElidesTheTitle)
{
    Fixture f;
    f.openWith(Json::array({prompt("1")}));
    auto* title = qobject_cast<ElidedLabel*>(SettingsPageFrame::titleLabel(f.page));
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->isElided());
    f.window.resize(340, 800);
    f.nav->setGeometry(0, 0, 340, 800);
    PageWindow::settle();
    EXPECT_EQ(title->text(), "Injected Prompt Management");
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->shownText()), title->width());
}
