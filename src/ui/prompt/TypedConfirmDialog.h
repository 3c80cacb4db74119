#pragma once
// The dialogs that guard destructive actions of the prompt pages with a typed word. The pages
// differ in what a wrong word does: most warn and keep the dialog open; some close it.
#include "ui/framework/Dialogs.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

struct TypedConfirm {
    QString title;
    QString text;
    QString hint;
    QString word;          // compared exactly (letter case and blanks count) unless `trimmed`
    QString wrongWarning;  // warning toast for a wrong word; empty: none
    QString cancelLabel;   // "Cancel" when empty
    QString confirmLabel;  // "Confirm" when empty
    bool trimmed = false;
    bool closeOnWrong = false;

    // "Confirm Delete" guarded by the word "delete", with a "Delete" button.
    static TypedConfirm toDelete(const QString& text, const QString& hint, const QString& wrongWarning);

    using Answer = Dialogs::WordAnswer;
    // Shown on the navigator of `context`; a wrong word answers only when `closeOnWrong`.
    static QCoro::Task<Answer> ask(QWidget* context, TypedConfirm params);
};
