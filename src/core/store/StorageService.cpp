/*
 * Reads and writes settings, chat input state and configuration lists, through a Preferences
 * object except for drafts, which go to DraftStore. Most structured values are stored as JSON text
 * inside a string, a few string lists as real arrays. Structured values mostly pass through
 * updateKept() or updateList(), which check the stored text inside the update and refuse to
 * replace what they cannot read. Getters differ there: the API, role, mask and custom prompt lists
 * throw, several others log and return a default. Failed writes throw from checkWrite(), except
 * for injected prompts, which return false.
 */
#include "core/store/StorageService.h"

#include "core/ai/ApiProvider.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/store/ConfigListMerge.h"
#include "core/store/DraftStore.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreNotices.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <simdjson.h>

#include <algorithm>

using K = PreferenceKeys;

namespace {
QString key(const char* k) { return QString::fromLatin1(k); }

// One key per chat: the shared prefix, an underscore and the chat id. Changing the form would
// orphan what is already stored.
QString notebookKey(const QString& chatId) { return key(K::notebookAutoLoadCategories) + QLatin1Char('_') + chatId; }

// Here the role id follows the prefix with no separator added, unlike the notebook key; stored
// plans are found only under exactly this form.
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
    // The last argument lets simdjson copy the text into a padded buffer, since it reads a little
    // past the end of its input.
    if (parser.parse(text.data(), text.size(), true).get(doc)) return std::nullopt;
    dom::array items;
    if (doc.get(items)) throw bad();
    Json out = Json::array();
    // Works on the containers beneath the Json values, so the list and each record can reserve
    // their size and append directly.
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
            // Appending does not look for an equal key, so this search does.
            // {"id":"1","name":"a","id":"2"} becomes id "2", then name "a". Scanning in line is
            // cheap for records with few fields.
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
    // Inside a function, so the counter exists by the time anyone asks for it, whatever the order
    // of static initialisation.
    static qint64 last = 0;
    return last;
}
// Hands TestReset a callback that sets the counter back to 0; the comma expression lets this run
// as the initialiser of a constant.
const bool registered = (TestReset::add([] { lastInjectedPromptId() = 0; }), true);
}

StorageService::StorageService(Preferences& prefs)
    : prefs_(prefs), knowledge_(prefs)
{
}

void StorageService::check(bool ok, const char* k) const { checkWrite(prefs_, ok, key(k)); }

// Turns a failed write into an exception made of the key and, when Preferences knows it, the
// cause: "Saving the setting failed: <key>: <cause>". It is static so that the functions given a
// Preferences object can use it too.
void StorageService::checkWrite(const Preferences& prefs, bool ok, const QString& k)
{
    if (ok) return;
    // The page that started the write shows this error: the store does not tell it again.
    StoreNotices::claimWriteFailure();
    const QString cause = prefs.lastWriteError();
    throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + k + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause));
}

// ---------------------------------------------------------------- values kept whole

