#include "ui/widgets/EnhancedSlider.h"

#include "core/l10n/Tx.h"
#include "core/util/NumericInput.h"
#include "ui/framework/ViewBinding.h"
#include "ui/widgets/WidgetToasts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

EnhancedSlider::EnhancedSlider(const Params& params, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), p_(params), onChanged_(std::move(onChanged))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    minus_ = new QToolButton(this);
    minus_->setText(QStringLiteral("−"));
    minus_->setMinimumSize(32, 32);
    minus_->setAutoRaise(true);
    plus_ = new QToolButton(this);
    plus_->setText(QStringLiteral("+"));
    plus_->setMinimumSize(32, 32);
    plus_->setAutoRaise(true);
    // The glyphs say nothing read aloud: the buttons are read as their tooltips.
    ViewBinding::bind(this, [this] {
        minus_->setToolTip(tx("Decrease", "减少"));
        plus_->setToolTip(tx("Increase", "增加"));
    });
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->installEventFilter(this);
    slider_->setContextMenuPolicy(Qt::PreventContextMenu);
    row->addWidget(minus_);
    row->addWidget(slider_, 1);
    row->addWidget(plus_);

    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(500);
    connect(longPress_, &QTimer::timeout, this, &EnhancedSlider::showInputDialog);

    connect(minus_, &QToolButton::clicked, this, &EnhancedSlider::decrement);
    connect(plus_, &QToolButton::clicked, this, &EnhancedSlider::increment);
    connect(slider_, &QSlider::valueChanged, this, [this](int pos) {
        if (syncing_) return;
        longPress_->stop();
        const int div = std::max(1, p_.divisions);
        const double v = p_.min + (p_.max - p_.min) * pos / div;
        if (onChanged_) onChanged_(v);
        if (!p_.label.isEmpty() && slider_->isSliderDown())
            QToolTip::showText(QCursor::pos(), p_.label, slider_);
    });
    sync();
}

void EnhancedSlider::nameBy(QLabel* label)
{
    if (label) label->setBuddy(slider_);
}

void EnhancedSlider::setValue(double v)
{
    p_.value = v;
    sync();
}

void EnhancedSlider::sync()
{
    syncing_ = true;
    const int div = std::max(1, p_.divisions);
    slider_->setRange(0, div);
    const double span = p_.max - p_.min;
    slider_->setValue(span > 0 ? int(std::lround((p_.value - p_.min) / span * div)) : 0);
    syncing_ = false;
    minus_->setEnabled(p_.value > p_.min);
    plus_->setEnabled(p_.value < p_.max);
    slider_->setToolTip(p_.label);
}

void EnhancedSlider::decrement()
{
    const double v = p_.value - p_.step;
    if (v >= p_.min && onChanged_) onChanged_(v);
}

void EnhancedSlider::increment()
{
    const double v = p_.value + p_.step;
    if (v <= p_.max && onChanged_) onChanged_(v);
}

QString EnhancedSlider::rangeText() const
{
    const QString lo = NumericInput::shortestDecimal(p_.min);
    const QString hi = NumericInput::shortestDecimal(p_.max);
    return UiLanguage::isChinese() ? QString::fromUtf8("输入 ") + lo + " - " + hi + QString::fromUtf8(" 之间的数值")
                                   : "Input " + lo + " - " + hi + " between value";
}

bool EnhancedSlider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == slider_) {
        if (event->type() == QEvent::MouseButtonPress) longPress_->start();
        else if (event->type() == QEvent::MouseButtonRelease) longPress_->stop();
        else if (event->type() == QEvent::ContextMenu) {
            showInputDialog();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EnhancedSlider::showInputDialog()
{
    if (dialog_) return;
    auto* dlg = new QDialog(window());
    dialog_ = dlg;
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(tx("Input value", "输入数值"));
    auto* col = new QVBoxLayout(dlg);
    auto* title = new QLabel(tx("Input value", "输入数值"), dlg);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    col->addWidget(title);
    auto* field = new QLineEdit(dlg);
    field->setObjectName(QStringLiteral("valueField"));
    field->setText(NumericInput::fixed(p_.value, p_.decimals));
    field->setPlaceholderText(rangeText());
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    col->addWidget(field);
    // Every edit keeps only digits, at most one point, digits.
    connect(field, &QLineEdit::textEdited, field, [field](const QString& text) {
        const QString kept = NumericInput::filter(text);
        if (kept != text) {
            const int cursor = std::min<int>(field->cursorPosition(), int(kept.size()));
            field->setText(kept);
            field->setCursorPosition(cursor);
        }
    });
    auto* buttons = new QDialogButtonBox(dlg);
    QPushButton* cancel = buttons->addButton(tx("Cancel", "取消"), QDialogButtonBox::RejectRole);
    QPushButton* confirm = buttons->addButton(tx("Confirm", "确定"), QDialogButtonBox::AcceptRole);
    confirm->setDefault(true);
    col->addWidget(buttons);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    QPointer<EnhancedSlider> self(this);
    connect(confirm, &QPushButton::clicked, dlg, [self, dlg, field] {
        if (!self) return;
        const auto v = NumericInput::parse(field->text());
        if (v && *v >= self->p_.min && *v <= self->p_.max) {
            if (self->onChanged_) self->onChanged_(*v);
            dlg->accept();
            return;
        }
        WidgetToasts::warning(self->rangeText(), 2000);
    });
    dlg->open();
    field->setFocus();
}
