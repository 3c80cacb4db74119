/*
 * Builds a settings form from a copy of the caller's values and gives the edited copy back through
 * a callback. The constructor fills the widgets and wires the sliders to setters that keep slider,
 * label and stored value in step. The four count fields share one index across `fields_`,
 * `errors_` and `hints_`: 0 and 1 for single chats, 2 and 3 for group chats. On submit the counts
 * are checked first, then the values are gathered, the callback runs, and the page leaves its
 * navigator.
 */
#include "ui/prompt/ChatConfigDialog.h"

#include "core/l10n/Tx.h"
#include "core/prompt/ChatConfigForm.h"
#include "ui/framework/Navigator.h"
#include "ui/prompt/PromptPageParts.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The line is one pixel of background colour: the fixed height and the stylesheet give its look,
// and the parent owns it.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(AppTheme::color(AppTheme::scheme().outlineVariant).name()));
    return line;
}
}

ChatConfigDialog::ChatConfigDialog(const Values& v, std::function<void(Values)> onSave, QWidget* parent)
    : QWidget(parent), onSave_(std::move(onSave)), messagePageSize_(v.messagePageSize)
{
    setObjectName(QStringLiteral("chatConfigDialog"));
    // `formPage` supplies the column that the sections below are added to. The widget holding that
    // column becomes the parent of the visible fields.
    QVBoxLayout* col = PromptPageParts::formPage(this, tx("Chat Settings", "聊天设置"), [this] { handleSubmit(); });
    QWidget* form = col->parentWidget();
    col->setSpacing(8);

    // 1. message page size
    col->addWidget(HeadingLabel::create(tx("Message Page Size", "每页加载消息数量"), form));
    auto* pageRow = new QHBoxLayout;
    // From 10 to 100 in 9 steps gives (100 - 10) / 9 = 10 messages a step. Moves come back through
    // setMessagePageSize, which also updates the number beside the slider.
    pageSize_ = SettingsRows::slider(messagePageSize_, 10, 100, 9, 10, 0, [this](double x) { setMessagePageSize(x); }, form,
                                     QString::number(messagePageSize_));
    pageSize_->setObjectName(QStringLiteral("pageSize"));
    pageSizeText_ = new QLabel(QString::number(messagePageSize_), form);
    pageSizeText_->setMinimumWidth(32);
    pageRow->addWidget(pageSize_, 1);
    pageRow->addWidget(pageSizeText_);
    col->addLayout(pageRow);
    col->addWidget(divider(form));

    // 2. global prompt
    col->addWidget(HeadingLabel::create(tx("Global Prompt", "全局提示词"), form));
    TextareaWithFullScreen::Params tp;
    tp.hintText = tx("System prompt that works across the entire application (optional)", "在整个应用中生效的系统提示词（可选）");
    tp.maxLines = 8;
    tp.fullscreenTitle = tx("Global Prompt", "全局提示词");
    systemPrompt_ = new TextareaWithFullScreen(tp, form);
    systemPrompt_->setObjectName(QStringLiteral("systemPrompt"));
    // An unset prompt opens as empty text. On submit the field's text is assigned as it is, so an
    // empty field hands over an empty string, not an unset optional.
    systemPrompt_->setText(v.systemPrompt.value_or(QString()));
    col->addWidget(systemPrompt_);
    col->addWidget(divider(form));

    // Adds a label, an input and a hidden error line, and stores them under index `i`.
    // handleSubmit reads the counts back by the same index, so a number changed here must change
    // there too.
    auto countField = [&](int i, const QString& label, const QString& hint, int value) {
        col->addWidget(new QLabel(label, form));
        auto* f = new QLineEdit(QString::number(value), form);
        f->setPlaceholderText(hint);
        // The pattern admits digits alone, so a minus sign or a decimal point cannot be typed. It
        // also admits empty text, which is left for the check on submit.
        f->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), f));
        f->setInputMethodHints(Qt::ImhDigitsOnly);
        col->addWidget(f);
        auto* err = new QLabel(form);
        err->setWordWrap(true);
        err->setStyleSheet(QStringLiteral("color:%1;").arg(AppTheme::color(AppTheme::scheme().error).name()));
        err->hide();
        col->addWidget(err);
        fields_[i] = f;
        errors_[i] = err;
        hints_[i] = hint;
        // The message goes away at the next edit and the field is not checked again until submit.
        // With `err` as the context object, the connection ends when the label is destroyed.
        connect(f, &QLineEdit::textChanged, err, [err] { err->hide(); });
    };
    // 3. one-to-one chats
    col->addWidget(HeadingLabel::create(tx("Single Chat Settings", "单聊设置"), form));
    countField(0, tx("History Chat Count", "历史聊天记录数"), ChatConfigForm::historyCountHint(), v.historyCount);
    countField(1, tx("Max Tokens", "最大上行字数"), ChatConfigForm::maxTokensHint(), v.maxTokens);
    col->addWidget(divider(form));
    // 4. group chats
    col->addWidget(HeadingLabel::create(tx("Group Chat Settings", "群聊设置"), form));
    countField(2, tx("Group Chat History Count", "群聊历史消息数"), ChatConfigForm::groupHistoryCountHint(), v.groupChatHistoryCount);
    countField(3, tx("Group Chat Max Tokens", "群聊最大上行字数"), ChatConfigForm::groupMaxTokensHint(), v.groupChatMaxTokens);
    col->addWidget(divider(form));

    // 5. temperature
    temperatureSwitch_ = new QCheckBox(tx("Temperature Control", "温度控制"), form);
    temperatureSwitch_->setObjectName(QStringLiteral("temperatureSwitch"));
    temperatureSwitch_->setChecked(v.enableTemperature);
    temperatureSwitch_->setLayoutDirection(Qt::RightToLeft); // the switch at the row's end
    col->addWidget(temperatureSwitch_);
    // This hidden field sits in no layout and holds the temperature as text. The slider and label
    // start from that text rather than from the raw number, so the three agree from the beginning.
    temperatureText_ = new QLineEdit(ChatConfigForm::temperatureText(v.temperature), this);
    temperatureText_->hide();
    temperatureRow_ = new QWidget(form);
    auto* tr = new QHBoxLayout(temperatureRow_);
    tr->setContentsMargins(0, 0, 0, 0);
    // From 0 to 2 in 20 steps gives 0.1 a step.
    temperatureSlider_ = SettingsRows::slider(ChatConfigForm::parseTemperature(temperatureText_->text()), 0, 2, 20, 0.1, 1,
                                              [this](double x) { setTemperature(x); }, temperatureRow_, temperatureText_->text());
    temperatureSlider_->setObjectName(QStringLiteral("temperature"));
    temperatureLabel_ = new QLabel(temperatureText_->text(), temperatureRow_);
    temperatureLabel_->setMinimumWidth(32);
    tr->addWidget(temperatureSlider_, 1);
    tr->addWidget(temperatureLabel_);
    col->addWidget(temperatureRow_);
    col->addStretch();
    connect(temperatureSwitch_, &QCheckBox::toggled, this, [this] { syncTemperature(); });
    // The switch got its state before the signal was connected, so the row's first visibility has
    // to be set by a direct call.
    syncTemperature();
    // Comes last, when the fields hold their starting values, because the question asked on
    // leaving is about changes made after this point.
    rememberTypedInput(this);
}

