#include "core/store/StorageService.h"

#include "core/ai/ApiProvider.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/store/ConfigListMerge.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StoreFiles.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <simdjson.h>

#include <algorithm>

using K = PreferenceKeys;

namespace {
QString key(const char* k) { return QString::fromLatin1(k); }

QString draftKeyless() { return key(K::draftMessages); }

QString notebookKey(const QString& chatId) { return key(K::notebookAutoLoadCategories) + QLatin1Char('_') + chatId; }

QString momentsAutoKey(const QString& roleId) { return key(K::momentsAutoConfig) + roleId; }

std::optional<QString> optionalString(const Preferences& p, const char* k) { return p.getString(key(k)); }

// A stored list of flat records (an array of objects whose values are all strings) read with
// simdjson: ten thousand roles are 6 MB of text, which nlohmann's lexer reads at a few tens of
// megabytes a second, a byte at a time. None when simdjson cannot read the text; `bad()` is
// thrown when it is JSON of another shape. A key written twice keeps its first place and its
// last value, as nlohmann's parser does.
template <typename Bad>
std::optional<Json> readFlatObjectList(std::string_view text, const Bad& bad)
{
    namespace dom = simdjson::dom;
    dom::parser parser; // not kept: its buffers are as large as the text
    dom::element doc;
    if (parser.parse(text.data(), text.size(), true).get(doc)) return std::nullopt;
    dom::array items;
    if (doc.get(items)) throw bad();
    Json out = Json::array();
    auto& list = out.get_ref<Json::array_t&>();
    list.reserve(items.size());
    for (dom::element item : items) {
        dom::object fields;
        if (item.get(fields)) throw bad();
        auto& record = list.emplace_back(Json::object()).get_ref<Json::object_t&>();
        record.reserve(fields.size());
        for (dom::key_value_pair field : fields) {
            std::string_view value;
            if (field.value.get(value)) throw bad();
            const auto same = std::find_if(record.begin(), record.end(), [&](const auto& f) { return f.first == field.key; });
            if (same != record.end()) same->second = std::string(value);
            else record.emplace_back(std::string(field.key), std::string(value));
        }
    }
    return out;
}

// Ids made from epoch milliseconds must not repeat when several are made at once.
qint64& lastInjectedPromptId()
{
    static qint64 last = 0;
    return last;
}
const bool registered = (TestReset::add([] { lastInjectedPromptId() = 0; }), true);
}

StorageService::StorageService(Preferences& prefs)
    : prefs_(prefs), knowledge_(prefs)
{
}

void StorageService::check(bool ok, const char* k) const
{
    if (!ok) throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + key(k));
}

// ---------------------------------------------------------------- generation settings

std::optional<QString> StorageService::getSystemPrompt() const { return optionalString(prefs_, K::systemPrompt); }
int StorageService::getHistoryCount() const { return int(prefs_.integer(key(K::historyCount), K::defaultHistoryCount)); }
int StorageService::getMaxTokens() const { return int(prefs_.integer(key(K::maxTokens), K::defaultMaxTokens)); }
bool StorageService::getEnableTemperature() const { return prefs_.boolean(key(K::enableTemperature), false); }
double StorageService::getTemperature() const { return prefs_.number(key(K::temperature), K::defaultTemperature); }

void StorageService::saveSystemPrompt(const QString& systemPrompt, int historyCount, int maxTokens, bool enableTemperature, double temperature)
{
    check(prefs_.setString(key(K::systemPrompt), systemPrompt), K::systemPrompt);
    check(prefs_.setInt(key(K::historyCount), historyCount), K::historyCount);
    check(prefs_.setInt(key(K::maxTokens), maxTokens), K::maxTokens);
    check(prefs_.setBool(key(K::enableTemperature), enableTemperature), K::enableTemperature);
    check(prefs_.setDouble(key(K::temperature), temperature), K::temperature);
}

int StorageService::getGroupChatHistoryCount() const { return int(prefs_.integer(key(K::groupChatHistoryCount), K::defaultGroupChatHistoryCount)); }
int StorageService::getGroupChatMaxTokens() const { return int(prefs_.integer(key(K::groupChatMaxTokens), K::defaultGroupChatMaxTokens)); }

