// The group room, its input bar and settings page over a stored group chat and a loopback
// model that answers as whichever role a request asks to play.
#include "../chat/ChatUiFixture.h"
#include "core/chat/ChatTestSupport.h"
#include "core/chat/ChatEngineFixture.h"
#include "core/chat/ThinkingLog.h"
#include "core/group/GroupChatFixture.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/group/ChatRoomPage.h"
#include "ui/group/GroupChatInputBox.h"
#include "ui/group/GroupChatSettingsPage.h"
#include "ui/sidepages/ContextDebugDialog.h"
#include "ui/widgets/EnhancedSlider.h"

#include "core/chatview/ChatMessageListModel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QToolButton>
#include <functional>

using namespace chattest;

namespace {
// Runs a group chat from its stored record to the bubbles on screen, with a local fake server
// playing the model. The server answers "<speaker> here", so the text alone tells which role was
// asked. openRoom() stores a record and builds the page from what storage gives back. send() runs
// a whole turn, then makes the list lay itself out, because bubbles() sees only rows that have
// widgets. Settings and inspector tests work on the same engine or on hand-made data, and what
// must last is read back through a new StorageService.
Json member(const char* name, const char* extra = nullptr)
{
    Json r{{"id", std::string("r-") + name}, {"name", name}, {"desp", "x"}, {"avatar", std::string("rel://") + name + ".png"}};
    // update() works on top-level keys: `extra` can add a field or replace a default above, and a
    // nested object is replaced whole.
    if (extra) r.update(Json::parse(extra));
    return r;
}

// The recorder and the dialogs are shared with the rooms through GroupChatServices, so a test can
// still read what a room reported after that room is gone.
struct RoomTest : ChatUiFixture {
    FakeHttpServer server;
    std::shared_ptr<RecordingToasts> recorded = std::make_shared<RecordingToasts>();
    std::shared_ptr<grouptest::ScriptedGroupDialogs> dialogs = std::make_shared<grouptest::ScriptedGroupDialogs>();
    // Read when a request arrives, so a test may set it after SetUp() and it applies from the next
    // reply. Only streamed replies are delayed by it.
    int replyDelayMs = 0;

    void SetUp() override
    {
        ChatUiFixture::SetUp();
        server.on("POST", "/v1/chat/completions", [this](const RecordedRequest& r) {
            const Json body = Json::parse(r.body);
            const std::string text = ss(grouptest::speakerOf(body) + " here");
            // A streamed reply is cut after two bytes, so "Carol here" arrives as "Ca" and "rol
            // here" and has to be joined again. A request that does not ask for streaming gets the
            // text in one piece.
            return body.value("stream", false) ? streamed({text.substr(0, 2), text.substr(2)}, replyDelayMs) : whole(text);
        });
    }
    Json record(Json roles = Json(), const char* id = "g1")
    {
        // Only a null value brings in the three default roles; an empty array stays a group
        // without roles.
        if (roles.is_null()) roles = Json::array({member("Alice"), member("Bob"), member("Carol")});
        return Json{{"id", id}, {"title", "Team"}, {"is_group_chat", true}, {"roles", roles}, {"api", account(server)}};
    }
    // `screenToasts`: the room's messages go to the window's toast host, not the recorder.
    ChatRoomPage* openRoom(const Json& r, bool openSettings = false, bool screenToasts = false)
    {
        const QString id = jsonString(r, "id");
        Json copy = r;
        // A record is added only when its id is new. Opening the same id again therefore keeps
        // what storage holds, and apart from the id the record passed in is ignored: a test that
        // needs different fields needs a different id.
        if (!StorageService().getChatMetaData(id)) ChatMetaManager::instance().addChatRecord(copy);
        GroupChatServices s;
        if (!screenToasts) s.toasts = recorded;
        s.dialogs = dialogs;
        auto* room = show(new ChatRoomPage(StorageService().getChatMetaData(id).value(), openSettings, s));
        // A fixed size, because tests sample the pixel at (200, 400) and compare the bar's
        // geometry with the room's edges.
        room->resize(420, 800);
        QCoreApplication::processEvents();
        return room;
    }
    // sendMessage() takes no text: it sends the draft the engine got from the input box, so the
    // box is filled first. The model's pending changes are flushed before the layout, so that the
    // new rows exist when widgets are made for them.
    void send(ChatRoomPage* room, const QString& text)
    {
        room->inputBox()->setText(text);
        runTask(room->engine()->sendMessage());
        room->messageList()->model()->flushPendingChanges();
        room->messageList()->view()->relayoutNow();
        QCoreApplication::processEvents();
    }
    QList<ChatBubble*> bubbles(ChatRoomPage* room)
    {
        QList<ChatBubble*> out;
        ChatMessageListView* v = room->messageList()->view();
        QList<int> rows = v->rowsWithWidgets();
        // Sorted so that the result follows the order of the chat, whatever order the view
        // reports. Rows that are no bubbles are skipped, so an index into the result is not a row
        // number.
        std::sort(rows.begin(), rows.end());
        for (int row : rows)
            if (auto* b = qobject_cast<ChatBubble*>(v->widgetForRow(row))) out << b;
        return out;
    }
};
}

