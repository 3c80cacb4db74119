#include "ui/livepage/LivePageListPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageFile.h"
#include "core/livepage/LivePageManager.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StoreFiles.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/livepage/LivePageAiCreatePage.h"
#include "ui/livepage/LivePageSettingsPage.h"
#include "ui/livepage/PageMenuButton.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwipeListView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(LivePageConfig)

namespace {
enum Role { PageRole = Qt::UserRole + 1 };

// One card per page: its icon (or a generic page icon), the name, "slug: ..." and the note.
class RowDelegate : public SwipeRowDelegate {
public:
    using SwipeRowDelegate::SwipeRowDelegate;

protected:
    int rowHeight(int, const QModelIndex& index) const override
    {
        const auto page = index.data(PageRole).value<LivePageConfig>();
        return page.note && !page.note->isEmpty() ? 92 : 68;
    }

    void paintRow(QPainter* p, const QRect& r, const QModelIndex& index, bool hovered, bool focused) const override
    {
        const auto page = index.data(PageRole).value<LivePageConfig>();
        const ColorScheme& s = AppTheme::scheme();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(r), 12, 12);
        p->fillPath(card, AppTheme::color(hovered || focused ? s.surfaceContainerHighest : s.surfaceContainerHigh));
        const QRect lead(r.left() + 12, r.top() + (r.height() - 40) / 2, 40, 40);
        QFont base = view_->font();
        if (const auto icon = LivePageListPage::leadingIcon(page)) {
            QFont f = base;
            f.setPixelSize(32);
            p->setFont(f);
            p->setPen(AppTheme::color(s.onSurface));
            p->drawText(lead, Qt::AlignCenter, *icon);
        } else {
            p->drawPixmap(lead.center() - QPoint(14, 14), LineIcons::pixmap(QStringLiteral("web"), AppTheme::color(s.onSurfaceVariant), 28));
        }
        const int x = lead.right() + 12;
        const int w = r.right() - 12 - x;
        QFont title = base;
        title.setBold(true);
        title.setPixelSize(15);
        p->setFont(title);
        p->setPen(AppTheme::color(s.onSurface));
        const QFontMetrics tm(title);
        p->drawText(QRect(x, r.top() + 10, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, tm.elidedText(page.name, Qt::ElideRight, w));
        QFont small = base;
        small.setPixelSize(12);
        p->setFont(small);
        const QFontMetrics sm(small);
        p->setPen(AppTheme::color(s.onSurfaceVariant));
        const int y = r.top() + 12 + tm.height();
        p->drawText(QRect(x, y, w, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(QStringLiteral("slug: ") + page.slug, Qt::ElideRight, w));
        if (page.note && !page.note->isEmpty()) {
            // At most two lines, the second elided.
            const QString note = page.note->simplified();
            QString first = note, second;
            for (int cut = int(note.size()); cut > 0; --cut) {
                if (sm.horizontalAdvance(note.left(cut)) <= w) {
                    first = note.left(cut);
                    second = note.mid(cut).trimmed();
                    break;
                }
            }
            p->setPen(AppTheme::color(s.outline));
            p->drawText(QRect(x, y + sm.height() + 2, w, sm.height()), Qt::AlignLeft, first);
            if (!second.isEmpty())
                p->drawText(QRect(x, y + 2 * sm.height() + 2, w, sm.height()), Qt::AlignLeft, sm.elidedText(second, Qt::ElideRight, w));
        }
        p->restore();
    }
};

// "Confirm Delete": the dialog stays open on a wrong word.
QCoro::Task<bool> askDeleteWord(QWidget* context)
{
    auto* d = new PopupDialog(tx("Confirm Delete", "确认删除"));
    d->addText(tx("Please enter delete", "请输入 delete"));
    QLineEdit* field = d->addField(QStringLiteral("delete"));
    d->addButton(tx("Cancel", "取消"), false);
    QPushButton* del = d->addButton(tx("Delete", "删除"), true, PopupDialog::ButtonStyle::danger);
    QObject::disconnect(del, &QPushButton::clicked, d, nullptr);
    QObject::connect(del, &QPushButton::clicked, d, [d, field] {
        if (field->text().trimmed() == QLatin1String("delete")) d->closeWith(true);
        else UiServices::showWarning(tx("Incorrect confirm word", "确认词不正确"));
    });
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return false;
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    co_return answer.toBool();
}
}

void LivePageListModel::setPages(QList<LivePageConfig> pages)
{
    beginResetModel();
    pages_ = std::move(pages);
    endResetModel();
}

int LivePageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(pages_.size()); }

