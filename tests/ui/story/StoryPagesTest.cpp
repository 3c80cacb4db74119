/*
 * Runs the story pages inside a real root window and checks what a reader would see, copy, hear or
 * find on disk. A test builds a story as Json with doc(), writes it through stored(), and pushes a
 * page onto the navigator that the StoryPages fixture takes from its app. It then acts through the
 * page's own methods, dialogs or sent mouse events, and reads back labels, models, toasts, the
 * clipboard and accessibility interfaces, or the saved file through fileDoc(). Stored stories,
 * preferences, toasts, the UI language and the thinking log lie outside the page objects, so a
 * test sets or restores the ones it depends on.
 */
#include "core/chat/ThinkingLog.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/story/StoryLineModel.h"
#include "core/story/StoryListModel.h"
#include "core/story/StoryStore.h"
#include "core/store/StorageService.h"
#include "core/store/StoryFiles.h"
#include "support/FakeHttpServer.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/MyApp.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"
#include "ui/story/StoryCreationPage.h"
#include "ui/story/StoryDetailPage.h"
#include "ui/story/StoryInfoPage.h"
#include "ui/story/StoryLineView.h"
#include "ui/story/StoryListPage.h"
#include "ui/story/ThinkingLogPage.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/story/StoryUi.h"
#include "ui/widgets/SwipeListView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Alice comes first and carries the main mark; the tests on removing a role and on speakers rely
// on this order and on the ids "a" and "b".
Json cast() { return Json::array({Json{{"id", "a"}, {"name", "Alice"}, {"base64", ""}, {"ismain", true}},
                                  Json{{"id", "b"}, {"name", "Bob"}, {"base64", ""}, {"ismain", false}}}); }

// Builds a story whose first lastRead lines count as already revealed. Ids run t0, t1 and so on,
// and the text keeps its ** marks so that raw and drawn text can be told apart.
Json doc(int lines, int lastRead)
{
    Json talks = Json::array();
    for (int i = 0; i < lines; ++i)
        talks.push_back(Json{{"id", "t" + std::to_string(i)}, {"type", i % 3 == 2 ? "aside" : "dialogue"},
                             {"role_id", i % 3 == 2 ? "narrator" : (i % 2 ? "b" : "a")}, {"text", "Line **" + std::to_string(i) + "**"}});
    return Json{{"meta", {{"name", "Night Train"}, {"detail", "A ride"}, {"id", "100"}}}, {"roles", cast()}, {"talks", talks},
                {"last_read_index", lastRead}};
}

// Writes the story under the given id and returns a shared entry for a page to hold. The id
// defaults to the one fileDoc() reads, so storing twice without an id targets the same story.
StoryEntry stored(const Json& d, const QString& id = QStringLiteral("100"))
{
    Json e = StoryDocument::entryFor(id, d);
    StoryStore::save(e);
    return std::make_shared<Json>(e);
}

// Reads the story back from disk, past the page and its model, so an expectation on it proves that
// the change was written.
Json fileDoc(const QString& id = QStringLiteral("100"))
{
    QFile f(StoryFiles::directory() + "/" + id + ".json");
    // A missing file yields a null Json, so the caller's comparison fails instead of the parser
    // throwing on empty input.
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString());
}

template<typename T>
T* pushPage(Navigator* nav, T* page)
{
    // The handle returned by push is kept while the events run and then dropped: these tests look
    // at the page itself and do not wait for its result.
    auto t = nav->push(page);
    Q_UNUSED(t);
    QApplication::processEvents();
    return page;
}
} // namespace

// The root view on screen (toasts show only then) with the privacy question answered.
struct StoryPages : ::testing::Test {
    // Owns the window for one test; nav is borrowed from it and is fetched again for the next one.
    std::unique_ptr<MyApp> app;
    Navigator* nav = nullptr;
    void SetUp() override
    {
        PathUtils::init();
        // Must be set before MyApp is built and shown, or the privacy question could stand over
        // the pages and be taken for the top dialog.
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        app = std::make_unique<MyApp>(0xFFD4AF37);
        app->resize(420, 800);
        app->show();
        QCoreApplication::processEvents();
        nav = app->navigator();
        // currentText() is compared with exact strings later, so a toast from start-up or an
        // earlier test must not linger.
        ToastUtils::clearSnackBars();
    }
    void TearDown() override { app.reset(); }
};

