#include "ui/discovery/BookmarkManager.h"

#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 76;
constexpr int kIcon = 22;
}

BookmarkManager::BookmarkManager(std::vector<Json> bookmarks, Changed onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("bookmarkManager"));
    list_.items = std::move(bookmarks);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 4, 8, 4);
    auto* title = new QLabel(this);
    ViewBinding::text(title, [] { return tx("Bookmark manager", "书签管理"); });
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    bar->addWidget(title, 1);
    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("bookmarkAdd"));
    add->setAutoRaise(true);
    add->setIconSize(QSize(22, 22));
    ViewBinding::bind(add, [add] {
        add->setIcon(LineIcons::icon(QStringLiteral("add"), AppTheme::color(AppTheme::scheme().onSurface), 22));
        add->setToolTip(tx("Add bookmark", "添加书签"));
    });
    connect(add, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(addBookmark()); });
    bar->addWidget(add);
    column->addLayout(bar);

    body_ = new QStackedWidget(this);
    auto* empty = new QWidget(body_);
    auto* ev = new QVBoxLayout(empty);
    ev->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setPixmap(LineIcons::icon(QStringLiteral("star"), Qt::gray, 64).pixmap(64, 64));
    ev->addWidget(icon, 0, Qt::AlignHCenter);
    auto* none = new QLabel(empty);
    none->setObjectName(QStringLiteral("bookmarkEmpty"));
    ViewBinding::text(none, [] { return tx("No bookmark", "暂无书签"); });
    ev->addWidget(none, 0, Qt::AlignHCenter);
    auto* hint = new QLabel(empty);
    hint->setProperty("hint", true);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    ViewBinding::text(hint, [] { return tx("Click the plus sign to add bookmark", "点击右上角 + 号添加书签"); });
    ev->addWidget(hint);
    auto* import = new QPushButton(empty);
    import->setObjectName(QStringLiteral("bookmarkImport"));
    ViewBinding::text(import, [] { return tx("Import", "导入"); });
    ViewBinding::bind(import, [import] { import->setIcon(LineIcons::icon(QStringLiteral("download"), AppTheme::color(AppTheme::scheme().onPrimary), 18)); });
    import->setProperty("filled", true);
    connect(import, &QPushButton::clicked, this, &BookmarkManager::importSet);
    ev->addWidget(import, 0, Qt::AlignHCenter);
    ev->addStretch(1);
    body_->addWidget(empty);

    model_ = new JsonListModel(this);
    view_ = new CardListView(body_);
    view_->setObjectName(QStringLiteral("bookmarkList"));
    view_->setAccessibleName(tx("Bookmarks", "书签"));
    view_->setModel(model_);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setReorderEnabled(true);
    view_->setRowBuilder([this](const QModelIndex& index, int width) {
        const Json& b = model_->row(index.row());
        const auto& s = AppTheme::scheme();
        CardRow row;
        row.height = kRowHeight;
        row.background = AppTheme::color(s.surfaceContainer);
        const QFont base = view_->font();
        CardItem mark;
        mark.kind = CardItem::Kind::icon;
        mark.rect = QRect(12, (kRowHeight - kIcon) / 2, kIcon, kIcon);
        mark.pixmap = LineIcons::icon(QStringLiteral("star"), AppTheme::color(s.primary), kIcon).pixmap(kIcon, kIcon);
        row.items << mark;
        const int left = 46;
        const int right = width - 3 * (kIcon + 12) - 8;
        const int textWidth = std::max(40, right - left);
        row.items << CardRows::line(QString::fromStdString(b.value("title", std::string())), CardRows::font(base, 15, true),
                                    AppTheme::color(s.onSurface), left, 10, textWidth);
        row.items << CardRows::line(QString::fromStdString(b.value("url", std::string())), CardRows::font(base, 12, false),
                                    AppTheme::color(s.onSurfaceVariant), left, 32, textWidth);
        row.items << CardRows::line(BrowserBookmarks::addedAtText(b.value("timestamp", qint64(0))), CardRows::font(base, 11, false),
                                    AppTheme::color(s.onSurfaceVariant), left, 52, textWidth);
        int x = right + 4;
        for (const char* key : {"edit", "delete"}) {
            CardItem button;
            button.kind = CardItem::Kind::icon;
            button.key = QString::fromLatin1(key);
            button.rect = QRect(x, (kRowHeight - kIcon) / 2, kIcon, kIcon);
            button.pixmap = LineIcons::icon(button.key, AppTheme::color(s.onSurfaceVariant), kIcon).pixmap(kIcon, kIcon);
            button.text = button.key == QLatin1String("edit") ? tx("Edit bookmark", "编辑书签") : tx("Delete bookmark", "删除书签");
            row.items << button;
            x += kIcon + 12;
        }
        CardItem handle;
        handle.kind = CardItem::Kind::handle;
        handle.rect = QRect(x, 0, 28, kRowHeight);
        handle.fg = AppTheme::color(s.onSurfaceVariant);
        handle.key = QStringLiteral("handle");
        row.items << handle;
        return row;
    });
    connect(view_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
        if (key == QLatin1String("edit")) AppErrorHandler::spawn(editBookmark(row));
        else if (key == QLatin1String("delete")) AppErrorHandler::spawn(deleteBookmark(row));
        else if (key.isEmpty()) open(row);
    });
    connect(view_, &CardListView::moveRequested, this, &BookmarkManager::move);
    body_->addWidget(view_);
    column->addWidget(body_, 1);
    refresh();
}

