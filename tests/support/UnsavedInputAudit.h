#pragma once
// Changes each kind of input a form holds as a user would (types into a field, clicks a switch or
// a chip, moves a slider by a key, picks the next entry of a drop-down, steps a spin box), so a
// test can ask whether the form then reports unsaved input.
#include "support/UiTestHelpers.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <functional>
#include <vector>

struct InputKind {
    const char* name;
    std::function<bool(QWidget*)> is;
    // Changes the control; false when it cannot be changed (a drop-down with one entry).
    std::function<bool(QWidget*)> change;
};

inline bool editableText(QWidget* w)
{
    if (auto* e = qobject_cast<QLineEdit*>(w)) return !e->isReadOnly() && !qobject_cast<QAbstractSpinBox*>(w->parentWidget());
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<QTextEdit*>(w)) return !e->isReadOnly();
    return false;
}

inline const std::vector<InputKind>& inputKinds()
{
    static const std::vector<InputKind> kinds = {
        {"text field", editableText,
         [](QWidget* w) {
             w->setFocus();
             typeText(w, QStringLiteral("7"));
             return true;
         }},
        {"switch or check box", [](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr; },
         [](QWidget* w) {
             static_cast<QAbstractButton*>(w)->click();
             return true;
         }},
        {"radio button", [](QWidget* w) { return qobject_cast<QRadioButton*>(w) && !static_cast<QRadioButton*>(w)->isChecked(); },
         [](QWidget* w) {
             static_cast<QAbstractButton*>(w)->click();
             return true;
         }},
        {"chip",
         [](QWidget* w) {
             auto* b = qobject_cast<QAbstractButton*>(w);
             // A chosen chip of a single choice stays chosen when clicked: the audit picks another.
             return b && b->isCheckable() && !b->isChecked() && !qobject_cast<QCheckBox*>(w) && !qobject_cast<QRadioButton*>(w)
                 && !qobject_cast<QToolButton*>(w);
         },
         [](QWidget* w) {
             static_cast<QAbstractButton*>(w)->click();
             return true;
         }},
        {"slider", [](QWidget* w) { return qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w); },
         [](QWidget* w) {
             auto* s = static_cast<QAbstractSlider*>(w);
             if (s->minimum() == s->maximum()) return false;
             w->setFocus();
             pressKey(w, s->value() < s->maximum() ? Qt::Key_Right : Qt::Key_Left);
             return true;
         }},
        {"drop-down", [](QWidget* w) { return qobject_cast<QComboBox*>(w) != nullptr; },
         [](QWidget* w) {
             auto* c = static_cast<QComboBox*>(w);
             if (c->count() < 2 && !(c->count() == 1 && c->currentIndex() < 0)) return false;
             w->setFocus();
             pressKey(w, c->currentIndex() + 1 < c->count() ? Qt::Key_Down : Qt::Key_Up);
             return true;
         }},
        {"spin box", [](QWidget* w) { return qobject_cast<QAbstractSpinBox*>(w) != nullptr; },
         [](QWidget* w) {
             w->setFocus();
             pressKey(w, Qt::Key_Up);
             return true;
         }},
    };
    return kinds;
}

// A control the form may hold as input: shown, enabled, and neither it nor a widget around it
// marked as holding no input ("kivelNotInput").
inline bool countsAsInput(QWidget* w, const QWidget* form)
{
    if (!w->isVisibleTo(form) || !w->isEnabled()) return false;
    for (const QWidget* p = w; p && p != form; p = p->parentWidget())
        if (p->property("kivelNotInput").toBool()) return false;
    return true;
}

// The controls of `kind` the form shows, in the order they were made.
inline QList<QWidget*> inputsOfKind(QWidget* form, const InputKind& kind)
{
    QList<QWidget*> out;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (kind.is(w) && countsAsInput(w, form)) out << w;
    return out;
}