// Follows a story from partly read to fully read: 2 of 4 lines are shown, two taps bring the count
// to 4, and only then does the main button change from revealing to writing.
TEST_F(StoryPages, ReaderRevealsOneLinePerTapAndWritesOnAtTheEnd)
{
    // An empty account list makes the third tap end in a toast instead of a request to a model.
    StorageService().saveApiConfigs(Json::array());
    auto* page = pushPage(nav, new StoryDetailPage(stored(doc(4, 2))));
    EXPECT_EQ(page->model()->rowCount(), 2);
    EXPECT_EQ(page->progressLabel()->text(), "2/4");
    EXPECT_EQ(page->captionLabel()->text(), "✦ Continue ✦");
    EXPECT_TRUE(page->optionsLabel()->isHidden());
    page->tapMain();
    page->tapMain();
    EXPECT_EQ(page->model()->rowCount(), 4);
    // Revealing a line also saves the position, so the file already says 4 while the page is still
    // open.
    EXPECT_EQ(fileDoc()["last_read_index"], 4);
    EXPECT_EQ(page->captionLabel()->text(), "✦ Write ✦");
    EXPECT_EQ(page->optionsLabel()->text(), "6 sentences · Auto");
    EXPECT_FALSE(page->optionsLabel()->isHidden());
    page->tapMain(); // no account: the model cannot be asked
    EXPECT_EQ(ToastUtils::currentText(), "AI service not initialized");
    EXPECT_EQ(page->model()->rowCount(), 4);
    // Paints at once rather than at the next turn of the event loop, so the visible rows are those
    // of the present layout.
    page->view()->repaint();
    EXPECT_EQ(page->view()->visibleRows(), (QList<int>{0, 1, 2, 3}));
}

TEST_F(StoryPages, ATapOpensALinesMenuAndItsCopyButtonCopiesTheRawText)
{
    auto* page = pushPage(nav, new StoryDetailPage(stored(doc(3, 3))));
    page->view()->repaint();
    // Kept from before the tap, as the height without a menu that the opened row is measured
    // against.
    const QRect row = page->view()->rowRect(1);
    page->tapLine(1, QPoint(row.width() / 2, 20));
    EXPECT_TRUE(page->engine()->menuOpen("t1"));
    page->view()->repaint();
    EXPECT_GT(page->view()->rowRect(1).height(), row.height()); // the menu row opened under the line
    page->tapLine(0, QPoint(10, 10));
    EXPECT_FALSE(page->engine()->menuOpen("t1"));
    EXPECT_TRUE(page->engine()->menuOpen("t0"));
    page->view()->repaint();
    const QRect copy = page->view()->menuButtonRect(0, 0);
    page->tapLine(0, copy.center());
    QApplication::processEvents();
    // The clipboard gets the stored text with its ** marks, not the text as drawn.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Line **0**");
    EXPECT_EQ(ToastUtils::currentText(), "Copy to clipboard success");
    EXPECT_FALSE(page->engine()->menuOpen("t0"));
}

TEST_F(StoryPages, DeleteAsksFirstAndEditRefusesAnEmptyText)
{
    auto* page = pushPage(nav, new StoryDetailPage(stored(doc(5, 5))));
    // The call runs as far as its open dialog before returning, which is why topDialog() can be
    // read on the next line. The button is pressed before runTask(), since the task cannot finish
    // without an answer.
    auto del = page->confirmDelete(2);
    PopupDialog* d = nav->topDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->allText().contains("Are you sure you want to delete this message?\n\n\"Line **2**\""));
    d->press("Cancel");
    runTask(std::move(del));
    EXPECT_EQ(page->engine()->lineCount(), 5);
    auto del2 = page->confirmDelete(2);
    nav->topDialog()->press("Confirm");
    runTask(std::move(del2));
    EXPECT_EQ(page->engine()->lineCount(), 4);
    EXPECT_EQ(page->model()->rowCount(), 4);
    // Both numbers drop from 5 to 4: the deleted line had been read, so the read position must
    // shrink with the story.
    EXPECT_EQ(page->progressLabel()->text(), "4/4");

    auto edit = page->editLine(0);
    PopupDialog* e = nav->topDialog();
    ASSERT_NE(e, nullptr);
    auto* field = e->findChild<QPlainTextEdit*>();
    ASSERT_NE(field, nullptr);
    // Blanks alone count as empty. The refusal leaves the dialog open and the same task waiting,
    // so the second Save below answers the one editLine() call.
    field->setPlainText("   ");
    e->press("Save");
    EXPECT_FALSE(e->isClosed());
    EXPECT_EQ(ToastUtils::currentText(), "Dialog content cannot be empty");
    field->setPlainText("  New words ");
    e->press("Save");
    runTask(std::move(edit));
    // The text is trimmed before it is stored: "  New words " becomes "New words".
    EXPECT_EQ(fileDoc()["talks"][0]["text"], "New words");
}

