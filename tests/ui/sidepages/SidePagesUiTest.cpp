// The chat's side pages as a user drives them: archived topics, in-chat search, the memory
// editor, and the chat screen's actions that open them.
#include "../chat/ChatUiFixture.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/memory/MemoryService.h"
#include "core/sidepages/ChatHistoryModel.h"
#include "core/sidepages/ChatSearchModel.h"
#include "core/sidepages/MemoryManagementModel.h"
#include "core/sidepages/ScreenshotPreviewModel.h"
#include "core/sidepages/SidePagesFixture.h"
#include "core/store/MessageManager.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/sidepages/ChatHistoryPage.h"
#include "ui/sidepages/ChatSearchPage.h"
#include "ui/sidepages/ChatSidePages.h"
#include "ui/sidepages/ContextDebugDialog.h"
#include "ui/sidepages/MemoryManagementPage.h"
#include "ui/sidepages/ScreenshotPreviewPage.h"
#include "support/CoveredControls.h"
#include "core/platform/Platform.h"
#include "ui/widgets/CardListView.h"

#include "core/chatview/ChatMessageListModel.h"

#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

using namespace sidetest;

namespace {
// Seeds chats through ChatMetaManager and reads them back through StorageService, so the tests can
// compare what a page shows with what is stored. The base fixture supplies `show`, `nav` and
// `dialog`. Page actions that wait for an answer return a task: a test starts one, lets events run
// until the dialog is up, presses a button, and then finishes the task with `runTask`.
struct SidePagesUi : ChatUiFixture {
    StorageService storage;
    int clock = 0;
    // The counter goes up before it is used, so the first stamp is 08:00:01 and the next 08:00:02.
    // No two messages of a test share a time, which keeps every order by time definite.
    std::string stamp() { return ss(TimeStamp::format(QDateTime(QDate(2025, 1, 1), QTime(8, 0)).addSecs(++clock))); }
    // Roles alternate by position: even indexes are the user's, odd ones the assistant's. Tests
    // rely on this when they expect a speaker's label for a given message.
    void storeChat(const char* id, const QStringList& contents)
    {
        Json list = Json::array();
        for (int i = 0; i < contents.size(); ++i)
            list.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", ss(contents[i])}, {"timestamp", stamp()}});
        Json record{{"id", id}, {"title", "T"}, {"messages", list}};
        ChatMetaManager::instance().addChatRecord(record);
    }
    // Reads the contents back from storage rather than from a page, so a check on it covers what
    // was saved and in which order.
    QStringList stored(const char* id)
    {
        QStringList out;
        for (const Json& m : storage.getChatMessages(id)) out << jsonString(m, "content");
        return out;
    }
    // Null when the current page is of another type, so the same call also shows that a page has
    // closed.
    template<typename P>
    P* top() { return qobject_cast<P*>(nav->currentPage()); }
};
}

// Archives two topics, reloads the older one through the viewer, and follows the result back to
// the task that opened the list.
TEST_F(SidePagesUi, ArchivedTopicsListAndReloadOne)
{
    storeChat("c1", {"now 1", "now 2"});
    auto* page = show(new ChatHistoryPage("c1"));
    EXPECT_EQ(page->messageText(), "No history record");
    EXPECT_FALSE(page->clearAllButton()->isVisible());
    // The empty page goes away before anything is archived, so the page opened later builds its
    // list from the stored topics.
    nav->popRoute(page);
    QCoreApplication::processEvents();

    int minute = 0;
    // Every reading of the clock is a minute later than the last, starting at 10:21, so the two
    // archived topics cannot share a time and their order is settled.
    Clock::setNow([&] { return QDateTime(QDate(2025, 2, 3), QTime(10, 20)).addSecs(60 * ++minute); });
    // Trip is archived first and is therefore the older topic. The untitled one saved after it
    // takes row 0, which puts Trip at row 1.
    storage.saveChatHistory("c1", Json::array({Json{{"role", "user"}, {"content", "old a"}, {"timestamp", stamp()}},
                                               Json{{"role", "assistant"}, {"content", "old b"}, {"timestamp", stamp()}}}),
                            "Trip");
    storage.saveChatHistory("c1", Json::array({Json{{"role", "user"}, {"content", "newer"}, {"timestamp", stamp()}}}), "");

    // This task stays open for as long as the list page does. Its result, read at the end, tells
    // the opener whether a topic was put back.
    auto opened = ChatHistoryPage::open(nullptr, "c1");
    QCoreApplication::processEvents();
    page = top<ChatHistoryPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->titleText(), "Chat History");
    EXPECT_TRUE(page->clearAllButton()->isVisible());
    ASSERT_EQ(page->list()->model()->rowCount(), 2);
    EXPECT_EQ(page->list()->rowAt(1).items.value(0).text, "Trip"); // newest first

    // Open the older one and put it back: viewer, list page close; the conversation is the topic.
    auto view = page->viewHistoryDetails(1);
    QCoreApplication::processEvents();
    auto* viewer = top<ChatHistoryViewerPage>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->messageList()->model()->messageCount(), 2);
    // The reload stops at its question, so the conversation is not replaced until Confirm is
    // pressed below.
    auto reload = viewer->confirmReload();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    dialog()->press("Confirm");
    // Runs the list's task, not the viewer's: confirming closes both pages, and the answer has to
    // travel all the way back to whoever opened the list.
    const bool putBack = runTask(std::move(opened));
    EXPECT_TRUE(putBack);
    // The topic takes the place of "now 1" and "now 2"; it is not appended to them.
    EXPECT_EQ(stored("c1"), QStringList({"old a", "old b"}));
    EXPECT_EQ(top<ChatHistoryPage>(), nullptr);
    // Loading copies the topic: it is still listed.
    EXPECT_EQ(storage.getChatHistories("c1").size(), 2u);
    // The clock function refers to the local `minute`, so it has to be removed before the test
    // returns.
    Clock::setNow(nullptr);
}

