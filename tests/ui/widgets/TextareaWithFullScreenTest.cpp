#include "core/l10n/Tx.h"
#include "core/shell/FloatingBallController.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {
FullscreenTextEditor* openEditor(TextareaWithFullScreen& t)
{
    t.showFullscreenDialog();
    return qobject_cast<FullscreenTextEditor*>(t.editor());
}
}

TEST(TextareaWithFullScreen, LinkFollowsTheFocusAndNeverShowsReadOnly)
{
    QWidget host;
    auto* t = new TextareaWithFullScreen({"Prompt", "hint"}, &host);
    auto* other = new QPlainTextEdit(&host);
    other->move(0, 300);
    host.show();
    host.activateWindow();
    EXPECT_FALSE(t->fullscreenLink()->isVisible());
    t->field()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(t->fullscreenLink()->isVisible());
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(t->fullscreenLink()->isVisible());

    TextareaWithFullScreen::Params ro{"L", "", 5, false, true};
    auto* r = new TextareaWithFullScreen(ro, &host);
    r->show();
    r->field()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(r->fullscreenLink()->isVisible());
    r->showFullscreenDialog();
    EXPECT_EQ(r->editor(), nullptr);
}

TEST(TextareaWithFullScreen, PlaceholdersReplaceTheSelectionOrInsertAtTheCursor)
{
    TextareaWithFullScreen t({});
    t.setText("hello ");
    FullscreenTextEditor* ed = openEditor(t);
    ASSERT_TRUE(ed);
    EXPECT_EQ(ed->windowTitle(), "Fullscreen");
    ed->insertPlaceholder("{{char}}");
    EXPECT_EQ(ed->buffer()->toPlainText(), "hello {{char}}");
    EXPECT_EQ(ed->buffer()->textCursor().position(), 14);

    ed->buffer()->setPlainText("one two");
    QTextCursor c = ed->buffer()->textCursor();
    c.setPosition(4);
    c.setPosition(7, QTextCursor::KeepAnchor);
    ed->buffer()->setTextCursor(c);
    ed->insertPlaceholder("{{user}}");
    EXPECT_EQ(ed->buffer()->toPlainText(), "one {{user}}");
    EXPECT_EQ(ed->buffer()->textCursor().position(), 12);
    EXPECT_FALSE(ed->buffer()->textCursor().hasSelection());
    ed->reject();
    EXPECT_EQ(t.text(), "one {{user}}");
}

TEST(TextareaWithFullScreen, ClosingWritesBackAndReportsOnlyAChange)
{
    TextareaWithFullScreen t({"Label"});
    t.setText("abc");
    QTextCursor start = t.field()->textCursor();
    start.setPosition(0);
    t.field()->setTextCursor(start);
    int changes = 0;
    QString last;
    t.onChanged = [&](const QString& s) { ++changes; last = s; };

    FullscreenTextEditor* ed = openEditor(t);
    EXPECT_EQ(ed->windowTitle(), "Label");
    findButton(ed, "Complete")->click();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(t.field()->textCursor().position(), 3) << "cursor moved to the end";

    ed = openEditor(t);
    ed->buffer()->setPlainText("abc def");
    pressKey(ed, Qt::Key_Escape); // escape keeps the edit like Complete
    EXPECT_EQ(t.text(), "abc def");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(last, "abc def");
}

TEST(TextareaWithFullScreen, EditorHidesAnOpenCreatorPanelAndBringsItBack)
{
    auto& ball = FloatingBallController::instance();
    TextareaWithFullScreen t({});
    ball.setPanelOpen(true);
    FullscreenTextEditor* ed = openEditor(t);
    EXPECT_FALSE(ball.panelOpen());
    ed->reject();
    EXPECT_TRUE(ball.panelOpen());

    ball.setPanelOpen(false);
    ed = openEditor(t);
    ed->reject();
    EXPECT_FALSE(ball.panelOpen());

    UiLanguage::setChinese(true);
    TextareaWithFullScreen zh({});
    EXPECT_EQ(openEditor(zh)->windowTitle(), QString::fromUtf8("全屏输入"));
}
