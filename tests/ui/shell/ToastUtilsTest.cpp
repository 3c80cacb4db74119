/*
 * Checks the messages laid over the window: how long they stay, which window carries them, what
 * their action does and how long text wraps. The toast functions are static and work on one host,
 * so a new message replaces the one before it, and tests that must see an empty screen call
 * clearSnackBars() first. Tests with a window call start() before showing anything, then read the
 * state back through currentText(), isShowing() and host(). Platform calls such as sharing and
 * revealing go to RecordingPlatform, which supplies canned results and records requests.
 */
#include "ShellFixture.h"
#include "support/UiTestHelpers.h"

#include "core/shell/AppErrorHandler.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/prompt/UiServices.h"
#include "ui/shell/ToastUtils.h"

#include <QDir>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>

// A plain TEST without the fixture, so this test makes no window: the calls must return quietly
// and leave nothing showing.
TEST(ToastUtils, NothingIsShownOrRaisedBeforeTheRootIsOnScreen)
{
    EXPECT_NO_THROW(ToastUtils::showInfo("early"));
    EXPECT_NO_THROW(ToastUtils::showError("early"));
    EXPECT_FALSE(ToastUtils::isShowing());
}

TEST_F(ShellFixture, ANewMessageReplacesTheOneOnScreen)
{
    start();
    ToastUtils::clearSnackBars();
    int pressed = 0;
    ToastUtils::showPersistent("persistent", "Go", [&] { ++pressed; });
    ToastUtils::showInfo("first");
    ToastUtils::showInfo("second");
    EXPECT_EQ(ToastUtils::currentText(), "second");
    EXPECT_EQ(app->findChildren<ToastHost*>().size(), 1) << "one message host: two toasts never overlap";
    // pressAction() returns false when the message on screen has no action, so a button of a
    // replaced message cannot run its callback later.
    EXPECT_FALSE(ToastUtils::host()->pressAction()) << "the replaced persistent message's action is gone";
    EXPECT_EQ(pressed, 0);
}

TEST_F(ShellFixture, DurationsAndColoursByKind)
{
    start();
    // Error time grows with the text but not in proportion: 1 character gives 5000 ms, 200 give
    // 9000 and 2000 give 10000. The last case shows that a duration passed in wins over the 2000
    // ms of an info message.
    struct Case { std::function<void()> show; int ms; };
    const Case cases[] = {
        {[] { ToastUtils::showInfo("i"); }, 2000},
        {[] { ToastUtils::showWarning("w"); }, 3000},
        {[] { ToastUtils::showError("e"); }, 5000},
        {[] { ToastUtils::showError(QString(200, QLatin1Char('e'))); }, 9000},
        {[] { ToastUtils::showError(QString(2000, QLatin1Char('e'))); }, 10000},
        {[] { ToastUtils::showInfo("i", 500); }, 500},
    };
    for (const Case& c : cases) {
        c.show();
        EXPECT_EQ(ToastUtils::host()->durationMs(), c.ms);
    }
    ToastUtils::showInfo("short", 50);
    // Without this check the wait below would pass at once for a toast that was never shown.
    ASSERT_TRUE(ToastUtils::isShowing());
    EXPECT_TRUE(waitUntil([] { return !ToastUtils::isShowing(); }, 2000)) << "an info toast hides by itself";
}

TEST_F(ShellFixture, PersistentStaysUntilItsActionWhichHidesFirstThenRuns)
{
    start();
    // Starts as true so that an action that never runs fails the last check too.
    bool showingWhenRun = true;
    ToastUtils::showPersistent("Please", "OK", [&] { showingWhenRun = ToastUtils::isShowing(); });
    EXPECT_EQ(ToastUtils::host()->durationMs(), 0) << "no timer";
    EXPECT_TRUE(ToastUtils::host()->pressAction());
    EXPECT_FALSE(showingWhenRun);
}

TEST_F(ShellFixture, ErrorFilterAndUncaughtErrorsOnceTheRootIsUp)
{
    start();
    ToastUtils::clearSnackBars();
    // This comes while the screen is empty: a dropped message changes nothing, so with an older
    // toast still up isShowing() would be true. The next message shows that "_server" alone is not
    // enough to be dropped.
    ToastUtils::showError("LateInitializationError: Field '_server@1' has not been initialized.");
    EXPECT_FALSE(ToastUtils::isShowing());
    ToastUtils::showError("only _server");
    EXPECT_EQ(ToastUtils::currentText(), "only _server");
    AppErrorHandler::uncaught("disk full");
    EXPECT_EQ(ToastUtils::currentText(), "Application error: disk full");
}

