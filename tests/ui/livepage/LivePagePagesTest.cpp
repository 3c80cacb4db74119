#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/livepage/LivePageEditorModel.h"
#include "core/livepage/LivePageFile.h"
#include "core/livepage/LivePageManager.h"
#include "core/livepage/LivePageSettingsModel.h"
#include "core/store/StorageService.h"
#include "support/FakeHttpServer.h"
#include "support/RecordingPlatform.h"
#include "support/NavigatorFixture.h"
#include "support/TaskRunner.h"
#include "support/TestEnvironment.h"
#include "support/ToastLog.h"
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/livepage/LivePageAiCreatePage.h"
#include "ui/livepage/LivePageListPage.h"
#include "ui/livepage/LivePageSettingsPage.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QString lastOf(const QStringList& l) { return l.isEmpty() ? QStringLiteral("<none>") : l.last(); }

struct Pages : NavigatorFixture {
    ToastLog toasts;

    template<typename T>
    T* top() const
    {
        return qobject_cast<T*>(nav->currentPage());
    }
    LivePageListPage* openList()
    {
        auto t = nav->push(new LivePageListPage);
        Q_UNUSED(t);
        auto* page = top<LivePageListPage>();
        EXPECT_TRUE(waitUntil([&] { return page && !page->isLoading(); }));
        return page;
    }
    PopupDialog* dialog() const { return nav->topDialog(); }
    bool waitDialog() const { return waitUntil([&] { return dialog() != nullptr; }); }
};

LivePageManager::NewPage page(const QString& slug, const QString& name, std::optional<QString> icon = std::nullopt, bool showIcon = true)
{
    return LivePageManager::NewPage{name, slug, QStringLiteral("<p>%1</p>").arg(slug), icon, showIcon, std::nullopt, std::nullopt, std::nullopt};
}

QString writeFile(const QString& name, const QByteArray& content)
{
    const QString path = testRootDir() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}
}

TEST_F(Pages, AnEmptyStoreShowsTheEmptyViewWhoseButtonCreates)
{
    LivePageListPage* list = openList();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->findChild<QWidget*>("livePageEmpty")->isVisible());
    list->findChild<QPushButton*>("createFirstLivePage")->click();
    ASSERT_TRUE(waitUntil([&] { return top<LivePageAiCreatePage>() != nullptr; }));
    EXPECT_FALSE(top<LivePageAiCreatePage>()->model()->isEditMode());
    EXPECT_EQ(top<LivePageAiCreatePage>()->tabs()->currentIndex(), 0);
}

TEST_F(Pages, TheListShowsPagesNewestFirstWithTheirIcons)
{
    LivePageManager m;
    Clock::setNow([] { return QDateTime(QDate(2024, 1, 1), QTime(9, 0)); });
    ASSERT_TRUE(m.createLivePage(page("older", "Older", QStringLiteral("📊"), false)));
    Clock::setNow([] { return QDateTime(QDate(2024, 1, 2), QTime(9, 0)); });
    ASSERT_TRUE(m.createLivePage(page("newer", "Newer", QString(), true)));
    LivePageListPage* list = openList();
    ASSERT_EQ(list->livePages().size(), 2);
    EXPECT_EQ(list->livePages()[0].slug, "newer");
    EXPECT_TRUE(list->listView()->isVisible());
    // Show-icon off: the generic icon, though an icon text exists; an empty icon still counts.
    EXPECT_FALSE(LivePageListPage::leadingIcon(list->livePages()[1]).has_value());
    EXPECT_EQ(LivePageListPage::leadingIcon(list->livePages()[0]), QString());
    LivePageConfig none = list->livePages()[0];
    none.icon.reset();
    EXPECT_FALSE(LivePageListPage::leadingIcon(none).has_value());

    QStringList entries;
    for (QAction* a : list->menu()->actions()) entries << a->data().toString();
    EXPECT_EQ(entries, (QStringList{"create", "import", "api_settings"}));
}

