// The wheel over an unfocused value control scrolls the page; with the focus it changes the value.
#include "ui/framework/DesktopInput.h"
#include "ui/framework/ScrollBehavior.h"
#include "support/UserInput.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>

namespace {
// Checks where a wheel event goes: to the value control under the pointer or to the page that
// holds it. The tests send synthetic wheel events and compare the control's value with the scroll
// bar's position before and after. The kControls table pairs a factory with a value reader, so one
// test body runs over unlike widget classes. Installing DesktopInput comes before the widgets are
// built in each test. The drop-down test goes through a full open and close first, then turns the
// wheel over the page.
struct Control {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    std::function<int(QWidget*)> value;
};

// Each control starts mid-range (index 5 of 0 to 9, or 50 of 0 to 100), so a value that stays the
// same cannot be the result of clamping at an end. Each reader casts to the class its own row's
// factory makes, so the two must be changed together.
const Control kControls[] = {
    {"combo box",
     [](QWidget* p) {
         auto* c = new QComboBox(p);
         for (int i = 0; i < 10; ++i) c->addItem(QString::number(i));
         c->setCurrentIndex(5);
         return c;
     },
     [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
    {"slider",
     [](QWidget* p) {
         auto* s = new QSlider(Qt::Horizontal, p);
         s->setRange(0, 100);
         s->setValue(50);
         return s;
     },
     [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
    {"spin box",
     [](QWidget* p) {
         auto* s = new QSpinBox(p);
         s->setRange(0, 100);
         s->setValue(50);
         return s;
     },
     [](QWidget* w) { return static_cast<QSpinBox*>(w)->value(); }},
};

// Positive `steps` scroll down: 120 is one wheel notch in Qt, so 2 steps send an angle delta of
// -240. sendEvent() delivers at once, so callers can read the outcome on the next line.
void wheel(QWidget* w, int steps)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
}
}

TEST(WheelGuard, UnfocusedControlsLetThePageScrollFocusedOnesTakeTheWheel)
{
    DesktopInput::install();
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        auto* field = new QLineEdit(content); // where the user typed last
        v->addWidget(field);
        v->addSpacing(300);
        QWidget* control = c.make(content);
        v->addWidget(control);
        // Makes the content far taller than the 400 px area. Without it the bar has no range and
        // the page could not show that it scrolled.
        v->addSpacing(2000);
        area.setWidget(content);
        area.resize(300, 400);
        area.show();
        area.activateWindow();
        // Gives the focus to a widget other than the control, so that window activation does not
        // hand it to the control and spoil the first half.
        field->setFocus();
        QCoreApplication::processEvents();
        ASSERT_FALSE(control->hasFocus());
        QScrollBar* bar = area.verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        // Qt::WheelFocus is StrongFocus plus focus by wheel. With that extra bit, a first notch
        // could focus the control and the next one change its value.
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << "the wheel hands no focus";

        const int before = c.value(control);
        wheel(control, 2);
        EXPECT_EQ(c.value(control), before) << "the value stays";
        EXPECT_GT(bar->value(), 0) << "the page scrolled";

        // The second half starts from where the first wheel left the page. An unmoved bar then
        // shows that the focused control used up the event instead of also passing it on.
        const int scrolled = bar->value();
        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        wheel(control, 2);
        EXPECT_NE(c.value(control), before) << "a focused control takes the wheel";
        EXPECT_EQ(bar->value(), scrolled);
    }
}

// QScrollBar shares its base class QAbstractSlider with QSlider, so a guard that went by that
// class would catch it too. The bar is given no focus here, yet a single notch must move it.
TEST(WheelGuard, ScrollBarsAndListsKeepTheWheel)
{
    DesktopInput::install();
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.resize(20, 200);
    bar.show();
    wheel(&bar, 1);
    EXPECT_GT(bar.value(), 0);
    EXPECT_FALSE(DesktopInput::isWheelGuarded(&bar));
}

namespace {
void pressKeyIn(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}
}

// The press that opens a drop-down in a page that scrolls by dragging is released in the
// drop-down: however it closes, the wheel over the page scrolls the page afterwards.
TEST(WheelGuard, TheWheelScrollsThePageAfterADropDownThatAPressOpened)
{
    ScrollBehavior::install();
    DesktopInput::install();
    // The combo starts at row 0, its first item, so 2 and 3 can only come from a choice made in
    // the list, while Escape must leave 0.
    const struct {
        const char* name;
        std::function<void(QAbstractItemView*)> close;
        int index; // what the drop-down shows afterwards
    } cases[] = {
        {"an item clicked",
         [](QAbstractItemView* list) {
             runEventsFor(QApplication::doubleClickInterval() + 50); // a release sooner only ends the opening press
             // visualRect() is in the viewport's coordinates, so the click goes to the viewport
             // and not to the list itself.
             userClick(list->viewport(), list->visualRect(list->model()->index(2, 0)).center());
         },
         2},
        {"an item taken with Enter",
         [](QAbstractItemView* list) {
             // Moves only the list's highlight; the combo takes row 3 when Return is pressed.
             list->setCurrentIndex(list->model()->index(3, 0));
             pressKeyIn(list, Qt::Key_Return);
         },
         3},
        {"closed with Escape", [](QAbstractItemView* list) { pressKeyIn(list, Qt::Key_Escape); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        area.setWidgetResizable(true);
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        auto* combo = new QComboBox(content);
        for (int i = 0; i < 5; ++i) combo->addItem(QString::number(i));
        v->addWidget(combo);
        v->addSpacing(2000);
        area.setWidget(content);
        area.resize(300, 400);
        area.show();
        area.activateWindow();
        QCoreApplication::processEvents();
        // A precondition: if the page did not scroll by dragging, the opening press would not
        // involve it and the case would prove nothing.
        ASSERT_TRUE(ScrollBehavior::hasDragScroll(&area));
        QScrollBar* bar = area.verticalScrollBar();

        userClick(combo, combo->rect().center());
        QCoreApplication::processEvents();
        ASSERT_TRUE(combo->view()->isVisible()) << "the press opened the list";
        c.close(combo->view());
        runEventsFor(150); // the list's closing flash
        ASSERT_FALSE(combo->view()->isVisible());
        ASSERT_EQ(combo->currentIndex(), c.index);

        // The point lies well below the combo, over blank page, so the combo cannot take this
        // wheel even if it still has the focus.
        userWheel(area.viewport(), QPoint(150, 300), 2);
        EXPECT_GT(bar->value(), 0) << "the page scrolled";
    }
}
