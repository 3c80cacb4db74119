#include "ui/shell/DesktopPlatform.h"
#include "core/common/AppPaths.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

TEST(DesktopPlatform, TextSharesGoToTheClipboardAndAFileShareWithoutFilesSharesItsText)
{
    QWidget window;
    installDesktopPlatform(&window);
    EXPECT_EQ(Platform::sharer().shareText("hello", "subject"), ShareStatus::success);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
    EXPECT_EQ(Platform::sharer().shareFiles({}, "s", "fallback text"), ShareStatus::success);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "fallback text");
    EXPECT_EQ(Platform::sharer().shareFiles({}, "s", ""), ShareStatus::unavailable);
}

TEST(DesktopPlatform, WindowBackendMovesResizesCentresAndReportsEndedMoves)
{
    QWidget window;
    auto backend = std::make_unique<WidgetWindowBackend>(&window);
    WidgetWindowBackend& b = *backend;
    b.setSize(QSize(400, 600));
    EXPECT_EQ(b.size(), QSize(400, 600));
    b.setAlwaysOnTop(true);
    EXPECT_TRUE(b.isAlwaysOnTop());
    b.showAndFocus();
    EXPECT_TRUE(window.isVisible()) << "still shown after the flag change";
    int moves = 0, resizes = 0;
    QObject::connect(&b, &WindowBackend::moveEnded, [&] { ++moves; });
    QObject::connect(&b, &WindowBackend::resizeEnded, [&] { ++resizes; });
    b.setPosition(QPoint(30, 40));
    b.setPosition(QPoint(31, 41));
    b.setSize(QSize(420, 610));
    ASSERT_TRUE(waitUntil([&] { return moves > 0 && resizes > 0; }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(moves, 1) << "a burst of moves ends once";
    EXPECT_EQ(resizes, 1);
    b.setAlwaysOnTop(false);
    EXPECT_FALSE(b.isAlwaysOnTop());
    b.center();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(b.position().x() + 210 - area.center().x()), 2);
}

TEST(DesktopPlatform, ASharedFileIsSavedWhereTheUserChoosesAndTheSharerSaysWhere)
{
    // The desktop's sharer over the recording picker: the user's answers come from the picker
    // seam, as the real picker's dialogs would give them.
    Platform::setSharer(makeDesktopSharer());
    RecordingPicker& picker = RecordingPlatform::picker();
    Sharer& sharer = Platform::sharer();
    const QString downloads = AppPaths::tempDir() + "/fresh/Downloads";
    AppPaths::setDownloadsDir(downloads);
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    const QString source = AppPaths::tempDir() + "/book.json";
    write(source, "{\"a\":1}");
    QDir().mkpath(downloads);
    const QString target = downloads + "/chosen.json";
    write(target, "old"); // an existing file the user chose to replace

    picker.answers = {target};
    EXPECT_EQ(sharer.shareFiles({ShareFile{source, "book.json", "application/json"}}, "Export", ""), ShareStatus::success);
    EXPECT_EQ(picker.titles, QStringList{"Export"});
    EXPECT_EQ(picker.suggestedNames, QStringList{"book.json"}) << "the save chooser is offered the shared name";
    EXPECT_EQ(sharer.savedFiles(), QStringList{target});
    EXPECT_EQ(read(target), "{\"a\":1}");

    // No display name: the file's own name is offered; no subject: the chooser says "Save".
    picker.answers = {""};
    EXPECT_EQ(sharer.shareFiles({ShareFile{source, "", ""}}, "", ""), ShareStatus::dismissed);
    EXPECT_EQ(picker.titles.last(), "Save");
    EXPECT_EQ(picker.suggestedNames.last(), "book.json");
    EXPECT_TRUE(sharer.savedFiles().isEmpty()) << "a cancelled save reports no file";
    EXPECT_FALSE(sharer.sharedTextOnly());

    // Several files go into one chosen folder; the chooser opens in the downloads folder,
    // made when missing.
    const QString second = AppPaths::tempDir() + "/notes.txt";
    write(second, "notes");
    ASSERT_TRUE(QDir(AppPaths::tempDir() + "/fresh").removeRecursively());
    const QString folder = AppPaths::tempDir() + "/picked";
    QDir().mkpath(folder);
    picker.answers = {folder};
    EXPECT_EQ(sharer.shareFiles({ShareFile{source, "book.json", ""}, ShareFile{second, "", ""}}, "Export", ""), ShareStatus::success);
    ASSERT_EQ(picker.startDirs.size(), 1);
    EXPECT_EQ(QDir(picker.startDirs.first()).absolutePath(), QDir(downloads).absolutePath());
    EXPECT_TRUE(QDir(downloads).exists());
    EXPECT_EQ(sharer.savedFiles(), (QStringList{folder + "/book.json", folder + "/notes.txt"}));
    EXPECT_EQ(read(folder + "/notes.txt"), "notes");

    // A file that cannot be copied where chosen (here: its source is gone): its text goes to
    // the clipboard, and the sharer says that only the text went; without a text to fall back
    // on, the share fails instead of claiming success.
    ASSERT_TRUE(QFile::remove(source));
    picker.answers = {downloads + "/second.json"};
    EXPECT_EQ(sharer.shareFiles({ShareFile{source, "book.json", "application/json"}}, "Export", "the text"), ShareStatus::success);
    EXPECT_TRUE(sharer.sharedTextOnly());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "the text");
    EXPECT_TRUE(sharer.savedFiles().isEmpty());
    picker.answers = {downloads + "/third.json"};
    EXPECT_THROW(sharer.shareFiles({ShareFile{source, "book.json", ""}}, "Export", ""), std::exception);
    // A failed copy over a file the user has keeps that file as it was.
    write(target, "the user's file");
    picker.answers = {target};
    EXPECT_THROW(sharer.shareFiles({ShareFile{source, "book.json", ""}}, "Export", ""), std::exception);
    EXPECT_EQ(read(target), "the user's file");
}

