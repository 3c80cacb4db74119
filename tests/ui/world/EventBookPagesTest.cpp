/*
 * Runs the event book library, its editor and the event dialog against real files, one JSON file
 * per book in the documents folder. Tests put book files there, open a page in the creator panel,
 * in a plain navigator or on its own, act through its widgets or methods, and read the files back.
 * Pages stack on one navigator, so which page is on top tells whether a form closed or stayed
 * open. Pickers, sharing and revealing go through a recording platform whose answers are set
 * before the action. Failures are made by changing the files under a page that has already loaded
 * them.
 */
#include "CreatorPanelFixture.h"
#include "core/common/AppPaths.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreNotices.h"
#include "core/world/EventBook.h"
#include "support/RecordingPlatform.h"
#include "support/TestEnvironment.h"
#include "support/TaskRunner.h"
#include "support/ToastLog.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/EventBookEditorPage.h"
#include "ui/world/EventBookSettingsPage.h"
#include "ui/world/EventEditorDialog.h"
#include "ui/world/WorldUi.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// A book lives here as its id plus ".json", which is how the tests find, replace or damage one.
QString books() { return AppPaths::documentsDir() + "/eventbooks"; }

// Types `words` in turn into the next typed-word confirmation, pressing `button` after each.
void typeWords(QStringList words, const QString& button)
{
    // Copies its arguments, as it runs later, when the dialog opens. Words before the last must be
    // wrong ones: a right word would close the dialog with others still to type. If the last is
    // wrong too, something else has to close it.
    onNextModal([words, button](QWidget* m) {
        auto* d = qobject_cast<ConfirmWordDialog*>(m);
        ASSERT_NE(d, nullptr);
        for (const QString& w : words) {
            d->field()->setText(w);
            findButton(d, button)->click();
        }
    });
}

// Null when the page has no tool button of that object name; the callers use the result unchecked.
QToolButton* tool(QWidget* page, const char* name) { return page->findChild<QToolButton*>(name); }

// Writes the file directly, past the pages, so call it before the page that should show the book
// is opened. The book needs a string "id", which names the file.
void putBook(const Json& book)
{
    QDir().mkpath(books());
    StoreFiles::writeJson(books() + "/" + qs(book["id"].get<std::string>()) + ".json", book);
}
}

// Takes a book from an empty library through the form into its editor and back, with two refused
// saves on the way.
TEST(EventBookPages, LibraryCreatesABookThroughTheFormAndOpensItsEditor)
{
    ToastLog toasts;
    CreatorPanel p;
    p.nav()->open("/creator/eventbook");
    auto* lib = p.top<EventBookSettingsPage>();
    ASSERT_NE(lib, nullptr) << "the creator route opens the library";
    settleEvents();
    EXPECT_TRUE(lib->findChild<QLabel*>("emptyText")->isVisible());
    EXPECT_FALSE(tool(lib, "multiSelect")->isVisible());

    tool(lib, "addBook")->click();
    auto* form = p.top<EventBookMetaPage>();
    ASSERT_NE(form, nullptr);
    form->save();
    // An empty name gives neither a success nor an error toast; the form simply stays.
    EXPECT_EQ(toasts.infos.size() + toasts.errors.size(), 0);
    EXPECT_EQ(p.top<EventBookMetaPage>(), form) << "an empty name keeps the form open";
    form->nameField()->setText("Harbour Story");
    form->linkField()->setText("harbour.example");
    form->save();
    EXPECT_EQ(p.top<EventBookMetaPage>(), form) << "a link without scheme keeps the form open";
    // The scheme is accepted in capitals, and the link is stored as typed and not put into lower
    // case.
    form->linkField()->setText("HTTPS://harbour.example");
    form->despField()->setText("Night at the docks");
    form->save();
    settleEvents();
    // Closing takes a while after save() returns, so the test polls until the library is on top
    // again.
    ASSERT_TRUE(waitUntil([&] { return p.top<EventBookSettingsPage>() == lib; })) << "a saved form closes";
    ASSERT_EQ(lib->shownIds().size(), 1);
    const QString id = lib->shownIds()[0];
    EXPECT_EQ(StoreFiles::readJson(books() + "/" + id + ".json")["meta"]["author_link"], "HTTPS://harbour.example");

    lib->openEditor(id);
    auto* editor = p.top<EventBookEditorPage>();
    ASSERT_NE(editor, nullptr);
    settleEvents();
    // The label's own text may be cut to fit the bar, so the whole title is read from a property,
    // which does not depend on the width.
    EXPECT_EQ(editor->title()->property("fullTitle").toString(), "Event Management - Harbour Story");
    editor->resize(260, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return editor->title()->text().endsWith(QStringLiteral("…")); }))
        << "a narrow bar cuts the title with an ellipsis";
    editor->findChild<QToolButton*>("pageBack")->click();
    settleEvents();
    EXPECT_TRUE(waitUntil([&] { return p.top<EventBookSettingsPage>() == lib; })) << "back leaves the editor inside the panel";
}