TEST_F(Pages, DeletingAsksForTheWordAndKeepsTheDialogOnAWrongOne)
{
    LivePageManager m;
    ASSERT_TRUE(m.createLivePage(page("p", "P")));
    LivePageListPage* list = openList();
    list->listView()->swipeToDelete(0); // left to right
    ASSERT_TRUE(waitDialog());
    dialog()->typeText("Delete");
    dialog()->press("Delete");
    EXPECT_EQ(toasts.warnings, QStringList{"Incorrect confirm word"});
    ASSERT_TRUE(dialog());
    dialog()->press("Cancel");
    waitUntil([&] { return dialog() == nullptr; });
    EXPECT_EQ(m.getAllLivePages().size(), 1);

    list->listView()->swipeToDelete(0);
    ASSERT_TRUE(waitDialog());
    dialog()->typeText("  delete ");
    dialog()->press("Delete");
    ASSERT_TRUE(waitUntil([&] { return list->livePages().isEmpty(); }));
    EXPECT_TRUE(m.getAllLivePages().isEmpty());
    EXPECT_EQ(lastOf(toasts.infos), "Delete success");
    EXPECT_TRUE(list->findChild<QWidget*>("livePageEmpty")->isVisible());
}

TEST_F(Pages, SwipingTheOtherWayOrTappingEditsAndLeavingWithoutSavingKeepsTheList)
{
    LivePageManager m;
    ASSERT_TRUE(m.createLivePage(page("p", "P")));
    LivePageListPage* list = openList();
    int reloads = 0;
    QObject::connect(list, &LivePageListPage::reloaded, [&] { ++reloads; });
    list->listView()->swipeToEdit(0); // right to left
    ASSERT_TRUE(waitUntil([&] { return top<LivePageAiCreatePage>() != nullptr; }));
    LivePageAiCreatePage* editor = top<LivePageAiCreatePage>();
    EXPECT_TRUE(editor->model()->isEditMode());
    ASSERT_TRUE(waitUntil([&] { return editor->findChild<QLineEdit*>("slugField")->text() == "p"; }));
    EXPECT_EQ(editor->tabs()->currentIndex(), 1);
    nav->popRoute(editor);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(top<LivePageListPage>(), list);
}

TEST_F(Pages, SavingInTheEditorClosesItAndReloadsTheList)
{
    LivePageListPage* list = openList();
    list->runMenuEntry("create");
    ASSERT_TRUE(waitUntil([&] { return top<LivePageAiCreatePage>() != nullptr; }));
    LivePageAiCreatePage* editor = top<LivePageAiCreatePage>();
    editor->tabs()->setCurrentIndex(1);
    editor->findChild<QLineEdit*>("nameField")->setText("Status");
    editor->findChild<QLineEdit*>("slugField")->setText("Bad Slug");
    editor->findChild<TextareaWithFullScreen*>("htmlField")->field()->setPlainText("<p>hp</p>"); // as typed
    editor->findChild<QPushButton*>("saveButton")->click();
    EXPECT_EQ(lastOf(toasts.warnings), "The slug may only hold lowercase letters, digits, underscores and hyphens");
    EXPECT_EQ(top<LivePageAiCreatePage>(), editor);
    editor->findChild<QLineEdit*>("slugField")->setText("status");
    editor->findChild<QPushButton*>("saveBar")->click();
    EXPECT_EQ(lastOf(toasts.infos), "Create success");
    ASSERT_TRUE(waitUntil([&] { return top<LivePageListPage>() == list && list->livePages().size() == 1; }));
    EXPECT_EQ(list->livePages()[0].name, "Status");
}