namespace {
QString unreadableValue(const QString& k) { return tx("Stored value cannot be read: ", "无法读取存储的值: ") + k; }

// An empty object passes, since no value in it can fail the test.
bool objectOf(const Json& e, bool (*accepts)(const Json&))
{
    if (!e.is_object()) return false;
    for (const Json& v : e)
        if (!accepts(v)) return false;
    return true;
}
bool anyValue(const Json&) { return true; }
bool textValue(const Json& v) { return v.is_string(); }
// Null, booleans, numbers and strings pass; objects and arrays do not.
bool scalarValue(const Json& v) { return !v.is_structured(); }
bool objectValue(const Json& v) { return v.is_object(); }

// Whether the value as the file holds it (null: absent) reads as `shape`.
bool readsAs(const Json* current, StorageService::Kept shape)
{
    using Kept = StorageService::Kept;
    // An absent value fits any shape, so the first write of a key is let through.
    if (!current) return true;
    // The one shape stored as a real JSON array. The others are JSON text inside a string value
    // and are parsed a second time below.
    if (shape == Kept::stringList) {
        if (!current->is_array()) return false;
        return std::all_of(current->begin(), current->end(), [](const Json& e) { return e.is_string(); });
    }
    if (!current->is_string()) return false;
    const std::string& text = current->get_ref<const std::string&>();
    if (text.empty()) return true; // holds nothing to keep
    const Json j = JsonInput::tryParse(std::string_view(text));
    switch (shape) {
    // [{"id":"1"}] passes this test; [{"id":1}] does not, but it does pass scalarObjectList, and
    // [{"id":[1]}] passes only objectList and list.
    case Kept::flatObjectList:
        return j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& e) { return objectOf(e, textValue); });
    case Kept::scalarObjectList:
        return j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& e) { return objectOf(e, scalarValue); });
    case Kept::objectList:
        return j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& e) { return e.is_object(); });
    case Kept::list:
        return j.is_array();
    case Kept::textMap:
        return objectOf(j, textValue);
    case Kept::objectMap:
        return objectOf(j, objectValue);
    case Kept::object:
        return objectOf(j, anyValue);
    case Kept::stringList:
        break;
    }
    return false;
}
}

QString StorageService::storedValueError(const Preferences& prefs, const QString& k, Kept shape)
{
    // As the file holds it: the typed getters would hide a value of another type.
    const std::optional<Json> current = prefs.value(k);
    // A null result means the value is absent or readable, so callers can test for an error
    // without an exception.
    return current && !readsAs(&*current, shape) ? unreadableValue(k) : QString();
}

// The base of the guarded writes. The shape is tested inside the update, on the very value `edit`
// receives, so nothing can change between test and edit. `edit` may rely on the shape: for kinds
// other than stringList, a present value is a string. Returning nothing from it leaves the stored
// value alone.
void StorageService::updateKept(Preferences& prefs, const QString& k, Kept shape,
                                const std::function<std::optional<Json>(const Json* current)>& edit)
{
    const bool ok = prefs.update(k, [&](const Json* current) -> std::optional<Json> {
        if (!readsAs(current, shape)) throw KivelError(unreadableValue(k));
        return edit(current);
    });
    checkWrite(prefs, ok, k);
}

// Replaces the whole value without looking at its content; the old one only has to be readable.
// One that is not makes this throw, and setAsideStoredValue() is the way to free the key.
void StorageService::writeKept(Preferences& prefs, const QString& k, Kept shape, Json value)
{
    updateKept(prefs, k, shape, [&](const Json*) -> std::optional<Json> { return std::move(value); });
}

QString StorageService::setAsideStoredValue(Preferences& prefs, const QString& k, Kept shape)
{
    QString aside;
    const bool ok = prefs.update(k, [&](const Json* current) -> std::optional<Json> {
        // A readable or absent value is left alone, and the returned path stays empty.
        if (readsAs(current, shape)) return std::nullopt;
        // A string is saved as its bare text, without the quotes and escapes a dump would add; a
        // value of another type is saved as JSON.
        const std::string text = current->is_string() ? current->get<std::string>() : current->dump();
        // Kept first: the value goes only once its copy is on disk.
        aside = StoreFiles::keepAside(prefs.filePath() + QLatin1Char('.') + k, QByteArray::fromStdString(text));
        // A discarded value asks the update to remove the key, while std::nullopt above asks for
        // no change.
        return Json(Json::value_t::discarded);
    });
    checkWrite(prefs, ok, k);
    return aside;
}

// ---------------------------------------------------------------- generation settings

std::optional<QString> StorageService::getSystemPrompt() const { return optionalString(prefs_, K::systemPrompt); }
int StorageService::getHistoryCount() const { return int(prefs_.integer(key(K::historyCount), K::defaultHistoryCount)); }
int StorageService::getMaxTokens() const { return int(prefs_.integer(key(K::maxTokens), K::defaultMaxTokens)); }
bool StorageService::getEnableTemperature() const { return prefs_.boolean(key(K::enableTemperature), false); }
double StorageService::getTemperature() const { return prefs_.number(key(K::temperature), K::defaultTemperature); }

