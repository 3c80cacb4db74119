#pragma once
#include "core/store/StorageService.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include "ui/framework/TypedInput.h"

class CloudAccount;
class QCheckBox;
class SwitchTile;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QAction;
class QWidget;

// "Cloud Service": the service address and cloud key with a login check, the end-to-end
// encryption password (set once, then only reset), the chat history sync switch, and the
// encryption test tool.
class CloudServiceSettingsPage : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    explicit CloudServiceSettingsPage(QWidget* parent = nullptr);

    QCoro::Task<void> init();
    QCoro::Task<void> login();
    QCoro::Task<void> saveAll();
    QCoro::Task<void> resetPassword();
    QCoro::Task<void> setSync(bool on);
    QCoro::Task<void> encrypt();
    QCoro::Task<void> decrypt();
    // The scan button of the cloud key field: the QR page's text, its key put into the field.
    void scanCloudKey();
    // The test tools refused for want of an E2EE password: to the account tab, where it is set.
    void leadToPassword(const QString& refusal);
    // Shown once after a password was saved: the password (hidden at first), its QR code,
    // Copy, "Download as TXT" (a 0600 file where the user picks), Share (as text), Close.
    QCoro::Task<void> showPasswordDialog(QString password);

private:
    void showAccountState();
    QWidget* buildAccountTab();
    QWidget* buildServiceTab();
    QWidget* buildTestTab();

    StorageService storage_;
    CloudAccount* account_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLineEdit* baseUrl_ = nullptr;
    QLineEdit* cloudKey_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    QWidget* e2eeBox_ = nullptr;
    QLabel* resetNote_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* generate_ = nullptr;
    SwitchTile* sync_ = nullptr;
    QAction* scanAction_ = nullptr;
    QToolButton* barSave_ = nullptr;
    QPlainTextEdit* encInput_ = nullptr;
    QLineEdit* encNonce_ = nullptr;
    QPlainTextEdit* encResult_ = nullptr;
    QPlainTextEdit* decInput_ = nullptr;
    QLineEdit* decNonce_ = nullptr;
    QPlainTextEdit* decResult_ = nullptr;
    std::optional<QString> userId_;
    bool passwordSet_ = false;
};
