#include "core/livepage/LivePageSettingsModel.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"

LivePageSettingsModel::LivePageSettingsModel(std::shared_ptr<StorageService> storage)
    : storage_(storage ? std::move(storage) : std::make_shared<StorageService>())
{
}

void LivePageSettingsModel::load()
{
    try {
        const Json configs = storage_->getApiConfigs();
        std::optional<QString> chosen = storage_->getLivePageApiConfigId();
        if (!chosen) {
            const Json active = storage_->getActiveApiConfig();
            if (active.is_object() && active.contains("id")) chosen = jsonString(active, "id");
        }
        QList<Variable> vars;
        const Json stored = storage_->getLivePageEnvVariables();
        for (auto it = stored.begin(); it != stored.end(); ++it) vars.append({qs(it.key()), jsonToString(it.value())});
        apiConfigs = configs;
        selectedApiConfigId = chosen;
        variables = vars;
        allowedHosts = storage_->getLivePageAllowedHosts();
    } catch (const std::exception& e) {
        apiConfigs = Json::array();
        selectedApiConfigId.reset();
        variables.clear();
        allowedHosts.clear();
        throw KivelError(tx("Load configuration failed: ", "加载配置失败: ") + errorText(e));
    }
}

Json LivePageSettingsModel::variablesObject(const QList<Variable>& rows)
{
    Json out = Json::object();
    for (const auto& [name, value] : rows) {
        const QString n = name.trimmed();
        if (n.isEmpty()) continue;
        out[ss(n)] = ss(value.trimmed());
    }
    return out;
}

QStringList LivePageSettingsModel::cleanHosts(const QStringList& hosts)
{
    QStringList out;
    for (const QString& h : hosts) {
        const QString t = h.trimmed().toLower();
        if (!t.isEmpty() && !out.contains(t)) out << t;
    }
    return out;
}

LivePageSettingsModel::Outcome LivePageSettingsModel::save(const QList<Variable>& rows, const QStringList& hosts)
{
    if (!selectedApiConfigId) return {false, tx("Please select an API configuration first", "请先选择一个 API 配置")};
    try {
        storage_->setLivePageApiConfigId(*selectedApiConfigId);
        storage_->saveLivePageEnvVariables(variablesObject(rows));
        storage_->saveLivePageAllowedHosts(cleanHosts(hosts));
    } catch (const std::exception& e) {
        throw KivelError(tx("Save failed: ", "保存失败: ") + errorText(e));
    }
    return {true, tx("Settings saved", "设置已保存")};
}