TEST_F(Pages, ImportCreatesOverwritesOrRefuses)
{
    auto& picker = RecordingPlatform::picker();
    LivePageListPage* list = openList();
    struct Refusal {
        QByteArray content;
        QString error;
    };
    const std::vector<Refusal> refusals = {
        {"[1, 2]", "Invalid file format"},
        {R"({"name":"n","slug":"s"})", "Missing required fields (name, slug, htmlCode)"},
        {"not json", ""},
        {R"({"name":"n","slug":"s","htmlCode":"h","showIcon":"yes"})", ""},
    };
    for (const Refusal& r : refusals) {
        picker.answers << writeFile("bad.json", r.content);
        runTask(list->importLivePage());
        ASSERT_FALSE(toasts.errors.isEmpty());
        if (r.error.isEmpty()) EXPECT_TRUE(lastOf(toasts.errors).startsWith("Import failed: ")) << lastOf(toasts.errors).toStdString();
        else EXPECT_EQ(lastOf(toasts.errors), r.error);
    }
    EXPECT_TRUE(list->livePages().isEmpty());
    picker.answers << "";
    runTask(list->importLivePage()); // cancelled: nothing said
    EXPECT_EQ(toasts.errors.size(), 4);

    LivePageForm f;
    f.name = QStringLiteral("Quiz");
    f.slug = QStringLiteral("quiz");
    f.htmlCode = QStringLiteral("<p>q</p>");
    f.dataDemo = QStringLiteral("{\n \"q\": 1\n}");
    const QByteArray file = QByteArray::fromStdString(LivePageFile::buildExport(f).dump());
    picker.answers << writeFile("kivel_livepage_quiz.json", file);
    runTask(list->importLivePage());
    EXPECT_EQ(lastOf(toasts.infos), "Import Success");
    ASSERT_EQ(list->livePages().size(), 1);
    EXPECT_EQ(list->livePages()[0].dataDemo, QStringLiteral("{\"q\":1}"));
    const QString id = list->livePages()[0].id;

    // Same slug again: asked; Cancel and a dismissal change nothing.
    for (const QString& how : {QStringLiteral("Cancel"), QString()}) {
        picker.answers << writeFile("again.json", file);
        auto task = list->importLivePage();
        ASSERT_TRUE(waitDialog());
        EXPECT_TRUE(dialog()->allText().contains("Slug \"quiz\" already exists. Overwrite?"));
        if (how.isEmpty()) dialog()->dismiss();
        else dialog()->press(how);
        runTask(std::move(task));
    }
    EXPECT_EQ(toasts.infos.count("Import Success"), 1);

    f.name = QStringLiteral("Quiz two");
    picker.answers << writeFile("two.json", QByteArray::fromStdString(LivePageFile::buildExport(f).dump()));
    auto task = list->importLivePage();
    ASSERT_TRUE(waitDialog());
    dialog()->press("Overwrite");
    runTask(std::move(task));
    ASSERT_EQ(list->livePages().size(), 1);
    EXPECT_EQ(list->livePages()[0].name, "Quiz two");
    EXPECT_EQ(list->livePages()[0].id, id);
}

TEST_F(Pages, ExportSharesOrSavesToDownloads)
{
    auto t = nav->push(new LivePageAiCreatePage);
    Q_UNUSED(t);
    LivePageAiCreatePage* editor = top<LivePageAiCreatePage>();
    runTask(editor->exportLivePage());
    EXPECT_EQ(lastOf(toasts.warnings), "Please fill in Name, Slug and HTML code");
    EXPECT_TRUE(QDir(AppPaths::tempDir()).entryList(QDir::Files).isEmpty());

    editor->model()->form.name = QStringLiteral("Status");
    editor->model()->form.slug = QStringLiteral("status");
    editor->model()->form.htmlCode = QStringLiteral("<p/>");
    const QString written = AppPaths::tempDir() + "/kivel_livepage_status.json";
    const QString downloaded = AppPaths::downloadsDir() + "/kivel_livepage_status.json";

    auto share = editor->exportLivePage();
    ASSERT_TRUE(waitDialog());
    EXPECT_TRUE(dialog()->allText().contains("LivePage generated successfully!"));
    dialog()->press("Share");
    runTask(std::move(share));
    auto& sharer = RecordingPlatform::sharer();
    ASSERT_EQ(sharer.sharedFiles.size(), 1);
    EXPECT_EQ(sharer.sharedFiles[0][0].path, written);
    EXPECT_EQ(sharer.texts.last(), "LivePage config: Status");
    EXPECT_FALSE(QFile::exists(downloaded));

    for (bool dismiss : {false, true}) {
        QFile::remove(downloaded);
        auto save = editor->exportLivePage();
        ASSERT_TRUE(waitDialog());
        if (dismiss) dialog()->dismiss();
        else dialog()->press("Save to download directory");
        runTask(std::move(save));
        EXPECT_TRUE(QFile::exists(downloaded)) << dismiss;
        EXPECT_EQ(lastOf(toasts.infos), "Backup file saved to download directory: kivel_livepage_status.json\nPath: " + downloaded);
    }

    editor->model()->form.slug = QStringLiteral("a/b");
    runTask(editor->exportLivePage());
    EXPECT_TRUE(lastOf(toasts.errors).startsWith("Export failed: ")) << lastOf(toasts.errors).toStdString();
}