void StorageService::saveGroupChatSettings(int historyCount, int maxTokens)
{
    check(prefs_.setInt(key(K::groupChatHistoryCount), historyCount), K::groupChatHistoryCount);
    check(prefs_.setInt(key(K::groupChatMaxTokens), maxTokens), K::groupChatMaxTokens);
}

int StorageService::getChatMessagePageSize() const { return int(prefs_.integer(key(K::chatMessagePageSize), K::defaultChatMessagePageSize)); }
void StorageService::setChatMessagePageSize(int pageSize) { check(prefs_.setInt(key(K::chatMessagePageSize), pageSize), K::chatMessagePageSize); }

// ---------------------------------------------------------------- chat input state

Json StorageService::readDraftMap() const
{
    const auto text = prefs_.getString(draftKeyless());
    if (!text || text->isEmpty()) return Json::object();
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_object()) {
        qWarning() << "StorageService - draft messages cannot be read; starting empty";
        return Json::object();
    }
    Json out = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = ss(jsonToString(it.value(), dumpJson(it.value())));
    return out;
}

QString StorageService::getDraftMessage(const QString& chatId) const
{
    return jsonString(readDraftMap(), ss(chatId).c_str());
}

void StorageService::saveDraftMessage(const QString& chatId, const QString& text)
{
    Json map = readDraftMap();
    map[ss(chatId)] = ss(text);
    if (!prefs_.setString(draftKeyless(), dumpJson(map))) qWarning() << "StorageService - saving draft failed for" << chatId;
}

void StorageService::deleteDraftMessage(const QString& chatId)
{
    Json map = readDraftMap();
    if (!map.contains(ss(chatId))) return;
    map.erase(ss(chatId));
    if (!prefs_.setString(draftKeyless(), dumpJson(map))) qWarning() << "StorageService - deleting draft failed for" << chatId;
}

QStringList StorageService::getSearchKeywordHistory() const { return prefs_.stringList(key(K::searchKeywordHistory)); }

void StorageService::saveSearchKeywordHistory(const QString& keyword)
{
    QStringList list = getSearchKeywordHistory();
    list.removeAll(keyword);
    list.prepend(keyword);
    while (list.size() > K::searchKeywordHistoryLimit) list.removeLast();
    check(prefs_.setStringList(key(K::searchKeywordHistory), list), K::searchKeywordHistory);
}

void StorageService::clearSearchKeywordHistory() { check(prefs_.remove(key(K::searchKeywordHistory)), K::searchKeywordHistory); }

std::optional<Json> StorageService::getDefaultDisplaySettings() const
{
    const auto text = prefs_.getString(key(K::defaultDisplaySettings));
    if (!text || text->isEmpty()) return std::nullopt;
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_object()) {
        qWarning() << "StorageService - default display settings cannot be read";
        return std::nullopt;
    }
    return j;
}

void StorageService::saveDefaultDisplaySettings(const Json& settings)
{
    check(prefs_.setString(key(K::defaultDisplaySettings), dumpJson(settings)), K::defaultDisplaySettings);
}

void StorageService::clearDefaultDisplaySettings() { check(prefs_.remove(key(K::defaultDisplaySettings)), K::defaultDisplaySettings); }

// ---------------------------------------------------------------- notebook, LivePage

QStringList StorageService::getNotebookAutoLoadCategories(const QString& chatId) const
{
    const auto text = prefs_.getString(notebookKey(chatId));
    if (!text || text->isEmpty()) return {};
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_array()) {
        qWarning() << "StorageService - notebook categories cannot be read for" << chatId;
        return {};
    }
    QStringList out;
    for (const Json& e : j) {
        const QString s = jsonToString(e, dumpJson(e));
        if (!out.contains(s)) out << s;
    }
    return out;
}

