#include "ui/chatlist/ChatBasicTab.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/prompt/MaskConfig.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/chatlist/ChatSettingsHooks.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/framework/Dialogs.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/SwitchTile.h"

#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* errorLine(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #F2B8B5; font-size: 12px;"));
    l->hide();
    return l;
}
QString signature(const Json& list)
{
    QString s;
    for (const Json& e : list)
        s += jsonString(e, "id") + QLatin1Char('\x1f') + jsonString(e, "name") + QLatin1Char('\x1f') + jsonString(e, "avatar") +
             QLatin1Char('\x1e');
    return s;
}
} // namespace

ChatBasicTab::ChatBasicTab(ChatSettingsHost* page) : ChatSettingsTab(page)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(10);

    idLine_ = new QLabel(this);
    idLine_->setWordWrap(true);
    idLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idLine_->setStyleSheet(QStringLiteral("color: #C9C5CA;"));
    col->addWidget(idLine_);

    auto section = [this, col](QWidget*& sec, QLabel*& head, FlowLayout*& flow) {
        sec = new QWidget(this);
        auto* l = new QVBoxLayout(sec);
        l->setContentsMargins(0, 6, 0, 0);
        head = SettingsRows::heading(sec);
        auto* chips = new QWidget(sec);
        flow = new FlowLayout(chips, 8, 8);
        l->addWidget(head);
        l->addWidget(chips);
        col->addWidget(sec);
    };
    section(roleSection_, roleHeading_, roleFlow_);
    section(maskSection_, maskHeading_, maskFlow_);
    QWidget* apiSection = nullptr;
    section(apiSection, apiHeading_, apiFlow_);

    titleLabel_ = new QLabel(this);
    title_ = new QLineEdit(this);
    title_->setObjectName(QStringLiteral("chatTitleField"));
    titleLabel_->setBuddy(title_); // read as "Chat title", not as its hint
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& t) { model().title = t; });
    col->addSpacing(6);
    col->addWidget(titleLabel_);
    col->addWidget(title_);

    rolePlay_ = new SwitchTile(QString(), QString(), this);
    rolePlay_->setObjectName(QStringLiteral("rolePlayTile"));
    rolePlay_->onToggled = [this](bool on) {
        model().setRolePlay(on);
        page_->refreshTabs();
    };
    stream_ = new SwitchTile(QString(), QString(), this);
    stream_->setObjectName(QStringLiteral("streamTile"));
    stream_->onToggled = [this](bool on) { model().streamEnabled = on; };
    speech_ = new SwitchTile(QString(), QString(), this);
    speech_->setObjectName(QStringLiteral("speechTile"));
    speech_->onToggled = [this](bool on) { model().autoSpeechEnabled = on; };
    col->addWidget(rolePlay_);
    col->addWidget(stream_);
    col->addWidget(speech_);

    col->addLayout(SettingsRows::valueHead(this, referenceLabel_, referenceValue_));
    referenceLabel_->setWordWrap(true);
    reference_ = SettingsRows::slider(model().recentHistoryCount, 0, 20, 20, 1, 0, [this](double v) {
        model().recentHistoryCount = int(v);
        refresh();
    }, this);
    reference_->nameBy(referenceLabel_);
    referenceCaption_ = SettingsRows::caption(this);
    col->addWidget(reference_);
    col->addWidget(referenceCaption_);

    col->addWidget(SettingsRows::divider(this));
    override_ = new SwitchTile(QString(), QString(), this);
    override_->setObjectName(QStringLiteral("overrideTile"));
    override_->onToggled = [this](bool on) {
        model().overrideGlobalSettings = on;
        refresh();
    };
    col->addWidget(override_);

    limits_ = new QWidget(this);
    auto* ll = new QVBoxLayout(limits_);
    ll->setContentsMargins(0, 0, 0, 0);
    auto numberField = [this, ll](QLabel*& label, QLineEdit*& field, QLabel*& suffix, QLabel*& error, const char* name) {
        label = new QLabel(limits_);
        auto* row = new QHBoxLayout;
        field = new QLineEdit(limits_);
        field->setObjectName(QString::fromLatin1(name));
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        suffix = new QLabel(limits_);
        row->addWidget(field, 1);
        row->addWidget(suffix);
        error = errorLine(limits_);
        ll->addWidget(label);
        ll->addLayout(row);
        ll->addWidget(error);
    };
    numberField(maxTokensLabel_, maxTokens_, maxTokensSuffix_, maxTokensError_, "maxTokensField");
    numberField(historyLabel_, historyCount_, historySuffix_, historyCountError_, "historyCountField");
    connect(maxTokens_, &QLineEdit::textEdited, this, [this](const QString& t) {
        model().setMaxTokensText(t);
        maxTokensError_->hide();
    });
    connect(historyCount_, &QLineEdit::textEdited, this, [this](const QString& t) {
        model().setHistoryCountText(t);
        historyCountError_->hide();
    });
    col->addWidget(limits_);

    reinit_ = new QPushButton(this);
    reinit_->setObjectName(QStringLiteral("reinitializeChat"));
    connect(reinit_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(reinitialize()); });
    col->addSpacing(8);
    col->addWidget(reinit_, 0, Qt::AlignLeft);
    col->addStretch(1);
    refresh();
}

