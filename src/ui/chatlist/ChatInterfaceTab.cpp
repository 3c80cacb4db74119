#include "ui/chatlist/ChatInterfaceTab.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"

#include "core/chat/ChatRecord.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/framework/Dialogs.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ColorPickerDialog.h"
#include "ui/widgets/ColorSwatch.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwitchTile.h"
#include "ui/widgets/TextStyleColorSelector.h"
#include "ui/widgets/TextStyleFontSelector.h"

#include <QFrame>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
using CR = ChatRecord;



QString percent(double v) { return QString::number(int(v * 100)) + QStringLiteral("%"); }

QColor argb(std::uint32_t c) { return QColor::fromRgba(c); }
} // namespace

ChatInterfaceTab::PickerFn& ChatInterfaceTab::picker()
{
    static PickerFn fn = [](QWidget* context, const QString& title, const QColor& current, const QColor& def,
                            std::function<void(const QColor&)> onReset) {
        return ColorPickerDialog::show(context, current, def, std::move(onReset), title);
    };
    return fn;
}

ChatInterfaceTab::ChatInterfaceTab(ChatSettingsHost* page) : ChatSettingsTab(page)
{
    ChatManagementModel& m = model();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(8);

    // 1: display ratio (with Save).
    col->addLayout(SettingsRows::valueHead(this, ratioLabel_, ratioValue_));
    ratio_ = SettingsRows::slider(m.display.chatDisplayRatio, 30, 100, 90, 1, 0, [this](double v) {
        model().display.chatDisplayRatio = v;
        refresh();
    }, this);
    ratio_->setObjectName(QStringLiteral("ratioSlider"));
    ratio_->nameBy(ratioLabel_);
    col->addWidget(ratio_);
    ratioCaption_ = SettingsRows::caption(this);
    col->addWidget(ratioCaption_);

    // 2: new-topic button (with Save).
    newTopic_ = new SwitchTile(QString(), QString(), this);
    newTopic_->setObjectName(QStringLiteral("newTopicTile"));
    newTopic_->onToggled = [this](bool on) { model().display.allowNewTopic = on; };
    col->addWidget(newTopic_);

    // 3-8: applied at once.
    for (const char* key : {CR::kConciseInputMode, CR::kAutoLaunchLivepage, CR::kShowRoleAvatar, CR::kShowMaskAvatar,
                            CR::kShowRoleName, CR::kShowStatusBar}) {
        auto* tile = new SwitchTile(QString(), QString(), this);
        tile->setObjectName(QString::fromLatin1(key));
        tile->setProperty("kivelNotInput", true); // written at once: nothing to lose on leaving
        tile->onToggled = [this, key](bool on) { page_->saveAtOnce(model().setDisplayAtOnce(key, on)); };
        col->addWidget(tile);
        atOnce_.append({key, tile});
    }

    // 9: background opacity (with Save).
    col->addLayout(SettingsRows::valueHead(this, opacityLabel_, opacityValue_));
    opacity_ = SettingsRows::slider(m.display.backgroundOpacity, 0, 1, 100, 0.01, 2, [this](double v) {
        model().display.backgroundOpacity = v;
        refresh();
    }, this);
    opacity_->setObjectName(QStringLiteral("opacitySlider"));
    opacity_->nameBy(opacityLabel_);
    col->addWidget(opacity_);

    // 10: font size (at once, every step).
    col->addLayout(SettingsRows::valueHead(this, fontLabel_, fontValue_));
    fontSize_ = SettingsRows::slider(m.display.fontSize, 12, 24, 12, 1, 0, [this](double v) {
        page_->saveAtOnce(model().setDisplayAtOnce(CR::kFontSize, Json(v)));
        refresh();
    }, this);
    fontSize_->setObjectName(QStringLiteral("fontSizeSlider"));
    fontSize_->setProperty("kivelNotInput", true); // written at once
    fontSize_->nameBy(fontLabel_);
    col->addWidget(fontSize_);

    // 11-16: bubbles, text colours and fonts (with Save).
    col->addWidget(bubbleRow(true));
    userColors_ = new TextStyleColorSelector(TextStyleColorSelector::Params{}, this);
    userFonts_ = new TextStyleFontSelector(TextStyleFontSelector::Params{}, this);
    col->addWidget(userColors_);
    col->addWidget(userFonts_);
    col->addWidget(bubbleRow(false));
    roleColors_ = new TextStyleColorSelector(TextStyleColorSelector::Params{}, this);
    roleFonts_ = new TextStyleFontSelector(TextStyleFontSelector::Params{}, this);
    col->addWidget(roleColors_);
    col->addWidget(roleFonts_);

    // 17-18: stored defaults of new chats.
    col->addSpacing(8);
    col->addWidget(SettingsRows::divider(this));
    defaultsHeading_ = new QLabel(this);
    defaultsHeading_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    defaultsNote_ = SettingsRows::caption(this);
    col->addWidget(defaultsHeading_);
    col->addWidget(defaultsNote_);
    auto* buttons = new QHBoxLayout;
    saveDefault_ = new QPushButton(this);
    saveDefault_->setObjectName(QStringLiteral("saveDefaultDisplay"));
    ViewBinding::bind(saveDefault_, [b = saveDefault_] {
        const QColor accent = AppTheme::color(AppTheme::scheme().primary);
        b->setIcon(LineIcons::icon(QStringLiteral("save"), accent, 18));
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(accent.name()));
    });
    connect(saveDefault_, &QPushButton::clicked, this, &ChatInterfaceTab::saveAsDefaultDisplaySettings);
    resetDefault_ = new QPushButton(this);
    resetDefault_->setObjectName(QStringLiteral("resetDefaultDisplay"));
    resetDefault_->setIcon(LineIcons::icon(QStringLiteral("restore"), QColor(0xF2, 0xB8, 0xB5), 18));
    resetDefault_->setStyleSheet(QStringLiteral("QPushButton { color: #F2B8B5; }"));
    connect(resetDefault_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(resetToDefaultDisplaySettings()); });
    buttons->addWidget(saveDefault_, 1);
    buttons->addWidget(resetDefault_, 1);
    col->addLayout(buttons);
    col->addStretch(1);
    refresh();
}

