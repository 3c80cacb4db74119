#include "ui/discovery/DiscoveryPage.h"

#include "core/common/Clock.h"
#include "core/common/Json.h"
#include "core/discovery/DiscoveryCardModel.h"
#include "core/discovery/DiscoveryLoader.h"
#include "core/discovery/HubPictureCache.h"
#include "core/l10n/LocaleService.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/discovery/BrowserEntry.h"
#include "ui/framework/AfterFirstPaint.h"
#include "ui/prompt/UiServices.h"
#include "ui/discovery/CharacterDetailPage.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/MyHomePage.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/PictureThumbnails.h"
#include "ui/widgets/SearchBar.h"

#include <QEasingCurve>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kGap = 16;

constexpr int kFadeMs = 300;
constexpr int kFadeRise = 20;

// One tile: the picture filling it from the top, a story badge, and the name and intro on a
// dark gradient at the bottom. Pictures come from files decoded at the drawn size. A card's
// tile fades in while rising into place the first time it is drawn.
class TileDelegate : public QStyledItemDelegate {
public:
    explicit TileDelegate(QAbstractItemView* view) : QStyledItemDelegate(view)
    {
        frame_.setSingleShot(true);
        frame_.setInterval(16);
        QObject::connect(&frame_, &QTimer::timeout, view, [view] { view->viewport()->update(); });
    }

    QSize tileSize;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return tileSize; }
    // A new list (another search, tab or load) builds its tiles anew.
    void forgetShown() { firstDrawn_.clear(); }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect.adjusted(kGap / 2, kGap / 2, -kGap / 2, -kGap / 2);
        const qint64 now = Clock::nowMs();
        const QString id = index.data(DiscoveryCardModel::IdRole).toString();
        auto first = firstDrawn_.constFind(id);
        if (first == firstDrawn_.constEnd()) first = firstDrawn_.insert(id, now);
        const qint64 since = now - *first;
        if (since >= kFadeMs) {
            drawTile(p, r, option, index);
            return;
        }
        if (!frame_.isActive()) frame_.start();
        const qreal shown = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(qMax<qint64>(since, 0) / qreal(kFadeMs));
        if (shown < 1.0 / 255) return; // nothing of it would show yet
        // Drawn whole and laid on translucently once: every part drawn translucently on its own
        // would cost the grid its frame rate.
        const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        QImage tile((QSizeF(r.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        tile.setDevicePixelRatio(dpr);
        tile.fill(Qt::transparent);
        {
            QPainter tp(&tile);
            drawTile(&tp, QRect(QPoint(0, 0), r.size()), option, index);
        }
        p->save();
        p->setOpacity(shown);
        p->drawImage(QPointF(r.left(), r.top() + kFadeRise * (1 - shown)), tile);
        p->restore();
    }

private:
    void drawTile(QPainter* p, const QRect& r, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        const ColorScheme& s = AppTheme::scheme();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(r), 12, 12);
        p->setClipPath(clip);
        p->fillRect(r, AppTheme::color(s.surfaceContainerHigh));

        const QString url = index.data(DiscoveryCardModel::PictureUrlRole).toString();
        auto& cache = HubPictureCache::instance();
        const QString file = cache.file(url);
        const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        QPixmap picture;
        if (!file.isEmpty()) picture = PictureThumbnails::instance().cover(file, (QSizeF(r.size()) * dpr).toSize());
        if (!picture.isNull()) {
            picture.setDevicePixelRatio(dpr);
            p->drawPixmap(r.topLeft(), picture);
        } else {
            if (cache.failed(url)) {
                p->drawPixmap(r.center() - QPoint(16, 16), LineIcons::pixmap(QStringLiteral("error"), AppTheme::color(s.onSurfaceVariant), 32));
            } else {
                p->setPen(QPen(AppTheme::color(s.primary), 3, Qt::SolidLine, Qt::RoundCap));
                p->setBrush(Qt::NoBrush);
                p->drawArc(QRect(r.center() - QPoint(12, 12), QSize(24, 24)), 90 * 16, 270 * 16);
            }
        }

        if (index.data(DiscoveryCardModel::HasStoriesRole).toBool()) {
            const QRect badge(r.right() - 8 - 28, r.top() + 8, 28, 28);
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(0, 0, 0, 160));
            p->drawEllipse(badge);
            p->drawPixmap(badge.center() - QPoint(8, 8), LineIcons::pixmap(QStringLiteral("book"), Qt::white, 16));
        }

        // The text stands on a gradient dark enough for white text over any picture.
        const int textTop = r.bottom() - 86;
        QLinearGradient shade(QPointF(0, textTop - 30), QPointF(0, r.bottom()));
        shade.setColorAt(0, QColor(0, 0, 0, 0));
        shade.setColorAt(0.35, QColor(0, 0, 0, 170));
        shade.setColorAt(1, QColor(0, 0, 0, 225));
        p->fillRect(QRect(r.left(), textTop - 30, r.width(), r.bottom() - textTop + 31), shade);

        QFont nameFont = option.font;
        nameFont.setBold(true);
        nameFont.setPixelSize(16);
        QFont introFont = option.font;
        introFont.setPixelSize(12);
        const int pad = 10;
        const int w = r.width() - 2 * pad;
        const QFontMetrics nm(nameFont), im(introFont);
        const QString intro = index.data(DiscoveryCardModel::IntroRole).toString().simplified();
        // Two lines of intro at most: the second is cut with an ellipsis.
        QStringList introLines;
        {
            QTextLayout layout(intro, introFont);
            layout.beginLayout();
            int consumed = 0;
            for (int i = 0; i < 2; ++i) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) break;
                line.setLineWidth(w);
                const QString part = intro.mid(line.textStart(), line.textLength());
                consumed = line.textStart() + line.textLength();
                introLines << part;
            }
            layout.endLayout();
            if (!introLines.isEmpty() && consumed < intro.size())
                introLines.last() = im.elidedText(introLines.last() + intro.mid(consumed), Qt::ElideRight, w);
        }
        int y = r.bottom() - pad - int(introLines.size()) * im.height();
        p->setPen(QColor(255, 255, 255, 220));
        p->setFont(introFont);
        for (const QString& line : introLines) {
            p->drawText(QRect(r.left() + pad, y, w, im.height()), Qt::AlignLeft | Qt::AlignVCenter, line.trimmed());
            y += im.height();
        }
        const int nameY = r.bottom() - pad - int(introLines.size()) * im.height() - nm.height() - 2;
        p->setPen(Qt::white);
        p->setFont(nameFont);
        p->drawText(QRect(r.left() + pad, nameY, w, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, w));

        if (option.state & QStyle::State_HasFocus) {
            p->setClipping(false);
            p->setPen(QPen(AppTheme::color(s.primary), 2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 12, 12);
        }
        p->restore();
    }

    mutable QHash<QString, qint64> firstDrawn_; // card id → when its tile was first drawn
    mutable QTimer frame_;
};