TEST_F(Pages, PasteFillsTheFormAndShowsIt)
{
    auto t = nav->push(new LivePageAiCreatePage);
    Q_UNUSED(t);
    LivePageAiCreatePage* editor = top<LivePageAiCreatePage>();
    QApplication::clipboard()->setText("<KivelLivePageName>From clipboard</KivelLivePageName><KivelLivePageShowIcon>false</KivelLivePageShowIcon>");
    auto paste = editor->showPasteDialog();
    ASSERT_TRUE(waitDialog());
    dialog()->press("Paste");
    EXPECT_TRUE(dialog()); // reading the clipboard keeps the dialog open
    EXPECT_EQ(dialog()->findChild<TextareaWithFullScreen*>("pasteField")->text(), QApplication::clipboard()->text());
    dialog()->press("Fill In");
    runTask(std::move(paste));
    EXPECT_EQ(lastOf(toasts.infos), "AI generation succeeded!");
    EXPECT_EQ(editor->findChild<QLineEdit*>("nameField")->text(), "From clipboard");
    EXPECT_FALSE(editor->findChild<QCheckBox*>("showIconSwitch")->isChecked());
    EXPECT_EQ(editor->tabs()->currentIndex(), 1);

    auto nothing = editor->showPasteDialog();
    ASSERT_TRUE(waitDialog());
    dialog()->findChild<TextareaWithFullScreen*>("pasteField")->field()->setPlainText("no tags here");
    dialog()->press("Fill In");
    runTask(std::move(nothing));
    EXPECT_EQ(lastOf(toasts.errors), "No LivePage tags found in the output");
    EXPECT_EQ(editor->findChild<QLineEdit*>("nameField")->text(), "From clipboard");

    editor->copyTag();
    EXPECT_EQ(QApplication::clipboard()->text(), "<LivePage slug=\"\">\n\n</LivePage>");
    EXPECT_EQ(lastOf(toasts.infos), "Copy to clipboard success");
    editor->runMenuEntry("clear");
    EXPECT_EQ(editor->findChild<QLineEdit*>("nameField")->text(), "");
    EXPECT_TRUE(editor->findChild<QCheckBox*>("showIconSwitch")->isChecked());
}

TEST_F(Pages, TheAiTabGeneratesAndSwitchesToTheForm)
{
    FakeHttpServer server;
    const Json reply = {{"id", "x"}, {"object", "chat.completion"}, {"created", 1}, {"model", "m"},
                        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content",
                            "<KivelLivePageName>Dice</KivelLivePageName><KivelLivePageSlug>dice</KivelLivePageSlug>"
                            "<KivelLivePageHtmlCode><p>6</p></KivelLivePageHtmlCode>"}}}, {"finish_reason", "stop"}}}}};
    server.reply("POST", "/v1/chat/completions", FakeResponse{200, "application/json", reply.dump()});
    StorageService().saveApiConfigs(Json::array({Json{{"id", "a"}, {"apiSpec", "openai"}, {"apiBaseUrl", ss(server.baseUrl() + "/v1")},
                                                      {"apiKey", "sk-0000000000000"}, {"chatModel", "m"}, {"isActive", "true"}}}));
    auto t = nav->push(new LivePageAiCreatePage);
    Q_UNUSED(t);
    LivePageAiCreatePage* editor = top<LivePageAiCreatePage>();
    EXPECT_FALSE(editor->findChild<QPushButton*>("selectImage")->isVisible()); // no vision model
    editor->copyAiPrompt();
    EXPECT_EQ(lastOf(toasts.warnings), "Please enter a description");
    editor->findChild<TextareaWithFullScreen*>("aiDescription")->field()->setPlainText("a dice roller");
    editor->copyAiPrompt();
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith("\n\nUser:\na dice roller"));
    runTask(editor->generateWithAI());
    EXPECT_EQ(lastOf(toasts.infos), "AI generation succeeded!");
    EXPECT_EQ(editor->tabs()->currentIndex(), 1);
    EXPECT_EQ(editor->findChild<QLineEdit*>("slugField")->text(), "dice");
    EXPECT_EQ(editor->findChild<TextareaWithFullScreen*>("aiDescription")->text(), "a dice roller"); // kept for refining
    EXPECT_TRUE(editor->findChild<QPushButton*>("aiGenerate")->isEnabled());
}