void StorageService::saveSystemPrompt(const QString& systemPrompt, int historyCount, int maxTokens, bool enableTemperature, double temperature)
{
    // Five separate writes, each checked. If the third fails, the first two are already stored and
    // the last two are not attempted.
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

// Drafts live in a file of their own, written behind a short pause (DraftStore): typing
// rewrites neither the preferences nor, on each key, anything at all.
QString StorageService::getDraftMessage(const QString& chatId) const { return DraftStore::instance().get(chatId); }

void StorageService::saveDraftMessage(const QString& chatId, const QString& text) { DraftStore::instance().save(chatId, text); }

void StorageService::deleteDraftMessage(const QString& chatId) { DraftStore::instance().remove(chatId); }

void StorageService::flushDrafts() { DraftStore::instance().flush(); }

QStringList StorageService::getSearchKeywordHistory() const { return prefs_.stringList(key(K::searchKeywordHistory)); }

void StorageService::saveSearchKeywordHistory(const QString& keyword)
{
    // The new keyword goes first and its older copy is dropped: with [b, a, c] stored, saving a
    // gives [a, b, c]. The limit counts the new entry, so at a full list the oldest one falls off.
    // The list is built from the stored value inside the update, so a search saved meanwhile is
    // not lost.
    updateKept(prefs_, key(K::searchKeywordHistory), Kept::stringList, [&](const Json* current) -> std::optional<Json> {
        Json list = Json::array({ss(keyword)});
        if (current)
            for (const Json& e : *current)
                if (e != list.front() && list.size() < size_t(K::searchKeywordHistoryLimit)) list.push_back(e);
        return list;
    });
}

void StorageService::clearSearchKeywordHistory() { check(prefs_.remove(key(K::searchKeywordHistory)), K::searchKeywordHistory); }

// Absent, empty and unreadable settings all come back as nothing; only the unreadable case is
// logged.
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
    // Written directly and not through writeKept(), so whatever is stored under this key is
    // replaced, readable or not.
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
        // A repeated name keeps its first place, here and when saving, so [a, b, a] becomes [a,
        // b].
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
    // The inner dump makes the JSON text and the outer Json wraps it as a string, the form the
    // getter parses. Kept::list asks only for an array, because the getter turns elements of other
    // kinds into text.
    writeKept(prefs_, notebookKey(chatId), Kept::list, Json(ss(dumpJson(list))));
}

std::optional<QString> StorageService::getLivePageApiConfigId() const { return optionalString(prefs_, K::livePageApiConfigId); }

void StorageService::setLivePageApiConfigId(const std::optional<QString>& id)
{
    // No id removes the key, which getLivePageApiConfigId() reports as nothing. An empty id is
    // stored as it is.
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
    // Values are all made strings, so callers need not deal with a number or boolean that was
    // stored. Since the getter accepts these, saving uses Kept::object and not the stricter
    // Kept::textMap.
    Json out = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = ss(jsonToString(it.value(), dumpJson(it.value())));
    return out;
}

void StorageService::saveLivePageEnvVariables(const Json& variables)
{
    // Anything but an object is saved as {}, which clears the variables.
    writeKept(prefs_, key(K::livePageEnvVariables), Kept::object, Json(ss(dumpJson(variables.is_object() ? variables : Json::object()))));
}

QStringList StorageService::getLivePageAllowedHosts() const { return prefs_.stringList(key(K::livePageAllowedHosts)); }

void StorageService::saveLivePageAllowedHosts(const QStringList& hosts)
{
    Json list = Json::array();
    for (const QString& h : hosts) list.push_back(ss(h));
    // Stored as a real array, not as text, because the getter reads it with stringList().
    writeKept(prefs_, key(K::livePageAllowedHosts), Kept::stringList, std::move(list));
}