TEST_F(StoryPages, ListShowsNewestFirstSearchesAndImportsADuplicateAsNew)
{
    // The two ids are millisecond times, and the larger one, Harbour Lights, is expected at row 0.
    stored(doc(1, 0), "1700000000000");
    Json second = doc(1, 0);
    second["meta"]["name"] = "Harbour Lights";
    stored(second, "1800000000000");
    auto* page = pushPage(nav, new StoryListPage);
    ASSERT_EQ(page->model()->rowCount(), 2);
    EXPECT_EQ(page->model()->data(page->model()->index(0), StoryListModel::TitleRole).toString(), "Harbour Lights");
    // The search trims its input and ignores case, so "  NIGHT " finds "Night Train"; blanks alone
    // filter nothing and bring both rows back.
    page->searchField()->setText("  NIGHT ");
    EXPECT_EQ(page->model()->rowCount(), 1);
    page->searchField()->setText("zzz");
    EXPECT_EQ(page->emptyLabel()->text(), "No matching story");
    page->searchField()->setText("   ");
    EXPECT_EQ(page->model()->rowCount(), 2);

    Json incoming = doc(2, 0);
    // Clashes on purpose with the first stored story. The name differs, so the question comes from
    // the id, and the dialog must show both names.
    incoming["meta"]["id"] = "1700000000000";
    incoming["meta"]["name"] = "Night Train II";
    auto import = page->importDocument(incoming);
    PopupDialog* d = nav->topDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->allText().contains("Existing story: Night Train"));
    EXPECT_TRUE(d->allText().contains("New imported story: Night Train II"));
    d->press("Create new story");
    runTask(std::move(import));
    EXPECT_EQ(ToastUtils::currentText(), "Story imported as new story");
    page->searchField()->clear();
    // Two stored stories plus the copy make 3: the existing story was not replaced.
    ASSERT_EQ(page->model()->rowCount(), 3);
    EXPECT_EQ(page->model()->data(page->model()->index(2), StoryListModel::TitleRole).toString(), "Night Train II");
}

TEST_F(StoryPages, UrlImportsGoOnAfterAFailingAddress)
{
    FakeHttpServer server;
    FakeResponse ok;
    ok.body = R"({"meta":{"id":"555","name":"From the web"},"roles":[],"talks":[]})";
    server.reply("GET", "/ok.json", ok);
    FakeResponse missing;
    missing.status = 404;
    server.reply("GET", "/gone.json", missing);
    auto* page = pushPage(nav, new StoryListPage);
    // The failing address goes first: had the import stopped at the 404, story 555 would be
    // neither on disk nor in the list. The closing toast is the same despite the failure.
    runTask(page->processUrlResources({server.url("/gone.json"), server.url("/ok.json")}));
    EXPECT_EQ(ToastUtils::currentText(), "All stories imported");
    EXPECT_EQ(fileDoc("555")["meta"]["name"], "From the web");
    EXPECT_EQ(page->model()->rowCount(), 1);
}

TEST_F(StoryPages, CreationValidatesThenStoresTheCastInTheOrderChosen)
{
    // A fixed clock makes the new story's id predictable: it is the time in milliseconds, and the
    // file is looked up under that id below.
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000555LL); });
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "A"}, {"name", "Ann"}}, Json{{"id", "B"}, {"name", "Ben"}},
                                                  Json{{"id", "C"}, {"name", "Cy"}}}));
    bool created = false;
    auto* page = pushPage(nav, new StoryCreationPage([&created] { created = true; }));
    EXPECT_EQ(page->promptField()->placeholderText(), "Please enter the story prompt...") << "a text, not the name of its key";
    page->titleField()->setText("   ");
    // A blank title and an untouched description are both reported in one attempt, not one after
    // the other.
    page->createStory();
    EXPECT_FALSE(page->titleError()->isHidden());
    EXPECT_FALSE(page->descriptionError()->isHidden());
    page->titleField()->setText(" Tale ");
    page->descriptionField()->setPlainText("About");
    // With both texts filled in, the check moves on to the roles and answers with a toast rather
    // than a field error.
    page->createStory();
    EXPECT_EQ(ToastUtils::currentText(), "Please select at least one Role");
    const Json roles = StorageService().getRoleConfigs();
    // Picks B, then A, then C, and drops C again. The stored cast follows the order of picking, B
    // then A, not the order of the configs, and the first one picked becomes the main role.
    page->toggleRole(roles[1], true);
    page->toggleRole(roles[0], true);
    page->toggleRole(roles[2], true);
    page->toggleRole(roles[2], false);
    page->createStory();
    EXPECT_TRUE(created);
    const Json d = fileDoc("1700000000555");
    ASSERT_EQ(d["roles"].size(), 2u);
    EXPECT_EQ(d["roles"][0]["id"], "B");
    EXPECT_EQ(d["roles"][0]["ismain"], true);
    EXPECT_EQ(d["roles"][1]["ismain"], false);
    EXPECT_EQ(d["meta"]["author"], "Unknown");
}

