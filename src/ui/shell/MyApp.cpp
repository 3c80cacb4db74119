#include "ui/shell/MyApp.h"

#include "core/common/Json.h"
#include "core/l10n/LocaleService.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/shell/ThemeService.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/OverlayLayer.h"
#include "ui/framework/ViewBinding.h"
#include "ui/roles/RoleUpdateAIPage.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/FloatingLayerObserver.h"
#include "ui/shell/MyHomePage.h"
#include "ui/shell/PlaceholderPage.h"
#include "ui/shell/ToastUtils.h"

#include <QMouseEvent>
#include <QVBoxLayout>

DragStrip::DragStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dragStrip"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(30);
}

void DragStrip::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) Platform::window().startDragging();
    e->accept();
}

QWidget* MyApp::buildRoleUpdateAIPage(const QVariant& arguments) { return new RoleUpdateAIPage(arguments); }

MyApp::MyApp(quint32 seedColor, QWidget* parent) : QWidget(parent), seed_(seedColor)
{
    setObjectName(QStringLiteral("rootView"));
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(QStringLiteral("Kivel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DragStrip(this));
    navigator_ = new Navigator(this);
    column->addWidget(navigator_, 1);
    Navigator::setRoot(navigator_);

    navigator_->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return MyHomePage::obtain(); });
    navigator_->registerRoute(QStringLiteral("/role_update_ai"), [](const QVariant& args) -> QWidget* {
        // The route's arguments are a map of the role's card fields; none = an empty map.
        return buildRoleUpdateAIPage(args.isValid() ? args : QVariant(QVariantMap()));
    });
    new FloatingLayerObserver(navigator_);

    overlay_ = new OverlayLayer(this);
    OverlayLayer::setRoot(overlay_);
    toast_ = new ToastHost;
    overlay_->add(toast_, [](QWidget* w, const QRect& area) {
        if (w->isVisible()) static_cast<ToastHost*>(w)->place(area);
    }, 100);
    ToastUtils::setHost(toast_);
    AppErrorHandler::setToastSink([](const QString& text) { ToastUtils::showError(text); });

    AppTheme::apply(seed_);
    connect(ThemeService::themeColorStream(), &ThemeColorStream::themeColorChanged, this, [this](quint32 c) {
        seed_ = c;
        rebuild();
    });
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] { rebuild(); });

    auto first = navigator_->pushNamed(QStringLiteral("/"));
    Q_UNUSED(first);
}

MyApp::~MyApp()
{
    AppErrorHandler::setToastSink(nullptr);
    ToastUtils::setHost(nullptr);
}

void MyApp::rebuild()
{
    ++rebuilds_;
    AppTheme::apply(seed_);
    ViewBinding::rebuildAll();
    overlay_->relayout();
}
