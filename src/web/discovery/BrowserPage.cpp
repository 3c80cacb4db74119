/*
 * Runs a small browser in two stacked views: a home view with the address field, bookmark tiles
 * and recent visits, and a browsing view around a web engine page. loadUrl() creates the engine
 * view when there is none and switches to it; goHome() drops it and rebuilds the home lists, so
 * code that uses view_ or page_ has to allow for null. A finished load goes into the history and
 * is followed by a chain of scripts run in the page. Downloads from the engine, from a refused
 * navigation or from a page script meet in processDownloadedData(), which imports a role card or
 * saves a file. The coroutines check a QPointer after a wait before they touch the browser again.
 */
#include "web/discovery/BrowserPage.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/discovery/AdBlockerService.h"
#include "core/discovery/BrowserNavigation.h"
#include "core/l10n/Tx.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleList.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/discovery/BookmarkManager.h"
#include "web/discovery/BrowserWebProfile.h"
#include "ui/discovery/HistoryManager.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/ViewBinding.h"
#include "ui/roles/ImageToCardPage.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/shell/AppTheme.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/LineIcons.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QDebug>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QVariantAnimation>
#include <QWebEngineLoadingInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

// The macro declares a function of its own, so it has to be expanded outside any namespace;
// asset() calls this wrapper from inside the unnamed one.
static void initBrowserUiResources() { Q_INIT_RESOURCE(discovery_web); }

namespace {
// Shared by the layout slot, the bar itself and the slide distance in placeAppBar(); the three
// have to agree or the bar would leave a gap or cover the page.
constexpr int kAppBarHeight = 56;
constexpr int kMaxTiles = 12;
constexpr int kMaxRecent = 5;
// Our scripts' own world: the channel lives here and nowhere else.
constexpr quint32 kScriptWorld = QWebEngineScript::ApplicationWorld;

// Reads a text resource whole. A name that starts with a colon is a full resource path, as for the
// Qt channel library; other names are looked up under the browser's own prefix. A missing resource
// gives a warning and an empty string.
QString asset(const QString& name)
{
    // The static's initialiser registers the resources before the first file is opened, and once
    // for the process.
    static const bool once = (initBrowserUiResources(), true);
    Q_UNUSED(once);
    QFile f(name.startsWith(QLatin1Char(':')) ? name : QStringLiteral(":/browser-ui/") + name);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Browser] missing resource" << name;
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}

// A script asset (a function expression) called with one JSON value.
QString call(const QString& name, const QJsonValue& arg = QJsonValue())
{
    // Stays empty for an undefined value, which makes a call with no argument. A default
    // QJsonValue is null, not undefined, so call("host.js") without a second argument would end in
    // (null);
    QString literal;
    if (!arg.isUndefined()) {
        // The value travels as a JSON literal inside an array: quotes, backslashes and line
        // breaks are escaped, so no text of a page ends up as script.
        literal = QString::fromUtf8(QJsonDocument(QJsonArray{arg}).toJson(QJsonDocument::Compact));
        // Takes the array's brackets off again: the text a"b becomes ["a\"b"] and then "a\"b", a
        // complete script literal.
        literal = literal.mid(1, literal.size() - 2);
    }
    return asset(name) + QLatin1Char('(') + literal + QStringLiteral(");");
}

// The tip comes as a function, not as a finished string, because icon and tooltip are set inside
// the binding, where the theme colour and the language are read anew whenever it runs.
QToolButton* barButton(const QString& icon, const QString& objectName, QWidget* parent, std::function<QString()> tip)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setIconSize(QSize(22, 22));
    b->setMinimumSize(40, 40);
    ViewBinding::bind(b, [b, icon, tip] {
        b->setIcon(LineIcons::icon(icon, AppTheme::color(AppTheme::scheme().onSurface), 22));
        b->setToolTip(tip());
    });
    return b;
}

QString errorMessage(const std::exception& e) { return errorText(e); }
}

// ---------------------------------------------------------------- web page

BrowserWebPage::BrowserWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

// Decides whether a navigation goes ahead; false cancels it. The order matters: foreign schemes
// are refused in frames too, then frames are let through, then the single exception is used up,
// and what is left may become a card download.
bool BrowserWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type);
    // The engine hands an address of a scheme it cannot show (an app's link, as the social
    // site sends phones to) to the desktop to open: the browser opens no other program.
    const QString scheme = url.scheme().toLower();
    // These are the schemes left to the engine; compared in lower case, so "HTTPS" passes as well.
    // A scheme missing here is cancelled before any other rule is looked at.
    static const QStringList shown{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("blob"), QStringLiteral("data"),
                                   QStringLiteral("about"), QStringLiteral("file"),
                                   QString::fromLatin1(BrowserWebProfile::kBlockedScheme)};
    if (!scheme.isEmpty() && !shown.contains(scheme)) {
        // A refused main navigation is reported so that a fallback page can be tried. A frame's is
        // dropped silently, since a fallback would replace the whole page around it.
        if (isMainFrame) Q_EMIT foreignSchemeRefused(url);
        return false;
    }
    // A frame's address never starts a card download; that rule covers what the main frame opens.
    if (!isMainFrame) return true;
    // The way out for a download that failed: downloadFromNavigation() allows the address and
    // loads it again. Without this the reload would be turned into the same download once more.
    // The exception is cleared on its first match, so a later click on the link is a download
    // again.
    if (!allowOnce_.isEmpty() && url == allowOnce_) {
        allowOnce_.clear();
        return true;
    }
    // The signal is emitted before the refusal is returned, so onCardNavigation() has set its flag
    // by the time the engine reports the cancelled load.
    if (BrowserNavigation::decide(url.toString()) == BrowserNavigation::Decision::cardDownload) {
        Q_EMIT cardDownloadRequested(url);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- page

BrowserPage::BrowserPage(QWidget* parent) : QWidget(parent)
{
    // Bookmarks and history are loaded before refreshHome() draws them, and both views are built
    // before it fills their layouts. No engine view is made here; the first loadUrl() does that.
    setObjectName(QStringLiteral("browserPage"));
    const qint64 now = Clock::nowMs();
    bookmarks_.load(now);
    history_.load();
    AdBlockerService::instance().initialize();
    // Once per process: every further visit would append the same rules again.
    static const bool builtIn = (AdBlockerService::instance().addBuiltInRules(), true);
    Q_UNUSED(builtIn);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);
    buildHome();
    buildBrowsing();
    stack_->setCurrentWidget(home_);
    refreshHome();

    // Made once and owned by the browser, not by the web view: views come and go with goHome(),
    // and ensureWebView() registers this same object with each new channel.
    host_ = new BrowserHost(this);
    connect(host_, &BrowserHost::imageToCardRequested, this, [this](const QString& url) { AppErrorHandler::spawn(navigateToImageToCard(url)); });
    // Page scripts report the scroll direction as text. Words other than "hide" and "show" do
    // nothing, and a repeated word is ignored while the bar is already in that state.
    connect(host_, &BrowserHost::scrollRequested, this, [this](const QString& d) {
        if (d == QLatin1String("hide") && isAppBarVisible_) setAppBarVisible(false);
        else if (d == QLatin1String("show") && !isAppBarVisible_) setAppBarVisible(true);
    });
    connect(host_, &BrowserHost::downloadDataReceived, this, &BrowserPage::handleDownloadData);
}