void ChatBasicTab::buildChips()
{
    const QString sig = signature(model().roles()) + QLatin1Char('|') + signature(model().masks()) + QLatin1Char('|') +
                        signature(model().apis());
    if (editApi_ && sig == chipsBuiltFor_) return;
    chipsBuiltFor_ = sig;
    roleFlow_->clear();
    maskFlow_->clear();
    apiFlow_->clear();
    roleChips_.clear();
    maskChips_.clear();
    apiChips_.clear();
    auto add = [this](FlowLayout* flow, const Json& entry, bool avatar, QList<ChoiceChip*>& into, std::function<void(QString)> tap) {
        const QString av = jsonString(entry, "avatar");
        auto* chip = new ChoiceChip(jsonString(entry, "name"), avatar ? &av : nullptr, flow->parentWidget());
        chip->setCheckable(true);
        const QString id = jsonString(entry, "id");
        chip->setProperty("chipId", id);
        connect(chip, &ChoiceChip::clicked, this, [tap, id] { tap(id); });
        flow->addWidget(chip);
        into << chip;
    };
    for (const Json& r : model().roles())
        add(roleFlow_, r, true, roleChips_, [this](QString id) {
            model().tapRole(id);
            page_->refreshTabs();
        });
    for (const Json& m : model().masks())
        add(maskFlow_, m, true, maskChips_, [this](QString id) {
            model().tapMask(id);
            page_->refreshTabs();
        });
    for (const Json& a : model().apis())
        add(apiFlow_, a, false, apiChips_, [this](QString id) {
            model().tapApi(id);
            page_->refreshTabs();
        });
    auto iconChip = [this](FlowLayout* flow, const char* icon, const QString& tip, std::function<void()> act) {
        auto* c = ChoiceChip::iconChip(QString::fromLatin1(icon), tip, flow->parentWidget());
        connect(c, &ChoiceChip::clicked, this, act);
        flow->addWidget(c);
        return c;
    };
    iconChip(roleFlow_, "add", tx("Add role", "添加角色"), [this] { AppErrorHandler::spawn(showAddRoleDialog()); });
    editRole_ = iconChip(roleFlow_, "edit", tx("Edit role", "编辑角色"), [this] { AppErrorHandler::spawn(showEditRoleDialog()); });
    iconChip(maskFlow_, "add", tx("Add Mask", "添加面具"), [this] { AppErrorHandler::spawn(showAddMaskDialog()); });
    editMask_ = iconChip(maskFlow_, "edit", tx("Edit Mask", "编辑面具"), [this] { AppErrorHandler::spawn(showEditMaskDialog()); });
    iconChip(apiFlow_, "add", tx("Add API", "添加API"), [this] { showAddApiDialog(); });
    editApi_ = iconChip(apiFlow_, "edit", tx("Edit API", "编辑API"), [this] { showEditApiDialog(); });
}