void StorageService::saveNotebookAutoLoadCategories(const QString& chatId, const QStringList& categories)
{
    Json list = Json::array();
    QStringList seen;
    for (const QString& c : categories) {
        if (seen.contains(c)) continue;
        seen << c;
        list.push_back(ss(c));
    }
    const QString k = notebookKey(chatId);
    if (!prefs_.setString(k, dumpJson(list))) throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + k);
}

std::optional<QString> StorageService::getLivePageApiConfigId() const { return optionalString(prefs_, K::livePageApiConfigId); }

void StorageService::setLivePageApiConfigId(const std::optional<QString>& id)
{
    if (!id) check(prefs_.remove(key(K::livePageApiConfigId)), K::livePageApiConfigId);
    else check(prefs_.setString(key(K::livePageApiConfigId), *id), K::livePageApiConfigId);
}

Json StorageService::getLivePageEnvVariables() const
{
    const auto text = prefs_.getString(key(K::livePageEnvVariables));
    if (!text || text->isEmpty()) return Json::object();
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_object()) {
        qWarning() << "StorageService - LivePage variables cannot be read";
        return Json::object();
    }
    Json out = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = ss(jsonToString(it.value(), dumpJson(it.value())));
    return out;
}

void StorageService::saveLivePageEnvVariables(const Json& variables)
{
    check(prefs_.setString(key(K::livePageEnvVariables), dumpJson(variables.is_object() ? variables : Json::object())), K::livePageEnvVariables);
}

QStringList StorageService::getLivePageAllowedHosts() const { return prefs_.stringList(key(K::livePageAllowedHosts)); }

void StorageService::saveLivePageAllowedHosts(const QStringList& hosts)
{
    check(prefs_.setStringList(key(K::livePageAllowedHosts), hosts), K::livePageAllowedHosts);
}

// ---------------------------------------------------------------- moments

int StorageService::getMomentsMaxChatRecords() const { return int(prefs_.integer(key(K::momentsMaxChatRecords), K::defaultMomentsMaxChatRecords)); }
bool StorageService::getMomentsEnableImageGeneration() const { return prefs_.boolean(key(K::momentsEnableImageGeneration), false); }
QString StorageService::getMomentsUnsplashAccessKey() const { return prefs_.string(key(K::momentsUnsplashAccessKey), QString()); }
std::optional<QString> StorageService::getMomentsSelectedApiId() const { return optionalString(prefs_, K::momentsSelectedApiId); }
std::optional<QString> StorageService::getMomentsSelectedChatId() const { return optionalString(prefs_, K::momentsSelectedChatId); }

Json StorageService::getMomentsConfig() const
{
    Json c = Json::object();
    c["maxChatRecords"] = getMomentsMaxChatRecords();
    c["enableImageGeneration"] = getMomentsEnableImageGeneration();
    c["unsplashAccessKey"] = ss(getMomentsUnsplashAccessKey());
    const auto api = getMomentsSelectedApiId();
    c["selectedApiId"] = api ? Json(ss(*api)) : Json(nullptr);
    const auto chat = getMomentsSelectedChatId();
    c["selectedChatId"] = chat ? Json(ss(*chat)) : Json(nullptr);
    return c;
}

void StorageService::saveMomentsConfig(int maxChatRecords, bool enableImageGeneration, const QString& unsplashAccessKey,
                                       const std::optional<QString>& selectedApiId, const std::optional<QString>& selectedChatId)
{
    saveMomentsMaxChatRecords(maxChatRecords);
    saveMomentsEnableImageGeneration(enableImageGeneration);
    saveMomentsUnsplashAccessKey(unsplashAccessKey);
    saveMomentsSelectedApiId(selectedApiId);
    saveMomentsSelectedChatId(selectedChatId);
}

void StorageService::saveMomentsMaxChatRecords(int value) { check(prefs_.setInt(key(K::momentsMaxChatRecords), value), K::momentsMaxChatRecords); }
void StorageService::saveMomentsEnableImageGeneration(bool value) { check(prefs_.setBool(key(K::momentsEnableImageGeneration), value), K::momentsEnableImageGeneration); }
void StorageService::saveMomentsUnsplashAccessKey(const QString& value) { check(prefs_.setString(key(K::momentsUnsplashAccessKey), value), K::momentsUnsplashAccessKey); }

