#include "core/moments/MomentsSettingsModel.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

MomentsSettingsModel::MomentsSettingsModel(Values values, QString roleId, QString roleName, std::shared_ptr<ChatToastSink> toasts, QObject* parent)
    : QObject(parent), values_(std::move(values)), roleId_(std::move(roleId)), roleName_(std::move(roleName)), toasts_(std::move(toasts))
{
    if (!toasts_) toasts_ = std::make_shared<ChatToastSink>();
    debounce_.setSingleShot(true);
    debounce_.setInterval(800);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        storeEditedHours();
        toasts_->showInfo(tx("Settings saved", "设置已保存"));
    });
}

MomentsSettingsModel::~MomentsSettingsModel() { debounce_.stop(); }

void MomentsSettingsModel::load()
{
    loadApiConfigs();
    loadRoleChats();
    loadAutoGenConfig();
}

void MomentsSettingsModel::loadApiConfigs()
{
    try {
        StorageService storage;
        const Json list = storage.getApiConfigs();
        if (!values_.selectedApiId) {
            try {
                values_.selectedApiId = jsonString(storage.getDefaultApiConfig(), "id");
            } catch (const std::exception& e) {
                qWarning().noquote() << "获取默认API配置失败: " + errorText(e);
            }
        }
        apiConfigs_ = list.is_array() ? list : Json::array();
    } catch (const std::exception& e) {
        qWarning().noquote() << "加载API配置失败: " + errorText(e);
    }
    Q_EMIT changed();
}

