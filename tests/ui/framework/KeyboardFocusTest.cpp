// Keyboard-only use of pages and questions: where the caret goes when a question opens, that
// Tab stays inside a question, that the focus comes back to the opener, that Tab leaves a form's
// text area, the focus frame, and the names assistive technology reads.
#include "NavFixture.h"
#include "support/FocusAudit.h"
#include "support/QtPrinters.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/FocusRing.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/TypedInput.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSet>
#include <functional>
#include <optional>

namespace {
void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A page with a button that opens things, a field and a second button.
class OpenerPage : public QWidget {
public:
    OpenerPage()
    {
        auto* v = new QVBoxLayout(this);
        opener = new QPushButton("Open", this);
        field = new QLineEdit(this);
        other = new QPushButton("Other", this);
        v->addWidget(opener);
        v->addWidget(field);
        v->addWidget(other);
    }
    QPushButton* opener;
    QLineEdit* field;
    QPushButton* other;
};

// A form page that asks before typed text is lost.
class TypedFormPage : public OpenerPage, public FormLeaveGuard {
public:
    TypedFormPage() { rememberTypedInput(this); }
};

struct FocusFixture : NavFixture {
    OpenerPage* page = nullptr;
    std::optional<QCoro::Task<QVariant>> shown;
    void SetUp() override
    {
        NavFixture::SetUp();
        QApplication::setActiveWindow(&window);
        page = new OpenerPage;
        shown.emplace(nav->push(page));
        settle();
        page->opener->setFocus(Qt::TabFocusReason);
        settle();
    }
};

bool inside(const QWidget* container, const QWidget* w) { return w && (w == container || container->isAncestorOf(w)); }
}

// Each way a question asks for text opens with the caret in its field, so the user types at once.
TEST_F(FocusFixture, EveryQuestionThatAsksForTextOpensWithTheCaretInItsField)
{
    const std::pair<const char*, std::function<void()>> asks[] = {
        {"askText", [this] { auto t = Dialogs::askText(page, "New topic", QString(), "Title"); Q_UNUSED(t); }},
        {"confirmWord", [this] { auto t = Dialogs::confirmWord(page, "Delete?", "Please enter 'delete'", "delete", "Wrong"); Q_UNUSED(t); }},
        {"confirmExactWord",
         [this] { auto t = Dialogs::confirmExactWord(page, "Reset?", QString(), "reset", "reset", "Wrong", "Reset", "Cancel"); Q_UNUSED(t); }},
    };
    for (const auto& [name, open] : asks) {
        SCOPED_TRACE(name);
        open();
        settle();
        PopupDialog* d = nav->topDialog();
        ASSERT_TRUE(d);
        auto* field = d->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        EXPECT_EQ(QApplication::focusWidget(), field);
        d->dismiss();
        settle();
        EXPECT_EQ(nav->topDialog(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), page->opener) << "the focus goes back to the opener";
    }
}

// Tab, Shift+Tab and the arrows on its buttons go round the question; none of them reaches the
// page behind it.
TEST_F(FocusFixture, AModalQuestionKeepsTheFocusInsideItself)
{
    auto ask = Dialogs::confirm(page, "Delete?", "It cannot be undone.", "Delete", "Cancel");
    settle();
    PopupDialog* d = nav->topDialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(inside(d, QApplication::focusWidget())) << "a question takes the focus when it opens";
    QSet<QWidget*> visited;
    const int keys[] = {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Down};
    for (int key : keys) {
        pressKey(QApplication::focusWidget(), key);
        QWidget* now = QApplication::focusWidget();
        EXPECT_TRUE(inside(d, now)) << "key " << key << " left the question";
        visited.insert(now);
    }
    EXPECT_EQ(visited.size(), 2) << "both buttons are reached";
    pressKey(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(nav->topDialog(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), page->opener);
}

// A sub-page that closes gives the focus back to the control that opened it, whichever way it
// is left.
TEST_F(FocusFixture, FocusReturnsToTheOpenerWhenASubPageCloses)
{
    for (bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "pop");
        page->other->setFocus(Qt::TabFocusReason);
        auto sub = nav->push(new OpenerPage);
        settle();
        ASSERT_FALSE(inside(page, QApplication::focusWidget()));
        if (byEscape) pressKey(QApplication::focusWidget(), Qt::Key_Escape);
        else nav->pop();
        settle();
        EXPECT_EQ(nav->currentPage(), page);
        EXPECT_EQ(QApplication::focusWidget(), page->other);
    }
}