void StorageService::saveMomentsSelectedApiId(const std::optional<QString>& value)
{
    if (!value) check(prefs_.remove(key(K::momentsSelectedApiId)), K::momentsSelectedApiId);
    else check(prefs_.setString(key(K::momentsSelectedApiId), *value), K::momentsSelectedApiId);
}

void StorageService::saveMomentsSelectedChatId(const std::optional<QString>& value)
{
    if (!value || value->isEmpty()) check(prefs_.remove(key(K::momentsSelectedChatId)), K::momentsSelectedChatId);
    else check(prefs_.setString(key(K::momentsSelectedChatId), *value), K::momentsSelectedChatId);
}

Json StorageService::defaultMomentsAutoConfig()
{
    Json groups = Json::array();
    for (double hour : {9.0, 13.0, 20.0}) {
        Json g = Json::object();
        g["hour"] = hour;
        g["enabled"] = false;
        g["notify"] = true;
        g["lastRunDate"] = nullptr;
        groups.push_back(std::move(g));
    }
    Json c = Json::object();
    c["enabled"] = false;
    c["groups"] = std::move(groups);
    return c;
}

Json StorageService::getMomentsAutoConfig(const QString& roleId) const
{
    const auto text = prefs_.getString(momentsAutoKey(roleId));
    if (!text || text->isEmpty()) return defaultMomentsAutoConfig();
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_object()) {
        qWarning() << "StorageService - moments plan cannot be read for role" << roleId;
        return defaultMomentsAutoConfig();
    }
    return j;
}

void StorageService::saveMomentsAutoConfig(const QString& roleId, const Json& config)
{
    const QString k = momentsAutoKey(roleId);
    if (!prefs_.setString(k, dumpJson(config))) throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + k);
}

Json StorageService::updateMomentsAutoConfig(const QString& roleId, const std::function<void(Json& config)>& edit)
{
    const QString k = momentsAutoKey(roleId);
    Json result;
    const bool ok = prefs_.update(k, [&](const Json* current) -> std::optional<Json> {
        result = defaultMomentsAutoConfig();
        if (current && current->is_string() && !current->get_ref<const std::string&>().empty()) {
            Json j = JsonInput::tryParse(std::string_view(current->get_ref<const std::string&>()));
            if (j.is_object()) result = std::move(j);
            else qWarning() << "StorageService - moments plan cannot be read for role" << roleId;
        }
        edit(result);
        return Json(ss(dumpJson(result)));
    });
    if (!ok) throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + k);
    return result;
}

// ---------------------------------------------------------------- floating ball, cloud

bool StorageService::isFloatingBallEnabled() const { return prefs_.boolean(key(K::floatingBallEnabled), false); }
void StorageService::setFloatingBallEnabled(bool enabled) { check(prefs_.setBool(key(K::floatingBallEnabled), enabled), K::floatingBallEnabled); }
double StorageService::getFloatingBallAlpha() const { return prefs_.number(key(K::floatingBallAlpha), K::defaultFloatingBallAlpha); }
void StorageService::setFloatingBallAlpha(double alpha) { check(prefs_.setDouble(key(K::floatingBallAlpha), std::clamp(alpha, 0.0, 1.0)), K::floatingBallAlpha); }

std::optional<QPointF> StorageService::getFloatingBallPosition() const
{
    const auto text = prefs_.getString(key(K::floatingBallPosition));
    if (!text) return std::nullopt;
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_object() || !j.contains("x") || !j.contains("y") || !j["x"].is_number() || !j["y"].is_number()) return std::nullopt;
    return QPointF(j["x"].get<double>(), j["y"].get<double>());
}

void StorageService::saveFloatingBallPosition(double x, double y)
{
    Json j = Json::object();
    j["x"] = x;
    j["y"] = y;
    check(prefs_.setString(key(K::floatingBallPosition), dumpJson(j)), K::floatingBallPosition);
}

