/*
 * Lets the user pick one image, either by typing its address with a live preview or, when the
 * model supports it, by searching and clicking a result. The model holds the query, page, results
 * and error; the page redraws from it on its changed signal, and again when RemoteImageCache
 * finishes an image, since pictures arrive later than the text. Both ways end in choose, which
 * accepts a single choice, closes the page and hands the address to the caller's callback.
 */
#include "ui/moments/ImageSelectorPage.h"

#include "core/chatview/RemoteImageCache.h"
#include "core/l10n/Tx.h"
#include "core/moments/ImageSelectorModel.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/AppTheme.h"
#include "ui/world/WorldUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

// The model is built from p_, not from params, which has been moved from by then; p_ therefore has
// to be declared before model_ in the class.
ImageSelectorPage::ImageSelectorPage(Params params, QWidget* parent)
    : QWidget(parent), p_(std::move(params)), model_(ImageSelectorModel::create(p_.enableSearch, p_.unsplashAccessKey, std::make_shared<ChatScreenToasts>()))
{
    setObjectName(QStringLiteral("imageSelectorPage"));
    QWidget* body = WorldPages::frame(this, p_.title);
    auto* col = new QVBoxLayout(body);
    tabs_ = new QTabBar(body);
    tabs_->addTab(tx("Input URL", "输入URL"));
    if (model_->supportsSearch()) tabs_->addTab(tx("Search Select", "搜索选择"));
    tabs_->setVisible(model_->supportsSearch());
    col->addWidget(tabs_);
    stack_ = new QStackedWidget(body);
    col->addWidget(stack_, 1);

    // The address tab.
    auto* urlTab = new QWidget(stack_);
    auto* uc = new QVBoxLayout(urlTab);
    auto* label = new QLabel(p_.urlInputLabel, urlTab);
    QFont bf = label->font();
    bf.setBold(true);
    label->setFont(bf);
    label->setWordWrap(true);
    uc->addWidget(label);
    url_ = new QLineEdit(urlTab);
    url_->setObjectName(QStringLiteral("imageUrlField"));
    label->setBuddy(url_);
    url_->setPlaceholderText(p_.urlInputHint);
    // Set before textChanged is connected, so it triggers no preview by itself; the syncPreview
    // call at the end of the constructor does the first one.
    url_->setText(p_.currentImageUrl);
    uc->addWidget(url_);
    preview_ = new QLabel(urlTab);
    preview_->setFixedHeight(200);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setWordWrap(true);
    uc->addWidget(preview_);
    confirm_ = new QPushButton(p_.confirmText, urlTab);
    confirm_->setObjectName(QStringLiteral("imageConfirm"));
    uc->addWidget(confirm_);
    auto* help = new QLabel(tx("How to use:", "使用说明：") + QLatin1Char('\n') + p_.helpText, urlTab);
    help->setWordWrap(true);
    uc->addWidget(help);
    uc->addStretch(1);
    stack_->addWidget(urlTab);
    connect(url_, &QLineEdit::textChanged, this, &ImageSelectorPage::syncPreview);
    connect(confirm_, &QPushButton::clicked, this, [this] { choose(url_->text().trimmed()); });

    if (model_->supportsSearch()) {
        auto* searchTab = new QWidget(stack_);
        auto* sc = new QVBoxLayout(searchTab);
        search_ = new QLineEdit(searchTab);
        search_->setObjectName(QStringLiteral("imageSearchField"));
        search_->setPlaceholderText(tx("Please enter search keywords, e.g. landscape, animal, food", "请输入搜索关键词，如：风景、动物、美食等"));
        search_->setClearButtonEnabled(true);
        sc->addWidget(search_);
        status_ = new QLabel(searchTab);
        status_->setWordWrap(true);
        status_->setAlignment(Qt::AlignCenter);
        sc->addWidget(status_);
        items_ = new QStandardItemModel(this);
        grid_ = new QListView(searchTab);
        grid_->setObjectName(QStringLiteral("imageResults"));
        grid_->setViewMode(QListView::IconMode);
        grid_->setResizeMode(QListView::Adjust);
        grid_->setMovement(QListView::Static);
        grid_->setSpacing(8);
        grid_->setWordWrap(true);
        grid_->setModel(items_);
        sc->addWidget(grid_, 1);
        pager_ = new QWidget(searchTab);
        auto* pc = new QHBoxLayout(pager_);
        prev_ = new QPushButton(tx("Previous page", "上一页"), pager_);
        pageChip_ = new QPushButton(pager_);
        next_ = new QPushButton(tx("Next page", "下一页"), pager_);
        pc->addWidget(prev_);
        pc->addWidget(pageChip_, 1);
        pc->addWidget(next_);
        sc->addWidget(pager_);
        stack_->addWidget(searchTab);
        auto retry = [this] { searchFromField(); };
        connect(search_, &QLineEdit::returnPressed, this, retry);
        // Typing alone does not search, only Return does; emptying the field clears the old search
        // at once.
        connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
            if (t.isEmpty()) model_->clearSearch();
        });
        connect(grid_, &QListView::clicked, this, [this](const QModelIndex& i) { pickResult(i.row()); });
        auto model = model_;
        connect(prev_, &QPushButton::clicked, this, [model] { AppErrorHandler::spawn(model->search(model->lastQuery(), model->currentPage() - 1)); });
        connect(next_, &QPushButton::clicked, this, [model] { AppErrorHandler::spawn(model->search(model->lastQuery(), model->currentPage() + 1)); });
        connect(pageChip_, &QPushButton::clicked, this, [this, model] {
            QPointer<ImageSelectorPage> self(this);
            // The coroutine takes self and model as parameters because parameters are copied into
            // its frame. Captures would live in the lambda object, which is gone once the click
            // handler returns while the dialog is still open.
            auto run = [](QPointer<ImageSelectorPage> self, std::shared_ptr<ImageSelectorModel> model) -> QCoro::Task<void> {
                const QString total = QString::number(model->totalPages());
                auto ask = Dialogs::askText(self, tx("Jump to page", "跳转到指定页面"),
                                            UiLanguage::isChinese() ? QStringLiteral("共 ") + total + QStringLiteral(" 页") : QStringLiteral("Total ") + total + QStringLiteral(" pages"),
                                            QStringLiteral("1-") + total, QString::number(model->currentPage()), tx("Jump", "跳转"), tx("Cancel", "取消"));
                const auto typed = co_await std::move(ask);
                // The page may have been destroyed while the dialog was open, so self is checked
                // before going on; an answer without a value ends here too.
                if (!self || !typed) co_return;
                co_await model->jumpToPage(*typed);
            };
            AppErrorHandler::spawn(run(self, model));
        });
        connect(model_.get(), &ImageSelectorModel::changed, this, &ImageSelectorPage::syncResults);
        // The slot does not look at which image finished, so an image fetched for something else
        // also rebuilds the grid.
        connect(&RemoteImageCache::instance(), &RemoteImageCache::finished, this, &ImageSelectorPage::syncResults);
        syncResults();
    }
    // The tab index is used directly as the stack index, so tabs and stack pages must be added in
    // the same order: address first, search second.
    connect(tabs_, &QTabBar::currentChanged, stack_, &QStackedWidget::setCurrentIndex);
    connect(&RemoteImageCache::instance(), &RemoteImageCache::finished, this, &ImageSelectorPage::syncPreview);
    syncPreview();
}

