#pragma once
#include "core/shell/CreatorPanelGeometry.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QStackedWidget;
class QVariantAnimation;
class QGraphicsOpacityEffect;
class QLabel;

class Navigator;
class StorageService;

// The creator panel's own page stack over the "/creator/..." routes: a Navigator of its own,
// so the pages' dialogs and the pages they push stay inside the panel.
class CreatorNavigator : public QWidget {
    Q_OBJECT
public:
    explicit CreatorNavigator(QWidget* parent = nullptr);
    // The page a route name opens; any name the table does not list opens the shortcut page.
    static QWidget* generateRoute(const QString& name, CreatorNavigator* nav);
    static QStringList routeNames();
    void pushNamed(const QString& name);
    void pop();
    void resetTo(const QString& name);
    int depth() const; // pages, not counting dialogs
    QString currentRoute() const;
    QWidget* currentPage() const;
    Navigator* pages() const { return nav_; }
    // The panel's storage facade, handed to the pages that take their opener's.
    std::shared_ptr<StorageService> storage() const { return storage_; }

private:
    QString known(const QString& name) const;
    Navigator* nav_;
    std::shared_ptr<StorageService> storage_;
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
