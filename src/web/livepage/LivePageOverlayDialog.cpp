/*
 * Shows a LivePage web page in a rounded panel over a dark barrier, sizes the panel to the page's
 * content and gathers the page's errors in a small list. The constructor builds the fixed widgets;
 * once control is back in the event loop, the bridge's environment is loaded, then the web view is
 * made and the page loaded. A finished load is measured by a script whose answer sets the wanted
 * height, and a failed one becomes an error entry. The error list lives in the bridge, and the
 * widgets only mirror it. Nearly all state changes end in relayout, which places the children from
 * the stored height, loading flag and error rows.
 */
#include "web/livepage/LivePageOverlayDialog.h"

#include "core/l10n/Tx.h"
#include "core/livepage/LivePageLayout.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "web/livepage/LivePageWebPage.h"
#include "web/livepage/LivePageWebProfile.h"
#include "ui/prompt/UiServices.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/LineIcons.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {
// Limits only the list on screen; copying takes all entries the bridge holds, so with 60 errors 50
// are listed and 60 copied.
constexpr int kShownErrors = 50;
const QColor kErrorRed(0xFF, 0x52, 0x52); // red accent on the dark panel

// A style sheet's border radius does not clip child widgets, so the web view needs this region as
// its mask to keep its square corners from covering the panel's round ones.
QRegion roundedRegion(const QRect& r, int radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(r), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}
}