QWidget* ChatInterfaceTab::bubbleRow(bool user)
{
    auto* w = new QWidget(this);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 10, 0, 0);
    auto* head = new QHBoxLayout;
    auto* heading = new QLabel(w);
    heading->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto* swatch = new ColorSwatch(QColor(), w);
    swatch->setObjectName(user ? QStringLiteral("userBubbleSwatch") : QStringLiteral("roleBubbleSwatch"));
    connect(swatch, &ColorSwatch::clicked, this, [this, user] { pickBubbleColor(user); });
    heading->setBuddy(swatch); // read as the bubble whose colour it picks
    head->addWidget(heading, 1);
    head->addWidget(swatch);
    v->addLayout(head);
    auto* opLabel = new QLabel(w);
    v->addWidget(opLabel);
    auto* op = SettingsRows::slider(user ? model().display.userBubbleOpacity : model().display.roleBubbleOpacity, 0.1, 1, 90, 0.1, 1,
                      [this, user](double value) {
                          (user ? model().display.userBubbleOpacity : model().display.roleBubbleOpacity) = value;
                          refresh();
                      }, w);
    op->nameBy(opLabel);
    v->addWidget(op);
    (user ? userHeading_ : roleHeading_) = heading;
    (user ? userSwatch_ : roleSwatch_) = swatch;
    (user ? userOpacityLabel_ : roleOpacityLabel_) = opLabel;
    (user ? userOpacity_ : roleOpacity_) = op;
    return w;
}

SwitchTile* ChatInterfaceTab::switchFor(const char* key) const
{
    for (const auto& [k, tile] : atOnce_)
        if (std::strcmp(k, key) == 0) return tile;
    return nullptr;
}

void ChatInterfaceTab::pickBubbleColor(bool user)
{
    DisplaySettings& d = model().display;
    std::uint32_t& color = user ? d.userBubbleColor : d.roleBubbleColor;
    bool& custom = user ? d.useCustomUserBubbleColor : d.useCustomRoleBubbleColor;
    const std::uint32_t def = user ? DisplaySettings::kBlack : DisplaySettings::kBlue;
    QPointer<ChatInterfaceTab> self(this);
    const auto picked = picker()(this, tx("Select color", "选择颜色"), argb(color), argb(def), [&color, &custom, def](const QColor&) {
        color = def;
        custom = false;
    });
    if (!self) return;
    if (picked) {
        color = picked->rgba();
        custom = true;
    }
    refresh();
}

