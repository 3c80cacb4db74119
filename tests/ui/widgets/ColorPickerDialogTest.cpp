/*
 * Drives the colour dialog through its text field, its picker and its buttons, and checks that
 * text and colour stay in step. Tests that build the dialog directly read its state without a
 * modal loop. Those that call ColorPickerDialog::show must register beforehand what happens in the
 * next modal, because the call returns only once the dialog has closed. Colours are written with
 * alpha first, then red, green and blue.
 */
#include "core/shell/FloatingBallController.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/ColorPickerDialog.h"
#include "ui/widgets/HsvColorPicker.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {
// Emits the signal by hand, so the field needs neither focus nor a key press. Without the event
// pass the caller would still read the uncorrected text.
void finishEditing(QLineEdit* f)
{
    Q_EMIT f->editingFinished();
    QCoreApplication::processEvents(); // the correction follows the current frame
}
}

TEST(ColorPickerDialog, TypedTextsSetTheColourAndAreNormalisedOnEnter)
{
    // Six digits are taken as opaque, so #00ff00 gives 0xFF00FF00; eight digits bring their own
    // alpha.
    struct Case { const char* typed; QRgb colour; const char* afterEnter; };
    const Case cases[] = {
        {"#80ff0000", 0x80FF0000, "#80FF0000"},
        {"#00ff00", 0xFF00FF00, "#FF00FF00"},
        {"#12345", 0xFF102030, "#FF102030"},   // invalid: colour unchanged, last valid text back
        {"#GG0000", 0xFF102030, "#FF102030"},
        {"#aabbccdd", 0xAABBCCDD, "#AABBCCDD"},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so no colour or last valid text carries over from the case
        // before.
        ColorPickerDialog dlg("t", QColor::fromRgba(0xFF102030), Qt::white, nullptr);
        QLineEdit* f = dlg.textField();
        EXPECT_EQ(f->text(), "#FF102030");
        f->selectAll();
        typeText(f, QString::fromLatin1(c.typed));
        EXPECT_EQ(f->text(), QString::fromLatin1(c.typed)) << "the text stays as typed";
        EXPECT_EQ(dlg.pickerColor().rgba(), c.colour) << c.typed;
        finishEditing(f);
        EXPECT_EQ(f->text(), QString::fromLatin1(c.afterEnter)) << c.typed;
    }
}

TEST(ColorPickerDialog, ResetCancelConfirm)
{
    QColor resetWith;
    int resets = 0;
    auto onReset = [&](const QColor& c) { resetWith = c; ++resets; };

    clickInNextModal("Reset");
    // Reset hands the callback the default colour, blue, and not the current red, yet show itself
    // returns no colour.
    EXPECT_EQ(ColorPickerDialog::show(nullptr, Qt::red, Qt::blue, onReset, "Pick"), std::nullopt);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(resetWith, QColor(Qt::blue));

    clickInNextModal("Cancel");
    EXPECT_EQ(ColorPickerDialog::show(nullptr, Qt::red, Qt::blue, onReset, "Pick"), std::nullopt);
    EXPECT_EQ(resets, 1);

    // Confirm after an invalid text returns the last valid colour.
    onNextModal([](QWidget* m) {
        // The valid text sets the colour to 0x8000FF00; "#zz" then replaces the text but not the
        // colour, and Confirm returns that colour.
        auto* f = m->findChild<QLineEdit*>();
        f->selectAll();
        typeText(f, "#8000ff00");
        f->selectAll();
        typeText(f, "#zz");
        findButton(m, "Confirm")->click();
    });
    const auto got = ColorPickerDialog::show(nullptr, Qt::red, Qt::blue, onReset, "Pick");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->rgba(), 0x8000FF00u);
}

TEST(ColorPickerDialog, AnOpenCreatorPanelHidesWhileTheDialogIsOpen)
{
    // The controller is a shared instance, so the panel is opened here rather than assumed to be
    // open.
    auto& ball = FloatingBallController::instance();
    ball.setPanelOpen(true);
    bool hiddenMeanwhile = false;
    onNextModal([&](QWidget* m) {
        // Read while the dialog is up, since the panel is open again by the time show returns.
        hiddenMeanwhile = !ball.panelOpen();
        findButton(m, "Cancel")->click();
    });
    ColorPickerDialog::show(nullptr, Qt::red, Qt::blue, nullptr, "Pick");
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_TRUE(ball.panelOpen());
}

TEST(ColorPickerDialog, PickerChangeRewritesTheText)
{
    ColorPickerDialog dlg("t", Qt::black, Qt::white, nullptr);
    // Leaves an unfinished text in the field, which a change from the picker must overwrite. Its
    // alpha of 0.5 becomes 128 of 255, hex 80.
    dlg.textField()->setText("#12");
    dlg.updateColorFromPicker(QColor::fromRgbF(1, 0, 0, 0.5));
    EXPECT_EQ(dlg.textField()->text(), "#80FF0000");
    EXPECT_EQ(dlg.lastValidHex(), "80FF0000");
}
