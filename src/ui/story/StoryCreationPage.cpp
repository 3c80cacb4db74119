#include "ui/story/StoryCreationPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/story/StoryStore.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/shell/ToastUtils.h"
#include "ui/story/StoryUi.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/FlowLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel* errorLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #F2B8B5;"));
    l->hide();
    return l;
}

QString roleName(const Json& r)
{
    const QString n = jsonString(r, "name");
    return r.contains("name") ? n : tx("Unnamed Role", "未命名角色");
}
} // namespace

StoryCreationPage::StoryCreationPage(std::function<void()> onStoryCreated, QWidget* parent)
    : QWidget(parent)
    , onCreated_(std::move(onStoryCreated))
{
    setObjectName(QStringLiteral("storyCreationPage"));
    const StoryUi::Bar bar = StoryUi::frame(this, tx("Story creation", "创建故事"));
    create_ = new QPushButton(tx("Create", "创建"), this);
    create_->setObjectName(QStringLiteral("storyCreate"));
    create_->setFlat(true);
    connect(create_, &QPushButton::clicked, this, &StoryCreationPage::createStory);
    bar.actions->addWidget(create_);
    try {
        allRoles_ = StorageService().getRoleConfigs();
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Initialization failed: ", "初始化失败: ") + errorText(e));
        create_->setEnabled(false);
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(16, 16, 16, 16);
    auto label = [inner](const QString& t) {
        auto* l = new QLabel(t, inner);
        l->setWordWrap(true);
        return l;
    };
    QLabel* titleHead = label(tx("Story title", "故事标题"));
    v->addWidget(titleHead);
    title_ = new QLineEdit(inner);
    titleHead->setBuddy(title_);
    title_->setObjectName(QStringLiteral("storyCreateTitle"));
    title_->setPlaceholderText(tx("Please enter story title", "请输入故事标题"));
    v->addWidget(title_);
    titleError_ = errorLabel(inner);
    v->addWidget(titleError_);
    QLabel* authorHead = label(tx("Author (Optional)", "作者（可选）"));
    v->addWidget(authorHead);
    author_ = new QLineEdit(inner);
    authorHead->setBuddy(author_);
    author_->setObjectName(QStringLiteral("storyCreateAuthor"));
    author_->setPlaceholderText(tx("Please enter author name", "请输入作者名称"));
    v->addWidget(author_);
    QLabel* descriptionHead = label(tx("Story description", "故事描述"));
    v->addWidget(descriptionHead);
    description_ = new QPlainTextEdit(inner);
    descriptionHead->setBuddy(description_);
    description_->setObjectName(QStringLiteral("storyCreateDescription"));
    description_->setPlaceholderText(tx("Please enter story description", "请输入故事描述"));
    description_->setFixedHeight(description_->fontMetrics().lineSpacing() * 3 + 16);
    v->addWidget(description_);
    descriptionError_ = errorLabel(inner);
    v->addWidget(descriptionError_);
    auto* roleHead = label(tx("Select role", "选择角色"));
    QFont bf = roleHead->font();
    bf.setBold(true);
    roleHead->setFont(bf);
    v->addWidget(roleHead);
    auto* card = new QPushButton(inner);
    card->setObjectName(QStringLiteral("storyCreateRoles"));
    card->setMinimumHeight(48);
    auto* cv = new QVBoxLayout(card);
    roleSummary_ = new QLabel(card);
    roleSummary_->setWordWrap(true);
    roleSummary_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cv->addWidget(roleSummary_);
    connect(card, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(showRoleSelectionDialog()); });
    v->addWidget(card);
    chips_ = new QWidget(inner);
    new FlowLayout(chips_, 8, 8);
    v->addWidget(chips_);
    auto* promptHead = label(tx("Story prompt (Optional)", "故事提示词（可选）"));
    promptHead->setFont(bf);
    v->addWidget(promptHead);
    prompt_ = new QPlainTextEdit(inner);
    promptHead->setBuddy(prompt_);
    prompt_->setObjectName(QStringLiteral("storyCreatePrompt"));
    prompt_->setPlaceholderText(tx("Please enter the story prompt...", "请输入故事提示词..."));
    prompt_->setFixedHeight(prompt_->fontMetrics().lineSpacing() * 10 + 16);
    v->addWidget(prompt_);
    v->addStretch(1);
    scroll->setWidget(inner);
    bar.column->addWidget(scroll, 1);
    rebuildChips();
    rememberTypedInput(this);
}

bool StoryCreationPage::hasUnsavedInput() const { return !created_ && (FormLeaveGuard::hasUnsavedInput() || !selected_.empty()); }

void StoryCreationPage::toggleRole(const Json& role, bool on)
{
    const Json id = role.contains("id") ? role["id"] : Json();
    Json kept = Json::array();
    for (const Json& r : selected_)
        if (!(r.contains("id") && r["id"] == id)) kept.push_back(r);
    selected_ = kept;
    if (on) selected_.push_back(role);
    rebuildChips();
}

