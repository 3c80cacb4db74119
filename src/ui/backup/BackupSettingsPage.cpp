#include "ui/backup/BackupSettingsPage.h"

#include "ui/backup/RestoreSelectionView.h"

#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupMerge.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/media/ImageCacheService.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/LineIcons.h"

#include <QAction>
#include <algorithm>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>


BackupSettingsPage::BackupSettingsPage(QWidget* parent) : QWidget(parent)
{
    options_ = BackupRestoreService::defaultOptions();
    detailed_ = BackupRestoreService::emptyDetailedOptions();
    QWidget* body = SettingsPageFrame::wrap(this, tx("Backup & Restore", "备份与恢复"));
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(body);
    outer->addWidget(stack_, 1);

    auto wrapped = [](const QString& text, QWidget* parent) {
        auto* l = new QLabel(text, parent);
        l->setWordWrap(true);
        return l;
    };
    auto heading = [](const QString& text, QWidget* parent) {
        auto* l = new QLabel(text, parent);
        l->setWordWrap(true);
        QFont f = l->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.2);
        l->setFont(f);
        return l;
    };

    startView_ = new QWidget(stack_);
    auto* sc = new QVBoxLayout(startView_);
    sc->addWidget(heading(tx("Data Backup", "数据备份"), startView_));
    sc->addWidget(wrapped(tx("Backup will save all your settings, chat records, stories, and knowledge book data. You can use the backup file to restore your data on other devices.",
                             "备份将保存您的所有设置、聊天记录、故事和知识库数据。您可以使用备份文件在其他设备上恢复您的数据。"), startView_));
    auto* pictures = wrapped(tx("A backup does not carry the pictures that only chats, messages or moments show: to keep them on a new "
                                "machine, copy the folder %1 there yourself.",
                                "备份不包含仅在聊天、消息或动态中显示的图片：如需在新设备上保留它们，请自行复制文件夹 %1。")
                                 .arg(QDir::toNativeSeparators(ImageCacheService::directory())),
                             startView_);
    pictures->setObjectName(QStringLiteral("backupPicturesNote"));
    pictures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sc->addWidget(pictures);
    createButton_ = new QPushButton(tx("Create Backup", "创建备份"), startView_);
    createButton_->setObjectName(QStringLiteral("createBackup"));
    sc->addWidget(createButton_);
    sc->addSpacing(16);
    sc->addWidget(heading(tx("Restore Backup", "恢复备份"), startView_));
    sc->addWidget(wrapped(tx("Restore your data from a backup file. You can select what to restore.", "从备份文件恢复您的数据。您可以选择要恢复的内容。"), startView_));
    selectButton_ = new QPushButton(tx("Select Backup File", "选择备份文件"), startView_);
    selectButton_->setObjectName(QStringLiteral("selectBackup"));
    sc->addWidget(selectButton_);
    sc->addStretch();
    stack_->addWidget(startView_);

    analysing_ = new QLabel(stack_);
    analysing_->setAlignment(Qt::AlignCenter);
    analysing_->setWordWrap(true);
    stack_->addWidget(analysing_);

    previewView_ = new RestoreSelectionView(options_, detailed_, stack_);
    restoreButton_ = previewView_->restoreButton();
    stack_->addWidget(previewView_);

    // The progress area keeps the page's margin, as the sections above it do.
    auto* progressArea = new QWidget(body);
    auto* pa = new QVBoxLayout(progressArea);
    const QMargins page = sc->contentsMargins();
    pa->setContentsMargins(page.left(), 0, page.right(), 0); // no height of its own while hidden
    status_ = new QLabel(progressArea);
    status_->setObjectName(QStringLiteral("backupStatus"));
    QFont bold = status_->font();
    bold.setBold(true);
    status_->setFont(bold);
    status_->setWordWrap(true);
    progress_ = new QProgressBar(progressArea);
    progress_->setObjectName(QStringLiteral("backupProgress"));
    progress_->setRange(0, 1000);
    progress_->setAlignment(Qt::AlignCenter);
    // The figure is drawn in the page's text colour over both the filled part (the primary
    // container) and the rest: the style's own light text on the seed colour did not read.
    ViewBinding::bind(progress_, [this] {
        const ColorScheme& s = AppTheme::scheme();
        progress_->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 6px; min-height: 18px; color: %1;"
                                                " background: %2; } QProgressBar::chunk { border-radius: 6px; background: %3; }")
                                     .arg(AppTheme::cssColor(AppTheme::color(s.onSurface)),
                                          AppTheme::cssColor(AppTheme::color(s.surfaceContainerHighest)),
                                          AppTheme::cssColor(AppTheme::color(s.primaryContainer))));
    });
    pa->addWidget(status_);
    pa->addWidget(progress_);
    outer->addWidget(progressArea);
    status_->hide();
    progress_->hide();
    auto* note = wrapped(tx("Note: Backup file contains all your app data, including API keys and sensitive information. Please keep your backup file safe.",
                            "注意：备份文件包含您的所有应用数据，包括API密钥和敏感信息。请妥善保管您的备份文件。"), body);
    note->setObjectName(QStringLiteral("backupNote"));
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color:#ff6b6b;"));
    outer->addWidget(note);

    QPointer<BackupSettingsPage> self(this);
    connect(createButton_, &QPushButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->createBackupFlow()); });
    connect(selectButton_, &QPushButton::clicked, this, [self] {
        if (!self) return;
        // Backups are saved to the downloads folder: the chooser starts there.
        const auto picked = Platform::picker().pickFile(tx("Select Backup File", "选择备份文件"), {QStringLiteral("*.zip")}, AppPaths::downloadsDir());
        if (picked) AppErrorHandler::spawn(self->analyseFile(*picked));
    });
    connect(previewView_->cancelButton(), &QPushButton::clicked, this, [self] { if (self) self->clearSelection(); });
    connect(restoreButton_, &QPushButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->restoreFlow()); });
}