TEST(EventBookPages, LibraryImportSearchAndTypedDeletion)
{
    ToastLog toasts;
    putBook(Json{{"id", "a"}, {"meta", {{"name", "Alpha"}, {"author", "Ann"}}}, {"events", Json::array()}});
    putBook(Json{{"id", "b"}, {"meta", {{"name", "Beta"}, {"desp", "the DRAGON sleeps"}}}, {"events", Json::array()}});
    const QString file = testRootDir() + "/import.json";
    // A flat book: the name stands at the top level instead of under "meta", the events are null,
    // and the id is already taken by Alpha.
    StoreFiles::writeFile(file, R"({"id":"a","name":"Flat import","events":null})");
    StoreFiles::writeFile(testRootDir() + "/list.json", "[1]");
    CreatorPanel p;
    p.nav()->open("/creator/eventbook");
    auto* lib = p.top<EventBookSettingsPage>();
    settleEvents();
    EXPECT_TRUE(tool(lib, "multiSelect")->isVisible()) << "two books offer the bulk actions";

    // A list is valid JSON but no book. The import adds nothing and gives no success toast.
    RecordingPlatform::picker().answers = {testRootDir() + "/list.json"};
    lib->importAsNewEventBook();
    EXPECT_EQ(toasts.infos, QStringList());
    EXPECT_EQ(lib->shownIds().size(), 2);

    RecordingPlatform::picker().answers = {file};
    clickInNextModal("Confirm");
    lib->importAsNewEventBook();
    EXPECT_EQ(toasts.infos.value(0), "Successfully created new event book");
    // Three books, although the file carried the id "a": the import got an id of its own and did
    // not write over Alpha.
    ASSERT_EQ(lib->shownIds().size(), 3);

    tool(lib, "showSearch")->click();
    // Only Beta's description holds the word, in capitals and without the spaces, so the search
    // trims its input, ignores case and looks beyond the name.
    typeText(lib->searchBar()->field(), " dragon ");
    EXPECT_EQ(lib->shownIds(), QStringList{"b"});
    lib->searchBar()->hideBar();
    settleEvents();
    // Hiding the bar drops the filter as well; otherwise books would stay hidden with no search in
    // sight.
    EXPECT_EQ(lib->shownIds().size(), 3);

    // The row is looked up because the imported book may have changed the order. It still holds
    // for the second swipe, since the refused deletion changes nothing.
    const int rowOfA = int(lib->shownIds().indexOf("a"));
    typeWords({"Delete", "delete "}, "Delete");
    // Neither word is accepted, one for its capital and one for its trailing space, so the dialog
    // is still open. This second handler presses Cancel to end it.
    onNextModal([](QWidget* m) { findButton(m, "Cancel")->click(); });
    lib->list()->swipeToDelete(rowOfA);
    settleEvents();
    EXPECT_TRUE(lib->shownIds().contains("a")) << "wrong words and Cancel keep the book";
    typeWords({"delete"}, "Delete");
    lib->list()->swipeToDelete(rowOfA);
    settleEvents();
    EXPECT_FALSE(lib->shownIds().contains("a"));
    EXPECT_TRUE(QFileInfo::exists(books() + "/b.json"));
}

TEST(EventBookPages, LibraryDeletionFailureIsShownAndTheBookStays)
{
    ToastLog toasts;
    putBook(Json{{"id", "a"}, {"meta", {{"name", "Alpha"}}}});
    CreatorPanel p;
    p.nav()->open("/creator/eventbook");
    auto* lib = p.top<EventBookSettingsPage>();
    settleEvents();
    QFile::remove(books() + "/a.json");
    // A folder with something in it now stands where the file was, and it cannot be removed as a
    // file. The library must have loaded before this, or it would have no book to delete.
    QDir().mkpath(books() + "/a.json/held");
    typeWords({"delete"}, "Delete");
    EXPECT_FALSE(lib->deleteEventBook("a"));
    ASSERT_EQ(toasts.errors.size(), 1);
    // Two prefixes: the page puts its own in front of the one that came with the failure from
    // below, and the reason follows.
    EXPECT_TRUE(toasts.errors[0].startsWith("Delete failed: Delete event book failed: ")) << toasts.errors[0].toStdString();
}

