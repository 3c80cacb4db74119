// The moments feed as a user drives it: the rows, a comment answered by the loopback model,
// the settings page, the picture selector and the header picture.
#include "../chat/ChatUiFixture.h"
#include "core/chat/ChatTestSupport.h"
#include "core/common/KivelError.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/moments/MomentsFeed.h"
#include "core/moments/MomentsListModel.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"
#include "support/VisibleTexts.h"
#include "core/l10n/Tx.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/framework/PopupDialog.h"
#include "ui/moments/CharacterMomentsPage.h"
#include "ui/moments/ImageSelectorPage.h"
#include "ui/moments/MomentGalleryPage.h"
#include "core/chatview/RemoteImageCache.h"
#include "ui/moments/MomentsSettingsPage.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QApplication>
#include <QMap>
#include <algorithm>
#include <QVariantAnimation>
#include <QPlainTextEdit>
#include <QNativeGestureEvent>
#include <QGestureEvent>
#include <QPinchGesture>
#include <QBuffer>
#include <QClipboard>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QTextBrowser>
#include <QToolButton>
#include <QWheelEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

using namespace chattest;

namespace {
// Drives the moments feed, its settings, the picture selector and the gallery through real
// widgets, over a local store and a loopback HTTP server. A test stores its moments and registers
// the server's replies first, then open() pushes a page and waits for its feed. Row 0 is the
// header and the newest moment is row 1, which is why many tests act on row 1. Input events are
// sent straight to a widget and handled before the call returns, while timers, animations and
// network answers are awaited. Results are read from the rows, geometry, stored records or grabbed
// pixels.
struct MomentsUi : ChatUiFixture {
    FakeHttpServer model;
    StorageService storage;
    QList<Json> saved;

    void SetUp() override
    {
        ChatUiFixture::SetUp();
        Json api = account(model);
        // The flag is stored as the string "true", not as a boolean. The account leads to the
        // loopback server, so a role's answer comes from the replies a test registers.
        api["isActive"] = "true";
        storage.saveApiConfigs(Json::array({api}));
    }
    // Both time fields get the same value, so the order of the feed follows `ts` alone. The
    // content is derived from the id: "m1" gives "post m1".
    void storeMoment(const char* id, const char* ts, Json comments = Json::array())
    {
        storage.createMoment(Json{{"id", id}, {"role_id", "r1"}, {"role_name", "Alice"}, {"content", std::string("post ") + id},
                                  {"timestamp", ts}, {"created_at", ts}, {"comments", comments}});
    }
    CharacterMomentsPage* open()
    {
        auto* page = new CharacterMomentsPage(Json{{"id", "r1"}, {"name", "Alice"}}, [this](const Json& r) { saved << r; });
        auto t = nav->push(page);
        Q_UNUSED(t);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. On a timeout the caller still gets the page, with its feed
        // not ready.
        EXPECT_TRUE(waitUntil([&] { return page->feed()->isInitialized(); }));
        return page;
    }
    // Collects the kind of each row from top to bottom, so that one comparison checks the order
    // and the number of rows together.
    QList<MomentsListModel::Kind> kinds(CharacterMomentsPage* p)
    {
        QList<MomentsListModel::Kind> out;
        for (int i = 0; i < p->rows()->rowCount(); ++i) out << p->rows()->kind(i);
        return out;
    }
};
using K = MomentsListModel::Kind;

// `held` is the state of the buttons after the event, as Qt defines it: a press passes LeftButton,
// a release passes NoButton. A move has no button of its own, so its button is NoButton whatever
// is held.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
// Waits inside an event loop, so timers, animations and repaints keep running; a plain sleep would
// stop the hold timer that the tests are waiting for.
void pauseFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
// Sends a press with no text and no release, which is enough for keys handled by their code. A
// text field would insert nothing from it.
void key(QWidget* w, int k)
{
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
// Looks through all widgets of the application, as a popup need not be a child of the page. Hidden
// popups are passed over, so null means that none is on screen.
PopupDialog* openPopup()
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* p = qobject_cast<PopupDialog*>(w); p && p->isVisible()) return p;
    return nullptr;
}
// Encodes a picture of one opaque colour in memory. The size decides how it is fitted, and the
// opaque fill lets a test tell picture from clear ground by alpha.
QByteArray png(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}
}

TEST_F(MomentsUi, TheFeedShowsItsRowsAndAnEmptyFeedOffersToGenerate)
{
    auto* empty = open();
    EXPECT_EQ(empty->titleText(), "Alice's moments");
    // Without moments the feed has an empty row after the header and no logo row; the logo closes
    // the list only when there are moments above it.
    EXPECT_EQ(kinds(empty), (QList<K>{K::header, K::empty}));
    nav->pop();
    storeMoment("m1", "2025-01-01T08:00:00.000");
    storeMoment("m2", "2025-01-02T08:00:00.000");
    auto* page = open();
    EXPECT_EQ(kinds(page), (QList<K>{K::header, K::moment, K::moment, K::logo}));
    // m2 is dated a day after m1, so it comes first although it was stored last.
    EXPECT_EQ(jsonString(page->rows()->moment(1), "id"), "m2");
    // The moment row carries its like and comment controls.
    EXPECT_FALSE(page->list()->itemRect(1, "like").isNull());
    page->onRowClicked(1, "like");
    EXPECT_EQ(ToastUtils::currentText(), "Like success");
    // Read back from the store and not from the page, so a like that was only drawn would fail
    // here.
    EXPECT_TRUE(storage.getRoleMoments("r1", 1, 0)[0]["isLiked"].get<bool>());
}

