#include "ui/chatlist/ChatSyncTab.h"

#include "core/chat/ChatRecord.h"
#include "core/cloud/ChatCloudSync.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/SwitchTile.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

class SyncLogPage : public QWidget {
public:
    SyncLogPage(const QString& text, std::function<void()> onClear)
    {
        auto* col = new QVBoxLayout(this);
        auto* title = boldLabel(tx("Cloud Sync Log", "云同步日志"), this);
        col->addWidget(title);
        auto* view = new QPlainTextEdit(this);
        view->setObjectName(QStringLiteral("syncLog"));
        view->setReadOnly(true);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(13);
        view->setFont(mono);
        view->setPlainText(text.isEmpty() ? tx("No sync log available, please sync first", "没有可用的日志，请进行一次同步后再查看") : text);
        col->addWidget(view, 1);
        auto* clear = new QPushButton(tx("Close", "关闭"), this);
        clear->setObjectName(QStringLiteral("clearSyncLog"));
        connect(clear, &QPushButton::clicked, this, [view, onClear] {
            if (onClear) onClear();
            view->setPlainText(tx("No sync log available, please sync first", "没有可用的日志，请进行一次同步后再查看"));
        });
        col->addWidget(clear);
    }
};
} // namespace

ChatSyncTab::ChatSyncTab(ChatManagementPage* page) : ChatSettingsTab(page), sync_(new ChatCloudSync(SecretStore::instance(), Preferences::instance(), this))
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    cloud_ = new SwitchTile(tx("Sync chat record to cloud", "同步聊天记录到云端"), tx("Enable sync operation after enable", "开启后可执行同步操作"), this);
    cloud_->setObjectName(QStringLiteral("syncToCloud"));
    cloud_->setProperty("kivelNotInput", true); // written at once: nothing to lose on leaving
    cloud_->onToggled = [this](bool on) { toggleCloudSync(on); };
    v->addWidget(cloud_);

    operations_ = new QWidget(this);
    auto* ov = new QVBoxLayout(operations_);
    ov->setContentsMargins(0, 8, 0, 0);
    lastSync_ = new QLabel(operations_);
    lastSync_->setObjectName(QStringLiteral("lastSyncTime"));
    lastSync_->setWordWrap(true);
    ov->addWidget(lastSync_);
    auto* grid = new QGridLayout;
    auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, operations_);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    grid->addWidget(boldLabel(tx("Upload to cloud", "上传到云端"), operations_), 0, 0, 1, 2);
    fullUp_ = button(tx("Full upload", "全量上行"), "fullUpload");
    incUp_ = button(tx("Incremental upload", "增量上行"), "incrementalUpload");
    grid->addWidget(fullUp_, 1, 0);
    grid->addWidget(incUp_, 1, 1);
    grid->addWidget(boldLabel(tx("Download from cloud", "从云端下载"), operations_), 2, 0, 1, 2);
    fullDown_ = button(tx("Full download", "全量下行"), "fullDownload");
    incDown_ = button(tx("Incremental download", "增量下行"), "incrementalDownload");
    grid->addWidget(fullDown_, 3, 0);
    grid->addWidget(incDown_, 3, 1);
    ov->addLayout(grid);
    auto* log = button(tx("Cloud Sync Log", "云同步日志"), "syncLogButton");
    ov->addWidget(log);
    auto_ = new SwitchTile(tx("Auto sync", "自动同步"),
                           tx("Receive message and automatically upload, automatically download when entering the chat page", "收到消息后自动上行，进入聊天页面时自动下行"),
                           operations_);
    auto_->setObjectName(QStringLiteral("autoSync"));
    auto_->setProperty("kivelNotInput", true);
    auto_->onToggled = [this](bool on) { toggleAutoSync(on); };
    ov->addWidget(auto_);
    v->addWidget(operations_);
    v->addStretch(1);

    QPointer<ChatSyncTab> self(this);
    connect(fullUp_, &QPushButton::clicked, this, [self] { if (self) self->fullUpload(); });
    connect(incUp_, &QPushButton::clicked, this, [self] { if (self) self->incrementalUpload(); });
    connect(fullDown_, &QPushButton::clicked, this, [self] { if (self) self->fullDownload(); });
    connect(incDown_, &QPushButton::clicked, this, [self] { if (self) self->incrementalDownload(); });
    connect(log, &QPushButton::clicked, this, [self] { if (self) self->openLog(); });
    refresh();
}