// ---------------------------------------------------------------- moments

int StorageService::getMomentsMaxChatRecords() const { return int(prefs_.integer(key(K::momentsMaxChatRecords), K::defaultMomentsMaxChatRecords)); }
bool StorageService::getMomentsEnableImageGeneration() const { return prefs_.boolean(key(K::momentsEnableImageGeneration), false); }
QString StorageService::getMomentsUnsplashAccessKey() const { return prefs_.string(key(K::momentsUnsplashAccessKey), QString()); }
std::optional<QString> StorageService::getMomentsSelectedApiId() const { return optionalString(prefs_, K::momentsSelectedApiId); }
std::optional<QString> StorageService::getMomentsSelectedChatId() const { return optionalString(prefs_, K::momentsSelectedChatId); }

Json StorageService::getMomentsConfig() const
{
    // Gathers five separate keys into one record. A selection that is not set appears as null, so
    // both selection fields are present either way.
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
    // Each call is a write of its own that throws on failure, so the settings before the failing
    // one stay saved.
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
    // An empty chat id counts as no selection and removes the key, whereas
    // saveMomentsSelectedApiId() stores an empty id.
    if (!value || value->isEmpty()) check(prefs_.remove(key(K::momentsSelectedChatId)), K::momentsSelectedChatId);
    else check(prefs_.setString(key(K::momentsSelectedChatId), *value), K::momentsSelectedChatId);
}

Json StorageService::defaultMomentsAutoConfig()
{
    // Three groups, at hours 9, 13 and 20, each switched off, as is the whole plan, with `notify`
    // already on. Enabling the plan alone leaves its groups off.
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

// Falls back to the default plan for display, but the stored text is not touched.
// saveMomentsAutoConfig() refuses to replace an unreadable plan, so a default shown here cannot
// overwrite it.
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
    writeKept(prefs_, momentsAutoKey(roleId), Kept::object, Json(ss(dumpJson(config))));
}

Json StorageService::updateMomentsAutoConfig(const QString& roleId, const std::function<void(Json& config)>& edit)
{
    Json result;
    // A plan that cannot be read is kept: the change is refused rather than made to the default.
    updateKept(prefs_, momentsAutoKey(roleId), Kept::object, [&](const Json* current) -> std::optional<Json> {
        // Absent or empty starts from the default plan. Otherwise get_ref and the parse rely on
        // updateKept() having found a string that holds an object.
        result = defaultMomentsAutoConfig();
        if (current && !current->get_ref<const std::string&>().empty())
            result = JsonInput::tryParse(std::string_view(current->get_ref<const std::string&>()));
        // Edits the result itself, so the caller gets back the plan that went into the stored
        // text.
        edit(result);
        return Json(ss(dumpJson(result)));
    });
    return result;
}

// ---------------------------------------------------------------- floating ball, cloud

bool StorageService::isFloatingBallEnabled() const { return prefs_.boolean(key(K::floatingBallEnabled), false); }
void StorageService::setFloatingBallEnabled(bool enabled) { check(prefs_.setBool(key(K::floatingBallEnabled), enabled), K::floatingBallEnabled); }
double StorageService::getFloatingBallAlpha() const { return prefs_.number(key(K::floatingBallAlpha), K::defaultFloatingBallAlpha); }
// Clamped on saving only: 1.5 is stored as 1 and -0.2 as 0, while the getter returns what it
// finds.
void StorageService::setFloatingBallAlpha(double alpha) { check(prefs_.setDouble(key(K::floatingBallAlpha), std::clamp(alpha, 0.0, 1.0)), K::floatingBallAlpha); }

