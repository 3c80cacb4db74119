#include "ui/story/StoryUi.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/PageTitleBar.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include "ui/roles/AvatarWidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QTextLayout>
#include <QListView>
#include <QStyledItemDelegate>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

StoryUi::Bar StoryUi::frame(QWidget* page, const QString& title)
{
    const PageTitleBar top = PageTitleBar::build(page, title, QStringLiteral("storyBar"), QStringLiteral("storyBack"), QStringLiteral("storyTitle"));
    top.back->setToolTip(tx("Back", "返回"));
    QObject::connect(top.back, &QToolButton::clicked, page, [page] { Navigator::leave(page); });
    auto* actions = new QHBoxLayout;
    actions->setSpacing(4);
    top.row->addLayout(actions);
    return Bar{top.column, actions, top.title};
}

void StoryUi::showNotice(StoryEngine::NoticeKind kind, const QString& text)
{
    switch (kind) {
    case StoryEngine::NoticeKind::info: ToastUtils::showInfo(text); break;
    case StoryEngine::NoticeKind::warning: ToastUtils::showWarning(text); break;
    case StoryEngine::NoticeKind::error: ToastUtils::showError(text); break;
    }
}

namespace {
class AvatarRowDelegate : public QStyledItemDelegate {
public:
    explicit AvatarRowDelegate(QListView* list) : QStyledItemDelegate(list), list_(list) {}
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = QIcon(AvatarWidget::pixmapFor(index.data(StoryUi::kAvatarRole).toString(), 40, list_->viewport()));
        option->decorationSize = QSize(40, 40);
    }

protected:
    QListView* list_;
};

// The name on one line, the description under it on at most two, the last cut with "…".
// The style's own text drawing runs the lines of a cut text together, so the row draws its
// check box, avatar and background through the style and each line itself.
class RoleRowDelegate : public AvatarRowDelegate {
public:
    using AvatarRowDelegate::AvatarRowDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        AvatarRowDelegate::initStyleOption(option, index);
        option->features &= ~QStyleOptionViewItem::WrapText;
        option->text = StoryUi::roleRowLines(index, *option, list_).join(QLatin1Char('\n'));
    }

    // As wide as the list, never wider (no sideways scrolling); tall enough for the avatar
    // and every line.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const int lines = int(opt.text.count(QLatin1Char('\n'))) + 1;
        const int height = std::max(opt.decorationSize.height() + 8, lines * QFontMetrics(opt.font).lineSpacing() + 8);
        return {1, height};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QStringList lines = opt.text.split(QLatin1Char('\n'));
        const QWidget* view = opt.widget ? opt.widget : list_;
        const QStyle* style = view->style();
        // Where the style puts the text of a row that has one, then the row without it.
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
        const QFontMetrics fm(opt.font);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const QRect area = textRect.adjusted(margin, 0, -margin, 0);
        const bool selected = opt.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                                                                : QPalette::Normal;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setClipRect(opt.rect);
        int y = area.top() + std::max(0, (area.height() - int(lines.size()) * fm.lineSpacing()) / 2);
        for (const QString& line : lines) {
            const QRect lineRect(area.left(), y, area.width(), fm.lineSpacing());
            painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(line, Qt::ElideRight, area.width()));
            y += fm.lineSpacing();
        }
        painter->restore();
    }
};

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

TextareaWithFullScreen* requirementField(QWidget* parent)
{
    TextareaWithFullScreen::Params p;
    p.labelText = tx("Generate custom story continuation requirement", "续写要求");
    p.hintText = tx("For example: add new roles, advance the plot, add conflict, warm ending...", "例如：增加新角色，推进剧情，增加冲突，温馨结局...");
    p.maxLines = 3;
    auto* f = new TextareaWithFullScreen(p, parent);
    f->setObjectName(QStringLiteral("storyRequirement"));
    return f;
}
} // namespace

