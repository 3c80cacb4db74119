#include "ui/cloud/CloudServiceSettingsPage.h"

#include "core/apiconfig/ApiConfigExchange.h"
#include "core/cloud/CloudAccount.h"
#include "core/cloud/E2eeCrypto.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/platform/Platform.h"
#include "ui/apiconfig/QRScanPage.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwitchTile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QToolButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QLabel* heading(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QPlainTextEdit* area(QWidget* parent, const QString& hint, bool readOnly)
{
    auto* e = new QPlainTextEdit(parent);
    e->setPlaceholderText(hint);
    e->setReadOnly(readOnly);
    e->setMinimumHeight(e->fontMetrics().lineSpacing() * 5 + 12);
    return e;
}

// A show/hide button at the end of a secret field.
void addRevealButton(QLineEdit* field)
{
    QAction* eye = field->addAction(LineIcons::icon(QStringLiteral("eye"), Qt::white, 18), QLineEdit::TrailingPosition);
    eye->setText(tx("Show/Hide", "显示/隐藏"));
    eye->setToolTip(eye->text());
    QObject::connect(eye, &QAction::triggered, field, [field] {
        field->setEchoMode(field->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    });
}

// A cloud action that failed: what failed, in its own words, then why (the status and what
// the service said), the what told once.
QString cloudFailure(const QString& what, const QString& why)
{
    return why.isEmpty() ? what : withPrefix(what + QStringLiteral(": "), why);
}

// The base address field, trimmed, when it may be used; else the refusal is shown.
std::optional<QString> checkedBaseUrl(const QLineEdit* field)
{
    const QString base = field->text().trimmed();
    if (base.isEmpty()) {
        ToastUtils::showError(tx("Please enter cloud server base URL first", "请先填写云服务器地址"));
        return std::nullopt;
    }
    if (!CloudAccount::isAllowedCloudUrl(base)) {
        ToastUtils::showError(tx("Cloud URL domain must be under security domain list", "云服务器域名不在安全白名单内"));
        return std::nullopt;
    }
    return base;
}

// A result of the encryption test tool: into its field with the success toast, or the refusal
// (an empty input is a warning, anything else an error).
void showToolResult(const CloudAccount::ToolResult& r, QPlainTextEdit* field, const QString& success)
{
    if (!r.ok) {
        if (r.text == tx("Input Content", "输入内容")) ToastUtils::showWarning(r.text);
        else ToastUtils::showError(r.text);
        return;
    }
    field->setPlainText(r.text);
    ToastUtils::showInfo(success);
}

void copyButton(QVBoxLayout* col, QPlainTextEdit* field, QWidget* parent)
{
    auto* b = new QPushButton(tx("Copy Result", "复制结果"), parent);
    QObject::connect(b, &QPushButton::clicked, parent, [field] {
        if (field->toPlainText().isEmpty()) return;
        QApplication::clipboard()->setText(field->toPlainText());
        ToastUtils::showInfo(tx("Copy Result", "复制结果"));
    });
    col->addWidget(b);
}
} // namespace

CloudServiceSettingsPage::CloudServiceSettingsPage(QWidget* parent) : QWidget(parent), account_(new CloudAccount(SecretStore::instance(), this))
{
    QWidget* body = SettingsPageFrame::wrap(this, tx("Cloud Service", "云服务"));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(body);
    tabs_->setObjectName(QStringLiteral("cloudTabs"));
    // The tabs lie on the page's own ground, as every settings page does.
    tabs_->setDocumentMode(true);
    tabs_->addTab(buildAccountTab(), tx("Account Settings", "账号设置"));
    tabs_->addTab(buildServiceTab(), tx("Service Settings", "服务设置"));
    tabs_->addTab(buildTestTab(), tx("E2EE Test", "加解密测试"));
    col->addWidget(tabs_);
    QPointer<CloudServiceSettingsPage> self(this);
    // The bar's "Save" belongs to the account tab and shows only with it.
    if (auto* bar = findChild<QWidget*>(QStringLiteral("pageBar")); bar && bar->layout()) {
        barSave_ = new QToolButton(bar);
        barSave_->setObjectName(QStringLiteral("barSave"));
        barSave_->setText(tx("Save", "保存"));
        barSave_->setAutoRaise(true);
        bar->layout()->addWidget(barSave_);
        connect(barSave_, &QToolButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->saveAll()); });
        connect(tabs_, &QTabWidget::currentChanged, barSave_, [this](int i) { barSave_->setVisible(i == 0); });
    }
    QTimer::singleShot(0, this, [self] { if (self) AppErrorHandler::spawn(self->init()); });
}