std::optional<QPointF> StorageService::getFloatingBallPosition() const
{
    const auto text = prefs_.getString(key(K::floatingBallPosition));
    if (!text) return std::nullopt;
    const Json j = parseJsonOr(*text, Json());
    // Both coordinates must be numbers; with one missing or of another kind there is no position
    // at all, and not a half default.
    if (!j.is_object() || !j.contains("x") || !j.contains("y") || !j["x"].is_number() || !j["y"].is_number()) return std::nullopt;
    return QPointF(j["x"].get<double>(), j["y"].get<double>());
}

void StorageService::saveFloatingBallPosition(double x, double y)
{
    // Both coordinates go into one value, so a failed write cannot pair a new x with an old y.
    Json j = Json::object();
    j["x"] = x;
    j["y"] = y;
    check(prefs_.setString(key(K::floatingBallPosition), dumpJson(j)), K::floatingBallPosition);
}

std::optional<QString> StorageService::getFloatingBallLastRoute() const { return optionalString(prefs_, K::floatingBallLastRoute); }
// Takes no route: the value stored is the fixed creatorShortcutRoute.
void StorageService::setFloatingBallLastRoute() { check(prefs_.setString(key(K::floatingBallLastRoute), key(K::creatorShortcutRoute)), K::floatingBallLastRoute); }

bool StorageService::getCloudChatSyncEnabled() const { return prefs_.boolean(key(K::cloudChatSyncEnabled), false); }
void StorageService::setCloudChatSyncEnabled(bool enabled) { check(prefs_.setBool(key(K::cloudChatSyncEnabled), enabled), K::cloudChatSyncEnabled); }
QString StorageService::getCloudApiBaseUrl() const { return prefs_.string(key(K::cloudApiBaseUrl), key(K::defaultCloudApiBaseUrl)); }
void StorageService::setCloudApiBaseUrl(const QString& url) { check(prefs_.setString(key(K::cloudApiBaseUrl), url), K::cloudApiBaseUrl); }

// ---------------------------------------------------------------- configuration lists

Json StorageService::defaultApiConfig()
{
    const auto& presets = ApiProvider::providers();
    // Starts with the first preset, or an empty object when there is none, and the loop replaces
    // it if the preferred id is found. Fields the chosen preset lacks are still written by the
    // copy below, so the record has the full set of keys.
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
    // The word "true", not a boolean: the list readers accept only string values and would refuse
    // the whole list.
    c["isActive"] = "true";
    return c;
}

// Works on the stored UTF-8 without a detour through QString. The parsed list owns copies of its
// strings, so it does not depend on the view.
Json StorageService::readTextObjectList(const char* k, bool defaultApi) const { return parseTextObjectList(prefs_.getUtf8(key(k)), k, defaultApi); }

