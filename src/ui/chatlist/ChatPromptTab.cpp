#include "ui/chatlist/ChatPromptTab.h"

#include "core/l10n/Tx.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwitchTile.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A card that reports clicks outside its switch.
class PromptCard : public QFrame {
public:
    std::function<void()> onClick;
    using QFrame::QFrame;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && onClick) onClick();
        QFrame::mouseReleaseEvent(e);
    }
};

QLabel* badge(const QString& text, QWidget* parent)
{
    auto* b = new QLabel(text, parent);
    // The theme's tonal pair, so the badge follows the chosen colour like the chips beside it.
    ViewBinding::bind(b, [b] {
        const ColorScheme& c = AppTheme::scheme();
        b->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 8px; font-size: 12px;")
                             .arg(AppTheme::cssColor(AppTheme::color(c.secondaryContainer)), AppTheme::cssColor(AppTheme::color(c.onSecondaryContainer))));
    });
    return b;
}
} // namespace

ChatPromptTab::ChatPromptTab(ChatSettingsHost* page) : ChatSettingsTab(page)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(10);

    TextareaWithFullScreen::Params tp;
    tp.labelText = tx("System prompt (optional)", "对话提示词（可选）");
    tp.hintText = tx("System prompt that takes effect in this conversation", "在本对话中生效的系统提示词");
    tp.maxLines = 3;
    prompt_ = new TextareaWithFullScreen(tp, this);
    prompt_->onChanged = [this](const QString& t) { model().systemPrompt = t; };
    col->addWidget(prompt_);

    time_ = new SwitchTile(QString(), QString(), this);
    time_->setObjectName(QStringLiteral("timePromptTile"));
    time_->onToggled = [this](bool on) { model().enableTimePrompt = on; };
    col->addWidget(time_);

    auto* vars = new QFrame(this);
    vars->setObjectName(QStringLiteral("timeVariables"));
    vars->setStyleSheet(QStringLiteral("#timeVariables { border: 1px solid #49454F; border-radius: 8px; }"));
    auto* vl = new QVBoxLayout(vars);
    varsHeading_ = new QLabel(vars);
    varsHeading_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    varsText_ = new QLabel(vars);
    varsText_->setWordWrap(true);
    varsText_->setStyleSheet(QStringLiteral("color: #C9C5CA; font-size: 12px;"));
    vl->addWidget(varsHeading_);
    vl->addWidget(varsText_);
    auto* chips = new QWidget(vars);
    auto* flow = new FlowLayout(chips, 8, 6);
    for (int i = 0; i < 6; ++i) {
        auto* l = new QLabel(chips);
        l->setStyleSheet(QStringLiteral("background: #36343B; border-radius: 6px; padding: 3px 8px;"));
        flow->addWidget(l);
        varLabels_ << l;
    }
    vl->addWidget(chips);
    col->addWidget(vars);

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("promptInjection"));
    card_->setStyleSheet(QStringLiteral("#promptInjection { background: #2B2930; border-radius: 12px; }"));
    auto* cl = new QVBoxLayout(card_);
    cardHeading_ = new QLabel(card_);
    cardHeading_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    cl->addWidget(cardHeading_);
    groupRow_ = new QWidget(card_);
    auto* gr = new QHBoxLayout(groupRow_);
    gr->setContentsMargins(0, 0, 0, 0);
    groupChipsHost_ = new QWidget(groupRow_);
    new FlowLayout(groupChipsHost_, 8, 6);
    menu_ = new QToolButton(groupRow_);
    menu_->setObjectName(QStringLiteral("groupMenu"));
    menu_->setIcon(LineIcons::icon(QStringLiteral("more"), Qt::white, 20));
    menu_->setAutoRaise(true);
    connect(menu_, &QToolButton::clicked, this, [this] {
        QMenu menu(this);
        QAction* on = menu.addAction(tx("Enable all", "全部启用"));
        QAction* off = menu.addAction(tx("Disable all", "全部停用"));
        QAction* chosen = menu.exec(menu_->mapToGlobal(QPoint(0, menu_->height())));
        if (chosen == on || chosen == off) {
            model().prompts.switchWholeGroup(chosen == on);
            refresh();
        }
    });
    gr->addWidget(groupChipsHost_, 1);
    gr->addWidget(menu_, 0, Qt::AlignTop);
    cl->addWidget(groupRow_);
    cardsHost_ = new QVBoxLayout;
    cardsHost_->setSpacing(8);
    cl->addLayout(cardsHost_);
    emptyGroup_ = new QLabel(card_);
    emptyGroup_->setAlignment(Qt::AlignCenter);
    emptyGroup_->setStyleSheet(QStringLiteral("color: #B0AAB6;"));
    cl->addWidget(emptyGroup_);
    col->addWidget(card_);
    col->addStretch(1);
    refresh();
}

void ChatPromptTab::toggleExpanded(const QString& id)
{
    if (expanded_.contains(id)) expanded_.remove(id);
    else expanded_.insert(id);
    rebuildCards();
}