TEST_F(ShellFixture, MessagesShowOverAFullWindowDialogAndComeBackWhenItCloses)
{
    start();
    auto* dialog = new QDialog(app.get());
    dialog->setModal(true);
    // As large as the window, the dialog would hide a message left on the window, so the host has
    // to move onto it. The half-size dialog in the last test gives the opposite result.
    dialog->resize(app->size());
    dialog->show();
    ASSERT_EQ(QApplication::activeModalWidget(), dialog);
    ToastUtils::showPersistent("Getting model list...", "Got it", [] {});
    ASSERT_TRUE(ToastUtils::isShowing());
    EXPECT_EQ(ToastUtils::host()->window(), dialog) << "over the dialog that covers the window, not under it";
    EXPECT_TRUE(ToastUtils::host()->isVisibleTo(dialog));
    ToastUtils::showError("Failed to get model list: Invalid token");
    EXPECT_EQ(ToastUtils::host()->window(), dialog);
    // Deleting a widget deletes its children, so the host must leave the dialog before that
    // happens.
    delete dialog; // closing it hands the message back to the window
    ASSERT_TRUE(ToastUtils::host()) << "the host outlives the dialog";
    EXPECT_EQ(ToastUtils::host()->window(), app.get());
    EXPECT_TRUE(ToastUtils::isShowing()) << "a message that is not over stays on screen";
    ToastUtils::showInfo("next");
    EXPECT_EQ(ToastUtils::host()->window(), app.get());
}

TEST_F(ShellFixture, AThemedPersistentMessageFollowsAChangeOfTheme)
{
    start();
    // A function and not a stored colour: each call reads the current scheme, so the expected
    // value moves with the theme, as the toast's background must after rebuildAll().
    const auto primary = [] { return AppTheme::color(AppTheme::scheme().primary); };
    ToastUtils::showPersistentThemed("Please add API configuration first", "OK", [] {}, primary, [] { return QColor(Qt::black); });
    EXPECT_EQ(ToastUtils::host()->background(), primary());
    AppTheme::apply(0xFF0EA5E9);
    ViewBinding::rebuildAll();
    EXPECT_EQ(ToastUtils::host()->background(), primary()) << "the sky-blue theme's primary, not gold's";
    ToastUtils::showInfo("plain");
    const QColor info = ToastUtils::host()->background();
    AppTheme::apply(0xFFD4AF37);
    ViewBinding::rebuildAll();
    EXPECT_EQ(ToastUtils::host()->background(), info) << "fixed colours stay fixed";
}

TEST_F(ShellFixture, LongWordsOfAMessageWrapInsteadOfRunningOffItsEdge)
{
    start();
    const QString raw = QStringLiteral("Failed to get model list: Invalid token\nUnsuccessful response: GET http://127.0.0.1:8766/v1/models: "
                                       "status code 401, body: {\"error\":{\"message\":\"Incorrect API key provided\",\"type\":\"invalid_request_error\",\"code\":\"invalid_api_key\"}}");
    ToastUtils::showError(raw);
    EXPECT_EQ(ToastUtils::currentText(), raw) << "the text itself is kept";
    QLabel* label = ToastUtils::host()->findChild<QLabel*>();
    ASSERT_TRUE(label);
    QCoreApplication::processEvents();
    const QFontMetrics fm(label->font());
    // The label can break a line only at white space or at a zero-width space (U+200B), so each
    // piece between them must fit its width. The JSON body has long runs without spaces, which
    // would run off the edge without added break points.
    for (const QString& word : label->text().split(QRegularExpression("[\\s\\x{200B}]"), Qt::SkipEmptyParts))
        EXPECT_LE(fm.horizontalAdvance(word), label->width()) << word.toStdString();
    QString shown = label->text();
    EXPECT_EQ(shown.remove(QChar(0x200B)), raw);
}