// In a form's text area Tab moves on instead of typing a tab character; widgets that type tabs
// say so.
TEST_F(FocusFixture, TabLeavesAFormsTextAreas)
{
    auto* host = new QWidget;
    auto* v = new QVBoxLayout(host);
    auto* plain = new QPlainTextEdit(host);
    auto* rich = new QTextEdit(host);
    auto* code = new QPlainTextEdit(host);
    code->setProperty("kivelTabTypesText", true);
    auto* after = new QPushButton("After", host);
    for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(rich), static_cast<QWidget*>(code), static_cast<QWidget*>(after)})
        v->addWidget(w);
    auto t = nav->push(host);
    settle();
    plain->setFocus(Qt::TabFocusReason);
    // The Tab key as a keyboard sends it, with its character.
    auto tab = [](QWidget* w) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        QApplication::sendEvent(w, &press);
    };
    for (int i = 0; i < 3; ++i) tab(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget(), code) << "the plain and the rich area were left with Tab";
    EXPECT_FALSE(plain->toPlainText().contains('\t'));
    EXPECT_FALSE(rich->toPlainText().contains('\t'));
    EXPECT_EQ(code->toPlainText(), "\t") << "the code area typed the third Tab";
    tab(code);
    EXPECT_EQ(QApplication::focusWidget(), code);
    EXPECT_EQ(code->toPlainText(), "\t\t");
}