LivePageOverlayDialog::LivePageOverlayDialog(LivePageBridge::Options options, QWidget* parent)
    : QWidget(parent), bridge_(new LivePageBridge(std::move(options), this))
{
    setObjectName(QStringLiteral("livePageOverlay"));
    // Lets the dialog itself hold the keyboard focus, which open() gives it, so that keyPressEvent
    // sees Esc before the web page has been clicked.
    setFocusPolicy(Qt::StrongFocus);
    // Keys and buttons given to the web page never reach this widget, so Esc and the mouse's
    // back button are looked at on their way to it.
    qApp->installEventFilter(this);

    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("livePagePanel"));
    panel_->setStyleSheet(QStringLiteral("#livePagePanel{background:rgba(30,30,30,242);border-radius:16px;}"));

    loading_ = new QFrame(panel_);
    loading_->setObjectName(QStringLiteral("livePageLoading"));
    loading_->setStyleSheet(QStringLiteral("#livePageLoading{background:rgba(0,0,0,178);border-radius:12px;}"));
    // The box is in no layout: relayout centres it by its width and height, so its size has to be
    // fixed here.
    loading_->setFixedSize(72, 48);
    auto* spin = new QProgressBar(loading_);
    // An empty range turns the progress bar into a busy indicator with no percentage.
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    spin->setFixedWidth(48);
    auto* ll = new QVBoxLayout(loading_);
    ll->addWidget(spin, 0, Qt::AlignCenter);

    dot_ = new QToolButton(panel_);
    dot_->setObjectName(QStringLiteral("livePageErrorDot"));
    dot_->setFixedSize(12, 12);
    dot_->setCursor(Qt::PointingHandCursor);
    dot_->setToolTip(QStringLiteral("JS Errors"));
    dot_->setStyleSheet(QStringLiteral("#livePageErrorDot{background:rgba(244,67,54,230);border:none;border-radius:6px;}"));
    dot_->hide();
    connect(dot_, &QToolButton::clicked, this, &LivePageOverlayDialog::toggleErrorPanel);

    errorPanel_ = new QFrame(panel_);
    errorPanel_->setObjectName(QStringLiteral("livePageErrorPanel"));
    errorPanel_->setStyleSheet(QStringLiteral("#livePageErrorPanel{background:rgba(30,30,30,242);border-radius:12px;"
                                              "border:1px solid rgba(255,255,255,40);}"));
    auto* col = new QVBoxLayout(errorPanel_);
    col->setContentsMargins(10, 6, 6, 8);
    col->setSpacing(4);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("JS Errors"), errorPanel_);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPixelSize(14);
    title->setFont(tf);
    header->addWidget(title, 1);
    auto tool = [this](const QString& name, const QString& tip) {
        auto* b = new QToolButton(errorPanel_);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setText(tip);
        return b;
    };
    auto* copy = tool(QStringLiteral("livePageCopyErrors"), QStringLiteral("Copy"));
    copy->setIcon(LineIcons::icon(QStringLiteral("copy"), Qt::white, 16));
    copy->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto* clear = tool(QStringLiteral("livePageClearErrors"), QStringLiteral("Clear"));
    clear->setIcon(LineIcons::icon(QStringLiteral("sweep"), Qt::white, 16));
    clear->setToolButtonStyle(Qt::ToolButtonIconOnly);
    header->addWidget(copy);
    header->addWidget(clear);
    col->addLayout(header);
    errorModel_ = new QStringListModel(this);
    errorList_ = new QListView(errorPanel_);
    errorList_->setModel(errorModel_);
    errorList_->setWordWrap(true);
    errorList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    errorList_->setSelectionMode(QAbstractItemView::NoSelection);
    errorList_->setFrameShape(QFrame::NoFrame);
    QFont ef = errorList_->font();
    ef.setPixelSize(13);
    errorList_->setFont(ef);
    errorList_->setStyleSheet(QStringLiteral("QListView{background:transparent;color:%1;}").arg(kErrorRed.name()));
    col->addWidget(errorList_, 1);
    errorPanel_->hide();
    connect(copy, &QToolButton::clicked, this, &LivePageOverlayDialog::copyAllErrors);
    connect(clear, &QToolButton::clicked, this, &LivePageOverlayDialog::clearErrors);

    // A child of the dialog and not of the panel, because it sticks out over the panel's top right
    // corner and would be clipped there.
    closeButton_ = new QToolButton(this);
    closeButton_->setObjectName(QStringLiteral("livePageClose"));
    closeButton_->setFixedSize(28, 28);
    closeButton_->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 16));
    closeButton_->setIconSize(QSize(16, 16));
    closeButton_->setToolTip(tx("Close", "关闭"));
    closeButton_->setCursor(Qt::PointingHandCursor);
    closeButton_->setStyleSheet(QStringLiteral("#livePageClose{background:rgba(0,0,0,128);border:none;border-radius:14px;}"));
    connect(closeButton_, &QToolButton::clicked, this, &LivePageOverlayDialog::closeDialog);

    connect(bridge_, &LivePageBridge::jsErrorsChanged, this, &LivePageOverlayDialog::refreshErrors);
    connect(bridge_, &LivePageBridge::pageSwitched, this, [this] {
        // The flag is set before the height, as setWebViewHeight lays out at once and that pass is
        // what shows the loading box. The height of the page before is dropped, so the new page
        // does not start in a panel sized for the old one.
        isLoading_ = true;
        setWebViewHeight(LivePageLayout::kSwitchHeight);
        loadCurrentPage();
    });
    QPointer<LivePageOverlayDialog> self(this);
    // The environment is built after the dialog is first shown, and the web view only then,
    // so no call of the page meets an unprepared bridge.
    QTimer::singleShot(0, this, [self] {
        if (self) self->start();
    });
    // This first pass reads all the widgets made above, so a child that relayout uses must be
    // created before this line. Only the web view may still be missing.
    relayout();
}

LivePageOverlayDialog::~LivePageOverlayDialog()
{
    // The address is invalid until the first load, so a dialog closed before its web view was made
    // has nothing to withdraw.
    if (pageUrl_.isValid()) LivePageWebProfile::withdraw(pageUrl_);
}

// Without a navigator above `context` nothing is created and the call ends quietly. Otherwise the
// task ends when the one from showPopup does.
QCoro::Task<void> LivePageOverlayDialog::open(QWidget* context, LivePageBridge::Options options)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return;
    auto* dialog = new LivePageOverlayDialog(std::move(options));
    auto shown = nav->showPopup(dialog, QStringLiteral("livepage"));
    // Has to come before the co_await: what follows that line runs only after the popup's task has
    // ended.
    dialog->setFocus();
    co_await std::move(shown);
}

QWidget* LivePageOverlayDialog::errorDot() const { return dot_; }
QWidget* LivePageOverlayDialog::errorPanel() const { return errorPanel_; }
QStringList LivePageOverlayDialog::shownErrorLines() const { return errorModel_->stringList(); }
QRect LivePageOverlayDialog::panelGeometry() const { return panel_->geometry(); }

double LivePageOverlayDialog::maxHeight() const { return LivePageLayout::maxHeight(height()); }

