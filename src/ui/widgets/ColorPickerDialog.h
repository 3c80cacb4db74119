#pragma once
#include <QColor>
#include <QDialog>
#include <functional>
#include <optional>

class HsvColorPicker;
class QLineEdit;

// The dialog in which a colour is chosen by HSV picker or typed as "#AARRGGBB" text, with
// Reset (to a default colour supplied by the caller), Cancel and Confirm.
class ColorPickerDialog : public QDialog {
    Q_OBJECT
public:
    ColorPickerDialog(const QString& title, const QColor& initialColor, const QColor& defaultColor,
                      std::function<void(const QColor&)> onReset, QWidget* parent = nullptr);

    // The colour chosen by Confirm, or none when the dialog was left otherwise.
    static std::optional<QColor> show(QWidget* context, const QColor& initialColor, const QColor& defaultColor,
                                      std::function<void(const QColor&)> onReset, const QString& title);

    QColor pickerColor() const { return pickerColor_; }
    QString lastValidHex() const { return lastValidHex_; }
    QLineEdit* textField() const { return field_; }
    HsvColorPicker* picker() const { return picker_; }
    std::optional<QColor> chosenColor() const { return chosen_; }

    void updateColorFromText(const QString& text);
    void validateAndCorrectInput();
    void updateColorFromPicker(const QColor& c);

private:
    QColor pickerColor_;
    QColor defaultColor_;
    QString lastValidHex_;
    std::function<void(const QColor&)> onReset_;
    HsvColorPicker* picker_;
    QLineEdit* field_;
    std::optional<QColor> chosen_;
};
