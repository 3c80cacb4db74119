#include "ui/chatlist/ChatRecordDialog.h"

#include "core/chat/DisplaySettings.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwitchTile.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

QWidget* chipArea(QWidget* parent, FlowLayout*& flow)
{
    auto* w = new QWidget(parent);
    flow = new FlowLayout(w, 8, 8);
    return w;
}
} // namespace

ChatRecordDialog::ChatRecordDialog(SaveCallback onSave, std::optional<QString> preselectedRoleId, QWidget* parent)
    : QWidget(parent), onSave_(std::move(onSave)), preselected_(std::move(preselectedRoleId))
{
    setObjectName(QStringLiteral("pageSurface"));
    setAttribute(Qt::WA_StyledBackground, true);
    buildUi();
    refresh();
    QPointer<ChatRecordDialog> self(this);
    QTimer::singleShot(0, this, [self] { if (self) self->initServices(); });
}

QCoro::Task<void> ChatRecordDialog::open(QWidget* context, SaveCallback onSave, std::optional<QString> preselectedRoleId)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return;
    auto* d = new ChatRecordDialog(std::move(onSave), std::move(preselectedRoleId));
    auto shown = nav->push(d);
    co_await std::move(shown);
}

void ChatRecordDialog::buildUi()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 12, 4);
    closeButton_ = new QToolButton(this);
    closeButton_->setObjectName(QStringLiteral("newChatClose"));
    closeButton_->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 22));
    closeButton_->setIconSize(QSize(22, 22));
    closeButton_->setAutoRaise(true);
    ViewBinding::bind(closeButton_, [this] { closeButton_->setToolTip(tx("Close", "关闭")); });
    connect(closeButton_, &QToolButton::clicked, this, [this] { Navigator::leave(this); });
    Navigator::markBackControl(closeButton_);
    auto* title = new QLabel(this);
    ViewBinding::text(title, [] { return tx("New conversation", "新建对话"); });
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("newChatSave"));
    ViewBinding::text(save_, [] { return tx("Save", "保存"); });
    connect(save_, &QPushButton::clicked, this, [this] { handleSubmit(); });
    bar->addWidget(closeButton_);
    bar->addWidget(title, 1);
    bar->addWidget(save_);
    v->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(16, 8, 16, 24);
    col->setSpacing(10);

    roleSection_ = new QWidget(body);
    auto* rl = new QVBoxLayout(roleSection_);
    rl->setContentsMargins(0, 0, 0, 0);
    roleHeading_ = SettingsRows::heading(roleSection_);
    rl->addWidget(roleHeading_);
    rl->addWidget(chipArea(roleSection_, roleFlow_));
    col->addWidget(roleSection_);

    maskSection_ = new QWidget(body);
    auto* ml = new QVBoxLayout(maskSection_);
    ml->setContentsMargins(0, 8, 0, 0);
    auto* maskHeading = SettingsRows::heading(maskSection_);
    ViewBinding::text(maskHeading, [] { return tx("Select mask (optional)", "选择面具（可选）"); });
    ml->addWidget(maskHeading);
    ml->addWidget(chipArea(maskSection_, maskFlow_));
    col->addWidget(maskSection_);

    auto* apiHeading = SettingsRows::heading(body);
    ViewBinding::text(apiHeading, [] { return tx("Select API configuration (required)", "选择API配置（必选）"); });
    col->addSpacing(8);
    col->addWidget(apiHeading);
    col->addWidget(chipArea(body, apiFlow_));

    TextareaWithFullScreen::Params tp;
    tp.labelText = tx("System prompt (optional)", "对话提示词（可选）");
    tp.hintText = tx("System prompt that takes effect in this conversation", "在本对话中生效的系统提示词");
    tp.maxLines = 3;
    prompt_ = new TextareaWithFullScreen(tp, body);
    prompt_->onChanged = [this](const QString& t) { model_.systemPrompt = t; };
    col->addSpacing(8);
    col->addWidget(prompt_);

    rolePlay_ = new SwitchTile(QString(), QString(), body);
    rolePlay_->setObjectName(QStringLiteral("newChatRolePlay"));
    rolePlay_->onToggled = [this](bool on) {
        model_.setRolePlay(on);
        refresh();
    };
    newTopic_ = new SwitchTile(QString(), QString(), body);
    newTopic_->setObjectName(QStringLiteral("newChatNewTopic"));
    newTopic_->onToggled = [this](bool on) {
        model_.setNewTopicButton(on);
        refresh();
    };
    memory_ = new SwitchTile(QString(), QString(), body);
    memory_->setObjectName(QStringLiteral("newChatMemory"));
    memory_->onToggled = [this](bool on) {
        model_.setLongTermMemory(on);
        refresh();
    };
    col->addWidget(rolePlay_);
    col->addWidget(newTopic_);
    col->addWidget(memory_);

    ratioSection_ = new QWidget(body);
    auto* rs = new QVBoxLayout(ratioSection_);
    rs->setContentsMargins(0, 4, 0, 0);
    QLabel* ratioLabel = nullptr;
    rs->addLayout(SettingsRows::valueHead(ratioSection_, ratioLabel, ratioValue_));
    ViewBinding::text(ratioLabel, [] { return tx("Chat display ratio", "聊天显示比例"); });
    ratio_ = SettingsRows::slider(model_.displayRatio(), 10, 100, 90, 1, 0, [this](double v) {
        model_.setDisplayRatio(v);
        refresh();
    }, ratioSection_);
    ratio_->nameBy(ratioLabel);
    rs->addWidget(ratio_);
    ratioCaption_ = SettingsRows::caption(ratioSection_);
    rs->addWidget(ratioCaption_);
    col->addWidget(ratioSection_);

    groupInfo_ = new QWidget(body);
    groupInfo_->setObjectName(QStringLiteral("groupInfo"));
    groupInfo_->setAttribute(Qt::WA_StyledBackground, true);
    groupInfo_->setStyleSheet(QStringLiteral("#groupInfo { background: #16324A; border-radius: 8px; }"));
    auto* gi = new QHBoxLayout(groupInfo_);
    gi->setContentsMargins(12, 10, 12, 10);
    auto* infoIcon = new QLabel(groupInfo_);
    infoIcon->setPixmap(LineIcons::pixmap(QStringLiteral("info"), QColor(0x90, 0xCA, 0xF9), 20));
    auto* infoText = new QLabel(groupInfo_);
    infoText->setWordWrap(true);
    infoText->setStyleSheet(QStringLiteral("color: #BBDEFB; background: transparent;"));
    ViewBinding::text(infoText, [] {
        return tx("Group chat mode has automatically enabled full screen display, closed long term memory",
                  "群聊模式已自动开启全屏显示，关闭长期记忆");
    });
    gi->addWidget(infoIcon, 0, Qt::AlignTop);
    gi->addWidget(infoText, 1);
    col->addWidget(groupInfo_);
    col->addStretch(1);

    scroll->setWidget(body);
    v->addWidget(scroll, 1);
    ViewBinding::bind(this, [this] {
        rolePlay_->setTitle(tx("Role play mode", "角色扮演模式"));
        newTopic_->setTitle(tx("Show new topic button", "显示新话题按钮"));
        newTopic_->setSubtitle(tx("After enabling, a button will be displayed on the left side of the input box",
                                  "开启后在输入框左侧显示按钮"));
        memory_->setTitle(tx("Enable long-term memory", "开启长期记忆"));
        memory_->setSubtitle(tx("After enabling, AI will remember the previous conversation content", "开启后AI将记住之前的对话内容"));
        refresh();
    });
}