// Clears view_ and page_ while the members still exist, so that callbacks arriving during the
// teardown find null. The view is still a child of browsing_ and goes with the widget tree at the
// latest.
BrowserPage::~BrowserPage() { discardWebView(); }

// Builds the fixed part of the home view once. The tiles and the recent rows are left empty here;
// refreshHome() fills tiles_ and recent_ each time the lists change.
void BrowserPage::buildHome()
{
    home_ = new QWidget(stack_);
    home_->setObjectName(QStringLiteral("browserHome"));
    auto* column = new QVBoxLayout(home_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 8, 4);
    auto* leave = barButton(QStringLiteral("back"), QStringLiteral("browserLeave"), home_, [] { return tx("Back", "返回"); });
    Navigator::markBackControl(leave);
    connect(leave, &QToolButton::clicked, this, [this] { Navigator::leave(this); });
    bar->addWidget(leave);
    auto* title = new QLabel(home_);
    title->setObjectName(QStringLiteral("browserHomeTitle"));
    ViewBinding::text(title, [] { return tx("Image browser", "图片浏览器"); });
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    bar->addWidget(title, 1);
    auto* bookmarks = barButton(QStringLiteral("star"), QStringLiteral("browserBookmarks"), home_, [] { return tx("Bookmark manager", "书签管理"); });
    connect(bookmarks, &QToolButton::clicked, this, &BrowserPage::openBookmarkManager);
    bar->addWidget(bookmarks);
    auto* history = barButton(QStringLiteral("history"), QStringLiteral("browserHistory"), home_, [] { return tx(" history", "浏览历史"); });
    connect(history, &QToolButton::clicked, this, &BrowserPage::openHistoryManager);
    bar->addWidget(history);
    column->addLayout(bar);

    auto* scroll = new QScrollArea(home_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(16, 8, 16, 16);
    v->setSpacing(12);

    address_ = new QLineEdit(content);
    address_->setObjectName(QStringLiteral("browserAddress"));
    address_->setMinimumHeight(44);
    address_->setStyleSheet(QStringLiteral("QLineEdit#browserAddress { border-radius: 22px; padding: 0 12px; }"));
    // Added with an empty icon, because the binding below draws it in the theme's colour.
    auto* searchIcon = address_->addAction(QIcon(), QLineEdit::LeadingPosition);
    visit_ = new QToolButton(address_);
    visit_->setObjectName(QStringLiteral("browserVisit"));
    visit_->setAutoRaise(true);
    visit_->setCursor(Qt::PointingHandCursor);
    ViewBinding::bind(address_, [this, searchIcon] {
        address_->setPlaceholderText(tx("Enter URL or keyword", "输入URL或关键词"));
        searchIcon->setIcon(LineIcons::icon(QStringLiteral("search"), AppTheme::color(AppTheme::scheme().onSurface), 18));
        visit_->setIcon(LineIcons::icon(QStringLiteral("send"), AppTheme::color(AppTheme::scheme().primary), 18));
        visit_->setToolTip(tx("Visit", "访问"));
    });
    // A layout on the line edit itself: the stretch pushes the visit button to the right end,
    // inside the field.
    auto* row = new QHBoxLayout(address_);
    row->setContentsMargins(0, 0, 8, 0);
    row->addStretch(1);
    row->addWidget(visit_);
    // Keeps typed text from running under the visit button, which lies on top of the field.
    address_->setTextMargins(0, 0, 36, 0);
    // textChanged is not emitted for the initial empty text, so the button has to be hidden by
    // hand once.
    visit_->setVisible(false);
    connect(address_, &QLineEdit::textChanged, this, [this](const QString& t) { visit_->setVisible(!t.isEmpty()); });
    connect(address_, &QLineEdit::returnPressed, this, [this] { loadUrl(address_->text()); });
    connect(visit_, &QToolButton::clicked, this, [this] { loadUrl(address_->text()); });
    v->addWidget(address_);

    // Builds a heading row with a flat button at its right. The content widget is the context of
    // the click, so the callbacks that capture the browser end with that widget, which the browser
    // owns.
    auto heading = [content](const char* objectName, std::function<QString()> text, std::function<QString()> action, auto onClick) {
        auto* box = new QHBoxLayout;
        auto* label = new QLabel(content);
        label->setObjectName(QString::fromLatin1(objectName));
        ViewBinding::text(label, std::move(text));
        QFont f = label->font();
        f.setPixelSize(18);
        f.setBold(true);
        label->setFont(f);
        box->addWidget(label, 1);
        auto* button = new QPushButton(content);
        button->setFlat(true);
        ViewBinding::text(button, std::move(action));
        QObject::connect(button, &QPushButton::clicked, content, onClick);
        box->addWidget(button);
        return box;
    };

    // Heading and grid share one box, so refreshHome() can hide both with a single call when there
    // are no bookmarks. The recent visits below are boxed for the same reason.
    tilesBox_ = new QWidget(content);
    auto* tv = new QVBoxLayout(tilesBox_);
    tv->setContentsMargins(0, 8, 0, 0);
    tv->addLayout(heading("browserCommonHeading", [] { return tx("Common websites", "常用网站"); }, [] { return tx("Manage", "管理"); },
                          [this] { openBookmarkManager(); }));
    tiles_ = new QGridLayout;
    tiles_->setSpacing(12);
    tv->addLayout(tiles_);
    v->addWidget(tilesBox_);

    recentBox_ = new QWidget(content);
    auto* rv = new QVBoxLayout(recentBox_);
    rv->setContentsMargins(0, 8, 0, 0);
    rv->addLayout(heading("browserRecentHeading", [] { return tx("Recent visits", "最近访问"); }, [] { return tx("View all", "查看全部"); },
                          [this] { openHistoryManager(); }));
    recent_ = new QVBoxLayout;
    recent_->setSpacing(4);
    rv->addLayout(recent_);
    v->addWidget(recentBox_);
    // Takes up the spare height, so the sections stay at the top when the lists are short.
    v->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    stack_->addWidget(home_);
}

// Throws away the tiles and rows and builds them again from the lists in memory; it reads nothing
// from storage. The old buttons are deleted at once, so the click handlers of those buttons must
// not lead here. They call loadUrl(), which leaves the home view as it is.
void BrowserPage::refreshHome()
{
    // takeAt() hands over the layout item alone; the widget in it belongs to its parent and has to
    // be deleted separately, or it would stay visible without a place.
    while (QLayoutItem* item = tiles_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    while (QLayoutItem* item = recent_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor fg = AppTheme::color(AppTheme::scheme().onSurface);
    const int tiles = std::min<int>(kMaxTiles, int(bookmarks_.items.size()));
    for (int i = 0; i < tiles; ++i) {
        const Json& b = bookmarks_.items[size_t(i)];
        // A copy of the address for the click handler: the Json reference points into a list that
        // the bookmark manager's callback replaces.
        const QString url = QString::fromStdString(b.value("url", std::string()));
        auto* tile = new QPushButton(tilesBox_);
        tile->setObjectName(QStringLiteral("browserTile"));
        tile->setIcon(LineIcons::icon(QStringLiteral("star"), fg, 18));
        tile->setToolTip(url);
        tile->setMinimumHeight(48);
        // The ignored width keeps a long title from widening its column; the grid gives the tile
        // its share and the label cuts the text.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        tile->setStyleSheet(QStringLiteral("QPushButton#browserTile { text-align: left; padding: 0 10px; border-radius: 10px; }"));
        auto* label = new ElidedLabel(QString::fromStdString(b.value("title", std::string())), tile);
        // The label lies over the button, so mouse input is passed through it to the button below.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* h = new QHBoxLayout(tile);
        // The button paints its own icon under this layout: 10 px of padding and 18 px of icon end
        // at 28, which leaves a gap of 6 before the title.
        h->setContentsMargins(34, 0, 8, 0);
        h->addWidget(label);
        connect(tile, &QPushButton::clicked, this, [this, url] { loadUrl(url); });
        // Two columns filled row by row: index 5 lands in row 2, column 1, and the largest count
        // of 12 fills six rows.
        tiles_->addWidget(tile, i / 2, i % 2);
    }
    tilesBox_->setVisible(tiles > 0);
    const int rows = std::min<int>(kMaxRecent, int(history_.items.size()));
    for (int i = 0; i < rows; ++i) {
        const Json& h = history_.items[size_t(i)];
        const QString url = QString::fromStdString(h.value("url", std::string()));
        auto* rowButton = new QPushButton(recentBox_);
        rowButton->setObjectName(QStringLiteral("browserRecent"));
        rowButton->setFlat(true);
        rowButton->setMinimumHeight(52);
        rowButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto* g = new QHBoxLayout(rowButton);
        g->setContentsMargins(8, 4, 8, 4);
        auto* icon = new QLabel(rowButton);
        icon->setPixmap(LineIcons::icon(QStringLiteral("history"), fg, 18).pixmap(18, 18));
        g->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(new ElidedLabel(BrowserHistory::titleOf(h), rowButton));
        // The default's 64-bit type is what the stored number is read as; milliseconds since the
        // epoch do not fit a 32-bit int.
        auto* when = new QLabel(BrowserNavigation::recentVisitTime(h.value("timestamp", qint64(0))), rowButton);
        when->setObjectName(QStringLiteral("browserRecentTime"));
        QFont wf = when->font();
        wf.setPixelSize(12);
        when->setFont(wf);
        texts->addWidget(when);
        g->addLayout(texts, 1);
        // Runs after the labels have been added, since it looks them up among the button's
        // children; a label added later would need the attribute set on its own.
        for (auto* l : rowButton->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(rowButton, &QPushButton::clicked, this, [this, url] { loadUrl(url); });
        recent_->addWidget(rowButton);
    }
    recentBox_->setVisible(rows > 0);
}

QWebEngineView* BrowserPage::webView() const { return view_.data(); }
// Counts the tiles laid out, so it stops at kMaxTiles however many bookmarks are stored;
// recentVisitCount() is capped at kMaxRecent in the same way.
int BrowserPage::bookmarkTileCount() const { return tiles_->count(); }
int BrowserPage::recentVisitCount() const { return recent_->count(); }

// Builds the browsing view without a web view. The column gets the bar's slot and the progress
// line; ensureWebView() later adds the engine view below them and takes up the rest of the height.
void BrowserPage::buildBrowsing()
{
    browsing_ = new QWidget(stack_);
    browsing_->setObjectName(QStringLiteral("browserBrowsing"));
    browsingColumn_ = new QVBoxLayout(browsing_);
    browsingColumn_->setContentsMargins(0, 0, 0, 0);
    browsingColumn_->setSpacing(0);

    // The column keeps a slot of the bar's height while the bar is shown and none while it is
    // hidden; the bar itself keeps its height and slides up out of view (or back down).
    appBarSlot_ = new QWidget(browsing_);
    appBarSlot_->setObjectName(QStringLiteral("browserAppBarSlot"));
    appBarSlot_->setFixedHeight(kAppBarHeight);
    // Not added to the column: a layout would reset the geometry that the slide sets.
    // placeAppBar() positions it by hand.
    appBar_ = new QWidget(browsing_);
    appBar_->setObjectName(QStringLiteral("browserAppBar"));
    // The sliding bar passes over the page, which would show through without a filled background.
    appBar_->setAutoFillBackground(true);
    auto* bar = new QHBoxLayout(appBar_);
    bar->setContentsMargins(4, 0, 4, 0);
    bar->setSpacing(0);
    auto* leave = barButton(QStringLiteral("back"), QStringLiteral("browserGoHomeArrow"), appBar_, [] { return tx("Back", "返回"); });
    // The bar's arrow returns to the home view; the navigator's back asks canLeave().
    Navigator::markBackControl(leave);
    connect(leave, &QToolButton::clicked, this, &BrowserPage::goHome);
    bar->addWidget(leave);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    title_ = new ElidedLabel(QString(), appBar_);
    title_->setObjectName(QStringLiteral("browserPageTitle"));
    QFont tf = title_->font();
    tf.setPixelSize(16);
    title_->setFont(tf);
    urlLabel_ = new ElidedLabel(QString(), appBar_);
    urlLabel_->setObjectName(QStringLiteral("browserPageUrl"));
    urlLabel_->setProperty("hint", true);
    QFont uf = urlLabel_->font();
    uf.setPixelSize(12);
    urlLabel_->setFont(uf);
    titles->addWidget(title_);
    titles->addWidget(urlLabel_);
    bar->addLayout(titles, 1);
    auto* home = barButton(QStringLiteral("home"), QStringLiteral("browserHome"), appBar_, [] { return tx("Home", "首页"); });
    connect(home, &QToolButton::clicked, this, &BrowserPage::goHome);
    back_ = barButton(QStringLiteral("back"), QStringLiteral("browserBack"), appBar_, [] { return tx("Back", "后退"); });
    // The toolbar outlives the engine view, which goHome() discards, so the handler checks for one
    // at the time of the click.
    connect(back_, &QToolButton::clicked, this, [this] { if (view_) view_->back(); });
    forward_ = barButton(QStringLiteral("chevron_right"), QStringLiteral("browserForward"), appBar_, [] { return tx("Forward", "前进"); });
    connect(forward_, &QToolButton::clicked, this, [this] { if (view_) view_->forward(); });
    auto* reloadButton = barButton(QStringLiteral("refresh"), QStringLiteral("browserReload"), appBar_, [] { return tx("Refresh page", "刷新页面"); });
    connect(reloadButton, &QToolButton::clicked, this, &BrowserPage::reload);
    auto* add = barButton(QStringLiteral("star"), QStringLiteral("browserAddBookmark"), appBar_, [] { return tx("Add bookmark", "添加书签"); });
    connect(add, &QToolButton::clicked, this, &BrowserPage::addBookmark);
    auto* more = barButton(QStringLiteral("more"), QStringLiteral("browserMenu"), appBar_, [] { return tx("More", "更多"); });
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    auto* refresh = menu->addAction(QString());
    auto* share = menu->addAction(QString());
    auto* desktop = menu->addAction(QString());
    // Icons and texts are set each time the menu opens, so they follow the current theme and
    // language, and the tick shows the present desktop mode.
    connect(menu, &QMenu::aboutToShow, this, [this, refresh, share, desktop] {
        const QColor fg = AppTheme::color(AppTheme::scheme().onSurface);
        refresh->setIcon(LineIcons::icon(QStringLiteral("refresh"), fg, 18));
        refresh->setText(tx("Refresh page", "刷新页面"));
        share->setIcon(LineIcons::icon(QStringLiteral("copy"), fg, 18));
        share->setText(tx("Copy link", "复制链接"));
        desktop->setIcon(LineIcons::icon(QStringLiteral("web"), fg, 18));
        desktop->setText(isDesktopMode_ ? tx("✅ Desktop mode", "✅ 桌面模式") : tx("❌ Desktop mode", "❌ 桌面模式"));
    });
    connect(refresh, &QAction::triggered, this, &BrowserPage::reload);
    connect(share, &QAction::triggered, this, &BrowserPage::copyLink);
    connect(desktop, &QAction::triggered, this, &BrowserPage::toggleDesktopMode);
    more->setMenu(menu);
    for (QToolButton* b : {home, back_, forward_, reloadButton, add, more}) bar->addWidget(b);
    back_->setEnabled(false);
    forward_->setEnabled(false);
    browsingColumn_->addWidget(appBarSlot_);
    // The bar is outside the layout, so its width has to be brought up to date whenever the
    // browsing view is resized.
    browsing_->installEventFilter(this);

    // Drives appBarOffset_ from 0, fully shown, to 1, fully hidden. Hiding plays it forward and
    // showing plays it backward.
    appBarAnimation_ = new QVariantAnimation(this);
    appBarAnimation_->setDuration(300);
    appBarAnimation_->setEasingCurve(QEasingCurve::InOutCubic);
    appBarAnimation_->setStartValue(0.0);
    appBarAnimation_->setEndValue(1.0);
    connect(appBarAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        appBarOffset_ = v.toDouble();
        placeAppBar();
    });

    progressBar_ = new QProgressBar(browsing_);
    progressBar_->setObjectName(QStringLiteral("browserProgress"));
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(3);
    progressBar_->setVisible(false);
    browsingColumn_->addWidget(progressBar_);
    stack_->addWidget(browsing_);
    // Bound, not just called, because the title may be the translated loading text, which has to
    // change with the language.
    ViewBinding::bind(title_, [this] { refreshTitle(); });
    placeAppBar();
}

// Only looks at the resize and passes the event on, so the browsing view still handles it itself.
bool BrowserPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == browsing_ && event->type() == QEvent::Resize) placeAppBar();
    return QWidget::eventFilter(watched, event);
}

// Turns the offset into a position: 0.5 puts the top at -28, and 1 at -56, just out of view.
// Raising keeps the bar above the engine view, a sibling created later.
void BrowserPage::placeAppBar()
{
    appBar_->setGeometry(0, qRound(-appBarOffset_ * kAppBarHeight), browsing_->width(), kAppBarHeight);
    appBar_->raise();
}

QString BrowserPage::barTitle(const QString& pageTitle, const QString& url, bool loading)
{
    if (!pageTitle.isEmpty()) return pageTitle;
    if (loading || url.isEmpty()) return tx("Loading...", "加载中...");
    const QString host = QUrl(url).host();
    return host.isEmpty() ? url : host;
}

void BrowserPage::refreshTitle()
{
    title_->setText(barTitle(pageTitle_, currentUrl_, isLoading_));
    urlLabel_->setText(currentUrl_);
    urlLabel_->setVisible(!currentUrl_.isEmpty());
}

// Creates view, page, channel and signal connections as one set, and does nothing while a view
// exists. loadUrl() calls it before load(), so the host script is in place for the very first
// document.
void BrowserPage::ensureWebView()
{
    if (view_) return;
    view_ = new QWebEngineView(browsing_);
    view_->setObjectName(QStringLiteral("browserWebView"));
    // The view is the page's parent and the page is the channel's, so deleting the view removes
    // all three.
    page_ = new BrowserWebPage(BrowserWebProfile::profile(), view_);
    // The channel and its script exist only in our world.
    channel_ = new QWebChannel(page_);
    channel_->registerObject(QStringLiteral("browser"), host_);
    page_->setWebChannel(channel_, kScriptWorld);
    QWebEngineScript hostScript;
    hostScript.setName(QStringLiteral("kivel-browser-host"));
    // The channel library comes first in the same source, so its definitions are there when
    // host.js runs.
    hostScript.setSourceCode(asset(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') + asset(QStringLiteral("host.js")));
    hostScript.setInjectionPoint(QWebEngineScript::DocumentReady);
    hostScript.setWorldId(kScriptWorld);
    // Frames get no host script, so the channel is set up in the main document alone.
    hostScript.setRunsOnSubFrames(false);
    page_->scripts().insert(hostScript);
    view_->setPage(page_);
    // The web engine starts with the first page shown, not with the home view.
    connect(BrowserWebProfile::profile(), &QWebEngineProfile::downloadRequested, view_, [this](QWebEngineDownloadRequest* d) {
        // The view is this connection's context because the profile outlives it. Tied to the
        // browser instead, one connection would be added with each new view, and a single download
        // would be handled several times.
        onDownloadRequested(d);
    });
    // Replaces the engine's own menu with a signal. The handler below reacts to pictures, so a
    // right click elsewhere on a page opens nothing.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    browsingColumn_->addWidget(view_, 1);
    // The view just added is the topmost sibling and would cover the bar during a slide.
    appBar_->raise();

    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        isLoading_ = true;
        progress_ = 0.0;
        progressBar_->setValue(0);
        progressBar_->setVisible(true);
    });
    connect(page_, &QWebEnginePage::loadProgress, this, [this](int p) {
        // progress_ runs from 0 to 1 while the bar counts to 100: a report of 40 is stored as 0.4.
        progress_ = p / 100.0;
        progressBar_->setValue(p);
    });
    // The address can also change within a document, without a load, so the buttons and the title
    // are refreshed here as well as at the end of a load.
    connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl&) {
        updateNavigationButtons();
        readTitleAndUrl();
    });
    connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString&) { readTitleAndUrl(); });
    connect(page_, &QWebEnginePage::loadFinished, this, &BrowserPage::onLoadFinished);
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // loadFinished carries just a flag; the error text and the address that the fallback needs
        // come with this signal.
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) handleLoadError(info.errorString(), info.url());
    });
    connect(page_, &BrowserWebPage::cardDownloadRequested, this, &BrowserPage::onCardNavigation);
    // What a phone's web view reports as a failed load, the engine reports as such a navigation.
    connect(page_, &BrowserWebPage::foreignSchemeRefused, this, [this](const QUrl& target) {
        if (!page_) return;
        // Starts from the address that was asked for. During a redirect page_->url() may still be
        // the page before, which would give a fallback for the wrong address.
        const QUrl from = page_->requestedUrl().isEmpty() ? page_->url() : page_->requestedUrl();
        // handleLoadError() passes this text to fallbackFor(), so a change of the wording can
        // change which fallback is chosen.
        handleLoadError(QStringLiteral("Redirection to URL with a scheme that is not HTTP(S): ") + target.toString(), from);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint&) {
        QWebEngineContextMenuRequest* r = view_ ? view_->lastContextMenuRequest() : nullptr;
        if (!r) return;
        if (r->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage && !r->mediaUrl().isEmpty())
            showImageDialog(r->mediaUrl().toString());
    });
}

