/*
 * Builds the settings form of one group chat and passes the choices on to its GroupChatEngine at
 * three different moments. A tap on a mask or API chip reaches the engine at once, the history
 * limits go there when their dialog is saved, and blur, opacity, streaming and the system prompt
 * stay in the page until save sends them together. Leaving without save therefore drops just that
 * last group. The chosen ids in maskId_ and apiId_ decide which chips look checked, and
 * refreshChips copies them to the buttons after a tap. Saving the page and resetting the chat both
 * close it on success.
 */
#include "ui/group/GroupChatSettingsPage.h"

#include "core/chat/ChatRecord.h"
#include "core/common/KivelError.h"
#include "core/group/GroupChatEngine.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/widgets/WrapButton.h"
#include "ui/world/WorldUi.h"

#include <QCheckBox>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Makes a checkable button that knows nothing of its group: Qt flips its mark on a click, and
// refreshChips then sets the mark that the chosen id calls for.
QToolButton* chip(const QString& text, const QString& avatar, bool withAvatar, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setCheckable(true);
    b->setText(text);
    b->setToolTip(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolButtonStyle(withAvatar ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
    if (withAvatar) {
        // The avatar widget is a temporary used to get the picture; the icon holds its own pixmap,
        // so the widget may go at the end of the block.
        AvatarWidget face(avatar, 30);
        b->setIcon(QIcon(face.currentPixmap()));
        b->setIconSize(QSize(30, 30));
    }
    b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid rgba(255,255,255,0.4); border-radius: 16px; padding: 4px 12px; }"
                                    " QToolButton:checked { background: rgba(255,255,255,0.22); border-color: white; font-weight: bold; }"));
    return b;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; margin-top: 12px;"));
    return l;
}

QLabel* note(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 12px;"));
    return l;
}

// Gives no value when the key is missing, is not an object or has no "id". The chip code reads
// that as nothing chosen, which differs from an id that is an empty string.
std::optional<QString> idOf(const Json& record, const char* key)
{
    auto it = record.find(key);
    if (it == record.end() || !it->is_object() || !it->contains("id")) return std::nullopt;
    return jsonString(*it, "id");
}
}

GroupChatSettingsPage::GroupChatSettingsPage(GroupChatEngine* engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    // The engine is used here without a test, so it must not be null on construction. These copies
    // have to be read before build, which gives them to the widgets as first values.
    blur_ = engine->backgroundBlur();
    opacity_ = engine->backgroundOpacity();
    streaming_ = engine->enableStreaming();
    maskId_ = idOf(engine->chatRecord(), "mask");
    apiId_ = idOf(engine->chatRecord(), "api");
    try {
        StorageService s;
        masks_ = s.getMaskConfigs();
        apis_ = s.getApiConfigs();
    } catch (const std::exception& e) {
        // Both lists stay empty; the rest of the page works.
        qWarning().noquote() << "Group chat settings: loading masks and API configurations failed: " + errorText(e);
        masks_ = apis_ = Json::array();
    }
    // A stored value that is not a list is treated as an empty one, so the loops in build and in
    // the tap handlers run over arrays.
    if (!masks_.is_array()) masks_ = Json::array();
    if (!apis_.is_array()) apis_ = Json::array();
    build();
}

QString GroupChatSettingsPage::blurLabel(double v) { return QString::number(v, 'f', 1); }
// Rounding matters because the product can fall just short of a whole number: 0.29 * 100 is
// slightly below 29 in a double, and cutting it off would show 28%.
QString GroupChatSettingsPage::opacityLabel(double v) { return QString::number(std::lround(v * 100)) + QStringLiteral("%"); }

// Reads the limits from the engine on each call, so the text shows what the engine holds and not
// what was typed. Without an engine it is empty.
QString GroupChatSettingsPage::historySummary() const
{
    if (!engine_) return QString();
    return tx("Current settings: each role history message count %1, maximum upstream word count %2",
              "当前设置：每个角色历史消息数 %1，最大上行字数 %2")
        .arg(engine_->historyCount())
        .arg(engine_->maxTokens());
}

QString GroupChatSettingsPage::systemPromptText() const { return prompt_ ? prompt_->text() : QString(); }

