#include "ui/discovery/HistoryManager.h"

#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kEntryHeight = 72;
constexpr int kHeaderHeight = 36;
constexpr int kIcon = 22;

QWidget* centred(QWidget* parent, const QString& icon, std::function<QString()> text, std::function<QString()> hint, const char* name)
{
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->addStretch(1);
    auto* picture = new QLabel(w);
    picture->setPixmap(LineIcons::icon(icon, Qt::gray, 64).pixmap(64, 64));
    v->addWidget(picture, 0, Qt::AlignHCenter);
    auto* label = new QLabel(w);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    ViewBinding::text(label, std::move(text));
    v->addWidget(label);
    if (hint) {
        auto* h = new QLabel(w);
        h->setProperty("hint", true);
        h->setWordWrap(true);
        h->setAlignment(Qt::AlignCenter);
        ViewBinding::text(h, std::move(hint));
        v->addWidget(h);
    }
    v->addStretch(1);
    return w;
}
}

HistoryManager::HistoryManager(std::vector<Json> history, Changed onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("historyManager"));
    list_.items = std::move(history);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 4, 8, 4);
    auto* title = new QLabel(this);
    ViewBinding::text(title, [] { return tx(" history", "浏览历史"); });
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    bar->addWidget(title, 1);
    clearAll_ = new QToolButton(this);
    clearAll_->setObjectName(QStringLiteral("historyClearAll"));
    clearAll_->setAutoRaise(true);
    clearAll_->setIconSize(QSize(22, 22));
    ViewBinding::bind(clearAll_, [this] {
        clearAll_->setIcon(LineIcons::icon(QStringLiteral("clear_all"), AppTheme::color(AppTheme::scheme().onSurface), 22));
        clearAll_->setToolTip(tx("Clear all history", "清空所有历史"));
    });
    connect(clearAll_, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(clearAllHistory()); });
    bar->addWidget(clearAll_);
    column->addLayout(bar);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 8);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->setMinimumHeight(40);
    auto* icon = search_->addAction(QIcon(), QLineEdit::LeadingPosition);
    clearSearch_ = new QToolButton(search_);
    clearSearch_->setObjectName(QStringLiteral("historyClearSearch"));
    clearSearch_->setAutoRaise(true);
    auto* inner = new QHBoxLayout(search_);
    inner->setContentsMargins(0, 0, 6, 0);
    inner->addStretch(1);
    inner->addWidget(clearSearch_);
    search_->setTextMargins(0, 0, 30, 0);
    ViewBinding::bind(search_, [this, icon] {
        search_->setPlaceholderText(tx("Search history record...", "搜索历史记录..."));
        icon->setIcon(LineIcons::icon(QStringLiteral("search"), AppTheme::color(AppTheme::scheme().onSurface), 18));
        clearSearch_->setIcon(LineIcons::icon(QStringLiteral("close"), AppTheme::color(AppTheme::scheme().onSurface), 16));
        clearSearch_->setToolTip(tx("Clear", "清除"));
    });
    connect(search_, &QLineEdit::textChanged, this, &HistoryManager::filterHistory);
    connect(clearSearch_, &QToolButton::clicked, this, [this] {
        search_->clear();
        filterHistory(QString());
    });
    searchRow->addWidget(search_);
    column->addLayout(searchRow);

    body_ = new QStackedWidget(this);
    body_->addWidget(centred(body_, QStringLiteral("history"), [] { return tx("No browser history", "暂无浏览历史"); },
                             [] { return tx("Start browsing websites will display history records", "开始浏览网页后会显示历史记录"); },
                             "historyEmpty"));
    model_ = new JsonListModel(this);
    view_ = new CardListView(body_);
    view_->setObjectName(QStringLiteral("historyList"));
    view_->setAccessibleName(tx("History", "历史记录"));
    view_->setModel(model_);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setRowBuilder([this](const QModelIndex& index, int width) {
        const Json& r = model_->row(index.row());
        const auto& s = AppTheme::scheme();
        const QFont base = view_->font();
        CardRow row;
        if (r.contains("label")) {
            row.height = kHeaderHeight;
            row.items << CardRows::line(QString::fromStdString(r["label"].get<std::string>()), CardRows::font(base, 15, true),
                                        AppTheme::color(s.primary), 8, 10, std::max(40, width - 16));
            return row;
        }
        const int at = r["index"].get<int>();
        const Json& e = list_.items[size_t(at)];
        row.height = kEntryHeight;
        row.background = AppTheme::color(s.surfaceContainer);
        CardItem globe;
        globe.kind = CardItem::Kind::icon;
        globe.rect = QRect(12, (kEntryHeight - kIcon) / 2, kIcon, kIcon);
        globe.pixmap = LineIcons::icon(QStringLiteral("web"), AppTheme::color(s.primary), kIcon).pixmap(kIcon, kIcon);
        row.items << globe;
        const int left = 46;
        const int textWidth = std::max(40, width - left - kIcon - 24);
        const QString title = e.contains("title") && e["title"].is_string() ? QString::fromStdString(e["title"].get<std::string>())
                                                                            : tx("No title", "无标题");
        row.items << CardRows::line(title, CardRows::font(base, 15, true), AppTheme::color(s.onSurface), left, 8, textWidth);
        row.items << CardRows::line(QString::fromStdString(e.value("url", std::string())), CardRows::font(base, 12, false),
                                    AppTheme::color(s.onSurfaceVariant), left, 30, textWidth);
        row.items << CardRows::line(BrowserHistory::timeText(e.value("timestamp", qint64(0))), CardRows::font(base, 11, false),
                                    AppTheme::color(s.onSurfaceVariant), left, 50, textWidth);
        CardItem bin;
        bin.kind = CardItem::Kind::icon;
        bin.key = QStringLiteral("delete");
        bin.text = tx("Delete history record", "删除历史记录");
        bin.rect = QRect(width - kIcon - 14, (kEntryHeight - kIcon) / 2, kIcon, kIcon);
        bin.pixmap = LineIcons::icon(QStringLiteral("delete"), AppTheme::color(s.onSurfaceVariant), kIcon).pixmap(kIcon, kIcon);
        row.items << bin;
        return row;
    });
    connect(view_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
        const Json& r = model_->row(row);
        if (!r.contains("index")) return;
        const int at = r["index"].get<int>();
        if (key == QLatin1String("delete")) {
            AppErrorHandler::spawn(deleteHistoryItem(at));
        } else if (key.isEmpty() && at < int(list_.items.size())) {
            if (Navigator* nav = Navigator::enclosing(this))
                nav->popRoute(this, QString::fromStdString(list_.items[size_t(at)].value("url", std::string())));
        }
    });
    body_->addWidget(view_);
    body_->addWidget(centred(body_, QStringLiteral("search"), [] { return tx("No matching history records", "未找到匹配的历史记录"); }, {},
                             "historyNoMatch"));
    column->addWidget(body_, 1);
    refresh();
}