void LivePageOverlayDialog::start()
{
    bridge_->loadEnvironmentVariables();
    createWebView();
}

// Builds view, page and channel in one ownership chain (the channel belongs to the page, the page
// to the view), so deleting the view ends all three. The channel and the signal connections are in
// place before loadCurrentPage, so the first load already finds the host object and its outcome is
// not missed.
void LivePageOverlayDialog::createWebView()
{
    view_ = new QWebEngineView(panel_);
    view_->setObjectName(QStringLiteral("livePageWebView"));
    page_ = new LivePageWebPage(view_);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* channel = new QWebChannel(page_);
    channel->registerObject(QStringLiteral("kivelHost"), bridge_->endpoint());
    page_->setWebChannel(channel);
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // Start and stop notices are passed over. A failure at an address the page itself blocked
        // is no error of the page: it adds no entry and leaves the loading flag as it is.
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) onLoadSucceeded();
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !page_->wasBlocked(info.url()))
            onLoadFailed(info.url(), info.errorCode(), info.errorString());
    });
    connect(page_, &LivePageWebPage::consoleError, this, [this](const QString& message, int, const QString&) {
        if (!message.trimmed().isEmpty()) bridge_->addJsError(LivePageJsError{QStringLiteral("console"), message, std::nullopt, std::nullopt, std::nullopt});
    });
    connect(page_, &LivePageWebPage::externalLinkClicked, this, &LivePageOverlayDialog::askToOpenExternally);
    // Handled as a failed load, since a page that dies while loading would otherwise leave the
    // busy box standing.
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this](QWebEnginePage::RenderProcessTerminationStatus, int code) {
        onLoadFailed(pageUrl_, code, QStringLiteral("The page's process ended"));
    });
    // A new child starts on top of its siblings and, under a visible parent, hidden. It is
    // therefore put below the loading box and shown by hand.
    view_->stackUnder(loading_);
    view_->show();
    relayout();
    loadCurrentPage();
}

// Used for the first load and for each page switch. Does nothing until the web view exists;
// createWebView calls it then.
void LivePageOverlayDialog::loadCurrentPage()
{
    if (!page_) return;
    // Makes answers to measurements of the page before worthless: one asked at generation 3 is
    // dropped when it arrives at generation 4.
    ++loadGeneration_;
    // The old address is withdrawn before the member is overwritten; afterwards nothing here would
    // remember it.
    if (pageUrl_.isValid()) LivePageWebProfile::withdraw(pageUrl_);
    pageUrl_ = LivePageWebProfile::publish(this, bridge_->injectedHtml());
    page_->setPageUrl(pageUrl_);
    page_->load(pageUrl_);
    relayout();
}

void LivePageOverlayDialog::onLoadSucceeded() { measure(true); }

// Also takes the end of the page's process. The height stays as it was; only the busy state ends
// and an entry is added, for example "-2 - text" for code -2.
void LivePageOverlayDialog::onLoadFailed(const QUrl& url, int code, const QString& description)
{
    isLoading_ = false;
    bridge_->addJsError(LivePageJsError{QStringLiteral("load"), QString::number(code) + QStringLiteral(" - ") + description,
                                        url.toString(), std::nullopt, std::nullopt});
    relayout();
}

// Asks the page for its content height; the answer comes later, through the callback. The first
// pass ends the loading state and sets a height even without a usable answer. It then asks once
// more after 80 ms, and that second pass changes the height only when secondHeight gives one.
void LivePageOverlayDialog::measure(bool first)
{
    if (!page_) return;
    QPointer<LivePageOverlayDialog> self(this);
    const int generation = loadGeneration_;
    // The page answers a pending script while the widget base class deletes it, when this dialog is
    // already half destroyed: the token, gone by then, is looked at before anything typed.
    page_->runJavaScript(LivePageLayout::measureScript(), QWebEngineScript::ApplicationWorld,
                         [alive = std::weak_ptr<const int>(alive_), self, generation, first](const QVariant& v) {
        if (alive.expired() || !self || generation != self->loadGeneration_) return;
        bool ok = false;
        const double m = v.toDouble(&ok);
        // An answer that cannot be read as a number becomes an empty optional and not 0, so that
        // firstHeight can tell "unknown" from a page without height.
        const std::optional<double> measured = ok && v.isValid() ? std::optional<double>(m) : std::nullopt;
        if (first) {
            // Cleared before the height is set, because the relayout inside setWebViewHeight is
            // what hides the loading box.
            self->isLoading_ = false;
            self->setWebViewHeight(LivePageLayout::firstHeight(measured, self->bridge_->injectedHtml(), self->maxHeight()));
            // Sent after the first pass, so the second may still alter the height a little later.
            Q_EMIT self->heightSettled();
            if (!measured) return;
            QTimer::singleShot(80, self, [self] {
                if (self) self->measure(false);
            });
        } else if (const auto h = LivePageLayout::secondHeight(measured, self->webViewHeight_, self->maxHeight())) {
            self->setWebViewHeight(*h);
        }
    });
}

