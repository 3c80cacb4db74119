#include "ui/cloud/CloudImportDialog.h"

#include "core/cloud/ChatCloudSync.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "ui/backup/RestoreItemDelegate.h"
#include "ui/framework/Dialogs.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"
#include "ui/shell/ToastUtils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

QCoro::Task<bool> CloudImportDialog::run(QWidget* context)
{
    QPointer<QWidget> guard(context);
    QStringList local;
    for (const Json& c : StorageService().getChatConfigs()) local << jsonString(c, "id");
    ChatCloudSync sync;
    auto t = sync.listForImport(local);
    const auto [outcome, items] = co_await std::move(t);
    if (!guard) co_return false;
    if (items.empty()) {
        if (outcome.kind == CloudSyncOutcome::Kind::Error) ToastUtils::showError(outcome.message);
        else ToastUtils::showInfo(outcome.message);
        co_return false;
    }
    QDialog dialog(context->window());
    dialog.setObjectName(QStringLiteral("cloudImportDialog"));
    dialog.setWindowTitle(tx("Import", "导入"));
    auto* col = new QVBoxLayout(&dialog);
    auto* model = new QStandardItemModel(&dialog);
    for (const Json& item : items) {
        const bool exists = jsonBool(item, "exists");
        // A check-mark for a chat this device already has, the download mark for one only the
        // cloud holds; the id below in faint text.
        const QString title = jsonString(item, "title");
        auto* row = new QStandardItem(LineIcons::icon(exists ? QStringLiteral("check_circle") : QStringLiteral("download"),
                                                      AppTheme::color(AppTheme::scheme().onSurfaceVariant), 20),
                                      title);
        row->setData(QStringList{jsonString(item, "id")}, RestoreItemDelegate::LinesRole);
        row->setToolTip(title + QLatin1Char('\n') + jsonString(item, "id"));
        row->setCheckable(true);
        row->setEditable(false);
        row->setData(jsonString(item, "id"), Qt::UserRole + 1);
        model->appendRow(row);
    }
    auto* view = new QListView(&dialog);
    view->setObjectName(QStringLiteral("cloudImportList"));
    view->setModel(model);
    view->setItemDelegate(new RestoreItemDelegate(view));
    view->setMouseTracking(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setMinimumWidth(qMin(480, context->window()->width() - 40));
    col->addWidget(view);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(tx("Cancel", "取消"), QDialogButtonBox::RejectRole);
    QPushButton* ok = buttons->addButton(tx("Import", "导入"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("cloudImportOk"));
    ok->setEnabled(false);
    QObject::connect(model, &QStandardItemModel::itemChanged, &dialog, [model, ok] {
        bool any = false;
        for (int i = 0; i < model->rowCount(); ++i) any = any || model->item(i)->checkState() == Qt::Checked;
        ok->setEnabled(any);
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    col->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted || !guard) co_return false;
    QStringList selected;
    bool overwrite = false;
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->item(i)->checkState() != Qt::Checked) continue;
        selected << model->item(i)->data(Qt::UserRole + 1).toString();
        overwrite = overwrite || jsonBool(items[size_t(i)], "exists");
    }
    if (overwrite) {
        auto ask = Dialogs::confirm(context, tx("Overwrite existing config", "是否要覆盖现有配置？"), QString(), tx("Overwrite", "覆盖"), tx("Cancel", "取消"));
        const bool yes = co_await std::move(ask);
        if (!guard || !yes) co_return false;
    }
    try {
        ChatCloudSync::importChats(items, selected);
        ChatMetaManager::instance().refreshChatRows();
        ToastUtils::showInfo(tx("Success", "成功"));
        co_return true;
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Import failed: ", "导入失败: ") + errorText(e));
        co_return false;
    }
}