// A question over typed text asks before the text goes; buttons answer at once, and a typed
// word of a confirmation is no work to keep.
TEST_F(FocusFixture, APopupWithTypedTextAsksBeforeItIsDismissed)
{
    auto edit = Dialogs::askText(page, "Edit title", QString(), "Title", "old");
    settle();
    PopupDialog* d = nav->topDialog();
    ASSERT_TRUE(d);
    d->dismiss();
    settle();
    EXPECT_EQ(nav->topDialog(), nullptr) << "nothing typed: closed at once";

    auto again = Dialogs::askText(page, "Edit title", QString(), "Title", "old");
    settle();
    d = nav->topDialog();
    typeText(d->findChild<QLineEdit*>(), " and new");
    pressKey(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    PopupDialog* question = nav->topDialog();
    ASSERT_NE(question, d);
    EXPECT_EQ(question->objectName(), "discardChanges");
    EXPECT_EQ(question->buttonLabels(), QStringList({"Keep editing", "Discard"}));
    question->press("Keep editing");
    settle();
    EXPECT_EQ(nav->topDialog(), d);
    EXPECT_EQ(d->findChild<QLineEdit*>()->text(), "old and new");
    d->dismiss();
    settle();
    nav->topDialog()->press("Discard");
    settle();
    EXPECT_EQ(nav->topDialog(), nullptr);

    auto word = Dialogs::confirmWord(page, "Delete?", QString(), "delete", QString());
    settle();
    typeText(nav->topDialog()->findChild<QLineEdit*>(), "del");
    nav->topDialog()->dismiss();
    settle();
    EXPECT_EQ(nav->topDialog(), nullptr) << "a typed word is thrown away unasked";
}

// A form page left with typed text asks; saved (remembered) text leaves at once.
TEST_F(FocusFixture, AFormPageWithTypedTextAsksWhenLeft)
{
    auto* form = new TypedFormPage;
    auto t = nav->push(form);
    settle();
    pressKey(form->field, Qt::Key_Escape);
    settle();
    EXPECT_EQ(nav->currentPage(), page) << "nothing typed: left at once";

    form = new TypedFormPage;
    auto t2 = nav->push(form);
    settle();
    typeText(form->field, "draft");
    pressKey(form->field, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(nav->topDialog());
    EXPECT_EQ(nav->topDialog()->objectName(), "discardChanges");
    nav->topDialog()->press("Discard");
    settle();
    EXPECT_EQ(nav->currentPage(), page);
}

// In a dialog window the question is asked in that window, over the form, not on the pages
// under it.
TEST_F(FocusFixture, TheDiscardQuestionOfADialogWindowIsAskedInsideIt)
{
    QDialog dialog;
    auto* v = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit(&dialog);
    v->addWidget(field);
    dialog.resize(300, 300);
    dialog.show();
    settle();
    std::optional<bool> answer;
    auto run = [](QWidget* ctx, std::optional<bool>* out) -> QCoro::Task<void> {
        auto ask = DiscardChanges::ask(ctx);
        *out = co_await std::move(ask);
    };
    auto task = run(field, &answer);
    settle();
    auto* q = dialog.findChild<PopupDialog*>("discardChanges");
    ASSERT_TRUE(q);
    EXPECT_EQ(nav->topDialog(), nullptr);
    EXPECT_EQ(q->geometry(), dialog.rect()) << "it covers the dialog";
    q->press("Discard");
    settle();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

// Icon-only buttons are named by their tooltip and follow it; a name of the page's own stays.
TEST_F(FocusFixture, IconOnlyButtonsAreNamedByTheirTooltip)
{
    auto* host = new QWidget;
    auto* v = new QVBoxLayout(host);
    auto* icon = new QToolButton(host);
    icon->setToolTip("Search");
    auto* named = new QToolButton(host);
    named->setToolTip("Add");
    named->setAccessibleName("Add a configuration");
    auto* texted = new QPushButton("Save", host);
    texted->setToolTip("Save the form (Ctrl+S)");
    auto* field = new QLineEdit(host);
    field->setPlaceholderText("Search roles");
    for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(named), static_cast<QWidget*>(texted), static_cast<QWidget*>(field)})
        v->addWidget(w);
    auto t = nav->push(host);
    settle();
    auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    EXPECT_EQ(name(icon), "Search");
    EXPECT_EQ(name(named), "Add a configuration");
    EXPECT_EQ(name(texted), "Save");
    EXPECT_EQ(name(field), "Search roles");
    icon->setToolTip("搜索");
    EXPECT_EQ(name(icon), "搜索") << "a new tooltip (another language) renames it";
}

// The control Tab reaches wears the focus frame; a click gives none.
TEST_F(FocusFixture, TheFocusFrameFollowsTheKeyboardFocus)
{
    page->field->setFocus(Qt::TabFocusReason);
    pressKey(page->field, Qt::Key_Tab);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), page->other);
    EXPECT_EQ(FocusRing::current(), page->other);
    auto* frame = window.findChild<QFocusFrame*>("focusRing");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->geometry().contains(page->other->geometry())) << "the frame lies around the control";
    page->field->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(FocusRing::current(), nullptr) << "a text field marks its focus itself";
    page->opener->setFocus(Qt::MouseFocusReason);
    settle();
    EXPECT_EQ(FocusRing::current(), nullptr) << "no frame after a click";
}