TEST_F(Pages, SettingsChooseAnAccountAndKeepVariablesAndHosts)
{
    StorageService s;
    s.saveApiConfigs(Json::array({Json{{"id", "a"}, {"name", "Alpha"}, {"apiSpec", "openai"}, {"chatModel", "gpt"}},
                                  Json{{"id", "b"}, {"name", "Beta"}, {"isActive", "true"}}}));
    s.saveLivePageEnvVariables(Json{{"x", "1"}});
    auto t = nav->push(new LivePageSettingsPage);
    Q_UNUSED(t);
    LivePageSettingsPage* page = top<LivePageSettingsPage>();
    ASSERT_TRUE(waitUntil([&] { return page->apiList()->count() == 2; }));
    EXPECT_TRUE(page->apiList()->item(1)->text().startsWith(QStringLiteral("◉")));
    EXPECT_EQ(page->apiList()->item(0)->text(), QStringLiteral("○  Alpha\n      openai - gpt"));
    EXPECT_EQ(page->variableTable()->rowCount(), 1);
    EXPECT_TRUE(page->findChild<QWidget*>("visibleToAllPages") != nullptr);

    page->apiList()->itemClicked(page->apiList()->item(0));
    page->addEnvVar(" level ", " 42 ");
    page->addEnvVar("", "no name");
    page->removeEnvVar(0);
    page->addHost(" 127.0.0.1 ");
    page->saveButton()->click();
    EXPECT_EQ(lastOf(toasts.infos), "Settings saved");
    EXPECT_EQ(s.getLivePageApiConfigId(), QStringLiteral("a"));
    EXPECT_EQ(s.getLivePageEnvVariables(), (Json{{"level", "42"}}));
    EXPECT_EQ(s.getLivePageAllowedHosts(), QStringList{"127.0.0.1"});
    EXPECT_NE(top<LivePageSettingsPage>(), page); // closed
}

TEST_F(Pages, TheCreatorPanelRouteOpensTheManagementPage)
{
    CreatorNavigator creator;
    QWidget* w = CreatorNavigator::generateRoute("/creator/livepage", &creator);
    EXPECT_TRUE(qobject_cast<LivePageListPage*>(w) != nullptr);
    delete w;
}