void ChatPromptTab::refresh()
{
    ChatManagementModel& m = model();
    if (prompt_->text() != m.systemPrompt) prompt_->setText(m.systemPrompt);
    time_->setTitle(tx("Enable time prompt", "启用时间提示词"));
    time_->setSubtitle(tx("After enabling, an additional independent time context will be added", "启用后会额外添加一个独立的时间上下文"));
    time_->setChecked(m.enableTimePrompt);
    varsHeading_->setText(tx("Time variable description", "时间变量说明"));
    varsText_->setText(tx("The following time variables can be used in all prompts (regardless of whether time prompt is enabled):",
                          "以下时间变量在所有提示词中都可以使用（不管是否开启时间提示词）："));
    const char* vars[6][3] = {{"{{year}}", "Year", "年份"},       {"{{month}}", "Month", "月份"}, {"{{day}}", "Day", "日期"},
                              {"{{hour}}", "Hour", "小时"},       {"{{minute}}", "Minute", "分钟"}, {"{{second}}", "Second", "秒"}};
    for (int i = 0; i < 6; ++i)
        varLabels_[i]->setText(QStringLiteral("<b><tt>%1</tt></b> %2").arg(QString::fromLatin1(vars[i][0]).toHtmlEscaped(), tx(vars[i][1], vars[i][2])));
    card_->setVisible(!m.prompts.prompts().empty());
    cardHeading_->setText(tx("Prompt injection", "提示词注入"));
    // Groups: shown only when some manual prompt has one.
    auto* flow = static_cast<FlowLayout*>(groupChipsHost_->layout());
    flow->clear();
    groupChips_.clear();
    for (const QString& g : m.prompts.groups()) {
        auto* chip = new ChoiceChip(g, nullptr, groupChipsHost_);
        chip->setCheckable(true);
        chip->setChecked(g == m.prompts.selectedGroup());
        connect(chip, &ChoiceChip::clicked, this, [this, g] {
            if (model().prompts.selectedGroup() == g) {
                refresh();
                return;
            }
            model().prompts.switchGroup(g);
            refresh();
        });
        flow->addWidget(chip);
        groupChips_ << chip;
    }
    groupRow_->setVisible(m.prompts.groups().size() > 1);
    emptyGroup_->setText(tx("No prompts in group", "当前分组没有提示词"));
    rebuildCards();
}

void ChatPromptTab::rebuildCards()
{
    for (QWidget* c : cards_) c->deleteLater();
    cards_.clear();
    const PromptSwitchesModel& switches = model().prompts;
    const Json shown = switches.currentGroupPrompts();
    emptyGroup_->setVisible(shown.empty());
    for (const Json& p : shown) {
        const QString id = jsonString(p, "id");
        auto* card = new PromptCard(card_);
        card->setObjectName(QStringLiteral("promptCard"));
        card->setProperty("promptId", id);
        card->setCursor(Qt::PointingHandCursor);
        card->setStyleSheet(QStringLiteral("#promptCard { background: #36343B; border-radius: 10px; }"));
        auto* v = new QVBoxLayout(card);
        auto* top = new QHBoxLayout;
        const QString name = PromptSwitchesModel::title(p);
        auto* title = new QLabel(name, card);
        title->setWordWrap(true);
        title->setStyleSheet(QStringLiteral("font-weight: bold; background: transparent;"));
        auto* box = new QCheckBox(card);
        box->setAccessibleName(name);
        box->setChecked(switches.isEnabled(id));
        connect(box, &QCheckBox::clicked, this, [this, id](bool on) { model().prompts.setEnabled(id, on); });
        auto* arrow = new QLabel(card);
        arrow->setPixmap(LineIcons::pixmap(expanded_.contains(id) ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                           Qt::white, 20));
        top->addWidget(title, 1);
        top->addWidget(box);
        top->addWidget(arrow);
        v->addLayout(top);
        auto* badges = new QWidget(card);
        auto* bf = new FlowLayout(badges, 6, 4);
        const QString role = p.contains("role") && !p["role"].is_null() ? jsonString(p, "role") : QStringLiteral("system");
        const QString position = p.contains("position") && !p["position"].is_null() ? jsonString(p, "position") : QStringLiteral("relative");
        bf->addWidget(badge(role, badges));
        bf->addWidget(badge(position, badges));
        if (position == QLatin1String("chat_history"))
            bf->addWidget(badge(tx("Depth", "深度") + QStringLiteral(": ") + QString::number(jsonInt(p, "depth", 0)), badges));
        const QString group = jsonString(p, "group");
        if (!group.isEmpty()) bf->addWidget(badge(group, badges));
        v->addWidget(badges);
        if (expanded_.contains(id)) {
            auto* content = new QLabel(jsonString(p, "content"), card);
            content->setObjectName(QStringLiteral("promptContent"));
            content->setWordWrap(true);
            content->setTextInteractionFlags(Qt::TextSelectableByMouse);
            content->setStyleSheet(QStringLiteral("background: #211F26; border-radius: 6px; padding: 8px;"));
            v->addWidget(content);
        }
        card->onClick = [this, id] { toggleExpanded(id); };
        cardsHost_->addWidget(card);
        cards_ << card;
    }
}