// Publishing and answering are two steps. runTask() waits until the comment is published and the
// bar is closed; the role's answer arrives later and is awaited separately.
TEST_F(MomentsUi, ACommentIsPublishedAndTheRoleAnswersIt)
{
    storeMoment("m1", "2025-01-01T08:00:00.000");
    // Registered before the comment is published, since publishing is what makes the role ask the
    // model for its answer.
    model.reply("POST", "/v1/chat/completions", whole("So glad you like it!"));
    auto* page = open();
    page->onRowClicked(1, "comment");
    ASSERT_TRUE(page->commentBar()->isVisible());
    page->commentField()->setText("Beautiful");
    runTask(page->publishComment());
    EXPECT_FALSE(page->commentBar()->isVisible());
    EXPECT_EQ(ToastUtils::currentText(), "Comment published success");
    // Two comments mean the user's at index 0 and the role's at index 1; the longer limit leaves
    // room for the request to the model.
    ASSERT_TRUE(waitUntil([&] { return page->feed()->moments()[0]["comments"].size() == 2; }, 8000));
    EXPECT_EQ(jsonString(page->feed()->moments()[0]["comments"][1], "user"), "Alice");
    EXPECT_EQ(jsonString(page->feed()->moments()[0]["comments"][1], "content"), "So glad you like it!");
}

TEST_F(MomentsUi, SettingsRefuseAnEmptyKeyWithPicturesOnAndMaskTheKey)
{
    MomentsSettingsModel::Values v;
    v.enableImageGeneration = true;
    int saves = 0;
    auto* page = new MomentsSettingsPage(v, "r1", "Alice", [&](const MomentsSettingsModel::Values&) { ++saves; }, nullptr);
    auto t = nav->push(page);
    Q_UNUSED(t);
    EXPECT_EQ(page->keyField()->echoMode(), QLineEdit::Password);
    // A refused submit must leave the page where it is and must not call the save callback; the
    // count of exactly 1 after the second submit proves the latter.
    EXPECT_FALSE(page->submit());
    EXPECT_EQ(page->keyErrorLabel()->text(), "Unsplash access key cannot be empty");
    EXPECT_EQ(nav->currentPage(), page);
    page->keyField()->setText("abc");
    EXPECT_TRUE(page->hasUnsavedInput());
    // The page is leaving after a successful submit, so it is watched through a guarded pointer.
    // It must still exist just afterwards, or its unsaved state could not be asked. The name hides
    // the fixture's list of the same name.
    QPointer<MomentsSettingsPage> saved(page);
    EXPECT_TRUE(page->submit());
    EXPECT_EQ(saves, 1);
    EXPECT_NE(nav->currentPage(), page);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->hasUnsavedInput()) << "saved, and still counted as unsaved while the page goes";
}

// The background part shows each planned slot with its state, time and notification switch, and
// says how the desktop runs the checks, in the interface's language.
TEST_F(MomentsUi, TheBackgroundPartShowsItsSlotsInTheInterfacesLanguage)
{
    // The three slots differ on purpose: 9 is on with a notification, 13 is off, and 20 is on
    // without a notification. Between them they bring out both state labels and the notification
    // switch.
    storage.saveMomentsAutoConfig("r1", Json{{"enabled", true},
                                             {"groups", Json::array({Json{{"hour", 9.0}, {"enabled", true}, {"notify", true}},
                                                                     Json{{"hour", 13.0}, {"enabled", false}, {"notify", true}},
                                                                     Json{{"hour", 20.0}, {"enabled", true}, {"notify", false}}})}});
    struct Case {
        bool chinese;
        QStringList shown;    // each at least once
        QString twice;        // the label of each enabled slot's time
        const char* timer;    // in the notes
        const char* pictures; // the key's note, pictures on
    };
    const Case cases[] = {
        {false,
         {"Automatic moments", "Enable automatic generation", "When on, moments can be generated at set times", "Time slot 1", "On",
          "Time slot 2", "Off", "Time slot 3", "Send a desktop notification", "Notes"},
         "Generation time", "systemd user timer", "The API key that fetches high-quality pictures"},
        {true,
         {"自动生成朋友圈", "启用自动生成", "开启后可设置定时自动生成朋友圈动态", "时间段 1", "已启用", "时间段 2", "未启用", "时间段 3",
          "发送本地通知", "说明"},
         "生成时间", "systemd 用户定时器", "用于获取高质量配图的API密钥"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chinese ? "Chinese" : "English");
        // Set before the page is built, so that its labels are created in the language of the
        // case.
        UiLanguage::setChinese(c.chinese);
        MomentsSettingsModel::Values v;
        v.enableImageGeneration = true;
        auto* page = new MomentsSettingsPage(v, "r1", "Alice", [](const MomentsSettingsModel::Values&) {}, nullptr);
        auto t = nav->push(page);
        Q_UNUSED(t);
        QCoreApplication::processEvents();
        QStringList texts;
        for (const visibletexts::Shown& shown : visibletexts::shownBy(page)) texts << shown.text;
        // Each wanted text must equal one whole shown text, while the timer's name is looked for
        // inside the joined texts because it stands within a longer note.
        for (const QString& want : c.shown) EXPECT_TRUE(texts.contains(want)) << want.toStdString();
        // Only a slot that is on shows its time: slots 1 and 3 give two labels, and slot 2 gives
        // none.
        EXPECT_EQ(texts.count(c.twice), 2) << "slots 1 and 3 are on";
        const QString all = texts.join('\n');
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.timer)));
        EXPECT_FALSE(all.contains("iOS") || all.contains("Android")) << "a desktop has neither";
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.pictures)));
        nav->pop();
    }
    // The language belongs to the whole process, so it is set back for the tests that follow. The
    // checks above are all EXPECT, so a missing text does not keep this line from running.
    UiLanguage::setChinese(false);
}