void ChatBasicTab::refresh()
{
    ChatManagementModel& m = model();
    buildChips();
    idLine_->setText(tx("Conversation ID: ", "当前对话ID：") + m.chatId());
    roleSection_->setVisible(!m.roles().empty());
    maskSection_->setVisible(!m.masks().empty());
    roleHeading_->setText(tx("Select role (optional)", "选择角色（可选）"));
    maskHeading_->setText(tx("Select mask (optional)", "选择面具（可选）"));
    apiHeading_->setText(tx("Select API configuration (required)", "选择API配置（必选）"));
    for (ChoiceChip* c : roleChips_) c->setChecked(m.selectedRoleId == c->property("chipId").toString());
    for (ChoiceChip* c : maskChips_) c->setChecked(m.selectedMaskId == c->property("chipId").toString());
    for (ChoiceChip* c : apiChips_) c->setChecked(m.selectedApiId == c->property("chipId").toString());
    if (editRole_) editRole_->setVisible(m.selectedRoleId.has_value());
    if (editMask_) editMask_->setVisible(m.selectedMaskId.has_value());
    if (editApi_) editApi_->setVisible(m.selectedApiId.has_value());

    titleLabel_->setText(tx("Chat title", "对话标题"));
    title_->setPlaceholderText(tx("Please enter chat title", "请输入对话标题"));
    if (title_->text() != m.title) title_->setText(m.title);

    rolePlay_->setTitle(tx("Role play mode", "角色扮演模式"));
    rolePlay_->setSubtitle(tx("After enabling, AI will play the selected role in the conversation", "开启后AI将扮演所选角色进行对话"));
    rolePlay_->setChecked(m.rolePlay);
    stream_->setTitle(tx("Enable stream output", "启用流式输出"));
    stream_->setSubtitle(tx("After enabling, AI will output the conversation content word by word", "开启后AI将逐字输出对话内容"));
    stream_->setChecked(m.streamEnabled);
    speech_->setTitle(tx("Auto speech", "自动语音播放"));
    const bool speech = m.speechAvailable();
    speech_->setEnabled(speech);
    speech_->setChecked(speech && m.autoSpeechEnabled);
    speech_->setSubtitle(speech ? tx("After enabling, AI will automatically play the voice", "开启后AI回复将自动播放语音")
                                : tx("You need to select a role with voice configuration and an API that supports voice",
                                     "需要选择有语音配置的角色和支持语音的API"));

    referenceLabel_->setText(tx("Knowledge base reference count: ", "知识库引用对话条数："));
    referenceValue_->setText(QString::number(m.recentHistoryCount));
    reference_->setValue(m.recentHistoryCount);
    referenceCaption_->setText(m.recentHistoryCount > 0
                                   ? tx("Reference recent %1 history conversation messages", "引用最近 %1 条历史对话消息").arg(m.recentHistoryCount)
                                   : tx("No reference history message", "不引用历史对话消息"));

    override_->setTitle(tx("Independent Chat Settings", "独立聊天设置"));
    override_->setSubtitle(tx("When enabled, use settings below; otherwise use global settings", "启用后将使用下方设置，否则使用全局设置"));
    override_->setChecked(m.overrideGlobalSettings);
    limits_->setVisible(m.overrideGlobalSettings);
    maxTokensLabel_->setText(tx("Conversation Max Tokens", "对话最大上行字数"));
    maxTokens_->setPlaceholderText(tx("Set max tokens for this conversation (default uses global settings)",
                                      "设置此对话的最大上行字数（默认使用全局设置）"));
    maxTokensSuffix_->setText(QStringLiteral("tokens"));
    historyLabel_->setText(tx("Conversation History Count", "对话历史消息条数"));
    historyCount_->setPlaceholderText(tx("Set history count for this conversation (default uses global settings)",
                                         "设置此对话的历史消息条数（默认使用全局设置）"));
    historySuffix_->setText(tx("", "条"));
    historySuffix_->setVisible(!historySuffix_->text().isEmpty());
    if (maxTokens_->text() != m.maxTokensText) maxTokens_->setText(m.maxTokensText);
    if (historyCount_->text() != m.historyCountText) historyCount_->setText(m.historyCountText);
    reinit_->setText(tx("Reinitialize chat", "重新初始化聊天"));
}

bool ChatBasicTab::validate()
{
    // Only the fields on screen take part.
    if (!model().overrideGlobalSettings) return true;
    const auto e1 = ChatManagementModel::maxTokensError(maxTokens_->text());
    const auto e2 = ChatManagementModel::historyCountError(historyCount_->text());
    maxTokensError_->setText(e1.value_or(QString()));
    maxTokensError_->setVisible(e1.has_value());
    historyCountError_->setText(e2.value_or(QString()));
    historyCountError_->setVisible(e2.has_value());
    return !e1 && !e2;
}

