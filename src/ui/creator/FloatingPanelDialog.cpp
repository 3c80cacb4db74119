/*
 * Shows the creator pages in a floating panel that can be moved, resized and minimized inside the
 * window. A route table feeds CreatorNavigator, which builds the pages, while FloatingPanelDialog
 * supplies the frame, header and resize grip around it. Mouse events on the header and grip come
 * through an event filter and change geom_, from which relayout() computes the widget's rectangle.
 * Visibility follows the panelOpen flag of FloatingBallController, so code that changes the flag
 * relies on syncShown() to apply it. Three replaceable hooks let minimize() ask about running
 * requests and refresh the active page.
 */
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/cloud/CloudServiceSettingsPage.h"

#include "core/shell/FloatingBallController.h"
#include "core/store/StorageService.h"
#include "ui/agent/McpServerPage.h"
#include "ui/shell/AppTheme.h"
#include "ui/prompt/CommonTextsPage.h"
#include "ui/prompt/InjectedPromptsPage.h"
#include "ui/prompt/MaskSettingsPage.h"
#include "ui/prompt/PromptSettingsPage.h"
#include "ui/prompt/ShortcutPage.h"
#include "ui/livepage/LivePageListPage.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/widgets/LineIcons.h"
#include "ui/world/EventBookSettingsPage.h"
#include "ui/world/KnowledgeBookSettingsPage.h"
#include "ui/world/NotebookManagementPage.h"

#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {
// One page of the panel. The lambdas in the table capture nothing, so they convert to this plain
// function pointer; what a page needs from outside reaches it through `nav`.
struct RouteDef {
    const char* name;
    QWidget* (*make)(CreatorNavigator* nav);
};
// Route registration, routeNames() and generateRoute() all read this table, so a new page needs
// just one entry here.
const RouteDef kRoutes[] = {
    {"/creator/shortcut", [](CreatorNavigator*) -> QWidget* { return new ShortcutPage; }},
    {"/creator/settings", [](CreatorNavigator*) -> QWidget* { return new ApiSettingsPage; }},
    {"/creator/notebook", [](CreatorNavigator*) -> QWidget* { return new NotebookManagementPage(QStringLiteral("0")); }},
    {"/creator/eventbook", [](CreatorNavigator*) -> QWidget* { return new EventBookSettingsPage; }},
    {"/creator/livepage", [](CreatorNavigator*) -> QWidget* { return new LivePageListPage; }},
    {"/creator/masks", [](CreatorNavigator*) -> QWidget* { return new MaskSettingsPage; }},
    {"/creator/knowledge", [](CreatorNavigator*) -> QWidget* { return new KnowledgeBookSettingsPage; }},
    {"/creator/custom_prompts", [](CreatorNavigator*) -> QWidget* { return new PromptSettingsPage; }},
    {"/creator/common_texts", [](CreatorNavigator*) -> QWidget* { return new CommonTextsPage; }},
    {"/creator/injected_prompts", [](CreatorNavigator* nav) -> QWidget* { return new InjectedPromptsPage(nav->storage()); }},
    {"/creator/mcp", [](CreatorNavigator*) -> QWidget* { return new McpServerPage; }},
    {"/creator/cloud", [](CreatorNavigator*) -> QWidget* { return new CloudServiceSettingsPage; }},
};
}

// This hook and the two below are returned by reference so that other code can assign them. The
// defaults report no request, decline the refresh and do nothing, so minimize() works before they
// are set.
std::function<bool()>& FloatingPanelDialog::anyRequesting()
{
    static std::function<bool()> fn = [] { return false; };
    return fn;
}
std::function<bool(QWidget*)>& FloatingPanelDialog::confirmRefreshIfRequesting()
{
    static std::function<bool(QWidget*)> fn = [](QWidget*) { return false; };
    return fn;
}
std::function<void()>& FloatingPanelDialog::refreshActive()
{
    static std::function<void()> fn = [] {};
    return fn;
}

