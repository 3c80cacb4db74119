#include "ui/livepage/LivePageSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageSettingsModel.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/Navigator.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
enum { kIdRole = Qt::UserRole + 1 };

QLabel* hint(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:grey;"));
    return l;
}

QTableWidget* rowsTable(const QStringList& headers, QWidget* parent)
{
    auto* t = new QTableWidget(0, int(headers.size()) + 1, parent);
    QStringList labels = headers;
    labels << QString();
    t->setHorizontalHeaderLabels(labels);
    t->verticalHeader()->hide();
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::AllEditTriggers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->horizontalHeader()->setSectionResizeMode(int(headers.size()), QHeaderView::Fixed);
    t->setColumnWidth(int(headers.size()), 36);
    return t;
}

QString cellText(QTableWidget* t, int row, int col)
{
    const QTableWidgetItem* i = t->item(row, col);
    return i ? i->text() : QString();
}
}

LivePageSettingsPage::LivePageSettingsPage(QWidget* parent) : QWidget(parent), model_(std::make_unique<LivePageSettingsModel>())
{
    setObjectName(QStringLiteral("livePageSettings"));
    QWidget* frame = SettingsPageFrame::wrap(this, tx("Settings", "设置"));
    saveButton_ = new QToolButton(this);
    saveButton_->setObjectName(QStringLiteral("saveSettings"));
    saveButton_->setIcon(LineIcons::icon(QStringLiteral("save"), Qt::white, 20));
    saveButton_->setToolTip(tx("Save", "保存"));
    saveButton_->setAutoRaise(true);
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) bar->layout()->addWidget(saveButton_);
    connect(saveButton_, &QToolButton::clicked, this, &LivePageSettingsPage::saveSettings);

    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    body_ = new QStackedWidget(frame);
    auto* loading = new QWidget(body_);
    auto* lc = new QVBoxLayout(loading);
    auto* spin = new QProgressBar(loading);
    spin->setRange(0, 0);
    spin->setMaximumWidth(160);
    lc->addWidget(spin, 0, Qt::AlignCenter);
    body_->addWidget(loading);
    tabs_ = new QTabWidget(body_);
    tabs_->addTab(buildApiConfigTab(), tx("API Configuration", "API配置"));
    tabs_->addTab(buildEnvVariablesTab(), tx("Environment Variables", "环境变量"));
    tabs_->addTab(buildHostsTab(), tx("Local Network", "本地网络"));
    body_->addWidget(tabs_);
    col->addWidget(body_);

    QPointer<LivePageSettingsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadSettings();
    });
}

LivePageSettingsPage::~LivePageSettingsPage() = default;

QWidget* LivePageSettingsPage::buildApiConfigTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(16, 16, 16, 16);
    col->addWidget(HeadingLabel::create(tx("LivePage Generation API Config", "LivePage 生成 API 配置"), tab));
    col->addWidget(hint(tx("Select the API configuration used for AI LivePage generation", "选择用于 AI 生成 LivePage 内容的 API 配置"), tab));
    apiList_ = new QListWidget(tab);
    apiList_->setObjectName(QStringLiteral("apiConfigList"));
    apiList_->setAccessibleName(tx("API configurations", "API配置"));
    apiList_->setSelectionMode(QAbstractItemView::NoSelection);
    apiList_->setWordWrap(true);
    col->addWidget(apiList_, 1);
    // A row (or its radio mark) becomes the one choice; nothing is stored before Save.
    connect(apiList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        model_->selectedApiConfigId = item->data(kIdRole).toString();
        rebuildApiRows();
    });
    return tab;
}

