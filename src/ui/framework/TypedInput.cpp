#include "ui/framework/TypedInput.h"

#include "ui/framework/DiscardChanges.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

namespace {
// What one control holds, as text: the kind first, so a field and a switch at the same place
// never compare equal. Empty for a widget that is no input.
QString valueOf(const QWidget* w)
{
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->isReadOnly() ? QString() : QStringLiteral("t:") + e->text();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w))
        return e->isReadOnly() ? QString() : QStringLiteral("t:") + e->toPlainText();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return e->isReadOnly() ? QString() : QStringLiteral("t:") + e->toPlainText();
    // A checkable tool button is a tool of the page (show the password, fold a section), not
    // a choice it saves; check boxes, switches, radio buttons and chips are.
    if (auto* b = qobject_cast<const QAbstractButton*>(w); b && b->isCheckable() && !qobject_cast<const QToolButton*>(w))
        return b->isChecked() ? QStringLiteral("c:1") : QStringLiteral("c:0");
    if (auto* s = qobject_cast<const QAbstractSlider*>(w); s && !qobject_cast<const QScrollBar*>(w))
        return QStringLiteral("s:") + QString::number(s->value());
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return QStringLiteral("d:%1:").arg(c->currentIndex()) + c->currentText();
    // A spin box's text is its field's; its value counts once, here.
    if (auto* s = qobject_cast<const QAbstractSpinBox*>(w)) return QStringLiteral("n:") + s->text();
    return QString();
}

// Every input under `form` with its place: the names (or kinds and ranks) of the widgets from
// the form down to it. A list that is built again from the page's state puts its new controls
// at the places of the old ones, so a rebuilt row of chips compares with what it showed.
template <typename F>
void eachInput(const QWidget* parent, const QString& place, F& f)
{
    QHash<QString, int> ranks;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow()) continue;
        QString name = w->objectName();
        if (name.isEmpty()) {
            const QString kind = QString::fromLatin1(w->metaObject()->className());
            name = kind + QLatin1Char('#') + QString::number(ranks[kind]++);
        }
        const QString at = place + QLatin1Char('/') + name;
        if (w->property("kivelNotInput").toBool()) continue;
        if (const QString v = valueOf(w); !v.isEmpty()) f(at, v);
        // A spin box's own field is its value, counted once as the spin box.
        if (!qobject_cast<QAbstractSpinBox*>(w)) eachInput(w, at, f);
    }
}
}

void TypedInput::remember(QWidget* form)
{
    form_ = form;
    values_.clear();
    if (!form) return;
    auto keep = [this](const QString& at, const QString& v) { values_.insert(at, v); };
    eachInput(form, QString(), keep);
}

bool TypedInput::changed() const
{
    if (!form_) return false;
    bool changed = false;
    auto compare = [this, &changed](const QString& at, const QString& v) {
        if (changed) return;
        const auto known = values_.constFind(at);
        // A field made later counts once it holds text; another control made later has no
        // value to compare with and is its page's to judge.
        if (known == values_.constEnd()) changed = v.startsWith(QLatin1String("t:")) && v.size() > 2;
        else changed = *known != v;
    };
    eachInput(form_.data(), QString(), compare);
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