void GroupChatSettingsPage::build()
{
    QVBoxLayout* col = WorldPages::formFrame(this, tx("Group chat settings", "群聊设置"), &save_);
    connect(save_, &QPushButton::clicked, this, &GroupChatSettingsPage::save);

    // With no masks the heading is left out too. The API section below is always shown, even with
    // an empty list, since a configuration is required.
    if (!masks_.empty()) {
        col->addWidget(heading(tx("Select mask (optional)", "选择面具（可选）"), this));
        auto* wrap = new QWidget(this);
        auto* flow = new FlowLayout(wrap);
        for (const Json& m : masks_) {
            const QString id = jsonString(m, "id");
            QToolButton* c = chip(jsonString(m, "name"), jsonString(m, "avatar"), true, wrap);
            // The object name carries the id with a prefix, and refreshChips finds the chosen chip
            // by it. Changing the prefix in one place alone would leave the chips unmarked.
            c->setObjectName(QStringLiteral("mask:") + id);
            connect(c, &QToolButton::clicked, this, [this, id] { tapMaskChip(id); });
            flow->addWidget(c);
            maskChips_ << c;
        }
        col->addWidget(wrap);
    }
    col->addWidget(heading(tx("Select API configuration (required)", "选择API配置（必选）"), this));
    auto* apiWrap = new QWidget(this);
    auto* apiFlow = new FlowLayout(apiWrap);
    for (const Json& a : apis_) {
        const QString id = jsonString(a, "id");
        QToolButton* c = chip(jsonString(a, "name"), QString(), false, apiWrap);
        c->setObjectName(QStringLiteral("api:") + id);
        connect(c, &QToolButton::clicked, this, [this, id] { tapApiChip(id); });
        apiFlow->addWidget(c);
        apiChips_ << c;
    }
    col->addWidget(apiWrap);

    auto* history = new WrapButton(tx("Group chat history and tokens settings", "群聊历史消息和上行字数设置"), this);
    history->setObjectName(QStringLiteral("historySettings"));
    connect(history, &QPushButton::clicked, this, &GroupChatSettingsPage::openHistoryDialog);
    col->addSpacing(12);
    col->addWidget(history);
    summary_ = note(historySummary(), this);
    col->addWidget(summary_);

    col->addWidget(heading(tx("Background settings", "背景设置"), this));
    // Created empty; setBlur at the end of build writes the caption with its value. The opacity
    // note below is filled in the same way by setOpacity.
    blurNote_ = note(QString(), this);
    col->addWidget(blurNote_);
    blurSlider_ = SettingsRows::slider(blur_, 0, 20, 20, 1, 1, [this](double v) { setBlur(v); }, this, blurLabel(blur_));
    col->addWidget(blurSlider_);
    opacityNote_ = note(QString(), this);
    col->addWidget(opacityNote_);
    opacitySlider_ = SettingsRows::slider(opacity_, 0, 1, 10, 0.1, 1, [this](double v) { setOpacity(v); }, this, opacityLabel(opacity_));
    col->addWidget(opacitySlider_);

    col->addWidget(heading(tx("AI reply settings", "AI回复设置"), this));
    streamingSwitch_ = new QCheckBox(tx("Streaming output", "流式输出"), this);
    streamingSwitch_->setObjectName(QStringLiteral("streaming"));
    // Set before the signal is connected, so showing the stored value does not count as a change
    // by the user.
    streamingSwitch_->setChecked(streaming_);
    connect(streamingSwitch_, &QCheckBox::toggled, this, [this](bool on) { setStreaming(on); });
    col->addWidget(streamingSwitch_);
    col->addWidget(note(tx("After enabling, AI reply will be displayed word by word, and after disabling, wait for the complete reply",
                           "开启后AI回复将逐字显示，关闭后等待完整回复"),
                        this));

    TextareaWithFullScreen::Params pp;
    pp.labelText = tx("System prompt (optional)", "对话提示词（可选）");
    pp.hintText = tx("System prompt that takes effect in this conversation", "在本对话中生效的系统提示词");
    pp.maxLines = 5;
    prompt_ = new TextareaWithFullScreen(pp, this);
    prompt_->setText(engine_ ? jsonString(engine_->chatRecord(), "system_prompt") : QString());
    col->addSpacing(12);
    col->addWidget(prompt_);

    auto* reset = new WrapButton(tx("Reinitialize chat", "重新初始化聊天"), this);
    reset->setObjectName(QStringLiteral("reset"));
    connect(reset, &QPushButton::clicked, this, &GroupChatSettingsPage::openResetDialog);
    col->addSpacing(16);
    col->addWidget(reset);
    col->addStretch(1);
    // These three calls come last because they use the chips, sliders and notes made above. They
    // mark the stored choice, bring stored values into range and write the two captions.
    refreshChips();
    setBlur(blur_);
    setOpacity(opacity_);
}

