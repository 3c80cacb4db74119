#pragma once
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class QWidget;

// Closing the window (Ctrl+Q, its close button, the window manager) while a form holds input
// that was typed and not saved asks "Discard changes?" first, the question a form asks when it
// is left: "Discard" closes the window, "Keep editing" (a tap outside, Escape) keeps it open
// with the form as it was.
class QuitGuard : public QObject {
    Q_OBJECT
public:
    static QuitGuard* install(QWidget* window);
    // The form of `window` whose input closing it would throw away (a shown one before one a
    // page above hides), or null.
    static QWidget* unsavedForm(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit QuitGuard(QWidget* window);
    QCoro::Task<void> ask(QPointer<QWidget> form);

    QPointer<QWidget> window_;
    bool asking_ = false;
    bool confirmed_ = false;
};