// Toggling "Always on Top" from the keyboard re-shows the window; it keeps the keyboard: the
// window is active again and the switch that was toggled still has the focus, so Tab goes on.
TEST(WidgetWindowBackendTest, AlwaysOnTopGivesTheWindowAndTheFocusBack)
{
    QWidget window;
    auto* v = new QVBoxLayout(&window);
    auto* before = new QPushButton("Before", &window);
    auto* toggle = new QCheckBox("Always on Top", &window);
    auto* after = new QPushButton("After", &window);
    v->addWidget(before);
    v->addWidget(toggle);
    v->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    toggle->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(toggle->hasFocus());
    WidgetWindowBackend b(&window);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        b.setAlwaysOnTop(on);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(b.isAlwaysOnTop(), on);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(QApplication::activeWindow(), &window);
        EXPECT_EQ(QApplication::focusWidget(), toggle);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(toggle, &tab);
        EXPECT_EQ(QApplication::focusWidget(), after) << "Tab goes on from the switch";
        toggle->setFocus(Qt::TabFocusReason);
    }
}

// The window may go before its placement does (the application quitting): every question then
// has an empty answer and every request does nothing.
TEST(WidgetWindowBackendTest, AWindowThatIsGoneAnswersEmptyAndTakesNoRequest)
{
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    window->show();
    WidgetWindowBackend b(window.get());
    window.reset();
    EXPECT_EQ(b.size(), QSize());
    EXPECT_EQ(b.position(), QPoint());
    EXPECT_EQ(b.frameMargins(), QMargins());
    EXPECT_FALSE(b.isAlwaysOnTop());
    b.setSize(QSize(500, 500));
    b.setPosition(QPoint(10, 10));
    b.center();
    b.setAlwaysOnTop(true);
    b.showAndFocus();
    b.startDragging();
    EXPECT_FALSE(b.isAlwaysOnTop());
}

// A pick of several files is remembered as a pick of one is: the next chooser of files starts in
// their folder. The chooser is Qt's own dialog here, answered from inside its loop as a user would.
TEST(DesktopPlatform, APickOfSeveralFilesIsRememberedForTheNextChooser)
{
    QWidget window;
    installDesktopPlatform(&window);
    QTemporaryDir folder;
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QString startedIn;
    bool pick = true;
    std::function<void()> answer = [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        if (!dialog) {
            QTimer::singleShot(20, answer);
            return;
        }
        startedIn = dialog->directory().absolutePath();
        if (!pick) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder.path());
        dialog->selectFile("\"a.txt\" \"b.txt\"");
        static_cast<QDialog*>(dialog)->accept(); // as its Open button does
    };
    QTimer::singleShot(0, answer);
    const QStringList picked = Platform::picker().pickFiles("Import", {"Text (*.txt)"});
    EXPECT_EQ(picked.size(), 2) << picked.join(", ").toStdString();
    EXPECT_NE(QDir(startedIn), QDir(folder.path())) << "the first chooser starts elsewhere";

    pick = false;
    QTimer::singleShot(0, answer);
    EXPECT_TRUE(Platform::picker().pickFiles("Import", {"Text (*.txt)"}).isEmpty());
    EXPECT_EQ(QDir(startedIn), QDir(folder.path()));
}
