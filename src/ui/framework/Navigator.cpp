#include "ui/framework/Navigator.h"

#include "core/common/KivelError.h"
#include "core/shell/AppErrorHandler.h"
#include "core/l10n/Tx.h"
#include "ui/framework/DesktopInput.h"
#include "ui/framework/FocusCycle.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/ErrorViewWidget.h"
#include "ui/widgets/LineIcons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMetaObject>
#include <QToolButton>
#include <QVBoxLayout>
#include <coroutine>
#include <exception>

struct Navigator::Route {
    RouteInfo info;
    // What the stack places: the page inside a frame that may carry a back bar above it (a
    // pop-up is placed as it is).
    QPointer<QWidget> frame;
    QWidget* bar = nullptr;
    bool done = false;
    QVariant value;
    std::coroutine_handle<> waiter;
    QMetaObject::Connection destroyedConn;
    QPointer<QWidget> opener; // had the focus when the route opened; gets it back when it closes

    void complete(const QVariant& v)
    {
        if (done) return;
        done = true;
        value = v;
        if (std::coroutine_handle<> h = std::exchange(waiter, {})) {
            // Resume after the current event, never inside pop(), so a continuation that
            // pushes or pops again does not re-enter the navigator.
            QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

namespace {
QPointer<Navigator>& rootNav()
{
    static QPointer<Navigator> n;
    return n;
}

struct RouteAwaiter {
    std::shared_ptr<Navigator::Route> route;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h) noexcept;
    QVariant await_resume() const;
};
}

bool RouteAwaiter::await_ready() const noexcept { return route->done; }
void RouteAwaiter::await_suspend(std::coroutine_handle<> h) noexcept { route->waiter = h; }
QVariant RouteAwaiter::await_resume() const { return route->value; }

Navigator::Navigator(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
    // Every window with pages gets the desktop habits (back keys and button, wheel guard).
    DesktopInput::install();
}

Navigator::~Navigator()
{
    // Whoever still awaits a route gets "nothing"; its QPointer guards see the pages gone.
    for (auto& r : stack_) {
        QObject::disconnect(r->destroyedConn);
        r->complete(QVariant());
    }
}

Navigator* Navigator::root() { return rootNav(); }
void Navigator::setRoot(Navigator* nav) { rootNav() = nav; }

Navigator* Navigator::of(const QWidget* w)
{
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (auto* n = qobject_cast<Navigator*>(const_cast<QWidget*>(p)); n && n != w) return n;
    return root();
}

void Navigator::registerRoute(const QString& name, RouteBuilder builder) { routes_.insert(name, std::move(builder)); }
bool Navigator::hasRoute(const QString& name) const { return routes_.contains(name); }

namespace {
QPointer<QWidget>& buildingFrameRef()
{
    static QPointer<QWidget> f;
    return f;
}

QWidget* newFrame(Navigator* nav)
{
    auto* frame = new QWidget(nav);
    frame->setObjectName(QStringLiteral("routeFrame"));
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    return frame;
}
}

QWidget* Navigator::buildingFrame() { return buildingFrameRef(); }

QWidget* Navigator::build(const PageBuilder& builder)
{
    const QPointer<QWidget> frame = newFrame(this);
    QWidget* page = nullptr;
    {
        // A builder that pushes a route of its own builds that one in its own frame.
        const QPointer<QWidget> outer = buildingFrameRef();
        buildingFrameRef() = frame;
        try {
            page = builder();
            if (!page) page = new ErrorViewWidget(QStringLiteral("A page builder returned no page"), QString());
        } catch (const std::exception& e) {
            AppErrorHandler::frameworkError(errorText(e));
            page = new ErrorViewWidget(errorText(e), QString());
        } catch (...) {
            AppErrorHandler::frameworkError(QStringLiteral("unknown exception"));
            page = new ErrorViewWidget(QStringLiteral("unknown exception"), QString());
        }
        buildingFrameRef() = outer;
    }
    // Taken by the addRoute() that follows; one a failed push left behind goes.
    if (builtFrame_ && builtFrame_ != frame) builtFrame_->deleteLater();
    builtFrame_ = frame;
    return page;
}

namespace {
QCoro::Task<void> discard(QCoro::Task<bool> task)
{
    co_await std::move(task);
}

bool hasOwnBackControl(const QWidget* page)
{
    for (const QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->property("kivelBackControl").toBool()) return true;
    return false;
}

// The frame of a page (made ahead by build(), or now): a back bar (shown while the page is not
// the first one) above it.
QWidget* makeFrame(Navigator* nav, QWidget* page, QWidget** barOut, QWidget* frame)
{
    if (!frame) frame = newFrame(nav);
    auto* col = static_cast<QVBoxLayout*>(frame->layout());
    QWidget* bar = nullptr;
    if (!hasOwnBackControl(page)) {
        bar = new QWidget(frame);
        bar->setObjectName(QStringLiteral("navBackBar"));
        bar->setAttribute(Qt::WA_StyledBackground, true);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 4, 8, 4);
        auto* back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("navBack"));
        back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        back->setAutoRaise(true);
        back->setCursor(Qt::PointingHandCursor);
        ViewBinding::bind(back, [back] {
            back->setText(tx("Back", "返回"));
            back->setToolTip(tx("Back (Esc)", "返回（Esc）"));
            back->setIcon(LineIcons::icon(QStringLiteral("back"), back->palette().color(QPalette::ButtonText), 18));
        });
        QObject::connect(back, &QToolButton::clicked, nav, [page = QPointer<QWidget>(page)] {
            if (page) Navigator::leave(page);
        });
        row->addWidget(back);
        row->addStretch(1);
        col->addWidget(bar);
    }
    col->addWidget(page, 1);
    *barOut = bar;
    return frame;
}
}

