/*
 * Edits one prompt draft in a form and closes with the resulting record as JSON text in the
 * route's result; it stores nothing itself. The draft given at the start stays in `d_` as the
 * base: text and choices are read from the widgets when `draft()` is called, while the depth is
 * written into `d_` as the slider moves. The depth row is visible only for the "chat_history"
 * position. Saving turns the draft into a record, and a rejected draft keeps the page open.
 */
#include "ui/prompt/InjectedPromptEditScreen.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/prompt/PromptPageParts.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {
// Adds a heading and a row of radio buttons, with the stored value of each kept in its "value"
// property apart from the translated label. If `current` matches no option, no button is checked.
// The group makes its buttons exclusive among themselves, although the buttons of the different
// rows share one parent.
QButtonGroup* choices(QWidget* parent, QVBoxLayout* col, const QString& heading, const QList<std::pair<QString, QString>>& options,
                      const QString& current, const QString& objectName)
{
    col->addWidget(HeadingLabel::create(heading, parent));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* group = new QButtonGroup(parent);
    group->setObjectName(objectName);
    for (const auto& [label, value] : options) {
        auto* b = new QRadioButton(label, parent);
        b->setProperty("value", value);
        b->setChecked(value == current);
        group->addButton(b);
        row->addWidget(b);
    }
    row->addStretch();
    col->addLayout(row);
    return group;
}

// Without a checked button the fallback is returned. A draft with a role outside the three options
// therefore keeps that role until a button is picked.
QString chosen(QButtonGroup* g, const QString& fallback)
{
    QAbstractButton* b = g->checkedButton();
    return b ? b->property("value").toString() : fallback;
}
}

InjectedPromptEditScreen::InjectedPromptEditScreen(const QString& title, const InjectedPromptDraft& draft, QWidget* parent)
    : QWidget(parent), d_(draft)
{
    setObjectName(QStringLiteral("injectedPromptEditor"));
    QVBoxLayout* col = PromptPageParts::formPage(this, title, [this] { save(); });
    QWidget* form = col->parentWidget();

    auto* nameLabel = new QLabel(tx("Name", "名称"), form);
    col->addWidget(nameLabel);
    name_ = new QLineEdit(d_.name, form);
    nameLabel->setBuddy(name_); // read by its label, not its hint
    name_->setPlaceholderText(tx("Please enter prompt name", "请输入提示词名称"));
    col->addWidget(name_);
    auto* groupLabel = new QLabel(tx("Group", "分组"), form);
    col->addWidget(groupLabel);
    group_ = new QLineEdit(d_.group, form);
    groupLabel->setBuddy(group_);
    group_->setPlaceholderText(tx("Please enter group name", "请输入分组名称"));
    col->addWidget(group_);

    role_ = choices(form, col, tx("Role:", "角色:"),
                    {{"system", "system"}, {"user", "user"}, {"assistant", "assistant"}}, d_.role, QStringLiteral("role"));
    position_ = choices(form, col, tx("Position:", "位置:"),
                        {{tx("Relative", "相对"), "relative"}, {tx("Chat History", "聊天记录"), "chat_history"}}, d_.position,
                        QStringLiteral("position"));

    // Heading, slider and number share this one widget, so a single call hides or shows them
    // together.
    depthRow_ = new QWidget(form);
    auto* depthCol = new QVBoxLayout(depthRow_);
    depthCol->setContentsMargins(0, 0, 0, 0);
    depthCol->addWidget(HeadingLabel::create(tx("Depth:", "深度:"), depthRow_));
    auto* sliderRow = new QHBoxLayout;
    // From 1 to 100 in 99 steps moves the depth by 1 at a time.
    depth_ = SettingsRows::slider(d_.depth, 1, 100, 100 - 1, 1, 0, [this](double v) { setDepth(v); }, depthRow_, QString::number(d_.depth));
    depth_->setObjectName(QStringLiteral("depth"));
    depthValue_ = new QLabel(QString::number(d_.depth), depthRow_);
    depthValue_->setObjectName(QStringLiteral("depthValue"));
    depthValue_->setMinimumWidth(32);
    sliderRow->addWidget(depth_, 1);
    sliderRow->addWidget(depthValue_);
    depthCol->addLayout(sliderRow);
    col->addWidget(depthRow_);

    status_ = choices(form, col, tx("Enable Status:", "启用状态:"),
                      {{tx("Set as Global", "设为全局启用"), "global"},
                       {tx("Set as Manual", "设为手动启用"), "manual"},
                       {tx("Set as Disabled", "设为停用"), "disabled"}},
                      d_.enableStatus, QStringLiteral("enableStatus"));

    col->addWidget(HeadingLabel::create(tx("Prompt Content:", "提示词内容:"), form));
    TextareaWithFullScreen::Params tp;
    tp.fullscreenTitle = tx("Prompt Content", "提示词内容");
    tp.hintText = tx("Please enter prompt content", "请输入提示词内容");
    tp.maxLines = 10;
    content_ = new TextareaWithFullScreen(tp, form);
    content_->setObjectName(QStringLiteral("content"));
    content_->setText(d_.content);
    col->addWidget(content_);
    col->addStretch();

    // Changing the choice toggles two buttons, the old one off and the new one on. Reacting to the
    // second alone updates the row once per change.
    connect(position_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        if (on) syncDepth();
    });
    // The starting choice was made before the connection above, so it sent no signal here and the
    // row must be set directly.
    syncDepth();
    name_->setFocus();
    rememberTypedInput(this);
}

// Compares the stored value, not the label, so the result does not depend on the language. Hiding
// the row leaves the depth in `d_` unchanged.
void InjectedPromptEditScreen::syncDepth()
{
    depthRow_->setVisible(chosen(position_, d_.position) == QLatin1String("chat_history"));
}

void InjectedPromptEditScreen::setDepth(double value)
{
    // The slider value cut to an integer (the fraction dropped).
    d_.depth = int(value);
    depth_->setValue(d_.depth);
    depthValue_->setText(QString::number(d_.depth));
}

// Selects an option from code, as a click would; the position's signal fires too, so the depth row
// follows. A value that no button carries leaves the choice as it was.
void InjectedPromptEditScreen::choose(const QString& field, const QString& value)
{
    // Any field name other than "role" or "position" ends up at the enable status.
    QButtonGroup* g = field == QLatin1String("role") ? role_ : field == QLatin1String("position") ? position_ : status_;
    for (QAbstractButton* b : g->buttons())
        if (b->property("value").toString() == value) b->setChecked(true);
}

InjectedPromptDraft InjectedPromptEditScreen::draft() const
{
    // Starting from a copy of `d_` carries over the depth and whatever else the form does not
    // edit. The depth is included even while its row is hidden.
    InjectedPromptDraft d = d_;
    d.name = name_->text();
    d.group = group_->text();
    d.content = content_->text();
    d.role = chosen(role_, d_.role);
    d.position = chosen(position_, d_.position);
    d.enableStatus = chosen(status_, d_.enableStatus);
    return d;
}

void InjectedPromptEditScreen::save()
{
    try {
        // The conversion stands inside the try block because it can refuse the draft by throwing.
        // The message is then shown as a warning, the route is not popped and the typed input
        // remains. Exceptions of other types pass through to the caller.
        const Json record = InjectedPromptsModel::recordFromDraft(draft());
        if (Navigator* nav = Navigator::of(this)) nav->popRoute(this, QVariant(qs(record.dump())));
    } catch (const KivelError& e) {
        UiServices::showWarning(e.message());
    }
}