void GroupChatSettingsPage::refreshChips()
{
    // With no chosen id each chip is unchecked, and an id that matches no chip has the same
    // effect. setChecked does not emit clicked, so this cannot run the tap handlers again.
    for (QAbstractButton* b : maskChips_) b->setChecked(maskId_ && b->objectName() == QStringLiteral("mask:") + *maskId_);
    for (QAbstractButton* b : apiChips_) b->setChecked(apiId_ && b->objectName() == QStringLiteral("api:") + *apiId_);
}

void GroupChatSettingsPage::tapMaskChip(const QString& id)
{
    if (!engine_) return;
    // The mask is optional, so a second tap on the chosen one removes it, in the page and in the
    // engine.
    if (maskId_ && *maskId_ == id) {
        maskId_.reset();
        engine_->setMask(std::nullopt);
    } else {
        // The engine is given the whole mask record, not just its id. An id that is not in the
        // list changes nothing, and the chips go back to the earlier choice.
        for (const Json& m : masks_)
            if (jsonString(m, "id") == id) {
                maskId_ = id;
                engine_->setMask(m);
                break;
            }
    }
    refreshChips();
}

void GroupChatSettingsPage::tapApiChip(const QString& id)
{
    // The configuration is required: tapping the chosen one keeps it.
    if (!engine_ || (apiId_ && *apiId_ == id)) {
        // The click has already unchecked the chip, so the mark has to be put back although the
        // choice is the same.
        refreshChips();
        return;
    }
    for (const Json& a : apis_)
        if (jsonString(a, "id") == id) {
            apiId_ = id;
            engine_->setApi(a);
            break;
        }
    refreshChips();
}

// The slider's callback and build both come through here, so slider, tooltip and caption show one
// clamped value: 25 becomes 20 and -1 becomes 0. The engine hears of it in save.
void GroupChatSettingsPage::setBlur(double v)
{
    blur_ = std::clamp(v, 0.0, 20.0);
    blurSlider_->setValue(blur_);
    blurSlider_->setToolTip(blurLabel(blur_));
    blurNote_->setText(tx("Background blur strength", "背景模糊强度") + QStringLiteral("  ") + blurLabel(blur_));
}

// Works like setBlur with the range 0 to 1: 0.4 is kept and shown as 40%, while 1.5 becomes 1 and
// shows 100%.
void GroupChatSettingsPage::setOpacity(double v)
{
    opacity_ = std::clamp(v, 0.0, 1.0);
    opacitySlider_->setValue(opacity_);
    opacitySlider_->setToolTip(opacityLabel(opacity_));
    opacityNote_->setText(tx("Background opacity", "背景透明度") + QStringLiteral("  ") + opacityLabel(opacity_));
}

void GroupChatSettingsPage::setStreaming(bool on)
{
    streaming_ = on;
    // The switch's toggled signal calls this method, so it is written just when it differs. A call
    // from code moves the switch, which calls back once and finds nothing left to do.
    if (streamingSwitch_->isChecked() != on) streamingSwitch_->setChecked(on);
}

// Sends the values held by the page in one call. If the engine throws, the error is shown and the
// page stays open with its entries, so the user can try again; it closes just after a successful
// save.
void GroupChatSettingsPage::save()
{
    if (!engine_) return;
    try {
        engine_->saveSettings(blur_, opacity_, streaming_, systemPromptText());
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
        return;
    }
    if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this);
}

// Each field is read by itself, so a bad one does not spoil the other: " 12 " and "" give 12 and
// 5. Text that is no number and a number too large for int both count as failed.
std::pair<int, int> GroupChatSettingsPage::parseHistoryFields(const QString& count, const QString& maxTokens)
{
    bool ok1 = false, ok2 = false;
    const int c = count.trimmed().toInt(&ok1);
    const int m = maxTokens.trimmed().toInt(&ok2);
    return {ok1 ? c : 5, ok2 ? m : 5000};
}

void GroupChatSettingsPage::applyHistoryFields(const QString& count, const QString& maxTokens)
{
    if (!engine_) return;
    const auto [c, m] = parseHistoryFields(count, maxTokens);
    try {
        engine_->saveHistorySettings(c, m);
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
        return;
    }
    // Comes after the save, so the summary reads the limits the engine now holds. After a failure
    // the old summary stays, which is still true.
    summary_->setText(historySummary());
    ToastUtils::showInfo(tx("Group chat settings saved", "群聊设置已保存"));
}