QWidget* CloudServiceSettingsPage::buildAccountTab()
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    QLabel* baseUrlLabel = heading(tx("Cloud API Base URL", "云服务器 API 基础 URL"), w);
    col->addWidget(baseUrlLabel);
    baseUrl_ = new QLineEdit(w);
    baseUrlLabel->setBuddy(baseUrl_); // read by its heading, not its hint
    baseUrl_->setObjectName(QStringLiteral("cloudBaseUrl"));
    baseUrl_->setPlaceholderText(QStringLiteral("cloud service base url"));
    col->addWidget(baseUrl_);
    QLabel* keyLabel = heading(QStringLiteral("CloudKey"), w);
    col->addWidget(keyLabel);
    cloudKey_ = new QLineEdit(w);
    keyLabel->setBuddy(cloudKey_);
    cloudKey_->setObjectName(QStringLiteral("cloudKey"));
    cloudKey_->setEchoMode(QLineEdit::Password);
    cloudKey_->setPlaceholderText(tx("Enter CloudKey", "请输入 CloudKey"));
    addRevealButton(cloudKey_);
    scanAction_ = cloudKey_->addAction(LineIcons::icon(QStringLiteral("qr"), Qt::white, 18), QLineEdit::TrailingPosition);
    scanAction_->setObjectName(QStringLiteral("scanCloudKey"));
    scanAction_->setText(tx("Scan QR Import", "扫码导入"));
    scanAction_->setToolTip(scanAction_->text());
    col->addWidget(cloudKey_);
    loginButton_ = new QPushButton(tx("Login Cloud Server", "登录云服务器"), w);
    loginButton_->setObjectName(QStringLiteral("cloudLogin"));
    col->addWidget(loginButton_);

    e2eeBox_ = new QWidget(w);
    auto* e = new QVBoxLayout(e2eeBox_);
    e->setContentsMargins(0, 0, 0, 0);
    e->addWidget(heading(tx("End-to-End Encryption Password", "端到端加密密码"), e2eeBox_));
    resetNote_ = new QLabel(tx("Original password is not viewable; only reset is allowed.", "原密码不可查看，仅可重置。"), e2eeBox_);
    resetNote_->setWordWrap(true);
    e->addWidget(resetNote_);
    resetButton_ = new QPushButton(tx("Reset Password", "重置密码"), e2eeBox_);
    resetButton_->setObjectName(QStringLiteral("resetE2ee"));
    e->addWidget(resetButton_);
    auto* row = new QHBoxLayout;
    password_ = new QLineEdit(e2eeBox_);
    password_->setObjectName(QStringLiteral("e2eePassword"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(tx("Enter a password to set", "输入密码以设置"));
    addRevealButton(password_);
    generate_ = new QPushButton(tx("Generate", "生成"), e2eeBox_);
    generate_->setToolTip(tx("Generate", "生成"));
    row->addWidget(password_, 1);
    row->addWidget(generate_);
    e->addLayout(row);
    col->addWidget(e2eeBox_);
    auto* save = new QPushButton(tx("Save", "保存"), w);
    save->setObjectName(QStringLiteral("cloudSave"));
    col->addWidget(save);
    col->addStretch();
    scroll->setWidget(w);

    QPointer<CloudServiceSettingsPage> self(this);
    connect(loginButton_, &QPushButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->login()); });
    connect(resetButton_, &QPushButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->resetPassword()); });
    connect(generate_, &QPushButton::clicked, this, [self] { if (self) self->password_->setText(E2eeCrypto::generatePassword()); });
    connect(save, &QPushButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->saveAll()); });
    connect(scanAction_, &QAction::triggered, this, [self] { if (self) self->scanCloudKey(); });
    return scroll;
}