bool BookmarkManager::showsEmptyPage() const { return body_->currentIndex() == 0; }

void BookmarkManager::refresh()
{
    Json rows = Json::array();
    for (const Json& b : list_.items) rows.push_back(b);
    model_->setRows(std::move(rows));
    body_->setCurrentIndex(list_.items.empty() ? 0 : 1);
}

void BookmarkManager::changed()
{
    refresh();
    if (onChanged_) onChanged_(list_.items);
}

QCoro::Task<void> BookmarkManager::addBookmark() { return askAndApply(-1); }
QCoro::Task<void> BookmarkManager::editBookmark(int index) { return askAndApply(index); }

QCoro::Task<void> BookmarkManager::askAndApply(int index)
{
    QPointer<BookmarkManager> self(this);
    const bool editing = index >= 0;
    if (editing && index >= int(list_.items.size())) co_return;
    QString title = editing ? QString::fromStdString(list_.items[size_t(index)].value("title", std::string())) : QString();
    QString url = editing ? QString::fromStdString(list_.items[size_t(index)].value("url", std::string())) : QString();
    for (;;) {
        Navigator* nav = Navigator::of(this);
        if (!nav) co_return;
        auto* dialog = new PopupDialog(editing ? tx("Edit bookmark", "编辑书签") : tx("Add bookmark", "添加书签"));
        dialog->addText(tx("Website name", "网站名称"));
        QLineEdit* titleField = dialog->addField(tx("Please input website name", "请输入网站名称"), title);
        titleField->setObjectName(QStringLiteral("bookmarkTitleField"));
        dialog->addText(tx("Website address", "网站地址"));
        QLineEdit* urlField = dialog->addField(tx("Please input website address", "请输入网站地址"), url);
        urlField->setObjectName(QStringLiteral("bookmarkUrlField"));
        dialog->addButton(tx("Cancel", "取消"), QString());
        dialog->addButton(editing ? tx("Save", "保存") : tx("Add", "添加"), QStringLiteral("ok"), PopupDialog::ButtonStyle::filled);
        QPointer<QLineEdit> tf(titleField), uf(urlField);
        // The texts are read as the dialog closes, before it goes away.
        connect(dialog, &PopupDialog::closed, this, [&title, &url, tf, uf](const QVariant&) {
            if (tf) title = tf->text();
            if (uf) url = uf->text();
        });
        auto pending1 = nav->showPopup(dialog);
        const QVariant answer = co_await std::move(pending1);
        if (!self || answer.toString() != QLatin1String("ok")) co_return;
        const qint64 now = Clock::nowMs();
        const QString error = editing ? list_.edit(index, title, url) : list_.add(title, url, now);
        if (!error.isEmpty()) {
            UiServices::showError(error);
            continue;
        }
        changed();
        UiServices::showInfo(editing ? tx("Bookmark update success", "书签更新成功") : tx("Add bookmark success", "书签添加成功"));
        co_return;
    }
}

QCoro::Task<void> BookmarkManager::deleteBookmark(int index)
{
    QPointer<BookmarkManager> self(this);
    if (index < 0 || index >= int(list_.items.size())) co_return;
    const QString title = QString::fromStdString(list_.items[size_t(index)].value("title", std::string()));
    auto pending2 = Dialogs::confirm(this, tx("Delete bookmark", "删除书签"),
                                               UiLanguage::isChinese() ? QStringLiteral("确定要删除书签「%1」吗？").arg(title)
                                                                       : QStringLiteral("Confirm delete bookmark \"%1\"?").arg(title),
                                               tx("Delete", "删除"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(pending2);
    if (!self || !yes || index >= int(list_.items.size())) co_return;
    list_.remove(index);
    changed();
    UiServices::showInfo(tx("Bookmark delete success", "书签删除成功"));
}

void BookmarkManager::importSet()
{
    list_.importSet(Clock::nowMs());
    changed();
    UiServices::showInfo(tx("Import Success", "导入成功"));
}

void BookmarkManager::move(int from, int to)
{
    list_.move(from, to);
    changed();
}

void BookmarkManager::open(int index)
{
    if (index < 0 || index >= int(list_.items.size())) return;
    if (Navigator* nav = Navigator::enclosing(this))
        nav->popRoute(this, QString::fromStdString(list_.items[size_t(index)].value("url", std::string())));
}