// Drops the web view together with its history and channel. Calling it twice does no harm: the
// second call finds view_ null and returns.
void BrowserPage::discardWebView()
{
    if (!view_) return;
    QWebEngineView* v = view_;
    // The members are cleared before anything else happens to the view, so a signal that still
    // arrives sees no current page and returns early.
    view_ = nullptr;
    page_ = nullptr;
    channel_ = nullptr;
    browsingColumn_->removeWidget(v);
    v->hide();
    // The page belongs to the view; deleting the view later lets a pending callback finish.
    v->deleteLater();
}

// Opens what was typed or picked. formatUrl() turns the text into an address; if that gives
// nothing, the current view stays untouched. The address field keeps the text as entered, not the
// formatted address.
void BrowserPage::loadUrl(const QString& text)
{
    const QString url = BrowserNavigation::formatUrl(text);
    if (url.isEmpty()) return;
    address_->setText(text);
    showWebView_ = true;
    // Set ahead of the engine, so the bar shows the new address at once; readTitleAndUrl()
    // replaces it with the engine's own after redirects.
    currentUrl_ = url;
    ensureWebView();
    stack_->setCurrentWidget(browsing_);
    refreshTitle();
    view_->load(QUrl(url));
    view_->setFocus();
}

// Puts the browsing state back to that of a fresh browser and shows the home view. The page is
// discarded, not hidden, so its scripts and sound stop and its back history is lost.
void BrowserPage::goHome()
{
    showWebView_ = false;
    currentUrl_.clear();
    pageTitle_.clear();
    isLoading_ = false;
    canGoBack_ = canGoForward_ = false;
    back_->setEnabled(false);
    forward_->setEnabled(false);
    progressBar_->setVisible(false);
    // Clearing the field also hides the visit button, through textChanged.
    address_->clear();
    discardWebView();
    if (!isAppBarVisible_) {
        isAppBarVisible_ = true;
        // The bar is put back without a slide, since it is about to go out of sight. The animation
        // has to stop first, or its next step would overwrite the offset set here.
        appBarAnimation_->stop();
        appBarOffset_ = 0.0;
        appBarSlot_->setFixedHeight(kAppBarHeight);
        placeAppBar();
    }
    // Visits recorded while browsing show up now; onLoadFinished() does not redraw the home lists
    // itself.
    refreshHome();
    stack_->setCurrentWidget(home_);
    address_->setFocus();
}

