#pragma once
#include <QCoro/QCoroTask>

class QWidget;

// The question a form asks when it is closed (its close button, Escape, the mouse's back
// button) while it holds input that was typed and not saved. Any form can use it from its
// LeaveGuard::canLeave():
//     if (!hasUnsavedInput()) co_return true;
//     auto ask = DiscardChanges::ask(this);
//     co_return co_await std::move(ask);
// The question is an in-window sheet named "discardChanges": over the dialog that holds
// `context` (a dialog window or sheet), else on the navigator of `context`. "Keep editing"
// comes first, "Discard" (the danger button) last, on every form.
class DiscardChanges {
public:
    // True only when the user chose to throw the input away; "Keep editing", a tap outside and
    // Escape keep the form. Without a navigator to ask on it answers false: typed input is
    // never lost unasked.
    static QCoro::Task<bool> ask(QWidget* context);
};
