#include "ui/prompt/TypedConfirmDialog.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/prompt/UiServices.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

TypedConfirm TypedConfirm::toDelete(const QString& text, const QString& hint, const QString& wrongWarning)
{
    TypedConfirm t;
    t.title = tx("Confirm Delete", "确认删除");
    t.text = text;
    t.hint = hint;
    t.word = QStringLiteral("delete");
    t.wrongWarning = wrongWarning;
    t.confirmLabel = tx("Delete", "删除");
    return t;
}

QCoro::Task<TypedConfirm::Answer> TypedConfirm::ask(QWidget* context, TypedConfirm p)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return Answer::cancelled;
    auto* d = new PopupDialog(p.title, true);
    d->setObjectName(QStringLiteral("typedConfirm"));
    if (!p.text.isEmpty()) d->addText(p.text);
    QPointer<QLineEdit> field = d->addField(p.hint);
    d->addButton(p.cancelLabel.isEmpty() ? tx("Cancel", "取消") : p.cancelLabel, int(Answer::cancelled));
    QPushButton* ok = d->addButton(p.confirmLabel.isEmpty() ? tx("Confirm", "确定") : p.confirmLabel, int(Answer::confirmed),
                                   PopupDialog::ButtonStyle::danger);
    // The confirming button checks the word before it closes anything.
    QObject::disconnect(ok, &QPushButton::clicked, d, nullptr);
    QObject::connect(ok, &QPushButton::clicked, d, [d, field, p] {
        const QString typed = field ? field->text() : QString();
        if ((p.trimmed ? typed.trimmed() : typed) == p.word) {
            d->closeWith(int(Answer::confirmed));
            return;
        }
        if (!p.wrongWarning.isEmpty()) UiServices::showWarning(p.wrongWarning);
        if (p.closeOnWrong) d->closeWith(int(Answer::wrongWord));
    });
    QObject::connect(field, &QLineEdit::returnPressed, ok, [ok] { ok->click(); });
    field->setFocus();
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    if (!v.isValid()) co_return Answer::cancelled;
    co_return Answer(v.toInt());
}
