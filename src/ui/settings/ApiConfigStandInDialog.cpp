/*
 * Builds a form whose fields are driven by one table of JSON keys, filled from the configuration
 * passed in or left empty for a new one. Save runs `submit()`, which checks the required fields,
 * writes the texts over a copy of the original object and hands it to the callback before closing.
 * Cancel closes without calling back.
 */
#include "ui/settings/ApiConfigStandInDialog.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/WidgetToasts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

ApiConfigStandInDialog::ApiConfigStandInDialog(const std::optional<Json>& config, std::function<void(Json)> onSave, QWidget* parent)
    : QDialog(parent), config_(config.value_or(Json::object())), onSave_(std::move(onSave))
{
    setWindowTitle(config ? tx("Edit API Configuration", "编辑API配置") : tx("Add API Configuration", "添加API配置"));
    setMinimumWidth(420);
    auto* col = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    col->addWidget(title);
    auto* form = new QFormLayout;
    // `key` is both the JSON member that is read and written and the object name of the line edit.
    struct F { const char* key; const char* en; const char* zh; };
    const F defs[] = {{"name", "Name", "名称"}, {"apiKey", "API Key", "API密钥"}, {"apiBaseUrl", "API Base URL", "API地址"},
                      {"chatModel", "Chat Model", "对话模型"}, {"embeddingModel", "Embedding Model", "嵌入模型"}};
    for (const F& d : defs) {
        auto* e = new QLineEdit(jsonString(config_, d.key), this);
        e->setObjectName(QString::fromLatin1(d.key));
        if (QLatin1String(d.key) == QLatin1String("apiKey")) e->setEchoMode(QLineEdit::Password);
        form->addRow(tx(d.en, d.zh), e);
        fields_.append({QString::fromLatin1(d.key), e});
    }
    col->addLayout(form);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(tx("Cancel", "取消"), this);
    auto* save = new QPushButton(tx("Save", "保存"), this);
    // With auto-default off here, Enter in a line edit reaches Save instead of cancelling.
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    row->addWidget(save);
    col->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &ApiConfigStandInDialog::submit);
}

// Returns null for a key outside the constructor's table; `submit()` dereferences the result
// directly, so "name" and "apiBaseUrl" must stay in that table.
QLineEdit* ApiConfigStandInDialog::field(const char* key) const
{
    for (const auto& f : fields_)
        if (f.first == QLatin1String(key)) return f.second;
    return nullptr;
}

void ApiConfigStandInDialog::submit()
{
    // Blanks count as empty: "  " trims to "" and keeps the dialog open.
    if (field("name")->text().trimmed().isEmpty() || field("apiBaseUrl")->text().trimmed().isEmpty()) {
        WidgetToasts::warning(tx("Please enter the name and the API address", "请输入名称和API地址"));
        return;
    }
    // Starting from the original object preserves members the form has no field for.
    Json out = config_;
    out.erase("isActive");
    if (jsonString(out, "id").isEmpty()) out["id"] = ss(QUuid::createUuid().toString(QUuid::WithoutBraces));
    for (const auto& f : fields_) out[ss(f.first)] = ss(f.second->text().trimmed());
    if (onSave_) onSave_(out);
    accept();
}