TEST_F(StoryPages, SettingsPageSavesIntoTheOpenersEntryAndOpensOnlyWebLinks)
{
    StoryEntry entry = stored(doc(3, 1));
    Json saved;
    // The entry holds its story as a Json string under "content", so that string is parsed to
    // reach the meta. The page shares the entry itself, which lets the test see the new title
    // through its own pointer.
    auto* page = pushPage(nav, new StoryInfoPage(Json::parse(ss(jsonString(*entry, "content")))["meta"], entry,
                                                 [&saved](const Json& e) { saved = e; }));
    EXPECT_TRUE(page->restartButton()->isHidden());
    page->linkField()->setText("file:///etc/passwd");
    page->openLink();
    EXPECT_EQ(ToastUtils::currentText(), "Cannot open link");
    // A refused link must not reach the platform at all; the recorder would list it if it had. The
    // https link then brings the count to exactly 1.
    EXPECT_TRUE(RecordingPlatform::urls().opened.isEmpty());
    page->linkField()->setText("https://example.org/story");
    page->openLink();
    EXPECT_EQ(RecordingPlatform::urls().opened.size(), 1);
    page->model().removeRole(0); // the main role: Bob takes the mark
    page->nameField()->setText("Renamed");
    page->saveAllSettings();
    EXPECT_EQ(saved["title"], "Renamed");
    EXPECT_EQ((*entry)["title"], "Renamed");
    const Json d = fileDoc();
    EXPECT_EQ(d["meta"]["name"], "Renamed");
    EXPECT_EQ(d["meta"]["link"], "https://example.org/story");
    ASSERT_EQ(d["roles"].size(), 1u);
    EXPECT_EQ(d["roles"][0]["ismain"], true);
    // The page edits settings only, so a save must carry the 3 lines over untouched.
    EXPECT_EQ(d["talks"].size(), 3u);
    // The story had no contextCount and the test sets none, so 50 is what the page writes when the
    // slider is left alone.
    EXPECT_EQ(d["contextCount"], 50);
}

// The context count is read by its heading and says what it counts, in the UI's language.
TEST_F(StoryPages, TheContextCountSliderIsReadByItsHeadingAndWhatItCounts)
{
    for (const bool chinese : {false, true}) {
        // Set before the page is built, so its texts are made in that language; each round pushes
        // a fresh page and pops it at the end.
        UiLanguage::setChinese(chinese);
        auto* page = pushPage(nav, new StoryInfoPage(doc(1, 0)["meta"], stored(doc(1, 0)), {}));
        auto* slider = page->findChild<EnhancedSlider*>();
        ASSERT_TRUE(slider);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider->slider());
        ASSERT_TRUE(a);
        EXPECT_EQ(a->text(QAccessible::Name), chinese ? QString::fromUtf8("对话上下文条数") : QStringLiteral("Dialogue context count"));
        const QString help = chinese ? QString::fromUtf8("生成时使用的上下文对话数量（最后N条）")
                                     : QStringLiteral("The number of recent lines the generation reads as context (the last N)");
        EXPECT_EQ(a->text(QAccessible::Description), help);
        // A sighted user reads the same under the heading.
        int shown = 0;
        // Counts labels that would be visible with the page shown, so a hidden copy of the help
        // text does not pass and a doubled one fails.
        for (QLabel* l : page->findChildren<QLabel*>()) shown += l->text() == help && l->isVisibleTo(page) ? 1 : 0;
        EXPECT_EQ(shown, 1);
        nav->pop();
    }
    // The language is shared by the whole process, and other tests compare English texts.
    UiLanguage::setChinese(false);
}

