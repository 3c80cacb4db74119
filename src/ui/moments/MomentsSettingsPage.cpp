#include "ui/moments/MomentsSettingsPage.h"

#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/moments/MomentAutoScheduler.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/Navigator.h"
#include "ui/moments/MomentsLogPages.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/SwitchTile.h"
#include "ui/world/WorldUi.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* heading(QWidget* parent, const QString& text)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}
QLabel* note(QWidget* parent, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().onSurfaceVariant))));
    return l;
}
QFrame* box(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("momentsBox"));
    f->setStyleSheet(QStringLiteral("QFrame#momentsBox { background: %1; border-radius: 8px; }").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().surfaceContainerHigh))));
    return f;
}
}

MomentsSettingsPage::MomentsSettingsPage(MomentsSettingsModel::Values values, QString roleId, QString roleName, OnSave onSave,
                                         std::function<void()> onClearMoments, QWidget* parent)
    : QWidget(parent), model_(new MomentsSettingsModel(std::move(values), std::move(roleId), std::move(roleName), std::make_shared<ChatScreenToasts>(), this)),
      onSave_(std::move(onSave)), onClear_(std::move(onClearMoments))
{
    setObjectName(QStringLiteral("momentsSettingsPage"));
    QVBoxLayout* col = WorldPages::formFrame(this, tx("Moments settings", "朋友圈设置"), &save_);
    connect(save_, &QPushButton::clicked, this, [this] { submit(); });

    col->addWidget(heading(this, tx("API Settings", "API设置")));
    col->addWidget(note(this, tx("Select API for moments, if not selected, use the default API", "选择用于生成朋友圈内容的API配置（不选择时使用默认配置）")));
    apiArea_ = new QWidget(this);
    new FlowLayout(apiArea_, 8, 8);
    col->addWidget(apiArea_);

    QLabel* chatsLabel = heading(this, tx("Source Chat", "来源对话"));
    col->addWidget(chatsLabel);
    chats_ = new QComboBox(this);
    chatsLabel->setBuddy(chats_); // read by its heading, not by "Not selected"
    chats_->setObjectName(QStringLiteral("momentsSourceChat"));
    chats_->setPlaceholderText(tx("Not selected (default first dialog)", "未选择（默认第一个对话）"));
    col->addWidget(chats_);
    connect(chats_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0) model_->selectChat(chats_->itemData(i).toString());
    });

    col->addWidget(heading(this, tx("Chat records count", "聊天记录数量")));
    countLabel_ = new QLabel(this);
    col->addWidget(countLabel_);
    EnhancedSlider::Params sp;
    sp.value = model_->values().maxChatRecords;
    sp.min = 5;
    sp.max = 100;
    sp.divisions = 19;
    sp.step = 5;
    sp.decimals = 0;
    sp.label = tx("Max chat records: ", "最大聊天记录: ");
    count_ = new EnhancedSlider(sp, [this](double v) { model_->setMaxChatRecords(v); }, this);
    col->addWidget(count_);

    images_ = new SwitchTile(tx("Generate attached image", "生成配图"), tx("Generate attached image for moments", "为朋友圈动态自动生成配图"), this);
    images_->onToggled = [this](bool on) { model_->setEnableImageGeneration(on); };
    col->addWidget(images_);
    keyArea_ = new QWidget(this);
    auto* keyCol = new QVBoxLayout(keyArea_);
    keyCol->setContentsMargins(0, 0, 0, 0);
    keyCol->addWidget(heading(keyArea_, QStringLiteral("Unsplash Access Key")));
    keyCol->addWidget(note(keyArea_, tx("The API key that fetches high-quality pictures", "用于获取高质量配图的API密钥")));
    key_ = new QLineEdit(keyArea_);
    key_->setObjectName(QStringLiteral("momentsUnsplashKey"));
    key_->setPlaceholderText(tx("Please enter Unsplash Access Key", "请输入Unsplash Access Key"));
    key_->setEchoMode(QLineEdit::Password); // a secret: never shown in the clear on screen
    key_->setText(model_->values().unsplashAccessKey);
    keyCol->addWidget(key_);
    keyError_ = new QLabel(keyArea_);
    keyError_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().error))));
    keyError_->setWordWrap(true);
    keyError_->hide();
    keyCol->addWidget(keyError_);
    QFrame* help = box(keyArea_);
    auto* helpCol = new QVBoxLayout(help);
    QLabel* helpTitle = heading(help, tx("How to get Unsplash Access Key:", "如何获取Unsplash Access Key："));
    helpCol->addWidget(helpTitle);
    helpCol->addWidget(note(help, tx("1. Visit ", "1. 访问 ") + QStringLiteral("https://unsplash.com/developers\n") + tx("2. Create new application", "2. 创建新应用")
                                      + QLatin1Char('\n') + tx("3. Copy Access Key", "3. 复制Access Key")));
    keyCol->addWidget(help);
    col->addWidget(keyArea_);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    col->addWidget(heading(this, tx("Automatic moments", "自动生成朋友圈")));
    auto_ = new SwitchTile(tx("Enable automatic generation", "启用自动生成"),
                           tx("When on, moments can be generated at set times", "开启后可设置定时自动生成朋友圈动态"), this);
    auto_->onToggled = [this](bool on) {
        model_->setAutoEnabled(on);
        MomentAutoScheduler::followSettings();
    };
    col->addWidget(auto_);
    autoArea_ = new QWidget(this);
    // The background times are stored as they change: nothing there is lost on leaving.
    auto_->setProperty("kivelNotInput", true);
    autoArea_->setProperty("kivelNotInput", true);
    auto* autoCol = new QVBoxLayout(autoArea_);
    autoCol->setContentsMargins(0, 0, 0, 0);
    // The periodic task could not be registered: the times below would never be reached.
    backgroundProblem_ = new QLabel(autoArea_);
    backgroundProblem_->setObjectName(QStringLiteral("momentsBackgroundProblem"));
    backgroundProblem_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().error))));
    backgroundProblem_->setWordWrap(true);
    backgroundProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    autoCol->addWidget(backgroundProblem_);
    for (int i = 0; i < 3; ++i) {
        GroupUi& g = groups_[size_t(i)];
        g.box = box(autoArea_);
        auto* gc = new QVBoxLayout(g.box);
        g.on = new SwitchTile(tx("Time slot %1", "时间段 %1").arg(i + 1), QString(), g.box);
        g.on->onToggled = [this, i](bool on) { model_->setGroupEnabled(i, on); };
        gc->addWidget(g.on);
        g.details = new QWidget(g.box);
        auto* dc = new QVBoxLayout(g.details);
        dc->setContentsMargins(0, 0, 0, 0);
        g.time = new QLabel(g.details);
        QFont tf = g.time->font();
        tf.setPointSizeF(tf.pointSizeF() * 1.6);
        tf.setBold(true);
        g.time->setFont(tf);
        dc->addWidget(g.time);
        dc->addWidget(new QLabel(tx("Generation time", "生成时间"), g.details));
        EnhancedSlider::Params hp;
        hp.value = model_->groups()[size_t(i)].hour;
        hp.min = 0;
        hp.max = 24;
        hp.divisions = 48;
        hp.step = 0.5;
        hp.decimals = 1;
        g.hour = new EnhancedSlider(hp, [this, i](double v) { model_->setGroupHour(i, v); }, g.details);
        dc->addWidget(g.hour);
        g.notify = new SwitchTile(tx("Send a desktop notification", "发送本地通知"), QString(), g.details);
        g.notify->onToggled = [this, i](bool on) { model_->setGroupNotify(i, on); };
        dc->addWidget(g.notify);
        gc->addWidget(g.details);
        autoCol->addWidget(g.box);
    }
    QFrame* info = box(autoArea_);
    auto* infoCol = new QVBoxLayout(info);
    infoCol->addWidget(heading(info, tx("Notes", "说明")));
    infoCol->addWidget(note(info, tx("• Background will check periodically, trigger within 1 hour before/after the set time", "• 后台会定期检查，在设定时间的前后1小时内触发") + QLatin1Char('\n')
                                      + tx("• Each time period will only generate once per day", "• 每天每个时间段只会生成一次") + QLatin1Char('\n')
                                      + tx("• A systemd user timer runs the checks, also while Kivel is closed, as long as your user session runs",
                                         "• 检查由 systemd 用户定时器执行，Kivel 关闭时也会进行，只要您的用户会话在运行") + QLatin1Char('\n')
                                      + tx("• Will use current Moments configuration (API, conversation source, etc.) when generating", "• 生成时将使用当前的朋友圈配置（API、对话来源等）")));
    autoCol->addWidget(info);
    auto* logs = new QPushButton(tx("Background logs", "后台执行日志"), autoArea_);
    logs->setObjectName(QStringLiteral("momentsBackgroundLogs"));
    connect(logs, &QPushButton::clicked, this, [this] { MomentsAutoLogPage::show(this); });
    autoCol->addWidget(logs);
    col->addWidget(autoArea_);

    auto* line2 = new QFrame(this);
    line2->setFrameShape(QFrame::HLine);
    col->addWidget(line2);
    auto* clear = new QPushButton(tx("Clear moments", "清空朋友圈"), this);
    clear->setObjectName(QStringLiteral("momentsClear"));
    clear->setStyleSheet(AppTheme::dangerTextCss());
    connect(clear, &QPushButton::clicked, this, [this] { clearMoments(); });
    col->addWidget(clear);
    col->addStretch(1);

    connect(model_, &MomentsSettingsModel::changed, this, &MomentsSettingsPage::sync);
    model_->load();
    sync();
    opened_ = model_->values();
    opened_.unsplashAccessKey = key_->text();
}

