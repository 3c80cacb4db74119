#include "core/l10n/Tx.h"
#include "core/shell/FloatingBallController.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/DesktopInput.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusFrame>
#include <QPushButton>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QLineEdit>
#include <QVBoxLayout>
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

namespace {
void settleLayout()
{
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(); // the focus, then the layouts it asks for
}
}

// The link's room is there before the focus comes: focusing the field moves nothing below it on
// the page, and a box sized before the focus (the moment comment input) holds the link under the
// text instead of drawing it over the text.
TEST(TextareaWithFullScreen, TheLinkTakesNoRoomFromThePageWhenItShows)
{
    QWidget host;
    auto* col = new QVBoxLayout(&host);
    auto* first = new QLineEdit(&host); // holds the focus while the page is measured
    auto* t = new TextareaWithFullScreen({"Prompt", "hint", 3}, &host);
    auto* below = new QLabel("below", &host);
    col->addWidget(first);
    col->addWidget(t);
    col->addWidget(below);
    col->addStretch(1);
    host.resize(300, 400);
    host.show();
    host.activateWindow();
    first->setFocus();
    settleLayout();
    ASSERT_FALSE(t->fullscreenLink()->isVisible());
    const int belowAt = below->y();
    t->field()->setFocus();
    settleLayout();
    ASSERT_TRUE(t->fullscreenLink()->isVisible());
    EXPECT_EQ(below->y(), belowAt) << "the page moved down when the link showed";

    // A box placed by hand at the height it asked for before the field had the focus, as the
    // moment comment input is.
    QWidget page;
    auto* other = new QLineEdit(&page);
    other->setGeometry(0, 0, 300, 30);
    auto* box = new QWidget(&page);
    auto* boxCol = new QVBoxLayout(box);
    boxCol->setContentsMargins(0, 0, 0, 0);
    auto* inBox = new TextareaWithFullScreen({QString(), "Write comment...", 3}, box);
    boxCol->addWidget(inBox);
    page.resize(300, 400);
    page.show();
    page.activateWindow();
    other->setFocus();
    settleLayout();
    box->setGeometry(0, 40, 300, box->sizeHint().height());
    settleLayout();
    inBox->field()->setFocus();
    settleLayout();
    ASSERT_TRUE(inBox->fullscreenLink()->isVisible());
    const QRect field = inBox->field()->geometry();
    const QRect link = inBox->fullscreenLink()->geometry();
    EXPECT_FALSE(field.intersects(link)) << "the link lies over the text";
    EXPECT_LE(inBox->mapTo(box, link.bottomLeft()).y(), box->height() - 1) << "the link lies outside the box";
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

// A click on the link opens one editor and leaves the link up: the press does the work, so the
// release is no second click and the link is not drawn held down when the field shows it again.
TEST(TextareaWithFullScreen, AClickOnTheLinkOpensOneEditorAndLeavesTheLinkUp)
{
    QWidget host;
    auto* col = new QVBoxLayout(&host);
    auto* t = new TextareaWithFullScreen({"Message content", "hint"}, &host);
    col->addWidget(t);
    host.show();
    QApplication::setActiveWindow(&host);
    t->field()->setFocus();
    settleLayout();
    QWidget* link = t->fullscreenLink();
    ASSERT_TRUE(link->isVisible());
    const QPoint at = link->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, link->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(link, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, link->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(link, &release);
    settleLayout();
    ASSERT_TRUE(t->editor());
    EXPECT_EQ(host.findChildren<FullscreenTextEditor*>().size(), 1);
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(link)->isDown()) << "the link is held down";
    findButton(t->editor(), "Complete")->click();
    settleLayout();
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(link)->isDown());
}

// The link is reached by Tab from the field and stays while it has the focus; Space and Enter
// open the editor from it; Shift+Tab from below comes to the link, then the field. A read-only
// field has no link to reach.
TEST(TextareaWithFullScreen, TheLinkIsReachedByTabBothWays)
{
    DesktopInput::install();
    QWidget host;
    auto* col = new QVBoxLayout(&host);
    auto* before = new QPushButton("Before", &host);
    auto* t = new TextareaWithFullScreen({"Message content", "hint"}, &host);
    auto* after = new QPushButton("After", &host);
    col->addWidget(before);
    col->addWidget(t);
    col->addWidget(after);
    host.show();
    QApplication::setActiveWindow(&host);
    settleLayout();
    QWidget* link = t->fullscreenLink();
    before->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> forward{t->field(), link, after};
    for (QWidget* expected : forward) {
        pressKey(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected);
        if (expected == link) {
            EXPECT_TRUE(link->isVisible()) << "the link hid as it took the focus";
            // The focus frame drawn round it is whole: it lies inside the box that clips it.
            auto* frame = link->parentWidget()->findChild<QFocusFrame*>();
            ASSERT_TRUE(frame && frame->isVisible()) << "no focus frame on the link";
            EXPECT_TRUE(frame->parentWidget()->rect().contains(frame->geometry())) << "the focus frame is cut";
        }
    }
    EXPECT_FALSE(link->isVisible()) << "the link stayed after the focus left";
    const QList<QWidget*> backward{link, t->field(), before};
    for (QWidget* expected : backward) {
        pressKey(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
    for (int key : {int(Qt::Key_Space), int(Qt::Key_Return)}) {
        SCOPED_TRACE(key);
        QApplication::setActiveWindow(&host);
        t->field()->setFocus(Qt::TabFocusReason);
        pressKey(t->field(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), link);
        pressKey(link, key);
        auto* ed = qobject_cast<FullscreenTextEditor*>(t->editor());
        ASSERT_TRUE(ed) << "the key did not open the editor";
        ed->reject();
        settleLayout();
        EXPECT_EQ(host.focusWidget(), t->field()) << "the caret did not come back into the field";
    }
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(link);
    EXPECT_EQ(a->text(QAccessible::Name), "Fullscreen");
    EXPECT_GT(link->width(), link->fontMetrics().horizontalAdvance("Fullscreen") + 16) << "the link shows its icon and its word";

    TextareaWithFullScreen::Params ro{"Read only", "", 3, false, true};
    auto* r = new TextareaWithFullScreen(ro, &host);
    col->addWidget(r);
    r->show();
    settleLayout();
    r->field()->setFocus(Qt::TabFocusReason);
    pressKey(r->field(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), r->fullscreenLink());
}

// The editor's placeholder buttons are reached by Tab; a click on one leaves the caret in the
// text, where the placeholder went.
TEST(TextareaWithFullScreen, TheEditorsPlaceholderButtonsAreReachedByTab)
{
    DesktopInput::install();
    TextareaWithFullScreen t({});
    t.show();
    FullscreenTextEditor* ed = openEditor(t);
    ASSERT_TRUE(ed);
    settleLayout();
    QApplication::setActiveWindow(ed);
    QAbstractButton* user = findButton(ed, "{{user}}");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(user->focusPolicy() & Qt::ClickFocus);
    ed->reject();
}