// Enter presses the focused button of a question, as Space does.
TEST_F(FocusFixture, EnterPressesTheFocusedButtonOfAQuestion)
{
    std::optional<bool> answer;
    auto run = [](QWidget* ctx, std::optional<bool>* out) -> QCoro::Task<void> {
        auto ask = Dialogs::confirm(ctx, "Delete?", "It cannot be undone.", "Delete", "Cancel");
        *out = co_await std::move(ask);
    };
    auto task = run(page, &answer);
    settle();
    PopupDialog* d = nav->topDialog();
    ASSERT_TRUE(d);
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_TRUE(focused);
    if (focused->text() != "Delete") pressKey(focused, Qt::Key_Tab);
    ASSERT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget())->text(), "Delete");
    pressKey(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

namespace {
// A page with a field, a titled scroll area and a button after it, as a settings page is laid out.
struct ScrollPage : QWidget {
    explicit ScrollPage(bool withControls)
    {
        auto* v = new QVBoxLayout(this);
        field = new QLineEdit(this);
        field->setToolTip("Search");
        v->addWidget(field);
        v->addWidget(new QLabel("Licence", this));
        area = new QScrollArea(this);
        area->setWidgetResizable(true);
        content = new QWidget;
        auto* col = new QVBoxLayout(content);
        if (withControls)
            for (int i = 0; i < 30; ++i) rows << new QPushButton(QStringLiteral("Row %1").arg(i), content);
        else
            col->addWidget(new QLabel(QString("Permission is granted.\n").repeated(80), content));
        for (QPushButton* b : rows) col->addWidget(b);
        area->setWidget(content);
        v->addWidget(area, 1);
        after = new QPushButton("Done", this);
        v->addWidget(after);
    }
    QLineEdit* field;
    QScrollArea* area;
    QWidget* content;
    QList<QPushButton*> rows;
    QPushButton* after;
};

bool seenIn(const QScrollArea* area, const QWidget* w)
{
    const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(r);
}
}

// A scroll area holding controls is passed by Tab straight to them, both ways, and the control
// the focus lands on is scrolled into view; one holding none (a text) keeps its stop, so its
// text can be scrolled by key, and is read by the title over it.
TEST_F(FocusFixture, ScrollAreasAreTabStopsOnlyWhereTheyHoldNoControl)
{
    for (bool withControls : {true, false}) {
        SCOPED_TRACE(withControls ? "holding buttons" : "holding a text");
        auto* p = new ScrollPage(withControls);
        auto done = nav->push(p);
        settle();
        p->field->setFocus(Qt::TabFocusReason);
        pressKey(p->field, Qt::Key_Tab);
        settle();
        if (withControls) {
            EXPECT_FALSE(p->area->focusPolicy() & Qt::TabFocus);
            EXPECT_EQ(QApplication::focusWidget(), p->rows.first());
            p->after->setFocus(Qt::TabFocusReason);
            pressKey(p->after, Qt::Key_Backtab);
            settle();
            EXPECT_EQ(QApplication::focusWidget(), p->rows.last());
            EXPECT_TRUE(seenIn(p->area, p->rows.last())) << "the last row is scrolled into view";
            EXPECT_TRUE(unnamedTabStops(p).isEmpty()) << unnamedTabStops(p).join(", ").toStdString();
        } else {
            EXPECT_EQ(QApplication::focusWidget(), p->area);
            EXPECT_EQ(p->area->accessibleName(), "Licence");
            pressKey(p->area, Qt::Key_PageDown);
            EXPECT_GT(p->area->verticalScrollBar()->value(), 0) << "Page Down scrolls the text";
        }
        nav->pop();
        settle();
    }
}

// The stop follows what the area holds: it goes when a control is shown in it, comes back when
// the last control is removed or disabled, and a scroll area the page made no stop stays none.
TEST_F(FocusFixture, AScrollAreaTakesAndGivesUpItsStopAsItsControlsComeAndGo)
{
    auto* p = new ScrollPage(false);
    auto* quiet = new QScrollArea(p);
    quiet->setFocusPolicy(Qt::NoFocus);
    quiet->setWidget(new QLabel("Nothing to scroll"));
    p->layout()->addWidget(quiet);
    auto done = nav->push(p);
    settle();
    const Qt::FocusPolicy asMade = p->area->focusPolicy();
    ASSERT_TRUE(asMade & Qt::TabFocus);
    auto* added = new QPushButton("Added", p->content);
    p->content->layout()->addWidget(added);
    added->show();
    settle();
    EXPECT_FALSE(p->area->focusPolicy() & Qt::TabFocus) << "a control was shown in it";
    EXPECT_TRUE(p->area->focusPolicy() & Qt::ClickFocus) << "a click still gives it the keys";
    added->setEnabled(false);
    settle();
    EXPECT_TRUE(p->area->focusPolicy() & Qt::TabFocus) << "its only control was disabled";
    added->setEnabled(true);
    settle();
    EXPECT_FALSE(p->area->focusPolicy() & Qt::TabFocus);
    delete added;
    settle();
    EXPECT_EQ(p->area->focusPolicy(), asMade) << "its only control was removed";
    EXPECT_EQ(quiet->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(unnamedTabStops(p).isEmpty()) << unnamedTabStops(p).join(", ").toStdString();
}

// A scroll area holding controls is no stop and needs no name of its own (Tab goes to the
// controls); one whose own content takes the focus is no stop either; one whose controls are all
// hidden keeps its stop, so what it shows can be scrolled by key; and a stop the rule took is
// given back only over the policy it left, not over one the page set since.
TEST_F(FocusFixture, AScrollAreasStopFollowsWhatItHoldsAndWhatThePageSet)
{
    {
        SCOPED_TRACE("holding buttons");
        auto* p = new ScrollPage(true);
        auto done = nav->push(p);
        settle();
        EXPECT_FALSE(p->area->focusPolicy() & Qt::TabFocus);
        EXPECT_TRUE(p->area->accessibleName().isEmpty()) << "named though Tab never lands on it";
        // The page makes the area a click-only one; its controls go: the page's policy stays.
        p->area->setFocusPolicy(Qt::ClickFocus);
        for (QPushButton* b : p->rows) delete b;
        settle();
        EXPECT_EQ(p->area->focusPolicy(), Qt::ClickFocus);
        nav->pop();
        settle();
    }
    {
        SCOPED_TRACE("a content that takes the focus itself");
        auto* p = new ScrollPage(false);
        p->content->setFocusPolicy(Qt::StrongFocus);
        auto done = nav->push(p);
        settle();
        EXPECT_FALSE(p->area->focusPolicy() & Qt::TabFocus);
        nav->pop();
        settle();
    }
    {
        SCOPED_TRACE("only hidden controls");
        auto* p = new ScrollPage(true);
        for (QPushButton* b : p->rows) b->hide();
        auto done = nav->push(p);
        settle();
        EXPECT_TRUE(p->area->focusPolicy() & Qt::TabFocus) << "its content could not be reached";
        nav->pop();
        settle();
    }
}

namespace {
// An area in an area, as a settings page holds a strip of its own: a short outer view over a
// tall content whose lower part holds the short inner view over the inner content's buttons.
struct NestedAreas : QWidget {
    NestedAreas()
    {
        auto* v = new QVBoxLayout(this);
        before = new QPushButton("Before", this);
        v->addWidget(before);
        outer = new QScrollArea(this);
        outer->setWidgetResizable(true);
        outer->setFixedHeight(150);
        auto* outerContent = new QWidget;
        auto* oc = new QVBoxLayout(outerContent);
        oc->addSpacing(600);
        inner = new QScrollArea(outerContent);
        inner->setWidgetResizable(true);
        inner->setFixedHeight(100);
        inner->setFocusPolicy(Qt::NoFocus); // the page's own choice
        auto* innerContent = new QWidget;
        auto* ic = new QVBoxLayout(innerContent);
        ic->addSpacing(500);
        deep = new QPushButton("Deep", innerContent);
        ic->addWidget(deep);
        inner->setWidget(innerContent);
        oc->addWidget(inner);
        outer->setWidget(outerContent);
        v->addWidget(outer);
    }
    QPushButton* before;
    QScrollArea* outer;
    QScrollArea* inner;
    QPushButton* deep;
};

bool seenThrough(const QScrollArea* area, const QWidget* w)
{
    const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(r);
}
}

// Every area a control lies in follows it: the outer area of a nested pair takes its stop back
// when the inner one's last control goes, and a control reached by Tab is scrolled into view
// through both areas.
TEST_F(FocusFixture, NestedScrollAreasFollowTheirControlsAtEveryLevel)
{
    auto* p = new NestedAreas;
    auto done = nav->push(p);
    settle();
    ASSERT_FALSE(p->outer->focusPolicy() & Qt::TabFocus);
    for (Qt::FocusReason why : {Qt::TabFocusReason, Qt::BacktabFocusReason}) {
        SCOPED_TRACE(why);
        p->before->setFocus(Qt::OtherFocusReason);
        p->outer->verticalScrollBar()->setValue(0);
        p->inner->verticalScrollBar()->setValue(0);
        p->deep->setFocus(why);
        EXPECT_TRUE(seenThrough(p->inner, p->deep)) << "not in the inner view";
        EXPECT_TRUE(seenThrough(p->outer, p->deep)) << "not in the outer view";
    }
    p->before->setFocus(Qt::TabFocusReason);
    p->deep->setEnabled(false);
    settle();
    EXPECT_TRUE(p->outer->focusPolicy() & Qt::TabFocus) << "the outer area holds nothing Tab reaches now";
    EXPECT_EQ(p->inner->focusPolicy(), Qt::NoFocus);
}

// The buttons a field shows inside itself (Show/Hide, Scan QR) are Tab stops after the field,
// pressed by Enter; its clear button, which comes and goes with the text, is none.
TEST_F(FocusFixture, TheButtonsInsideAFieldAreTabStopsOfTheirOwn)
{
    auto* host = new QWidget;
    auto* v = new QVBoxLayout(host);
    auto* field = new QLineEdit(host);
    field->setPlaceholderText("CloudKey");
    field->setClearButtonEnabled(true);
    field->setText("secret");
    // One named before it is added, one only once the page shows (as the pages name them after
    // adding); a picture without a name is no control.
    auto* scan = new QAction("Scan QR Import", field);
    field->addAction(scan, QLineEdit::TrailingPosition);
    QAction* reveal = field->addAction(QIcon(), QLineEdit::TrailingPosition);
    field->addAction(QIcon(), QLineEdit::LeadingPosition);
    auto* after = new QPushButton("Login", host);
    v->addWidget(field);
    v->addWidget(after);
    auto t = nav->push(host);
    settle();
    reveal->setText("Show/Hide");
    int scans = 0;
    QObject::connect(scan, &QAction::triggered, [&scans] { ++scans; });
    // In the order they stand, from the left.
    QList<QToolButton*> inside;
    for (QToolButton* b : field->findChildren<QToolButton*>())
        if (b->isVisible()) inside << b;
    ASSERT_EQ(inside.size(), 4) << "the picture, the clear button and the two actions";
    std::sort(inside.begin(), inside.end(), [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
    QStringList expected;
    for (QToolButton* b : inside)
        if (!b->text().isEmpty() && b->defaultAction() && b->defaultAction()->objectName().isEmpty()) expected << b->text();
    ASSERT_EQ(expected.size(), 2);
    expected << "Login";
    field->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int i = 0; i < 3; ++i) {
        pressKey(QApplication::focusWidget(), Qt::Key_Tab);
        auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        reached << (b ? b->text() : QStringLiteral("?"));
    }
    EXPECT_EQ(reached, expected);
    for (QToolButton* b : inside) {
        if (b->defaultAction() && (!b->defaultAction()->objectName().isEmpty() || b->defaultAction()->text().isEmpty())) {
            EXPECT_FALSE(b->focusPolicy() & Qt::TabFocus) << "the clear button or the picture";
        }
    }
    pressKey(after, Qt::Key_Backtab);
    ASSERT_EQ(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->text(), expected[1]);
    if (expected[1] != "Scan QR Import") {
        pressKey(QApplication::focusWidget(), Qt::Key_Backtab);
        ASSERT_EQ(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->text(), "Scan QR Import");
    }
    pressKey(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(unnamedTabStops(host).isEmpty()) << unnamedTabStops(host).join(", ").toStdString();
}

// Ctrl+Q in a dialog window closes it as its close button does: a form that asks before its
// input is lost asks, and stays open until answered.
TEST_F(FocusFixture, TheQuitKeysCloseADialogWindow)
{
    struct AskingDialog : QDialog {
        bool typed = false;
        int asked = 0;
        void reject() override
        {
            if (typed) {
                ++asked;
                return;
            }
            QDialog::reject();
        }
    } dialog;
    auto* v = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit(&dialog);
    v->addWidget(field);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    field->setFocus(Qt::OtherFocusReason);
    settle();
    dialog.typed = true;
    pressKey(field, Qt::Key_Q, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.asked, 1);
    dialog.typed = false;
    pressKey(field, Qt::Key_Q, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    QApplication::setActiveWindow(&window);
}

// Outside a dialog window the Quit keys are left alone: the window, or a widget of it, that
// handles them hears them (the main window has its own shortcut).
TEST_F(FocusFixture, TheQuitKeysOutsideADialogWindowReachItsWidgets)
{
    struct KeyWindow : QWidget {
        int quits = 0;
        void keyPressEvent(QKeyEvent* e) override
        {
            if (e->key() == Qt::Key_Q && e->modifiers() == Qt::ControlModifier) ++quits;
            QWidget::keyPressEvent(e);
        }
    } other;
    auto* v = new QVBoxLayout(&other);
    auto* field = new QLineEdit(&other);
    v->addWidget(field);
    other.show();
    QApplication::setActiveWindow(&other);
    field->setFocus(Qt::OtherFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), field);
    pressKey(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(other.quits, 1) << "the key did not reach the window holding the field";
    EXPECT_TRUE(other.isVisible());
    QApplication::setActiveWindow(&window);
}