void ChatSyncTab::refresh()
{
    cloud_->setChecked(model().syncToCloudEnabled);
    auto_->setChecked(model().autoSyncEnabled);
    operations_->setVisible(model().syncToCloudEnabled);
    const auto last = model().lastSyncTime;
    const QDateTime when = last ? QDateTime::fromString(*last, Qt::ISODateWithMs).toLocalTime() : QDateTime();
    lastSync_->setVisible(when.isValid());
    if (when.isValid()) lastSync_->setText(tx("Last sync time", "最后同步时间") + QStringLiteral(": ") + when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    for (QPushButton* b : {fullUp_, incUp_, fullDown_, incDown_}) b->setEnabled(!syncing_);
}

void ChatSyncTab::toggleCloudSync(bool on)
{
    if (on && !StorageService().getCloudChatSyncEnabled()) {
        ToastUtils::showWarning(tx("Please enable cloud sync first in Settings -> Cloud Service", "请先到设置→云服务中开启同步开关"));
        cloud_->setChecked(false);
        return;
    }
    page_->saveAtOnce(model().setSyncAtOnce(ChatRecord::kSyncToCloudEnabled, on));
    ToastUtils::showInfo(tx("Settings saved", "设置已保存"));
    refresh();
}

void ChatSyncTab::toggleAutoSync(bool on)
{
    page_->saveAtOnce(model().setSyncAtOnce(ChatRecord::kAutoSyncEnabled, on));
    ToastUtils::showInfo(tx("Settings saved", "设置已保存"));
    refresh();
}

bool ChatSyncTab::begin(QPushButton* running)
{
    if (syncing_) {
        ToastUtils::showWarning(tx("Syncing in progress, please wait", "同步正在进行中，请稍候"));
        return false;
    }
    syncing_ = true;
    running_ = running;
    runningText_ = running->text();
    running->setText(QStringLiteral("⟳ ") + runningText_);
    refresh();
    return true;
}

void ChatSyncTab::end(const CloudSyncOutcome& o)
{
    syncing_ = false;
    if (running_) running_->setText(runningText_);
    running_ = nullptr;
    if (o.success) model().lastSyncTime = Clock::now().toString(Qt::ISODateWithMs);
    if (!o.message.isEmpty()) {
        if (o.kind == CloudSyncOutcome::Kind::Error) ToastUtils::showError(o.message);
        else if (o.kind == CloudSyncOutcome::Kind::Warning) ToastUtils::showWarning(o.message);
        else ToastUtils::showInfo(o.message);
    }
    refresh();
}

QCoro::Task<void> ChatSyncTab::fullUpload()
{
    if (!begin(fullUp_)) co_return;
    QPointer<ChatSyncTab> self(this);
    auto* dialog = new QProgressDialog(this);
    dialog->setObjectName(QStringLiteral("fullSyncProgress"));
    dialog->setWindowTitle(tx("Full sync", "全量同步"));
    dialog->setCancelButton(nullptr);
    dialog->setMinimumDuration(0);
    QPointer<QProgressDialog> guard(dialog);
    auto t = sync_->fullUpload(model().record(), [guard, self](int done, int total) {
        if (!self) return false;
        if (guard) {
            guard->setMaximum(total);
            guard->setValue(done);
            guard->setLabelText(tx("Syncing messages... ", "正在同步消息... ") + QStringLiteral("%1/%2").arg(done).arg(total));
        }
        return true;
    });
    const CloudSyncOutcome o = co_await std::move(t);
    if (guard) guard->deleteLater();
    if (!self) co_return;
    end(o);
}

QCoro::Task<void> ChatSyncTab::incrementalUpload()
{
    if (!begin(incUp_)) co_return;
    QPointer<ChatSyncTab> self(this);
    auto t = sync_->incrementalUpload(model().chatId());
    const CloudSyncOutcome o = co_await std::move(t);
    if (!self) co_return;
    end(o);
}

QCoro::Task<void> ChatSyncTab::fullDownload()
{
    if (!begin(fullDown_)) co_return;
    QPointer<ChatSyncTab> self(this);
    auto t = sync_->fullDownload(model().chatId());
    const CloudSyncOutcome o = co_await std::move(t);
    if (!self) co_return;
    end(o);
}

QCoro::Task<void> ChatSyncTab::incrementalDownload()
{
    if (!begin(incDown_)) co_return;
    QPointer<ChatSyncTab> self(this);
    auto t = sync_->incrementalDownload(model().chatId());
    const CloudSyncOutcome o = co_await std::move(t);
    if (!self) co_return;
    end(o);
}

QString ChatSyncTab::logText() const { return sync_->logText(); }

void ChatSyncTab::openLog()
{
    Navigator* nav = Navigator::of(this);
    if (!nav) return;
    QPointer<ChatCloudSync> s(sync_);
    auto* page = new SyncLogPage(sync_->logText(), [s] { if (s) s->clearLogs(); });
    auto t = nav->push(page);
    Q_UNUSED(t);
}