TEST(EventBookPages, EditorAddsEventsThroughTheDialogAndRefusesConflicts)
{
    ToastLog toasts;
    // Number 10 is taken from the start, which both the suggested number and the conflict below
    // rest on.
    putBook(Json{{"id", "q"}, {"meta", {{"name", "Quest"}}}, {"events", Json::array({Json{{"id", "e1"}, {"number", 10}, {"title", "Gate"}}})}});
    CreatorPanel p;
    auto* editor = new EventBookEditorPage("q");
    p.open(editor);
    EXPECT_EQ(editor->shownIds(), QStringList{"e1"});
    tool(editor, "addEvent")->click();
    auto* dialog = p.top<EventEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    // With 10 in use the dialog offers 20, so an untouched number does not run into the conflict.
    EXPECT_EQ(dialog->numberField()->text(), "20");
    EXPECT_EQ(dialog->completeTypeBox()->currentData().toString(), "prompt");
    dialog->titleField()->setText("Market");
    dialog->numberField()->setText("10");
    onNextModal([](QWidget* m) {
        auto* d = qobject_cast<ChoiceDialog*>(m);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Number Conflict");
        QString shown;
        // Joins the text of every label in the dialog, so that the count below would catch a title
        // shown a second time in another label.
        for (QLabel* l : m->findChildren<QLabel*>()) shown += l->text() + "\n";
        EXPECT_TRUE(shown.contains("Number 10 is used by the following event: Gate\nPlease modify event number and retry."))
            << shown.toStdString();
        EXPECT_EQ(shown.count("Gate"), 1) << "the event's title once";
        findButton(m, "Return to modify")->click();
    });
    // A conflict makes save() return false once the user has chosen to go back, and the dialog
    // keeps its input for another try.
    EXPECT_FALSE(dialog->save());
    EXPECT_EQ(p.top<EventEditorDialog>(), dialog);

    // The spaces are dropped and the number is stored as the integer 20, not as text.
    dialog->numberField()->setText(" 20 ");
    dialog->unlockTypeBox()->setCurrentIndex(1);
    // Setting the index in code does not emit activated(), which Qt keeps for a choice made by the
    // user, so the test emits it to have the matching editor built.
    Q_EMIT dialog->unlockTypeBox()->activated(1);
    settleEvents();
    auto* pickList = dialog->unlockArea()->findChild<QListWidget*>("pickerList");
    ASSERT_NE(pickList, nullptr);
    // Gate is the one event to pick; the event being written is not offered as its own condition.
    ASSERT_EQ(pickList->count(), 1);
    pickList->item(0)->setCheckState(Qt::Checked);
    settleEvents();
    EXPECT_TRUE(dialog->save());
    settleEvents();
    EXPECT_EQ(p.top<EventBookEditorPage>(), editor);
    const Json stored = StoreFiles::readJson(books() + "/q.json")["events"];
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["title"], "Market");
    EXPECT_EQ(stored[1]["number"], 20);
    // The condition is stored as a string that contains a JSON list of event ids, not as a list in
    // the book's JSON.
    EXPECT_EQ(stored[1]["unlockCondition"], R"(["e1"])");
    EXPECT_EQ(editor->shownIds().size(), 2);
}