void ChatRecordDialog::initServices()
{
    StorageService storage;
    model_.load(storage, preselected_);
    ratio_->setValue(model_.displayRatio());
    buildChips();
    refresh();
    rememberTypedInput(this);
}

void ChatRecordDialog::buildChips()
{
    roleFlow_->clear();
    maskFlow_->clear();
    apiFlow_->clear();
    roleChips_.clear();
    maskChips_.clear();
    apiChips_.clear();
    for (const Json& r : model_.roles()) {
        const QString avatar = jsonString(r, "avatar");
        auto* chip = new ChoiceChip(jsonString(r, "name"), &avatar, roleSection_);
        chip->setProperty("chipId", jsonString(r, "id"));
        const QString id = jsonString(r, "id");
        connect(chip, &ChoiceChip::clicked, this, [this, id] {
            model_.setRoleChosen(id, !model_.isRoleChosen(id));
            refresh();
        });
        roleFlow_->addWidget(chip);
        roleChips_ << chip;
    }
    for (const Json& m : model_.masks()) {
        const QString avatar = jsonString(m, "avatar");
        auto* chip = new ChoiceChip(jsonString(m, "name"), &avatar, maskSection_);
        const QString id = jsonString(m, "id");
        chip->setProperty("chipId", id);
        connect(chip, &ChoiceChip::clicked, this, [this, id] {
            model_.tapMask(id);
            refresh();
        });
        maskFlow_->addWidget(chip);
        maskChips_ << chip;
    }
    for (const Json& a : model_.apis()) {
        auto* chip = new ChoiceChip(jsonString(a, "name"), nullptr, apiFlow_->parentWidget());
        const QString id = jsonString(a, "id");
        chip->setProperty("chipId", id);
        connect(chip, &ChoiceChip::clicked, this, [this, id] {
            model_.selectApi(id);
            refresh();
        });
        apiFlow_->addWidget(chip);
        apiChips_ << chip;
    }
}

