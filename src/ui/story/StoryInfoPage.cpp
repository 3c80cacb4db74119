#include "ui/story/StoryInfoPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/story/StoryUi.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    l->setFont(f);
    return l;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}
} // namespace

StoryInfoPage::StoryInfoPage(const Json& meta, StoryEntry entry, std::function<void(const Json&)> onSave, QWidget* parent)
    : QWidget(parent)
    , model_(meta, entry)
    , entry_(std::move(entry))
    , onSave_(std::move(onSave))
{
    setObjectName(QStringLiteral("storyInfoPage"));
    const StoryUi::Bar bar = StoryUi::frame(this, tx("Story settings", "故事设置"));
    save_ = new QPushButton(tx("Save", "保存"), this);
    save_->setObjectName(QStringLiteral("storyInfoSave"));
    save_->setFlat(true);
    save_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().primary))));
    connect(save_, &QPushButton::clicked, this, &StoryInfoPage::saveAllSettings);
    bar.actions->addWidget(save_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(16, 8, 16, 24);
    v->setSpacing(8);
    v->addWidget(sectionTitle(tx("Basic information", "基本信息"), inner));
    QLabel* nameHead = caption(tx("Name", "名称"), inner);
    v->addWidget(nameHead);
    name_ = new QLineEdit(model_.name, inner);
    nameHead->setBuddy(name_);
    name_->setObjectName(QStringLiteral("storyInfoName"));
    name_->setPlaceholderText(tx("Please enter story name", "请输入故事名称"));
    v->addWidget(name_);
    QLabel* authorHead = caption(tx("Author", "作者"), inner);
    v->addWidget(authorHead);
    author_ = new QLineEdit(model_.author, inner);
    authorHead->setBuddy(author_);
    author_->setPlaceholderText(tx("Please enter author name", "请输入作者名称"));
    v->addWidget(author_);
    QLabel* detailHead = caption(tx("Story description", "故事描述"), inner);
    v->addWidget(detailHead);
    detail_ = new QPlainTextEdit(model_.detail, inner);
    detailHead->setBuddy(detail_);
    detail_->setPlaceholderText(tx("Please enter story description...", "请输入故事详情描述……"));
    detail_->setFixedHeight(detail_->fontMetrics().lineSpacing() * 3 + 16);
    v->addWidget(detail_);
    QLabel* linkHead = caption(tx("Link", "链接"), inner);
    v->addWidget(linkHead);
    link_ = new QLineEdit(model_.link, inner);
    linkHead->setBuddy(link_);
    link_->setObjectName(QStringLiteral("storyInfoLink"));
    link_->setPlaceholderText(tx("Please enter link", "请输入相关链接"));
    v->addWidget(link_);
    v->addWidget(sectionTitle(tx("Story prompt (Optional)", "故事提示词（可选）"), inner));
    TextareaWithFullScreen::Params pp;
    pp.hintText = tx("Please enter story prompt, used to guide AI to generate and rewrite story content",
                     "请输入故事提示词，用于指导AI生成和续写故事内容");
    pp.maxLines = 4;
    pp.fullscreenTitle = tx("Story prompt", "故事提示词");
    prompt_ = new TextareaWithFullScreen(pp, inner);
    prompt_->setText(model_.prompt);
    v->addWidget(prompt_);
    openLink_ = new QPushButton(tx("Open link", "打开链接"), inner);
    openLink_->setObjectName(QStringLiteral("storyInfoOpenLink"));
    openLink_->setVisible(!model_.link.isEmpty());
    connect(link_, &QLineEdit::textChanged, this, [this](const QString& t) { openLink_->setVisible(!t.isEmpty()); });
    connect(openLink_, &QPushButton::clicked, this, &StoryInfoPage::openLink);
    v->addWidget(openLink_);

    auto* rolesHead = new QHBoxLayout;
    rolesHead->addWidget(sectionTitle(tx("Role management", "角色管理"), inner), 1);
    auto* add = new QPushButton(QStringLiteral("+ ") + tx("Add role", "添加角色"), inner);
    add->setObjectName(QStringLiteral("storyInfoAddRole"));
    connect(add, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(showAddRoleDialog()); });
    rolesHead->addWidget(add);
    v->addLayout(rolesHead);
    rolesBox_ = new QVBoxLayout;
    v->addLayout(rolesBox_);
    restart_ = new QPushButton(tx("Restart story", "重新开始故事"), inner);
    restart_->setObjectName(QStringLiteral("storyInfoRestart"));
    restart_->setVisible(false);
    connect(restart_, &QPushButton::clicked, this, [this] {
        if (onRestart_) onRestart_();
        Navigator::leave(this);
    });
    v->addWidget(restart_);

    v->addWidget(sectionTitle(tx("AI generate config", "AI生成配置"), inner));
    v->addWidget(caption(tx("Select API config for story generation", "选择用于故事生成功能的API配置"), inner));
    apiBox_ = new QWidget(inner);
    new FlowLayout(apiBox_, 8, 8);
    v->addWidget(apiBox_);
    QLabel* countHead = caption(tx("Dialogue context count", "对话上下文条数"), inner);
    v->addWidget(countHead);
    const QString countHelp = tx("The number of recent lines the generation reads as context (the last N)", "生成时使用的上下文对话数量（最后N条）");
    v->addWidget(caption(countHelp, inner));
    auto* countRow = new QHBoxLayout;
    auto* countBox = new QLabel(tx("%1 lines", "%1条").arg(model_.contextCount), inner);
    countBox->setObjectName(QStringLiteral("storyInfoContextCount"));
    countBox->setFixedWidth(60);
    countBox->setAlignment(Qt::AlignCenter);
    EnhancedSlider::Params sp;
    sp.value = std::clamp(model_.contextCount, 5, 500);
    sp.min = 5;
    sp.max = 500;
    sp.divisions = 99;
    sp.step = 5;
    sp.decimals = 0;
    sp.label = tx("%1 lines", "%1条").arg(model_.contextCount);
    auto* slider = new EnhancedSlider(sp, [this, countBox](double value) {
        model_.contextCount = int(value);
        countBox->setText(tx("%1 lines", "%1条").arg(model_.contextCount));
    }, inner);
    // Read as its heading and what it counts, not by the count its tip shows.
    slider->nameBy(countHead);
    slider->slider()->setAccessibleDescription(countHelp);
    countRow->addWidget(slider, 1);
    countRow->addWidget(countBox);
    v->addLayout(countRow);
    v->addStretch(1);
    scroll->setWidget(inner);
    bar.column->addWidget(scroll, 1);
    rebuildRoles();
    rebuildApiChips();
    rememberTypedInput(this);
}