// When the periodic task could not be registered, the background part of the settings says
// why: its times would never come.
TEST_F(MomentsUi, SettingsSayWhenTheBackgroundTaskCouldNotBeRegistered)
{
    // Stands in for the registration with the system. An empty `refusal` lets install() succeed,
    // and any other text is thrown as the error the page must show. remove() counts as a failure
    // because the stored role has background moments enabled.
    struct Task : MomentsBackgroundTask {
        QString refusal;
        void install() override
        {
            if (!refusal.isEmpty()) throw KivelError(refusal);
        }
        void remove() override { ADD_FAILURE() << "the role has background moments on"; }
    };
    auto task = std::make_shared<Task>();
    task->refusal = "The program's path cannot be run by a systemd unit: /odd\"path/kivel";
    auto services = MomentAutoScheduler::services();
    // Only the task is exchanged; the other services are passed back as they were.
    services.task = task;
    MomentAutoScheduler::setServices(services);
    storage.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Alice"}}}));
    storage.saveMomentsAutoConfig("r1", Json{{"enabled", true}, {"groups", Json::array()}});
    // Runs after the role and its enabled configuration are stored, because they are what calls
    // for the task to be installed. The refusal is thrown in here and must be kept for the
    // settings page, not escape to the caller.
    MomentAutoScheduler::initialize();
    // The first pass sees the refusal. Its end clears the text and initializes again, so the
    // second pass checks that a later success takes the notice away.
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        auto* page = new MomentsSettingsPage(MomentsSettingsModel::Values(), "r1", "Alice", [](const MomentsSettingsModel::Values&) {}, nullptr);
        auto t = nav->push(page);
        Q_UNUSED(t);
        auto* notice = page->findChild<QLabel*>("momentsBackgroundProblem");
        ASSERT_TRUE(notice);
        // The label exists in both passes and only its visibility changes, which is why finding it
        // proves nothing yet.
        EXPECT_EQ(notice->isVisibleTo(page), refused);
        if (refused) {
            EXPECT_EQ(notice->text(), "Background generation cannot run: " + task->refusal);
        }
        nav->pop();
        // Cleared before the scheduler is initialized again; in the other order the install would
        // be refused once more and the second pass would still find the notice.
        task->refusal.clear();
        MomentAutoScheduler::initialize();
    }
}

TEST_F(MomentsUi, ThePictureSelectorHandsTheTrimmedAddressAfterClosing)
{
    QString chosen;
    ImageSelectorPage::Params p;
    p.title = "Pick";
    p.enableSearch = true; // without a key: no search tab
    p.onImageSelected = [&](const QString& url) { chosen = url; };
    auto* page = new ImageSelectorPage(p);
    auto t = nav->push(page);
    Q_UNUSED(t);
    EXPECT_FALSE(page->tabs()->isVisible());
    // Blanks alone count as no address, so there is nothing to confirm.
    page->urlField()->setText("   ");
    EXPECT_FALSE(page->confirmButton()->isEnabled());
    page->urlField()->setText("  https://pic/a.jpg ");
    page->confirmButton()->click();
    // The page has left the top by the time click() returns, while the callback may come later;
    // that is why the address is awaited and not read at once.
    EXPECT_NE(nav->currentPage(), page);
    ASSERT_TRUE(waitUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, "https://pic/a.jpg");
}

TEST_F(MomentsUi, ACommentOpensItsActionsOnAHeldPressOrItsContextMenuNotOnATap)
{
    // Item keys count comments from 0 and do not use their ids: "c:1" is the second comment, the
    // role's "Thanks!" with id 2.
    storeMoment("m1", "2025-01-01T08:00:00.000",
                Json::array({Json{{"id", 1}, {"user", "ME"}, {"content", "Lovely"}}, Json{{"id", 2}, {"user", "Alice"}, {"content", "Thanks!"}}}));
    auto* page = open();
    QWidget* vp = page->list()->viewport();
    const QRect line = page->list()->itemRect(1, "c:1");
    ASSERT_FALSE(line.isNull());
    // Mouse events are sent to the viewport at this point, so a line outside the visible part
    // would make each case below meaningless.
    ASSERT_TRUE(vp->rect().contains(line.center()));
    const QPoint at = line.center();
    struct Case {
        const char* name;
        std::function<void()> act;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"tap", [&] { mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton); mouse(vp, QEvent::MouseButtonRelease, at, Qt::NoButton);
                       page->onRowClicked(1, "c:1"); }, false},
        {"released before the hold", [&] { mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton); pauseFor(CharacterMomentsPage::kHoldMs / 2);
                                           mouse(vp, QEvent::MouseButtonRelease, at, Qt::NoButton); }, false},
        {"held but moved away", [&] { mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton); mouse(vp, QEvent::MouseMove, at + QPoint(0, 30), Qt::LeftButton); }, false},
        {"held", [&] { mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton); }, true},
        {"context menu", [&] { QContextMenuEvent e(QContextMenuEvent::Mouse, at, vp->mapToGlobal(at)); QCoreApplication::sendEvent(vp, &e); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // Waits past the full hold time in each case. For those that must not open anything, this
        // is what shows that no timer was left running.
        pauseFor(CharacterMomentsPage::kHoldMs + 200);
        PopupDialog* popup = openPopup();
        ASSERT_EQ(popup != nullptr, c.opens);
        if (!popup) continue;
        // The actions are those of the comment under the pointer: the role's, so it can be rewritten.
        QStringList buttons;
        for (auto* b : popup->findChildren<QPushButton*>()) buttons << b->text();
        EXPECT_TRUE(buttons.contains("Regenerate")) << buttons.join(",").toStdString();
        mouse(vp, QEvent::MouseButtonRelease, at, Qt::NoButton);
        popup->closeWith(QVariant());
        // Closing is not immediate, and a popup still on screen would be taken for the result of
        // the next case.
        ASSERT_TRUE(waitUntil([] { return openPopup() == nullptr; }));
    }
}

