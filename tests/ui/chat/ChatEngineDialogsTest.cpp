/*
 * Drives the chat's regenerate and edit-message questions the way a user would. A coroutine awaits
 * the dialog's answer and writes it to a local optional, while the test body finds the open
 * dialog, types or presses, then waits for that optional to fill. The optional is nested to keep
 * two facts apart: the outer one says the coroutine has finished, the inner one that the user gave
 * an answer. The dialog is answered before the test ends, since the coroutine writes through a
 * pointer to a local.
 */
#include "ChatUiFixture.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/chat/ChatPopups.h"
#include "ui/shell/AppTheme.h"
#include "support/FocusAudit.h"
#include "support/QtPrinters.h"

#include <QAccessible>
#include <QLabel>

#include <QPlainTextEdit>

namespace {
// The app's own style sheet (padded, underlined fields) for the length of a test.
struct ThemedDialogTest : ChatUiFixture {
    void SetUp() override
    {
        ChatUiFixture::SetUp();
        AppTheme::apply(0xFFD4AF37);
    }
    // The style sheet belongs to the whole application, so it is emptied here; left on, it would
    // change the sizes later tests in the same process measure.
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        ChatUiFixture::TearDown();
    }
    // Height left for text. The viewport already excludes frame and padding, and the document
    // margin comes off at top and bottom: a viewport of 68 with a margin of 4 leaves 60.
    static int textRoom(QPlainTextEdit* f) { return f->viewport()->height() - 2 * int(f->document()->documentMargin()); }
};
}

TEST_F(ThemedDialogTest, FieldsHoldTheirLinesUnderTheStyle)
{
    auto* host = show(new QWidget);
    for (int lines : {1, 3, 5}) {
        auto* field = new QPlainTextEdit(host);
        ChatPopups::fitLines(field, lines);
        field->show();
        QCoreApplication::processEvents();
        const int ls = field->fontMetrics().lineSpacing();
        // Room for the lines asked for, but not for one more: 3 lines at a spacing of 16 need at
        // least 48 and less than 64.
        EXPECT_GE(textRoom(field), lines * ls) << lines;
        EXPECT_LT(textRoom(field), (lines + 1) * ls) << lines;
    }
}

TEST_F(ThemedDialogTest, RegenerateHintIsNotCut)
{
    auto* screen = show(new QWidget);
    ChatEngineDialogs dialogs(screen);
    std::optional<std::optional<RegenerateChoice>> result;
    // The lambda captures nothing and takes its pointers as arguments. Arguments are copied into
    // the coroutine's frame, while captures would live in the lambda object, which is gone after
    // this statement though the coroutine is still waiting.
    auto t = [](ChatEngineDialogs* d, auto* out) -> QCoro::Task<void> { *out = co_await d->askRegenerate(false); }(&dialogs, &result);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    QCoreApplication::processEvents();
    auto* field = dialog()->findChild<QPlainTextEdit*>("rewriteSuggestion");
    ASSERT_NE(field, nullptr);
    // The hint wraps onto three lines at this width; all three are shown.
    EXPECT_GE(textRoom(field), 3 * field->fontMetrics().lineSpacing());
    ASSERT_TRUE(dialog()->press("Cancel"));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
}

// "Edit message": the caret starts in the text; Escape after typing asks before the edit goes,
// "Keep editing" keeps it, and only "Discard" throws it away.
TEST_F(ChatUiFixture, EditingAMessageAsksBeforeTheTypedTextIsThrownAway)
{
    // Focus is reported only inside an active window; without this focusWidget() could be null.
    QApplication::setActiveWindow(&window);
    auto* screen = show(new QWidget);
    ChatEngineDialogs dialogs(screen);
    std::optional<std::optional<QString>> result;
    auto t = [](ChatEngineDialogs* d, auto* out) -> QCoro::Task<void> { *out = co_await d->editMessageText("hello"); }(&dialogs, &result);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    PopupDialog* edit = dialog();
    auto* field = edit->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(QApplication::focusWidget(), field);
    // Puts the caret behind "hello", so the typed text is appended wherever the caret started.
    field->moveCursor(QTextCursor::End);
    typeText(field, " world");
    pressKey(field, Qt::Key_Escape);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The question now lies on top of the edit. A null here means the edit closed, the same
    // pointer means nothing was asked.
    ASSERT_TRUE(dialog() && dialog() != edit) << "Escape threw the edit away unasked";
    EXPECT_EQ(dialog()->objectName(), "discardChanges");
    dialog()->press("Keep editing");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The same dialog object is back with its text, and the coroutine is still waiting for its
    // answer.
    EXPECT_EQ(dialog(), edit);
    EXPECT_FALSE(result.has_value());
    edit->press("Save");
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->value_or(QString()), "hello world");
}