// Keeps the height as asked for; relayout clamps a copy on each pass. A panel squeezed by a small
// window thus grows back when the window does.
void LivePageOverlayDialog::setWebViewHeight(double h)
{
    webViewHeight_ = h;
    relayout();
}

// Places all children by hand and may be called at any time and repeatedly. The panel is centred
// with 16 px at each side and 20 px above and below: in a 400 x 800 dialog with a 300 px panel,
// boxW is 368 and boxY 230, so the panel lies at (16, 250) and the close button at (364, 230),
// overhanging the corner by 8 px to the right. The calls to raise() keep the order web view,
// loading box, dot, error panel.
void LivePageOverlayDialog::relayout()
{
    const int W = width(), H = height();
    const int boxW = std::max(0, W - 32);
    const int panelH = int(LivePageLayout::clampHeight(webViewHeight_, maxHeight()));
    const int boxH = panelH + 40;
    const int boxY = std::max(0, (H - boxH) / 2);
    panel_->setGeometry(16, boxY + 20, boxW, panelH);
    closeButton_->move(16 + boxW - 20, boxY);
    closeButton_->raise();
    if (view_) {
        view_->setGeometry(0, 0, boxW, panelH);
        // A mask does not follow the widget's size, so it is made anew with each geometry.
        view_->setMask(roundedRegion(QRect(0, 0, boxW, panelH), 16));
    }
    loading_->move((boxW - loading_->width()) / 2, (panelH - loading_->height()) / 2);
    loading_->setVisible(!bridge_->isReady() || isLoading_);
    loading_->raise();
    dot_->move(boxW - 8 - dot_->width(), panelH - 8 - dot_->height());
    dot_->raise();
    // Seven tenths of the panel's width but at least 260: a 1000 px panel gives 700, a 368 px one
    // 260 (257 raised).
    const int pw = std::min(std::max(260, int(0.7 * boxW)), std::max(260, boxW - 16));
    const int rows = int(std::min<qsizetype>(errorModel_->rowCount(), 8));
    // The height follows the number of entries, counted up to 8: one entry gives 62, raised to
    // 120, five give 150, and eight or more 216.
    const int ph = std::clamp(40 + rows * 22, 120, 240);
    // Ends 40 px above the panel's bottom edge, which leaves the error dot below it free to be
    // clicked.
    errorPanel_->setGeometry(boxW - 8 - pw, std::max(0, panelH - 40 - ph), pw, ph);
    errorPanel_->raise();
    // The shadow is painted by the dialog around the panel, so it must be redrawn when the panel
    // moves.
    update();
}

// Brings list, dot and error panel in line with the bridge. The model is filled before relayout,
// which takes the panel's height from its row count.
void LivePageOverlayDialog::refreshErrors()
{
    const auto& errors = bridge_->jsErrors();
    QStringList lines;
    for (qsizetype i = 0; i < errors.size() && i < kShownErrors; ++i) lines << errors[i].format();
    errorModel_->setStringList(lines);
    // An emptied list also forgets that it was open, so the next error brings up only the dot and
    // not the whole panel.
    if (errors.isEmpty()) showErrorPanel_ = false;
    dot_->setVisible(!errors.isEmpty());
    errorPanel_->setVisible(showErrorPanel_ && !errors.isEmpty());
    relayout();
}

void LivePageOverlayDialog::toggleErrorPanel()
{
    showErrorPanel_ = !showErrorPanel_;
    refreshErrors();
}

