/*
 * Drives the page that binds an event book to one chat, clicking its widgets and then checking the
 * stored chat record, the toasts and the drawn rows. The tests save a chat record first and build
 * the page from that same record, except where the chat screen opens the page itself. The page and
 * the tests' own StorageService objects meet in one database, so reading the record back shows
 * what the page really wrote. Events must settle after showing the page and after a click before
 * anything is compared. Answers to modal dialogs are set up before the call that opens them.
 */
#include "CreatorPanelFixture.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "support/RootNavigatorWindow.h"
#include "support/ToastLog.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/framework/Navigator.h"
#include "ui/world/ChatEventBookSettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Saves a book "X" with events a (10) and b (20) and a chat "c1" that has no event data yet. A
// test that needs other data saves again under the same id, which replaces what was stored here.
struct Chat {
    StorageService s;
    Json record{{"id", "c1"}, {"title", "Chat"}};
    Chat()
    {
        Json x{{"id", "X"}, {"meta", {{"name", "Harbour"}}},
               {"events", Json::array({Json{{"id", "a"}, {"number", 10}, {"title", "Arrival"}}, Json{{"id", "b"}, {"number", 20}, {"title", "Storm"}}})}};
        s.saveEventBook(x);
        s.saveChatMetaData(record);
    }
    // Reads the record afresh on each call, so an expectation compares what is stored now and not
    // the copy in `record`. The chat must exist, as the result is dereferenced unchecked.
    Json eventData() { return (*s.getChatMetaData("c1"))["eventData"]; }
};

// Prepares the answer to the typed-word dialog and returns at once; call it before the action that
// opens the dialog. The lambda copies both strings because it runs after this function has
// returned.
void typeWordThen(const QString& word, const QString& button)
{
    onNextModal([word, button](QWidget* m) {
        auto* d = qobject_cast<ConfirmWordDialog*>(m);
        ASSERT_NE(d, nullptr);
        d->field()->setText(word);
        findButton(d, button)->click();
        // A refused word leaves the dialog open. Cancel then closes it, or the call that opened it
        // would not come back to the test.
        if (d->isVisible()) findButton(d, "Cancel")->click();
    });
}
}

// Follows one chat from unbound, through binding and progress, to a reset, so each stage relies on
// the state left by the one before.
TEST(ChatEventBookPage, BindingSwitchesAndProgress)
{
    ToastLog toasts;
    Chat chat;
    ChatEventBookSettingsPage page(chat.record);
    page.resize(480, 800);
    page.show();
    settleEvents();
    EXPECT_FALSE(page.enabledSwitch()->isChecked());
    EXPECT_FALSE(page.autoDetectSwitch()->isVisible());
    EXPECT_FALSE(page.resetButton()->isVisible());

    page.enabledSwitch()->click();
    settleEvents();
    // The switch alone is enough to bind: with a single stored book, X is taken without a choice
    // in the box.
    EXPECT_EQ(chat.eventData()["eventBookId"], "X");
    EXPECT_EQ(page.bookChoice()->currentText(), "Harbour");
    EXPECT_EQ(toasts.infos.last(), "Event book settings saved");
    ASSERT_TRUE(page.list()->isVisible());
    ASSERT_EQ(page.list()->model()->rowCount(), 2);
    EXPECT_EQ(page.list()->model()->index(0, 0).data().toString(), "Arrival — Locked | Pending | Pending");

    // Activates b and then a. At most one event stays active here: a's activation sets b's stored
    // flag back to false, and a's row text changes from Pending to In progress.
    page.updateEventStatus("b", "is_active", true);
    page.updateEventStatus("a", "is_active", true);
    EXPECT_EQ(chat.eventData()["eventBooks"]["X"]["events"]["b"]["is_active"], false);
    EXPECT_EQ(page.list()->model()->index(0, 0).data().toString(), "Arrival — Locked | Pending | In progress");

    // The leading space makes this a wrong word; the input is not trimmed before it is compared.
    typeWordThen(" reset", "Reset");
    page.resetEventBookStatus();
    // The sum is 0 when there is no error toast and no success toast, so a wrong word passes
    // silently.
    EXPECT_EQ(toasts.errors.size() + int(toasts.infos.contains("Event record reset success")), 0);
    EXPECT_EQ(chat.eventData()["eventBooks"]["X"]["events"]["a"]["is_active"], true) << "a wrong word changes nothing";
    typeWordThen("reset", "Reset");
    page.resetEventBookStatus();
    EXPECT_EQ(toasts.infos.last(), "Event record reset success");
    // A reset leaves an empty object under "events". Comparing with Json::object() matters, since
    // a missing or null entry would not be equal to it.
    EXPECT_EQ(chat.eventData()["eventBooks"]["X"]["events"], Json::object());
}

