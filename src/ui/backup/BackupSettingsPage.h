#pragma once
#include "core/common/Json.h"
#include "core/store/StorageService.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class RestoreSelectionView;
class QVBoxLayout;

// "Backup & Restore": creates a backup archive (optionally password-protected), analyses a
// picked archive into its preview, lets the user choose categories and items, and runs the
// selective restore with a progress bar. The preview and the restore run on worker threads
// while the window answers.
class BackupSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit BackupSettingsPage(QWidget* parent = nullptr);
    ~BackupSettingsPage() override;

    // Entry points of the buttons (public for tests).
    QCoro::Task<void> createBackupFlow();
    QCoro::Task<void> analyseFile(QString path);
    QCoro::Task<void> restoreFlow();
    void clearSelection();

    const Json& preview() const { return preview_; }
    Json& restoreOptions() { return options_; }
    Json& detailedOptions() { return detailed_; }

private:
    // `encrypted`: for an archive that opens only with its password (not optional then);
    // `wrongBefore`: the password given last was wrong, and the prompt says so.
    QCoro::Task<std::optional<QString>> promptPassword(bool encrypted = false, bool wrongBefore = false);
    void setBusy(double progress, const QString& status, bool shown);
    void showPreview();

    StorageService storage_;
    QStackedWidget* stack_ = nullptr;
    QWidget* startView_ = nullptr;
    RestoreSelectionView* previewView_ = nullptr;
    QLabel* analysing_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* selectButton_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool restoring_ = false;
    QString selectedFile_;
    Json preview_;
    std::optional<QString> password_;
    Json options_;
    Json detailed_;
};