TEST_F(RoomTest, MentionedRolesAnswerEachDrawnAsItself)
{
    ChatRoomPage* room = openRoom(record());
    // The mentions run against the record's order (Alice, Bob, Carol) and leave Bob out. Three
    // bubbles, the user's and two replies, then show that the mentions decide both who answers and
    // in which order.
    send(room, "@Carol @Alice hello");
    const QList<ChatBubble*> shown = bubbles(room);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0]->params().isUser);
    EXPECT_EQ(shown[0]->nameTagText(), "ME"); // no persona
    EXPECT_FALSE(shown[0]->hasAvatar());
    // Replies in the order of mention, each with its sender's name and avatar.
    EXPECT_EQ(shown[1]->nameTagText(), "Carol");
    EXPECT_EQ(jsonString(shown[1]->params().role, "avatar"), "rel://Carol.png");
    EXPECT_EQ(jsonString(shown[1]->message(), "content"), "Carol here");
    EXPECT_EQ(shown[2]->nameTagText(), "Alice");
    EXPECT_EQ(jsonString(shown[2]->message(), "content"), "Alice here");
    // After the turn the bar follows its rules again.
    EXPECT_TRUE(room->inputBox()->regenerateButton()->isEnabled());
    EXPECT_FALSE(room->inputBox()->field()->isReadOnly());
    EXPECT_FALSE(room->inputBox()->sendButton()->isEnabled()); // the field was cleared
}

TEST_F(RoomTest, AReplyFromARoleThatLeftKeepsItsStoredNameAndCannotSpeak)
{
    // Alice has a voice and the account a speech model, so speaking is possible in this chat. What
    // Zed's bubble lacks then comes from Zed not being among the roles.
    Json r = record(Json::array({member("Alice", R"({"language_params": {"voice": "v1"}})")}));
    r["api"]["speechModel"] = "tts-1";
    // The record is stored before its messages. openRoom() finds the id present later and does not
    // add it a second time.
    ChatMetaManager::instance().addChatRecord(r);
    StorageService().appendChatMessage("g1", Json{{"role", "assistant"}, {"content", "old"}, {"sender", "Zed"},
                                          {"sender_avatar", "rel://zed.png"}, {"timestamp", "2026-01-01T00:00:00.000"}});
    StorageService().appendChatMessage("g1", Json{{"role", "assistant"}, {"content", "new"}, {"sender", "Alice"},
                                          {"sender_avatar", "rel://Alice.png"}, {"timestamp", "2026-01-01T00:00:01.000"}});
    ChatRoomPage* room = openRoom(r);
    const QList<ChatBubble*> shown = bubbles(room);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0]->nameTagText(), "Zed");
    EXPECT_EQ(jsonString(shown[0]->params().role, "avatar"), "rel://zed.png");
    EXPECT_FALSE(shown[0]->voiceIconShown());
    // The callback is checked as well as the icon: with no icon but a callback still set, the
    // bubble could still be told to speak.
    EXPECT_FALSE(bool(shown[0]->params().onSpeak));
    EXPECT_TRUE(shown[1]->voiceIconShown());
    EXPECT_TRUE(bool(shown[1]->params().onSpeak));
}