// ---------------------------------------------------------------- the editors

void ChatBasicTab::writeRoles()
{
    try {
        model().takeStoredRoles(page_->storage()->mergeRoleConfigs(model().storedRoles(), model().roles()));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Save role failed: ", "保存角色失败: ") + errorText(e));
    }
}

void ChatBasicTab::writeMasks()
{
    try {
        MaskConfig::List from;
        from.masks = model().storedMasks();
        if (!model().masksReadable()) from.error = QStringLiteral("unreadable");
        model().takeStoredMasks(MaskConfig::save(*page_->storage(), from, model().masks()));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Save mask failed: ", "保存面具失败: ") + errorText(e));
    }
}

void ChatBasicTab::writeApis()
{
    try {
        model().takeStoredApis(page_->storage()->mergeApiConfigs(model().storedApis(), model().apis()));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Save API configuration failed: ", "保存API配置失败: ") + errorText(e));
    }
}

QCoro::Task<void> ChatBasicTab::showAddRoleDialog()
{
    QPointer<ChatBasicTab> self(this);
    auto open = RoleConfigDialog::open(this, Json(), [self](const Json& role) {
        if (!self) return;
        self->model().appendRole(role);
        self->page_->refreshTabs();
        self->writeRoles();
    });
    co_await std::move(open);
}

QCoro::Task<void> ChatBasicTab::showEditRoleDialog()
{
    const Json role = model().selectedRoleEntry();
    if (!role.is_object()) co_return;
    QPointer<ChatBasicTab> self(this);
    auto open = RoleConfigDialog::open(this, role, [self](const Json& edited) {
        if (!self || !self->model().replaceSelectedRole(edited)) return;
        self->page_->refreshTabs();
        self->writeRoles();
    });
    co_await std::move(open);
}

QCoro::Task<void> ChatBasicTab::showAddMaskDialog()
{
    QPointer<ChatBasicTab> self(this);
    auto open = ChatSettingsHooks::instance().editMask(this, Json(), [self](const Json& mask) {
        if (!self) return;
        self->model().appendMask(mask);
        self->page_->refreshTabs();
        self->writeMasks();
    });
    co_await std::move(open);
}

QCoro::Task<void> ChatBasicTab::showEditMaskDialog()
{
    const Json mask = model().selectedMaskEntry();
    if (!mask.is_object()) co_return;
    QPointer<ChatBasicTab> self(this);
    auto open = ChatSettingsHooks::instance().editMask(this, mask, [self](const Json& edited) {
        if (!self || !self->model().replaceSelectedMask(edited)) return;
        self->page_->refreshTabs();
        self->writeMasks();
    });
    co_await std::move(open);
}

void ChatBasicTab::showAddApiDialog()
{
    QPointer<ChatBasicTab> self(this);
    // The dialog may hand over several configurations while it is open: each is added.
    ApiSettingsPage::configDialog()(this, std::nullopt, [self](Json api) {
        if (!self) return;
        self->model().appendApi(api);
        self->page_->refreshTabs();
        self->writeApis();
    });
}

void ChatBasicTab::showEditApiDialog()
{
    const Json api = model().selectedApiEntry();
    if (!api.is_object()) return;
    QPointer<ChatBasicTab> self(this);
    ApiSettingsPage::configDialog()(this, api, [self](Json edited) {
        if (!self || !self->model().replaceSelectedApi(edited)) return;
        self->page_->refreshTabs();
        self->writeApis();
    });
}

QCoro::Task<void> ChatBasicTab::reinitialize()
{
    // The tab lives inside the page: while it does, so does the page.
    QPointer<ChatBasicTab> self(this);
    auto ask = Dialogs::confirmExactWord(this, tx("Confirm Reset", "确认重置"),
                                         tx("Please enter \"reset\" to confirm reset conversation: ", "请输入\"reset\"以确认重置对话："),
                                         tx("Please enter 'reset'", "请输入\"reset\""), QStringLiteral("reset"),
                                         tx("Input incorrect", "输入不正确"), tx("Reset", "重置"), tx("Cancel", "取消"),
                                         QStringLiteral("resetChatDialog"));
    const bool confirmed = co_await std::move(ask);
    if (self && confirmed) self->page_->resetAndClose();
}