// Checks the cue twice: first that each way of breaking off a press hides it at once and opens
// nothing, then that an unbroken press fills it forward until the actions open.
TEST_F(MomentsUi, AHeldPressSweepsACueAcrossItsCommentLineUntilTheActionsOpen)
{
    storeMoment("m1", "2025-01-01T08:00:00.000", Json::array({Json{{"id", 1}, {"user", "Alice"}, {"content", "Thanks!"}}}));
    auto* page = open();
    QWidget* vp = page->list()->viewport();
    QWidget* cue = page->holdCue();
    const QRect line = page->list()->itemRect(1, "c:0");
    ASSERT_FALSE(line.isNull());
    const QPoint at = line.center();
    EXPECT_FALSE(cue->isVisible());

    // Let go early, moved away or scrolled: the cue goes with the press.
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"released", [&] { mouse(vp, QEvent::MouseButtonRelease, at, Qt::NoButton); }},
        {"moved away", [&] { mouse(vp, QEvent::MouseMove, at + QPoint(0, 30), Qt::LeftButton); }},
        {"scrolled", [&] {
             // One wheel notch downwards with the left button still held, so the list scrolls
             // under a press that has not ended.
             QWheelEvent w(QPointF(at), QPointF(vp->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(vp, &w);
         }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton);
        ASSERT_TRUE(cue->isVisible());
        EXPECT_TRUE(cue->geometry().contains(line)) << "the cue lies over the held line";
        EXPECT_LT(page->holdProgress(), 1.0);
        end();
        EXPECT_FALSE(cue->isVisible());
        // Longer than the hold, so a timer that survived the broken press would have opened the
        // actions by now.
        pauseFor(CharacterMomentsPage::kHoldMs + 100);
        EXPECT_EQ(openPopup(), nullptr);
        // Ends the press for the cases that did not release it themselves, so the next one starts
        // with the button up.
        mouse(vp, QEvent::MouseButtonRelease, at, Qt::NoButton);
    }

    // Held: the fill grows from the start of the line while the press lasts, and the cue is
    // gone once the actions are open.
    mouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton);
    std::vector<double> seen;
    // The condition runs again and again while waiting, so it also serves to sample the progress.
    // Samples are taken only while the cue is visible, as the value means nothing to the user once
    // it is gone.
    ASSERT_TRUE(waitUntil([&] {
        if (cue->isVisible()) seen.push_back(page->holdProgress());
        return openPopup() != nullptr;
    }, 5000));
    EXPECT_FALSE(cue->isVisible());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the sweep never runs back";
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double v) { return v > 0.0 && v < 1.0; })) << "it is seen part of the way";
    mouse(vp, QEvent::MouseButtonRelease, at, Qt::NoButton);
    openPopup()->closeWith(QVariant());
}

TEST_F(MomentsUi, AnInputBeingTypedInKeepsItsFocusScrolledOutAndTypingBringsItsMomentBack)
{
    // Days 10 to 28 need no padding and give 19 moments, enough to push row 1 out of view when the
    // list is scrolled to its end. The newest, m28, is row 1.
    for (int i = 10; i <= 28; ++i) storeMoment(("m" + std::to_string(i)).c_str(), ("2025-01-" + std::to_string(i) + "T08:00:00.000").c_str());
    auto* page = open();
    CardListView* list = page->list();
    QWidget* vp = list->viewport();
    // Qt gives keyboard focus only within the active window, so without this the wait for the
    // field's focus could time out.
    QApplication::setActiveWindow(&window);
    page->onRowClicked(1, "comment");
    ASSERT_TRUE(page->commentBar()->isVisible());
    QPlainTextEdit* field = page->commentField()->field();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    page->commentField()->setText("half");
    // Puts the caret behind "half", so the letter typed later makes "halfx" and not "xhalf".
    field->moveCursor(QTextCursor::End);

    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // The bar's geometry can be compared with the viewport's rectangle directly because the bar is
    // a child of the viewport.
    ASSERT_FALSE(page->commentBar()->geometry().intersects(vp->rect())) << "scrolled out of view";
    EXPECT_EQ(QApplication::focusWidget(), field) << "the caret stays in the input";

    // The event carries the text "x", since the field inserts the text of a key event and not its
    // code.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QCoreApplication::sendEvent(field, &press);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->commentField()->text(), "halfx");
    EXPECT_TRUE(vp->rect().contains(page->commentBar()->geometry())) << "typing brought the input wholly into view";
    EXPECT_TRUE(page->commentBar()->isVisible());

    // An input not being typed in is put away while out of view and comes back with its text.
    list->setFocus();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->commentBar()->isVisible());
    bar->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->commentBar()->isVisible());
    EXPECT_EQ(page->commentField()->text(), "halfx");
}

TEST_F(MomentsUi, TheCommentInputOpensInsideItsMomentKeepsItsTextAndScrollsWithIt)
{
    // Days 1 to 6 get their leading zero from the literal, so the stamps stay well formed only up
    // to 9. The newest, m6, is row 1.
    for (int i = 1; i <= 6; ++i) storeMoment(("m" + std::to_string(i)).c_str(), ("2025-01-0" + std::to_string(i) + "T08:00:00.000").c_str());
    auto* page = open();
    CardListView* list = page->list();
    const QModelIndex row1 = page->rows()->index(1);
    page->onRowClicked(1, "comment");
    ASSERT_TRUE(page->commentBar()->isVisible());
    EXPECT_EQ(page->commentBar()->parentWidget(), list->viewport());
    // True when the bar lies wholly within the row's item and below its comment control. Both
    // rectangles are in viewport coordinates, so they are read afresh at each call and stay
    // comparable after scrolling.
    auto inside = [&](int row) {
        const QRect item = list->visualRect(page->rows()->index(row));
        const QRect bar = page->commentBar()->geometry();
        return item.contains(bar) && bar.top() > list->itemRect(row, "comment").bottom();
    };
    EXPECT_TRUE(inside(1));
    // The distance from the top of the row to the bar; it must stay the same after the scroll,
    // which shows that the bar moves with its moment instead of floating over the list.
    const int offset = page->commentBar()->y() - list->visualRect(row1).y();
    page->commentField()->setText("half a thought");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->commentBar()->y() - list->visualRect(row1).y(), offset);
    list->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    // Closing by the chip keeps the text; another moment's input starts empty, in that moment.
    page->onRowClicked(1, "comment");
    EXPECT_FALSE(page->commentBar()->isVisible());
    page->onRowClicked(2, "comment");
    ASSERT_TRUE(page->commentBar()->isVisible());
    EXPECT_TRUE(inside(2));
    EXPECT_EQ(page->commentField()->text(), "");
    // Goes straight from one moment's open input to another's, so the first text must have been
    // kept per moment and not in the shared field.
    page->onRowClicked(1, "comment");
    EXPECT_TRUE(inside(1));
    EXPECT_EQ(page->commentField()->text(), "half a thought");
}

namespace {
// How many colours a part of the list shows: one for bare card, many where text is drawn.
int coloursIn(QWidget* viewport, const QRect& r)
{
    // grab() paints child widgets too, so a widget lying over the list is counted unless it is
    // hidden first.
    const QImage shot = viewport->grab(r).toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, y));
    return int(colours.size());
}

