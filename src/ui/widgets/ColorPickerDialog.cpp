#include "ui/widgets/ColorPickerDialog.h"

#include "core/l10n/Tx.h"
#include "core/util/ColorHex.h"
#include "ui/widgets/HsvColorPicker.h"
#include "ui/widgets/PanelHiddenScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

ColorPickerDialog::ColorPickerDialog(const QString& title, const QColor& initialColor, const QColor& defaultColor,
                                     std::function<void(const QColor&)> onReset, QWidget* parent)
    : QDialog(parent), pickerColor_(initialColor), defaultColor_(defaultColor), onReset_(std::move(onReset))
{
    setWindowTitle(title);
    lastValidHex_ = ColorHex::colorToHex(initialColor);
    auto* col = new QVBoxLayout(this);
    auto* titleLabel = new QLabel(title, this);
    QFont tf = titleLabel->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.2);
    titleLabel->setFont(tf);
    col->addWidget(titleLabel);

    auto* body = new QWidget(this);
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    bodyCol->setSpacing(16);
    picker_ = new HsvColorPicker(initialColor, true, false, body);
    bodyCol->addWidget(picker_, 0, Qt::AlignHCenter);
    auto* fieldLabel = new QLabel(tx("Color value", "颜色值"), body);
    field_ = new QLineEdit(body);
    field_->setPlaceholderText(QStringLiteral("#AARRGGBB"));
    field_->setTextMargins(12, 8, 12, 8);
    field_->setText(QStringLiteral("#") + lastValidHex_);
    auto* fieldBox = new QVBoxLayout;
    fieldBox->setSpacing(2);
    fieldBox->addWidget(fieldLabel);
    fieldBox->addWidget(field_);
    bodyCol->addLayout(fieldBox);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(std::min(520, body->sizeHint().height() + 4));
    col->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(tx("Reset", "重置"), this);
    auto* cancel = new QPushButton(tx("Cancel", "取消"), this);
    auto* confirm = new QPushButton(tx("Confirm", "确定"), this);
    reset->setObjectName(QStringLiteral("reset"));
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirm"));
    reset->setAutoDefault(false);
    cancel->setAutoDefault(false);
    confirm->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(reset);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);

    connect(picker_, &HsvColorPicker::colorChanged, this, &ColorPickerDialog::updateColorFromPicker);
    connect(field_, &QLineEdit::textEdited, this, &ColorPickerDialog::updateColorFromText);
    connect(field_, &QLineEdit::editingFinished, this, &ColorPickerDialog::validateAndCorrectInput);
    connect(reset, &QPushButton::clicked, this, [this] {
        if (onReset_) onReset_(defaultColor_);
        chosen_.reset();
        reject();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        chosen_.reset();
        reject();
    });
    connect(confirm, &QPushButton::clicked, this, [this] {
        chosen_ = pickerColor_;
        accept();
    });
}

void ColorPickerDialog::updateColorFromText(const QString& text)
{
    const auto c = ColorHex::parse(text);
    if (!c) return; // the colour stays, the text stays as typed
    pickerColor_ = *c;
    lastValidHex_ = ColorHex::lastValidHexOf(text);
    picker_->setColor(pickerColor_);
}

void ColorPickerDialog::validateAndCorrectInput()
{
    const QString text = field_->text();
    const QString wanted = ColorHex::isValidHexColor(text) ? ColorHex::normalForm(text) : QStringLiteral("#") + lastValidHex_;
    if (text == wanted) return;
    // Applied after the current frame, never while the field is being drawn.
    QPointer<QLineEdit> field(field_);
    QTimer::singleShot(0, this, [field, wanted] {
        if (field) field->setText(wanted);
    });
}

void ColorPickerDialog::updateColorFromPicker(const QColor& c)
{
    pickerColor_ = c;
    lastValidHex_ = ColorHex::colorToHex(c);
    field_->setText(QStringLiteral("#") + lastValidHex_);
}

std::optional<QColor> ColorPickerDialog::show(QWidget* context, const QColor& initialColor, const QColor& defaultColor,
                                              std::function<void(const QColor&)> onReset, const QString& title)
{
    PanelHiddenScope hidePanel;
    ColorPickerDialog dlg(title, initialColor, defaultColor, std::move(onReset), context ? context->window() : nullptr);
    dlg.exec();
    return dlg.chosen_;
}