// The field of "Edit dialog content" is read by the line that asks for it, not by its hint.
TEST_F(StoryPages, TheLineEditorsFieldIsReadByWhatItAsksFor)
{
    auto* page = pushPage(nav, new StoryDetailPage(stored(doc(2, 2))));
    auto asked = StoryUi::askEditText(page, QStringLiteral("Line one"));
    QCoreApplication::processEvents();
    PopupDialog* d = nav->topDialog();
    ASSERT_TRUE(d);
    auto* field = d->findChild<TextareaWithFullScreen*>("storyEditField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->field()->toPlainText(), "Line one");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field->field());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), "Edit the text of this line:");
    d->closeWith(QVariant());
    // Closing with an empty QVariant means no answer, which the caller gets as nullopt and can
    // tell from an edited text.
    EXPECT_EQ(runTask(std::move(asked)), std::nullopt);
}

TEST_F(StoryPages, ACastThatCannotBeReadIsNotSavedAsEmpty)
{
    Json d = doc(1, 0);
    // One entry is a string instead of an object, which makes the whole cast count as not loaded,
    // although Alice alone could be read.
    d["roles"] = Json::array({Json{{"id", "a"}, {"name", "Alice"}}, "not a role"});
    StoryEntry entry = stored(d);
    auto* page = pushPage(nav, new StoryInfoPage(d["meta"], entry, {}));
    EXPECT_FALSE(page->model().rolesLoaded);
    page->saveAllSettings();
    // Saving must leave the stored roles as they were, odd entry included; writing out the model's
    // cast would lose them.
    EXPECT_EQ(fileDoc()["roles"], d["roles"]);
}

TEST_F(StoryPages, ThinkingLogCopiesAndClears)
{
    auto* page = pushPage(nav, new ThinkingLogPage);
    EXPECT_FALSE(page->emptyLabel()->isHidden());
    EXPECT_EQ(page->countLabel()->text(), "0 logs");
    page->copyAll();
    EXPECT_EQ(ToastUtils::currentText(), "No thinking logs to copy");
    ThinkingLog::log("one");
    ThinkingLog::log("two");
    // The lines were logged behind the page's back, so it is rebuilt before its count is read.
    // After the clear below, the page updates itself.
    page->rebuild();
    EXPECT_EQ(page->countLabel()->text(), "2 logs");
    page->copyAll();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "one\ntwo");
    page->askClear();
    QApplication::processEvents();
    ASSERT_NE(nav->topDialog(), nullptr);
    nav->topDialog()->press("Clear thinking log");
    QApplication::processEvents();
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
    EXPECT_EQ(page->countLabel()->text(), "0 logs");
}

#include <QListView>
#include <QMouseEvent>
#include <QStyleOptionViewItem>

// In "Select role" a click on a row's check box ticks it once, as a click on its name does, and
// a second click unticks it.
TEST_F(StoryPages, ARoleIsTickedByAClickOnItsCheckBoxOrItsName)
{
    StorageService().saveRoleConfigs(Json::array({Json{{"id", "A"}, {"name", "Ann"}}, Json{{"id", "B"}, {"name", "Ben"}}}));
    auto* page = pushPage(nav, new StoryCreationPage({}));
    // A tick reaches selectedRoles() at once, so the checks below read the page while the dialog
    // is still open, before Confirm.
    auto dialog = page->showRoleSelectionDialog();
    QCoreApplication::processEvents();
    ASSERT_TRUE(nav->topDialog());
    auto* list = nav->topDialog()->findChild<QListView*>("storyRoleSelectionList");
    ASSERT_TRUE(list);
    // Sends a press and a release to the viewport, where an item view receives its mouse input.
    // The release names the left button but reports none as held, as a real one does.
    auto clickAt = [list](QPoint at) {
        QWidget* vp = list->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &release);
        QCoreApplication::processEvents();
    };
    // Where the list draws row 0's check box.
    const QModelIndex first = list->model()->index(0, 0);
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    // Must follow initFrom(), which fills the rectangle with that of the whole viewport.
    opt.rect = list->visualRect(first);
    // The style places the check box according to what else the row holds, so the icon, its size
    // and the text are described too; otherwise the computed box could miss the drawn one.
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    opt.decorationSize = QSize(40, 40);
    opt.text = first.data().toString();
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
    ASSERT_TRUE(box.isValid());

    clickAt(box.center());
    // If the box and the row both handled the click, the role would be ticked and unticked again,
    // leaving 0 here.
    ASSERT_EQ(page->selectedRoles().size(), 1u) << "a click on the check box did not tick the role";
    EXPECT_EQ(page->selectedRoles()[0]["id"], "A");
    clickAt(box.center());
    EXPECT_TRUE(page->selectedRoles().empty()) << "a second click unticks it";
    const QModelIndex second = list->model()->index(1, 0);
    // Shifted 60 pixels right of the row's middle, well away from the check box.
    clickAt(list->visualRect(second).center() + QPoint(60, 0));
    ASSERT_EQ(page->selectedRoles().size(), 1u) << "a click on the name ticks it";
    EXPECT_EQ(page->selectedRoles()[0]["id"], "B");
    nav->topDialog()->press("Confirm");
}

