#pragma once
// The page framework: every page of the application is shown through a Navigator.
//
//  * A Navigator is a stack of routes inside the window; the top page is visible, the pages
//    below stay alive (hidden) with their state. Pop-up routes (dialogs, menus, sheets) are
//    drawn over the route below them, which stays visible.
//  * Push a page and, if you need it, co_await what it hands back:
//        auto task = Navigator::of(this)->push([id] { return new PickerPage(id); });
//        QVariant picked = co_await std::move(task);
//        if (!self) co_return;                       // QPointer guard after every co_await
//    Keep the task in a variable as above: GCC 12 destroys twice the temporaries (captured
//    lambdas, QStrings, awaiters) of a full expression that contains co_await.
//    The page closes itself with Navigator::of(this)->pop(result). Not awaiting is fine too:
//        Navigator::root()->push(new AboutPage);
//  * Build pages through a builder (a lambda returning the new widget) where construction can
//    fail: a builder that throws puts ErrorViewWidget in the page's place, and the window
//    keeps working. push(QWidget*) takes an already built page.
//  * Named routes: "/" (home) and "/role_update_ai"; registerRoute adds more, pushNamed opens
//    them with arguments; removeAllAndPushNamed("/") goes back to a fresh home.
//  * Dialogs and sheets: show them with showPopup (or the Dialogs helpers, Dialogs.h) so that
//    observers (didPush / didPop) see them as pop-up routes.
//  * Toasts, the creator ball and panel live on the OverlayLayer (OverlayLayer.h), above all
//    routes of the root navigator.
//  * Leaving: every page above the first has a way back. The navigator puts a bar with a back
//    button above a page that has none of its own; a page with its own back (or close) button
//    marks it with Navigator::markBackControl(button) and lets it call Navigator::leave(this).
//    Escape (when no widget of the page took it), Alt+Left (the platform's Back keys) and the
//    mouse's back button do the same (DesktopInput.h). A page that asks before it is left
//    (unsaved edits, a reply still streaming) derives from LeaveGuard as well.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

class PopupDialog;
class QAbstractButton;

// Implemented by a page that must be asked before the user leaves it by the back button,
// Escape, Alt+Left or the mouse's back button:
//     class EditorPage : public QWidget, public LeaveGuard {
//         QCoro::Task<bool> canLeave() override;   // e.g. co_await Dialogs::confirm(...)
//     };
// Answering false keeps the page (it may do something else instead, such as going back
// inside a web view). pop() and popRoute() are not asked: they are the page's own decisions.
class LeaveGuard {
public:
    virtual ~LeaveGuard() = default;
    virtual QCoro::Task<bool> canLeave() = 0;
};

using PageBuilder = std::function<QWidget*()>;
using RouteBuilder = std::function<QWidget*(const QVariant& arguments)>;

struct RouteInfo {
    QString name;             // empty for pages pushed without a name
    QPointer<QWidget> widget; // the page or pop-up
    bool isPopup = false;
};

class Navigator : public QWidget {
    Q_OBJECT
public:
    struct Route; // one entry of the stack (opaque)
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The application's root navigator (the window's), or null before the window exists.
    static Navigator* root();
    static void setRoot(Navigator* nav);
    // The navigator that shows `w` (its nearest enclosing one), else the root navigator.
    static Navigator* of(const QWidget* w);
    // While a builder makes a route's page: the frame the page will be shown in, else null. A
    // page made inside it is not moved into it afterwards, which would make every widget
    // under the page take its style again (the home page, built at start, is made so).
    static QWidget* buildingFrame();

    void registerRoute(const QString& name, RouteBuilder builder);
    bool hasRoute(const QString& name) const;
    // pushNamed with a name no route has opens this registered route instead (and the route
    // carries this name); without one, such a push shows the error screen.
    void setUnknownRoute(const QString& name) { unknownRoute_ = name; }
    // A nested navigator (the creator panel's) shows its pop-ups on the root navigator, over
    // the whole window, as dialogs of the pages of the root navigator are.
    void setPopupsOnRoot(bool on) { popupsOnRoot_ = on; }

    QCoro::Task<QVariant> push(PageBuilder builder, const QString& name = QString());
    QCoro::Task<QVariant> push(QWidget* page, const QString& name = QString());
    QCoro::Task<QVariant> pushNamed(const QString& name, const QVariant& arguments = QVariant());
    // Removes every route, then pushes the named one.
    void removeAllAndPushNamed(const QString& name, const QVariant& arguments = QVariant());
    // Closes the top route (page or pop-up) and hands `result` to whoever awaits it.
    // Returns false when nothing is left to close (the last page stays).
    bool pop(const QVariant& result = QVariant());
    // Closes the route of `w` wherever it stands in the stack.
    bool popRoute(QWidget* w, const QVariant& result = QVariant());
    bool canPop() const;

    // What the back bar, Escape, Alt+Left and the mouse's back button do: a dismissible
    // pop-up on top is dismissed, otherwise the current page is left as leave() does.
    void back();
    // Leaves the route of `page` after asking it (LeaveGuard); true when it was closed. The
    // first route of the stack is never left this way.
    QCoro::Task<bool> maybePopRoute(QWidget* page);
    // For a page's own back button: leave `page` through its navigator, asking it first.
    static void leave(QWidget* page);
    // Marks `button` as the page's own way back: the navigator then adds no back bar to the
    // page that holds it.
    static void markBackControl(QAbstractButton* button);
    // The navigator whose stack holds `w` (its nearest enclosing one), or null when `w` is in
    // no navigator; unlike of(), no fallback to the root.
    static Navigator* enclosing(const QWidget* w);
    // The back bar the navigator put above `page`, or null when the page brings its own.
    QWidget* backBar(const QWidget* page) const;

    // Shows a pop-up over the top route; resolves with the value it closes with. A
    // PopupDialog closes itself through closeWith(); any other widget is closed with popRoute.
    QCoro::Task<QVariant> showPopup(QWidget* popup, const QString& name = QString());

    int depth() const;                 // routes of every kind
    QWidget* currentPage() const;      // topmost route that is not a pop-up
    QWidget* topRoute() const;
    QList<RouteInfo> routes() const;
    // The topmost PopupDialog of this navigator, or null (tests answer dialogs through it).
    PopupDialog* topDialog() const;

Q_SIGNALS:
    void didPush(const RouteInfo& route, const RouteInfo& previous);
    void didPop(const RouteInfo& route, const RouteInfo& previous);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::shared_ptr<Route> addRoute(QWidget* w, const QString& name, bool popup);
    QWidget* build(const PageBuilder& builder);
    void removeRoute(int index, const QVariant& result);
    void relayout();
    static QCoro::Task<QVariant> awaitRoute(std::shared_ptr<Route> route);

    QList<std::shared_ptr<Route>> stack_;
    QHash<QString, RouteBuilder> routes_;
    QList<QPointer<QWidget>> asking_; // pages whose LeaveGuard is being asked
    QString unknownRoute_;
    bool popupsOnRoot_ = false;
    QPointer<QWidget> builtFrame_; // made by build() for the route addRoute() adds next
};