QToolButton* barButton(const QString& icon, const QString& name, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(22, 22));
    ViewBinding::bind(b, [b, icon] { b->setIcon(LineIcons::icon(icon, AppTheme::color(AppTheme::scheme().onSurface), 22)); });
    return b;
}

} // namespace

DiscoveryPage::DiscoveryPage(QWidget* parent)
    : QWidget(parent), loader_(new DiscoveryLoader(this)), model_(new DiscoveryCardModel(this))
{
    setObjectName(QStringLiteral("discoveryPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    searchBar_ = new SearchBar(LineIcons::pixmap(QStringLiteral("search"), Qt::white, 20),
                               LineIcons::icon(QStringLiteral("close"), Qt::white, 20), this);
    ViewBinding::bind(searchBar_->field(), [this] { searchBar_->field()->setPlaceholderText(tx("Search role...", "搜索角色...")); });
    connect(searchBar_->field(), &QLineEdit::textChanged, this, &DiscoveryPage::setSearchText);
    connect(searchBar_, &SearchBar::closeClicked, this, &DiscoveryPage::hideSearch);
    column->addWidget(searchBar_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("discoveryTabs"));
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);
    tabs_->setDrawBase(false);
    tabs_->setFixedHeight(48);
    for (const QString& label : DiscoveryLoader::tabLabels()) tabs_->addTab(label);
    connect(tabs_, &QTabBar::currentChanged, this, &DiscoveryPage::setTab);
    row->addWidget(tabs_, 1);
    searchButton_ = barButton(QStringLiteral("search"), QStringLiteral("discoverySearch"), this);
    ViewBinding::bind(searchButton_, [this] { searchButton_->setToolTip(tx("Search role", "搜索角色")); });
    connect(searchButton_, &QToolButton::clicked, this, &DiscoveryPage::showSearch);
    row->addWidget(searchButton_);
    browserButton_ = barButton(QStringLiteral("web"), QStringLiteral("discoveryBrowser"), this);
    ViewBinding::bind(browserButton_, [this] { browserButton_->setToolTip(tx("Image browser", "图片浏览器")); });
    connect(browserButton_, &QToolButton::clicked, this, [this] {
        Navigator* nav = Navigator::of(this);
        if (!nav) return;
        QWidget* browser = BrowserEntry::create();
        if (!browser) {
            UiServices::showError(tx("The browser could not be loaded", "无法加载浏览器"));
            return;
        }
        auto shown = nav->push(browser);
        Q_UNUSED(shown);
    });
    row->addWidget(browserButton_);
    column->addLayout(row);

    body_ = new QStackedWidget(this);
    // Loading: spinner, progress, count so far, reload.
    auto* loadingView = new QWidget(body_);
    auto* lv = new QVBoxLayout(loadingView);
    lv->addStretch(1);
    auto* spinner = new BusySpinner(32, AppTheme::color(AppTheme::scheme().primary), loadingView);
    lv->addWidget(spinner, 0, Qt::AlignHCenter);
    progress_ = new QLabel(loadingView);
    progress_->setObjectName(QStringLiteral("discoveryProgress"));
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setWordWrap(true);
    lv->addWidget(progress_);
    loaded_ = new QLabel(loadingView);
    loaded_->setAlignment(Qt::AlignCenter);
    loaded_->setWordWrap(true);
    lv->addWidget(loaded_);
    auto* reloadWhileLoading = new QPushButton(loadingView);
    reloadWhileLoading->setObjectName(QStringLiteral("discoveryReloadLoading"));
    ViewBinding::text(reloadWhileLoading, [] { return tx("Reload data", "重新加载"); });
    connect(reloadWhileLoading, &QPushButton::clicked, this, &DiscoveryPage::reload);
    lv->addWidget(reloadWhileLoading, 0, Qt::AlignHCenter);
    lv->addStretch(1);
    body_->addWidget(loadingView);
    // Error: the message and reload.
    auto* errorView = new QWidget(body_);
    auto* ev = new QVBoxLayout(errorView);
    ev->addStretch(1);
    error_ = new QLabel(errorView);
    error_->setObjectName(QStringLiteral("discoveryError"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    ev->addWidget(error_);
    auto* reloadButton = new QPushButton(errorView);
    reloadButton->setObjectName(QStringLiteral("discoveryReload"));
    ViewBinding::text(reloadButton, [] { return tx("Reload data", "重新加载"); });
    connect(reloadButton, &QPushButton::clicked, this, &DiscoveryPage::reload);
    ev->addWidget(reloadButton, 0, Qt::AlignHCenter);
    ev->addStretch(1);
    body_->addWidget(errorView);
    // The grid.
    grid_ = new QListView(body_);
    grid_->setObjectName(QStringLiteral("discoveryGrid"));
    grid_->setViewMode(QListView::IconMode);
    grid_->setMovement(QListView::Static);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setFlow(QListView::LeftToRight);
    grid_->setWrapping(true);
    grid_->setUniformItemSizes(true);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid_->verticalScrollBar()->setSingleStep(40);
    grid_->setContentsMargins(kGap / 2, kGap / 2, kGap / 2, kGap / 2);
    grid_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    auto* tiles = new TileDelegate(grid_);
    grid_->setItemDelegate(tiles);
    grid_->setModel(model_);
    connect(model_, &QAbstractItemModel::modelReset, tiles, [tiles] { tiles->forgetShown(); });
    grid_->installEventFilter(this);
    connect(grid_, &QListView::activated, this, [this](const QModelIndex& index) { AppErrorHandler::spawn(openCard(index.row())); });
    connect(grid_, &QListView::clicked, this, [this](const QModelIndex& index) { AppErrorHandler::spawn(openCard(index.row())); });
    connect(&PictureThumbnails::instance(), &PictureThumbnails::ready, grid_->viewport(), qOverload<>(&QWidget::update));
    connect(&HubPictureCache::instance(), &HubPictureCache::ready, grid_->viewport(), qOverload<>(&QWidget::update));
    body_->addWidget(grid_);
    column->addWidget(body_, 1);

    connect(loader_, &DiscoveryLoader::changed, this, &DiscoveryPage::refresh);
    ViewBinding::bind(this, [this] {
        const QStringList labels = DiscoveryLoader::tabLabels();
        for (int i = 0; i < labels.size() && i < tabs_->count(); ++i) tabs_->setTabText(i, labels[i]);
        refresh();
    });
    // A new UI language: the selection returns to "All" and the hubs are asked again (the
    // default hub depends on the language).
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] {
        if (UiLanguage::isChinese() == chinese_) return; // the locale set again at start-up
        chinese_ = UiLanguage::isChinese();
        tabs_->setCurrentIndex(0);
        reload();
    });
    chinese_ = UiLanguage::isChinese();
    // The first fetch (the network stack, TLS and name lookup come up with it) waits for the
    // page's first picture: the start's first window does not wait for it.
    AfterFirstPaint::run(this, [this] { reload(); });
}

