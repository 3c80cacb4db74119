/*
 * Drives a video selector through its dialogs as a user would and checks the text on its box, the
 * value it keeps and the values it reports. The dialogs are coroutines: a test spawns one, waits
 * until the navigator shows it, presses something and then waits for the report or for the dialog
 * to close. File picking is answered by a recorded platform, and messages are read back from the
 * toast host. Both the host and the navigator are registered globally, so the helper struct sets
 * them up and takes them down for each test.
 */
#include "MediaUiSupport.h"
#include "core/shell/AppErrorHandler.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/media/VideoSelector.h"
#include "ui/shell/ToastUtils.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include "support/UiTestHelpers.h"
#include <QPushButton>
#include <QRegularExpression>

namespace {
// A selector in a shown window with a navigator for its dialogs; every report is recorded.
struct Shown {
    // The navigator and the toast host are its children and are deleted with it.
    QWidget window;
    Navigator* nav = new Navigator(&window);
    ToastHost* host = new ToastHost(&window);
    QStringList reports;
    VideoSelector* selector;
    // The value given here is the one the selector starts with; it is not a report, so reports
    // begins empty.
    explicit Shown(const QString& value = QString())
    {
        ToastUtils::setHost(host);
        Navigator::setRoot(nav);
        auto* page = new QWidget;
        selector = new VideoSelector(value, tx("Standing video", "站立视频"), tx("The background video while the role stands", "角色站立时的背景视频"),
                                     [this](const QString& v) { reports << v; }, page);
        selector->setGeometry(0, 0, 400, 200);
        nav->push(page);
        window.resize(420, 800);
        nav->resize(420, 800);
        window.show();
    }
    ~Shown()
    {
        // The global pointers are cleared while their objects still exist, since the window is
        // destroyed only after this body.
        ToastUtils::setHost(nullptr);
        Navigator::setRoot(nullptr);
    }
    // Waits for a dialog to come up and gives null when none does, so callers can assert on the
    // result.
    PopupDialog* dialog() { return waitUntil([&] { return nav->topDialog() != nullptr; }) ? nav->topDialog() : nullptr; }
    // Opens the source dialog as a tap on the box does.
    PopupDialog* openSources()
    {
        // The coroutine stays suspended while its dialog is open, so it is spawned and not waited
        // for.
        AppErrorHandler::spawn(selector->showSourceDialog());
        return dialog();
    }
    // The texts of the source rows in the open dialog. Rows are known by object name, which leaves
    // out the other buttons of the card.
    QStringList rows()
    {
        QStringList out;
        for (QPushButton* b : nav->topDialog()->card()->findChildren<QPushButton*>())
            if (b->objectName() == "album" || b->objectName() == "url" || b->objectName() == "clear") out << b->text();
        return out;
    }
    void choose(const QString& row)
    {
        for (QPushButton* b : nav->topDialog()->card()->findChildren<QPushButton*>())
            if (b->text() == row) {
                b->click();
                // Leaves the loop at once: the click may close the dialog that owns the remaining
                // buttons.
                return;
            }
        ADD_FAILURE() << "no row " << row.toStdString();
    }
};
}

using VideoSelectorTest = MediaTest;

TEST_F(VideoSelectorTest, TheBoxSaysWhatIsChosen)
{
    // 31 characters of address and 29 of filling. The box shows the first 40 and three dots, while
    // the short address below is shown whole.
    const QString sixty = "https://cdn.example.com/videos/" + QString(29, 'a');
    ASSERT_EQ(sixty.size(), 60);
    struct Case {
        QString value;
        QString text;
        bool address;
    } cases[] = {
        {"", "Click to select Standing video", false},
        {"rel://video_1700000000000.mp4", "Video selected: video_1700000000000.mp4", false},
        {sixty, "Video URL set: " + sixty.left(40) + "...", true},
        {"https://v/a.mp4", "Video URL set: https://v/a.mp4", true},
        {"httpish-name.mp4", "Video URL set: httpish-name.mp4", true}, // begins with "http": an address
    };
    for (const Case& c : cases) {
        // No callback is needed, as nothing is chosen here.
        VideoSelector s(c.value, "Standing video", "hint", nullptr);
        EXPECT_EQ(s.displayText(), c.text) << c.value.toStdString();
        EXPECT_EQ(s.isAddress(), c.address) << c.value.toStdString();
    }
    UiLanguage::setChinese(true);
    // New selectors are made after the switch, so their texts are built in the new language.
    EXPECT_EQ(VideoSelector("", "站立视频", "", nullptr).displayText(), "点击选择站立视频");
    EXPECT_EQ(VideoSelector("rel://video_1.mp4", "站立视频", "", nullptr).displayText(), "已选择视频: video_1.mp4");
    EXPECT_EQ(VideoSelector("https://v/a.mp4", "站立视频", "", nullptr).displayText(), "已设置URL: https://v/a.mp4");
}