// Without a navigator nothing opens and `onSave` is not called. The lambda holds its own copies of
// the values and the callback, so neither depends on the caller's variables. The result of the
// push goes unused because the edited values travel through `onSave`.
void ChatConfigDialog::open(QWidget* context, const Values& values, std::function<void(Values)> onSave)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) return;
    auto t = nav->push([values, onSave] { return new ChatConfigDialog(values, onSave); });
    Q_UNUSED(t);
}

// Finds the error line by comparing pointers. A field that is not one of the four counts, such as
// the temperature text, gives nullptr.
QLabel* ChatConfigDialog::errorOf(QLineEdit* field) const
{
    for (int i = 0; i < 4; ++i)
        if (fields_[i] == field) return errors_[i];
    return nullptr;
}

// Hides the row but leaves the value alone: a temperature set before switching off is still handed
// over on submit, next to `enableTemperature` = false.
void ChatConfigDialog::syncTemperature() { temperatureRow_->setVisible(temperatureSwitch_->isChecked()); }

void ChatConfigDialog::setMessagePageSize(double value)
{
    messagePageSize_ = int(value); // toward zero
    pageSize_->setValue(messagePageSize_);
    pageSizeText_->setText(QString::number(messagePageSize_));
}

// The formatted text decides the value: the slider is set to what that text parses back to, so it
// cannot stand at a finer value than the one shown and saved.
void ChatConfigDialog::setTemperature(double value)
{
    const QString text = ChatConfigForm::sliderTemperatureText(value);
    temperatureText_->setText(text);
    temperatureSlider_->setValue(ChatConfigForm::parseTemperature(text));
    temperatureLabel_->setText(text);
}

void ChatConfigDialog::handleSubmit()
{
    bool valid = true;
    int counts[4] = {};
    // The loop goes on after a failure so that each bad field shows its own message at once. Valid
    // fields get their message cleared and hidden in the same pass.
    for (int i = 0; i < 4; ++i) {
        const auto error = ChatConfigForm::countError(fields_[i]->text(), hints_[i]);
        errors_[i]->setText(error.value_or(QString()));
        errors_[i]->setVisible(bool(error));
        valid = valid && !error;
        if (!error) counts[i] = fields_[i]->text().toInt();
    }
    if (!valid) return;
    Values out;
    out.systemPrompt = systemPrompt_->text();
    out.historyCount = counts[0];
    out.maxTokens = counts[1];
    out.enableTemperature = temperatureSwitch_->isChecked();
    out.temperature = ChatConfigForm::parseTemperature(temperatureText_->text());
    out.groupChatHistoryCount = counts[2];
    out.groupChatMaxTokens = counts[3];
    out.messagePageSize = messagePageSize_;
    // The callback is the caller's code and may destroy this dialog. The guarded pointer is tested
    // before `this` is used again.
    QPointer<ChatConfigDialog> self(this);
    if (onSave_) onSave_(out);
    if (!self) return;
    // A dialog shown outside a navigator, or one whose route is not popped, deletes itself once
    // control is back in the event loop.
    if (Navigator* nav = Navigator::of(this); !nav || !nav->popRoute(this)) deleteLater();
}