void MomentsSettingsModel::loadRoleChats()
{
    try {
        StorageService storage;
        Json kept = Json::array();
        for (const Json& entry : storage.getChatConfigs()) {
            if (!entry.contains("id") || !entry["id"].is_string()) continue;
            const QString id = jsonString(entry, "id");
            const Json record = storage.getChatRecord(id);
            if (!record.contains("role") || !record["role"].is_object() || !record["role"].contains("name")) continue;
            if (jsonString(record["role"], "name") != roleName_) continue;
            QString title = jsonString(entry, "title");
            if (title.isEmpty()) title = jsonString(record, "title");
            if (title.isEmpty()) title = id;
            kept.push_back(Json{{"id", ss(id)}, {"title", ss(title)}});
        }
        roleChats_ = std::move(kept);
        if (values_.selectedChatId) {
            bool found = false;
            for (const Json& c : roleChats_) found = found || jsonString(c, "id") == *values_.selectedChatId;
            if (!found) values_.selectedChatId.reset();
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "加载角色对话列表失败: " + errorText(e);
    }
    Q_EMIT changed();
}

void MomentsSettingsModel::loadAutoGenConfig()
{
    try {
        StorageService storage;
        // The role's own plan, whatever it holds (every switch off with hours and notifications
        // of its own is a plan too); the one under the role's name only stands in for a role
        // that has none yet.
        auto stored = [&](const QString& key) {
            const auto text = storage.preferences().getUtf8(autoKey(key));
            return text && !text->empty();
        };
        fromLegacy_ = !stored(roleId_) && roleName_ != roleId_ && stored(roleName_);
        const Json chosen = storage.getMomentsAutoConfig(fromLegacy_ ? roleName_ : roleId_);
        const Json groups = chosen.value("groups", Json::array());
        if (!groups.is_array()) throw KivelError(QStringLiteral("groups is not a list"));
        autoEnabled_ = chosen.contains("enabled") && chosen["enabled"].is_boolean() && chosen["enabled"].get<bool>();
        if (groups.size() == 3) {
            for (size_t i = 0; i < 3; ++i) {
                const Json& g = groups[i];
                Group out;
                out.hour = g.is_object() && g.contains("hour") && g["hour"].is_number() ? g["hour"].get<double>() : 9.0;
                out.enabled = g.is_object() && g.contains("enabled") && g["enabled"].is_boolean() && g["enabled"].get<bool>();
                out.notify = !(g.is_object() && g.contains("notify") && g["notify"].is_boolean()) || g["notify"].get<bool>();
                groups_[i] = out;
            }
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "加载自动生成配置失败: " + errorText(e);
    }
    Q_EMIT changed();
}

QString MomentsSettingsModel::autoKey(const QString& suffix) const { return QLatin1String(PreferenceKeys::momentsAutoConfig) + suffix; }

namespace {
bool wellFormed(const Json& c)
{
    if (!c.is_object() || !c.contains("groups") || !c["groups"].is_array() || c["groups"].size() != 3) return false;
    return std::all_of(c["groups"].begin(), c["groups"].end(), [](const Json& g) { return g.is_object(); });
}
}

Json MomentsSettingsModel::pagePlan(const Json& stored) const
{
    const Json storedGroups = stored.is_object() ? stored.value("groups", Json::array()) : Json::array();
    Json groups = Json::array();
    for (size_t i = 0; i < 3; ++i) {
        const Group& g = groups_[i];
        Json last = nullptr;
        // A group that keeps its hour keeps the day it last ran.
        if (storedGroups.is_array() && storedGroups.size() == 3 && storedGroups[i].is_object()) {
            const Json& s = storedGroups[i];
            if (s.contains("hour") && s["hour"].is_number() && s["hour"].get<double>() == g.hour && s.contains("lastRunDate")
                && s["lastRunDate"].is_string())
                last = s["lastRunDate"];
        }
        groups.push_back(Json{{"hour", g.hour}, {"enabled", g.enabled}, {"notify", g.notify}, {"lastRunDate", last}});
    }
    return Json{{"enabled", autoEnabled_}, {"groups", groups}};
}

void MomentsSettingsModel::storeAutoGen(const std::function<void(Json& plan)>& edit)
{
    try {
        StorageService storage;
        // Against the plan as stored now, under the store's lock: a background check that ran
        // since the page opened keeps the day it stored.
        // The plan read under the role's name moves to its id whole, unless the role got a plan
        // of its own meanwhile (another process): then only the changed field is written.
        if (fromLegacy_) {
            const Json moved = pagePlan(Json());
            const bool ok = storage.preferences().update(autoKey(roleId_), [&](const Json* current) -> std::optional<Json> {
                if (current && current->is_string() && !current->get_ref<const std::string&>().empty()) return std::nullopt;
                return Json(ss(dumpJson(moved)));
            });
            StorageService::checkWrite(storage.preferences(), ok, autoKey(roleId_));
        }
        storage.updateMomentsAutoConfig(roleId_, [&](Json& plan) {
            if (!wellFormed(plan)) plan = pagePlan(plan);
            edit(plan);
        });
        fromLegacy_ = false;
        if (roleName_ != roleId_) storage.preferences().remove(autoKey(roleName_));
    } catch (const std::exception& e) {
        qWarning().noquote() << "保存自动生成配置失败: " + errorText(e);
    }
}

void MomentsSettingsModel::saveAutoGenConfig()
{
    storeAutoGen([this](Json& plan) { plan = pagePlan(plan); });
}

void MomentsSettingsModel::storeEditedHours()
{
    const std::array<bool, 3> edited = hourEdited_;
    hourEdited_ = {false, false, false};
    storeAutoGen([&](Json& plan) {
        for (size_t i = 0; i < 3; ++i) {
            if (!edited[i]) continue;
            Json& g = plan["groups"][i];
            if (g.contains("hour") && g["hour"].is_number() && g["hour"].get<double>() == groups_[i].hour) continue;
            g["hour"] = groups_[i].hour;
            g["lastRunDate"] = nullptr; // a new hour has not run yet
        }
    });
}

void MomentsSettingsModel::setMaxChatRecords(double value)
{
    values_.maxChatRecords = int(std::trunc(value));
    Q_EMIT changed();
}

void MomentsSettingsModel::setAutoEnabled(bool on)
{
    autoEnabled_ = on;
    Q_EMIT changed();
    storeAutoGen([on](Json& plan) { plan["enabled"] = on; });
    toasts_->showInfo(tx("Settings saved", "设置已保存"));
}

void MomentsSettingsModel::setGroupEnabled(int index, bool on)
{
    if (index < 0 || index > 2) return;
    groups_[size_t(index)].enabled = on;
    Q_EMIT changed();
    storeAutoGen([index, on](Json& plan) { plan["groups"][size_t(index)]["enabled"] = on; });
    toasts_->showInfo(tx("Settings saved", "设置已保存"));
}

void MomentsSettingsModel::setGroupNotify(int index, bool on)
{
    if (index < 0 || index > 2) return;
    groups_[size_t(index)].notify = on;
    Q_EMIT changed();
    storeAutoGen([index, on](Json& plan) { plan["groups"][size_t(index)]["notify"] = on; });
    toasts_->showInfo(tx("Settings saved", "设置已保存"));
}

void MomentsSettingsModel::setGroupHour(int index, double hour)
{
    if (index < 0 || index > 2) return;
    groups_[size_t(index)].hour = hour;
    hourEdited_[size_t(index)] = true;
    Q_EMIT changed();
    debounce_.start();
}

std::optional<QString> MomentsSettingsModel::keyError(const QString& keyText) const
{
    if (values_.enableImageGeneration && keyText.trimmed().isEmpty())
        return tx("Unsplash access key cannot be empty", "启用配图时，Unsplash Access Key 不能为空");
    return std::nullopt;
}

std::optional<MomentsSettingsModel::Values> MomentsSettingsModel::submit(const QString& keyText)
{
    if (keyError(keyText)) return std::nullopt;
    debounce_.stop();
    hourEdited_ = {false, false, false};
    saveAutoGenConfig();
    Values out = values_;
    out.unsplashAccessKey = keyText.trimmed();
    toasts_->showInfo(tx("Configuration saved successfully", "配置保存成功"));
    return out;
}

bool MomentsSettingsModel::confirmClear(const QString& typed)
{
    if (typed == QLatin1String("clear")) return true;
    toasts_->showWarning(tx("Incorrect confirm word", "确认词不正确"));
    return false;
}

QString MomentsSettingsModel::formatHour(double hour)
{
    const double f = std::floor(hour);
    int h = int(f);
    int m = int(std::round((hour - f) * 60.0));
    if (m == 60) {
        ++h;
        m = 0;
    }
    return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
}