QWidget* CloudServiceSettingsPage::buildServiceTab()
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    sync_ = new SwitchTile(tx("Chat history sync", "聊天记录同步"), QString(), w);
    sync_->setObjectName(QStringLiteral("cloudSyncSwitch"));
    col->addWidget(sync_);
    col->addStretch();
    QPointer<CloudServiceSettingsPage> self(this);
    sync_->onToggled = [self](bool on) { if (self) AppErrorHandler::spawn(self->setSync(on)); };
    return w;
}

QWidget* CloudServiceSettingsPage::buildTestTab()
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->addWidget(heading(tx("E2EE Encryption/Decryption Tool", "端到端加密/解密工具"), w));
    auto* sub = new QTabWidget(w);
    auto* enc = new QWidget;
    auto* ec = new QVBoxLayout(enc);
    ec->addWidget(new QLabel(tx("Input Content", "输入内容"), enc));
    encInput_ = area(enc, tx("Paste content here...", "在此粘贴内容..."), false);
    encInput_->setProperty("kivelNotInput", true); // a scratch pad of the test tool, not a setting
    encInput_->setObjectName(QStringLiteral("encInput"));
    ec->addWidget(encInput_);
    auto* nl = new QLabel(tx("Nonce (Base64, auto generate if empty)", "Nonce (Base64, 留空自动生成)"), enc);
    nl->setWordWrap(true);
    ec->addWidget(nl);
    encNonce_ = new QLineEdit(enc);
    encNonce_->setProperty("kivelNotInput", true); // a scratch pad of the test tool, not a setting
    encNonce_->setPlaceholderText(tx("Leave empty to auto generate 12 bytes random nonce", "留空将自动生成12字节随机nonce"));
    ec->addWidget(encNonce_);
    auto* eb = new QPushButton(tx("Encrypt", "加密"), enc);
    eb->setObjectName(QStringLiteral("encButton"));
    ec->addWidget(eb);
    ec->addWidget(new QLabel(tx("Result", "结果"), enc));
    encResult_ = area(enc, QString(), true);
    encResult_->setObjectName(QStringLiteral("encResult"));
    ec->addWidget(encResult_);
    copyButton(ec, encResult_, enc);
    sub->addTab(enc, tx("Encrypt", "加密"));

    auto* dec = new QWidget;
    auto* dc = new QVBoxLayout(dec);
    dc->addWidget(new QLabel(tx("Input Content", "输入内容"), dec));
    decInput_ = area(dec, tx("Paste content here...", "在此粘贴内容..."), false);
    decInput_->setProperty("kivelNotInput", true); // a scratch pad of the test tool, not a setting
    decInput_->setObjectName(QStringLiteral("decInput"));
    dc->addWidget(decInput_);
    dc->addWidget(new QLabel(tx("Nonce (Base64)", "nonce (Base64)"), dec));
    decNonce_ = new QLineEdit(dec);
    decNonce_->setProperty("kivelNotInput", true); // a scratch pad of the test tool, not a setting
    decNonce_->setPlaceholderText(tx("Enter nonce (Base64)", "输入nonce (Base64)"));
    dc->addWidget(decNonce_);
    auto* db = new QPushButton(tx("Decrypt", "解密"), dec);
    db->setObjectName(QStringLiteral("decButton"));
    dc->addWidget(db);
    dc->addWidget(new QLabel(tx("Result", "结果"), dec));
    decResult_ = area(dec, QString(), true);
    decResult_->setObjectName(QStringLiteral("decResult"));
    dc->addWidget(decResult_);
    copyButton(dc, decResult_, dec);
    sub->addTab(dec, tx("Decrypt", "解密"));
    col->addWidget(sub);
    QPointer<CloudServiceSettingsPage> self(this);
    connect(eb, &QPushButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->encrypt()); });
    connect(db, &QPushButton::clicked, this, [self] { if (self) AppErrorHandler::spawn(self->decrypt()); });
    return w;
}

void CloudServiceSettingsPage::showAccountState()
{
    loginButton_->setVisible(!userId_);
    e2eeBox_->setVisible(bool(userId_));
    resetNote_->setVisible(passwordSet_);
    resetButton_->setVisible(passwordSet_);
    password_->setVisible(!passwordSet_);
    generate_->setVisible(!passwordSet_);
}