// Answers true at the home view alone; elsewhere it uses the back request itself and refuses to
// leave. After opening A and following a link to B, the first back returns to A, the second goes
// home and the third leaves.
QCoro::Task<bool> BrowserPage::canLeave()
{
    if (!showWebView_) co_return true;
    if (view_ && view_->history()->canGoBack()) view_->back();
    else goHome();
    co_return false;
}

// Without a view both flags come out false, so the buttons are disabled rather than left at their
// last state.
void BrowserPage::updateNavigationButtons()
{
    canGoBack_ = view_ && view_->history()->canGoBack();
    canGoForward_ = view_ && view_->history()->canGoForward();
    back_->setEnabled(canGoBack_);
    forward_->setEnabled(canGoForward_);
}

void BrowserPage::readTitleAndUrl()
{
    if (!page_) return;
    const QString t = page_->title();
    const QString u = page_->url().toString();
    // The engine reports the address as the title of a page that has none.
    pageTitle_ = (t == u || t == page_->url().toString(QUrl::RemoveScheme).mid(2)) ? QString() : t;
    currentUrl_ = u;
    refreshTitle();
}

void BrowserPage::onLoadFinished(bool ok)
{
    // The loading state ends for a failed load too, before the early return below, or the progress
    // line would stay on screen.
    isLoading_ = false;
    progress_ = 1.0;
    progressBar_->setVisible(false);
    // A navigation turned into a card download ends as a failed load of the same document:
    // running the scripts again would take the buttons off its pictures for good.
    if (!ok && ignoreNextFailedLoad_) {
        // Used up by the one failure that belongs to the card download; the next failure is
        // treated as a real one.
        ignoreNextFailedLoad_ = false;
        return;
    }
    // A load that succeeded in the meantime cancels the flag as well, so it cannot swallow an
    // unrelated failure later.
    ignoreNextFailedLoad_ = false;
    // Title and address have to be read before the visit is recorded and before the scripts start,
    // since both use currentUrl_.
    updateNavigationButtons();
    readTitleAndUrl();
    if (!currentUrl_.isEmpty()) history_.addVisit(currentUrl_, pageTitle_, Clock::nowMs());
    runAfterLoad();
}