DiscoveryPage::~DiscoveryPage() = default;

void DiscoveryPage::reload() { AppErrorHandler::spawn(loader_->fetchCharactersFromAllApis()); }

void DiscoveryPage::setTab(int tab)
{
    if (tab < 0 || tab > 3) return;
    tab_ = tab;
    if (tabs_->currentIndex() != tab) tabs_->setCurrentIndex(tab);
    applyFilter();
    grid_->scrollToTop();
}

void DiscoveryPage::setSearchText(const QString& text)
{
    if (search_ == text) return;
    search_ = text;
    if (searchBar_->field()->text() != text) searchBar_->field()->setText(text);
    applyFilter();
    grid_->scrollToTop();
}

void DiscoveryPage::showSearch()
{
    searchButton_->hide();
    searchBar_->open();
}

void DiscoveryPage::hideSearch()
{
    setSearchText(QString());
    searchBar_->slideShut();
    searchButton_->show();
}

void DiscoveryPage::applyFilter() { model_->setCards(DiscoveryLoader::filtered(loader_->cards(), tab_, search_)); }

void DiscoveryPage::refresh()
{
    if (loader_->loading()) {
        progress_->setText(loader_->progressText());
        loaded_->setText(loader_->loadedText());
        loaded_->setVisible(!loader_->loadedText().isEmpty());
        body_->setCurrentIndex(loadingPage);
    } else if (loader_->errorMessage()) {
        error_->setText(*loader_->errorMessage());
        body_->setCurrentIndex(errorPage);
    } else {
        body_->setCurrentIndex(gridPage);
    }
    applyFilter();
}

