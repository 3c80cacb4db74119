#include "ui/shell/QuitGuard.h"

#include "core/shell/AppErrorHandler.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/UnsavedInput.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

QuitGuard::QuitGuard(QWidget* window) : QObject(window), window_(window) {}

QuitGuard* QuitGuard::install(QWidget* window)
{
    auto* guard = new QuitGuard(window);
    // Installed after the window seam's filter, so it sees the close first: a close it holds
    // back saves no bounds and ends nothing.
    window->installEventFilter(guard);
    return guard;
}

namespace {
// Shown, or a page its navigator keeps under the top one; not one popped and waiting to go.
bool isOpen(QWidget* w)
{
    if (w->isVisible()) return true;
    if (Navigator* nav = Navigator::enclosing(w))
        for (const RouteInfo& r : nav->routes())
            if (r.widget == w) return true;
    return false;
}

// Inside `window`, or in a dialog window opened over it.
bool belongsTo(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (p == window) return true;
    return false;
}
}

QWidget* QuitGuard::unsavedForm(const QWidget* window)
{
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        auto* form = dynamic_cast<UnsavedInput*>(w);
        if (!form || !belongsTo(w, window) || !isOpen(w) || !form->hasUnsavedInput()) continue;
        if (w->isVisible()) return w;
        if (!hidden) hidden = w;
    }
    return hidden;
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::Close || confirmed_) return QObject::eventFilter(watched, event);
    if (asking_) {
        event->ignore();
        return true;
    }
    QWidget* form = unsavedForm(window_);
    if (!form) return QObject::eventFilter(watched, event);
    event->ignore();
    AppErrorHandler::spawn(ask(form));
    return true;
}

QCoro::Task<void> QuitGuard::ask(QPointer<QWidget> form)
{
    QPointer<QuitGuard> self(this);
    asking_ = true;
    auto question = DiscardChanges::ask(form);
    const bool discard = co_await std::move(question);
    if (!self) co_return;
    asking_ = false;
    if (!discard || !window_) co_return;
    confirmed_ = true;
    window_->close();
    confirmed_ = false;
}