// Lists the scripts in the order they are run. The ad-hiding script goes first and is left out
// when there is nothing to hide for the address. Label and desktop flag become script arguments,
// so a desktop mode of true ends in (true);
QList<BrowserPage::PageScript> BrowserPage::afterLoadScripts(const QString& url, bool desktopMode, const QString& buttonLabel)
{
    QList<PageScript> out;
    const QString css = AdBlockerService::instance().generateCssHideScript(url);
    if (!css.isEmpty()) out.append({css, kScriptWorld});
    // The page's requests can be watched only from its own world; what crosses over is an event.
    out.append({call(QStringLiteral("request-watch.js")), QWebEngineScript::MainWorld});
    out.append({call(QStringLiteral("image-button.js"), buttonLabel), kScriptWorld});
    out.append({call(QStringLiteral("scroll-listener.js")), kScriptWorld});
    out.append({call(QStringLiteral("download-interceptor.js")), kScriptWorld});
    out.append({call(QStringLiteral("viewport.js"), desktopMode), kScriptWorld});
    return out;
}

// The picture's address goes in as an escaped literal through call(), so quotes in it cannot break
// out of the argument.
QString BrowserPage::imageContextScript(const QString& pictureUrl) { return call(QStringLiteral("image-context.js"), pictureUrl); }