// Counts lines after wrapping, over all paragraphs: one long paragraph broken once gives 2. A
// block that has not been laid out yet adds 0.
int lineCount(QTextDocument* doc)
{
    int n = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) n += b.layout()->lineCount();
    return n;
}
} // namespace

// Compares the selectable widget with the text the row draws: same rectangle, same height and same
// wrapping width. Pixel colours then show that only one of the two copies is drawn at a time.
TEST_F(MomentsUi, AMomentTextUnderTheMouseIsSelectableWhereItStandsAndWrapsAsDrawn)
{
    struct Case {
        const char* content;
        const char* copied;
        int minLines;
    } cases[] = {
        {"A quiet morning at the harbour", "A quiet morning at the harbour", 1},
        {"The fishing boats came home late tonight, their lamps swinging over the black water while the gulls "
         "argued on the pier about who had seen the first light",
         "The fishing boats came home late tonight, their lamps swinging over the black water while the gulls "
         "argued on the pier about who had seen the first light",
         2},
        {"Feeling **bold** today", "Feeling bold today", 1},
    };
    // Under the application's theme, whose text fields have a ground, an underline and padding.
    AppTheme::apply(0xFF6750A4);
    struct StyleBack {
        // A destructor resets the style sheet even when a failed ASSERT leaves the test early;
        // otherwise the theme would change the measurements of later tests.
        ~StyleBack() { qApp->setStyleSheet(QString()); }
    } styleBack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Each case uses the id "t" again, which works because the moment is deleted at the end of
        // the pass.
        storage.createMoment(Json{{"id", "t"}, {"role_id", "r1"}, {"role_name", "Alice"}, {"content", c.content}, {"timestamp", "2025-01-01T08:00:00.000"}, {"created_at", "2025-01-01T08:00:00.000"}});
        auto* page = open();
        QWidget* vp = page->list()->viewport();
        const QRect text = page->list()->itemRect(1, "text");
        ASSERT_FALSE(text.isNull());
        ASSERT_GT(coloursIn(vp, text), 1) << "the row draws its text";
        // A move with no button held is a plain hover, which is all it takes to bring up the
        // selectable text.
        mouse(vp, QEvent::MouseMove, text.center(), Qt::NoButton);
        QTextBrowser* sel = page->selectableText();
        ASSERT_TRUE(sel->isVisible());
        EXPECT_EQ(page->selectableTextRow(), 1);
        // The widget is the text, in the text's own place and size, wrapped at the same width
        // into as many lines as the row drew.
        EXPECT_EQ(sel->geometry(), text);
        EXPECT_EQ(sel->viewport()->geometry(), sel->rect()) << "the text is inset from where the row drew it";
        // The document's height may be fractional while the row's rectangle is whole, so it is
        // rounded up before the two are compared.
        EXPECT_EQ(int(std::ceil(sel->document()->size().height())), text.height());
        EXPECT_GE(lineCount(sel->document()), c.minLines);
        EXPECT_EQ(sel->document()->textWidth(), text.width());
        // Under it the row has left its text out: no second copy shows anywhere around it.
        QCoreApplication::processEvents();
        // Hidden only for the count, as the grab would otherwise include it. The events processed
        // just before let the row repaint without its text, and one colour then means bare card.
        sel->hide();
        EXPECT_EQ(coloursIn(vp, text), 1) << "the row still draws the text under the selectable one";
        sel->show();
        sel->selectAll();
        sel->copy();
        // The plain text is copied, so the marks of "**bold**" do not reach the clipboard.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
        // A change of the feed gives the row its text back until the mouse comes back.
        page->onRowClicked(1, "like");
        ASSERT_TRUE(waitUntil([&] { return !sel->isVisible(); }));
        EXPECT_EQ(page->selectableTextRow(), -1);
        QCoreApplication::processEvents();
        // The rectangle is asked for again, since the change of the feed may have laid the row out
        // anew.
        EXPECT_GT(coloursIn(vp, page->list()->itemRect(1, "text")), 1);
        nav->pop();
        storage.deleteMoment("t");
    }
}

TEST_F(MomentsUi, TheAppBarKeepsItsStripAboveTheListAndGoesBack)
{
    auto* page = open();
    QWidget* bar = page->appBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height(), 56);
    // Posts scrolled up never pass under the bar: the list starts below it.
    EXPECT_GE(page->list()->mapTo(page, QPoint(0, 0)).y(), bar->mapTo(page, QPoint(0, 0)).y() + bar->height());
    page->findChild<QToolButton*>("pageBack")->click();
    EXPECT_TRUE(waitUntil([&] { return nav->currentPage() != page; }));
}

// Fitting takes the smaller of the two side ratios and covering the larger; the range runs from
// 0.8 times the first to 2 times the second.
TEST(MomentGallery, ZoomRunsFromFourFifthsOfFittingToTwiceCovering)
{
    struct Case {
        QSizeF picture, view;
        double fit, min, max;
    } cases[] = {
        {{800, 400}, {400, 400}, 0.5, 0.4, 2.0},   // wide picture: fits by width, covers by height
        {{100, 100}, {400, 200}, 2.0, 1.6, 8.0},   // small picture: fitting enlarges it
        {{300, 600}, {300, 600}, 1.0, 0.8, 2.0},   // same shape as the view
    };
    for (const Case& c : cases) {
        // For 800x400 in 400x400 the ratios are 0.5 and 1, so fit is 0.5, min 0.8 * 0.5 = 0.4 and
        // max 2 * 1 = 2. For 100x100 in 400x200 they are 4 and 2, which gives 2, 1.6 and 8.
        const auto r = MomentGalleryPage::zoomRange(c.picture, c.view);
        EXPECT_DOUBLE_EQ(r.fit, c.fit);
        EXPECT_DOUBLE_EQ(r.min, c.min);
        EXPECT_DOUBLE_EQ(r.max, c.max);
    }
}