std::optional<QString> StorageService::getFloatingBallLastRoute() const { return optionalString(prefs_, K::floatingBallLastRoute); }
void StorageService::setFloatingBallLastRoute() { check(prefs_.setString(key(K::floatingBallLastRoute), key(K::creatorShortcutRoute)), K::floatingBallLastRoute); }

bool StorageService::getCloudChatSyncEnabled() const { return prefs_.boolean(key(K::cloudChatSyncEnabled), false); }
void StorageService::setCloudChatSyncEnabled(bool enabled) { check(prefs_.setBool(key(K::cloudChatSyncEnabled), enabled), K::cloudChatSyncEnabled); }
QString StorageService::getCloudApiBaseUrl() const { return prefs_.string(key(K::cloudApiBaseUrl), key(K::defaultCloudApiBaseUrl)); }
void StorageService::setCloudApiBaseUrl(const QString& url) { check(prefs_.setString(key(K::cloudApiBaseUrl), url), K::cloudApiBaseUrl); }

// ---------------------------------------------------------------- configuration lists

Json StorageService::defaultApiConfig()
{
    const auto& presets = ApiProvider::providers();
    Json preset = presets.isEmpty() ? Json::object() : presets.first();
    for (const Json& p : presets) {
        if (jsonString(p, "id") == QLatin1String("siliconflow")) {
            preset = p;
            break;
        }
    }
    Json c = Json::object();
    c["id"] = ss(jsonString(preset, "id"));
    c["name"] = "Swipe left to edit name and key";
    c["apiSpec"] = ss(jsonString(preset, "apiSpec", QStringLiteral("openai")));
    c["apiKey"] = "";
    c["apiBaseUrl"] = ss(jsonString(preset, "apiBaseUrl"));
    for (const char* k : {"chatModel", "embeddingModel", "embeddingApiUrl", "embeddingApiKey", "summaryModel", "summaryApiUrl",
                          "summaryApiKey", "speechModel", "speechModelParams", "imageModel", "imageModelParams", "imageApiUrl",
                          "imageApiKey", "asrModel", "asrModelParams", "asrApiUrl", "asrApiKey"})
        c[k] = ss(jsonString(preset, k));
    c["isActive"] = "true";
    return c;
}

Json StorageService::readTextObjectList(const char* k, bool defaultApi) const { return parseTextObjectList(prefs_.getUtf8(key(k)), k, defaultApi); }

Json StorageService::parseTextObjectList(std::optional<std::string_view> text, const char* k, bool defaultApi)
{
    if (!text) return defaultApi ? Json::array({defaultApiConfig()}) : Json::array();
    auto bad = [&] { return KivelError(tx("Stored value cannot be read: ", "无法读取存储的值: ") + key(k)); };
    if (std::optional<Json> list = readFlatObjectList(*text, bad)) return std::move(*list);
    // What simdjson refuses, nlohmann decides: it also takes a leading byte order mark and
    // ends the text at a NUL, so what reads and what is refused stay as they always were.
    Json j = JsonInput::tryParse(std::string_view(*text));
    if (!j.is_array()) throw bad();
    // Checked where it lies: a list of thousands of roles is not copied on every read.
    for (const Json& e : j) {
        if (!e.is_object()) throw bad();
        for (auto it = e.begin(); it != e.end(); ++it)
            if (!it->is_string()) throw bad();
    }
    return j;
}

Json StorageService::updateList(const char* k, bool defaultApi, const std::function<bool(Json& list)>& edit)
{
    Json result;
    const bool ok = prefs_.update(key(k), [&](const Json* current) -> std::optional<Json> {
        std::optional<std::string_view> text;
        if (current && current->is_string()) text = std::string_view(current->get_ref<const std::string&>());
        Json list = parseTextObjectList(text, k, defaultApi);
        if (!edit(list)) {
            result = std::move(list);
            return std::nullopt;
        }
        if (!list.is_array()) throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + key(k));
        Json stored(ss(dumpJson(list)));
        result = std::move(list);
        return stored;
    });
    check(ok, k);
    return result;
}