TEST(ChatEventBookPage, AnExpandedEventShowsItsBackgroundPictureAsAThumbnail)
{
    ToastLog toasts;
    Chat chat;
    const QColor colour(30, 170, 200);
    Json x{{"id", "X"}, {"meta", {{"name", "Harbour"}}},
           {"events", Json::array({Json{{"id", "a"}, {"number", 10}, {"title", "Arrival"},
                                        {"backgroundImage", storedPicture("harbour.png", colour).toStdString()}}})}};
    // Same id as the book Chat stored, so this one takes its place and the list has one row
    // instead of two.
    chat.s.saveEventBook(x);
    ChatEventBookSettingsPage page(chat.record);
    page.resize(480, 800);
    page.show();
    settleEvents();
    page.enabledSwitch()->click();
    settleEvents();
    SwipeListView* list = page.list();
    ASSERT_EQ(list->model()->rowCount(), 1);
    // Taken before the tap, this also proves that the colour does not occur elsewhere in the list,
    // so a later match can come from the picture.
    EXPECT_TRUE(colourBox(list->viewport()->grab().toImage(), colour).isEmpty()) << "a folded row shows no picture";
    // Emits the list's signal directly in place of a mouse tap, which expands the row.
    Q_EMIT list->rowTapped(0, QPoint(-1, -1));
    settleEvents();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    const QRect box = colourBox(list->viewport()->grab().toImage(), colour);
    ASSERT_FALSE(box.isEmpty()) << "the picture itself is drawn";
    EXPECT_TRUE(row.contains(box));
    // The stored picture is 40 by 30. Scaled to fit it would show as about 28 by 21; equal sides
    // show that it fills the square instead. The two pixels of play leave room for the border.
    EXPECT_LE(box.width(), 28);
    EXPECT_GE(box.width(), 26) << "a square of 28 inside its 1-pixel border";
    EXPECT_EQ(box.width(), box.height());
}