TEST_F(MomentsUi, TheGalleryZoomsWithinItsRangeSwipesByDraggingAndBouncesAtItsEnds)
{
    const QByteArray bytes = png(400, 200);
    QStringList images;
    for (const char* name : {"/a.png", "/b.png", "/c.png"}) {
        model.reply("GET", name, FakeResponse{200, "image/png", bytes.toStdString()});
        images << model.url(name);
    }
    auto* g = new MomentGalleryPage(images, 0, nullptr);
    auto t = nav->push(g);
    Q_UNUSED(t);
    // The range depends on the size of the picture, so it can be read only once the first one has
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return RemoteImageCache::instance().state(images[0]) == RemoteImageCache::State::ready; }, 5000));
    QWidget* canvas = g->canvas();
    const auto r = g->range();
    ASSERT_GT(r.max, r.fit);
    // A wheel notch is 120 units of angle, so `notches` is scaled by that. Only with Ctrl held
    // does the gallery take it as a zoom.
    auto wheel = [&](int notches, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(canvas->rect().center()), QPointF(canvas->mapToGlobal(canvas->rect().center())), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &e);
    };
    wheel(1, Qt::NoModifier);
    EXPECT_EQ(g->scale(), 0); // a plain wheel does not zoom: the picture still fits
    // Far more notches than the range has room for, so the result shows the upper limit and not
    // the size of a step.
    wheel(30, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(g->scale(), r.max);
    for (int i = 0; i < 40; ++i) key(g, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(g->scale(), r.min);
    key(g, Qt::Key_Plus);
    // One step multiplies the scale by 1.25, counted from the lower limit the minus keys ran into.
    EXPECT_DOUBLE_EQ(g->scale(), r.min * 1.25);
    key(g, Qt::Key_0);

    // While zoomed beyond the view a drag moves the picture, within its edges, not the gallery.
    wheel(30, Qt::ControlModifier);
    const QPoint mid = canvas->rect().center();
    mouse(canvas, QEvent::MouseButtonPress, mid, Qt::LeftButton);
    mouse(canvas, QEvent::MouseMove, mid + QPoint(0, -50), Qt::LeftButton);
    mouse(canvas, QEvent::MouseButtonRelease, mid + QPoint(0, -50), Qt::NoButton);
    EXPECT_EQ(g->index(), 0);
    EXPECT_DOUBLE_EQ(g->panOffset().y(), -50);
    key(g, Qt::Key_0);
    EXPECT_EQ(g->panOffset(), QPointF());

    // Dragging past the first picture follows only part of the way and springs back.
    mouse(canvas, QEvent::MouseButtonPress, mid, Qt::LeftButton);
    mouse(canvas, QEvent::MouseMove, mid + QPoint(100, 0), Qt::LeftButton);
    // A drag of 100 pixels against the end moves the gallery by only 30, three tenths of the way.
    EXPECT_DOUBLE_EQ(g->swipeOffset(), 30);
    mouse(canvas, QEvent::MouseButtonRelease, mid + QPoint(100, 0), Qt::NoButton);
    EXPECT_EQ(g->index(), 0);
    EXPECT_TRUE(waitUntil([&] { return g->swipeOffset() == 0; }));
    // A short drag stays; a long one goes to the next picture, which starts fitted.
    struct Drag {
        // `index` is the picture expected after the drag. A tenth of the width stays at 0, two
        // fifths go to 1 and then 2, and the last drag stays at 2 because there is no further
        // picture.
        int dx, index;
    } drags[] = {{-canvas->width() / 10, 0}, {-canvas->width() * 2 / 5, 1}, {-canvas->width() * 2 / 5, 2}, {-canvas->width() * 2 / 5, 2}};
    for (const Drag& d : drags) {
        mouse(canvas, QEvent::MouseButtonPress, mid, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, mid + QPoint(d.dx, 0), Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, mid + QPoint(d.dx, 0), Qt::NoButton);
        EXPECT_EQ(g->index(), d.index) << d.dx;
        // The next drag must start from rest, so the gallery's slide is awaited before the loop
        // goes on.
        EXPECT_TRUE(waitUntil([&] { return g->swipeOffset() == 0; }));
    }
    EXPECT_EQ(g->scale(), 0);
    key(g, Qt::Key_Left);
    EXPECT_EQ(g->index(), 1);
}

TEST_F(MomentsUi, AZoomStepGlidesAboutThePointerAndAPinchFollowsTheFingers)
{
    model.reply("GET", "/a.png", FakeResponse{200, "image/png", png(400, 200).toStdString()});
    const QString url = model.url("/a.png");
    auto* g = new MomentGalleryPage({url}, 0, nullptr);
    auto t = nav->push(g);
    Q_UNUSED(t);
    ASSERT_TRUE(waitUntil([&] { return RemoteImageCache::instance().state(url) == RemoteImageCache::State::ready; }, 5000));
    QWidget* canvas = g->canvas();
    const auto r = g->range();
    const QPointF centre(canvas->rect().center());
    // Where the picture point under `p` sits, in picture pixels from the picture's centre.
    auto pictureAt = [&](QPointF p) { return (p - centre - g->panOffset()) / (g->scale() > 0 ? g->scale() : r.fit); };

    // A Ctrl+wheel notch: the drawn size glides there, starting from where it was.
    const QPointF pointer = centre + QPointF(canvas->width() / 4.0, 0);
    const QPointF before = pictureAt(pointer);
    QWheelEvent e(pointer, QPointF(canvas->mapToGlobal(pointer.toPoint())), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(canvas, &e);
    // scale() is the target and changes at once, while shownScale() is what is drawn and follows
    // with the animation. Fitting is the start, so one step gives fit * 1.25.
    EXPECT_DOUBLE_EQ(g->scale(), r.fit * 1.25);
    EXPECT_EQ(g->zoomAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_NEAR(g->shownScale(), r.fit, r.fit * 0.05) << "no jump to the new size";
    ASSERT_TRUE(waitUntil([&] { return g->zoomAnimation()->state() != QAbstractAnimation::Running; }));
    EXPECT_DOUBLE_EQ(g->shownScale(), g->scale());
    // The picture point under the pointer stays under it (sideways: the picture is now wider
    // than the view, so nothing clamps that way).
    ASSERT_GT(400 * g->scale(), canvas->width());
    EXPECT_NEAR(pictureAt(pointer).x(), before.x(), 0.01);
    EXPECT_LT(g->panOffset().x(), 0) << "zooming right of the centre moves the picture left";

    // 0 glides back to fitting.
    key(g, Qt::Key_0);
    EXPECT_EQ(g->scale(), 0);
    // The target is already fitting, but the drawn size has yet to glide down to it.
    EXPECT_GT(g->shownScale(), r.fit);
    ASSERT_TRUE(waitUntil([&] { return g->zoomAnimation()->state() != QAbstractAnimation::Running; }));
    EXPECT_DOUBLE_EQ(g->shownScale(), r.fit);

    // A touchpad pinch follows each step at once, within the same range.
    auto pinch = [&](Qt::NativeGestureType type, double value) {
        // A zoom gesture's value is the change of this step, not a total: 0.5 multiplies the scale
        // by 1.5 and -0.5 halves it.
        QNativeGestureEvent n(type, QPointingDevice::primaryPointingDevice(), 2, centre, centre, QPointF(canvas->mapToGlobal(centre.toPoint())), value,
                              QPointF());
        QCoreApplication::sendEvent(canvas, &n);
    };
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, 0.5);
    // No animation may run here, or the picture would lag behind the fingers.
    EXPECT_NE(g->zoomAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(g->shownScale(), r.fit * 1.5);
    // Twenty steps of 1.5 go far beyond the upper limit, and the forty halvings after them far
    // below the lower one, so both ends of the range are met.
    for (int i = 0; i < 20; ++i) pinch(Qt::ZoomNativeGesture, 0.5);
    EXPECT_DOUBLE_EQ(g->scale(), r.max);
    for (int i = 0; i < 40; ++i) pinch(Qt::ZoomNativeGesture, -0.5);
    EXPECT_DOUBLE_EQ(g->scale(), r.min);
    pinch(Qt::EndNativeGesture, 0);

    // A touch-screen pinch: each step carries its change of scale, applied at once too.
    QPinchGesture touch;
    // The flag says which property of the pinch has changed; a handler is free to ignore the scale
    // factor of a gesture that does not carry it.
    touch.setChangeFlags(QPinchGesture::ScaleFactorChanged);
    touch.setScaleFactor(1.5);
    // A pinch's centre is given in screen coordinates, unlike the positions of the mouse events
    // above.
    touch.setCenterPoint(QPointF(canvas->mapToGlobal(centre.toPoint())));
    QGestureEvent ge({&touch});
    QCoreApplication::sendEvent(canvas, &ge);
    // Starts from the lower limit where the touchpad pinch ended, so a factor of 1.5 gives min *
    // 1.5.
    EXPECT_DOUBLE_EQ(g->scale(), r.min * 1.5);
    EXPECT_NE(g->zoomAnimation()->state(), QAbstractAnimation::Running);
}

// Counts how often each row is built once a late picture arrives. Only rows in view may be built
// again; a count for any other row means that the whole list was measured.
TEST_F(MomentsUi, APictureArrivingRedrawsTheRowsShowingItAndMeasuresNoOther)
{
    FakeResponse late{200, "image/png", png(300, 300).toStdString()};
    // The delay of three seconds keeps the picture out until the first drawing is over and the
    // counts have been cleared.
    late.delayMs = 3000; // arrives once the feed is open and drawn
    model.reply("GET", "/late.png", late);
    const QString url = model.url("/late.png");
    // Eighteen moments in January fill the list past the view, and the one with the picture is
    // dated February, so it becomes row 1.
    for (int i = 10; i <= 27; ++i) storeMoment(("m" + std::to_string(i)).c_str(), ("2025-01-" + std::to_string(i) + "T08:00:00.000").c_str());
    storage.createMoment(Json{{"id", "pic"}, {"role_id", "r1"}, {"role_name", "Alice"}, {"content", "with a picture"},
                              {"timestamp", "2025-02-01T08:00:00.000"}, {"created_at", "2025-02-01T08:00:00.000"},
                              {"images", Json::array({url.toStdString()})}});
    auto* page = open();
    CardListView* list = page->list();
    ASSERT_EQ(page->rows()->rowOfMoment("pic"), 1);
    auto counts = std::make_shared<QMap<int, int>>(); // outlives the test while the page is torn down
    QMap<int, int>& built = *counts;
    const auto inner = list->rowBuilder();
    // Wraps the list's own builder: the call is counted and then passed on, so the rows come out
    // as before.
    list->setRowBuilder([counts, inner](const QModelIndex& index, int width) {
        ++(*counts)[index.row()];
        return inner(index, width);
    });
    // Returns an empty item when the row has no such cell, so a null pixmap can mean a missing
    // cell as well as a picture not yet loaded.
    auto cell = [&] {
        for (const CardItem& it : list->rowAt(1).items)
            if (it.key == "img:0") return it;
        return CardItem();
    };
    QCoreApplication::processEvents();
    ASSERT_NE(RemoteImageCache::instance().state(url), RemoteImageCache::State::ready) << "the picture must arrive after this point";
    EXPECT_TRUE(cell().pixmap.isNull());
    // Drops the builds of the first drawing, so that what is counted from here on was caused by
    // the picture.
    built.clear();

    ASSERT_TRUE(waitUntil([&] { return RemoteImageCache::instance().state(url) == RemoteImageCache::State::ready; }, 5000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QMap<int, int> remade = built; // asking the view where rows lie below measures them
    EXPECT_FALSE(cell().pixmap.isNull()) << "the row shows the picture now";
    const QRect view = list->viewport()->rect();
    const int last = page->rows()->rowCount() - 1;
    // Without rows out of view the loop below could not fail, so this condition is checked first.
    ASSERT_FALSE(list->visualRect(page->rows()->index(last)).intersects(view)) << "the feed reaches below the view";
    EXPECT_TRUE(remade.contains(1)) << "the row showing the picture was drawn again";
    for (auto it = remade.cbegin(); it != remade.cend(); ++it)
        EXPECT_TRUE(list->visualRect(page->rows()->index(it.key())).intersects(view))
            << "row " << it.key() << " out of view was made again: the list was measured anew";
}

// Compares pixels of the same control before and after a change. The row that changed must look
// different, and its neighbour must not.
TEST_F(MomentsUi, ARowDrawnOnceAsAPictureIsDrawnAgainWhenItsMomentChanges)
{
    storeMoment("m1", "2025-01-01T08:00:00.000");
    storeMoment("m2", "2025-01-02T08:00:00.000");
    auto* page = open();
    CardListView* list = page->list();
    QWidget* vp = list->viewport();
    auto area = [&](int row, const char* key) { return vp->grab(list->itemRect(row, key)).toImage(); };
    const QImage likeBefore = area(1, "like"), otherBefore = area(2, "like");
    // Drawn again without a change, the picture is the same.
    EXPECT_EQ(area(1, "like"), likeBefore);
    // The like is set on the feed and not by a click, so the row can learn of it only through the
    // feed's own notice of change.
    page->feed()->toggleLike("m2"); // the newest moment is row 1
    QCoreApplication::processEvents();
    EXPECT_NE(area(1, "like"), likeBefore) << "the liked moment shows its new like, not the picture drawn before";
    EXPECT_EQ(area(2, "like"), otherBefore);
}

TEST_F(MomentsUi, AGridPictureIsFittedInsideItsCellAndNeverEnlarged)
{
    model.reply("GET", "/wide.png", FakeResponse{200, "image/png", png(800, 500).toStdString()});
    model.reply("GET", "/small.png", FakeResponse{200, "image/png", png(50, 50).toStdString()});
    const QString wide = model.url("/wide.png"), small = model.url("/small.png");
    storage.createMoment(Json{{"id", "p"}, {"role_id", "r1"}, {"role_name", "Alice"}, {"content", "two"}, {"timestamp", "2025-01-01T08:00:00.000"},
                              {"created_at", "2025-01-01T08:00:00.000"}, {"images", Json::array({wide.toStdString(), small.toStdString()})}});
    auto* page = open();
    ASSERT_TRUE(waitUntil([&] {
        auto& cache = RemoteImageCache::instance();
        return cache.state(wide) == RemoteImageCache::State::ready && cache.state(small) == RemoteImageCache::State::ready;
    }, 5000));
    // The row is built directly, at the width left after the card's margin on both sides, so the
    // cells can be examined without drawing the list.
    const CardRow row = page->buildRow(1, page->list()->viewport()->width() - 2 * CardDelegate::margin());
    auto cell = [&](const QString& key) {
        for (const CardItem& it : row.items)
            if (it.key == key) return it;
        return CardItem();
    };
    // A pixmap is measured in device pixels and a cell in logical ones, so sizes are multiplied by
    // this ratio before they are compared.
    const qreal dpr = page->devicePixelRatioF();
    for (const char* key : {"img:0", "img:1"}) {
        const CardItem it = cell(key);
        ASSERT_FALSE(it.pixmap.isNull()) << key;
        // Exactly the cell, so that the list's covering draw cannot push the picture out of it.
        EXPECT_EQ(it.pixmap.size(), it.rect.size() * dpr) << key;
    }
    // The wide picture spans the cell's width with clear bands above and below; the small one
    // keeps its own size in the middle.
    const QImage w = cell("img:0").pixmap.toImage(), s = cell("img:1").pixmap.toImage();
    // The 800x500 picture is wider than high: in a cell 160 square it would take 160 by 100 and
    // leave 30 clear at the top and bottom. So the top edge is clear, and the left edge at half
    // height is opaque.
    EXPECT_EQ(qAlpha(w.pixel(w.width() / 2, 1)), 0);
    EXPECT_EQ(qAlpha(w.pixel(1, w.height() / 2)), 255);
    EXPECT_EQ(qAlpha(s.pixel(s.width() / 2, s.height() / 2)), 255);
    // The small picture is 50 wide and reaches 25 logical pixels to each side of the middle. Two
    // device pixels further left must be clear, which fails if it was enlarged.
    EXPECT_EQ(qAlpha(s.pixel(s.width() / 2 - 25 * dpr - 2, s.height() / 2)), 0);
}

// In the comment box Enter publishes and Shift+Enter breaks the line, as in the chat input;
// Ctrl+Enter publishes too and never opens the moment's "Edit moment".
TEST_F(MomentsUi, TheCommentBoxTakesEnterAsTheChatInputDoes)
{
    storeMoment("m1", "2025-01-01T08:00:00.000");
    // Publishing makes the role answer, so its reply is ready before the first key is pressed.
    model.reply("POST", "/v1/chat/completions", whole("Thank you!"));
    auto* page = open();
    QApplication::setActiveWindow(&window);
    page->onRowClicked(1, "comment");
    QPlainTextEdit* field = page->commentField()->field();
    field->setFocus();
    typeText(field, "two");
    // With Shift the key must only add a line break; the bar still being open afterwards shows
    // that nothing was published.
    pressKey(field, Qt::Key_Return, Qt::ShiftModifier);
    typeText(field, "lines");
    EXPECT_EQ(page->commentField()->text(), "two\nlines");
    EXPECT_TRUE(page->commentBar()->isVisible());
    pressKey(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !page->commentBar()->isVisible(); }));
    EXPECT_EQ(nav->topDialog(), nullptr) << "Ctrl+Enter opened a dialog";
    // At least one and not exactly one, as the role's answer may already have arrived when the
    // feed is looked at. The user's comment stays at index 0 either way.
    ASSERT_TRUE(waitUntil([&] { return page->feed()->moments()[0]["comments"].size() >= 1; }, 8000));
    EXPECT_EQ(jsonString(page->feed()->moments()[0]["comments"][0], "content"), "two\nlines");

    // An empty box publishes nothing on Enter and types no line break either.
    page->onRowClicked(1, "comment");
    field->setFocus();
    // A published comment closes the bar, so the bar staying open shows that the empty box was
    // refused.
    pressKey(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->commentBar()->isVisible());
    EXPECT_EQ(page->commentField()->text(), "");
    // The role's answer to the published comment ends the work the comment started.
    EXPECT_TRUE(waitUntil([&] { return page->feed()->moments()[0]["comments"].size() >= 2; }, 8000));
}