// A screen reader reads every revealed line, on screen or not: its speaker as its name (narration
// as "Narration"), its text as drawn, without the Markdown marks, as its value and through its
// text interface. A line keeps its child when a line before it goes. The main button is read by
// its caption without the glyphs around it.
TEST_F(StoryPages, AScreenReaderReadsEachLineWithItsSpeakerAndText)
{
    auto* page = pushPage(nav, new StoryDetailPage(stored(doc(40, 40))));
    page->view()->repaint();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->view());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Story");
    ASSERT_EQ(list->childCount(), 40);
    const struct {
        int index;
        const char* speaker;
        const char* text;
    } lines[] = {{0, "Alice", "Line 0"}, {1, "Bob", "Line 1"}, {2, "Narration", "Line 2"}, {39, "Bob", "Line 39"}};
    for (const auto& l : lines) {
        SCOPED_TRACE(l.index);
        QAccessibleInterface* line = list->child(l.index);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->role(), QAccessible::ListItem);
        EXPECT_TRUE(line->state().readOnly) << "a line is read, not edited, where it is shown";
        EXPECT_EQ(line->text(QAccessible::Name), l.speaker);
        EXPECT_EQ(line->text(QAccessible::Value), l.text);
        QAccessibleTextInterface* t = line->textInterface();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->text(0, -1), l.text);
        EXPECT_EQ(line->parent(), list);
        EXPECT_EQ(list->indexOfChild(line), l.index);
    }
    EXPECT_TRUE(list->child(0)->state().invisible) << "the first line is scrolled away";
    EXPECT_FALSE(list->child(39)->state().invisible);
    const QRect last = list->child(39)->rect();
    // rect() and childAt() both use screen coordinates, so the centre of a line's rectangle must
    // lead back to that line.
    EXPECT_EQ(list->childAt(last.center().x(), last.center().y()), list->child(39));

    // Held across the deletion: with t0 gone, the same object must move from index 39 to 38 and
    // keep its text, or a screen reader would lose its place.
    QAccessibleInterface* kept = list->child(39);
    ASSERT_TRUE(page->engine()->deleteTalk("t0"));
    EXPECT_EQ(list->childCount(), 39);
    EXPECT_EQ(list->child(38), kept) << "the line got another child";
    EXPECT_EQ(kept->text(QAccessible::Value), "Line 39");
    EXPECT_EQ(list->indexOfChild(kept), 38);

    UiLanguage::setChinese(true);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), QString::fromUtf8("旁白"));
    UiLanguage::setChinese(false);

    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(page->mainButton());
    EXPECT_EQ(button->text(QAccessible::Name), "Write");
    nav->pop();
    // A separate id keeps this half-read story apart from the first one. With 2 of 4 lines
    // revealed the list has 2 children, so lines not yet reached are not read out.
    auto* reading = pushPage(nav, new StoryDetailPage(stored(doc(4, 2), "101")));
    button = QAccessible::queryAccessibleInterface(reading->mainButton());
    EXPECT_EQ(button->text(QAccessible::Name), "Continue");
    reading->view()->repaint();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(reading->view());
    ASSERT_EQ(reader->childCount(), 2);
    QAccessibleInterface* first = reader->child(0);
    EXPECT_TRUE(first->isValid()) << "the first line";
    EXPECT_FALSE(first->state().invisible);
    const QRect at = first->rect();
    EXPECT_EQ(reader->childAt(at.center().x(), at.center().y()), first);
    reading->tapMain();
    reading->tapMain();
    EXPECT_EQ(button->text(QAccessible::Name), "Write") << "the name follows the caption";
}