TEST_F(Pages, PickingPicturesAddsThemSaysNothingOnCancelAndShowsAFailure)
{
    auto t = nav->push(new LivePageAiCreatePage);
    Q_UNUSED(t);
    LivePageAiCreatePage* editor = top<LivePageAiCreatePage>();
    auto& picker = RecordingPlatform::picker();
    const QString a = writeFile("a.png", "png"), b = writeFile("b.jpg", "jpg");
    struct Case {
        const char* what;
        QStringList answer;
        QString failure;
        QStringList images; // what the editor holds afterwards
        QString error;      // "" = none shown
    };
    const std::vector<Case> cases = {
        {"two pictures", {a, b}, {}, {a, b}, {}},
        {"cancelled", {}, {}, {a, b}, {}},
        {"the dialog fails", {a}, "no file dialog on this display", {a, b}, "Failed to select image: no file dialog on this display"},
        {"one more after the failure", {a}, {}, {a, b, a}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype errorsBefore = toasts.errors.size();
        picker.multiAnswers = {c.answer};
        picker.failure = c.failure;
        editor->selectImages();
        EXPECT_EQ(editor->model()->images, c.images);
        if (c.error.isEmpty()) {
            EXPECT_EQ(toasts.errors.size(), errorsBefore) << lastOf(toasts.errors).toStdString();
        } else {
            ASSERT_EQ(toasts.errors.size(), errorsBefore + 1);
            EXPECT_EQ(lastOf(toasts.errors), c.error);
        }
    }
}

// Each thing Save would store counts as unsaved once changed: the account chosen, a variable's
// name or value, a host, a row added or removed. Choosing the stored account again is no
// change; leaving with a change asks "Discard changes?", and a saved page asks nothing.
TEST_F(Pages, SettingsChangedAndNotSavedAskBeforeTheyAreDropped)
{
    StorageService s;
    s.saveApiConfigs(Json::array({Json{{"id", "a"}, {"name", "Alpha"}}, Json{{"id", "b"}, {"name", "Beta"}, {"isActive", "true"}}}));
    s.setLivePageApiConfigId(QStringLiteral("b"));
    s.saveLivePageEnvVariables(Json{{"x", "1"}});
    s.saveLivePageAllowedHosts({QStringLiteral("10.0.0.2")});
    struct Change {
        const char* name;
        std::function<void(LivePageSettingsPage*)> make;
    };
    const Change changes[] = {
        {"another account", [](LivePageSettingsPage* p) { p->apiList()->itemClicked(p->apiList()->item(0)); }},
        {"a variable's name", [](LivePageSettingsPage* p) { p->variableTable()->item(0, 0)->setText("y"); }},
        {"a variable's value", [](LivePageSettingsPage* p) { p->variableTable()->item(0, 1)->setText("2"); }},
        {"a variable added", [](LivePageSettingsPage* p) { p->addEnvVar("z", "3"); }},
        {"a variable removed", [](LivePageSettingsPage* p) { p->removeEnvVar(0); }},
        {"a host changed", [](LivePageSettingsPage* p) { p->hostTable()->item(0, 0)->setText("10.0.0.3"); }},
        {"a host added", [](LivePageSettingsPage* p) { p->addHost("10.0.0.4"); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        auto t = nav->push(new LivePageSettingsPage);
        Q_UNUSED(t);
        LivePageSettingsPage* page = top<LivePageSettingsPage>();
        ASSERT_TRUE(waitUntil([&] { return page->apiList()->count() == 2; }));
        ASSERT_EQ(page->hostTable()->rowCount(), 1);
        EXPECT_FALSE(page->hasUnsavedInput()) << "untouched";
        page->apiList()->itemClicked(page->apiList()->item(1));
        EXPECT_FALSE(page->hasUnsavedInput()) << "the stored account chosen again";
        c.make(page);
        EXPECT_TRUE(page->hasUnsavedInput());
        Navigator::leave(page);
        ASSERT_TRUE(waitDialog()) << "left without a word";
        EXPECT_EQ(dialog()->objectName(), "discardChanges");
        dialog()->press("Discard");
        ASSERT_TRUE(waitUntil([&] { return top<LivePageSettingsPage>() == nullptr; }));
    }
    EXPECT_EQ(s.getLivePageApiConfigId(), QStringLiteral("b")) << "a discarded choice was stored";

    auto t = nav->push(new LivePageSettingsPage);
    Q_UNUSED(t);
    QPointer<LivePageSettingsPage> page = top<LivePageSettingsPage>();
    ASSERT_TRUE(waitUntil([&] { return page->apiList()->count() == 2; }));
    page->apiList()->itemClicked(page->apiList()->item(0));
    page->saveButton()->click();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->hasUnsavedInput()) << "saved, and still counted as unsaved";
    EXPECT_EQ(s.getLivePageApiConfigId(), QStringLiteral("a"));
    EXPECT_EQ(dialog(), nullptr);
}