// Deleting every topic is guarded by a typed word, and a refused word must leave the topics in
// storage as they were.
TEST_F(SidePagesUi, ClearingTopicsNeedsExactlyClean)
{
    storeChat("c1", {"x"});
    storage.saveChatHistory("c1", Json::array({Json{{"role", "user"}, {"content", "a"}, {"timestamp", stamp()}}}), "A");
    auto* page = show(new ChatHistoryPage("c1"));
    // A capital letter, a leading blank and a trailing blank are each refused, which shows that
    // the word is compared without trimming or folding case.
    for (const char* wrong : {"Clean", " clean", "clean "}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(page->clearAllWithWord(wrong));
        EXPECT_EQ(ToastUtils::currentText(), "Input confirmation word is incorrect");
        EXPECT_EQ(storage.getChatHistories("c1").size(), 1u);
    }
    EXPECT_TRUE(page->clearAllWithWord("clean"));
    // Checked in storage as well as on the page, since an empty list alone would not prove that
    // the topic was deleted.
    EXPECT_TRUE(storage.getChatHistories("c1").empty());
    EXPECT_EQ(page->messageText(), "No history record");
}

// Follows one search from the typed word to the result rows, into the conversation around a hit,
// and back to the search page.
TEST_F(SidePagesUi, SearchShowsHistoryThenResultsAndOpensTheConversationAtOne)
{
    QStringList contents;
    for (int i = 0; i < 6; ++i) contents << QString("line %1%2").arg(i).arg(i == 1 || i == 4 ? " needle" : "");
    storeChat("c1", contents);
    auto* page = show(new ChatSearchPage("c1", "Alice", "User", std::nullopt, storage.getChatMetaData("c1").value()));
    EXPECT_EQ(page->messageText(), "No search history");
    page->field()->setText("needle");
    // Return in the field starts the search; no button is pressed.
    pressKey(page->field(), Qt::Key_Return);
    ASSERT_EQ(page->resultList()->model()->rowCount(), 2);
    // Newest first; the user's row carries the user label ("User" counts as the default: ME).
    const CardRow first = page->resultList()->rowAt(0);
    EXPECT_EQ(first.items.value(0).text, "ME");
    EXPECT_EQ(first.items.value(2).text, "line 4 needle");
    EXPECT_EQ(page->resultList()->rowAt(1).items.value(0).text, "Alice");

    // Results run from newest to oldest, so index 1 is the older hit.
    page->openMessagePreview(page->model()->results()[1]); // "line 1 needle"
    QCoreApplication::processEvents();
    auto* result = top<ChatSearchResultPage>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->messageList()->model()->messageCount(), 2); // the target and the one before
    EXPECT_TRUE(result->loadMoreButton()->isVisible());
    result->loadMoreButton()->click();
    EXPECT_EQ(result->messageList()->model()->messageCount(), 6);
    EXPECT_FALSE(result->loadMoreButton()->isVisible());

    // Back on the search page, an empty search only warns and keeps the results.
    nav->popRoute(result);
    QCoreApplication::processEvents();
    // Blanks alone count as an empty keyword.
    page->performSearch("   ");
    EXPECT_EQ(ToastUtils::currentText(), "Please enter search keyword");
    EXPECT_EQ(page->resultList()->model()->rowCount(), 2);
}

