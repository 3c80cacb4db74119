/*
 * Builds the row and text field of an input bar, sizes the field to its text, and decides where
 * the focus and the Enter key go. The functions keep no state between calls; only keepCaretInField
 * leaves something behind, an event filter owned by the bar. fitFieldHeight works on the
 * viewport's present width, so it has to run again after the text or the width changes, and it
 * centres the lines only in a field that came from makeField.
 */
#include "ui/chat/InputBarParts.h"

#include "core/l10n/Tx.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QFrame>
#include <QPointer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <algorithm>
#include <cmath>

namespace {
// The room above and below the lines belongs to the viewport, which only a subclass may set.
class InputField : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    void setVerticalMargins(int top, int bottom) { setViewportMargins(0, top, 0, bottom); }
};

// Watches the bar and its descendants, the field excepted, and never consumes an event: each one
// still reaches its widget after the focus has been dealt with.
class CaretKeeper : public QObject {
public:
    CaretKeeper(QWidget* bar, QPlainTextEdit* field) : QObject(bar), field_(field) { watch(bar); }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(o);
        // A click in the text itself must place the caret there, so the field and its inner
        // widgets are passed over.
        if (!w || !field_ || w == field_ || field_->isAncestorOf(w)) return false;
        switch (e->type()) {
        // The child may still be under construction here and be no more than a QWidget, so the
        // button check waits for Polish, which comes before the widget is first shown.
        case QEvent::ChildAdded:
            if (auto* c = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) watch(c);
            break;
        case QEvent::Polish:
            // Set once the button has set its own policy.
            if (qobject_cast<QAbstractButton*>(w) && (w->focusPolicy() & Qt::ClickFocus)) w->setFocusPolicy(Qt::TabFocus);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (field_->isEnabled()) field_->setFocus(Qt::MouseFocusReason);
            break;
        default: break;
        }
        return false;
    }

private:
    void watch(QWidget* w)
    {
        if (w == field_.data() || field_->isAncestorOf(w)) return;
        w->installEventFilter(this);
        for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) watch(c);
    }
    QPointer<QPlainTextEdit> field_;
};
} // namespace

namespace InputBarParts {
QHBoxLayout* makeRow(QWidget* parent, QWidget** rowOut)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("inputRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#inputRow { background: rgba(28,28,30,0.92); border-radius: 24px; }"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 4, 6, 4);
    h->setSpacing(2);
    if (rowOut) *rowOut = row;
    return h;
}

QPlainTextEdit* makeField(QWidget* row, const QString& objectName)
{
    auto* field = new InputField(row);
    field->setObjectName(objectName);
    field->setPlaceholderText(tx("Input message...", "输入消息..."));
    field->setFrameShape(QFrame::NoFrame);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setTabChangesFocus(true);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit, QPlainTextEdit:focus { background: transparent; color: white; font-size: 15px;"
                                        " border: none; padding: 0; }"));
    return field;
}

void fitFieldHeight(QPlainTextEdit* field)
{
    const QFontMetrics fm(field->font());
    // The floor of 50 keeps the division below from a zero or tiny width.
    const int width = std::max(50, field->viewport()->width());
    int lines = 0;
    // Estimates the wrapping from the unwrapped width of each paragraph: 450 pixels of text in a
    // width of 200 give ceil(2.25) = 3 lines, and an empty paragraph still takes one.
    for (QTextBlock b = field->document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, int(std::ceil(fm.horizontalAdvance(b.text()) / double(width))));
    lines = std::clamp(lines, 1, 5);
    const int text = lines * fm.lineSpacing();
    const int height = std::max(40, std::min(150, text + 16));
    field->setFixedHeight(height);
    // The lines sit in the middle of the field, not at its top, while they fit it.
    // Two pixels stay with the viewport: with none to spare the field shows a scroll bar.
    const int spare = std::max(0, height - text - 2 * int(field->document()->documentMargin()) - 2);
    // With a line spacing of 18 and a document margin of 4, one line gives a height of 40 and a
    // spare of 40 - 18 - 8 - 2 = 12, split 6 and 6; an odd spare puts its extra pixel below.
    const int top = spare / 2;
    if (auto* input = dynamic_cast<InputField*>(field)) input->setVerticalMargins(top, spare - top);
}

void keepCaretInField(QWidget* bar, QPlainTextEdit* field) { new CaretKeeper(bar, field); }

bool caretBackToField(QWidget* bar, QPlainTextEdit* field)
{
    QWidget* f = QApplication::focusWidget();
    if (!f || f == field || !bar->isAncestorOf(f) || !field->isVisible() || !field->isEnabled()) return false;
    // A control that can still be used keeps the normal Tab order; only a disabled or hidden one
    // sends the caret back.
    if (f->isEnabled() && f->isVisible()) return false;
    field->setFocus(Qt::OtherFocusReason);
    return true;
}

void moveFocusOutOf(QWidget* part, QPlainTextEdit* field)
{
    // Neither a missing focus widget nor part itself counts as inside part, so only a focused
    // descendant moves the focus.
    if (part->isAncestorOf(QApplication::focusWidget()) && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
}

void dropLater(QWidget* part)
{
    if (!part) return;
    part->hide();
    // Detached at once, the part is no longer found among the bar's children while its deletion
    // waits for the event loop.
    part->setParent(nullptr);
    part->deleteLater();
}

void paintFade(QWidget* bar)
{
    QPainter p(bar);
    QLinearGradient g(0, 0, 0, bar->height());
    g.setColorAt(0, QColor(0, 0, 0, 0));
    g.setColorAt(1, QColor(0, 0, 0, 222));
    p.fillRect(bar->rect(), g);
}

EnterKey enterKey(const QKeyEvent* key)
{
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return EnterKey::none;
    // The keypad's Enter carries KeypadModifier; Alt+Enter stays the field's own.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    // The modifiers are compared whole, so a combination such as Ctrl+Shift+Enter matches neither
    // line and falls through to none.
    if (mods == Qt::ShiftModifier) return EnterKey::newLine;
    if (mods == Qt::NoModifier || mods == Qt::ControlModifier || mods == Qt::MetaModifier) return EnterKey::send;
    return EnterKey::none;
}

bool handleEnter(QPlainTextEdit* field, const QKeyEvent* key, bool canSend, const std::function<void()>& send)
{
    switch (enterKey(key)) {
    case EnterKey::none:
        return false;
    case EnterKey::newLine:
        // A plain line break, not the editor's own Shift+Enter line separator (U+2028).
        if (!field->isReadOnly()) field->textCursor().insertText(QStringLiteral("\n"));
        return true;
    case EnterKey::send:
        // Enter never types a line break, also when there is nothing to send yet.
        if (canSend && send) send();
        return true;
    }
    return false;
}
} // namespace InputBarParts
