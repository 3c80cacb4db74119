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
#include <QPointer>
#include <QScrollArea>
#include <QTextEdit>

namespace {
const char* const kDerived = "kivelDerivedName";

QString shownText(const QLabel* l)
{
    return Qt::mightBeRichText(l->text()) ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text();
}

const char* const kTiedLabel = "kivelTiedLabel"; // the label noted as naming a control

bool namesWith(const QLabel* l, const QWidget* w) { return l && l->buddy() == w && !l->text().trimmed().isEmpty(); }

// The label tied to `w`, wherever in the window it lies (a form often keeps its labels in a
// column of their own, which Qt's own lookup among the siblings misses). A label says whom it
// names and nothing tells the named control, so each label is noted on its control as it is
// polished or shown (derive on the label); scanning the window's labels for each control instead
// made a form of thousands of fields quadratic. `everywhere` scans the window as well, for a
// label tied after both were shown.
const QLabel* buddyLabel(const QWidget* w, bool everywhere)
{
    const QLabel* noted = w->property(kTiedLabel).value<QPointer<QLabel>>();
    if (namesWith(noted, w)) return noted;
    if (!everywhere) return nullptr;
    for (QLabel* l : w->window()->findChildren<QLabel*>())
        if (namesWith(l, w)) {
            const_cast<QWidget*>(w)->setProperty(kTiedLabel, QVariant::fromValue(QPointer<QLabel>(l)));
            return l;
        }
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

// A word that is a picture, not read: a symbol ("☰", "▸", "✦", "+") with the marks, joiners and
// variation selectors an emoji may carry.
bool isGlyphWord(QStringView word)
{
    bool symbol = false;
    for (QChar c : word) {
        switch (c.category()) {
        case QChar::Symbol_Math:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other: symbol = true; break;
        case QChar::Mark_NonSpacing:
        case QChar::Mark_Enclosing:
        case QChar::Other_Format:
        case QChar::Other_Surrogate: break;
        default: return false;
        }
    }
    return symbol;
}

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

QString AccessibleNames::withoutGlyphs(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    while (!words.isEmpty() && isGlyphWord(words.first())) words.removeFirst();
    while (!words.isEmpty() && isGlyphWord(words.last())) words.removeLast();
    return words.join(QLatin1Char(' '));
}

void AccessibleNames::derive(QWidget* w, Lookup lookup)
{
    if (!w) return;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Noted on the control it names, which is named again: it may have been polished first.
        if (QWidget* named = label->buddy(); named && named->property(kTiedLabel).value<QPointer<QLabel>>() != label) {
            named->setProperty(kTiedLabel, QVariant::fromValue(QPointer<QLabel>(label)));
            derive(named);
        }
        return;
    }
    const bool everywhere = lookup == Lookup::window;
    // Only a name this rule set is renamed; one the page set (even after ours) stays.
    const QString current = w->accessibleName();
    const bool ours = !current.isEmpty() && current == w->property(kDerived).toString();
    if (!current.isEmpty() && !ours) return;
    QString name;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // A button that shows a glyph alone is read as its tooltip says, not as the glyph; one
        // with words is read by its words, without the glyphs beside them ("☰ Get Model List").
        if (isGlyph(b->text())) name = plain(b->toolTip());
        else if (const QString words = withoutMnemonic(b->text()).trimmed(); withoutGlyphs(words) != words) name = words;
        if (b->text().trimmed().isEmpty() && name.isEmpty()) name = plain(labelText(w));
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)
               || qobject_cast<QComboBox*>(w)) {
        if (const QLabel* l = buddyLabel(w, everywhere)) {
            name = withoutMnemonic(shownText(l)).trimmed();
        } else {
            name = plain(w->toolTip());
            if (name.isEmpty()) name = plain(placeholderOf(w));
        }
    } else if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w)) {
        if (const QLabel* l = buddyLabel(w, everywhere)) name = withoutMnemonic(shownText(l)).trimmed();
        else name = plain(w->toolTip());
    } else if (qobject_cast<QScrollArea*>(w)) {
        // Left a Tab stop only where it holds no control (ScrollStops): read as the title over it.
        // One that holds controls is never landed on and goes unnamed (a name it got while it was
        // still a stop goes).
        if (w->focusPolicy() & Qt::TabFocus) name = titleOver(w);
    } else if (qobject_cast<QAbstractScrollArea*>(w)) {
        return; // lists are named by their pages
    } else if (w->focusPolicy() & Qt::TabFocus) {
        // A control of the application's own (a switch tile, a row, a picker box).
        if (const QLabel* l = buddyLabel(w, everywhere)) name = withoutMnemonic(shownText(l)).trimmed();
        if (name.isEmpty()) name = plain(w->toolTip());
        if (name.isEmpty()) name = plain(labelText(w));
    } else {
        return;
    }
    if (const QString words = withoutGlyphs(name); !words.isEmpty()) name = words;
    if (name == current) return;
    if (name.isEmpty() && !ours) return;
    w->setAccessibleName(name);
    w->setProperty(kDerived, name);
}
