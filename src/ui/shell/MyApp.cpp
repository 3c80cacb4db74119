#include "ui/shell/MyApp.h"

#include "core/common/Json.h"
#include "core/l10n/LocaleService.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/shell/ThemeService.h"
#include "ui/creator/FloatingBallWidget.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ScrollBehavior.h"
#include "ui/framework/OverlayLayer.h"
#include "ui/framework/ViewBinding.h"
#include "ui/roles/RoleUpdateAIPage.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/FloatingLayerObserver.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/shell/MyHomePage.h"
#include "ui/shell/QuitGuard.h"
#include "ui/shell/ToastUtils.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QKeyEvent>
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
    // The look first: every widget below is made under the application's style sheet and
    // polished once, not once more when the sheet arrives.
    AppTheme::apply(seed_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DragStrip(this));
    navigator_ = new Navigator(this);
    column->addWidget(navigator_, 1);
    // Messages take a place of their own below the pages rather than lie over their last rows.
    auto* messageStrip = new QWidget(this);
    messageStrip->setObjectName(QStringLiteral("rootMessageStrip"));
    column->addWidget(messageStrip);
    Navigator::setRoot(navigator_);

    navigator_->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return MyHomePage::obtain(); });
    navigator_->registerRoute(QStringLiteral("/role_update_ai"), [](const QVariant& args) -> QWidget* {
        // The route's arguments are a map of the role's card fields; none = an empty map.
        return buildRoleUpdateAIPage(args.isValid() ? args : QVariant(QVariantMap()));
    });
    new FloatingLayerObserver(navigator_);
    // The settings pages leave through their navigator, asking first where they would.
    SettingsPageFrame::backHandler() = [](QWidget* page) {
        if (Navigator::enclosing(page)) Navigator::leave(page);
        else page->close();
    };
    // Ctrl+Q (the platform's Quit keys) closes the window, which saves its bounds and ends the
    // application; a form with unsaved input asks first, however the window is closed.
    QuitGuard::install(window());
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, [this] { window()->close(); });

    overlay_ = new OverlayLayer(this);
    OverlayLayer::setRoot(overlay_);
    toast_ = new ToastHost;
    toast_->setRootStrip(messageStrip);
    overlay_->add(toast_, [](QWidget* w, const QRect& area) {
        if (w->isVisible()) static_cast<ToastHost*>(w)->place(area);
    }, 100);
    ToastUtils::setHost(toast_);
    // The creator ball (and the panel it opens) lie above every page and dialog; it places
    // itself.
    auto* ball = new FloatingBallWidget(this);
    overlay_->add(ball, nullptr, 50);
    // A dialog's scrim covers the ball too, as it covers the page.
    auto coverBall = [this, ball] {
        const QList<RouteInfo> all = navigator_->routes();
        ball->setCoveredBy(!all.isEmpty() && all.last().isPopup ? all.last().widget.data() : nullptr);
    };
    connect(navigator_, &Navigator::didPush, ball, coverBall);
    connect(navigator_, &Navigator::didPop, ball, coverBall);
    AppErrorHandler::setToastSink([](const QString& text) { ToastUtils::showError(text); });

    ScrollBehavior::install();
    builtLanguage_ = languageKey();
    // Start-up announces the stored colour and language once more after this view is built
    // with them: a notice that changes neither leaves the built look alone (a rebuild restyles
    // every widget of the window).
    connect(ThemeService::themeColorStream(), &ThemeColorStream::themeColorChanged, this, [this](quint32 c) {
        const bool changed = c != seed_;
        if (!changed && AppTheme::seed() == c) return;
        seed_ = c;
        if (changed) fadeFromCurrentLook();
        rebuild();
    });
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] {
        if (languageKey() == builtLanguage_ && AppTheme::seed() == seed_) return;
        rebuild();
    });

    auto first = navigator_->pushNamed(QStringLiteral("/"));
    Q_UNUSED(first);
}

MyApp::~MyApp()
{
    AppErrorHandler::setToastSink(nullptr);
    ToastUtils::setHost(nullptr);
}

void MyApp::fadeFromCurrentLook()
{
    // A change of theme cross-fades over 200 ms: a picture of the old look fades out above
    // the new one. It takes no input.
    if (!isVisible() || width() <= 0 || height() <= 0) return;
    auto* shot = new QLabel(this);
    shot->setObjectName(QStringLiteral("themeFade"));
    shot->setAttribute(Qt::WA_TransparentForMouseEvents);
    shot->setPixmap(grab());
    shot->setGeometry(rect());
    shot->show();
    shot->raise();
    auto* effect = new QGraphicsOpacityEffect(shot);
    shot->setGraphicsEffect(effect);
    auto* anim = new QPropertyAnimation(effect, "opacity", shot);
    anim->setDuration(200);
    anim->setStartValue(1.0);
    anim->setEndValue(0.0);
    connect(anim, &QPropertyAnimation::finished, shot, &QObject::deleteLater);
    anim->start();
}

void MyApp::keyPressEvent(QKeyEvent* e)
{
    // Escape with the focus on no page (the strip, the window itself) leaves the root page.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        navigator_->back();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

QString MyApp::languageKey()
{
    const LocaleService& l = LocaleService::instance();
    return l.currentLocale() + QLatin1Char('|') + l.viewLanguage();
}

void MyApp::rebuild()
{
    ++rebuilds_;
    builtLanguage_ = languageKey();
    AppTheme::apply(seed_);
    ViewBinding::rebuildAll();
    overlay_->relayout();
}