void ChatRecordDialog::refresh()
{
    const bool group = model_.groupMode();
    const int n = int(model_.selectedRoleIds().size());
    roleSection_->setVisible(!model_.roles().empty());
    roleHeading_->setText(group ? tx("Select group chat roles (selected %1 people, group chat mode)", "选择群聊角色（已选择%1个，群聊模式）").arg(n)
                                : tx("Select roles (single or multi)", "选择角色（单选或多选）"));
    maskSection_->setVisible(!model_.masks().empty());
    for (ChoiceChip* c : roleChips_) {
        c->setCheckable(true);
        c->setChecked(model_.isRoleChosen(c->property("chipId").toString()));
    }
    for (ChoiceChip* c : maskChips_) {
        c->setCheckable(true);
        c->setChecked(model_.selectedMaskId() == c->property("chipId").toString());
    }
    for (ChoiceChip* c : apiChips_) {
        c->setCheckable(true);
        c->setChecked(model_.selectedApiId() == c->property("chipId").toString());
    }
    rolePlay_->setVisible(!group && n >= 1);
    rolePlay_->setChecked(model_.rolePlay());
    newTopic_->setVisible(!group);
    newTopic_->setChecked(model_.newTopicButton());
    memory_->setVisible(!group);
    memory_->setChecked(model_.longTermMemory());
    ratioSection_->setVisible(!group);
    const QString percent = QString::number(int(model_.displayRatio())) + QStringLiteral("%");
    ratioValue_->setText(percent);
    ratio_->setValue(model_.displayRatio());
    ratioCaption_->setText(DisplaySettings::ratioCaption(model_.displayRatio()));
    groupInfo_->setVisible(group);
}

bool ChatRecordDialog::handleSubmit()
{
    if (closed_) return false;
    Json record;
    try {
        StorageService storage;
        model_.systemPrompt = prompt_->text();
        record = model_.buildRecord(storage.getDefaultDisplaySettings(), Clock::now(),
                                    QUuid::createUuid().toString(QUuid::WithoutBraces));
        ChatMetaManager::instance().addChatRecord(record);
    } catch (const std::exception& e) {
        qWarning() << "New chat - saving failed:" << e.what();
        ToastUtils::showError(errorText(e));
        return false;
    }
    if (onSave_) onSave_(record);
    close();
    return true;
}

void ChatRecordDialog::close()
{
    if (closed_) return;
    closed_ = true;
    if (Navigator* nav = Navigator::of(this)) nav->popRoute(this);
}