void LivePageOverlayDialog::copyAllErrors()
{
    const auto& errors = bridge_->jsErrors();
    if (errors.isEmpty()) {
        UiServices::showInfo(QStringLiteral("No errors"));
        return;
    }
    QStringList lines;
    for (const auto& e : errors) lines << e.format();
    QClipboard* clip = QGuiApplication::clipboard();
    if (!clip) {
        ToastUtils::showWarning(tx("The errors could not be copied", "无法复制错误"), 4000);
        return;
    }
    clip->setText(lines.join(QLatin1Char('\n')));
    UiServices::showInfo(QStringLiteral("Copied"));
}

// Only the flag and the bridge's list change here; the widgets follow in refreshErrors, which is
// connected to jsErrorsChanged.
void LivePageOverlayDialog::clearErrors()
{
    showErrorPanel_ = false;
    bridge_->clearJsErrors();
}

// Announces the closing first, then lets the navigator remove the route. A dialog that is on no
// navigator, or that popRoute does not take, hides and deletes itself. That deletion is deferred
// because this runs inside the dialog's own event handlers, and even inside an event of the web
// view.
void LivePageOverlayDialog::closeDialog()
{
    Q_EMIT closed();
    if (Navigator* nav = Navigator::of(this); nav && nav->popRoute(this)) return;
    hide();
    deleteLater();
}

void LivePageOverlayDialog::askToOpenExternally(const QUrl& url)
{
    // One question at a time: a page that keeps navigating cannot pile them up.
    if (askingExternal_) return;
    askingExternal_ = true;
    // The lambda captures nothing on purpose: it is gone once the call returns, while its
    // coroutine waits on. Parameters are copied into the coroutine's frame and stay valid.
    AppErrorHandler::spawn([](QPointer<LivePageOverlayDialog> self, QUrl url) -> QCoro::Task<void> {
        if (!self) co_return;
        auto ask = Dialogs::confirm(self, tx("Open in browser?", "在浏览器中打开？"),
                                    url.toDisplayString() + QStringLiteral("\n\n")
                                        + tx("This link leaves the LivePage and opens in your web browser.",
                                             "此链接将离开 LivePage，在浏览器中打开。"),
                                    tx("Open", "打开"), tx("Cancel", "取消"));
        const bool yes = co_await std::move(ask);
        // The dialog may have been closed during the question, so the pointer is tested again. The
        // answer still counts then: a "yes" opens the address either way.
        if (self) self->askingExternal_ = false;
        if (yes) Platform::urls().open(url);
    }(this, url));
}

void LivePageOverlayDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 77)); // the opener's barrier: black at 30 %
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(panel_->geometry());
    // Six see-through layers, each 1 px larger and all moved 3 px down. They overlap most next to
    // the panel and so fade outwards; the largest reaches 3 px above the panel and 9 px below it.
    for (int i = 1; i <= 6; ++i) { // a soft shadow
        QPainterPath shadow;
        shadow.addRoundedRect(r.adjusted(-i, -i + 3, i, i + 3), 16 + i, 16 + i);
        p.fillPath(shadow, QColor(0, 0, 0, 14));
    }
}

void LivePageOverlayDialog::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    relayout();
}

void LivePageOverlayDialog::mousePressEvent(QMouseEvent* e)
{
    // A tap on the barrier closes the dialog; the mouse's back button does too.
    if (e->button() == Qt::BackButton || !panel_->geometry().contains(e->position().toPoint())) closeDialog();
    // Presses inside the panel that no child took arrive here too. They do nothing, but are
    // accepted so that they do not travel on to the widget behind.
    e->accept();
}

// Installed on the application, so it sees the events of all its objects and must let everything
// pass that is not meant for the web view or a widget inside it. The test of `view_` covers the
// time before the view exists, as the filter is active from the constructor on.
bool LivePageOverlayDialog::eventFilter(QObject* watched, QEvent* e)
{
    const bool key = e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
    const bool back = e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::BackButton;
    if ((key || back) && view_ && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w == view_ || view_->isAncestorOf(w)) {
            closeDialog();
            // Swallows the event, so the page does not also act on the Esc or back press that
            // closed the dialog.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// Handles Esc while the focus is outside the web page; inside it, eventFilter has already taken
// the key.
void LivePageOverlayDialog::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        closeDialog();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}
