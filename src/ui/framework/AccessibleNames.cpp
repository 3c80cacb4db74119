#include "ui/framework/AccessibleNames.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QTextDocumentFragment>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>

namespace {
const char* const kDerived = "kivelDerivedName";

QString shownText(const QLabel* l)
{
    return Qt::mightBeRichText(l->text()) ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text();
}

// The label tied to `w`, wherever in the window it lies (a form often keeps its labels in a
// column of their own, which Qt's own lookup among the siblings misses).
const QLabel* buddyLabel(const QWidget* w)
{
    const QWidget* top = w->window();
    for (const QLabel* l : top->findChildren<QLabel*>())
        if (l->buddy() == w && !l->text().trimmed().isEmpty()) return l;
    return nullptr;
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
        // A label shows "&" as a mnemonic only when it is tied to a control.
        return l->buddy() ? AccessibleNames::withoutMnemonic(shownText(l)) : shownText(l);
    }
    return {};
}

// The first shown text label in `item` (a label, or a header row holding one).
QString firstLabelIn(QLayoutItem* item)
{
    auto usable = [](const QLabel* l) { return !l->isHidden() && l->pixmap().isNull() && !l->text().trimmed().isEmpty(); };
    if (auto* l = qobject_cast<QLabel*>(item->widget())) return usable(l) ? shownText(l) : QString();
    if (QWidget* row = item->widget()) {
        if (row->isHidden()) return {};
        for (const QLabel* l : row->findChildren<QLabel*>())
            if (usable(l)) return shownText(l);
        return {};
    }
    if (QLayout* inner = item->layout())
        for (int i = 0; i < inner->count(); ++i)
            if (QString t = firstLabelIn(inner->itemAt(i)); !t.isEmpty()) return t;
    return {};
}

// True when `l` (or a layout inside it) holds `child`; `title` is then the last label laid out
// before it there, if any.
bool titleBefore(const QLayout* l, const QWidget* child, QString& title)
{
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem* item = l->itemAt(i);
        if (item->widget() != child && !(item->layout() && titleBefore(item->layout(), child, title))) continue;
        for (int j = i - 1; j >= 0 && title.isEmpty(); --j) title = firstLabelIn(l->itemAt(j)).trimmed();
        return true;
    }
    return false;
}

// The nearest title a sighted user reads over `w`: the last label laid out before it, in its
// own layout or in that of a widget holding it, up to its window; else the window's title.
QString titleOver(const QWidget* w)
{
    for (const QWidget* child = w; child->parentWidget() && !child->isWindow(); child = child->parentWidget()) {
        QString title;
        if (const QLayout* l = child->parentWidget()->layout(); l && titleBefore(l, child, title) && !title.isEmpty())
            return title;
    }
    return w->window()->windowTitle().trimmed();
}

// Tooltips may carry the key in brackets ("Back (Esc)"); the name is the words before it.
// A tooltip has no mnemonic: its "&" is read as it is shown.
QString plain(const QString& s) { return s.trimmed(); }

// Text that names nothing when read aloud: a glyph ("☰", "−", "✎") or punctuation alone.
bool isGlyph(const QString& text)
{
    const QString t = AccessibleNames::withoutMnemonic(text).trimmed();
    if (t.isEmpty()) return true;
    for (QChar c : t)
        if (c.isLetterOrNumber()) return false;
    return true;
}
}

QString AccessibleNames::withoutMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i; // "&x" marks x; "&&" is one "&" shown
            out += text[i];
            continue;
        }
        out += text[i];
    }
    return out;
}

bool AccessibleNames::namesNothing(const QString& text) { return isGlyph(text); }

void AccessibleNames::derive(QWidget* w)
{
    if (!w) return;
    // Only a name this rule set is renamed; one the page set (even after ours) stays.
    const QString current = w->accessibleName();
    const bool ours = !current.isEmpty() && current == w->property(kDerived).toString();
    if (!current.isEmpty() && !ours) return;
    QString name;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // A button that shows a glyph alone is read as its tooltip says, not as the glyph.
        if (isGlyph(b->text())) name = plain(b->toolTip());
        if (b->text().trimmed().isEmpty() && name.isEmpty()) name = plain(labelText(w));
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)
               || qobject_cast<QComboBox*>(w)) {
        if (const QLabel* l = buddyLabel(w)) {
            name = withoutMnemonic(shownText(l)).trimmed();
        } else {
            name = plain(w->toolTip());
            if (name.isEmpty()) name = plain(placeholderOf(w));
        }
    } else if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w)) {
        if (const QLabel* l = buddyLabel(w)) name = withoutMnemonic(shownText(l)).trimmed();
        else name = plain(w->toolTip());
    } else if (qobject_cast<QScrollArea*>(w)) {
        // Left a Tab stop only where it holds no control (ScrollStops): read as the title over it.
        if (!(w->focusPolicy() & Qt::TabFocus)) return;
        name = titleOver(w);
    } else if (qobject_cast<QAbstractScrollArea*>(w)) {
        return; // lists are named by their pages
    } else if (w->focusPolicy() & Qt::TabFocus) {
        // A control of the application's own (a switch tile, a row, a picker box).
        if (const QLabel* l = buddyLabel(w)) name = withoutMnemonic(shownText(l)).trimmed();
        if (name.isEmpty()) name = plain(w->toolTip());
        if (name.isEmpty()) name = plain(labelText(w));
    } else {
        return;
    }
    if (name == current) return;
    if (name.isEmpty() && !ours) return;
    w->setAccessibleName(name);
    w->setProperty(kDerived, name);
}
