/*
 * Shows provider presets as two-line rows and returns the one clicked. The row number is the index
 * into presets_, so list_ must keep the order in which the constructor filled it. pick() runs the
 * dialog modally and reads the choice after it closes.
 */
#include "ui/apiconfig/ProviderPickerDialog.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/HeadingLabel.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

ProviderPickerDialog::ProviderPickerDialog(bool showAll, QWidget* parent)
    : QDialog(parent), presets_(showAll ? ApiProvider::providers() : ApiProvider::shortList())
{
    QVBoxLayout* col = HeadingLabel::titledDialog(this, tx("Select Provider", "选择服务商"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("providerList"));
    list_->setSpacing(2);
    for (const auto& preset : presets_) {
        auto* item = new QListWidgetItem(list_);
        auto* entry = new QWidget(list_);
        auto* ecol = new QVBoxLayout(entry);
        ecol->setContentsMargins(8, 6, 8, 6);
        ecol->setSpacing(0);
        auto* name = new QLabel(jsonString(preset, "name"), entry);
        QFont nf = name->font();
        nf.setPointSizeF(nf.pointSizeF() * 1.1);
        name->setFont(nf);
        auto* sub = new QLabel(ApiProvider::specificationLabel(preset), entry);
        sub->setStyleSheet(QStringLiteral("color:palette(dark);"));
        ecol->addWidget(name);
        ecol->addWidget(sub);
        // An item does not take its size from the widget set on it, so the hint is passed on by
        // hand.
        item->setSizeHint(entry->sizeHint());
        item->setText(QString()); // the entry widget draws it
        list_->setItemWidget(item, entry);
    }
    col->addWidget(list_);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
    // Five presets give a height of 90 + 5 * 56 = 370; ten would give 650 and are capped at 620.
    resize(420, std::min(620, 90 + int(presets_.size()) * 56));
}

void ProviderPickerDialog::choose(int row)
{
    // A row outside the list, such as -1, leaves the dialog open and chosen_ unchanged.
    if (row < 0 || row >= presets_.size()) return;
    chosen_ = presets_[row];
    accept();
}

std::optional<ApiProviderPreset> ProviderPickerDialog::pick(QWidget* parent, bool showAll)
{
    ProviderPickerDialog d(showAll, parent);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return d.chosen();
}