// Without a Navigator around context nothing opens and the callback is never called. The result of
// push is not used, because the choice comes back through onImageSelected.
void ImageSelectorPage::show(QWidget* context, Params params)
{
    if (Navigator* nav = Navigator::of(context)) {
        auto t = nav->push(new ImageSelectorPage(std::move(params)));
        Q_UNUSED(t);
    }
}

void ImageSelectorPage::syncPreview()
{
    const QString text = url_->text();
    confirm_->setEnabled(!text.trimmed().isEmpty());
    preview_->setVisible(!text.isEmpty());
    if (text.isEmpty()) return;
    auto& cache = RemoteImageCache::instance();
    // The state is read once, before the fetch, so a new address shows the loading text on this
    // pass; the cache's finished signal calls this again to show the picture or the failure.
    const auto state = cache.state(text);
    if (state == RemoteImageCache::State::absent) cache.fetch(text);
    if (state == RemoteImageCache::State::ready) {
        // Fits the picture inside the label's width and 200 pixels of height without distortion:
        // an 800x400 image in a 300 wide label becomes 300x150.
        preview_->setPixmap(QPixmap::fromImage(cache.image(text)).scaled(preview_->width(), 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        preview_->setPixmap(QPixmap());
        // An address that QUrl cannot parse gets the failure text right away instead of staying on
        // the loading text.
        preview_->setText(tx("Preview:", "预览:") + QLatin1Char(' ')
                          + (state == RemoteImageCache::State::failed || !QUrl(text.trimmed()).isValid() ? QStringLiteral("⚠ ") + tx("Image load failed", "图片加载失败")
                                                                                                         : tx("Loading...", "加载中...")));
    }
}

void ImageSelectorPage::syncResults()
{
    if (!grid_) return;
    const Json& results = model_->results();
    const int cols = ImageSelectorModel::columnsFor(p_.aspectRatio);
    // The gaps of 8 pixels, one more than there are columns, are taken off before dividing: 632
    // pixels with 3 columns give (632 - 32) / 3 = 200, and a ratio of 1.6 then makes the cell 125
    // high. The floor of 60 keeps the size positive when the viewport is still very narrow.
    const int cellW = std::max(60, (grid_->viewport()->width() - (cols + 1) * 8) / cols);
    const int cellH = int(cellW / p_.aspectRatio);
    grid_->setIconSize(QSize(cellW, cellH));
    // The items are rebuilt from scratch in the order of the results, one per result; pickResult
    // relies on this, as it uses the clicked row as an index into them.
    items_->clear();
    for (const Json& r : results) {
        QString desc = jsonString(r, "description");
        if (desc.isEmpty()) desc = tx("Image", "图片");
        auto* item = new QStandardItem(desc + QLatin1Char('\n') + tx("Author: ", "作者: ") + jsonString(r, "user"));
        const QString small = jsonString(r, "small");
        auto& cache = RemoteImageCache::instance();
        if (cache.state(small) == RemoteImageCache::State::absent) cache.fetch(small);
        // The state is read again after the fetch, so a picture that is ready by now is used on
        // this pass; otherwise the item shows only its text until the next rebuild.
        if (cache.state(small) == RemoteImageCache::State::ready)
            item->setIcon(QPixmap::fromImage(cache.image(small)).scaled(cellW, cellH, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        item->setToolTip(desc);
        item->setEditable(false);
        items_->appendRow(item);
    }
    QString status;
    // The first case that holds wins: a running search hides an earlier error, and an error hides
    // the count. Results with a total of 0 leave the status empty.
    if (model_->searching()) status = tx("Searching images...", "正在搜索图片...");
    else if (!model_->error().isEmpty()) status = model_->error();
    else if (!results.empty() && model_->total() > 0)
        status = UiLanguage::isChinese() ? QStringLiteral("找到 %1 张图片").arg(model_->total()) : QStringLiteral("Found %1 images").arg(model_->total());
    else if (results.empty()) status = tx("Please enter search keywords, then click image", "请输入搜索关键词，然后点击图片选择");
    status_->setText(status);
    // Results still in the model are hidden while a search runs or after an error, so they cannot
    // be clicked then.
    grid_->setVisible(!model_->searching() && model_->error().isEmpty() && !results.empty());
    pager_->setVisible(grid_->isVisible() && model_->totalPages() > 1);
    // The button handlers ask for the current page minus or plus one with no range check of their
    // own; disabling the buttons here is what holds them back at the ends.
    prev_->setEnabled(model_->canGoPrevious());
    next_->setEnabled(model_->canGoNext());
    pageChip_->setText(QStringLiteral("%1 / %2 ✎").arg(model_->currentPage()).arg(model_->totalPages()));
}

void ImageSelectorPage::searchFromField()
{
    if (!search_) return;
    AppErrorHandler::spawn(model_->search(search_->text(), 1));
}

void ImageSelectorPage::pickResult(int row)
{
    const Json& results = model_->results();
    if (row < 0 || row >= int(results.size())) return;
    // The grid shows the "small" address of a result, but the caller receives the "regular" one.
    choose(jsonString(results[size_t(row)], "regular"));
}

void ImageSelectorPage::choose(const QString& url)
{
    // A blank address is ignored and leaves the page open. After the first accepted choice chosen_
    // blocks further ones, so a second click cannot pop the route or call back twice.
    if (url.trimmed().isEmpty() || chosen_) return;
    chosen_ = true;
    // The callback is copied out of p_ and the address is captured by value, so the deferred call
    // touches nothing of the page, which may be gone by then. It runs even when no Navigator
    // encloses the page.
    auto cb = p_.onImageSelected;
    if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this);
    // The page has closed; only now the caller hears the choice.
    if (cb) QTimer::singleShot(0, [cb, url] { cb(url.trimmed()); });
}