QCoro::Task<void> CloudServiceSettingsPage::init()
{
    QPointer<CloudServiceSettingsPage> self(this);
    baseUrl_->setText(storage_.getCloudApiBaseUrl());
    try {
        auto r = SecretStore::instance()->read(QStringLiteral("cloud_key"));
        const auto key = co_await std::move(r);
        if (!self) co_return;
        cloudKey_->setText(key.value_or(QString()));
        bool retired = false;
        auto st = account_->loadE2eeState(&retired);
        passwordSet_ = co_await std::move(st);
        if (!self) co_return;
        if (retired)
            ToastUtils::showWarning(tx("After reset, only new sync content is affected, and existing cloud data will be cleared.",
                                       "重置后仅对新的同步内容生效，并会清空云端已有数据。"));
    } catch (const std::exception& e) {
        if (!self) co_return;
        ToastUtils::showError(errorText(e));
    }
    sync_->setChecked(storage_.getCloudChatSyncEnabled());
    showAccountState();
    // The stored account is no input of the user's; what is typed over it is.
    rememberTypedInput(this);
}

QCoro::Task<void> CloudServiceSettingsPage::login()
{
    QPointer<CloudServiceSettingsPage> self(this);
    const auto checked = checkedBaseUrl(baseUrl_);
    if (!checked) co_return;
    const QString base = *checked;
    const QString key = cloudKey_->text().trimmed();
    if (key.isEmpty()) {
        ToastUtils::showError(tx("Enter CloudKey", "请输入 CloudKey"));
        co_return;
    }
    auto f = account_->fetchUserInfo(base, key);
    const CloudAccount::Answer me = co_await std::move(f);
    if (!self) co_return;
    if (me.ok() && me.account) {
        userId_ = jsonToString((*me.account)["id"]);
        ToastUtils::showInfo(tx("Logged in to cloud server", "云服务器登录成功"));
    } else {
        ToastUtils::showError(cloudFailure(tx("Failed to login to cloud server", "云服务器登录失败"), me.failure));
    }
    showAccountState();
}

QCoro::Task<void> CloudServiceSettingsPage::saveAll()
{
    QPointer<CloudServiceSettingsPage> self(this);
    const auto checked = checkedBaseUrl(baseUrl_);
    if (!checked) co_return;
    const QString base = *checked;
    try {
        storage_.setCloudApiBaseUrl(base);
        auto w = SecretStore::instance()->write(QStringLiteral("cloud_key"), cloudKey_->text().trimmed());
        co_await std::move(w);
        if (!self) co_return;
        const QString pw = password_->isVisible() ? password_->text() : QString();
        if (!pw.isEmpty()) {
            if (!userId_) {
                ToastUtils::showWarning(tx("Please login cloud server first", "请先登录云服务器"));
                co_return;
            }
            auto s = account_->saveE2eePassword(pw, *userId_);
            co_await std::move(s);
            if (!self) co_return;
            passwordSet_ = true;
            password_->clear();
            rememberTypedInput(this);
            ToastUtils::showInfo(tx("Encryption parameters saved", "加密参数已保存"));
            showAccountState();
            auto d = showPasswordDialog(pw);
            co_await std::move(d);
            co_return;
        }
        rememberTypedInput(this);
        ToastUtils::showInfo(tx("Settings saved", "设置已保存"));
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(errorText(e));
    }
}