QVariant LivePageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= pages_.size()) return QVariant();
    const LivePageConfig& p = pages_[index.row()];
    if (role == PageRole) return QVariant::fromValue(p);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return p.name;
    if (role == Qt::ToolTipRole) return p.note.value_or(QString());
    return QVariant();
}

LivePageListPage::LivePageListPage(QWidget* parent)
    : QWidget(parent), manager_(std::make_unique<LivePageManager>()), model_(new LivePageListModel(this))
{
    setObjectName(QStringLiteral("livePageListPage"));
    QWidget* frame = SettingsPageFrame::wrap(this, tx("LivePage Management", "LivePage 管理"));
    more_ = new PageMenuButton({{"add", tx("Create LivePage", "创建 LivePage"), QStringLiteral("create")},
                                {"upload", tx("Import LivePage", "导入 LivePage"), QStringLiteral("import")},
                                {"settings", tx("Settings", "设置"), QStringLiteral("api_settings")}},
                               [this](const QString& v) { runMenuEntry(v); }, this);
    more_->setObjectName(QStringLiteral("livePageMenu"));
    menu_ = more_->menu();
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) bar->layout()->addWidget(more_);

    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 8, 0, 8);
    body_ = new QStackedWidget(frame);
    col->addWidget(body_);

    auto* loadingPage = new QWidget(body_);
    auto* lp = new QVBoxLayout(loadingPage);
    auto* spin = new QProgressBar(loadingPage);
    spin->setRange(0, 0);
    spin->setMaximumWidth(160);
    lp->addWidget(spin, 0, Qt::AlignCenter);
    body_->addWidget(loadingPage);

    auto* empty = new QWidget(body_);
    empty->setObjectName(QStringLiteral("livePageEmpty"));
    auto* ec = new QVBoxLayout(empty);
    ec->addStretch();
    auto* icon = new QLabel(empty);
    icon->setPixmap(LineIcons::pixmap(QStringLiteral("web_off"), Qt::gray, 64));
    ec->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(tx("No LivePages yet", "还没有 LivePage"), empty);
    text->setStyleSheet(QStringLiteral("color:grey;"));
    ec->addWidget(text, 0, Qt::AlignHCenter);
    auto* first = new QPushButton(LineIcons::icon(QStringLiteral("add"), Qt::black, 18), tx("Create the first LivePage", "创建第一个 LivePage"), empty);
    first->setObjectName(QStringLiteral("createFirstLivePage"));
    first->setProperty("kind", QStringLiteral("filledButton"));
    connect(first, &QPushButton::clicked, this, [this] { runMenuEntry(QStringLiteral("create")); });
    ec->addWidget(first, 0, Qt::AlignHCenter);
    ec->addStretch();
    body_->addWidget(empty);

    list_ = new SwipeListView(body_);
    list_->setObjectName(QStringLiteral("livePageList"));
    list_->setModel(model_);
    list_->setItemDelegate(new RowDelegate(list_));
    body_->addWidget(list_);
    auto pageAt = [this](int row) -> std::optional<LivePageConfig> {
        if (row < 0 || row >= model_->pages().size()) return std::nullopt;
        return model_->pages()[row];
    };
    connect(list_, &SwipeListView::rowTapped, this, [this, pageAt](int row, QPoint) {
        if (auto p = pageAt(row)) AppErrorHandler::spawn(navigateToCreatePage(p->id));
    });
    connect(list_, &SwipeListView::editRequested, this, [this, pageAt](int row) {
        if (auto p = pageAt(row)) AppErrorHandler::spawn(navigateToCreatePage(p->id));
    });
    connect(list_, &SwipeListView::deleteRequested, this, [this, pageAt](int row) {
        if (auto p = pageAt(row))
            AppErrorHandler::spawn([](LivePageListPage* self, LivePageConfig page) -> QCoro::Task<void> {
                auto task = self->deleteLivePage(page);
                co_await std::move(task);
            }(this, *p));
    });

    QPointer<LivePageListPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadLivePages();
    });
    showBody();
}