void StorageService::writeList(const char* k, const Json& list)
{
    if (!list.is_array()) throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + key(k));
    check(prefs_.setString(key(k), dumpJson(list)), k);
}

Json StorageService::getApiConfigs() const { return readTextObjectList(K::apiConfigs, true); }
void StorageService::saveApiConfigs(const Json& configs) { writeList(K::apiConfigs, configs); }
Json StorageService::updateApiConfigs(const std::function<bool(Json&)>& edit) { return updateList(K::apiConfigs, true, edit); }

Json StorageService::mergeApiConfigs(const Json& loaded, const Json& edited)
{
    return updateApiConfigs([&](Json& list) {
        list = ConfigListMerge::byId(loaded, edited, list, "isActive");
        return true;
    });
}

Json StorageService::getActiveApiConfig() const
{
    for (const Json& c : getApiConfigs())
        if (jsonString(c, "isActive") == QLatin1String("true")) return c;
    return Json::object();
}

Json StorageService::getDefaultApiConfig() const
{
    const Json configs = getApiConfigs();
    if (configs.empty()) throw KivelError(tx("No API configs", "暂无API配置"));
    for (const Json& c : configs)
        if (jsonString(c, "isActive") == QLatin1String("true")) return c;
    return configs.front();
}

Json StorageService::getLivePageApiConfig() const
{
    if (const auto id = getLivePageApiConfigId()) {
        for (const Json& c : getApiConfigs())
            if (jsonString(c, "id") == *id && !c.empty()) return c;
    }
    return getActiveApiConfig();
}

Json StorageService::getRoleConfigs() const { return readTextObjectList(K::roleConfigs, false); }
void StorageService::saveRoleConfigs(const Json& roles) { writeList(K::roleConfigs, roles); }
Json StorageService::updateRoleConfigs(const std::function<bool(Json&)>& edit) { return updateList(K::roleConfigs, false, edit); }

Json StorageService::mergeRoleConfigs(const Json& loaded, const Json& edited)
{
    return updateRoleConfigs([&](Json& list) {
        list = ConfigListMerge::byId(loaded, edited, list);
        return true;
    });
}

std::optional<Json> StorageService::getRoleConfig(const std::optional<QString>& roleId) const
{
    if (!roleId) return std::nullopt;
    for (const Json& r : getRoleConfigs())
        if (jsonString(r, "id") == *roleId) return r;
    return std::nullopt;
}

void StorageService::deleteRoleConfig(const QString& roleId)
{
    try {
        const auto role = getRoleConfig(roleId);
        if (!role) {
            qDebug() << "StorageService - no role to delete with id" << roleId;
            return;
        }
        RecycleBinService::instance().moveRoleToRecycleBin(*role);
        updateRoleConfigs([&](Json& roles) {
            Json kept = Json::array();
            for (const Json& r : roles)
                if (jsonString(r, "id") != roleId) kept.push_back(r);
            const bool removed = kept.size() != roles.size();
            roles = std::move(kept);
            return removed;
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - deleting role failed: " + errorText(e);
        throw KivelError(tx("Delete role failed: ", "删除角色失败: ") + errorText(e));
    }
}

Json StorageService::getMaskConfigs() const { return readTextObjectList(K::maskConfigs, false); }
void StorageService::saveMaskConfigs(const Json& masks) { writeList(K::maskConfigs, masks); }

Json StorageService::getCustomPrompts() const
{
    const auto text = prefs_.getString(key(K::customPrompts));
    return parseCustomPrompts(text ? std::optional<std::string>(ss(*text)) : std::nullopt);
}

Json StorageService::parseCustomPrompts(const std::optional<std::string>& text)
{
    if (!text) return Json::object();
    const Json j = parseJsonOr(qs(*text), Json());
    auto bad = [&] { return KivelError(tx("Stored value cannot be read: ", "无法读取存储的值: ") + key(K::customPrompts)); };
    if (!j.is_object()) throw bad();
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!it->is_string()) throw bad();
    return j;
}

Json StorageService::mergeCustomPrompts(const Json& loaded, const Json& edited)
{
    Json result;
    const bool ok = prefs_.update(key(K::customPrompts), [&](const Json* current) -> std::optional<Json> {
        std::optional<std::string> text;
        if (current && current->is_string()) text = current->get<std::string>();
        result = ConfigListMerge::byKey(loaded, edited, parseCustomPrompts(text));
        return Json(ss(dumpJson(result)));
    });
    check(ok, K::customPrompts);
    return result;
}

void StorageService::saveCustomPrompts(const Json& prompts)
{
    check(prefs_.setString(key(K::customPrompts), dumpJson(prompts.is_object() ? prompts : Json::object())), K::customPrompts);
}

Json StorageService::getInjectedPrompts() const
{
    const auto text = prefs_.getString(key(K::injectedPrompts));
    return parseInjectedPrompts(text ? std::optional<QString>(*text) : std::nullopt);
}

Json StorageService::parseInjectedPrompts(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) return Json::array();
    const Json j = parseJsonOr(*text, Json());
    if (!j.is_array()) {
        qWarning() << "StorageService - injected prompts cannot be read";
        return Json::array();
    }
    Json out = Json::array();
    for (const Json& e : j)
        if (e.is_object()) out.push_back(e);
    return out;
}