TEST(EventBookPages, AnExpandedEventShowsItsBackgroundPictureAsAThumbnail)
{
    const QColor colour(200, 30, 160);
    const QString stored = storedPicture("event-bg.png", colour);
    // Makes sure that the second event's picture is really missing, even if a file of that name
    // was left in the folder.
    QFile::remove(QDir(PathUtils::documentsPath()).filePath("gone.png"));
    putBook(Json{{"id", "q"},
                 {"meta", {{"name", "Quest"}}},
                 {"events", Json::array({Json{{"id", "e1"}, {"number", 10}, {"title", "Gate"}, {"backgroundImage", stored.toStdString()}},
                                         Json{{"id", "e2"}, {"number", 20}, {"title", "Gone"}, {"backgroundImage", "rel://gone.png"}}})}});
    EventBookEditorPage page("q");
    page.resize(480, 800);
    page.show();
    settleEvents();
    SwipeListView* list = page.list();
    EXPECT_TRUE(colourBox(list->viewport()->grab().toImage(), colour).isEmpty()) << "folded rows show no picture";
    // The folded height is the baseline: an expanded row must grow by at least the 28 pixels of
    // the thumbnail.
    const int folded = list->visualRect(list->model()->index(0, 0)).height();
    Q_EMIT list->rowTapped(0, QPoint(-1, -1));
    settleEvents();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    EXPECT_GE(row.height(), folded + 28);
    const QRect box = colourBox(list->viewport()->grab().toImage(), colour);
    ASSERT_FALSE(box.isEmpty()) << "the picture itself is drawn";
    EXPECT_TRUE(row.contains(box));
    EXPECT_LE(box.width(), 28);
    EXPECT_GE(box.width(), 26) << "a square of 28 inside its 1-pixel border";
    EXPECT_EQ(box.width(), box.height());

    // A missing picture shows the error colours in its place.
    Q_EMIT list->rowTapped(1, QPoint(-1, -1));
    settleEvents();
    // Measured after the tap, because expanding rows moves and resizes what lies below.
    const QRect second = list->visualRect(list->model()->index(1, 0));
    // Cuts the shot down to the second row, so an error colour drawn elsewhere in the list cannot
    // satisfy the check.
    const QImage shot = list->viewport()->grab().toImage().copy(second);
    EXPECT_FALSE(colourBox(shot, AppTheme::color(AppTheme::scheme().errorContainer)).isEmpty());
}

TEST(EventBookPages, EditorSaveFailureKeepsTheDialogOpen)
{
    ToastLog toasts;
    putBook(Json{{"id", "q"}, {"meta", {{"name", "Quest"}}}, {"events", Json::array()}});
    CreatorPanel p;
    auto* editor = new EventBookEditorPage("q");
    p.open(editor);
    editor->addEvent();
    auto* dialog = p.top<EventEditorDialog>();
    dialog->titleField()->setText("Lost");
    QFile::remove(books() + "/q.json");
    // The book's path now holds a folder, so writing the file fails. The editor and dialog are
    // already open by then, which makes the save the first step to meet it.
    QDir().mkpath(books() + "/q.json/held");
    EXPECT_FALSE(dialog->save());
    EXPECT_EQ(p.top<EventEditorDialog>(), dialog) << "not closed as saved";
    ASSERT_EQ(toasts.errors.size(), 1);
    EXPECT_TRUE(toasts.errors[0].startsWith("Save failed: Save event book failed: "));
    // The event that could not be stored is also gone from the editor's model, while its text is
    // still in the open dialog.
    EXPECT_TRUE(editor->model().events().empty()) << "the list shows what is stored";
}

TEST(EventBookPages, EditorOfAnUnreadableBookKeepsItAsideAndSavesANewOneBesideIt)
{
    ToastLog toasts;
    QDir().mkpath(books());
    StoreFiles::writeFile(books() + "/broken.json", "{not json");
    (void)StoreNotices::takeSetAside();
    CreatorPanel p;
    auto* editor = new EventBookEditorPage("broken");
    p.open(editor);
    // Whatever earlier work left was taken before the page opened, so the one notice here comes
    // from opening this book.
    const auto notices = StoreNotices::takeSetAside();
    ASSERT_EQ(notices.size(), 1) << "the user is told where the unreadable file went";
    // The set-aside copy holds the same bytes as before, so the user can still repair it by hand.
    EXPECT_EQ(StoreFiles::readFile(notices[0].aside), "{not json");
    EXPECT_FALSE(editor->errorBanner()->isVisible()) << "a fresh book, nothing left to refuse";
    editor->addEvent();
    auto* dialog = p.top<EventEditorDialog>();
    dialog->titleField()->setText("Written anew");
    EXPECT_TRUE(dialog->save());
    EXPECT_EQ(StoreFiles::readFile(notices[0].aside), "{not json") << "the kept file is never written over";
    // The new book is saved under the old name, beside the copy, and holds the event just added.
    EXPECT_TRUE(StoreFiles::readFile(books() + "/broken.json").contains("Written anew"));
}