std::shared_ptr<Navigator::Route> Navigator::addRoute(QWidget* w, const QString& name, bool popup)
{
    auto route = std::make_shared<Route>();
    route->info = RouteInfo{name, w, popup};
    const RouteInfo previous = stack_.isEmpty() ? RouteInfo() : stack_.last()->info;
    if (popup) {
        w->setParent(this);
        route->frame = w;
    } else {
        route->frame = makeFrame(this, w, &route->bar, builtFrame_);
        builtFrame_ = nullptr;
    }
    // A page that deletes itself leaves the stack like a pop without a result.
    route->destroyedConn = connect(w, &QObject::destroyed, this, [this, raw = route.get()] {
        for (int i = 0; i < stack_.size(); ++i)
            if (stack_[i].get() == raw) {
                stack_[i]->info.widget = nullptr;
                removeRoute(i, QVariant());
                return;
            }
    });
    // A page opened right after a window of its own closed (a file chooser) finds the window
    // not active yet: its control with the focus is still the window's own.
    route->opener = QApplication::focusWidget() ? QApplication::focusWidget() : window()->focusWidget();
    stack_.append(route);
    w->show();
    relayout();
    route->frame->raise();
    // Keyboard input goes to the new route (Escape closes a dismissible dialog); a question
    // puts the caret in its field, else on its first control.
    if (!w->isAncestorOf(QApplication::focusWidget())) {
        QWidget* first = popup ? FocusCycle::firstStop(w) : nullptr;
        if (first) first->setFocus(Qt::OtherFocusReason);
        else w->setFocus();
    }
    Q_EMIT didPush(route->info, previous);
    return route;
}

QCoro::Task<QVariant> Navigator::awaitRoute(std::shared_ptr<Route> route)
{
    // A named awaiter: GCC 12 destroys a temporary awaiter of a co_await expression twice.
    RouteAwaiter awaiter{route};
    QVariant result = co_await awaiter;
    co_return result;
}

QCoro::Task<QVariant> Navigator::push(PageBuilder builder, const QString& name)
{
    return awaitRoute(addRoute(build(builder), name, false));
}

QCoro::Task<QVariant> Navigator::push(QWidget* page, const QString& name)
{
    return awaitRoute(addRoute(page, name, false));
}

QCoro::Task<QVariant> Navigator::pushNamed(const QString& name, const QVariant& arguments)
{
    auto it = routes_.constFind(name);
    if (it == routes_.constEnd() && !unknownRoute_.isEmpty() && routes_.contains(unknownRoute_))
        return pushNamed(unknownRoute_, arguments);
    if (it == routes_.constEnd()) {
        const QString msg = QStringLiteral("Could not find a route named \"%1\"").arg(name);
        AppErrorHandler::frameworkError(msg);
        return awaitRoute(addRoute(new ErrorViewWidget(msg, QString()), name, false));
    }
    const RouteBuilder b = *it;
    return awaitRoute(addRoute(build([&] { return b(arguments); }), name, false));
}

void Navigator::removeAllAndPushNamed(const QString& name, const QVariant& arguments)
{
    // The new route goes on first so a page that is reused by its builder (the home page)
    // is never without a place.
    auto task = pushNamed(name, arguments);
    Q_UNUSED(task);
    while (stack_.size() > 1) removeRoute(0, QVariant());
}

QCoro::Task<QVariant> Navigator::showPopup(QWidget* popup, const QString& name)
{
    if (Navigator* r = root(); popupsOnRoot_ && r && r != this) return r->showPopup(popup, name);
    auto route = addRoute(popup, name, true);
    if (auto* d = qobject_cast<PopupDialog*>(popup)) {
        connect(d, &PopupDialog::closed, this, [this, d](const QVariant& v) { popRoute(d, v); });
    }
    return awaitRoute(route);
}

bool Navigator::canPop() const { return stack_.size() > 1 || (!stack_.isEmpty() && stack_.last()->info.isPopup); }

bool Navigator::pop(const QVariant& result)
{
    if (!canPop()) return false;
    removeRoute(int(stack_.size()) - 1, result);
    return true;
}

bool Navigator::popRoute(QWidget* w, const QVariant& result)
{
    for (int i = int(stack_.size()) - 1; i >= 0; --i)
        if (stack_[i]->info.widget == w) {
            removeRoute(i, result);
            return true;
        }
    return false;
}