TEST_F(VideoSelectorTest, AnAddressIsCheckedAndStoredTrimmed)
{
    Shown s;
    PopupDialog* sources = s.openSources();
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->titleLabel()->text(), "Select Standing video");
    EXPECT_EQ(s.rows(), (QStringList{"Select video from album", "Input video URL"})) << "nothing to clear yet";
    s.choose("Input video URL");
    // The source dialog may still be on top for a moment, so this waits for a different one.
    ASSERT_TRUE(waitUntil([&] { return s.nav->topDialog() && s.nav->topDialog() != sources; }));
    PopupDialog* ask = s.nav->topDialog();
    EXPECT_EQ(ask->titleLabel()->text(), "Input Standing video URL");
    EXPECT_TRUE(ask->allText().contains("Support format: MP4, MOV, AVI, WebM, etc.\nEnsure the URL can be accessed"));

    struct Refused {
        // What is typed and the message it must bring. Blank text has its own message, and an
        // address with a capital HTTPS is refused like an ftp one.
        QString typed, toast;
    } refused[] = {{"   ", "Please input video URL"},
                   {"HTTPS://v/a.mp4", "Please input valid HTTP or HTTPS URL"},
                   {"ftp://v/a.mp4", "Please input valid HTTP or HTTPS URL"}};
    for (const Refused& r : refused) {
        ask->typeText(r.typed);
        ASSERT_TRUE(ask->press("Confirm"));
        EXPECT_EQ(ToastUtils::currentText(), r.toast) << r.typed.toStdString();
        EXPECT_FALSE(ask->isClosed()) << "the dialog stays open";
        EXPECT_EQ(ask->card()->findChild<QPlainTextEdit*>()->toPlainText(), r.typed) << "with the text as typed";
    }
    // None of the refused texts may have reached the callback.
    EXPECT_TRUE(s.reports.isEmpty());
    // Spaces on both sides: they are cut from the value and the report, but stay in the text the
    // field remembers.
    ask->typeText("  https://cdn.example.com/a.mp4 ");
    ASSERT_TRUE(ask->press("Confirm"));
    ASSERT_TRUE(waitUntil([&] { return !s.reports.isEmpty(); }));
    EXPECT_EQ(s.reports, QStringList{"https://cdn.example.com/a.mp4"});
    EXPECT_EQ(s.selector->value(), "https://cdn.example.com/a.mp4");
    EXPECT_EQ(s.selector->displayText(), "Video URL set: https://cdn.example.com/a.mp4");

    // The field keeps what was typed for the next time.
    ASSERT_TRUE(waitUntil([&] { return s.nav->topDialog() == nullptr; }));
    AppErrorHandler::spawn(s.selector->showUrlDialog());
    ASSERT_TRUE(s.dialog());
    EXPECT_EQ(s.nav->topDialog()->card()->findChild<QPlainTextEdit*>()->toPlainText(), "  https://cdn.example.com/a.mp4 ");
    ASSERT_TRUE(s.nav->topDialog()->press("Cancel"));
    ASSERT_TRUE(waitUntil([&] { return s.nav->topDialog() == nullptr; }));
    EXPECT_EQ(s.reports.size(), 1) << "cancelling changes nothing";
}

TEST_F(VideoSelectorTest, TheAddressFieldWrapsUpToThreeLinesAndEnterConfirms)
{
    Shown s;
    AppErrorHandler::spawn(s.selector->showUrlDialog());
    PopupDialog* ask = s.dialog();
    ASSERT_TRUE(ask);
    // Watched through a QPointer, because the field belongs to a dialog that closes during the
    // test.
    QPointer<QPlainTextEdit> field = ask->card()->findChild<QPlainTextEdit*>("videoUrlField");
    ASSERT_TRUE(field);
    // Line breaks depend on the width, so nothing is measured until the field has been laid out.
    ASSERT_TRUE(waitUntil([&] { return field->isVisible() && field->viewport()->width() > 50; }));
    const int line = field->fontMetrics().lineSpacing();
    ask->typeText("https://v/a.mp4");
    QCoreApplication::processEvents();
    // The height with a single line, frame and margins included. The cases compare only what is
    // added to it.
    const int one = field->height();
    // A text one and a half times the field's width takes two lines; a very long one stops at three.
    // (One unbroken word, so where a word boundary falls cannot add a line.)
    QString two = "a";
    while (field->fontMetrics().horizontalAdvance(two) < field->viewport()->width() * 3 / 2) two += "a";
    const QString many = "https://cdn.example.com/" + QString(600, 'b') + ".mp4";
    struct Case {
        QString text;
        int extraLines;
    } cases[] = {{two, 1}, {many, 2}, {many + "c", 2}};
    for (const Case& c : cases) {
        ask->typeText(c.text);
        QCoreApplication::processEvents();
        EXPECT_EQ(field->height(), one + c.extraLines * line) << c.text.size() << " characters";
    }
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0) << "the rest of a long address scrolls";
    EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0) << "it wraps rather than scrolling sideways";

    ask->typeText("https://v/enter.mp4");
    field->setFocus();
    // In a field of several lines Return would normally break the line; here it must act as
    // Confirm.
    pressKey(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !s.reports.isEmpty(); }));
    EXPECT_EQ(s.reports, QStringList{"https://v/enter.mp4"}) << "Enter confirms";
    ASSERT_TRUE(waitUntil([&] { return s.nav->topDialog() == nullptr; }));
    AppErrorHandler::spawn(s.selector->showUrlDialog());
    ASSERT_TRUE(s.dialog());
    EXPECT_EQ(s.nav->topDialog()->card()->findChild<QPlainTextEdit*>()->toPlainText(), "https://v/enter.mp4") << "and adds no line break";
    ASSERT_TRUE(s.nav->topDialog()->press("Cancel"));
}