QWidget* LivePageSettingsPage::buildEnvVariablesTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(16, 16, 16, 16);
    col->addWidget(HeadingLabel::create(tx("Global Environment Variables", "全局环境变量"), tab));
    col->addWidget(hint(tx("These variables will be available to all LivePages via window.kivel.env",
                           "这些环境变量将在所有 LivePage 中可用，通过 window.kivel.env 访问"),
                        tab));
    // Every page, also one a model wrote or a file brought in, reads them.
    auto* warn = hint(tx("Every LivePage can read these values: do not keep keys or passwords here.",
                         "所有 LivePage 都能读取这些值：请勿在此保存密钥或密码。"),
                      tab);
    warn->setObjectName(QStringLiteral("visibleToAllPages"));
    warn->setStyleSheet(QStringLiteral("color:#ffb74d;"));
    col->addWidget(warn);
    varsStack_ = new QStackedWidget(tab);
    auto* empty = new QWidget(varsStack_);
    auto* ec = new QVBoxLayout(empty);
    ec->addStretch();
    auto* icon = new QLabel(empty);
    icon->setPixmap(LineIcons::pixmap(QStringLiteral("key"), Qt::gray, 56));
    ec->addWidget(icon, 0, Qt::AlignHCenter);
    ec->addWidget(new QLabel(tx("No environment variables yet", "还没有环境变量"), empty), 0, Qt::AlignHCenter);
    ec->addStretch();
    varsStack_->addWidget(empty);
    vars_ = rowsTable({QStringLiteral("Key"), QStringLiteral("Value")}, varsStack_);
    vars_->setObjectName(QStringLiteral("variableTable"));
    vars_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    vars_->horizontalHeader()->setStretchLastSection(false);
    varsStack_->addWidget(vars_);
    col->addWidget(varsStack_, 1);
    auto* add = new QPushButton(LineIcons::icon(QStringLiteral("add"), Qt::white, 16), tx("Add Environment Variable", "添加环境变量"), tab);
    add->setObjectName(QStringLiteral("addVariable"));
    col->addWidget(add);
    connect(add, &QPushButton::clicked, this, [this] { addEnvVar(); });
    return tab;
}

QWidget* LivePageSettingsPage::buildHostsTab()
{
    auto* tab = new QWidget;
    auto* col = new QVBoxLayout(tab);
    col->setContentsMargins(16, 16, 16, 16);
    col->addWidget(HeadingLabel::create(tx("Hosts on this computer or network", "本机或局域网主机"), tab));
    col->addWidget(hint(tx("LivePages may not fetch from this computer or your local network (localhost, 192.168.x.x and the like), "
                           "except from the hosts listed here, for example a local model server you run.",
                           "LivePage 不能访问本机或局域网地址（localhost、192.168.x.x 等），此处列出的主机除外，例如你自己运行的本地模型服务器。"),
                        tab));
    hosts_ = rowsTable({tx("Host", "主机")}, tab);
    hosts_->setObjectName(QStringLiteral("hostTable"));
    col->addWidget(hosts_, 1);
    auto* add = new QPushButton(LineIcons::icon(QStringLiteral("add"), Qt::white, 16), tx("Add Host", "添加主机"), tab);
    add->setObjectName(QStringLiteral("addHost"));
    col->addWidget(add);
    connect(add, &QPushButton::clicked, this, [this] { addHost(); });
    return tab;
}

void LivePageSettingsPage::loadSettings()
{
    body_->setCurrentIndex(0);
    try {
        model_->load();
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    vars_->setRowCount(0);
    for (const auto& [name, value] : model_->variables) addEnvVar(name, value);
    hosts_->setRowCount(0);
    for (const QString& h : model_->allowedHosts) addHost(h);
    rebuildApiRows();
    refreshEmptyStates();
    body_->setCurrentIndex(1);
    loaded_ = shownSettings();
}

QString LivePageSettingsPage::shownSettings() const
{
    QStringList out{model_->selectedApiConfigId.value_or(QString())};
    for (QTableWidget* t : {vars_, hosts_}) {
        out << QString::number(t->rowCount());
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c + 1 < t->columnCount(); ++c) out << cellText(t, r, c);
    }
    return out.join(QChar(0));
}

bool LivePageSettingsPage::hasUnsavedInput() const { return loaded_ && !saving_ && shownSettings() != *loaded_; }