TEST_F(RoomTest, LeavingTakesTwoPressesAndNeverHappensWhileARoleAnswers)
{
    ChatRoomPage* room = openRoom(record());
    // The QPointer turns null when the room is destroyed, so it tells a room that was deleted from
    // one that is merely no longer the current page.
    QPointer<ChatRoomPage> alive(room);
    nav->back();
    QCoreApplication::processEvents();
    ASSERT_TRUE(alive);
    EXPECT_EQ(nav->currentPage(), room);
    // value(0) gives a default value when nothing was recorded, so a missing message fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(recorded->infos.value(0), "Please click back again to exit group chat");

    // A role is answering (slow stream): even an armed window does not let the room go.
    replyDelayMs = 300;
    room->inputBox()->setText("@Bob hi");
    // The task is kept rather than run to its end, so that the back press falls within the turn.
    // The wait makes sure the request is under way before that press.
    auto turn = room->engine()->sendMessage();
    ASSERT_TRUE(waitUntil([&] { return room->engine()->isRequesting(); }, 3000));
    nav->back();
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->currentPage(), room);
    EXPECT_EQ(recorded->warnings.value(0), "Please wait while processing request");
    // The turn is finished before the room may be left, as a running turn would refuse the presses
    // below too.
    runTask(std::move(turn));

    // Idle again: arm, then leave.
    nav->back();
    QCoreApplication::processEvents();
    ASSERT_TRUE(alive);
    nav->back();
    EXPECT_TRUE(waitUntil([&] { return !alive; }, 3000));
}

// The chat list after the room shows no "click back again" of a room that is gone; a message
// that replaced it meanwhile is not the room's to end.
TEST_F(RoomTest, TheClickBackAgainMessageEndsWithTheRoom)
{
    // With `screenToasts` set the message goes to the window's own toast host, which ToastUtils
    // reads. The recorder would keep it for good and could not show that it ended.
    QPointer<ChatRoomPage> room = openRoom(record(), false, true);
    nav->back();
    QCoreApplication::processEvents();
    ASSERT_EQ(ToastUtils::currentText(), "Please click back again to exit group chat");
    nav->back();
    ASSERT_TRUE(waitUntil([&] { return !room; }, 3000));
    // Deletions asked for with deleteLater() wait for the event loop. Carrying them out here lets
    // the check see the state after the teardown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ToastUtils::isShowing()) << ToastUtils::currentText().toStdString();

    room = openRoom(record(Json(), "g2"), false, true);
    nav->back();
    QCoreApplication::processEvents();
    ASSERT_EQ(ToastUtils::currentText(), "Please click back again to exit group chat");
    // Replaces the room's message while the room is still open. The room's teardown must therefore
    // end the toast only if it is still its own, or "Saved" would vanish with it.
    ToastUtils::showInfo("Saved");
    // popRoute() removes the room directly, without the second press that nav->back() would need.
    nav->popRoute(room);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ToastUtils::currentText(), "Saved");
}

TEST_F(RoomTest, MentionsGoToTheCaretOrAfterTheTextAndFocusTheField)
{
    ChatRoomPage* room = openRoom(record());
    QPlainTextEdit* field = room->inputBox()->field();
    room->insertAtRoleName("Bob");
    EXPECT_EQ(room->inputBox()->text(), "@Bob ");
    room->inputBox()->setText("hi there");
    field->clearFocus();
    // A mention that follows text gets a space before it, and one in an empty field does not: "hi
    // there" becomes "hi there @Alice ", while the empty field above became "@Bob ". The caret
    // must end up behind the trailing space, at position 16, ready for more typing.
    room->insertAtRoleName("Alice");
    EXPECT_EQ(room->inputBox()->text(), "hi there @Alice ");
    EXPECT_EQ(field->textCursor().position(), room->inputBox()->text().size());

    // A role chip types its mention and closes the strip.
    GroupChatInputBox* bar = room->inputBox();
    EXPECT_EQ(bar->chipNames(), QStringList({"Alice", "Bob", "Carol"}));
    bar->toggleRolesList();
    ASSERT_TRUE(bar->rolesShown());
    // Emptied while the strip is open, so that the text afterwards is exactly what the chip typed.
    room->inputBox()->setText("");
    bar->selectRole("Carol");
    EXPECT_FALSE(bar->rolesShown());
    EXPECT_EQ(bar->text(), "@Carol ");
    // The text reached the engine as the draft.
    EXPECT_EQ(room->engine()->inputText(), "@Carol ");
}