QCoro::Task<std::optional<StoryUi::Options>> StoryUi::askOptions(QWidget* context, bool rewrite, int count, QStringList roles,
                                                                 Json storyRoles)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(rewrite ? tx("Rewrite story subsequent (Settings will be remembered)", "重写后续对话（设置会被记住）")
                                      : tx("Custom story continuation (Settings will be remembered)", "自定义故事续写（设置会被记住）"));
    d->setObjectName(rewrite ? QStringLiteral("storyRewriteDialog") : QStringLiteral("storyContinueDialog"));
    auto state = std::make_shared<Options>();
    state->count = count;
    state->roles = roles;
    auto* scroll = new QScrollArea(d);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    auto* intro = new QLabel(rewrite ? tx("Regenerate what follows, from the selected line on:", "从选择的对话开始，重新生成后续内容：")
                                     : tx("Generate a custom continuation of the story:", "为当前故事生成自定义续写内容："),
                             inner);
    intro->setWordWrap(true);
    v->addWidget(intro);
    if (rewrite) {
        auto* warn = new QLabel(QStringLiteral("⚠ ") + tx("Warning: the original subsequent dialog content will be completely replaced",
                                                           "注意：原有的后续对话内容将被完全替换"),
                                inner);
        warn->setWordWrap(true);
        warn->setStyleSheet(QStringLiteral("color: #FFB74D; background: rgba(255,152,0,0.1); border: 1px solid rgba(255,152,0,0.3);"
                                           " border-radius: 8px; padding: 8px; font-size: 13px;"));
        v->addWidget(warn);
    }
    auto* countLabel = new QLabel(inner);
    countLabel->setWordWrap(true);
    auto showCount = [countLabel, state] {
        countLabel->setText(UiLanguage::isChinese() ? QStringLiteral("生成对话数量：") + QString::number(state->count) + QStringLiteral("句")
                                                    : QStringLiteral("Generate count: ") + QString::number(state->count));
    };
    showCount();
    v->addWidget(countLabel);
    EnhancedSlider::Params sp;
    // A remembered count outside the slider's range is shown at the nearest end.
    sp.value = std::clamp(count, 1, 20);
    sp.min = 1;
    sp.max = 20;
    sp.divisions = 19;
    sp.label = QString::number(count) + tx(" sentences", "句");
    sp.step = 1;
    sp.decimals = 0;
    auto* slider = new EnhancedSlider(sp, [state, showCount](double value) {
        state->count = int(value);
        showCount();
    }, inner);
    slider->setObjectName(QStringLiteral("storyCountSlider"));
    v->addWidget(slider);
    v->addWidget(heading(tx("Specify participating roles (Optional)", "指定参与角色（可选）："), inner));
    auto* hint = new QLabel(tx("Not set special role", "未指定角色，由AI自动决定"), inner);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 12px;"));
    v->addWidget(hint);
    auto* chips = new QWidget(inner);
    auto* flow = new FlowLayout(chips, 8, 8);
    QList<QPointer<ChoiceChip>> chipList;
    QStringList chipIds;
    for (const Json& r : storyRoles) {
        const QString id = StoryDocument::pick(r, "id");
        QString name = StoryDocument::pick(r, "name");
        if (!r.contains("name") || r["name"].is_null()) name = tx("Unknown role", "未知角色");
        auto* chip = new ChoiceChip(name, nullptr, chips);
        chip->setCheckable(true);
        chip->setChecked(state->roles.contains(id));
        QObject::connect(chip, &QAbstractButton::clicked, chip, [chip, state, id] {
            if (state->roles.contains(id)) state->roles.removeAll(id);
            else state->roles << id;
            chip->setChecked(state->roles.contains(id));
        });
        flow->addWidget(chip);
        chipList << chip;
        chipIds << id;
    }
    v->addWidget(chips);
    v->addWidget(heading(tx("Generate custom story continuation requirement (Optional)", "续写要求（可选）："), inner));
    auto* requirement = requirementField(inner);
    v->addWidget(requirement);
    scroll->setWidget(inner);
    scroll->setMinimumHeight(320);
    d->body()->addWidget(scroll);
    d->addButton(tx("Cancel", "取消"), QVariant());
    QPushButton* reset = d->addButton(tx("Reset", "重置"), QVariant());
    QObject::disconnect(reset, &QPushButton::clicked, d, nullptr);
    QObject::connect(reset, &QPushButton::clicked, d, [state, slider, showCount, chipList, chipIds] {
        state->count = 6;
        state->roles.clear();
        slider->setValue(6);
        showCount();
        for (const auto& c : chipList)
            if (c) c->setChecked(false);
        ToastUtils::showInfo(tx("Reset to default settings", "已重置为默认设置"));
    });
    d->addButton(rewrite ? tx("Rewrite subsequent", "重写后续") : tx("Continue writing", "续写"), QStringLiteral("go"),
                 PopupDialog::ButtonStyle::filled);
    QPointer<TextareaWithFullScreen> field(requirement);
    auto typed = std::make_shared<QString>();
    QObject::connect(d, &PopupDialog::closed, requirement, [field, typed](const QVariant&) {
        if (field) *typed = field->text();
    });
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    if (answer.toString() != QLatin1String("go")) co_return std::nullopt;
    Options out = *state;
    out.suggestion = typed->trimmed();
    co_return out;
}