void HistoryManager::filterHistory(const QString& query)
{
    query_ = query;
    refresh();
}

void HistoryManager::refresh()
{
    clearSearch_->setVisible(!query_.isEmpty());
    clearAll_->setVisible(!list_.items.empty());
    const std::vector<int> matches = list_.filter(query_);
    // Labels are made against today at every refresh, so a page left open over midnight
    // relabels its groups.
    Json rows = Json::array();
    for (const BrowserHistory::DayGroup& g : list_.groupByDate(matches, QDate::currentDate())) {
        rows.push_back(Json{{"label", g.label.toStdString()}});
        for (int i : g.entries) rows.push_back(Json{{"index", i}});
    }
    model_->setRows(std::move(rows));
    body_->setCurrentIndex(list_.items.empty() ? emptyPage : matches.empty() ? noMatchPage : listPage);
}

int HistoryManager::bodyPage() const { return body_->currentIndex(); }

QStringList HistoryManager::shownRows() const
{
    QStringList out;
    if (bodyPage() != listPage) return out;
    for (int i = 0; i < model_->rowCount(); ++i) {
        const Json& r = model_->row(i);
        if (r.contains("label")) out << QStringLiteral("# ") + QString::fromStdString(r["label"].get<std::string>());
        else out << BrowserHistory::titleOf(list_.items[size_t(r["index"].get<int>())]);
    }
    return out;
}

void HistoryManager::changed()
{
    refresh();
    if (onChanged_) onChanged_(list_.items);
}

QCoro::Task<void> HistoryManager::deleteHistoryItem(int originalIndex)
{
    QPointer<HistoryManager> self(this);
    if (originalIndex < 0 || originalIndex >= int(list_.items.size())) co_return;
    const std::string url = list_.items[size_t(originalIndex)].value("url", std::string());
    auto pending1 = Dialogs::confirm(this, tx("Delete history record", "删除历史记录"),
                                               tx("Are you sure you want to delete this history record?", "确定要删除这条历史记录吗？"),
                                               tx("Delete", "删除"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(pending1);
    if (!self || !yes) co_return;
    // The list may have changed while the question was open: delete the entry asked about.
    if (originalIndex >= int(list_.items.size()) || list_.items[size_t(originalIndex)].value("url", std::string()) != url) co_return;
    list_.removeAt(originalIndex);
    changed();
    UiServices::showInfo(tx("History record deleted", "历史记录已删除"));
}

QCoro::Task<void> HistoryManager::clearAllHistory()
{
    QPointer<HistoryManager> self(this);
    auto pending2 = Dialogs::confirm(this, tx("Clear all history", "清空所有历史"),
                                               tx("Are you sure you want to clear all history records?", "确定要清空所有历史记录吗？"),
                                               tx("Clear all history", "清空所有历史"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(pending2);
    if (!self || !yes) co_return;
    list_.clear();
    changed();
    UiServices::showInfo(tx("History record deleted", "历史记录已删除"));
}
