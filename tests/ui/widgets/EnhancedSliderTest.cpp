/*
 * Exercises the slider's step buttons and its input dialog, and judges the outcome by the values
 * the slider reports through its callback. Harness builds a slider for a given range and step and
 * collects those values, so an empty list means nothing was reported. A text meets two hurdles:
 * the field filters what is typed or pasted, and Confirm then checks the number against the range.
 */
#include "core/l10n/Tx.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/EnhancedSlider.h"

#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// The slider's callback holds this, so a Harness must stay where it was built. The slider is
// declared after the list and is therefore destroyed before it.
struct Harness {
    std::vector<double> reported;
    std::unique_ptr<EnhancedSlider> slider;
    Harness(double value, double min, double max, double step, int decimals = 1)
    {
        EnhancedSlider::Params p;
        p.value = value;
        p.min = min;
        p.max = max;
        p.step = step;
        // The same for every range, as the buttons go by step: from 0.2 in 0 to 1 a click reports
        // 0.2 + 0.1, not a twentieth of the range more.
        p.divisions = 20;
        p.decimals = decimals;
        slider = std::make_unique<EnhancedSlider>(p, [this](double v) { reported.push_back(v); });
    }
    // showInputDialog returns while the dialog is open, so the test can go on working with it. The
    // field belongs to the dialog and must not be used after that is gone.
    QLineEdit* openField()
    {
        slider->showInputDialog();
        return slider->inputDialog()->findChild<QLineEdit*>("valueField");
    }
};
}

TEST(EnhancedSlider, ButtonsStayInsideTheBounds)
{
    Harness atMin(0, 0, 2, 0.1);
    EXPECT_FALSE(atMin.slider->minusButton()->isEnabled());
    EXPECT_TRUE(atMin.slider->plusButton()->isEnabled());
    Harness atMax(2, 0, 2, 0.1);
    EXPECT_FALSE(atMax.slider->plusButton()->isEnabled());

    Harness nearMax(1.95, 0, 2, 0.1);
    // The button is enabled because 1.95 is below the maximum, but the click is dropped rather
    // than cut back to 2.
    EXPECT_TRUE(nearMax.slider->plusButton()->isEnabled());
    nearMax.slider->plusButton()->click();
    EXPECT_TRUE(nearMax.reported.empty()) << "2.05 would pass the bound";

    Harness sum(0.2, 0, 1, 0.1);
    sum.slider->plusButton()->click();
    ASSERT_EQ(sum.reported.size(), 1u);
    // An exact comparison on purpose: the sum is 0.30000000000000004 as a double, so rounding to
    // 0.3 would fail here.
    EXPECT_EQ(sum.reported[0], 0.2 + 0.1) << "the unrounded double sum";
    EXPECT_NE(sum.reported[0], 0.3);
}

TEST(EnhancedSlider, DialogInitialTextAndRangeHint)
{
    Harness h(0.7, 0, 2, 0.1, 2);
    QLineEdit* field = h.openField();
    ASSERT_TRUE(field);
    // The value follows the two decimals asked for, while the range in the hint keeps one.
    EXPECT_EQ(field->text(), "0.70");
    EXPECT_EQ(field->placeholderText(), "Input 0.0 - 2.0 between value");
    h.slider->inputDialog()->close();

    Harness whole(20, 0, 100, 1, 0);
    EXPECT_EQ(whole.openField()->text(), "20");
    UiLanguage::setChinese(true);
    // The slider was built before the language changed, so the text has to be put together when
    // asked for.
    EXPECT_EQ(whole.slider->rangeText(), QString::fromUtf8("输入 0.0 - 100.0 之间的数值"));
}

TEST(EnhancedSlider, TypedValueIsFilteredAndChecked)
{
    // Pasting and typing differ: "1.2.3" pasted is cut at the second dot to "1.2", but typed key
    // by key it only loses that dot and becomes "1.23". A "3" stays in the field and is refused on
    // Confirm, being above the maximum of 2.
    struct Case { const char* typed; const char* shown; bool accepted; double value; bool paste = false; };
    const Case cases[] = {{"1.2.3", "1.2", true, 1.2, true}, {"1.2.3", "1.23", true, 1.23},
                          {"-1", "1", true, 1.0}, {"1..", "1.", true, 1.0}, {"1.5x9", "1.5", true, 1.5, true},
                          {".5", ".5", true, 0.5}, {"", "", false, 0}, {"3", "3", false, 0},
                          {"2", "2", true, 2.0}, {"abc", "", false, 0}};
    for (const Case& c : cases) {
        Harness h(1, 0, 2, 0.1);
        QLineEdit* field = h.openField();
        field->clear();
        if (c.paste) {
            QApplication::clipboard()->setText(QString::fromLatin1(c.typed));
            // Ctrl+V is sent as a key event, so the text arrives in one piece through the field's
            // own paste handling.
            QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
            QApplication::sendEvent(field, &paste);
        } else {
            typeText(field, QString::fromLatin1(c.typed));
        }
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown)) << c.typed;
        // A QPointer turns null if Confirm leads to the dialog's deletion, so the checks below can
        // tell a deleted dialog from a hidden one.
        QPointer<QDialog> dlg = h.slider->inputDialog();
        findButton(dlg, "Confirm")->click();
        QCoreApplication::processEvents();
        if (c.accepted) {
            ASSERT_EQ(h.reported.size(), 1u) << c.typed;
            EXPECT_DOUBLE_EQ(h.reported[0], c.value) << c.typed;
            EXPECT_TRUE(!dlg || !dlg->isVisible()) << c.typed;
        } else {
            EXPECT_TRUE(h.reported.empty()) << c.typed;
            // Must stop the test when null, as the next lines use the dialog and its field.
            ASSERT_TRUE(dlg) << c.typed;
            EXPECT_TRUE(dlg->isVisible()) << "stays open: " << c.typed;
            EXPECT_EQ(field->text(), QString::fromLatin1(c.shown)) << c.typed;
            dlg->close();
        }
    }
}

TEST(EnhancedSlider, CancelChangesNothing)
{
    Harness h(1, 0, 2, 0.1);
    QLineEdit* field = h.openField();
    // 1.5 is within the range, so only Cancel keeps it from being reported.
    field->setText("1.5");
    findButton(h.slider->inputDialog(), "Cancel")->click();
    EXPECT_TRUE(h.reported.empty());
}
