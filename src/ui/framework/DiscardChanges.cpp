#include "ui/framework/DiscardChanges.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"

#include <QDialog>

namespace {
// A form in a dialog (a window of its own, or a sheet laid over the window) asks inside that
// dialog: the navigator's pages lie under it.
QDialog* dialogOf(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* d = qobject_cast<QDialog*>(p)) return d;
    return nullptr;
}
}

QCoro::Task<bool> DiscardChanges::ask(QWidget* context)
{
    QDialog* host = dialogOf(context);
    Navigator* nav = host ? nullptr : Navigator::of(context);
    if (!host && !nav) co_return false;
    auto* d = new PopupDialog(tx("Discard changes?", "放弃更改？"), true);
    d->setObjectName(QStringLiteral("discardChanges"));
    d->addText(tx("What you typed has not been saved.", "输入的内容尚未保存。"));
    d->addButton(tx("Keep editing", "继续编辑"), false);
    d->addButton(tx("Discard", "放弃"), true, PopupDialog::ButtonStyle::danger);
    auto shown = host ? PopupDialog::showOver(d, host) : nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    co_return v.isValid() && v.toBool();
}