QCoro::Task<void> DiscoveryPage::openCard(int row)
{
    const CharacterCard* card = model_->cardAt(row);
    Navigator* nav = Navigator::of(this);
    if (!card || !nav) co_return;
    const Json record = card->detailRecord();
    QPointer<DiscoveryPage> self(this);
    auto shown = nav->push([record] { return new CharacterDetailPage(record); });
    const QVariant result = co_await std::move(shown);
    if (!self || !result.isValid() || result.isNull()) co_return;
    const Json request = parseJsonOr(result.toString());
    if (!request.is_object()) co_return;
    if (MyHomePage* home = MyHomePage::current()) home->handleImport(request);
}

void DiscoveryPage::keyPressEvent(QKeyEvent* e)
{
    // Pull-to-refresh of touch screens: F5 here.
    if (e->key() == Qt::Key_F5) {
        reload();
        return;
    }
    if (e->matches(QKeySequence::Find)) {
        showSearch();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool DiscoveryPage::eventFilter(QObject* watched, QEvent* e)
{
    // The grid lays its tiles out for its own width, which a stacked page gets only when shown.
    if (watched == grid_ && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) layoutGrid();
    return QWidget::eventFilter(watched, e);
}

void DiscoveryPage::layoutGrid()
{
    // Two columns, tiles three wide for four high, 16 pixels between and around them.
    // The scroll bar's room is kept whether it shows or not, so tiles do not jump when it appears.
    const int width = grid_->width() - kGap - grid_->verticalScrollBar()->sizeHint().width();
    if (width <= 0) return;
    const int cell = qMax(80, width / 2);
    const int tileW = cell - kGap;
    const QSize size(cell, tileW * 4 / 3 + kGap);
    static_cast<TileDelegate*>(grid_->itemDelegate())->tileSize = size;
    grid_->setGridSize(size);
}
