#include "ui/prompt/TypedConfirmDialog.h"

#include "core/l10n/Tx.h"
#include "ui/prompt/UiServices.h"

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
    Dialogs::WordCheck check;
    check.word = p.word;
    check.wrongWordWarning = p.wrongWarning;
    check.trimmed = p.trimmed;
    check.closeOnWrong = p.closeOnWrong;
    check.warn = [](const QString& text) { UiServices::showWarning(text); };
    auto asked = Dialogs::askWord(context, p.title, p.text, p.hint, std::move(check), p.confirmLabel, p.cancelLabel,
                                  QStringLiteral("typedConfirm"));
    co_return co_await std::move(asked);
}