// Takes one chat's memories from none to two and back to none, checking the menu, batch mode and
// both ways of deleting on the way.
TEST_F(SidePagesUi, TheMemoryEditorOffersBulkActionsFromTwoMemoriesOn)
{
    storeChat("c1", {"x"});
    MemoryService memories;
    auto* page = show(new MemoryManagementPage("c1"));
    EXPECT_EQ(page->messageText(), "No memory content");
    // With nothing stored, the menu leaves out the entries that work on several memories.
    EXPECT_EQ(page->menuEntries(), QStringList({"Search memory", "Add memory"}));

    // Add through the dialog: blank lines dropped, the others kept as typed.
    auto adding = page->addMemory();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    // The text is split at line ends into "a", an empty line and "  b  ". Dropping the empty one
    // leaves two memories, just enough for the bulk entries to appear.
    dialog()->findChild<QPlainTextEdit*>()->setPlainText("a\n\n  b  ");
    dialog()->press("Save");
    runTask(std::move(adding));
    ASSERT_EQ(page->list()->model()->rowCount(), 2);
    EXPECT_EQ(page->menuEntries(), QStringList({"Search memory", "Add memory", "Batch select", "Sort", "Clear all"}));

    // Batch mode: the selection bar counts; leaving the mode empties it.
    ASSERT_TRUE(page->triggerMenuEntry("Batch select"));
    EXPECT_TRUE(page->model()->multiSelectMode());
    // Raises the list's own signal in place of a mouse click. In batch mode a click on a row
    // selects it, so the count becomes one.
    emit page->list()->itemClicked(1, QString());
    EXPECT_EQ(page->selectionCount()->text(), "Selected 1 items");
    page->closeMode();
    EXPECT_FALSE(page->model()->multiSelectMode());
    EXPECT_TRUE(page->model()->selection().isEmpty());

    // A swipe delete asks first; Cancel keeps the memory.
    auto del = page->confirmDelete("a");
    QCoreApplication::processEvents();
    dialog()->press("Cancel");
    runTask(std::move(del));
    EXPECT_EQ(page->list()->model()->rowCount(), 2);
    // As with archived topics, the word must match exactly; a capital letter or a leading blank is
    // refused.
    for (const char* wrong : {"Delete", " delete"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(page->clearAllWithWord(wrong));
        EXPECT_EQ(ToastUtils::currentText(), "Incorrect confirm word");
    }
    EXPECT_TRUE(page->clearAllWithWord("delete"));
    EXPECT_EQ(page->messageText(), "No memory content");
    // Asks the service instead of the page, so the memories are known to be gone from storage too.
    EXPECT_TRUE(memories.getMemoryItems("c1").isEmpty());
}

// Runs each action by name on an open chat screen and checks the type of the page that ends up on
// top.
TEST_F(SidePagesUi, TheChatScreensActionsOpenTheSidePages)
{
    // Runs before the chat screen is opened and before any action is used.
    ChatSidePages::install();
    storeChat("c1", {"hello"});
    Json record = storage.getChatMetaData("c1").value();
    // The role is added to this local copy only, which is then handed to the screen; the stored
    // record stays without it.
    record["role"] = Json{{"id", "r1"}, {"name", "Alice"}};
    ChatDetailPage* screen = ChatDetailPage::open(record);
    QCoreApplication::processEvents();
    struct Case {
        const char* action;
        // A cast needs its type at compile time, so each case carries its own check as a function.
        std::function<bool(QWidget*)> isPage;
    };
    const std::vector<Case> cases = {
        {"debug", [](QWidget* w) { return qobject_cast<ContextDebugDialog*>(w) != nullptr; }},
        {"search", [](QWidget* w) { return qobject_cast<ChatSearchPage*>(w) != nullptr; }},
        {"memory", [](QWidget* w) { return qobject_cast<MemoryManagementPage*>(w) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        screen->runAction(c.action);
        QCoreApplication::processEvents();
        QWidget* opened = nav->currentPage();
        EXPECT_TRUE(c.isPage(opened));
        // Each page is popped before the next action, so a page left from one case cannot pass for
        // the result of another.
        nav->popRoute(opened);
        QCoreApplication::processEvents();
    }
}

// Compares the preview's rows before, during and after a capture, then decodes the shared picture
// and checks its size and its lowest edge.
TEST_F(SidePagesUi, TheScreenshotIsTheTickedRowsAtThreePixelsPerPoint)
{
    auto keep = std::make_unique<KeepingSharer>();
    // Ownership moves to Platform on the next line; this plain pointer is kept to read the shared
    // files afterwards.
    KeepingSharer* sharer = keep.get();
    Platform::setSharer(std::move(keep));
    QStringList contents;
    for (int i = 0; i < 12; ++i) contents << QString("message %1").arg(i);
    storeChat("c1", contents);
    const Json record = storage.getChatMetaData("c1").value();
    int shared = 0;
    auto* page = show(new ScreenshotPreviewPage(ScreenshotArgs::fromChatRecord(record, 100), [&] { ++shared; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(page->shownRows(), 12);
    EXPECT_EQ(page->pageIndicator()->text(), "1/1");
    EXPECT_FALSE(page->newerButton()->isEnabled());
    EXPECT_FALSE(page->olderButton()->isEnabled());
    // Ten of the twelve messages start out ticked, so the capture below must draw fewer rows than
    // the preview shows.
    EXPECT_EQ(page->bottomInfo()->text(), "Selected 10/12 messages, click the top right icon to export");
    // The page buttons and counter lie over no bubble, label or tick, wherever the rows scroll.
    const QList<CoveredControl> covered = coveredControls(page);
    EXPECT_TRUE(covered.isEmpty()) << describeCovered(covered).toStdString();

    // The capture is left unfinished while events run, which lets the test see the reduced rows
    // before `runTask` completes it.
    auto shot = page->takeScreenshot();
    QCoreApplication::processEvents();
    EXPECT_EQ(page->shownRows(), 10); // only the ticked rows while capturing
    runTask(std::move(shot));
    const int regionWidth = page->region()->width();
    ASSERT_EQ(sharer->files.size(), 1);
    const QImage picture = QImage::fromData(sharer->files[0].bytes, "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), regionWidth * 3);
    // A lower bound only: ten rows of at least 30 points, at three pixels a point, come to 900
    // pixels.
    EXPECT_GT(picture.height(), 10 * 3 * 30); // ten bubbles, header and footer
    // The picture ends with the footer over the texture, not with an empty band.
    bool bottomDrawn = false;
    // Scans the lowest row of pixels until one is not black. The mask drops the alpha byte, so
    // transparent black counts as empty just as opaque black does.
    for (int x = 0; x < picture.width() && !bottomDrawn; ++x) bottomDrawn = (picture.pixel(x, picture.height() - 1) & 0xffffff) != 0;
    EXPECT_TRUE(bottomDrawn);
    EXPECT_EQ(shared, 1);
    EXPECT_FALSE(QFileInfo::exists(sharer->files[0].path)); // the private file is gone
    EXPECT_EQ(page->shownRows(), 12);                        // the preview is back
}

// Checks the layout twice, by the widgets' rectangles and by the picture's pixels, in both
// languages and both in the preview and during the capture.
TEST_F(SidePagesUi, TheRolesFaceStandsAboveTheTitleInThePreviewAndTheScreenshot)
{
    auto keep = std::make_unique<KeepingSharer>();
    KeepingSharer* sharer = keep.get();
    Platform::setSharer(std::move(keep));
    // One flat, strong colour makes any overlap with the title countable in the finished picture.
    QImage face(64, 64, QImage::Format_RGB32);
    face.fill(Qt::green);
    ASSERT_TRUE(face.save(AppPaths::documentsDir() + "/face.png"));
    Preferences::instance().setString("role_configs", R"([{"id":"r1","name":"Aria","avatar":"rel://face.png"}])");
    storeChat("c1", {"first", "second"});
    // The chat is stored without a role at first, so its record is read back, given the role and
    // stored again for the page to find.
    Json record = storage.getChatMetaData("c1").value();
    record["role"] = Json{{"id", "r1"}, {"name", "Aria"}};
    ChatMetaManager::instance().addChatRecord(record);
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        auto* page = show(new ScreenshotPreviewPage(ScreenshotArgs::fromChatRecord(storage.getChatMetaData("c1").value(), 100), [] {}));
        QCoreApplication::processEvents();
        auto* faceWidget = page->findChild<QWidget*>("roleFace");
        auto* title = page->findChild<QLabel*>("previewTitle");
        ASSERT_TRUE(faceWidget && title);
        // Maps both widgets into the region's coordinates so that they can be compared directly.
        // It is called again during the capture because the layout may have moved by then.
        auto below = [&] {
            const QRect f(faceWidget->mapTo(page->region(), QPoint(0, 0)), faceWidget->size());
            const QRect t(title->mapTo(page->region(), QPoint(0, 0)), title->size());
            return std::make_pair(f, t);
        };
        auto [f, t] = below();
        // QRect's bottom is the last row inside it: a face 64 high at the top ends at 63, so a
        // title starting at 64 lies below it.
        EXPECT_LE(f.bottom(), t.top()) << "preview, chinese " << chinese;
        EXPECT_GE(t.height(), title->heightForWidth(t.width())) << "the title's lines all have room";

        auto shot = page->takeScreenshot();
        QCoreApplication::processEvents();
        std::tie(f, t) = below();
        EXPECT_LE(f.bottom(), t.top()) << "screenshot, chinese " << chinese;
        runTask(std::move(shot));
        ASSERT_FALSE(sharer->files.isEmpty());
        // In the picture, the title's first line is white text, not the face's green.
        const QImage picture = QImage::fromData(sharer->files.last().bytes, "PNG");
        ASSERT_FALSE(picture.isNull());
        // The middle of the title's first line, scaled to the picture. With a top of 80 and a font
        // height of 20, this is (80 + 10) * 3 = 270.
        const int y = (t.top() + title->fontMetrics().height() / 2) * 3;
        int green = 0;
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // White text has high red and blue as well, so it is not counted; only pixels close to
            // the face's pure green are.
            if (c.green() > 200 && c.red() < 60 && c.blue() < 60) ++green;
        }
        EXPECT_EQ(green, 0) << "the face reaches the title's first line, chinese " << chinese;
        nav->pop();
        QCoreApplication::processEvents();
    }
    // The language is shared by the whole program, so it goes back to English for the tests that
    // follow.
    UiLanguage::setChinese(false);
}

// Separates two cases: a tick must update the existing row's button, while a capture has to change
// which rows are there.
TEST_F(SidePagesUi, ATickFollowsTheSelectionAndKeepsTheRowsItHas)
{
    Platform::setSharer(std::make_unique<KeepingSharer>());
    storeChat("c1", {"first", "second", "third"});
    const Json record = storage.getChatMetaData("c1").value();
    auto* page = show(new ScreenshotPreviewPage(ScreenshotArgs::fromChatRecord(record, 100), [] {}));
    QCoreApplication::processEvents();
    const QList<QToolButton*> ticks = page->findChildren<QToolButton*>("tick");
    ASSERT_EQ(ticks.size(), 3);
    // A QPointer turns null when its button is destroyed, which is how the test would notice a
    // rebuilt row.
    QPointer<QToolButton> first = ticks[0];
    const bool before = first->isChecked();
    EXPECT_EQ(before, page->model()->selectedMessages()[0]);

    page->model()->toggleSelection(0);
    QCoreApplication::processEvents();
    ASSERT_FALSE(first.isNull()); // the row was not built again for a tick
    EXPECT_NE(first->isChecked(), before);
    EXPECT_EQ(first->isChecked(), page->model()->selectedMessages()[0]);
    EXPECT_EQ(page->shownRows(), 3);

    // Capturing draws only the ticked rows, so the rows are built again then.
    auto shot = page->takeScreenshot();
    QCoreApplication::processEvents();
    // If row 0 was ticked at first, the toggle unticked it and two rows are drawn. If it was not,
    // the toggle ticked it and all three are.
    EXPECT_EQ(page->shownRows(), before ? 2 : 3);
    runTask(std::move(shot));
}

// The two stored messages give the preview something to show; the share action has to lead to it.
TEST_F(SidePagesUi, TheChatScreenOpensTheScreenshotPreviewForAConversationWithMessages)
{
    ChatSidePages::install();
    storeChat("c1", {"hello", "hi"});
    ChatDetailPage* screen = ChatDetailPage::open(storage.getChatMetaData("c1").value());
    QCoreApplication::processEvents();
    screen->runAction("share");
    QCoreApplication::processEvents();
    EXPECT_NE(top<ScreenshotPreviewPage>(), nullptr);
}