void StoryInfoPage::setOnRestart(std::function<void()> onRestart)
{
    onRestart_ = std::move(onRestart);
    restart_->setVisible(bool(onRestart_));
}

void StoryInfoPage::rebuildApiChips()
{
    QLayout* flow = apiBox_->layout();
    while (QLayoutItem* it = flow->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    if (model_.apiConfigs.empty()) {
        auto* none = new QLabel(tx("No API config add first", "暂无API配置，请在设置中添加"), apiBox_);
        none->setStyleSheet(QStringLiteral("color: #BDBDBD;"));
        flow->addWidget(none);
        return;
    }
    for (const Json& c : model_.apiConfigs) {
        const QString id = jsonString(c, "id");
        QString label = jsonString(c, "name");
        if (label.isEmpty()) label = tx("Unnamed Config", "未命名配置");
        auto* chip = new ChoiceChip(label, nullptr, apiBox_);
        chip->setCheckable(true);
        chip->setChecked(model_.hasSelectedApiId && model_.selectedApiId == id);
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            model_.selectedApiId = id;
            model_.hasSelectedApiId = true;
            rebuildApiChips();
        });
        flow->addWidget(chip);
    }
}

void StoryInfoPage::rebuildRoles()
{
    while (QLayoutItem* it = rolesBox_->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    if (model_.storyRoles.empty()) {
        auto* none = new QLabel(tx("No role create role Fisrt", "暂无角色，请先创建角色"), this);
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(QStringLiteral("color: #BDBDBD; background: rgba(158,158,158,0.15); border-radius: 8px; padding: 16px;"));
        rolesBox_->addWidget(none);
        return;
    }
    const QString primary = AppTheme::cssColor(AppTheme::color(AppTheme::scheme().primary));
    for (int i = 0; i < int(model_.storyRoles.size()); ++i) {
        const Json& r = model_.storyRoles[size_t(i)];
        const bool main = StoryDocument::isMain(r);
        auto* card = new QFrame(this);
        card->setObjectName(QStringLiteral("storyRoleCard"));
        card->setStyleSheet(main ? QStringLiteral("QFrame#storyRoleCard { border: 2px solid %1; border-radius: 8px; }").arg(primary)
                                 : QStringLiteral("QFrame#storyRoleCard { border: 1px solid rgba(158,158,158,0.3); border-radius: 8px; }"));
        auto* row = new QHBoxLayout(card);
        row->addWidget(new AvatarWidget(StoryDocument::pick(r, "base64"), 40, false, false, card));
        auto* texts = new QVBoxLayout;
        QString name = StoryDocument::pick(r, "name");
        if (!r.contains("name")) name = tx("Unnamed Role", "未命名角色");
        auto* nameLabel = new ElidedLabel(main ? name + QStringLiteral("  ★ ") + tx("Main role", "主角") : name, card);
        QFont f = nameLabel->font();
        f.setBold(main);
        nameLabel->setFont(f);
        texts->addWidget(nameLabel);
        const QString desp = StoryDocument::pick(r, "desp");
        if (!desp.isEmpty()) {
            auto* d = new ElidedLabel(desp, card);
            d->setMaximumLines(2);
            d->setStyleSheet(QStringLiteral("color: #BDBDBD;"));
            texts->addWidget(d);
        }
        row->addLayout(texts, 1);
        auto* more = new QToolButton(card);
        more->setText(QStringLiteral("⋮"));
        more->setToolTip(tx("More", "更多"));
        more->setAutoRaise(true);
        connect(more, &QToolButton::clicked, this, [this, more, i, main] {
            QMenu m(this);
            QAction* edit = m.addAction(tx("Edit", "编辑"));
            QAction* setMain = main ? nullptr : m.addAction(tx("Set as main role", "设为主角"));
            QAction* remove = m.addAction(tx("Remove", "移除"));
            QAction* chosen = m.exec(more->mapToGlobal(QPoint(0, more->height())));
            if (!chosen) return;
            if (chosen == edit) AppErrorHandler::spawn(showEditRoleDialog(i));
            else if (chosen == setMain) {
                model_.setMainRole(i);
                rebuildRoles();
                ToastUtils::showInfo(tx("Set as main role", "设为主角"));
            } else if (chosen == remove) AppErrorHandler::spawn(removeRole(i));
        });
        row->addWidget(more);
        rolesBox_->addWidget(card);
    }
}

void StoryInfoPage::openLink()
{
    // Only web addresses leave the application; anything else could start a local program.
    const QUrl url(link_->text().trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || !Platform::urls().canOpen(url) || !Platform::urls().open(url)) {
        ToastUtils::showError(tx("Cannot open link", "无法打开链接"));
    }
}

QCoro::Task<void> StoryInfoPage::showAddRoleDialog()
{
    QPointer<StoryInfoPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Add role", "添加角色"));
    d->setObjectName(QStringLiteral("storyAddRoleDialog"));
    if (model_.allRoleConfigs.empty()) {
        d->addText(tx("No role, please create role first", "暂无角色，请先创建角色"));
    } else {
        auto* list = new QListView(d);
        list->setObjectName(QStringLiteral("storyAddRoleList"));
        list->setFixedHeight(400);
        auto* items = new QStandardItemModel(list);
        for (const Json& c : model_.allRoleConfigs) {
            QString name = jsonString(c, "name");
            if (name.isEmpty()) name = tx("Unnamed Role", "未命名角色");
            const QString desp = jsonString(c, "desp");
            const bool already = model_.hasRole(jsonString(c, "id"));
            auto* item = new QStandardItem((already ? QStringLiteral("✓ ") : QString()) + name + (desp.isEmpty() ? QString() : QStringLiteral("\n") + desp.left(120)));
            item->setEditable(false);
            item->setEnabled(!already);
            item->setData(jsonString(c, "avatar"), StoryUi::kAvatarRole);
            items->appendRow(item);
        }
        list->setModel(items);
        StoryUi::drawAvatars(list);
        list->setWordWrap(true);
        list->setIconSize(QSize(40, 40));
        d->body()->addWidget(list);
        connect(list, &QListView::clicked, d, [d](const QModelIndex& i) {
            if (i.flags() & Qt::ItemIsEnabled) d->closeWith(i.row());
        });
    }
    d->addButton(tx("Cancel", "取消"), QVariant());
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    if (!self || !answer.isValid() || answer.typeId() != QMetaType::Int) co_return;
    const int row = answer.toInt();
    if (row < 0 || row >= int(model_.allRoleConfigs.size())) co_return;
    model_.addRole(model_.allRoleConfigs[size_t(row)]);
    rebuildRoles();
    ToastUtils::showInfo(tx("Role added", "角色已添加"));
}

QCoro::Task<void> StoryInfoPage::showEditRoleDialog(int index)
{
    QPointer<StoryInfoPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav || index < 0 || index >= int(model_.storyRoles.size())) co_return;
    const Json r = model_.storyRoles[size_t(index)];
    auto* d = new PopupDialog(tx("Edit role - ", "编辑角色 - ") + StoryDocument::pick(r, "name"));
    d->setObjectName(QStringLiteral("storyEditRoleDialog"));
    auto* h1 = new QLabel(tx("Role description (desp)", "角色描述 (desp)"), d);
    QFont bf = h1->font();
    bf.setBold(true);
    h1->setFont(bf);
    d->body()->addWidget(h1);
    TextareaWithFullScreen::Params p1;
    p1.hintText = tx("Please enter role description...", "请输入角色描述...");
    p1.maxLines = 4;
    p1.fullscreenTitle = tx("Role description", "角色描述");
    auto* desp = new TextareaWithFullScreen(p1, d);
    desp->setText(StoryDocument::pick(r, "desp"));
    d->body()->addWidget(desp);
    auto* h2 = new QLabel(tx("Personality (Personality)", "性格特点 (Personality)"), d);
    h2->setFont(bf);
    d->body()->addWidget(h2);
    TextareaWithFullScreen::Params p2;
    p2.hintText = tx("Please enter personality...", "请输入性格特点...");
    p2.maxLines = 3;
    p2.fullscreenTitle = tx("Personality", "性格特点");
    auto* pers = new TextareaWithFullScreen(p2, d);
    pers->setText(StoryDocument::pick(r, "personality"));
    d->body()->addWidget(pers);
    auto* note = new QLabel(QStringLiteral("ℹ ") + tx("Notes", "说明") + QStringLiteral("\n")
                                + tx("Here you can edit the role settings for the story, which will take precedence over the general role settings. If left blank, the settings from the general role settings will be used.",
                                     "这里编辑的是故事专用的角色设定，会优先于通用角色配置使用。留空则使用通用角色配置中的设定。"),
                            d);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("background: rgba(33,150,243,0.12); border-radius: 8px; padding: 8px;"));
    d->body()->addWidget(note);
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Save", "保存"), QStringLiteral("save"), PopupDialog::ButtonStyle::filled);
    auto texts = std::make_shared<QPair<QString, QString>>();
    connect(d, &PopupDialog::closed, desp, [texts, desp, pers](const QVariant&) { *texts = {desp->text(), pers->text()}; });
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    if (!self || answer.toString() != QLatin1String("save")) co_return;
    model_.updateRole(index, texts->first, texts->second);
    rebuildRoles();
    ToastUtils::showInfo(tx("Role info updated", "角色信息已更新"));
}