void StoryCreationPage::rebuildChips()
{
    if (!roleSummary_) return;
    roleSummary_->setText(selected_.empty() ? tx("Click to select role", "点击选择角色")
                                            : tx("Selected ", "已选择 ") + QString::number(selected_.size()) + tx(" roles", " 个角色"));
    QLayout* flow = chips_->layout();
    while (QLayoutItem* it = flow->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    for (const Json& r : selected_) {
        auto* chip = new QWidget(chips_);
        auto* h = new QHBoxLayout(chip);
        h->setContentsMargins(4, 2, 4, 2);
        h->addWidget(new AvatarWidget(jsonString(r, "avatar"), 24, false, false, chip));
        h->addWidget(new QLabel(roleName(r), chip));
        auto* x = new QToolButton(chip);
        x->setText(QStringLiteral("×"));
        x->setToolTip(tx("Delete", "删除"));
        x->setAutoRaise(true);
        connect(x, &QToolButton::clicked, this, [this, r] { toggleRole(r, false); });
        h->addWidget(x);
        chip->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.08); border-radius: 12px;"));
        flow->addWidget(chip);
    }
}

QCoro::Task<void> StoryCreationPage::showRoleSelectionDialog()
{
    QPointer<StoryCreationPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Select role", "选择角色"));
    d->setObjectName(QStringLiteral("storyRoleSelection"));
    if (allRoles_.empty()) {
        d->addText(tx("No role create role Fisrt", "暂无角色，请先创建角色"));
    } else {
        auto* list = new QListView(d);
        list->setObjectName(QStringLiteral("storyRoleSelectionList"));
        list->setFixedHeight(400);
        list->setIconSize(QSize(40, 40));
        list->setWordWrap(true);
        auto* items = new QStandardItemModel(list);
        for (const Json& r : allRoles_) {
            const QString desp = jsonString(r, "desp");
            auto* item = new QStandardItem(roleName(r));
            item->setData(desp, StoryUi::kDescriptionRole);
            if (!desp.isEmpty()) item->setToolTip(desp); // the whole of what the row cuts
            item->setEditable(false);
            item->setCheckable(true);
            bool ticked = false;
            for (const Json& s : selected_)
                if (s.contains("id") && r.contains("id") && s["id"] == r["id"]) ticked = true;
            item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
            item->setData(jsonString(r, "avatar"), StoryUi::kAvatarRole);
            items->appendRow(item);
        }
        list->setModel(items);
        StoryUi::drawRoleRows(list);
        // Ticks take effect at once, whichever button closes the dialog.
        // A click on the check box is ticked by the list itself; a click on the rest of the row
        // ticks it here. The press clears what the last tick left, so each click ticks once.
        auto tickedByList = std::make_shared<bool>(false);
        connect(items, &QStandardItemModel::itemChanged, this, [this, tickedByList](QStandardItem* item) {
            *tickedByList = true;
            const int row = item->row();
            if (row >= 0 && row < int(allRoles_.size())) toggleRole(allRoles_[size_t(row)], item->checkState() == Qt::Checked);
        });
        connect(list, &QListView::pressed, items, [tickedByList] { *tickedByList = false; });
        connect(list, &QListView::clicked, items, [items, tickedByList](const QModelIndex& i) {
            if (std::exchange(*tickedByList, false)) return;
            QStandardItem* it = items->itemFromIndex(i);
            it->setCheckState(it->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            *tickedByList = false;
        });
        d->body()->addWidget(list);
    }
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Confirm", "确定"), QStringLiteral("ok"), PopupDialog::ButtonStyle::filled);
    auto shown = nav->showPopup(d);
    co_await std::move(shown);
    if (self) rebuildChips();
}

void StoryCreationPage::createStory()
{
    if (isCreating_ || !title_) return;
    const bool titleBad = title_->text().trimmed().isEmpty();
    const bool descBad = description_->toPlainText().trimmed().isEmpty();
    titleError_->setText(tx("Please enter story title", "请输入故事标题"));
    titleError_->setVisible(titleBad);
    descriptionError_->setText(tx("Story description cannot be empty", "故事描述不能为空"));
    descriptionError_->setVisible(descBad);
    if (titleBad || descBad) return;
    if (selected_.empty()) {
        ToastUtils::showError(tx("Please select at least one ", "请至少选择一个") + tx("Role", "角色"));
        return;
    }
    isCreating_ = true;
    create_->setEnabled(false);
    try {
        StoryStore::NewStory s;
        s.title = title_->text();
        s.author = author_->text();
        s.description = description_->toPlainText();
        s.prompt = prompt_->toPlainText();
        s.roles = selected_;
        StoryStore::createStory(s);
        ToastUtils::showInfo(tx("Story creation success", "故事创建成功"));
        if (onCreated_) onCreated_();
        isCreating_ = false;
        created_ = true;
        Navigator::leave(this);
        return;
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Story creation failed: ", "故事创建失败: ") + errorText(e));
    }
    isCreating_ = false;
    create_->setEnabled(true);
}