namespace {
using D = DisplaySettings;
// The user's and the role's text look the same in every setting; only the fields differ.
struct TextSide {
    const char* colorsEn;
    const char* colorsZh;
    const char* fontsEn;
    const char* fontsZh;
    std::uint32_t D::*color[5]; // normal, italic, bold, blockquote and nickname background
    bool D::*customColor[5];
    QString D::*font[3]; // normal, italic, bold
    bool D::*customFont[3];
};
const TextSide kUserText = {
    "User message text color", "用户消息文字色", "User message font", "用户消息字体",
    {&D::userTextColor, &D::userItalicTextColor, &D::userBoldTextColor, &D::userBlockquoteBackgroundColor,
     &D::userNicknameBackgroundColor},
    {&D::useCustomUserTextColor, &D::useCustomUserItalicTextColor, &D::useCustomUserBoldTextColor,
     &D::useCustomUserBlockquoteBackgroundColor, &D::useCustomUserNicknameBackgroundColor},
    {&D::userNormalTextFont, &D::userItalicTextFont, &D::userBoldTextFont},
    {&D::useCustomUserNormalTextFont, &D::useCustomUserItalicTextFont, &D::useCustomUserBoldTextFont},
};
const TextSide kRoleText = {
    "Role message text color", "角色消息文字色", "Role message font", "角色消息字体",
    {&D::roleTextColor, &D::roleItalicTextColor, &D::roleBoldTextColor, &D::roleBlockquoteBackgroundColor,
     &D::roleNicknameBackgroundColor},
    {&D::useCustomRoleTextColor, &D::useCustomRoleItalicTextColor, &D::useCustomRoleBoldTextColor,
     &D::useCustomRoleBlockquoteBackgroundColor, &D::useCustomRoleNicknameBackgroundColor},
    {&D::roleNormalTextFont, &D::roleItalicTextFont, &D::roleBoldTextFont},
    {&D::useCustomRoleNormalTextFont, &D::useCustomRoleItalicTextFont, &D::useCustomRoleBoldTextFont},
};
} // namespace

void ChatInterfaceTab::refreshSelectors()
{
    const DisplaySettings& d = model().display;
    QPointer<ChatInterfaceTab> self(this);
    // Each callback stores the colour (or font) with its flag, then redraws.
    auto colorSetter = [self](std::uint32_t D::*c, bool D::*f) {
        return [self, c, f](const QColor& color, bool custom) {
            if (!self) return;
            self->model().display.*c = color.rgba();
            self->model().display.*f = custom;
            self->refresh();
        };
    };
    auto fontSetter = [self](QString D::*n, bool D::*f) {
        return [self, n, f](const QString& name, bool custom) {
            if (!self) return;
            self->model().display.*n = name;
            self->model().display.*f = custom;
            self->refresh();
        };
    };
    auto colors = [&](const TextSide& t) {
        TextStyleColorSelector::Params p;
        p.title = tx(t.colorsEn, t.colorsZh);
        p.normalColor = argb(d.*t.color[0]);
        p.italicColor = argb(d.*t.color[1]);
        p.boldColor = argb(d.*t.color[2]);
        p.showItalic = d.*t.customColor[1];
        p.showBold = d.*t.customColor[2];
        p.onNormalChanged = colorSetter(t.color[0], t.customColor[0]);
        p.onItalicChanged = colorSetter(t.color[1], t.customColor[1]);
        p.onBoldChanged = colorSetter(t.color[2], t.customColor[2]);
        p.blockquoteBackgroundColor = argb(d.*t.color[3]);
        p.onBlockquoteBackgroundChanged = colorSetter(t.color[3], t.customColor[3]);
        p.nicknameBackgroundColor = argb(d.*t.color[4]);
        p.onNicknameBackgroundChanged = colorSetter(t.color[4], t.customColor[4]);
        return p;
    };
    auto fonts = [&](const TextSide& t) {
        TextStyleFontSelector::Params p;
        p.title = tx(t.fontsEn, t.fontsZh);
        p.normalFont = d.*t.font[0];
        p.italicFont = d.*t.font[1];
        p.boldFont = d.*t.font[2];
        p.showItalic = d.*t.customFont[1];
        p.showBold = d.*t.customFont[2];
        p.onNormalChanged = fontSetter(t.font[0], t.customFont[0]);
        p.onItalicChanged = fontSetter(t.font[1], t.customFont[1]);
        p.onBoldChanged = fontSetter(t.font[2], t.customFont[2]);
        return p;
    };
    userColors_->setParams(colors(kUserText));
    roleColors_->setParams(colors(kRoleText));
    userFonts_->setParams(fonts(kUserText));
    roleFonts_->setParams(fonts(kRoleText));
}