LivePageListPage::~LivePageListPage() = default;

std::optional<QString> LivePageListPage::leadingIcon(const LivePageConfig& page)
{
    if (page.showIcon && page.icon) return page.icon;
    return std::nullopt;
}

void LivePageListPage::showBody()
{
    body_->setCurrentIndex(loading_ ? 0 : (model_->pages().isEmpty() ? 1 : 2));
}

void LivePageListPage::runMenuEntry(const QString& value)
{
    if (value == QLatin1String("create")) AppErrorHandler::spawn(navigateToCreatePage());
    else if (value == QLatin1String("import")) AppErrorHandler::spawn(importLivePage());
    else if (value == QLatin1String("api_settings")) AppErrorHandler::spawn(navigateToApiSettings());
}

void LivePageListPage::loadLivePages()
{
    loading_ = true;
    showBody();
    try {
        model_->setPages(manager_->getAllLivePages());
    } catch (const std::exception& e) {
        UiServices::showError(tx("Load failed: ", "加载失败: ") + errorText(e));
    }
    loading_ = false;
    showBody();
    Q_EMIT reloaded();
}

QCoro::Task<void> LivePageListPage::navigateToCreatePage(std::optional<QString> id)
{
    QPointer<LivePageListPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto task = nav->push([id] { return new LivePageAiCreatePage(id); });
    const QVariant result = co_await std::move(task);
    if (self && result.toBool()) self->loadLivePages();
}

QCoro::Task<void> LivePageListPage::navigateToApiSettings()
{
    QPointer<LivePageListPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto task = nav->push([] { return new LivePageSettingsPage; });
    const QVariant result = co_await std::move(task);
    if (self && result.toBool()) self->loadLivePages();
}

QCoro::Task<bool> LivePageListPage::deleteLivePage(LivePageConfig page)
{
    QPointer<LivePageListPage> self(this);
    auto ask = askDeleteWord(this);
    const bool confirmed = co_await std::move(ask);
    if (!self || !confirmed) co_return false;
    if (!manager_->deleteLivePage(page.id)) {
        UiServices::showError(tx("Delete failed", "删除失败"));
        co_return false;
    }
    UiServices::showInfo(tx("Delete success", "删除成功"));
    loadLivePages();
    co_return true;
}

QCoro::Task<void> LivePageListPage::importLivePage()
{
    QPointer<LivePageListPage> self(this);
    const std::optional<QString> path = UiServices::pickJsonFile(tx("Import LivePage", "导入 LivePage"));
    if (!path || path->isEmpty()) co_return;
    std::optional<LivePageFile::Values> values;
    std::optional<QString> existingId;
    try {
        const auto parsed = LivePageFile::parseImport(StoreFiles::readText(*path));
        if (std::holds_alternative<LivePageFile::ImportError>(parsed)) {
            UiServices::showError(std::get<LivePageFile::ImportError>(parsed) == LivePageFile::ImportError::notObject
                                      ? tx("Invalid file format", "文件格式错误")
                                      : tx("Missing required fields (name, slug, htmlCode)", "缺少必要字段 (name, slug, htmlCode)"));
            co_return;
        }
        values = std::get<LivePageFile::Values>(parsed);
        for (const LivePageConfig& p : manager_->getAllLivePages())
            if (p.slug == values->slug) existingId = p.id;
    } catch (const std::exception& e) {
        UiServices::showError(tx("Import failed: ", "导入失败: ") + errorText(e));
        co_return;
    }
    if (existingId) {
        auto ask = Dialogs::confirm(this, tx("LivePage already exists", "LivePage 已存在"),
                                    tx("Slug \"%1\" already exists. Overwrite?", "Slug \"%1\" 已存在，是否覆盖？").arg(values->slug),
                                    tx("Overwrite", "覆盖"), tx("Cancel", "取消"));
        const bool overwrite = co_await std::move(ask);
        if (!self || !overwrite) co_return;
    }
    if (LivePageFile::store(*manager_, *values, existingId)) {
        UiServices::showInfo(tx("Import Success", "导入成功"));
        loadLivePages();
    } else {
        UiServices::showError(tx("Import Failed", "导入失败"));
    }
}