TEST_F(RoomTest, RoleChipsAreDrawnRounded)
{
    ChatRoomPage* room = openRoom(record());
    GroupChatInputBox* bar = room->inputBox();
    bar->toggleRolesList();
    QPushButton* chip = bar->findChild<QPushButton*>("roleChip");
    ASSERT_NE(chip, nullptr);
    // The strip takes time to reach its full height. A chip grabbed before that could be cut or
    // not yet laid out, and its corner pixels would say nothing.
    ASSERT_TRUE(waitUntil([bar] { return bar->findChild<QWidget*>("roleChips")->height() == GroupChatInputBox::kStripHeight; }));
    ASSERT_TRUE(waitUntil([chip] { return chip->isVisible() && chip->height() == GroupChatInputBox::kChipHeight; }));
    const QImage img = chip->grab().toImage();
    const int mid = img.height() / 2;
    // The corner lies outside a rounded outline; the middle of the left edge is on it.
    EXPECT_NE(img.pixelColor(1, 1), img.pixelColor(1, mid)) << "square corners";
}

TEST_F(RoomTest, AnUnsentTextComesBackWhenTheRoomOpensAgain)
{
    {
        ChatRoomPage* room = openRoom(record());
        room->inputBox()->setText("half a thought");
        // Closes the room without the two back presses, so the draft has to survive this way out
        // too.
        nav->popRoute(room);
        QCoreApplication::processEvents();
    }
    // The id is already stored, so this second room is built from what the first one left and not
    // from the new record.
    ChatRoomPage* again = openRoom(record());
    EXPECT_EQ(again->inputBox()->text(), "half a thought");
    EXPECT_EQ(again->inputBox()->field()->textCursor().position(), QString("half a thought").size());
}