QCoro::Task<bool> LivePageSettingsPage::canLeave()
{
    if (!hasUnsavedInput()) co_return true;
    auto ask = DiscardChanges::ask(this);
    co_return co_await std::move(ask);
}

void LivePageSettingsPage::rebuildApiRows()
{
    apiList_->clear();
    for (const Json& c : model_->apiConfigs) {
        const QString id = jsonString(c, "id");
        const QString name = jsonString(c, "name", QStringLiteral("Unknown"));
        const QString detail = jsonString(c, "apiSpec") + QStringLiteral(" - ") + jsonString(c, "chatModel");
        const bool chosen = model_->selectedApiConfigId && *model_->selectedApiConfigId == id;
        auto* item = new QListWidgetItem((chosen ? QStringLiteral("◉  ") : QStringLiteral("○  ")) + name + QStringLiteral("\n      ") + detail,
                                         apiList_);
        item->setData(kIdRole, id);
        item->setData(Qt::AccessibleDescriptionRole, chosen ? QStringLiteral("selected") : QString());
        QFont f = item->font();
        f.setBold(chosen);
        item->setFont(f);
        item->setSizeHint(QSize(0, 52));
    }
}

void LivePageSettingsPage::refreshEmptyStates() { varsStack_->setCurrentIndex(vars_->rowCount() == 0 ? 0 : 1); }

namespace {
QToolButton* deleteButton(QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 14));
    b->setToolTip(tx("Delete", "删除"));
    b->setAutoRaise(true);
    return b;
}
}

void LivePageSettingsPage::addEnvVar(const QString& name, const QString& value)
{
    const int row = vars_->rowCount();
    vars_->insertRow(row);
    vars_->setItem(row, 0, new QTableWidgetItem(name));
    vars_->setItem(row, 1, new QTableWidgetItem(value));
    QToolButton* del = deleteButton(vars_);
    vars_->setCellWidget(row, 2, del);
    connect(del, &QToolButton::clicked, this, [this, del] {
        for (int r = 0; r < vars_->rowCount(); ++r)
            if (vars_->cellWidget(r, 2) == del) removeEnvVar(r);
    });
    refreshEmptyStates();
}

void LivePageSettingsPage::removeEnvVar(int row)
{
    if (row < 0 || row >= vars_->rowCount()) return;
    vars_->removeRow(row);
    refreshEmptyStates();
}

void LivePageSettingsPage::addHost(const QString& host)
{
    const int row = hosts_->rowCount();
    hosts_->insertRow(row);
    hosts_->setItem(row, 0, new QTableWidgetItem(host));
    QToolButton* del = deleteButton(hosts_);
    hosts_->setCellWidget(row, 1, del);
    connect(del, &QToolButton::clicked, this, [this, del] {
        for (int r = 0; r < hosts_->rowCount(); ++r)
            if (hosts_->cellWidget(r, 1) == del) hosts_->removeRow(r);
    });
}

void LivePageSettingsPage::saveSettings()
{
    if (saving_) return;
    QList<LivePageSettingsModel::Variable> rows;
    for (int r = 0; r < vars_->rowCount(); ++r) rows.append({cellText(vars_, r, 0), cellText(vars_, r, 1)});
    QStringList hosts;
    for (int r = 0; r < hosts_->rowCount(); ++r) hosts << cellText(hosts_, r, 0);
    saving_ = true;
    saveButton_->setEnabled(false);
    try {
        const auto out = model_->save(rows, hosts);
        saving_ = false;
        saveButton_->setEnabled(true);
        if (!out.saved) {
            UiServices::showWarning(out.message);
            return;
        }
        UiServices::showInfo(out.message);
        loaded_ = shownSettings();
        if (Navigator* nav = Navigator::of(this)) nav->popRoute(this, true);
    } catch (const std::exception& e) {
        saving_ = false;
        saveButton_->setEnabled(true);
        UiServices::showError(errorText(e));
    }
}