Json StorageService::parseTextObjectList(std::optional<std::string_view> text, const char* k, bool defaultApi)
{
    // The default entry stands in only for a key that was never written. A stored "[]" stays
    // empty, so a user who removed all configurations does not get one back.
    if (!text) return defaultApi ? Json::array({defaultApiConfig()}) : Json::array();
    auto bad = [&] { return KivelError(tx("Stored value cannot be read: ", "无法读取存储的值: ") + key(k)); };
    // Three outcomes: a list, which is returned; JSON of another shape, which throws from inside;
    // or text simdjson cannot read, which goes on to the second parser.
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

// Read, edit and write happen within one update, so `edit` works on the list as it is stored at
// that moment. Unreadable text throws before `edit` is called and stays as it was.
Json StorageService::updateList(const char* k, bool defaultApi, const std::function<bool(Json& list)>& edit)
{
    Json result;
    const bool ok = prefs_.update(key(k), [&](const Json* current) -> std::optional<Json> {
        std::optional<std::string_view> text;
        if (current && current->is_string()) text = std::string_view(current->get_ref<const std::string&>());
        Json list = parseTextObjectList(text, k, defaultApi);
        // False means nothing to write, and the list is still returned. Changes `edit` made before
        // returning false appear in that result but are not stored.
        if (!edit(list)) {
            result = std::move(list);
            return std::nullopt;
        }
        // `edit` can assign anything to the list; a value that is not an array would make the key
        // unreadable from then on.
        if (!list.is_array()) throw KivelError(tx("Saving the setting failed: ", "保存设置失败: ") + key(k));
        // The text is made before the list is moved into the result; the other way round it would
        // dump an emptied value.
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
    // Compared as string_view because `k` is a bare pointer, and == on pointers would compare
    // addresses. Masks are checked by the looser shape, so stored numbers or booleans do not block
    // a save.
    const Kept shape = std::string_view(k) == K::maskConfigs ? Kept::scalarObjectList : Kept::flatObjectList;
    writeKept(prefs_, key(k), shape, Json(ss(dumpJson(list))));
}

Json StorageService::getApiConfigs() const { return readTextObjectList(K::apiConfigs, true); }
void StorageService::saveApiConfigs(const Json& configs) { writeList(K::apiConfigs, configs); }
Json StorageService::updateApiConfigs(const std::function<bool(Json&)>& edit) { return updateList(K::apiConfigs, true, edit); }

Json StorageService::mergeApiConfigs(const Json& loaded, const Json& edited)
{
    // `loaded` is what the caller started from and `edited` what it made of it. Both are merged
    // with the list as stored now, so entries changed elsewhere in the meantime take part in the
    // merge. Returning true writes the outcome even when it equals the old list.
    return updateApiConfigs([&](Json& list) {
        list = ConfigListMerge::byId(loaded, edited, list, "isActive");
        return true;
    });
}

Json StorageService::getActiveApiConfig() const
{
    // The first entry marked "true" wins if several are. With none, the result is an empty object,
    // which callers can test with empty().
    for (const Json& c : getApiConfigs())
        if (jsonString(c, "isActive") == QLatin1String("true")) return c;
    return Json::object();
}

// Stricter and more helpful than getActiveApiConfig(): without an active entry the first one
// serves, and an empty list throws.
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
    // An id whose configuration has since been deleted matches nothing and falls through to the
    // active one, as does an unset id.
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

// Parses the whole stored list on each call, so code that looks up many roles should take
// getRoleConfigs() once.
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
        // The copy goes to the bin first. If that throws, the role is still in the list; the other
        // order could lose it for good.
        RecycleBinService::instance().moveRoleToRecycleBin(*role);
        // Filters the list as stored now, not the one read above, so roles added in between
        // survive.
        updateRoleConfigs([&](Json& roles) {
            Json kept = Json::array();
            for (const Json& r : roles)
                if (jsonString(r, "id") != roleId) kept.push_back(r);
            // An equal size means the role is already gone, and false then spares the write.
            const bool removed = kept.size() != roles.size();
            roles = std::move(kept);
            return removed;
        });
    } catch (const std::exception& e) {
        // Failures of the bin and of the write both arrive here and leave with the same prefix, so
        // callers have one error to show.
        qWarning().noquote() << "StorageService - deleting role failed: " + errorText(e);
        throw KivelError(tx("Delete role failed: ", "删除角色失败: ") + errorText(e));
    }
}

Json StorageService::getMaskConfigs() const { return readTextObjectList(K::maskConfigs, false); }
void StorageService::saveMaskConfigs(const Json& masks) { writeList(K::maskConfigs, masks); }

// An absent key gives an empty object, but an unreadable value throws, unlike
// getInjectedPrompts(), which returns an empty list.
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
    // One value that is not a string rejects the whole map, so a caller never saves back a version
    // with entries silently missing.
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
        // parseCustomPrompts() throws here for text it cannot read, before a replacement exists,
        // so a damaged map is not merged over.
        result = ConfigListMerge::byKey(loaded, edited, parseCustomPrompts(text));
        return Json(ss(dumpJson(result)));
    });
    check(ok, K::customPrompts);
    return result;
}

void StorageService::saveCustomPrompts(const Json& prompts)
{
    writeKept(prefs_, key(K::customPrompts), Kept::textMap, Json(ss(dumpJson(prompts.is_object() ? prompts : Json::object()))));
}

