#pragma once
#include "core/shell/CreatorPanelGeometry.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QStackedWidget;
class QVariantAnimation;
class QGraphicsOpacityEffect;
class QLabel;

// The creator panel's own page stack over the "/creator/..." routes.
class CreatorNavigator : public QWidget {
    Q_OBJECT
public:
    explicit CreatorNavigator(QWidget* parent = nullptr);
    // The page a route name opens; any name the table does not list opens the shortcut page.
    static QWidget* generateRoute(const QString& name, CreatorNavigator* nav);
    static QStringList routeNames();
    void pushNamed(const QString& name);
    // A page one of the panel's pages opens (an editor of a list entry); it keeps the route
    // of the page below it.
    void pushPage(QWidget* page);
    // Removes `page` and every page above it; false when it is not on this stack.
    bool popPage(QWidget* page);
    // The creator navigator showing `w`, or null when `w` is not inside the panel.
    static CreatorNavigator* of(const QWidget* w);
    void pop();
    void resetTo(const QString& name);
    int depth() const;
    QString currentRoute() const;
    QWidget* currentPage() const;

private:
    QStackedWidget* stack_;
    QStringList routes_;
};

// A movable, resizable window inside the application window that carries the creator pages
// on a page stack of its own. Made once, then only shown and hidden with `panelOpen`.
class FloatingPanelDialog : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanelDialog(QWidget* host);

    CreatorPanelGeometry& geometryModel() { return geom_; }
    CreatorNavigator* navigator() const { return nav_; }
    void syncShown();
    void relayout();
    void goRoot();
    void minimize();
    void dragHeader(const QPointF& delta);
    void dragHandle(const QPointF& delta);

    // Calls into the chat screens; the chat subsystem installs them.
    static std::function<bool()>& anyRequesting();
    static std::function<bool(QWidget*)>& confirmRefreshIfRequesting();
    static std::function<void()>& refreshActive();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QWidget> host_;
    CreatorPanelGeometry geom_;
    CreatorNavigator* nav_;
    QWidget* header_;
    QLabel* handle_;
    QGraphicsOpacityEffect* fade_;
    QVariantAnimation* anim_;
    double scale_ = 1.0;
    QPointF lastGlobal_;
    enum class Drag { None, Header, Handle } drag_ = Drag::None;
};
