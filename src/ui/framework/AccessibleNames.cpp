#include "ui/framework/AccessibleNames.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QTextDocumentFragment>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
const char* const kDerived = "kivelDerivedName";

bool hasBuddyLabel(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    if (!parent) return false;
    for (const QLabel* l : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->buddy() == w && !l->text().isEmpty()) return true;
    return false;
}

QString placeholderOf(const QWidget* w)
{
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->placeholderText();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return e->placeholderText();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return e->placeholderText();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->placeholderText();
    return {};
}

// What a sighted user reads on a composite control (a row, a tile): its first label's text.
QString labelText(const QWidget* w)
{
    for (const QLabel* l : w->findChildren<QLabel*>()) {
        if (l->text().trimmed().isEmpty() || !l->pixmap().isNull()) continue;
        return Qt::mightBeRichText(l->text()) ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text();
    }
    return {};
}

// Tooltips may carry the key in brackets ("Back (Esc)"); the name is the words before it.
QString plain(QString s)
{
    s.remove(QLatin1Char('&'));
    return s.trimmed();
}
}

void AccessibleNames::derive(QWidget* w)
{
    if (!w) return;
    // Only a name this rule set is renamed; one the page set (even after ours) stays.
    const QString current = w->accessibleName();
    const bool ours = !current.isEmpty() && current == w->property(kDerived).toString();
    if (!current.isEmpty() && !ours) return;
    QString name;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->text().trimmed().isEmpty()) name = plain(b->toolTip());
        if (b->text().trimmed().isEmpty() && name.isEmpty()) name = plain(labelText(w));
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)
               || qobject_cast<QComboBox*>(w)) {
        if (!hasBuddyLabel(w)) {
            name = plain(w->toolTip());
            if (name.isEmpty()) name = plain(placeholderOf(w));
        }
    } else if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w)) {
        if (!hasBuddyLabel(w)) name = plain(w->toolTip());
    } else if (qobject_cast<QAbstractScrollArea*>(w)) {
        return; // lists and scrolling containers are named by their pages
    } else if (w->focusPolicy() & Qt::TabFocus) {
        // A control of the application's own (a switch tile, a row, a picker box).
        name = plain(w->toolTip());
        if (name.isEmpty()) name = plain(labelText(w));
    } else {
        return;
    }
    if (name == current) return;
    if (name.isEmpty() && !ours) return;
    w->setAccessibleName(name);
    w->setProperty(kDerived, name);
}