QCoro::Task<void> StoryInfoPage::removeRole(int index)
{
    QPointer<StoryInfoPage> self(this);
    if (index < 0 || index >= int(model_.storyRoles.size())) co_return;
    const QString name = StoryDocument::pick(model_.storyRoles[size_t(index)], "name");
    auto ask = Dialogs::confirm(this, tx("Confirm Delete", "确认删除"),
                                UiLanguage::isChinese() ? QStringLiteral("确定要从故事中移除角色\"") + name + QStringLiteral("\"吗？")
                                                        : QStringLiteral("Are you sure you want to remove role \"") + name + QStringLiteral("\" from the story?"),
                                tx("Delete", "删除"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    model_.removeRole(index);
    rebuildRoles();
    ToastUtils::showInfo(tx("Role removed", "角色已移除"));
}

void StoryInfoPage::saveAllSettings()
{
    model_.name = name_->text();
    model_.author = author_->text();
    model_.detail = detail_->toPlainText();
    model_.link = link_->text();
    model_.prompt = prompt_->text();
    try {
        const Json saved = model_.save();
        if (onSave_) onSave_(saved);
        ToastUtils::showInfo(tx("Story settings saved", "故事设置已保存"));
        rememberTypedInput(this);
        Navigator::leave(this);
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Story settings save failed: ", "保存故事设置失败: ") + errorText(e));
    }
}