QCoro::Task<std::optional<QString>> StoryUi::askSingleRewrite(QWidget* context, QString lineText)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(tx("Rewrite sentence", "重写本句"));
    d->setObjectName(QStringLiteral("storySingleRewriteDialog"));
    d->addText(tx("Regenerate the selected line:", "重新生成当前选中的这句对话："));
    auto* quote = new QLabel(QLatin1Char('"') + lineText + QLatin1Char('"'), d);
    quote->setWordWrap(true);
    QFont f = quote->font();
    f.setItalic(true);
    quote->setFont(f);
    quote->setStyleSheet(QStringLiteral("background: rgba(158,158,158,0.1); border-radius: 8px; padding: 8px;"));
    d->body()->addWidget(quote);
    d->body()->addWidget(heading(tx("Generate custom story continuation requirement (Optional)", "续写要求（可选）："), d));
    auto* requirement = requirementField(d);
    d->body()->addWidget(requirement);
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Rewrite sentence", "重写本句"), QStringLiteral("go"), PopupDialog::ButtonStyle::filled);
    auto typed = std::make_shared<QString>();
    QPointer<TextareaWithFullScreen> field(requirement);
    QObject::connect(d, &PopupDialog::closed, requirement, [field, typed](const QVariant&) {
        if (field) *typed = field->text();
    });
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    if (answer.toString() != QLatin1String("go")) co_return std::nullopt;
    co_return typed->trimmed();
}

QCoro::Task<std::optional<QString>> StoryUi::askEditText(QWidget* context, QString text)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(tx("Edit dialog content", "编辑对话内容"));
    d->setObjectName(QStringLiteral("storyEditDialog"));
    QLabel* ask = d->addText(tx("Edit the text of this line:", "编辑当前对话的文字内容："));
    TextareaWithFullScreen::Params p;
    p.hintText = tx("Please enter dialog content...", "输入对话内容...");
    p.maxLines = 5;
    auto* field = new TextareaWithFullScreen(p, d);
    field->setObjectName(QStringLiteral("storyEditField"));
    field->setText(text);
    ask->setBuddy(field->field()); // read by what it asks for, not by its hint
    d->body()->addWidget(field);
    d->addButton(tx("Cancel", "取消"), QVariant());
    QPushButton* save = d->addButton(tx("Save", "保存"), QVariant(), PopupDialog::ButtonStyle::filled);
    QObject::disconnect(save, &QPushButton::clicked, d, nullptr);
    auto result = std::make_shared<QString>();
    QObject::connect(save, &QPushButton::clicked, d, [d, field, result] {
        const QString t = field->text().trimmed();
        if (t.isEmpty()) {
            ToastUtils::showError(tx("Dialog content cannot be empty", "对话内容不能为空"));
            return;
        }
        *result = t;
        d->closeWith(QStringLiteral("save"));
    });
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    if (answer.toString() != QLatin1String("save")) co_return std::nullopt;
    co_return *result;
}

void StoryUi::drawAvatars(QListView* list)
{
    list->setIconSize(QSize(40, 40));
    list->setItemDelegate(new AvatarRowDelegate(list));
}

void StoryUi::drawRoleRows(QListView* list)
{
    list->setIconSize(QSize(40, 40));
    list->setItemDelegate(new RoleRowDelegate(list));
}

QStringList StoryUi::roleRowLines(const QModelIndex& index, const QStyleOptionViewItem& option, const QWidget* view)
{
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString desp = index.data(kDescriptionRole).toString().simplified();
    // Measured across the list's width less the check box, the avatar and their margins,
    // whatever rectangle the view asks about (a size hint is asked before the row has one).
    const QStyle* style = view ? view->style() : QApplication::style();
    auto* list = qobject_cast<const QAbstractItemView*>(view);
    const int across = list ? list->viewport()->width() : option.rect.width();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int width = std::max(1, across - option.decorationSize.width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view)
                                      - 6 * margin - 8);
    const QFontMetrics fm(option.font);
    QStringList lines{fm.elidedText(name, Qt::ElideRight, width)};
    if (desp.isEmpty()) return lines;
    QTextLayout layout(desp, option.font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    const QString rest = desp.mid(first.textStart() + first.textLength()).trimmed();
    layout.endLayout();
    lines << desp.mid(first.textStart(), first.textLength()).trimmed();
    if (!rest.isEmpty()) lines << fm.elidedText(rest, Qt::ElideRight, width);
    return lines;
}
