/*
 * Asks the chat screen's questions as coroutines and passes its notices on to the toast functions.
 * The three dialogs with input build a popup, tag its closing buttons with short strings, copy
 * what the user entered when the popup closes, and turn the awaited tag into a result. An empty
 * optional means that the user backed out or that the screen has no navigator, so callers must
 * keep it apart from an answer with blank text. The two yes/no questions hand back the shared
 * confirm dialog's result, and nothing here carries out the action asked about.
 */
#include "ui/chat/ChatEngineDialogs.h"

#include "core/l10n/Tx.h"
#include "ui/chat/ChatPopups.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The parent owns the label. Wrapping lets a long translation run onto more lines.
QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}
}

// Three outcomes: undo, regenerate with an optional suggestion, or nothing. A blank suggestion
// still counts as a confirmation and gives an empty string, not an empty optional.
QCoro::Task<std::optional<RegenerateChoice>> ChatEngineDialogs::askRegenerate(bool canUndo)
{
    Navigator* nav = Navigator::of(screen_);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(tx("Confirm regenerate", "确认重新生成"), true);
    d->addText(tx("Are you sure you want to regenerate the AI response?", "确定要重新生成AI回复吗？"));
    QLabel* label = boldLabel(tx("Rewrite suggestion (optional):", "重写意见（可选）："), d->card());
    d->body()->addWidget(label);
    auto* field = new QPlainTextEdit(d->card());
    label->setBuddy(field); // read by the label over it, not by its hint
    field->setObjectName(QStringLiteral("rewriteSuggestion"));
    field->setPlaceholderText(tx("Please enter rewrite suggestion, such as: more concise, more detailed, different perspective...",
                                 "请输入重写意见，如：更简洁一些、更详细一些、换个角度等..."));
    ChatPopups::fitLines(field, 3);
    d->body()->addWidget(field);
    if (canUndo) {
        auto* undo = new QPushButton(LineIcons::icon(QStringLiteral("restore"), Qt::white, 20), tx("Undo last replacement", "撤销上一次替换"),
                                     d->card());
        undo->setObjectName(QStringLiteral("undoReplacement"));
        undo->setToolTip(tx("Undo last replacement", "撤销上一次替换"));
        // Closes with its own tag, which must match the comparison after the await. Text already
        // typed as a suggestion is dropped on this path.
        QObject::connect(undo, &QPushButton::clicked, d, [d] { d->closeWith(QStringLiteral("undo")); });
        auto* row = new QHBoxLayout;
        row->addWidget(undo);
        row->addStretch(1);
        d->body()->addLayout(row);
    }
    // Cancel carries an invalid QVariant, which toString() turns into an empty string. That
    // matches no tag, so the method ends in nullopt.
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Confirm", "确定"), QStringLiteral("confirm"), PopupDialog::ButtonStyle::filled);
    // The string is shared by the close handler and the coroutine, so the result can be read after
    // the await without touching the field, whose life is tied to the dialog. Connect before
    // showing, so that no close is missed.
    auto text = std::make_shared<QString>();
    QObject::connect(d, &PopupDialog::closed, d, [field, text](const QVariant&) { *text = field->toPlainText(); });
    auto shown = nav->showPopup(d);
    const QString v = (co_await std::move(shown)).toString();
    if (v == QLatin1String("undo")) co_return RegenerateChoice{true, QString()};
    if (v == QLatin1String("confirm")) co_return RegenerateChoice{false, text->trimmed()};
    co_return std::nullopt;
}

// The saved text comes back exactly as entered: it is not trimmed, and it may be empty or equal to
// the current text. A caller that needs a real change has to compare for itself.
QCoro::Task<std::optional<QString>> ChatEngineDialogs::editMessageText(QString current)
{
    Navigator* nav = Navigator::of(screen_);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(tx("Edit message", "编辑消息"), true);
    TextareaWithFullScreen::Params p;
    p.labelText = tx("Message content", "消息内容");
    p.hintText = tx("Please enter message content", "请输入消息内容");
    p.maxLines = 10;
    auto* area = new TextareaWithFullScreen(p, d->card());
    area->setText(current);
    d->body()->addWidget(area);
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Save", "保存"), QStringLiteral("save"), PopupDialog::ButtonStyle::filled);
    auto text = std::make_shared<QString>();
    QObject::connect(d, &PopupDialog::closed, d, [area, text](const QVariant&) { *text = area->text(); });
    auto shown = nav->showPopup(d);
    const QString v = (co_await std::move(shown)).toString();
    if (v != QLatin1String("save")) co_return std::nullopt;
    co_return *text;
}