TEST(EventBookPages, EditorMenuExportAndMerge)
{
    ToastLog toasts;
    putBook(Json{{"id", "q"}, {"meta", {{"name", "Quest / One"}}}, {"events", Json::array({Json{{"id", "e1"}, {"number", 10}, {"title", "Gate"}}})}});
    CreatorPanel p;
    auto* editor = new EventBookEditorPage("q");
    p.open(editor);
    QStringList entries;
    for (QAction* a : editor->menu()->actions())
        if (!a->isSeparator()) entries << a->data().toString();
    // The data of each entry is compared, not its label, so the check does not depend on the UI
    // language.
    EXPECT_EQ(entries, (QStringList{"export", "import"})) << "one event: no bulk entries";

    editor->exportEventBook();
    ASSERT_EQ(RecordingPlatform::sharer().sharedFiles.size(), 1);
    const QString path = RecordingPlatform::sharer().sharedFiles[0][0].path;
    // The slash and the spaces round it become a single underscore in the file name, while the
    // shared text in the next check keeps the name as written.
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Quest_One_")) << path.toStdString();
    EXPECT_EQ(RecordingPlatform::sharer().texts.value(0), "Event Book: Quest / One");
    EXPECT_EQ(RecordingPlatform::revealer().revealed, QStringList{path});
    EXPECT_EQ(toasts.infos.value(0), "Export Success");

    const QString merge = testRootDir() + "/merge.json";
    // e1 is already in the book and n1 is not, though n1's number 10 is the one Gate uses.
    StoreFiles::writeFile(merge, R"({"meta":{"name":"Other"},"events":[{"id":"e1","number":1},{"id":"n1","number":10,"title":"New"}]})");
    RecordingPlatform::picker().answers = {merge};
    clickInNextModal("Merge");
    editor->importAndMergeEvents();
    EXPECT_EQ(toasts.infos.value(1), "Import Success 1 new events");
    // Events are matched by id: e1 is left out, and n1 is added in spite of its number, which
    // makes one stored event plus one new one.
    EXPECT_EQ(StoreFiles::readJson(books() + "/q.json")["events"].size(), 2u);
    // The menu is read again because its entries depend on the number of events; with two, the
    // bulk entries appear.
    entries.clear();
    for (QAction* a : editor->menu()->actions())
        if (!a->isSeparator()) entries << a->data().toString();
    EXPECT_EQ(entries, (QStringList{"multi_select", "clear", "export", "import"}));
}

TEST(EventBookPages, ANewConditionComesIntoViewReadyForItsKey)
{
    putBook(Json{{"id", "c"}, {"meta", {{"name", "Conditions"}}}, {"events", Json::array()}});
    // A window of a fixed size: the condition editors start below its fold.
    QWidget window;
    window.resize(400, 700);
    auto* nav = new Navigator(&window);
    nav->resize(400, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    auto* editor = new EventBookEditorPage("c");
    { auto shown = nav->push(editor); Q_UNUSED(shown); }
    settleEvents();
    tool(editor, "addEvent")->click();
    settleEvents();
    auto* dialog = qobject_cast<EventEditorDialog*>(nav->currentPage());
    ASSERT_NE(dialog, nullptr);
    // Looks the entry up by its data, so neither its position nor its label matters; findData
    // gives -1 when it is missing.
    const int status = dialog->completeTypeBox()->findData("status");
    ASSERT_GE(status, 0);
    dialog->completeTypeBox()->setCurrentIndex(status);
    Q_EMIT dialog->completeTypeBox()->activated(status);
    settleEvents();
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QPoint areaAt = dialog->completeArea()->mapTo(scroll->viewport(), QPoint(0, 0));
    // A precondition: if the area were in view from the start, the checks below would pass without
    // the page scrolling at all.
    ASSERT_GT(areaAt.y(), scroll->viewport()->height()) << "the condition editors start below the fold";
    // Repeated because each added card pushes the next further down; a page that scrolled only for
    // the first would fail on the second or third.
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        dialog->completeArea()->findChild<QPushButton*>("addCondition")->click();
        settleEvents();
        const auto keys = dialog->completeArea()->findChildren<QLineEdit*>("conditionKey");
        ASSERT_EQ(keys.size(), n);
        // The last key field found belongs to the newest condition, and it must have taken the
        // focus from the button that was clicked.
        EXPECT_EQ(QApplication::focusWidget(), keys.last()) << "the new condition's key takes the typing";
        QWidget* card = keys.last()->parentWidget();
        // The card's rectangle in the viewport's coordinates. The whole card must lie inside, so a
        // key field in view with the rest of its card cut off is not enough.
        const QRect inView(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
            << "the new condition is in view: " << inView.y() << "+" << inView.height() << " in " << scroll->viewport()->height();
    }
}
