#include "ui/framework/TypedInput.h"

#include "ui/framework/DiscardChanges.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
template <typename F>
void eachField(const QWidget* form, F&& f)
{
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->property("kivelNotInput").toBool()) continue;
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->isReadOnly()) f(w, e->text());
        else if (auto* e = qobject_cast<QPlainTextEdit*>(w); e && !e->isReadOnly()) f(w, e->toPlainText());
        else if (auto* e = qobject_cast<QTextEdit*>(w); e && !e->isReadOnly()) f(w, e->toPlainText());
    }
}
}

void TypedInput::remember(QWidget* form)
{
    form_ = form;
    texts_.clear();
    if (!form) return;
    eachField(form, [this](const QWidget* w, const QString& text) { texts_.insert(w, text); });
}

bool TypedInput::changed() const
{
    if (!form_) return false;
    bool changed = false;
    eachField(form_, [this, &changed](const QWidget* w, const QString& text) {
        if (text != texts_.value(w)) changed = true;
    });
    return changed;
}

void FormLeaveGuard::rememberTypedInput(QWidget* form)
{
    form_ = form;
    typed_.remember(form);
}

QCoro::Task<bool> FormLeaveGuard::canLeave()
{
    if (!form_ || !hasUnsavedInput()) co_return true;
    auto ask = DiscardChanges::ask(form_);
    co_return co_await std::move(ask);
}