void BrowserPage::runAfterLoad()
{
    if (!page_) return;
    // Scripts and address are fixed at the start of the chain; a change of mode or address while
    // it runs does not affect the steps that remain.
    const QList<PageScript> scripts = afterLoadScripts(currentUrl_, isDesktopMode_, tx("Image to card", "图片转角色卡"));
    BrowserPage* self = this;
    const QObject* page = page_.data();
    const QString url = currentUrl_;
    // Each script in our world, one after the other; the last one reports the page settled.
    auto run = std::make_shared<std::function<void(int)>>();
    // The step holds itself only weakly; the pending script's answer holds the next step.
    // The engine answers pending scripts while it tears a page down, and that happens inside our
    // own destruction too: nothing typed is read unless this browser lives and the page is current.
    *run = [alive = std::weak_ptr<const int>(alive_), self, page, scripts, url, weak = std::weak_ptr(run)](int i) {
        // The life check has to come first, because self is a raw pointer. The page is compared by
        // address alone, so a chain begun on a discarded page ends here instead of going on in its
        // successor.
        if (alive.expired() || static_cast<const QObject*>(self->page_.data()) != page) return;
        if (i >= scripts.size()) {
            // Reached when the index equals the number of scripts: with five scripts, steps 0 to 4
            // run one each and step 5 emits the signal.
            Q_EMIT self->pageSettled(url);
            return;
        }
        // The callback turns the weak reference into a strong one, which keeps the function alive
        // until the engine answers. A strong capture in the function itself would be a cycle and
        // never be freed.
        self->page_->runJavaScript(scripts[i].source, scripts[i].world, [next = weak.lock(), i](const QVariant&) { (*next)(i + 1); });
    };
    (*run)(0);
}

// Notes the error and, where fallbackFor() knows another address for this failure, loads that
// instead. An empty fallback leaves the engine's page as it is.
void BrowserPage::handleLoadError(const QString& description, const QUrl& url)
{
    lastLoadError_ = description;
    const QString fallback = BrowserNavigation::fallbackFor(description, url.toString());
    qInfo().noquote() << "[Browser] load failed:" << description;
    if (fallback.isEmpty() || !page_) return;
    // The social site sends phones on to its app; its mobile pages work in here.
    page_->load(QUrl(fallback));
}

void BrowserPage::reload()
{
    if (view_) view_->reload();
}