// The title is optional, so confirming an empty field still starts a topic. The memory checkbox
// exists only when offerClearIndex is true.
QCoro::Task<std::optional<NewTopicChoice>> ChatEngineDialogs::askNewTopic(bool offerClearIndex)
{
    Navigator* nav = Navigator::of(screen_);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(tx("New topic title", "新话题标题"), true);
    QLineEdit* field = d->addField(tx("Please enter topic title( can be empty )", "请输入标题（可留空）"));
    // Stays null when the option is not offered. The close handler captures the pointer by value,
    // so it must be connected after the checkbox is made.
    QCheckBox* clear = nullptr;
    if (offerClearIndex) {
        d->body()->addWidget(boldLabel(tx("Persistent memory setting", "永久记忆设置"), d->card()));
        clear = new QCheckBox(tx("Clear persistent memory index", "同时清空永久记忆索引"), d->card());
        clear->setObjectName(QStringLiteral("clearIndex"));
        d->body()->addWidget(clear);
        auto* hint = new QLabel(tx("After clearing, the archived content will not participate in full-text search of permanent memory",
                                   "清空后，归档的内容将不参与永久记忆全文检索"),
                                d->card());
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.6); font-size: 12px;"));
        d->body()->addWidget(hint);
    }
    d->addButton(tx("Cancel", "取消"), QVariant());
    QPushButton* ok = d->addButton(tx("Continue", "继续"), QStringLiteral("confirm"), PopupDialog::ButtonStyle::filled);
    // Enter goes through the button's click, so the keyboard and the mouse share one path and give
    // the same tag.
    QObject::connect(field, &QLineEdit::returnPressed, ok, [ok] { ok->click(); });
    // Both values are filled in the close handler, whichever way the dialog closes; they count
    // only if the tag is "confirm". Without a checkbox, clearIndex stays false.
    auto title = std::make_shared<QString>();
    auto clearIndex = std::make_shared<bool>(false);
    QObject::connect(d, &PopupDialog::closed, d, [field, clear, title, clearIndex](const QVariant&) {
        *title = field->text();
        *clearIndex = clear && clear->isChecked();
    });
    field->setFocus();
    auto shown = nav->showPopup(d);
    const QString v = (co_await std::move(shown)).toString();
    if (v != QLatin1String("confirm")) co_return std::nullopt;
    NewTopicChoice choice;
    // A title of spaces leaves choice.title at its default, while "  Trip " becomes "Trip".
    if (!title->trimmed().isEmpty()) choice.title = title->trimmed();
    choice.clearIndex = *clearIndex;
    co_return choice;
}

// True means go ahead; the archiving and the new topic are left to the caller.
QCoro::Task<bool> ChatEngineDialogs::confirmBacktrack()
{
    auto ask = Dialogs::confirm(screen_, tx("Confirm restart", "确认回溯"),
                                tx("Are you sure you want to archive the current conversation to the history topic and start a new topic from the current message?",
                                   "是否将当前对话归档至历史话题，并从当前消息开始新话题？"),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    co_return co_await std::move(ask);
}

QCoro::Task<bool> ChatEngineDialogs::confirmMemorySummary()
{
    auto ask = Dialogs::confirm(screen_, tx("Summary of archived content", "总结归档内容"),
                                tx("Are you sure you want to summarize the archived conversation content and add it to the long-term memory? This will help the AI better remember important information.",
                                   "是否将已归档的对话内容总结并添加到长期记忆？这将帮助AI更好地记住重要信息。"),
                                tx("Summary", "总结"), tx("Skip", "跳过"));
    co_return co_await std::move(ask);
}

void ChatScreenToasts::showInfo(const QString& text) { ToastUtils::showInfo(text); }
void ChatScreenToasts::showWarning(const QString& text) { ToastUtils::showWarning(text); }
void ChatScreenToasts::showError(const QString& text) { ToastUtils::showError(text); }
// The action button just dismisses: its callback hides whichever snack bar is current when
// pressed, the same call that clear() makes.
void ChatScreenToasts::showPersistent(const QString& text, const QString& actionLabel)
{
    ToastUtils::showPersistent(text, actionLabel, [] { ToastUtils::hideCurrentSnackBar(); });
}
void ChatScreenToasts::clear() { ToastUtils::hideCurrentSnackBar(); }
