#pragma once
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QHash>
#include <QPointer>
#include <QString>

class QWidget;

// What a form's inputs held when it was filled (or last saved), to tell whether the user typed
// or switched something that leaving would throw away. Every editable text field, check box,
// switch, radio button, chip (a checkable button other than a tool button), slider, spin box and
// drop-down under the form counts, by its place in the form: a row of chips built again from
// the page's state compares with the row it replaced. A field made later counts once it holds
// text. A widget that holds no input of the form (a search box, a scratch pad) carries the
// property "kivelNotInput", which also leaves out what lies inside it.
class TypedInput {
public:
    void remember(QWidget* form);
    bool changed() const;

private:
    QPointer<QWidget> form_;
    QHash<QString, QString> values_;
};

// A page that asks "Discard changes?" (DiscardChanges::ask) when it is left with typed or
// switched, unsaved input. The page calls rememberTypedInput(this) once it is filled and after each save;
// a page with other unsaved state overrides hasUnsavedInput().
class FormLeaveGuard : public LeaveGuard, public UnsavedInput {
public:
    QCoro::Task<bool> canLeave() override;
    bool hasUnsavedInput() const override { return typed_.changed(); }

protected:
    void rememberTypedInput(QWidget* form);
    QWidget* guardedForm() const { return form_; }

private:
    TypedInput typed_;
    QPointer<QWidget> form_;
};