void GroupChatSettingsPage::openHistoryDialog()
{
    if (!engine_) return;
    auto* d = new PopupDialog(tx("Group chat settings", "群聊设置"), true);
    auto addField = [d](const QString& label, const QString& hint, const QString& below, int value, const QString& name) {
        auto* l = new QLabel(label, d->card());
        l->setWordWrap(true);
        d->body()->addWidget(l);
        QLineEdit* f = d->addField(hint, QString::number(value));
        f->setObjectName(name);
        // Lets in digits alone, so no minus sign or decimal point can be typed. Empty text and
        // very long numbers do pass and are dealt with in parseHistoryFields. The field owns its
        // validator.
        f->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), f));
        d->body()->addWidget(note(below, d->card()));
        return f;
    };
    QLineEdit* count = addField(tx("History messages per role", "每个角色的历史消息数量"),
                                tx("Please enter the number of group chat history records (default 20)", "请输入群聊历史消息数（默认20）"),
                                tx("Each role can see the recent message count, it is recommended to set a smaller value",
                                   "每个角色能看到的最近消息数量，建议设置较小值"),
                                engine_->historyCount(), QStringLiteral("historyCount"));
    QLineEdit* tokens = addField(tx("Maximum tokens sent per role", "每个角色的最大上行字数"),
                                 tx("Please enter the maximum number of tokens (default 20000)", "请输入群聊最大上行字数（默认20000）"),
                                 tx("Send the maximum context length to each role, it is recommended to set a smaller value",
                                    "发送给每个角色的最大上下文长度，建议设置较小值"),
                                 engine_->maxTokens(), QStringLiteral("maxTokens"));
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Save", "保存"), QStringLiteral("save"), PopupDialog::ButtonStyle::filled);
    QPointer<GroupChatSettingsPage> self(this);
    connect(d, &PopupDialog::closed, this, [self, count, tokens](const QVariant& v) {
        // Cancel closes with an invalid QVariant, whose text is empty, so just the save button
        // gets past this test.
        if (!self || v.toString() != QLatin1String("save")) return;
        // Both fields live in the dialog's card, so they have to be read here, while the dialog is
        // reporting that it closed, and not kept for later.
        self->applyHistoryFields(count->text(), tokens->text());
    });
    if (Navigator* nav = Navigator::of(this)) {
        // The call's own result is not used: the answer arrives through the closed signal
        // connected above, which is why that connection is made before the popup is shown.
        auto shown = nav->showPopup(d);
        (void)shown;
    }
}

// Resets the chat for the exact word alone: "Reset" or "reset " with a space is refused with a
// warning. The return value is true just when the engine has finished the reset; a wrong word, no
// engine or an exception gives false and leaves the page open.
bool GroupChatSettingsPage::resetWithWord(const QString& word)
{
    if (word != QLatin1String("reset")) {
        ToastUtils::showWarning(tx("Chat record reset failed", "聊天记录重置失败"));
        return false;
    }
    if (!engine_) return false;
    try {
        engine_->resetChat();
    } catch (const std::exception& e) {
        // The user gets a short message and the log gets the cause.
        ToastUtils::showError(tx("Chat record reset failed", "聊天记录重置失败"));
        qWarning().noquote() << "Group chat reset failed: " + errorText(e);
        return false;
    }
    ToastUtils::showInfo(tx("Chat record reset success", "聊天记录已重置"));
    if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this);
    return true;
}

void GroupChatSettingsPage::openResetDialog()
{
    ConfirmWordDialog::Params p;
    p.title = tx("Confirm Reset", "确认重置");
    p.lines = {tx("Please enter \"reset\" to confirm reset the conversation:", "请输入\"reset\"以确认重置对话：")};
    p.hint = p.lines.first();
    p.cancelText = tx("Cancel", "取消");
    p.confirmText = tx("Reset", "重置");
    // The same exact comparison as in resetWithWord, so what the dialog accepts is never refused
    // afterwards.
    p.accepts = [](const QString& typed) { return typed == QLatin1String("reset"); };
    p.wrongWordWarning = tx("Chat record reset failed", "聊天记录重置失败");
    // A true answer stands for the typed word, so the word itself is passed on to meet the check
    // in resetWithWord. Otherwise nothing is reset.
    if (ConfirmWordDialog::ask(window(), p)) resetWithWord(QStringLiteral("reset"));
}