bool MomentsSettingsPage::hasUnsavedInput() const
{
    const MomentsSettingsModel::Values& v = model_->values();
    return !closed_
        && (v.maxChatRecords != opened_.maxChatRecords || v.enableImageGeneration != opened_.enableImageGeneration
            || v.selectedApiId != opened_.selectedApiId || v.selectedChatId != opened_.selectedChatId
            || key_->text() != opened_.unsplashAccessKey);
}

QCoro::Task<bool> MomentsSettingsPage::canLeave()
{
    if (!hasUnsavedInput()) co_return true;
    auto ask = DiscardChanges::ask(this);
    co_return co_await std::move(ask);
}

void MomentsSettingsPage::rebuildApis()
{
    auto* layout = apiArea_->layout();
    while (QLayoutItem* it = layout->takeAt(0)) {
        // Later, not at once: the chip being clicked may be the one that asked for this.
        if (QWidget* w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    const Json& apis = model_->apiConfigs();
    if (apis.empty()) {
        layout->addWidget(note(apiArea_, tx("No API configs", "暂无API配置")));
        return;
    }
    for (const Json& a : apis) {
        auto* chip = new ChoiceChip(jsonString(a, "name"), nullptr, apiArea_);
        const QString id = jsonString(a, "id");
        chip->setCheckable(true);
        chip->setChecked(model_->values().selectedApiId == id);
        connect(chip, &ChoiceChip::clicked, this, [this, id] { model_->selectApi(id); });
        layout->addWidget(chip);
    }
}

void MomentsSettingsPage::sync()
{
    if (syncing_) return;
    syncing_ = true;
    rebuildApis();
    const auto& v = model_->values();
    chats_->clear();
    int current = -1;
    for (const Json& c : model_->roleChats()) {
        const QString id = jsonString(c, "id");
        QString title = jsonString(c, "title");
        if (title.isEmpty()) title = id;
        chats_->addItem(title, id);
        if (v.selectedChatId == id) current = chats_->count() - 1;
    }
    chats_->setCurrentIndex(current);
    countLabel_->setText(tx("Max chat records: ", "最大聊天记录: ") + QString::number(v.maxChatRecords));
    count_->setValue(v.maxChatRecords);
    images_->setChecked(v.enableImageGeneration);
    keyArea_->setVisible(v.enableImageGeneration);
    auto_->setChecked(model_->autoEnabled());
    autoArea_->setVisible(model_->autoEnabled());
    const QString problem = MomentAutoScheduler::registrationFailure();
    backgroundProblem_->setText(problem.isEmpty() ? QString()
                                                  : tx("Background generation cannot run: ", "后台生成无法运行: ") + problem);
    backgroundProblem_->setVisible(!problem.isEmpty());
    const auto& s = AppTheme::scheme();
    for (size_t i = 0; i < 3; ++i) {
        const auto& g = model_->groups()[i];
        GroupUi& ui = groups_[i];
        ui.on->setChecked(g.enabled);
        ui.on->setSubtitle(g.enabled ? tx("On", "已启用") : tx("Off", "未启用"));
        ui.details->setVisible(g.enabled);
        ui.time->setText(QStringLiteral("🕒 ") + MomentsSettingsModel::formatHour(g.hour));
        ui.hour->setValue(g.hour);
        ui.notify->setChecked(g.notify);
        // Only the box itself: its labels are frames too and must not get the outline.
        ui.box->setObjectName(QStringLiteral("momentsGroup%1").arg(i));
        ui.box->setStyleSheet(QStringLiteral("QFrame#momentsGroup%3 { background: %1; border-radius: 8px; border: %2; }")
                                  .arg(AppTheme::cssColor(AppTheme::color(s.surfaceContainerHigh)),
                                       g.enabled ? QStringLiteral("1px solid ") + AppTheme::cssColor(AppTheme::color(s.primary)) : QStringLiteral("none"))
                                  .arg(i));
    }
    syncing_ = false;
}

bool MomentsSettingsPage::submit()
{
    if (const auto err = model_->keyError(key_->text())) {
        keyError_->setText(*err);
        keyError_->show();
        return false;
    }
    keyError_->hide();
    const auto values = model_->submit(key_->text());
    if (!values) return false;
    closed_ = true;
    if (onSave_) onSave_(*values);
    if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this);
    return true;
}

void MomentsSettingsPage::clearMoments()
{
    QPointer<MomentsSettingsPage> self(this);
    auto run = [](QPointer<MomentsSettingsPage> self) -> QCoro::Task<void> {
        const QString roleName = self->model_->roleName();
        auto ask = Dialogs::confirmExactWord(self, tx("Confirm clear moments", "确认清空朋友圈"),
                                             UiLanguage::isChinese() ? QStringLiteral("确定要清空 ") + roleName + QStringLiteral(" 的所有朋友圈动态吗？")
                                                                     : QStringLiteral("Confirm clear moments for ") + roleName,
                                             tx("Please enter \"clear\" to confirm clear moments", "请输入\"clear\"以确认清空朋友圈"), QStringLiteral("clear"),
                                             tx("Incorrect confirm word", "确认词不正确"), tx("Clear", "清空"), tx("Cancel", "取消"),
                                             QStringLiteral("momentsClearDialog"));
        const bool yes = co_await std::move(ask);
        if (!self || !yes) co_return;
        auto clear = self->onClear_;
        self->closed_ = true;
        if (Navigator* nav = Navigator::enclosing(self)) nav->popRoute(self);
        if (clear) clear();
    };
    AppErrorHandler::spawn(run(self));
}