TEST_F(RoomTest, TheBackgroundIsARolesPictureWithTheChatsBlur)
{
    // `layers` is what the room must report for the combination. The first case has a blur of 5
    // and no picture, and expects no layer at all: a blur needs a picture beneath it.
    struct Case {
        const char* name;
        bool withPicture;
        bool fileExists;
        double blur;
        QStringList layers;
    };
    const std::vector<Case> cases = {
        {"no role has a background", false, false, 5.0, {}},
        {"a picture without blur", true, true, 0.0, {"picture"}},
        {"a picture with blur", true, true, 4.0, {"picture", "blur"}},
        {"a picture that cannot be read", true, false, 0.0, {"missing picture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the previous case's room off the stack. In the first case no room is open, the
        // cast gives null and nothing is popped.
        if (ChatRoomPage* old = qobject_cast<ChatRoomPage*>(nav->currentPage())) {
            nav->popRoute(old);
            QCoreApplication::processEvents();
        }
        // `c` refers into the vector, so the pointer difference is the case's index and the ids
        // run from g-0 to g-3. They must differ, or openRoom() would keep the first case's record
        // for all of them.
        const std::string id = std::string("g-") + std::to_string(&c - cases.data());
        const QString file = PathUtils::documentsPath() + "/bg.png";
        // The cases share one file name, so the picture left by the case before is removed. The
        // last case depends on it: its role names a file that must not exist.
        QFile::remove(file);
        if (c.fileExists) {
            QImage img(40, 30, QImage::Format_RGB32);
            img.fill(Qt::red);
            ASSERT_TRUE(img.save(file));
        }
        Json roles = Json::array({member("Alice"), member("Bob")});
        // The picture belongs to the second role, so a room that looked only at the first would
        // show none.
        if (c.withPicture) roles[1]["background"] = "rel://bg.png";
        Json r = record(roles, id.c_str());
        r["background_blur"] = c.blur;
        ChatRoomPage* room = openRoom(r);
        EXPECT_EQ(room->backgroundLayers(), c.layers);
        // Drawing any of them works.
        QImage shot(room->size(), QImage::Format_ARGB32);
        room->render(&shot);
        // The file is pure red (255). The bound of 150 accepts a picture that is dimmed or blurred
        // but not a background without it.
        if (c.fileExists) { EXPECT_EQ(QColor(shot.pixel(200, 400)).red() > 150, true); }
    }
}

TEST_F(RoomTest, TheInputBarFollowsTheTurnTheListAndTheText)
{
    // The bar stands alone here, with no room or engine to feed it, so what it allows comes only
    // from setState(), its text and its callbacks.
    GroupChatInputBox bar;
    // The inputs come first (`sending`, `noMessages`, `text`), then what the bar must allow.
    // Blanks alone do not enable sending, and an empty chat blocks only regenerating.
    struct Case {
        const char* name;
        bool sending, noMessages;
        QString text;
        bool regenerate, toggle, send, readOnly;
    };
    const std::vector<Case> cases = {
        {"idle with messages and text", false, false, "hi", true, true, true, false},
        {"only blanks", false, false, "   ", true, true, false, false},
        {"empty chat", false, true, "hi", false, true, true, false},
        {"a turn runs", true, false, "hi", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar.setState(c.sending, c.noMessages, Json::array());
        bar.setText(c.text);
        EXPECT_EQ(bar.regenerateButton()->isEnabled(), c.regenerate);
        EXPECT_EQ(bar.rolesButton()->isEnabled(), c.toggle);
        EXPECT_EQ(bar.sendButton()->isEnabled(), c.send);
        EXPECT_EQ(bar.field()->isReadOnly(), c.readOnly);
    }
    // Enter sends, unless a turn runs or nothing is typed; Shift+Enter is a new line.
    int sent = 0;
    // Only the second callback, the one for sending, is set; the others stay null because the keys
    // pressed below do not need them.
    bar.setCallbacks({nullptr, [&] { ++sent; }, nullptr, nullptr});
    bar.setState(false, false, Json::array());
    bar.setText("");
    pressKey(bar.field(), Qt::Key_Return);
    EXPECT_EQ(sent, 0);
    bar.setText("hi");
    // setText() is followed by an explicit move to the end, so the line break lands after "hi" and
    // not before it.
    bar.field()->moveCursor(QTextCursor::End);
    pressKey(bar.field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(bar.text(), "hi\n");
    pressKey(bar.field(), Qt::Key_Return);
    EXPECT_EQ(sent, 1);
    // Enter reports the wish to send and leaves the text as it was, with no second line break.
    // Clearing the field is up to whoever handles the callback.
    EXPECT_EQ(bar.text(), "hi\n");
    bar.setState(true, false, Json::array());
    pressKey(bar.field(), Qt::Key_Return);
    EXPECT_EQ(sent, 1);
}

TEST_F(RoomTest, TheInputBarGrowsUpwardsAndStaysWhole)
{
    // The chip strip and a longer text make the bar taller: it must grow into the list, not
    // run off the bottom of the room with its chips and buttons cut.
    ChatRoomPage* room = openRoom(record());
    GroupChatInputBox* bar = room->inputBox();
    const int closedHeight = bar->height();
    // The cases build on each other: the four lines typed in the second are still there when the
    // third closes the strip. This is why the bar ends taller than `closedHeight`.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool()> settled;
    };
    const std::vector<Case> cases = {
        {"chips shown", [bar] { bar->toggleRolesList(); },
         [bar] { return bar->findChild<QWidget*>("roleChips")->height() == GroupChatInputBox::kStripHeight; }},
        {"four lines typed", [bar] { bar->setText("one\ntwo\nthree\nfour"); }, [] { return true; }},
        {"chips hidden again", [bar] { bar->toggleRolesList(); },
         [bar] { return bar->findChild<QWidget*>("roleChips")->height() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // Waits for the strip and for the bar's own height, since the bar may take its new size
        // later than the strip does. Geometry read in between would be that of a half-finished
        // change.
        ASSERT_TRUE(waitUntil([&] { return c.settled() && bar->height() == bar->sizeHint().height(); }, 2000))
            << "the bar is " << bar->height() << " px high and asks for " << bar->sizeHint().height();
        // QRect::bottom() is the last row inside the rectangle, so a bar that ends flush with an
        // 800 px room has its bottom at 799. The list's bottom plus one is, in the same way, the
        // bar's first row.
        EXPECT_EQ(bar->geometry().bottom(), room->height() - 1);
        EXPECT_EQ(room->messageList()->geometry().bottom() + 1, bar->y());
        for (QWidget* w : bar->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(room) || (w->objectName() != "roleChip" && !qobject_cast<QToolButton*>(w))) continue;
            // Chips and buttons may sit in nested widgets, so their corners are mapped to the room
            // before they are compared with its rectangle.
            const QRect inRoom(w->mapTo(room, QPoint(0, 0)), w->size());
            EXPECT_TRUE(room->rect().contains(inRoom)) << qPrintable(w->objectName());
        }
    }
    EXPECT_GT(bar->height(), closedHeight); // the four lines still need more room
}

TEST_F(RoomTest, OpenedForItsSettingsTheRoomShowsThemOverItself)
{
    ChatRoomPage* room = openRoom(record(), true);
    // Nothing is pressed: the room itself must bring the settings page to the front. The wait
    // allows it to do so after it has been shown.
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<GroupChatSettingsPage*>(nav->currentPage()) != nullptr; }, 2000));
    (void)room;
}

TEST_F(RoomTest, TheMoreButtonOpensSettingsAndItsLongPressTheLastContext)
{
    ChatRoomPage* room = openRoom(record());
    // The signal is emitted directly, so the test does not have to hold the button down for the
    // length of a long press.
    Q_EMIT room->moreButton()->longPressed();
    QCoreApplication::processEvents();
    auto* inspector = qobject_cast<ContextDebugDialog*>(nav->currentPage());
    ASSERT_NE(inspector, nullptr);
    EXPECT_TRUE(inspector->bodyText().contains("No context messages, please send message first"));
    // The first inspector is removed, so the one found after the turn is a new dialog and not the
    // old one still showing its empty text.
    nav->popRoute(inspector);
    QCoreApplication::processEvents();

    // Only Bob is mentioned, so the turn makes one reply and the last context is certain to be the
    // one sent for him.
    send(room, "@Bob hi");
    Q_EMIT room->moreButton()->longPressed();
    QCoreApplication::processEvents();
    inspector = qobject_cast<ContextDebugDialog*>(nav->currentPage());
    ASSERT_NE(inspector, nullptr);
    // Bob's request: its messages and their total.
    const Json& last = room->engine()->lastContextMessages();
    ASSERT_FALSE(last.empty());
    // The inspector keeps one token count for each message of the request, so the two sizes must
    // agree.
    EXPECT_EQ(inspector->messageTokens().size(), qsizetype(last.size()));
    EXPECT_TRUE(inspector->bodyText().contains("Bob"));
    nav->popRoute(inspector);
    QCoreApplication::processEvents();

    Q_EMIT room->moreButton()->tapped();
    QCoreApplication::processEvents();
    EXPECT_NE(qobject_cast<GroupChatSettingsPage*>(nav->currentPage()), nullptr);
}

// ---- settings page ----------------------------------------------------------------------

TEST_F(RoomTest, ChipsActAtOnceOnTheRoom)
{
    StorageService storage;
    storage.saveMaskConfigs(Json::array({Json{{"id", "k1"}, {"name", "Knight"}, {"avatar", ""}},
                                         Json{{"id", "k2"}, {"name", "Sage"}, {"avatar", ""}}}));
    // The second account differs from the first in id, name and model, so the model name found in
    // the chat record tells which account is in use.
    Json second = account(server, "m2");
    second["id"] = "api-2";
    second["name"] = "Second";
    Json first = account(server);
    first["name"] = "First";
    // Masks and accounts are stored before the settings page is built, as it makes its chips when
    // it is constructed.
    storage.saveApiConfigs(Json::array({first, second}));
    ChatRoomPage* room = openRoom(record());
    // The page shares the room's engine and save() is not called, so the changes seen below come
    // from the taps alone.
    GroupChatSettingsPage page(room->engine());
    ASSERT_EQ(page.maskChips().size(), 2);
    ASSERT_EQ(page.apiChips().size(), 2);
    EXPECT_TRUE(page.apiChips()[0]->isChecked()); // the chat's account

    page.tapMaskChip("k2");
    EXPECT_EQ(jsonString(room->engine()->chatRecord()["mask"], "name"), "Sage");
    EXPECT_TRUE(page.maskChips()[1]->isChecked());
    EXPECT_EQ(room->engine()->userName(), "Sage");
    // A mask is optional, so a second tap takes it off and its key leaves the record altogether.
    // An account is not: tapping the chosen one again, below, keeps it.
    page.tapMaskChip("k2"); // deselects
    EXPECT_FALSE(room->engine()->chatRecord().contains("mask"));
    EXPECT_FALSE(page.maskChips()[1]->isChecked());

    page.tapApiChip("api-1"); // the chosen one: nothing changes
    EXPECT_TRUE(page.apiChips()[0]->isChecked());
    EXPECT_EQ(jsonString(room->engine()->chatRecord()["api"], "chatModel"), "m1");
    page.tapApiChip("api-2");
    EXPECT_TRUE(page.apiChips()[1]->isChecked());
    EXPECT_FALSE(page.apiChips()[0]->isChecked());
    EXPECT_EQ(jsonString(room->engine()->chatRecord()["api"], "chatModel"), "m2");
}

TEST_F(RoomTest, SaveStoresTheBackgroundStreamingAndPrompt)
{
    ChatRoomPage* room = openRoom(record());
    // Shown through the navigation, unlike the pages built on the stack in other tests, because
    // save() has to close it and lead back to the room.
    auto* page = show(new GroupChatSettingsPage(room->engine()));
    page->setBlur(7);
    page->setOpacity(0.5);
    page->setStreaming(false);
    EXPECT_EQ(page->blurNote()->text(), "Background blur strength  7.0");
    EXPECT_EQ(page->opacityNote()->text(), "Background opacity  50%");
    // The blanks around the prompt are there to be trimmed: "Stay brief." is what must be stored.
    page->findChild<QPlainTextEdit*>()->setPlainText("  Stay brief.  ");
    page->save();
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->currentPage(), room); // the page closed

    const Json stored = StorageService().getChatMetaData("g1").value();
    EXPECT_DOUBLE_EQ(stored["background_blur"].get<double>(), 7.0);
    EXPECT_DOUBLE_EQ(stored["background_opacity"].get<double>(), 0.5);
    EXPECT_FALSE(stored["enable_streaming"].get<bool>());
    // Neither the record nor this test sets a ratio, so 100 is what saving stores when none was
    // chosen.
    EXPECT_DOUBLE_EQ(stored["chat_display_ratio"].get<double>(), 100.0);
    EXPECT_EQ(jsonString(stored, "system_prompt"), "Stay brief.");
    // The open room must follow at once, so the engine is checked as well as the stored record.
    EXPECT_DOUBLE_EQ(room->engine()->backgroundOpacity(), 0.5);
    EXPECT_FALSE(room->engine()->enableStreaming());
}