TEST(ChatEventBookPage, AFailedWriteShowsTheErrorAndNoSuccess)
{
    ToastLog toasts;
    Chat chat;
    // Gives the chat some progress, an unlocked event, so that a reset which wrongly went through
    // would be seen in the last check.
    chat.record["eventData"] = Json{{"enabled", true}, {"eventBookId", "X"}, {"eventBooks", {{"X", {{"events", {{"a", {{"is_unlocked", true}}}}}}}}}};
    chat.s.saveChatMetaData(chat.record);
    ChatEventBookSettingsPage page(chat.record);
    page.show();
    settleEvents();
    // From here on SQLite aborts a write to the chats table with the message "disk full". Both
    // triggers are needed because a save may update a row or insert one. They must come after the
    // setup's own saves, which would be refused too.
    DbService().database().exec("CREATE TRIGGER refuse BEFORE UPDATE ON chats BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                                "CREATE TRIGGER refuse2 BEFORE INSERT ON chats BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    typeWordThen("reset", "Reset");
    page.resetEventBookStatus();
    ASSERT_EQ(toasts.errors.size(), 1);
    // The database's own message has to reach the user, not just a general failure text.
    EXPECT_TRUE(toasts.errors[0].contains("disk full")) << toasts.errors[0].toStdString();
    EXPECT_FALSE(toasts.infos.contains("Event record reset success"));
    EXPECT_EQ(chat.eventData()["eventBooks"]["X"]["events"]["a"]["is_unlocked"], true);
}

TEST(ChatEventBookPage, SwitchingOnWithoutBooksWarnsAndStoresNothing)
{
    ToastLog toasts;
    StorageService s;
    Json record{{"id", "c2"}};
    s.saveChatMetaData(record);
    ChatEventBookSettingsPage page(record);
    page.show();
    settleEvents();
    page.enabledSwitch()->click();
    settleEvents();
    EXPECT_TRUE(page.findChild<QWidget*>("noBooks")->isVisible());
    // The key is absent altogether: the refused switch does not leave even a disabled binding
    // behind.
    EXPECT_FALSE(s.getChatMetaData("c2")->contains("eventData"));
}

TEST(ChatEventBookPage, WithoutAListTheControlsStandAtTheTopOneUnderTheOther)
{
    StorageService s;
    Json record{{"id", "c3"}};
    s.saveChatMetaData(record);
    ChatEventBookSettingsPage page(record);
    page.resize(400, 900);
    page.show();
    settleEvents();
    // Switched on without any book: the switch and the message saying so.
    page.enabledSwitch()->click();
    settleEvents();
    // Shown in order from the top, each right under the one before; the spare height stays
    // below them.
    QList<QWidget*> shown;
    // The names stand in their expected order from top to bottom, and hidden controls are skipped,
    // so a gap is measured between neighbours the user really sees.
    for (const char* name : {"enabled", "autoDetect", "noBooks", "chooseLabel", "bookChoice"})
        if (auto* w = page.findChild<QWidget*>(name); w && w->isVisible()) shown << w;
    // With fewer than two controls the loop below would compare nothing and the test would pass
    // emptily.
    ASSERT_GE(shown.size(), 2);
    EXPECT_FALSE(page.findChild<QWidget*>("progressList")->isVisible());
    for (int i = 1; i < shown.size(); ++i) {
        // Top of this control minus bottom of the one before, both in page coordinates because
        // their parents may differ. A control at 60 with height 30 followed by one at 98 gives a
        // gap of 8; a negative gap means overlap.
        const int gap = shown[i]->mapTo(&page, QPoint(0, 0)).y() - (shown[i - 1]->mapTo(&page, QPoint(0, 0)).y() + shown[i - 1]->height());
        EXPECT_GE(gap, 0) << shown[i]->objectName().toStdString();
        EXPECT_LE(gap, 40) << shown[i]->objectName().toStdString() << " floats away from the control above it";
    }
    const int firstTop = shown.first()->mapTo(&page, QPoint(0, 0)).y();
    EXPECT_LT(firstTop, 120) << "the first control stands at the top";
    const int lastBottom = shown.last()->mapTo(&page, QPoint(0, 0)).y() + shown.last()->height();
    // The page is 900 high, so the last control must end above 450. Controls spread over the spare
    // height would break this even if the first stood at the top.
    EXPECT_LT(lastBottom, page.height() / 2);
}

TEST(ChatEventBookPage, TheChatScreensEventBookActionOpensIt)
{
    ChatEventBookSettingsPage::install();
    Chat chat;
    RootNavigatorWindow host({480, 800});
    Navigator* nav = host.nav;
    ChatDetailPage* screen = ChatDetailPage::open(chat.record, nav);
    settleEvents();
    ASSERT_NE(screen, nullptr);
    QWidget* opened = nullptr;
    // Connected before the action runs, so the signal cannot be missed. `opened` stays null for
    // another id, and the cast below turns that and a page of another type into the same failed
    // assertion.
    QObject::connect(screen, &ChatDetailPage::sidePageOpened, [&](const QString& id, QWidget* page) {
        if (id == "eventbook") opened = page;
    });
    screen->runAction("eventbook");
    settleEvents();
    auto* page = qobject_cast<ChatEventBookSettingsPage*>(opened);
    ASSERT_NE(page, nullptr);
    // The one book is the one Chat stored, which shows that the page opened from the chat screen
    // loads the library too.
    EXPECT_EQ(page->binding().books().size(), 1u);
    nav->popRoute(page);
    settleEvents();
}

TEST(ChatEventBookPage, AStateItCannotReadIsShownAndTheDefaultsWithIt)
{
    // One stored state and what the page makes of it. The error and the switch are given
    // separately, since a state that cannot be read must both report itself and fall back to off.
    struct Case {
        const char* what;
        Json eventData;
        bool shown; // an error is shown
        bool on;    // the binding switch afterwards
    };
    // The first case is a JSON string holding cut-off text, not parsed JSON. The second is valid
    // JSON of the wrong kind, a list where an object belongs. The third lacks "eventBooks" and
    // still counts as readable.
    const std::vector<Case> cases = {
        {"cut-off text", Json("{\"enabled\":tr"), true, false},
        {"a list", Json::array({1}), true, false},
        {"readable", Json{{"enabled", true}, {"eventBookId", "X"}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case keeps the count of errors at one; toasts of an earlier case
        // would add to it.
        ToastLog toasts;
        Chat chat;
        chat.record["eventData"] = c.eventData;
        chat.s.saveChatMetaData(chat.record);
        ChatEventBookSettingsPage page(chat.record);
        page.show();
        settleEvents();
        if (c.shown) {
            ASSERT_EQ(toasts.errors.size(), 1);
            EXPECT_EQ(toasts.errors[0], "Loading the event book settings failed: the saved state is not readable, the defaults are shown");
        } else {
            EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(" | ").toStdString();
        }
        EXPECT_EQ(page.enabledSwitch()->isChecked(), c.on);
        EXPECT_TRUE(page.enabledSwitch()->isVisibleTo(&page)) << "the page, not the loading view";
        EXPECT_EQ(page.bookChoice()->count(), 1) << "the books are listed either way";
    }
}

TEST(ChatEventBookPage, ARefusedSaveWarnsInTheUiLanguage)
{
    ToastLog toasts;
    StorageService s;
    Json record{{"id", "c2"}, {"title", "No books"}};
    s.saveChatMetaData(record);
    ChatEventBookSettingsPage page(record);
    page.resize(480, 800);
    page.show();
    settleEvents();
    page.enabledSwitch()->click(); // no book to bind: nothing can be saved
    settleEvents();
    ASSERT_FALSE(toasts.warnings.isEmpty());
    // The refusal arrives as a warning, apart from the errors that a failed write gives.
    EXPECT_EQ(toasts.warnings.last(), "Data structure error, save failed");
}