CreatorNavigator::CreatorNavigator(QWidget* parent) : Navigator(parent)
{
    for (const RouteDef& r : kRoutes) {
        const QString name = QString::fromLatin1(r.name);
        // The name is captured by value because the callback runs long after this loop has ended.
        registerRoute(name, [this, name](const QVariant&) { return generateRoute(name, this); });
    }
    setUnknownRoute(QStringLiteral("/creator/shortcut"));
    setPopupsOnRoot(true);
    // The panel floats over a page: its own pages need an opaque ground (the theme's
    // "#creatorPages" rule), or the page behind shows through everything opened here.
    setObjectName(QStringLiteral("creatorPages"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    // Set before a route is opened: the injected prompts page receives this shared service when it
    // is built.
    storage_ = std::make_shared<StorageService>();
}

QStringList CreatorNavigator::routeNames()
{
    QStringList out;
    for (const RouteDef& r : kRoutes) out << QString::fromLatin1(r.name);
    return out;
}

// Names are compared exactly, including case. A name without an entry is logged and still gets a
// page, so the caller does not receive null.
QWidget* CreatorNavigator::generateRoute(const QString& name, CreatorNavigator* nav)
{
    for (const RouteDef& r : kRoutes)
        if (name == QLatin1String(r.name)) return r.make(nav);
    // The navigator sends names it does not know to the shortcut page.
    qCritical().noquote() << "Creator panel - no page answers the route" << name;
    return new ShortcutPage;
}

void CreatorNavigator::open(const QString& name)
{
    // The result of the push is dropped, so open() does not wait for the page to close.
    auto task = pushNamed(name);
    Q_UNUSED(task);
}

void CreatorNavigator::resetTo(const QString& name) { removeAllAndPushNamed(name); }

QString CreatorNavigator::currentRoute() const
{
    // Searches from the last entry back and skips popups: for shortcut, masks, popup the answer is
    // the masks route. With no page in the list the result is an empty string.
    const QList<RouteInfo> all = routes();
    for (int i = int(all.size()) - 1; i >= 0; --i)
        if (!all[i].isPopup) return all[i].name;
    return QString();
}

namespace {
// Height of the strip under the pages. The 18-pixel grip leaves 4 pixels of it, split by
// relayout() into 2 above and 2 below.
constexpr int kGripStrip = 22;
}

FloatingPanelDialog::FloatingPanelDialog(QWidget* host) : QWidget(host), host_(host)
{
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("creatorPanel"));
    auto* col = new QVBoxLayout(this);
    // The bottom strip holds the resize grip, clear of the pages' own controls.
    col->setContentsMargins(2, 2, 2, kGripStrip);
    col->setSpacing(0);
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("creatorHeader"));
    header_->setAttribute(Qt::WA_StyledBackground);
    header_->setFixedHeight(40);
    header_->setCursor(Qt::SizeAllCursor);
    header_->setStyleSheet(QStringLiteral("#creatorHeader{background:%1;border-top-left-radius:10px;border-top-right-radius:10px;}")
                               .arg(AppTheme::color(AppTheme::scheme().onSecondary).name(QColor::HexArgb)));
    auto* hrow = new QHBoxLayout(header_);
    hrow->setContentsMargins(12, 0, 12, 0);
    hrow->addSpacing(8);
    auto* home = new QToolButton(header_);
    home->setObjectName(QStringLiteral("shortcut"));
    home->setIcon(LineIcons::icon(QStringLiteral("home"), Qt::white, 16));
    home->setToolTip(QStringLiteral("Shortcut"));
    home->setAutoRaise(true);
    home->setStyleSheet(QStringLiteral("color:white;font-size:16px;"));
    auto* minimize = new QToolButton(header_);
    minimize->setObjectName(QStringLiteral("minimize"));
    minimize->setIcon(LineIcons::icon(QStringLiteral("minimize"), Qt::white, 18));
    minimize->setToolTip(QStringLiteral("Minimize"));
    minimize->setAutoRaise(true);
    minimize->setStyleSheet(QStringLiteral("color:white;font-size:16px;"));
    hrow->addWidget(home);
    hrow->addStretch();
    hrow->addWidget(minimize);
    col->addWidget(header_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    col->addWidget(divider);
    nav_ = new CreatorNavigator(this);
    col->addWidget(nav_, 1);
    handle_ = new QLabel(this);
    handle_->setPixmap(LineIcons::pixmap(QStringLiteral("resize"), QColor(255, 255, 255, 178), 14));
    handle_->setObjectName(QStringLiteral("resizeHandle"));
    handle_->setProperty("kivelFloating", true);
    handle_->setFixedSize(18, 18);
    handle_->setAlignment(Qt::AlignCenter);
    handle_->setCursor(Qt::SizeFDiagCursor);
    handle_->setStyleSheet(QStringLiteral("#resizeHandle{background:rgba(255,255,255,38);border:1px solid rgba(255,255,255,102);"
                                          "border-radius:4px;color:rgba(255,255,255,178);font-size:14px;}"));
    // The filters let the panel itself handle drags on these two child widgets and follow size
    // changes of the host.
    header_->installEventFilter(this);
    handle_->installEventFilter(this);
    if (host_) host_->installEventFilter(this);
    connect(home, &QToolButton::clicked, this, &FloatingPanelDialog::goRoot);
    connect(minimize, &QToolButton::clicked, this, &FloatingPanelDialog::minimize);

    nav_->open(QStringLiteral("/creator/shortcut"));

    fade_ = new QGraphicsOpacityEffect(this);
    fade_->setOpacity(0);
    setGraphicsEffect(fade_);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(200);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    // One value from 0 to 1 drives both opacity and size, so the panel fades in while it grows.
    // The animation is started at construction, and later openings show the panel at full size at
    // once.
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fade_->setOpacity(v.toDouble());
        scale_ = v.toDouble();
        relayout();
    });
    connect(anim_, &QVariantAnimation::finished, this, [this] {
        // Removing the effect also deletes it, so fade_ must be cleared along with it.
        setGraphicsEffect(nullptr); // the effect is only for the opening
        fade_ = nullptr;
        scale_ = 1.0;
        relayout();
    });
    anim_->start();
    QPointer<FloatingPanelDialog> self(this);
    // Placed after the first frame: centred in the window.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->host_) return;
        self->geom_.place(self->host_->width(), self->host_->height());
        self->relayout();
    });
    relayout();
    // openPanel() creates the panel before it sets the open flag, so a panel built there stays
    // hidden until that flag is set.
    syncShown();
}