Json StorageService::getInjectedPrompts() const
{
    const auto text = prefs_.getString(key(K::injectedPrompts));
    return parseInjectedPrompts(text ? std::optional<QString>(*text) : std::nullopt);
}

// The lenient reader: unreadable text gives an empty list, and elements that are not objects are
// left out. That suits display; updateInjectedPrompts() checks the shape first, so such a
// shortened list is not written back.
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
    // The callback ignores the old list, but the shape check still runs, so even a full
    // replacement throws over an unreadable value.
    return updateInjectedPrompts([&](Json& list) {
        list = prompts;
        return true;
    });
}

// An unreadable value throws, while a failed write only returns false, since checkWrite() is not
// used here. True does not prove a change: the callers below that need to know keep their own
// flag.
bool StorageService::updateInjectedPrompts(const std::function<bool(Json& list)>& edit)
{
    const QString k = key(K::injectedPrompts);
    const bool ok = prefs_.update(k, [&](const Json* current) -> std::optional<Json> {
        // Read as the readers do, but a text they would read as empty is kept, not replaced.
        if (!readsAs(current, Kept::objectList)) throw KivelError(unreadableValue(k));
        Json list = parseInjectedPrompts(current ? std::optional<QString>(qs(current->get_ref<const std::string&>())) : std::nullopt);
        // A refused edit, or a list turned into something else, leaves the stored text as it is.
        if (!edit(list) || !list.is_array()) return std::nullopt;
        return Json(ss(dumpJson(list)));
    });
    return ok;
}

bool StorageService::addInjectedPrompt(Json& prompt)
{
    return updateInjectedPrompts([&](Json& list) {
        // Two prompts added in the same millisecond, say 1000, get 1000 and then max(1000, 1001) =
        // 1001. The counter starts at 0 in each run, so taken() also looks through the stored ids:
        // if 1001 is there already, the second prompt gets 1002.
        qint64 id = std::max(Clock::nowMs(), lastInjectedPromptId() + 1);
        auto taken = [&](qint64 candidate) {
            const QString text = QString::number(candidate);
            return std::any_of(list.begin(), list.end(), [&](const Json& e) { return jsonString(e, "id") == text; });
        };
        while (taken(id)) ++id;
        lastInjectedPromptId() = id;
        if (!prompt.is_object()) prompt = Json::object();
        // Written into the caller's object as well, which is how the caller learns the new id; an
        // id it had before is replaced.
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
                // Replaces the entry whole, so fields missing from `prompt` are lost. Only the
                // first match is changed.
                e = prompt;
                found = true;
                return true;
            }
        }
        return false;
    });
    // With no match nothing is written and `ok` alone would not show it, hence the flag.
    return ok && found;
}

// An unknown id is no error: the list is written back without a removal, and the result tells only
// whether the write succeeded.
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
    // Empty text means no entries here; the strict reader is called only when there is something
    // to parse.
    if (!text || text->isEmpty()) return Json::array();
    try {
        return readTextObjectList(K::commonTexts, false);
    } catch (const std::exception& e) {
        // A damaged list is shown as empty instead of failing the page. Saving still goes through
        // writeList(), which refuses to overwrite it, so the stored texts are kept.
        qWarning().noquote() << "StorageService - common texts cannot be read: " + errorText(e);
        return Json::array();
    }
}

void StorageService::saveCommonTexts(const Json& texts) { writeList(K::commonTexts, texts); }

QStringList StorageService::getShortcutFavorites() const { return prefs_.stringList(key(K::shortcutFavorites)); }
void StorageService::saveShortcutFavorites(const QStringList& favorites)
{
    // Order and duplicates are stored as given, in a real array that stringList() can read back.
    Json list = Json::array();
    for (const QString& f : favorites) list.push_back(ss(f));
    writeKept(prefs_, key(K::shortcutFavorites), Kept::stringList, std::move(list));
}