TEST_F(VideoSelectorTest, APickedVideoIsCopiedUnderAnMp4NameAndClearingKeepsTheCopy)
{
    // The copy is named after the time in milliseconds, so a fixed clock makes its name known in
    // advance.
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000123LL); });
    // Outside the documents folder and with a capital MOV ending, so both the copying and the new
    // ending can be seen.
    const QString picked = PathUtils::documentsPath() + "/../holiday.MOV";
    // QFile::copy does not overwrite, so a file left by an earlier run would make it fail.
    QFile::remove(picked);
    ASSERT_TRUE(QFile::copy(mediaFixture("standing.mp4"), picked));
    Shown s;
    RecordingPlatform::picker().answers = {picked};
    ASSERT_TRUE(s.openSources());
    s.choose("Select video from album");
    ASSERT_TRUE(waitUntil([&] { return !s.reports.isEmpty(); }));
    EXPECT_EQ(s.reports, QStringList{"rel://video_1700000000123.mp4"});
    const QString copy = PathUtils::documentsPath() + "/video_1700000000123.mp4";
    ASSERT_TRUE(QFileInfo::exists(copy));
    // The copy must match the picked file byte for byte; only its name changes.
    EXPECT_EQ(fixtureBytes("standing.mp4"), [&] { QFile f(copy); f.open(QIODevice::ReadOnly); return f.readAll(); }());
    // Neither the group nor others may read the copy, whatever the rights of the picked file were.
    EXPECT_EQ(QFileInfo(copy).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    EXPECT_EQ(s.selector->displayText(), "Video selected: video_1700000000123.mp4");
    EXPECT_FALSE(s.selector->isAddress());

    // The old dialog must be gone first, or openSources() could return it instead of the new one.
    ASSERT_TRUE(waitUntil([&] { return s.nav->topDialog() == nullptr; }));
    ASSERT_TRUE(s.openSources());
    EXPECT_EQ(s.rows(), (QStringList{"Select video from album", "Input video URL", "Clear video"}));
    s.choose("Clear video");
    ASSERT_TRUE(waitUntil([&] { return s.reports.size() == 2; }));
    // Clearing is reported as an empty value, through the same callback as a choice.
    EXPECT_EQ(s.reports.last(), QString());
    EXPECT_EQ(s.selector->displayText(), "Click to select Standing video");
    EXPECT_TRUE(QFileInfo::exists(copy)) << "the selector deletes nothing";
    ASSERT_TRUE(waitUntil([&] { return s.nav->topDialog() == nullptr; }));
    ASSERT_TRUE(s.openSources());
    // With the value empty again, the row for clearing is gone as well.
    EXPECT_EQ(s.rows(), (QStringList{"Select video from album", "Input video URL"}));
}

TEST_F(VideoSelectorTest, ACancelledOrFailedPickChangesNothing)
{
    // Starts with a value, so the test can see that a failed pick leaves it in place.
    Shown s("https://v/kept.mp4");
    // An empty path is how the picker says that the user cancelled. That is no error, so no
    // message may appear.
    RecordingPlatform::picker().answers = {""};
    s.selector->pickVideo();
    EXPECT_TRUE(s.reports.isEmpty());
    EXPECT_EQ(ToastUtils::currentText(), QString());

    // A path with no file behind it: the pick succeeds and the copying fails.
    RecordingPlatform::picker().answers = {PathUtils::documentsPath() + "/gone.mov"};
    s.selector->pickVideo();
    EXPECT_TRUE(ToastUtils::currentText().startsWith("Select video failed: ")) << ToastUtils::currentText().toStdString();
    EXPECT_GT(ToastUtils::currentText().size(), QString("Select video failed: ").size()) << "with the system's reason";

    // Now the picker itself fails, and its own text has to follow the same opening words.
    RecordingPlatform::picker().failure = "no file dialog";
    s.selector->pickVideo();
    EXPECT_EQ(ToastUtils::currentText(), "Select video failed: no file dialog");
    EXPECT_TRUE(s.reports.isEmpty());
    EXPECT_EQ(s.selector->value(), "https://v/kept.mp4");
    // A failed pick must not leave an empty or partial copy behind.
    EXPECT_TRUE(QDir(PathUtils::documentsPath()).entryList({"video_*"}).isEmpty());
}