void Navigator::removeRoute(int index, const QVariant& result)
{
    if (index < 0 || index >= stack_.size()) return;
    std::shared_ptr<Route> route = stack_.takeAt(index);
    QObject::disconnect(route->destroyedConn);
    const RouteInfo previous = index > 0 ? stack_[index - 1]->info : RouteInfo();
    // Hiding the route drops the keyboard focus (the page beneath is still hidden then), and
    // Escape would no longer reach this navigator.
    const QWidget* focus = QApplication::focusWidget();
    auto holds = [focus](const QWidget* w) { return w && focus && (w == focus || w->isAncestorOf(focus)); };
    const bool hadFocus = holds(route->info.widget) || holds(route->frame);
    bool shared = false;
    for (auto& r : stack_) shared = shared || r->info.widget == route->info.widget;
    if (QWidget* w = route->info.widget; w && !shared) {
        w->hide();
        // The home page is kept by its owner and reused by the "/" builder.
        if (!w->property("kivelKeepAlive").toBool())
            w->deleteLater();
        else
            w->setParent(nullptr);
    }
    asking_.removeAll(route->info.widget);
    if (QWidget* f = route->frame; f && f != route->info.widget) {
        // A page that is shared with a newer route has moved to that route's frame already.
        f->hide();
        f->deleteLater();
    }
    relayout();
    if (hadFocus && !stack_.isEmpty() && !FocusCycle::returnTo(route->opener)) {
        if (QWidget* top = stack_.last()->info.widget; top && top->isVisible()) top->setFocus();
    }
    route->complete(result);
    Q_EMIT didPop(route->info, previous);
}

void Navigator::relayout()
{
    const QRect r = rect();
    bool covered = false;
    for (int i = int(stack_.size()) - 1; i >= 0; --i) {
        QWidget* w = stack_[i]->frame;
        if (!w || !stack_[i]->info.widget) continue;
        w->setGeometry(r);
        // The first page has nowhere to go back to.
        if (QWidget* bar = stack_[i]->bar) bar->setVisible(i > 0);
        w->setVisible(!covered);
        if (!stack_[i]->info.isPopup) covered = true;
    }
    for (auto& s : stack_)
        if (s->frame && s->frame->isVisible()) s->frame->raise();
}

QWidget* Navigator::backBar(const QWidget* page) const
{
    for (auto& r : stack_)
        if (r->info.widget == page) return r->bar;
    return nullptr;
}

void Navigator::back()
{
    if (stack_.isEmpty()) return;
    const std::shared_ptr<Route>& top = stack_.last();
    if (top->info.isPopup) {
        if (auto* d = qobject_cast<PopupDialog*>(top->info.widget.data())) d->dismiss();
        return;
    }
    AppErrorHandler::spawn(discard(maybePopRoute(top->info.widget)));
}

QCoro::Task<bool> Navigator::maybePopRoute(QWidget* page)
{
    QPointer<Navigator> self(this);
    QPointer<QWidget> guarded(page);
    int index = -1;
    for (int i = 0; i < stack_.size(); ++i)
        if (stack_[i]->info.widget == page && !stack_[i]->info.isPopup) index = i;
    if (!page || index <= 0 || asking_.contains(guarded)) co_return false;
    if (auto* guard = dynamic_cast<LeaveGuard*>(page)) {
        asking_.append(guarded);
        auto ask = guard->canLeave();
        const bool ok = co_await std::move(ask);
        if (!self) co_return false;
        asking_.removeAll(guarded);
        if (!ok || !guarded) co_return false;
    }
    co_return popRoute(page);
}

void Navigator::leave(QWidget* page)
{
    if (!page) return;
    if (Navigator* nav = enclosing(page)) {
        AppErrorHandler::spawn(discard(nav->maybePopRoute(page)));
    }
}

void Navigator::markBackControl(QAbstractButton* button)
{
    if (button) button->setProperty("kivelBackControl", true);
}

Navigator* Navigator::enclosing(const QWidget* w)
{
    for (const QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* n = qobject_cast<Navigator*>(const_cast<QWidget*>(p))) return n;
    return nullptr;
}

void Navigator::keyPressEvent(QKeyEvent* e)
{
    // Reached only when no widget of the page took the key.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        back();
        e->accept(); // an outer navigator (the creator panel's host) must not pop as well
        return;
    }
    QWidget::keyPressEvent(e);
}

void Navigator::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    relayout();
}

int Navigator::depth() const { return int(stack_.size()); }

QWidget* Navigator::currentPage() const
{
    for (int i = int(stack_.size()) - 1; i >= 0; --i)
        if (!stack_[i]->info.isPopup) return stack_[i]->info.widget;
    return nullptr;
}

QWidget* Navigator::topRoute() const { return stack_.isEmpty() ? nullptr : stack_.last()->info.widget.data(); }

QList<RouteInfo> Navigator::routes() const
{
    QList<RouteInfo> out;
    for (auto& r : stack_) out.append(r->info);
    return out;
}

PopupDialog* Navigator::topDialog() const
{
    for (int i = int(stack_.size()) - 1; i >= 0; --i)
        if (auto* d = qobject_cast<PopupDialog*>(stack_[i]->info.widget.data())) return d;
    return nullptr;
}
