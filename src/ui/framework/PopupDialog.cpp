#include "ui/framework/PopupDialog.h"

#include "core/shell/AppErrorHandler.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/FocusCycle.h"
#include "ui/framework/TypedInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

PopupDialog::PopupDialog(const QString& title, bool dismissible, QWidget* parent)
    : QWidget(parent), dismissible_(dismissible)
{
    setObjectName(QStringLiteral("popupScrim"));
    setFocusPolicy(Qt::StrongFocus);
    FocusCycle::markTrap(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("popupCard"));
    card_->setMaximumWidth(560);
    card_->setAutoFillBackground(false);
    auto* v = new QVBoxLayout(card_);
    v->setContentsMargins(24, 20, 24, 16);
    v->setSpacing(12);
    title_ = new QLabel(title, card_);
    title_->setObjectName(QStringLiteral("popupTitle"));
    title_->setWordWrap(true);
    title_->setVisible(!title.isEmpty());
    v->addWidget(title_);
    body_ = new QVBoxLayout;
    body_->setSpacing(8);
    v->addLayout(body_);
    buttons_ = new QHBoxLayout;
    buttons_->addStretch(1);
    v->addLayout(buttons_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card_, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

void PopupDialog::setTitle(const QString& title)
{
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
}

void PopupDialog::setMaximumCardWidth(int w) { card_->setMaximumWidth(w); }

QLabel* PopupDialog::addText(const QString& text)
{
    auto* l = new QLabel(text, card_);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body_->addWidget(l);
    return l;
}

QLineEdit* PopupDialog::addField(const QString& placeholder, const QString& initial)
{
    auto* e = new QLineEdit(initial, card_);
    e->setPlaceholderText(placeholder);
    body_->addWidget(e);
    return e;
}

QPushButton* PopupDialog::addButton(const QString& label, const QVariant& value, ButtonStyle style)
{
    auto* b = new QPushButton(label, card_);
    static const char* names[] = {"textButton", "filledButton", "tonalButton", "dangerButton"};
    b->setProperty("kind", QString::fromLatin1(names[int(style)]));
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, [this, value] { closeWith(value); });
    buttons_->addWidget(b);
    return b;
}

void PopupDialog::closeWith(const QVariant& value)
{
    if (closed_) return;
    closed_ = true;
    Q_EMIT closed(value);
}

QStringList PopupDialog::buttonLabels() const
{
    QStringList out;
    for (auto* b : card_->findChildren<QPushButton*>()) out << b->text();
    return out;
}

bool PopupDialog::press(const QString& label)
{
    for (auto* b : card_->findChildren<QPushButton*>())
        if (b->text() == label && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

bool PopupDialog::typeText(const QString& text)
{
    if (auto* e = card_->findChild<QLineEdit*>()) {
        e->setText(text);
        return true;
    }
    auto* area = card_->findChild<QPlainTextEdit*>();
    if (!area) return false;
    area->setPlainText(text);
    return true;
}

void PopupDialog::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // What the fields hold when the dialog first shows is no input of the user's.
    if (!typed_) {
        typed_ = std::make_shared<TypedInput>();
        typed_->remember(card_);
    }
}

void PopupDialog::dismiss()
{
    if (!dismissible_ || closed_) return;
    if (!guardInput_ || !typed_ || !typed_->changed()) {
        closeWith(QVariant());
        return;
    }
    if (asking_) return;
    asking_ = true;
    auto run = [](QPointer<PopupDialog> self) -> QCoro::Task<void> {
        auto ask = DiscardChanges::ask(self);
        const bool discard = co_await std::move(ask);
        if (!self) co_return;
        self->asking_ = false;
        if (discard) self->closeWith(QVariant());
    };
    AppErrorHandler::spawn(run(QPointer<PopupDialog>(this)));
}

QString PopupDialog::allText() const
{
    QStringList parts;
    for (auto* l : findChildren<QLabel*>()) parts << l->text();
    for (auto* b : findChildren<QPushButton*>()) parts << b->text();
    return parts.join(QLatin1Char('\n'));
}

void PopupDialog::mousePressEvent(QMouseEvent* e)
{
    if (!card_->geometry().contains(e->position().toPoint())) dismiss();
    e->accept();
}

void PopupDialog::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        dismiss();
        e->accept();
        return;
    }
    // Enter presses the button that has the focus, as Space does.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier))
        if (auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); b && isAncestorOf(b) && b->isEnabled()) {
            b->click();
            return;
        }
    // A question keeps its keys: none reaches the page behind it (the tabs, its shortcuts).
    e->accept();
}

void PopupDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138)); // the scrim
}

namespace {
struct Answer {
    bool done = false;
    QVariant value;
    std::coroutine_handle<> waiter;
    void complete(const QVariant& v)
    {
        if (done) return;
        done = true;
        value = v;
        if (std::coroutine_handle<> h = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
    }
};
struct AnswerAwaiter {
    std::shared_ptr<Answer> answer;
    bool await_ready() const noexcept { return answer->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { answer->waiter = h; }
    QVariant await_resume() const { return answer->value; }
};
}

QCoro::Task<QVariant> PopupDialog::showOver(PopupDialog* dialog, QWidget* host)
{
    const QPointer<QWidget> opener = QApplication::focusWidget();
    QPointer<PopupDialog> d(dialog);
    auto answer = std::make_shared<Answer>();
    connect(dialog, &PopupDialog::closed, dialog, [answer](const QVariant& v) { answer->complete(v); });
    connect(dialog, &QObject::destroyed, qApp, [answer] { answer->complete(QVariant()); });
    dialog->setParent(host);
    dialog->setGeometry(host->rect());
    host->installEventFilter(dialog);
    dialog->show();
    dialog->raise();
    if (QWidget* first = FocusCycle::firstStop(dialog)) first->setFocus(Qt::OtherFocusReason);
    else dialog->setFocus(Qt::OtherFocusReason);
    AnswerAwaiter awaiter{answer};
    const QVariant v = co_await awaiter;
    if (d) {
        d->hide();
        d->deleteLater();
    }
    FocusCycle::returnTo(opener);
    co_return v;
}

bool PopupDialog::eventFilter(QObject* o, QEvent* e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(o, e);
}