void BackupSettingsPage::setBusy(double value, const QString& status, bool shown)
{
    status_->setText(status);
    progress_->setValue(int(value * 1000));
    status_->setVisible(shown);
    progress_->setVisible(shown);
    // Long steps run on this thread: let the bar repaint between them.
    progress_->repaint();
    status_->repaint();
}

QCoro::Task<std::optional<QString>> BackupSettingsPage::promptPassword(bool encrypted, bool wrongBefore)
{
    // A new backup may go without a password; an encrypted one opens only with its own.
    const QString encryptedText = tx("This backup is encrypted. Please enter the password.", "此备份已加密，请输入密码。");
    auto ask = encrypted ? Dialogs::askText(this, tx("Enter backup password", "请输入备份密码"),
                                            wrongBefore ? tx("Incorrect backup password.", "备份密码不正确。") + QLatin1Char('\n') + encryptedText
                                                        : encryptedText,
                                            tx("Backup Password (required)", "备份密码（必填）"), QString(), tx("Continue", "继续"), tx("Cancel", "取消"))
                         : Dialogs::askText(this, tx("Enter backup password", "请输入备份密码"), tx("Backup Password (Optional)", "备份密码（可选）"),
                                            tx("Leave empty to proceed without password", "不填写密码也可继续进行备份"), QString(),
                                            tx("Continue", "继续"), tx("Cancel", "取消"));
    // The dialog is up by now: its characters are hidden until the eye is pressed.
    if (Navigator* nav = Navigator::of(this)) {
        if (PopupDialog* d = nav->topDialog()) {
            if (auto* field = d->findChild<QLineEdit*>()) {
                field->setEchoMode(QLineEdit::Password);
                QAction* eye = field->addAction(LineIcons::icon(QStringLiteral("eye"), Qt::white, 18), QLineEdit::TrailingPosition);
                eye->setText(QStringLiteral("👁"));
                eye->setToolTip(tx("Show", "显示"));
                QObject::connect(eye, &QAction::triggered, field, [field] {
                    field->setEchoMode(field->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
                });
            }
        }
    }
    auto answer = co_await std::move(ask);
    if (!answer) co_return std::nullopt;
    co_return answer->trimmed();
}

QCoro::Task<void> BackupSettingsPage::createBackupFlow()
{
    QPointer<BackupSettingsPage> self(this);
    auto ask = promptPassword();
    const auto password = co_await std::move(ask);
    if (!self || !password) co_return;
    createButton_->setEnabled(false);
    selectButton_->setEnabled(false);
    // `keepShown`: the bar stays at its final state (done) instead of going away.
    auto done = [self](bool keepShown) {
        if (!self) return;
        self->createButton_->setEnabled(true);
        self->selectButton_->setEnabled(true);
        if (keepShown) return;
        self->status_->hide();
        self->progress_->hide();
    };
    QString archive;
    try {
        setBusy(0.1, tx("Preparing backup...", "准备创建备份..."), true);
        setBusy(0.3, tx("Packaging data...", "正在打包数据..."), true);
        BackupService service(storage_);
        // The archive is written as it is packed, then read back whole: from the writer's
        // first report on, the file is being saved.
        bool saving = false;
        archive = service.createBackup(*password, [this, &saving](double f) {
            const double shown = 0.3 + 0.6 * std::clamp(f, 0.0, 1.0);
            if (!saving) {
                saving = true;
                setBusy(shown, tx("Saving backup file...", "正在保存备份文件..."), true);
            } else {
                progress_->setValue(int(shown * 1000));
            }
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Failed to create backup: ", "创建备份失败: ") + errorText(e));
        done(false);
        co_return;
    }
    // Shared, saved, failed or left unanswered (the page closed), the archive goes from the
    // temporary folder when this flow ends: a backup without a password holds the keys in the
    // clear. A run killed meanwhile leaves it to the next start.
    auto dropArchive = qScopeGuard([archive] { QFile::remove(archive); });
    // The archive has been written, read back whole and checked, and only then put under its
    // name: the backup is complete before anything says so.
    setBusy(1.0, tx("Backup completed!", "备份完成！"), true);
    if (password->isEmpty())
        ToastUtils::showWarning(tx("This backup has no password: the API keys inside it are readable by anyone who gets the file.",
                                   "此备份没有密码：任何拿到文件的人都能读取其中的 API 密钥。"), 5000);
    auto choose = Dialogs::confirm(this, tx("Backup completed!", "备份完成！"),
                                   tx("Backup file created completed, you want to share the backup file or save it to the download directory?",
                                      "备份文件已创建完成，您希望分享备份文件还是直接保存到下载目录？"),
                                   tx("Share", "分享"), tx("Save to download directory", "保存到下载目录"));
    const bool share = co_await std::move(choose);
    if (!self) co_return;
    try {
        if (share) {
            const ShareStatus st = Platform::sharer().shareFiles({ShareFile{archive, QString(), QStringLiteral("application/zip")}},
                                                                 tx("Kivel Backup File", "Kivel备份文件"),
                                                                 tx("This is your Kivel app data backup file", "这是您的Kivel应用数据备份文件"));
            // The archive goes either way: a share that was turned down saved nothing.
            if (st == ShareStatus::success) ToastUtils::showInfo(tx("Backup created successfully", "备份创建成功"));
            else ToastUtils::showWarning(tx("The backup was not saved: create it again to keep it.", "备份未保存：如需保留，请重新创建。"));
        } else {
            const QString saved = BackupService::saveToDownloads(archive);
            ToastUtils::showFileSaved(tx("Backup file saved to download directory: ", "备份文件已保存到下载目录: ") + saved, saved);
        }
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Failed to create backup: ", "创建备份失败: ") + errorText(e));
        done(false);
        co_return;
    }
    done(true);
}

namespace {
struct PreviewOutcome {
    Json preview;
    QString error;              // empty when it was read
    bool needsPassword = false; // no password was given, or a wrong one: the page asks again
};

// The preview of an archive read on a worker thread: it reads and checks what it shows (and
// keeps the database for the restore), which takes as long as the archive's records are large.
QFuture<PreviewOutcome> previewInBackground(const QString& path, const QString& password)
{
    return QtConcurrent::run([path, password] {
        PreviewOutcome out;
        try {
            out.preview = BackupService::getBackupPreview(path, password, true);
        } catch (const BackupPasswordError& e) {
            out.needsPassword = true;
            out.error = errorText(e);
        } catch (const std::exception& e) {
            out.error = errorText(e);
            if (out.error.isEmpty()) out.error = tx("unknown error", "未知错误");
        }
        return out;
    });
}
} // namespace

BackupSettingsPage::~BackupSettingsPage()
{
    // What the preview kept for the restore goes with the page.
    if (!selectedFile_.isEmpty()) BackupService::discardPreview();
}

QCoro::Task<void> BackupSettingsPage::analyseFile(QString path)
{
    QPointer<BackupSettingsPage> self(this);
    // A finished backup's "completed" does not speak of the archive now being read.
    if (!restoring_ && createButton_->isEnabled()) setBusy(0, QString(), false);
    analysing_->setText(tx("Analyzing backup file...", "正在分析备份文件..."));
    QWidget* before = stack_->currentWidget();
    stack_->setCurrentWidget(analysing_);
    std::optional<QString> usedPassword;
    PreviewOutcome read = co_await previewInBackground(path, QString());
    if (!self) co_return;
    if (!read.error.isEmpty() && !read.needsPassword) {
        // Not a matter of a password: the archive cannot be read, and the user hears why.
        ToastUtils::showError(tx("Failed to preview backup: ", "预览备份失败: ") + read.error);
        stack_->setCurrentWidget(before);
        co_return;
    }
    // A wrong password asks again, saying so, until the right one or Cancel: the file stays
    // picked.
    for (bool wrongBefore = false; read.needsPassword; wrongBefore = true) {
        auto ask = promptPassword(true, wrongBefore);
        const auto pw = co_await std::move(ask);
        if (!self) co_return;
        if (!pw) {
            stack_->setCurrentWidget(before);
            co_return;
        }
        read = co_await previewInBackground(path, *pw);
        if (!self) co_return;
        if (read.needsPassword) continue;
        if (!read.error.isEmpty()) {
            ToastUtils::showError(tx("Failed to preview backup: ", "预览备份失败: ") + read.error);
            stack_->setCurrentWidget(before);
            co_return;
        }
        usedPassword = *pw;
    }
    if (usedPassword) password_ = usedPassword;
    selectedFile_ = path;
    preview_ = std::move(read.preview);
    detailed_ = BackupRestoreService::detailedOptionsFor(preview_);
    showPreview();
}

void BackupSettingsPage::showPreview()
{
    previewView_->showPreview(selectedFile_, preview_);
    stack_->setCurrentWidget(previewView_);
}

void BackupSettingsPage::clearSelection()
{
    if (restoring_) return;
    if (!selectedFile_.isEmpty()) BackupService::discardPreview();
    selectedFile_.clear();
    preview_ = Json();
    for (auto it = options_.begin(); it != options_.end(); ++it) it.value() = true;
    detailed_ = BackupRestoreService::emptyDetailedOptions();
    previewView_->clear();
    stack_->setCurrentWidget(startView_);
}

QCoro::Task<void> BackupSettingsPage::restoreFlow()
{
    if (selectedFile_.isEmpty()) {
        ToastUtils::showError(tx("Please select a backup file", "请先选择备份文件"));
        co_return;
    }
    if (restoring_) co_return;
    QPointer<BackupSettingsPage> self(this);
    restoring_ = true;
    restoreButton_->setEnabled(false);
    setBusy(0.1, tx("Preparing restore backup...", "准备恢复备份..."), true);
    auto ask = Dialogs::confirm(this, tx("Restore Backup", "恢复备份"),
                                tx("Restoring backup will update existing data, it is recommended to make a full backup first, are you sure you want to continue?",
                                   "恢复备份会更新现有数据，建议先全量备份后再继续，确定要继续吗？"),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self) co_return;
    auto finish = [self] {
        if (!self) return;
        self->restoring_ = false;
        self->restoreButton_->setEnabled(true);
        self->status_->hide();
        self->progress_->hide();
    };
    if (!yes) {
        finish();
        co_return;
    }
    const Json options = options_;
    const Json detailed = detailed_;
    setBusy(0.3, tx("Unpacking backup file...", "正在解压缩备份文件..."), true);
    // The restore's own storage and service live with this flow, not with the page: its long
    // steps run on a worker thread while the window goes on answering, and the page may close
    // meanwhile.
    StorageService storage;
    BackupRestoreService service(storage);
    connect(&service, &BackupRestoreService::progress, this, [this](double f, const QString& s) { setBusy(f, s, true); });
    previewView_->cancelButton()->setEnabled(false);
    const bool ok = co_await service.restoreInBackground(selectedFile_, options, detailed, password_.value_or(QString()));
    if (!self) co_return;
    previewView_->cancelButton()->setEnabled(true);
    setBusy(1.0, ok ? tx("Restore completed!", "恢复完成！") : tx("Restore failed!", "恢复失败！"), true);
    if (ok) {
        ToastUtils::showInfo(tx("Restore completed!", "恢复完成！"));
        const QStringList left = service.notRestored();
        QTimer::singleShot(2000, this, [self, left] {
            if (!self) return;
            ToastUtils::showInfo(QStringLiteral("Please restart the application manually to apply the restored settings."), 5000);
            // One button: there is nothing to decline here.
            auto* d = new PopupDialog(tx("Restore completed!", "恢复完成！"), false);
            d->setObjectName(QStringLiteral("restoreCompletedDialog"));
            d->addText(QStringLiteral("Backup restored successfully!\n\nPlease close and restart the application manually to apply all changes."));
            // What did not come back is said, item by item: a restore never drops one silently.
            if (!left.isEmpty()) {
                auto* list = d->addText(tx("Not restored:", "未恢复：") + QLatin1Char('\n') + left.join(QLatin1Char('\n')));
                list->setObjectName(QStringLiteral("restoreNotRestoredList"));
            }
            d->addButton(tx("Confirm", "确定"), true, PopupDialog::ButtonStyle::filled);
            if (Navigator* nav = Navigator::of(self)) {
                auto shown = nav->showPopup(d);
                Q_UNUSED(shown);
            } else {
                d->deleteLater();
            }
        });
    } else {
        ToastUtils::showError(tx("Restore failed!", "恢复失败！") + QStringLiteral("\n") + service.lastError());
    }
    finish();
}