// Takes the state from the controller instead of a parameter, so repeated calls do no harm. Both
// the ball and minimize() call it.
void FloatingPanelDialog::syncShown()
{
    const bool open = FloatingBallController::instance().panelOpen();
    setVisible(open);
    if (open) {
        relayout();
        raise();
    }
}

void FloatingPanelDialog::relayout()
{
    if (!host_) return;
    const QRectF r = geom_.panelRect(host_->width(), host_->height());
    QRectF shown = r;
    if (scale_ < 1.0) {
        // Shrinks the rectangle about its centre: at scale 0.5 a 400 by 600 panel is drawn 200 by
        // 300 with the same middle point.
        const QPointF c = r.center();
        shown = QRectF(c.x() - r.width() * scale_ / 2, c.y() - r.height() * scale_ / 2, r.width() * scale_, r.height() * scale_);
    }
    setGeometry(shown.toRect());
    // Must follow setGeometry(), because it uses the new size. In a 400 by 600 panel the grip
    // lands at (376, 580), 6 pixels from the right edge and 2 from the bottom.
    handle_->move(width() - 18 - 6, height() - 18 - (kGripStrip - 18) / 2);
    handle_->raise();
}

void FloatingPanelDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The outline is 2 pixels wide and centred on the path, so an inset of 1 keeps it inside the
    // widget.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    p.fillPath(path, QColor(0, 0, 0, 222));
    p.setPen(QPen(QColor(255, 255, 255, 56), 2));
    p.drawPath(path);
}

bool FloatingPanelDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Host events are just observed and passed on, while a press, drag step or release on the
    // header or grip is consumed.
    if (watched == host_) {
        if (event->type() == QEvent::Resize) relayout();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        lastGlobal_ = me->globalPosition();
        drag_ = watched == header_ ? Drag::Header : Drag::Handle;
        return true;
    }
    if (event->type() == QEvent::MouseMove && drag_ != Drag::None) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Global coordinates are needed because the header and grip move along with the panel
        // during the drag. Each step counts from the previous event, not from the press.
        const QPointF d = me->globalPosition() - lastGlobal_;
        lastGlobal_ = me->globalPosition();
        if (drag_ == Drag::Header) dragHeader(d);
        else dragHandle(d);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        drag_ = Drag::None;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingPanelDialog::dragHeader(const QPointF& delta)
{
    if (!host_) return;
    geom_.move(delta.x(), delta.y(), host_->width(), host_->height());
    relayout();
}

void FloatingPanelDialog::dragHandle(const QPointF& delta)
{
    if (!host_) return;
    geom_.resize(delta.x(), delta.y(), host_->width(), host_->height());
    relayout();
}

void FloatingPanelDialog::goRoot()
{
    // Clears the whole page stack instead of going back one page. If storing the route fails, the
    // shortcut page is shown all the same and the error is logged.
    nav_->resetTo(QStringLiteral("/creator/shortcut"));
    try {
        StorageService().setFloatingBallLastRoute();
    } catch (const std::exception& e) {
        qWarning() << "Saving the creator panel's route failed:" << e.what();
    }
    update();
}

void FloatingPanelDialog::minimize()
{
    // An empty std::function throws when called, so each hook is tested before use. The request
    // state is read before the panel closes.
    const bool requesting = anyRequesting() && anyRequesting()();
    FloatingBallController::instance().setPanelOpen(false);
    syncShown();
    if (!requesting) return;
    // The panel is hidden by now, so the question is given the host's window as its context, with
    // the panel as fallback if the host is gone.
    QWidget* context = host_ ? host_->window() : this;
    // The order matters: the refresh runs only after the confirmation returned true.
    if (confirmRefreshIfRequesting() && confirmRefreshIfRequesting()(context) && refreshActive()) refreshActive()();
}