TEST_F(RoomTest, HistoryFieldsFallBackToFiveAndFiveThousand)
{
    struct Case {
        const char* count;
        const char* tokens;
        std::pair<int, int> expected;
    };
    // Each field falls back by itself: "8" with an empty second field gives 8 and 5000, and "x",
    // which is no number, gives 5 beside a valid 300. "0" is a valid count and is kept, not taken
    // for an empty field.
    for (const Case& c : std::vector<Case>{{"", "", {5, 5000}}, {"0", "12", {0, 12}}, {"8", "", {8, 5000}}, {"x", "300", {5, 300}}}) {
        SCOPED_TRACE(std::string(c.count) + "/" + c.tokens);
        EXPECT_EQ(GroupChatSettingsPage::parseHistoryFields(c.count, c.tokens), c.expected);
    }
    ChatRoomPage* room = openRoom(record());
    GroupChatSettingsPage page(room->engine());
    page.applyHistoryFields("3", "");
    EXPECT_EQ(room->engine()->historyCount(), 3);
    EXPECT_EQ(room->engine()->maxTokens(), 5000);
    // The getters take no chat id: these two limits are stored for group chats as a whole, not in
    // the record of this one.
    EXPECT_EQ(StorageService().getGroupChatHistoryCount(), 3);
    EXPECT_EQ(StorageService().getGroupChatMaxTokens(), 5000);
    EXPECT_EQ(page.historySummary(), "Current settings: each role history message count 3, maximum upstream word count 5000");
}

