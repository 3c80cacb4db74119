#include "ui/framework/Dialogs.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"

#include <QLineEdit>
#include <QPointer>

namespace {
QString orDefault(const QString& s, const char* en, const char* zh) { return s.isEmpty() ? tx(en, zh) : s; }
}

QCoro::Task<bool> Dialogs::confirm(QWidget* context, const QString& title, const QString& message,
                                   const QString& confirmLabel, const QString& cancelLabel, bool dismissible)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return false;
    auto* d = new PopupDialog(title, dismissible);
    if (!message.isEmpty()) d->addText(message);
    d->addButton(orDefault(cancelLabel, "Cancel", "取消"), false);
    d->addButton(orDefault(confirmLabel, "Confirm", "确定"), true, PopupDialog::ButtonStyle::filled);
    const QVariant v = co_await nav->showPopup(d);
    co_return v.isValid() && v.toBool();
}

namespace {
// `guardInput` off for a typed word, which is no work the user would lose.
QCoro::Task<std::optional<QString>> askTextIn(QWidget* context, QString title, QString message, QString placeholder,
                                              QString initial, QString confirmLabel, QString cancelLabel, bool guardInput)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(title, true);
    d->setAsksBeforeDiscardingInput(guardInput);
    if (!message.isEmpty()) d->addText(message);
    QPointer<QLineEdit> field = d->addField(placeholder, initial);
    d->addButton(orDefault(cancelLabel, "Cancel", "取消"), false);
    QPushButton* ok = d->addButton(orDefault(confirmLabel, "Confirm", "确定"), true, PopupDialog::ButtonStyle::filled);
    QObject::connect(field, &QLineEdit::returnPressed, ok, [ok] { ok->click(); });
    // The text is read when the dialog closes, before the popup's widget goes away.
    auto text = std::make_shared<QString>();
    QObject::connect(d, &PopupDialog::closed, d, [field, text](const QVariant&) { if (field) *text = field->text(); });
    field->setFocus();
    const QVariant v = co_await nav->showPopup(d);
    if (!v.isValid() || !v.toBool()) co_return std::nullopt;
    co_return *text;
}
}

QCoro::Task<std::optional<QString>> Dialogs::askText(QWidget* context, const QString& title, const QString& message,
                                                    const QString& placeholder, const QString& initial,
                                                    const QString& confirmLabel, const QString& cancelLabel)
{
    return askTextIn(context, title, message, placeholder, initial, confirmLabel, cancelLabel, true);
}

QCoro::Task<bool> Dialogs::confirmWord(QWidget* context, const QString& title, const QString& message,
                                       const QString& word, const QString& wrongWordWarning,
                                       const QString& confirmLabel, const QString& cancelLabel)
{
    auto ask = askTextIn(context, title, message, word, QString(), orDefault(confirmLabel, "Confirm", "确定"), cancelLabel, false);
    const std::optional<QString> typed = co_await std::move(ask);
    if (!typed) co_return false;
    if (typed->trimmed() != word) {
        if (!wrongWordWarning.isEmpty()) ToastUtils::showWarning(wrongWordWarning);
        co_return false;
    }
    co_return true;
}

QCoro::Task<Dialogs::WordAnswer> Dialogs::askWord(QWidget* context, const QString& title, const QString& message,
                                                 const QString& hint, WordCheck check, const QString& confirmLabel,
                                                 const QString& cancelLabel, const QString& objectName)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return WordAnswer::cancelled;
    auto* d = new PopupDialog(title, true);
    d->setAsksBeforeDiscardingInput(false);
    if (!objectName.isEmpty()) d->setObjectName(objectName);
    if (!message.isEmpty()) d->addText(message);
    QPointer<QLineEdit> field = d->addField(hint);
    d->addButton(orDefault(cancelLabel, "Cancel", "取消"), int(WordAnswer::cancelled));
    QPushButton* ok = d->addButton(orDefault(confirmLabel, "Confirm", "确定"), int(WordAnswer::confirmed),
                                   PopupDialog::ButtonStyle::danger);
    // The confirming button checks the word before it closes anything.
    QObject::disconnect(ok, &QPushButton::clicked, d, nullptr);
    QPointer<PopupDialog> dref(d);
    QObject::connect(ok, &QPushButton::clicked, d, [dref, field, check] {
        if (!dref) return;
        const QString typed = field ? field->text() : QString();
        if ((check.trimmed ? typed.trimmed() : typed) == check.word) {
            dref->closeWith(int(WordAnswer::confirmed));
            return;
        }
        if (!check.wrongWordWarning.isEmpty()) {
            if (check.warn) check.warn(check.wrongWordWarning);
            else ToastUtils::showWarning(check.wrongWordWarning);
        }
        if (check.closeOnWrong) dref->closeWith(int(WordAnswer::wrongWord));
    });
    QObject::connect(field, &QLineEdit::returnPressed, ok, &QPushButton::click);
    field->setFocus();
    const QVariant v = co_await nav->showPopup(d);
    co_return v.isValid() ? WordAnswer(v.toInt()) : WordAnswer::cancelled;
}

QCoro::Task<bool> Dialogs::confirmExactWord(QWidget* context, const QString& title, const QString& message,
                                            const QString& hint, const QString& word, const QString& wrongWordWarning,
                                            const QString& confirmLabel, const QString& cancelLabel,
                                            const QString& objectName)
{
    WordCheck check;
    check.word = word;
    check.wrongWordWarning = wrongWordWarning;
    auto ask = askWord(context, title, message, hint, std::move(check), confirmLabel, cancelLabel, objectName);
    co_return co_await std::move(ask) == WordAnswer::confirmed;
}