bool StorageService::saveInjectedPrompts(const Json& prompts)
{
    if (!prompts.is_array()) return false;
    return prefs_.setString(key(K::injectedPrompts), dumpJson(prompts));
}

bool StorageService::updateInjectedPrompts(const std::function<bool(Json& list)>& edit)
{
    return prefs_.update(key(K::injectedPrompts), [&](const Json* current) -> std::optional<Json> {
        Json list = parseInjectedPrompts(current && current->is_string() ? std::optional<QString>(qs(current->get_ref<const std::string&>()))
                                                                         : std::nullopt);
        if (!edit(list) || !list.is_array()) return std::nullopt;
        return Json(ss(dumpJson(list)));
    });
}

bool StorageService::addInjectedPrompt(Json& prompt)
{
    return updateInjectedPrompts([&](Json& list) {
        qint64 id = std::max(Clock::nowMs(), lastInjectedPromptId() + 1);
        auto taken = [&](qint64 candidate) {
            const QString text = QString::number(candidate);
            return std::any_of(list.begin(), list.end(), [&](const Json& e) { return jsonString(e, "id") == text; });
        };
        while (taken(id)) ++id;
        lastInjectedPromptId() = id;
        if (!prompt.is_object()) prompt = Json::object();
        prompt["id"] = ss(QString::number(id));
        list.push_back(prompt);
        return true;
    });
}

bool StorageService::updateInjectedPrompt(const Json& prompt)
{
    const QString id = jsonString(prompt, "id");
    bool found = false;
    const bool ok = updateInjectedPrompts([&](Json& list) {
        for (Json& e : list) {
            if (jsonString(e, "id") == id) {
                e = prompt;
                found = true;
                return true;
            }
        }
        return false;
    });
    return ok && found;
}

bool StorageService::deleteInjectedPrompt(const QString& promptId)
{
    return updateInjectedPrompts([&](Json& list) {
        Json kept = Json::array();
        for (const Json& e : list)
            if (jsonString(e, "id") != promptId) kept.push_back(e);
        list = std::move(kept);
        return true;
    });
}

Json StorageService::getCommonTexts() const
{
    const auto text = prefs_.getString(key(K::commonTexts));
    if (!text || text->isEmpty()) return Json::array();
    try {
        return readTextObjectList(K::commonTexts, false);
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - common texts cannot be read: " + errorText(e);
        return Json::array();
    }
}

void StorageService::saveCommonTexts(const Json& texts) { writeList(K::commonTexts, texts); }

QStringList StorageService::getShortcutFavorites() const { return prefs_.stringList(key(K::shortcutFavorites)); }
void StorageService::saveShortcutFavorites(const QStringList& favorites) { check(prefs_.setStringList(key(K::shortcutFavorites), favorites), K::shortcutFavorites); }