// Keyboard and screen reader in the chat's questions: the Regenerate field is read by the label
// over it, not by its hint; in "Edit message" Tab goes field, Fullscreen, Cancel, Save and round.
TEST_F(ChatUiFixture, TheChatsQuestionsAreReadByTheirLabelsAndWalkedInTheirOrder)
{
    QApplication::setActiveWindow(&window);
    auto* screen = show(new QWidget);
    ChatEngineDialogs dialogs(screen);
    {
        std::optional<std::optional<RegenerateChoice>> result;
        auto t = [](ChatEngineDialogs* d, auto* out) -> QCoro::Task<void> { *out = co_await d->askRegenerate(false); }(&dialogs, &result);
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        auto* field = dialog()->findChild<QPlainTextEdit*>("rewriteSuggestion");
        ASSERT_TRUE(field);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), "Rewrite suggestion (optional):");
        QLabel* label = nullptr;
        for (QLabel* l : dialog()->findChildren<QLabel*>())
            if (l->text() == "Rewrite suggestion (optional):") label = l;
        ASSERT_TRUE(label && label->isVisible()) << "the label over the field is not shown";
        // Both positions are mapped to the dialog, because label and field may have different
        // parents.
        EXPECT_LT(label->mapTo(dialog(), QPoint(0, 0)).y(), field->mapTo(dialog(), QPoint(0, 0)).y()) << "the label stands over it";
        QLabel* question = nullptr;
        for (QLabel* l : dialog()->findChildren<QLabel*>())
            if (l->text() == "Are you sure you want to regenerate the AI response?") question = l;
        ASSERT_TRUE(question);
        // Measured from the question's lower edge: a question at 20 that is 40 high puts the label
        // at 60 or below.
        EXPECT_GE(label->mapTo(dialog(), QPoint(0, 0)).y(), question->mapTo(dialog(), QPoint(0, question->height())).y())
            << "the label is laid out under the question, not over it";
        EXPECT_TRUE(unnamedTabStops(dialog()).isEmpty()) << unnamedTabStops(dialog()).join(", ").toStdString();
        ASSERT_TRUE(dialog()->press("Cancel"));
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    }
    {
        std::optional<std::optional<QString>> result;
        auto t = [](ChatEngineDialogs* d, auto* out) -> QCoro::Task<void> { *out = co_await d->editMessageText("hello"); }(&dialogs, &result);
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        PopupDialog* edit = dialog();
        auto* field = edit->findChild<QPlainTextEdit*>();
        ASSERT_EQ(QApplication::focusWidget(), field);
        QStringList walked;
        // Three Tabs reach the buttons and the fourth has to come round to the field. Each key
        // goes to the widget focused at that moment.
        for (int i = 0; i < 4; ++i) {
            pressKey(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            auto* b = qobject_cast<QAbstractButton*>(now);
            // A stop that is neither the field nor a button is noted as "?", so it shows up in the
            // failed comparison.
            walked << (now == field ? QStringLiteral("field") : b ? b->text() : QStringLiteral("?"));
        }
        EXPECT_EQ(walked, (QStringList{"Fullscreen", "Cancel", "Save", "field"}));
        EXPECT_TRUE(unnamedTabStops(edit).isEmpty()) << unnamedTabStops(edit).join(", ").toStdString();
        edit->press("Cancel");
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    }
}
