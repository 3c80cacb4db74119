#pragma once
#include "core/shell/CreatorPanelGeometry.h"
#include "ui/framework/Navigator.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QVariantAnimation;
class QGraphicsOpacityEffect;
class QLabel;
class StorageService;

// The creator panel's own page stack over the "/creator/..." routes. Pages inside the panel
// find it with Navigator::of(this), so what they push opens inside the panel; their dialogs
// show on the root navigator over the whole window. Any name the table does not list opens
// the shortcut page.
class CreatorNavigator : public Navigator {
    Q_OBJECT
public:
    explicit CreatorNavigator(QWidget* parent = nullptr);
    static QWidget* generateRoute(const QString& name, CreatorNavigator* nav);
    static QStringList routeNames();
    // Opens a route by name without awaiting it.
    void open(const QString& name);
    // Removes every page, then opens `name` as the only one.
    void resetTo(const QString& name);
    // The name of the top page's route.
    QString currentRoute() const;
    // The panel's storage facade, handed to the pages that work on their opener's.
    std::shared_ptr<StorageService> storage() const { return storage_; }

private:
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