QCoro::Task<void> CloudServiceSettingsPage::resetPassword()
{
    QPointer<CloudServiceSettingsPage> self(this);
    auto ask = Dialogs::confirm(this, tx("Confirm Reset", "确认重置"),
                                tx("After reset, only new sync content is affected, and existing cloud data will be cleared.", "重置后仅对新的同步内容生效，并会清空云端已有数据。"),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    try {
        auto r = account_->resetE2eePassword();
        co_await std::move(r);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(errorText(e));
        co_return;
    }
    if (!self) co_return;
    passwordSet_ = false;
    showAccountState();
    const QString base = baseUrl_->text().trimmed();
    if (base.isEmpty() || !CloudAccount::isAllowedCloudUrl(base)) co_return;
    auto clear = Dialogs::confirm(this, tx("Clear Cloud Data?", "清空云端数据？"),
                                  tx("Do you also want to delete all data from the cloud? This action cannot be undone.", "是否同时删除云端所有数据？此操作无法撤销。"),
                                  tx("Yes", "是"), tx("No", "否"));
    const bool wipe = co_await std::move(clear);
    if (!self || !wipe) co_return;
    auto c = account_->clearAll(base, cloudKey_->text());
    const CloudAccount::Answer cleared = co_await std::move(c);
    if (!self) co_return;
    if (cleared.ok()) ToastUtils::showInfo(tx("Cloud data cleared", "已清空云端数据"));
    else ToastUtils::showWarning(cloudFailure(tx("Failed to clear cloud data, please try again", "无法清空云端数据，请稍后重试"), cleared.failure), 5000);
}

QCoro::Task<void> CloudServiceSettingsPage::setSync(bool on)
{
    QPointer<CloudServiceSettingsPage> self(this);
    // Whatever happens, the switch ends showing what is stored.
    try {
        if (on) {
            bool valid = false;
            const QString base = baseUrl_->text().trimmed();
            if (!base.isEmpty() && CloudAccount::isAllowedCloudUrl(base) && !cloudKey_->text().trimmed().isEmpty()) {
                auto r = SecretStore::instance()->read(QStringLiteral("e2ee_params"));
                const auto params = co_await std::move(r);
                if (!self) co_return;
                valid = params && !params->isEmpty();
            }
            if (!valid) {
                sync_->setChecked(storage_.getCloudChatSyncEnabled());
                ToastUtils::showError(tx("Please complete each item in Account Settings first", "请先完善账号设置中的每一项"));
                co_return;
            }
        }
        storage_.setCloudChatSyncEnabled(on);
    } catch (const std::exception& e) {
        if (!self) co_return;
        sync_->setChecked(storage_.getCloudChatSyncEnabled());
        ToastUtils::showError(errorText(e));
        co_return;
    }
    sync_->setChecked(storage_.getCloudChatSyncEnabled());
    ToastUtils::showInfo(tx("Settings saved", "设置已保存"));
}

QCoro::Task<void> CloudServiceSettingsPage::encrypt()
{
    QPointer<CloudServiceSettingsPage> self(this);
    CloudAccount::ToolResult r;
    try {
        auto t = account_->testEncrypt(encInput_->toPlainText(), encNonce_->text());
        r = co_await std::move(t);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(errorText(e));
        co_return;
    }
    if (!self) co_return;
    if (r.noPassword) {
        leadToPassword(r.text);
        co_return;
    }
    showToolResult(r, encResult_,
                   encNonce_->text().trimmed().isEmpty()
                       ? tx("Encryption successful", "加密成功")
                       : tx("Encryption successful (a chosen nonce is shown with a one-time test key, never with your E2EE key)",
                            "加密成功（自选 nonce 只用一次性测试密钥加密，不会用您的端到端密钥）"));
}

QCoro::Task<void> CloudServiceSettingsPage::decrypt()
{
    QPointer<CloudServiceSettingsPage> self(this);
    CloudAccount::ToolResult r;
    try {
        auto t = account_->testDecrypt(decInput_->toPlainText(), decNonce_->text());
        r = co_await std::move(t);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(errorText(e));
        co_return;
    }
    if (!self) co_return;
    if (r.noPassword) {
        leadToPassword(r.text);
        co_return;
    }
    showToolResult(r, decResult_, tx("Decryption successful", "解密成功"));
}

void CloudServiceSettingsPage::leadToPassword(const QString& refusal)
{
    // The password field shows on the account tab only once logged in: the way there is shown.
    tabs_->setCurrentIndex(0);
    if (userId_) {
        password_->isVisible() ? password_->setFocus(Qt::OtherFocusReason) : resetButton_->setFocus(Qt::OtherFocusReason);
        ToastUtils::showError(refusal);
        return;
    }
    (cloudKey_->text().trimmed().isEmpty() ? static_cast<QWidget*>(cloudKey_) : loginButton_)->setFocus(Qt::OtherFocusReason);
    ToastUtils::showError(refusal + QLatin1Char(' ')
                          + tx("Log in to the cloud server there: the \"End-to-End Encryption Password\" field shows once you are logged in.",
                               "请先在此登录云服务器：登录后会显示“端到端加密密码”一栏。"));
}

void CloudServiceSettingsPage::scanCloudKey()
{
    std::optional<QString> text;
    try {
        text = QRScanPage::scan(this);
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Scan Failed", "扫码失败") + QStringLiteral(": ") + errorText(e));
        return;
    }
    if (!text || text->isEmpty()) return;
    cloudKey_->setText(CloudAccount::extractCloudKey(*text));
    ToastUtils::showInfo(tx("Import Success", "导入成功"));
}

QCoro::Task<void> CloudServiceSettingsPage::showPasswordDialog(QString password)
{
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("End-to-End Encryption Password", "端到端加密密码"));
    d->setObjectName(QStringLiteral("e2eePasswordDialog"));
    d->addText(tx("This password will not be shown again. Please save it.", "该密码不会再次显示，请妥善保存。"));
    auto* row = new QHBoxLayout;
    auto* shown = new QLabel(QStringLiteral("********"), d->card());
    shown->setObjectName(QStringLiteral("e2eePasswordText"));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shown->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    shown->setWordWrap(true);
    auto* reveal = new QToolButton(d->card());
    reveal->setObjectName(QStringLiteral("e2eePasswordReveal"));
    reveal->setIcon(LineIcons::icon(QStringLiteral("eye"), Qt::white, 18));
    reveal->setToolTip(tx("Show/Hide", "显示/隐藏"));
    reveal->setCheckable(true);
    connect(reveal, &QToolButton::toggled, shown, [shown, password](bool on) { shown->setText(on ? password : QStringLiteral("********")); });
    row->addWidget(shown, 1);
    row->addWidget(reveal);
    d->body()->addLayout(row);
    try {
        // Drawn at 256 pixels, shown at 200 by 200.
        const QImage code = ApiConfigExchange::qrImage(password, 256);
        auto* qr = new QLabel(d->card());
        qr->setObjectName(QStringLiteral("e2eePasswordQr"));
        qr->setPixmap(QPixmap::fromImage(code).scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        qr->setFixedSize(200, 200);
        d->body()->addWidget(qr, 0, Qt::AlignHCenter);
    } catch (const std::exception&) {
        // No code: the password is still shown and can be copied.
    }
    // These three leave the dialog open; only Close closes it.
    auto* actions = new QHBoxLayout;
    auto* copy = new QPushButton(tx("Copy", "复制"), d->card());
    auto* download = new QPushButton(tx("Download as TXT", "下载为 TXT"), d->card());
    auto* share = new QPushButton(tx("Share", "分享"), d->card());
    for (QPushButton* b : {copy, download, share}) actions->addWidget(b);
    d->body()->addLayout(actions);
    connect(copy, &QPushButton::clicked, d, [password] {
        QApplication::clipboard()->setText(password);
        ToastUtils::showInfo(tx("Success", "成功"));
    });
    connect(download, &QPushButton::clicked, d, [password] {
        // Written only where the user picks, owner-only; never into a temporary folder.
        const auto target = Platform::picker().pickSaveFile(tx("Download as TXT", "下载为 TXT"), CloudAccount::passwordFileName());
        if (!target) return;
        try {
            CloudAccount::writePasswordFile(*target, password);
            ToastUtils::showFileSaved(tx("Password file saved: ", "密码文件已保存: ") + *target, *target);
        } catch (const std::exception& e) {
            ToastUtils::showError(errorText(e));
        }
    });
    connect(share, &QPushButton::clicked, d, [password] {
        // Handed to the platform as text: no clear-text file is made for it.
        const QString text = tx("This is your Kivel end-to-end encryption password. Please keep it safe.", "这是您的 Kivel 端到端加密密码，请妥善保存。")
            + QStringLiteral("\n") + password;
        try {
            const ShareStatus st = Platform::sharer().shareText(text, tx("Kivel Backup File", "Kivel备份文件"));
            if (st == ShareStatus::success) ToastUtils::showInfo(tx("Success", "成功"));
            else if (st == ShareStatus::unavailable) ToastUtils::showError(tx("Sharing is not available", "无法分享"));
        } catch (const std::exception& e) {
            ToastUtils::showError(errorText(e));
        }
    });
    d->addButton(tx("Close", "关闭"), false, PopupDialog::ButtonStyle::filled);
    auto closed = nav->showPopup(d);
    co_await std::move(closed);
}