void ChatInterfaceTab::refresh()
{
    const DisplaySettings& d = model().display;
    ratioLabel_->setText(tx("Chat display ratio", "聊天显示比例"));
    ratioValue_->setText(QString::number(int(d.chatDisplayRatio)) + QStringLiteral("%"));
    // A stored ratio under the slider's 30 shows at 30 and stays stored until the slider moves.
    ratio_->setValue(d.chatDisplayRatio);
    ratioCaption_->setText(DisplaySettings::ratioCaption(d.chatDisplayRatio));
    newTopic_->setTitle(tx("Show new topic button", "显示新话题按钮"));
    newTopic_->setSubtitle(tx("After enabling, a button will be displayed on the left side of the input box", "开启后在输入框左侧显示按钮"));
    newTopic_->setChecked(d.allowNewTopic);
    struct Texts {
        const char* key;
        const char* titleEn;
        const char* titleZh;
        const char* subEn;
        const char* subZh;
        bool value;
    };
    const Texts texts[] = {
        {CR::kConciseInputMode, "Simple input mode", "输入框简洁模式", "Merge New topic/Regenerate and Sugges into more menu",
         "将左侧“新话题/重新生成”和右侧“建议”合并为更多菜单", d.conciseInputMode},
        {CR::kAutoLaunchLivepage, "Auto Launch LivePage", "自动弹出 LivePage", "Automatically launch LivePage after AI reply is complete",
         "AI回复完成后，如果包含LivePage将自动弹出", d.autoLaunchLivepage},
        {CR::kShowRoleAvatar, "Show role avatar", "显示角色头像", "After enabling, the role avatar will be displayed in the message bubble",
         "在消息气泡中显示发送者的角色头像", d.showRoleAvatar},
        {CR::kShowMaskAvatar, "Show mask avatar", "显示面具头像", "After enabling, the mask avatar will be displayed in the message bubble",
         "在对话启用面具时显示面具头像", d.showMaskAvatar},
        {CR::kShowRoleName, "Show role name", "显示说话人名称", "After enabling, the role name will be displayed in the message bubble",
         "在消息气泡上方显示说话人名称", d.showRoleName},
        {CR::kShowStatusBar, "Show status bar", "显示状态栏", "After enabling, the status bar will be displayed in the message bubble",
         "显示角色状态、属性等信息的状态栏", d.showStatusBar},
    };
    for (const Texts& t : texts) {
        SwitchTile* tile = switchFor(t.key);
        tile->setTitle(tx(t.titleEn, t.titleZh));
        tile->setSubtitle(tx(t.subEn, t.subZh));
        tile->setChecked(t.value);
    }
    opacityLabel_->setText(tx("Background image opacity", "背景图片透明度"));
    opacityValue_->setText(percent(d.backgroundOpacity));
    opacity_->setValue(d.backgroundOpacity);
    fontLabel_->setText(tx("Font size", "文字大小"));
    fontValue_->setText(QString::number(int(d.fontSize)));
    fontSize_->setValue(d.fontSize);
    userHeading_->setText(tx("User message bubble", "用户消息气泡"));
    roleHeading_->setText(tx("Role message bubble", "角色消息气泡"));
    userSwatch_->setColor(argb(d.userBubbleColor));
    roleSwatch_->setColor(argb(d.roleBubbleColor));
    userOpacityLabel_->setText(tx("Opacity", "透明度") + QStringLiteral(" ") + percent(d.userBubbleOpacity));
    roleOpacityLabel_->setText(tx("Opacity", "透明度") + QStringLiteral(" ") + percent(d.roleBubbleOpacity));
    userOpacity_->setValue(d.userBubbleOpacity);
    roleOpacity_->setValue(d.roleBubbleOpacity);
    refreshSelectors();
    defaultsHeading_->setText(tx("Display settings default", "显示设置默认值"));
    defaultsNote_->setText(tx("You can save the current display settings as the default value, and these settings will be "
                              "automatically applied when creating a new conversation.",
                              "可以将当前的显示设置保存为默认值，在创建新对话时会自动应用这些设置。"));
    saveDefault_->setText(tx("Save as default", "设为默认"));
    resetDefault_->setText(tx("Reset to default", "重置默认"));
}

void ChatInterfaceTab::saveAsDefaultDisplaySettings()
{
    try {
        page_->storage()->saveDefaultDisplaySettings(model().display.toDefaultsJson());
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Save default settings failed: ", "保存默认设置失败: ") + errorText(e));
        return;
    }
    ToastUtils::showInfo(tx("Display settings has been set to default", "显示设置已设为默认值"));
}

QCoro::Task<void> ChatInterfaceTab::resetToDefaultDisplaySettings()
{
    QPointer<ChatInterfaceTab> self(this);
    auto ask = Dialogs::confirm(this, tx("Confirm Reset", "确认重置"),
                                tx("Are you sure you want to reset the display settings to the system default value? This will "
                                   "clear all your previous default settings.",
                                   "确定要重置显示设置为系统默认值吗？这将清除您之前保存的默认设置。"),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    try {
        page_->storage()->clearDefaultDisplaySettings();
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Reset to default display settings failed: ", "重置默认设置失败: ") + errorText(e));
        co_return;
    }
    model().resetDisplayToDefaults();
    page_->refreshTabs();
    ToastUtils::showInfo(tx("Reset to default display settings success", "显示设置已重置为默认值"));
}