// Changes the flag and the slot at once and lets the bar follow with its slide. As the slot does
// not shrink step by step, the page is laid out once and not on each frame.
void BrowserPage::setAppBarVisible(bool visible)
{
    if (visible == isAppBarVisible_) return;
    isAppBarVisible_ = visible;
    appBarSlot_->setFixedHeight(visible ? kAppBarHeight : 0);
    // Run forward to hide and back to show, from wherever a slide under way has got to.
    const int at = appBarAnimation_->state() == QAbstractAnimation::Running ? appBarAnimation_->currentTime()
                                                                            : (visible ? appBarAnimation_->duration() : 0);
    // The starting time was taken before this stop. At rest, hiding starts at 0 and showing at
    // 300; a show that comes 120 ms into a hide starts at 120 and needs just those 120 ms to
    // return.
    appBarAnimation_->stop();
    appBarAnimation_->setDirection(visible ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
    appBarAnimation_->start();
    // Has to follow start(), which rewinds a stopped animation to the beginning of its direction;
    // set earlier, the time would be lost and the bar would jump.
    appBarAnimation_->setCurrentTime(at);
}

// Bookmarks the page under the title last read from the engine. An ignored page gives no message,
// and the tiles are rebuilt just when something was added.
void BrowserPage::addBookmark()
{
    switch (bookmarks_.addPage(currentUrl_, pageTitle_, Clock::nowMs())) {
    case BrowserBookmarks::AddResult::ignored: return;
    case BrowserBookmarks::AddResult::alreadyThere: UiServices::showInfo(tx("Already in bookmarks", "已存在于书签")); return;
    case BrowserBookmarks::AddResult::added:
        refreshHome();
        UiServices::showInfo(tx("Added to bookmarks", "已添加到书签"));
        return;
    }
}

void BrowserPage::copyLink()
{
    if (currentUrl_.isEmpty()) return;
    QApplication::clipboard()->setText(currentUrl_);
    UiServices::showInfo(tx("Link copied", "链接已复制"));
}

// The flag is switched first, because the user agent, the viewport script after the reload and
// later downloads all read it. The new agent is set on the profile, so an open page has to be
// reloaded to be asked for under it.
void BrowserPage::toggleDesktopMode()
{
    isDesktopMode_ = !isDesktopMode_;
    BrowserWebProfile::setUserAgent(BrowserNavigation::userAgent(isDesktopMode_));
    if (view_) view_->reload();
    UiServices::showInfo(isDesktopMode_ ? tx("Switched to desktop mode", "已切换到桌面模式") : tx("Switched to mobile mode", "已切换到移动模式"));
}

void BrowserPage::openBookmarkManager()
{
    // The manager's callback may come when this browser is gone, so it holds a QPointer. The list
    // it delivers replaces the stored one whole, is saved, and then redraws the home view.
    QPointer<BrowserPage> self(this);
    openManager(new BookmarkManager(bookmarks_.items, [self](const std::vector<Json>& list) {
        if (!self) return;
        self->bookmarks_.items = list;
        self->bookmarks_.save();
        self->refreshHome();
    }));
}

void BrowserPage::openHistoryManager()
{
    QPointer<BrowserPage> self(this);
    openManager(new HistoryManager(history_.items, [self](const std::vector<Json>& list) {
        if (!self) return;
        self->history_.items = list;
        self->history_.save();
        self->refreshHome();
    }));
}

// Takes over the manager: the navigator gets it, or it is deleted here when the browser has no
// navigator. Callers must not use the pointer afterwards.
void BrowserPage::openManager(QWidget* manager)
{
    Navigator* nav = Navigator::of(this);
    if (!nav) {
        delete manager;
        return;
    }
    // A manager closed with an address asks for it to be loaded.
    auto shown = nav->push(manager);
    // The lambda captures nothing and gets its values as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would die with the temporary lambda at the
    // first wait.
    AppErrorHandler::spawn([](QCoro::Task<QVariant> t, QPointer<BrowserPage> self) -> QCoro::Task<void> {
        const QVariant result = co_await std::move(t);
        // A manager closed without an address gives a result of another type, and the browser
        // stays where it is.
        if (self && result.typeId() == QMetaType::QString) self->loadUrl(result.toString());
    }(std::move(shown), QPointer<BrowserPage>(this)));
}

// ---------------------------------------------------------------- downloads

void BrowserPage::onDownloadRequested(QWebEngineDownloadRequest* download)
{
    // The signal comes from the profile, not from this page, so downloads of other pages arrive
    // here as well and are left alone.
    if (!download || !page_ || download->page() != page_) return;
    // Address, type and name are copied out before the cancel; the coroutine works with the copies
    // and never touches the engine's request.
    const QString url = download->url().toString();
    const QString mime = download->mimeType();
    const QString name = download->suggestedFileName();
    // The engine's own download never runs: the file is fetched and looked at here.
    download->cancel();
    AppErrorHandler::spawn([](BrowserPage* page, QString url, QString mime, QString name) -> QCoro::Task<void> {
        QPointer<BrowserPage> self(page);
        auto pending = page->reportingFailure(page->handleDownloadRequest(url, QString(), mime, name));
        co_await std::move(pending);
        // Sent after a failure too, since reportingFailure() turns it into a result; it means that
        // the download is dealt with, not that it succeeded.
        if (self) Q_EMIT self->downloadHandled();
    }(this, url, mime, name));
}

void BrowserPage::onCardNavigation(const QUrl& url)
{
    // Refusing the navigation makes the engine report a failed load, which onLoadFinished() has to
    // pass over; the flag is therefore set before the download begins.
    ignoreNextFailedLoad_ = true;
    AppErrorHandler::spawn(downloadFromNavigation(url));
}

// Fetches the card behind a refused link. The address is taken by value, because the signal's
// reference is gone after the first wait.
QCoro::Task<void> BrowserPage::downloadFromNavigation(QUrl url)
{
    QPointer<BrowserPage> self(this);
    auto pending = reportingFailure(handleDownloadRequest(url.toString(), QString(), QString()));
    const bool ok = co_await std::move(pending);
    // Has to come before page_ is read, which is a member of a browser that may have been closed
    // during the download.
    if (!self) co_return;
    // A failed download lets the navigation go ahead.
    if (!ok && page_) {
        // The permission must be given before load(), whose navigation is checked by
        // acceptNavigationRequest() against it.
        page_->allowOnce(url);
        page_->load(url);
    }
    Q_EMIT downloadHandled();
}

// Turns an exception into an error message and the result false, so the callers can go on without
// a handler of their own. If the browser has closed meanwhile, the message is left out but the
// result is the same.
QCoro::Task<bool> BrowserPage::reportingFailure(QCoro::Task<void> download)
{
    QPointer<BrowserPage> self(this);
    try {
        co_await std::move(download);
    } catch (const std::exception& e) {
        if (self) UiServices::showError(tx("Download failed: ", "下载失败: ") + errorMessage(e));
        co_return false;
    }
    co_return true;
}

// Fetches the file afresh with the browser's cookies, user agent and page address, so the server
// sees much the same request as from the page. Strings are taken by value, since they are needed
// after the wait.
QCoro::Task<void> BrowserPage::handleDownloadRequest(QString address, QString disposition, QString mimeType, QString suggestedName)
{
    QPointer<BrowserPage> self(this);
    BrowserDownload::Request r;
    r.address = address;
    r.disposition = disposition;
    r.mimeType = mimeType;
    // Read before the fetch starts; the user may have moved on to another page by the time it
    // ends.
    r.pageUrl = currentUrl_;
    r.userAgent = BrowserNavigation::userAgent(isDesktopMode_);
    auto pending3 = BrowserDownload::fetch(r, BrowserWebProfile::cookies());
    BrowserDownload::File file = co_await std::move(pending3);
    if (!self) co_return;
    // The engine's suggested name replaces the fetched one when no disposition was given. An
    // explicit disposition takes precedence, and an empty suggestion leaves the name alone.
    if (disposition.isEmpty() && !suggestedName.isEmpty()) file.fileName = suggestedName;
    auto pending4 = processDownloadedData(std::move(file));
    co_await std::move(pending4);
}

// Handles a file whose data a page script has already read, so nothing is fetched; it joins the
// other downloads at processDownloadedData().
void BrowserPage::handleDownloadData(const QVariantMap& message)
{
    if (message.isEmpty()) return;
    AppErrorHandler::spawn([](BrowserPage* page, QVariantMap message) -> QCoro::Task<void> {
        QPointer<BrowserPage> self(page);
        auto pending = page->reportingFailure(page->processMessage(std::move(message)));
        co_await std::move(pending);
        if (self) Q_EMIT self->downloadHandled();
    }(this, message));
}

QCoro::Task<void> BrowserPage::processMessage(QVariantMap message)
{
    Json m = Json::object();
    // Values become strings, so a number 5 arrives as "5". Null entries are left out, so that
    // fromMessage() finds the key missing and not an empty text.
    for (auto it = message.cbegin(); it != message.cend(); ++it)
        if (!it.value().isNull()) m[it.key().toStdString()] = it.value().toString().toStdString();
    auto pending = processDownloadedData(BrowserDownload::fromMessage(m));
    co_await std::move(pending);
}

// Sorts a finished download by its content, name and type. A card is offered for import first;
// refusing that goes on to save it as a plain file without a second question, while refusing to
// save any other file drops it.
QCoro::Task<void> BrowserPage::processDownloadedData(BrowserDownload::File file)
{
    QPointer<BrowserPage> self(this);
    const BrowserDownload::Recognised found = BrowserDownload::recognise(file.bytes, file.fileName, file.mimeType);
    if (found.kind != BrowserDownload::Kind::file) {
        auto pending6 = Dialogs::confirm(this, tx("Import role card", "导入角色卡"),
                                                      tx("Import role configuration from file, support role card V1/V2, PNG/JSON format",
                                                         "从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式"),
                                                      tx("Import", "导入"), tx("Cancel", "取消"));
        const bool import = co_await std::move(pending6);
        if (!self) co_return;
        if (import) {
            // A PNG card brings its own picture, which is written to a temporary file; for other
            // cards this stays empty and the role starts without one.
            std::optional<QString> picture;
            if (found.kind == BrowserDownload::Kind::pngCard) picture = BrowserDownload::writeTemporaryPng(file.bytes, Clock::nowMs());
            auto pending7 = openRoleConfigWithImportedData(picture, found.card);
            co_await std::move(pending7);
            co_return;
        }
    } else {
        // A file that is not a card is kept only when the user says so.
        auto pending8 = Dialogs::confirm(this, tx("Save file", "保存文件"),
                                                    tx("Save \"%1\" to the downloads folder?", "将「%1」保存到下载文件夹？")
                                                        .arg(BrowserDownload::plainFileName(file.fileName)),
                                                    tx("Save", "保存"), tx("Cancel", "取消"));
        const bool keep = co_await std::move(pending8);
        if (!self || !keep) co_return;
    }
    // An exception here or in the import travels up to reportingFailure(), so the success message
    // is shown just when the save returned.
    BrowserDownload::saveFile(file.bytes, file.fileName);
    UiServices::showInfo(tx("Save success", "保存成功"));
}

// Converts the card to a role and opens it for editing; nothing is stored until the dialog saves.
// An existing name is asked about beforehand, so that a refusal spares the user the editing.
QCoro::Task<void> BrowserPage::openRoleConfigWithImportedData(std::optional<QString> pictureFile, Json card)
{
    QPointer<BrowserPage> self(this);
    const Json role = RoleCard::toRoleConfig(card, pictureFile.value_or(QString()));
    const QString name = RoleCard::cardName(card);
    const Json stored = StorageService().getRoleConfigs();
    if (RoleList::indexOfName(stored, name) >= 0) {
        auto pending9 = Dialogs::confirm(
            this, tx("Role already exists", "角色已存在"),
            tx("Role ", "已存在名为 ") + name + tx(" already exists, do you want to overwrite it?", " 的角色，是否覆盖？"),
            tx("Overwrite", "覆盖"), tx("Cancel", "取消"));
        const bool overwrite = co_await std::move(pending9);
        if (!self || !overwrite) co_return;
    }
    // Started on its own and not awaited: the download counts as handled while the dialog is still
    // open. The save callback captures nothing of the browser, so it does not depend on the page
    // still being there.
    AppErrorHandler::spawn(RoleConfigDialog::open(this, role, [](const Json& saved) {
        try {
            StorageService storage;
            // The change is made on the list handed in at this moment. The copy read before the
            // dialog may be out of date by now, and writing it back could lose roles changed in
            // between.
            storage.updateRoleConfigs([&](Json& roles) {
                RoleList::saveByName(roles, saved);
                return true;
            });
            UiServices::showInfo(tx("Role card import success", "角色卡导入成功"));
        } catch (const std::exception& e) {
            // This runs long after reportingFailure() has finished, so errors have to be caught
            // and shown here.
            UiServices::showError(tx("Save role failed: ", "保存角色失败: ") + errorText(e));
        }
    }));
}

// ---------------------------------------------------------------- picture to role

void BrowserPage::showImageDialog(const QString& pictureUrl)
{
    // Asks before converting a picture chosen by right click. Requests that arrive through host_
    // go to navigateToImageToCard() directly, without this question.
    QPointer<BrowserPage> self(this);
    AppErrorHandler::spawn([](QPointer<BrowserPage> self, QString url) -> QCoro::Task<void> {
        auto pending10 = Dialogs::confirm(self, tx("Image to card", "图片转角色卡"),
                                                   tx("Confirm image to card", "是否要将这张图片转为角色卡用于聊天？"), tx("Confirm", "确定"),
                                                   tx("Cancel", "取消"));
        const bool yes = co_await std::move(pending10);
        if (self && yes) {
            auto pending11 = self->navigateToImageToCard(url);
            co_await std::move(pending11);
        }
    }(self, pictureUrl));
}

// Asks the page for text around the picture, then opens the conversion page with it. The text is
// an extra: no page, no answer or an empty answer leaves it blank and the conversion still opens.
QCoro::Task<void> BrowserPage::navigateToImageToCard(QString pictureUrl)
{
    QPointer<BrowserPage> self(this);
    QString context;
    if (page_) {
        // Shared with the script's callback, which may still fire after the wait below has given
        // up and this coroutine has ended.
        auto done = std::make_shared<bool>(false);
        auto value = std::make_shared<QVariant>();
        page_->runJavaScript(imageContextScript(pictureUrl), kScriptWorld, [done, value](const QVariant& v) {
            *value = v;
            *done = true;
        });
        // The script answers within a moment; a page that went away leaves the context empty.
        for (int i = 0; i < 100 && !*done && self && self->page_; ++i) {
            // Waits in steps of 20 ms, at most 100 times, so two seconds in all; waiting this way
            // lets the event loop deliver the answer.
            auto pending12 = QCoro::sleepFor(std::chrono::milliseconds(20));
            co_await std::move(pending12);
        }
        if (*done && !value->isNull()) {
            const QString t = value->toString();
            // A script result of null can also arrive as the word "null"; both count as no
            // context.
            if (!t.isEmpty() && t != QLatin1String("null")) context = t;
        }
    }
    if (!self) co_return;
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    // The page address is read after the wait, so it is the one current when the conversion page
    // opens.
    ImageToCardPage::Args args{pictureUrl, QString(), currentUrl_, context};
    auto shown = nav->push(new ImageToCardPage(args));
    // The conversion page works on its own from here; the browser does not wait for its result.
    Q_UNUSED(shown);
}