TEST_F(ShellFixture, ExportMessagesSayWhereTheFileWentAndShowIt)
{
    start();
    const QString dir = QDir::toNativeSeparators("/home/u/Downloads");
    // With several files the message names the first and counts the rest, so two files give
    // "a.json and 1 more", and the action reveals the first alone.
    const struct {
        QStringList saved; // what sharing reports it saved
        QString text;      // the message shown
        QString revealed;  // what its action shows, empty without one
    } cases[] = {
        {{}, "Export Success", ""},
        {{"/home/u/Downloads/book.json"}, "Export Success: book.json\nFolder: " + dir, "/home/u/Downloads/book.json"},
        {{"/home/u/Downloads/a.json", "/home/u/Downloads/b.json"}, "Export Success: a.json and 1 more\nFolder: " + dir,
         "/home/u/Downloads/a.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ToastUtils::clearSnackBars();
        RecordingPlatform::revealer().revealed.clear();
        RecordingPlatform::sharer().saved = c.saved;
        UiServices::showExported("Export Success");
        EXPECT_EQ(ToastUtils::currentText(), c.text);
        // This check also presses the action, so it must come before the one that reads what was
        // revealed.
        EXPECT_EQ(ToastUtils::host()->pressAction(), !c.revealed.isEmpty());
        EXPECT_EQ(RecordingPlatform::revealer().revealed, c.revealed.isEmpty() ? QStringList() : QStringList{c.revealed});
    }
    RecordingPlatform::sharer().saved.clear();
    // A message that already gives the whole path gets no second folder line.
    ToastUtils::showFileSaved("Saved: /home/u/Downloads/x.json", "/home/u/Downloads/x.json");
    EXPECT_EQ(ToastUtils::currentText(), "Saved: /home/u/Downloads/x.json");
}

TEST_F(ShellFixture, ShowingASavedFileWhereNoFileManagerAnswersSaysSoWithTheFolder)
{
    start();
    RecordingPlatform::revealer().failure = QStringLiteral("No file manager is available to show the file");
    ToastUtils::showFileSaved("Export Success: book.json", "/home/u/Downloads/book.json");
    ASSERT_TRUE(ToastUtils::host()->pressAction());
    RecordingPlatform::revealer().failure.reset();
    EXPECT_EQ(RecordingPlatform::revealer().revealed.value(0), "/home/u/Downloads/book.json");
    // Pressing the action hid the first message, so a toast on screen now is a new one, shown by
    // the action itself.
    ASSERT_TRUE(ToastUtils::isShowing()) << "the failure is shown, not only logged";
    EXPECT_EQ(ToastUtils::currentText(),
              "No file manager is available to show the file\nFolder: " + QDir::toNativeSeparators("/home/u/Downloads"));
    EXPECT_EQ(ToastUtils::host()->background(), ToastUtils::errorBackground())
        << "an error toast";
}

TEST(ToastWrapping, BreakPointsFallAfterPunctuationAndNeverInsideANumber)
{
    const QChar zw(0x200B);
    // Breaks fall after ":", "_" or "-" inside the text. A run without them is cut after 24
    // characters, as between x and y in the third case. In the fourth, "report" and 22 digits make
    // 28 characters; a cut at 24 would split the number, so it moves to the number's end.
    struct Case {
        const char* text;
        const char* expected; // "|" marks where an invisible break point is put
    } cases[] = {
        {"Export Success: kivel_api_config_1767261600000.json", "Export Success:| kivel_|api_|config_|1767261600000.json"},
        {"saved_as_one_very_long_name-2026", "saved_|as_|one_|very_|long_|name-|2026"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwx|yz0123456789"},
        {"report1767261600000123456789.txt", "report1767261600000123456789|.txt"}, // after the number, not in it
        {"see /b", "see /b"}, // punctuation that opens a word gets no break
    };
    for (const Case& c : cases) {
        QString shown = ToastUtils::wrappable(QString::fromUtf8(c.text));
        EXPECT_EQ(shown.replace(zw, QLatin1Char('|')), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST_F(ShellFixture, AClickPutsAMessageWithoutAnActionAwayButNotOneWithAnAction)
{
    start();
    ToastUtils::showError("Send message failed: Incorrect API key provided.");
    ASSERT_TRUE(ToastUtils::isShowing());
    clickAt(ToastUtils::host(), ToastUtils::host()->rect().center());
    EXPECT_FALSE(ToastUtils::isShowing());
    ToastUtils::showPersistent("Getting model list...", "Got it", [] {});
    // The click goes near the left edge, to land on the message and not on its button, since
    // pressing the action would hide the toast as well.
    clickAt(ToastUtils::host(), QPoint(10, ToastUtils::host()->height() / 2));
    EXPECT_TRUE(ToastUtils::isShowing()) << "a message with an action waits for it";
}

TEST_F(ShellFixture, AMessageStaysWithItsWindowOverASmallDialogSuchAsAFileChooser)
{
    start();
    auto* chooser = new QDialog(app.get());
    chooser->setModal(true);
    // Both this dialog and the full-window one are modal, so size decides: 200 by 400 leaves part
    // of the 400 by 800 window uncovered, and the message stays there.
    chooser->resize(app->width() / 2, app->height() / 2);
    chooser->show();
    ASSERT_EQ(QApplication::activeModalWidget(), chooser);
    ToastUtils::showInfo("Exported to Downloads");
    EXPECT_EQ(ToastUtils::host()->window(), app.get()) << "not laid over the chooser's file list";
    delete chooser;
}