TEST_F(RoomTest, OnlyTheExactWordResetsTheChat)
{
    ChatRoomPage* room = openRoom(record());
    send(room, "@Alice hi");
    // The user's message and Alice's reply. The count must still be 2 after each wrong word.
    ASSERT_EQ(StorageService().getChatMessages("g1").size(), 2u);
    GroupChatSettingsPage page(room->engine());
    // Neither letter case nor a blank at either end is forgiven, so the word must not be trimmed
    // or lowered before it is compared.
    for (const char* wrong : {"Reset", " reset", "reset "}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(page.resetWithWord(wrong));
        EXPECT_EQ(StorageService().getChatMessages("g1").size(), 2u);
    }
    EXPECT_TRUE(page.resetWithWord("reset"));
    EXPECT_TRUE(StorageService().getChatMessages("g1").empty());
    // Storage is empty as soon as the call returns, but the engine's own list may follow later,
    // hence the wait.
    EXPECT_TRUE(waitUntil([&] { return room->engine()->messages().empty(); }, 2000));
}

// ---- the request-context inspector -----------------------------------------------------------

TEST_F(RoomTest, TheInspectorCountsShowsAndCopiesTheTabShown)
{
    // A marker: if it is still on the clipboard after copyAll(), nothing was copied over it.
    QApplication::clipboard()->setText("before");
    ContextDebugDialog empty(Json::array(), true);
    // Three tokens belong to the request as a whole, so even an empty list counts 3.
    EXPECT_EQ(empty.headerTrailing(), "~ Total tokens: 3 (cl100k_base)");
    empty.copyAll();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(ToastUtils::currentText(), "No context messages to copy");

    const std::string longText(5000, 'x');
    const Json messages = Json::array({Json{{"role", ""}, {"content", ""}}, Json{{"role", "user"}, {"content", longText}}});
    ContextDebugDialog d(messages, true);
    ASSERT_EQ(d.messageTokens().size(), 2);
    EXPECT_EQ(d.messageTokens()[0], 3);
    // The request's own 3 are added once to the counts of the messages. A message with an empty
    // role and empty content already costs 3, so that one alone would make a total of 6.
    const qsizetype total = 3 + d.messageTokens()[0] + d.messageTokens()[1];
    EXPECT_EQ(d.headerTrailing(), QString("~ Total tokens: %1 (cl100k_base)").arg(total));
    EXPECT_TRUE(d.bodyText().contains(QString::fromStdString(longText))); // never shortened
    d.copyAll();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("Role: \nContent: \ntokens: 3\n\nRole: user\nContent: xxx"));
    EXPECT_TRUE(copied.endsWith(QString("\n\nTotal tokens: %1 (cl100k_base)").arg(total)));

    // The log tab: its lines, and the copy takes the log.
    ThinkingLog::clear();
    d.selectTab(1);
    EXPECT_EQ(d.headerTitle(), "Thinking log proceed");
    EXPECT_TRUE(d.bodyText().contains("No thinking log, please send message first"));
    d.copyAll();
    EXPECT_EQ(ToastUtils::currentText(), "No thinking logs to copy");
    ThinkingLog::log("step one");
    ThinkingLog::log("step two");
    // Selected again to make the dialog read the log anew, as both lines were written after the
    // tab was first shown.
    d.selectTab(1);
    EXPECT_EQ(d.headerTrailing(), "2 logs");
    d.copyAll();
    EXPECT_EQ(QApplication::clipboard()->text(), "step one\nstep two");
    ThinkingLog::clear();
}

TEST_F(RoomTest, ARolesPictureFromTheWebIsDrawnOnceItArrives)
{
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buffer, "PNG"));
    FakeResponse picture;
    picture.contentType = "image/png";
    picture.body = png.toStdString();
    // The delay keeps the picture away while the room opens, so the "missing picture" state can be
    // seen before it arrives.
    picture.delayMs = 200;
    // Registered before the room is opened, because the room asks for the picture as it opens.
    server.reply("GET", "/bg.png", picture);
    Json roles = Json::array({member("Alice"), member("Bob")});
    roles[1]["background"] = ss(server.url("/bg.png"));
    ChatRoomPage* room = openRoom(record(roles, "g-web"));
    EXPECT_EQ(room->backgroundLayers(), QStringList{"missing picture"}) << "dark while it loads";
    // The change must come without any action on the room: the arrival of the picture alone has to
    // update the layers.
    ASSERT_TRUE(waitUntil([&] { return room->backgroundLayers() == QStringList{"picture"}; }, 5000));
    QImage shot(room->size(), QImage::Format_ARGB32);
    room->render(&shot);
    EXPECT_GT(QColor(shot.pixel(200, 400)).red(), 150);
}
