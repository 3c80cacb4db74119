#pragma once
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QHash>
#include <QPointer>
#include <QString>

class QWidget;

// What a form's text fields held when it was filled (or last saved), to tell whether the user
// typed something that leaving would throw away. Every editable QLineEdit, QPlainTextEdit and
// QTextEdit under the form counts; a field made later counts once it holds text. A field that
// holds no input of its own (a search box) carries the property "kivelNotInput".
class TypedInput {
public:
    void remember(QWidget* form);
    bool changed() const;

private:
    QPointer<QWidget> form_;
    QHash<const QObject*, QString> texts_;
};

// A page that asks "Discard changes?" (DiscardChanges::ask) when it is left with typed,
// unsaved input. The page calls rememberTypedInput(this) once it is filled and after each save;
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
