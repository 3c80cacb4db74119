/*
 * Wraps one chat's JSON object and turns its keys into typed values. Getters go through the small
 * helpers at the top, which treat an absent key and a null alike and answer with a fallback, so an
 * incomplete record still reads as a full one. Some fallbacks depend on the ChatReader passed in,
 * because the screen, the chat list, the settings page and other readers do not share the same
 * defaults. Nothing is cached: a getter reads json_ again on each call and therefore sees what
 * set() or remove() just did. Writes through set() pass normalizedValue() first, which keeps the
 * number type of certain keys stable.
 */
#include "core/chat/ChatRecord.h"

#include <cstring>

namespace {

// The pointer refers into `j` and is valid only while `j` lives unchanged. Callers here copy the
// value out before returning, which is what allows a temporary such as config() to be passed in.
const Json* find(const Json& j, const char* key)
{
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    // A stored null counts as absent, so callers fall back to their default instead of testing for
    // null themselves.
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

// Switches are booleans; an older writer's "true"/"false" text is read the same way.
bool readBool(const Json& j, const char* key, bool def) { return jsonBool(j, key, def); }

long long readWhole(const Json& j, const char* key, long long def) { return jsonInt(j, key, def); }

// Returns a copy, so changing the result does not change the record; setEnabledPromptIds() has to
// store its edited copy back for that reason.
Json readObject(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    return v && v->is_object() ? *v : Json::object();
}

QString idOf(const Json& copy) { return copy.is_object() ? jsonString(copy, "id") : QString(); }

// Keeps the array's order and length: an element that is not text is converted, not skipped. A
// missing key or a value that is not an array gives an empty list.
QStringList textList(const Json& j, const char* key)
{
    QStringList out;
    const Json* v = find(j, key);
    if (!v || !v->is_array()) return out;
    for (const Json& e : *v) out << (e.is_string() ? qs(e.get_ref<const std::string&>()) : jsonToString(e, dumpJson(e)));
    return out;
}

// Stricter than readBool: only a JSON true is on. A name without an entry, or one holding the text
// "true" or the number 1, is off.
bool switchOn(const Json& map, const QString& name)
{
    const Json* v = find(map, ss(name).c_str());
    return v && v->is_boolean() && v->get<bool>();
}

} // namespace

const QStringList& ChatRecord::defaultPinnedButtons()
{
    static const QStringList buttons = {"feedback", "search", "prompts", "eventbook", "share", "management"};
    return buttons;
}

// Anything but an object is replaced by an empty one. json_ is thus an object from the start,
// which set() and remove() need, since keyed access and erasing by key throw on an array or a
// plain value.
ChatRecord::ChatRecord(Json json) : json_(json.is_object() ? std::move(json) : Json::object()) {}

bool ChatRecord::has(const char* key) const { return find(json_, key) != nullptr; }

QString ChatRecord::id() const { return jsonString(json_, kId); }

// The default title is given to the chat list alone; other readers get an empty string and can
// tell that no title is stored. A stored empty title is returned as it is, even to the chat list.
QString ChatRecord::title(ChatReader reader) const
{
    const Json* v = find(json_, kTitle);
    if (v && v->is_string()) return qs(v->get_ref<const std::string&>());
    return reader == ChatReader::ChatList ? QString::fromLatin1(kDefaultListTitle) : QString();
}

QString ChatRecord::createdAt() const { return jsonString(json_, kCreatedAt); }
QString ChatRecord::updatedAt() const { return jsonString(json_, kUpdatedAt); }

Json ChatRecord::messages() const
{
    const Json* v = find(json_, kMessages);
    return v && v->is_array() ? *v : Json::array();
}

bool ChatRecord::isGroupChat() const { return readBool(json_, kIsGroupChat, false); }
Json ChatRecord::role() const { return readObject(json_, kRole); }

Json ChatRecord::roles() const
{
    const Json* v = find(json_, kRoles);
    return v && v->is_array() ? *v : Json::array();
}

Json ChatRecord::mask() const { return readObject(json_, kMask); }
Json ChatRecord::api() const { return readObject(json_, kApi); }

// An empty object counts as no role. role() returns {} both for that and for a missing key, so
// this test gives the same answer for the two.
bool ChatRecord::hasRole() const
{
    const Json* v = find(json_, kRole);
    return v && v->is_object() && !v->empty();
}

bool ChatRecord::hasMask() const
{
    const Json* v = find(json_, kMask);
    return v && v->is_object() && !v->empty();
}

// The ids come from the copies of the role, mask and API configuration held inside the record, and
// are empty when the copy is missing.
QString ChatRecord::roleId() const { return idOf(role()); }
QString ChatRecord::maskId() const { return idOf(mask()); }
QString ChatRecord::apiId() const { return idOf(api()); }

bool ChatRecord::rolePlayEnabled() const { return readBool(json_, kRolePlayEnabled, false); }
bool ChatRecord::streamEnabled() const { return readBool(json_, kStreamEnabled, true); }
QString ChatRecord::systemPrompt() const { return jsonString(json_, kSystemPrompt); }
bool ChatRecord::enableTimePrompt() const { return readBool(json_, kEnableTimePrompt, true); }

bool ChatRecord::allowNewTopic(ChatReader reader) const
{
    // A stored value wins for every reader. Without one, the screen gets the opposite of role play
    // (role play on gives false, off gives true), while other readers get false.
    return readBool(json_, kAllowNewTopic, reader == ChatReader::Screen ? !rolePlayEnabled() : false);
}

bool ChatRecord::autoLaunchLivepage() const { return readBool(json_, kAutoLaunchLivepage, false); }
bool ChatRecord::autoSpeechEnabled() const { return readBool(json_, kAutoSpeechEnabled, false); }
int ChatRecord::recentHistoryCount() const { return int(readWhole(json_, kRecentHistoryCount, 0)); }
bool ChatRecord::overrideGlobalSettings() const { return readBool(json_, kOverrideGlobalSettings, false); }

long long ChatRecord::conversationMaxTokens(ChatReader reader) const
{
    // The reader affects only the fallback; a number stored in the record is the same for all. The
    // history count and the minimum message count below work the same way.
    return readWhole(json_, kConversationMaxTokens,
                     reader == ChatReader::SettingsPage ? SettingsPageDefaults::conversationMaxTokens
                                                        : EngineDefaults::conversationMaxTokens);
}

long long ChatRecord::conversationHistoryCount(ChatReader reader) const
{
    return readWhole(json_, kConversationHistoryCount,
                     reader == ChatReader::SettingsPage ? SettingsPageDefaults::conversationHistoryCount
                                                        : EngineDefaults::conversationHistoryCount);
}

bool ChatRecord::longTermMemoryEnabled() const { return readBool(json_, kLongTermMemoryEnabled, false); }
bool ChatRecord::autoExtractMemory() const { return readBool(json_, kAutoExtractMemory, true); }
bool ChatRecord::addTimeToMemory() const { return readBool(json_, kAddTimeToMemory, true); }
int ChatRecord::maxMemories() const { return int(readWhole(json_, kMaxMemories, kDefaultMaxMemories)); }

int ChatRecord::memoryExtractionTrigger() const
{
    return int(readWhole(json_, kMemoryExtractionTrigger, kDefaultMemoryExtractionTrigger));
}

int ChatRecord::memoryExtractionMinMessages(ChatReader reader) const
{
    return int(readWhole(json_, kMemoryExtractionMinMessages,
                         reader == ChatReader::SettingsPage ? SettingsPageDefaults::memoryExtractionMinMessages
                                                            : EngineDefaults::memoryExtractionMinMessages));
}

bool ChatRecord::persistentMemoryEnabled() const { return readBool(json_, kPersistentMemoryEnabled, false); }

int ChatRecord::persistentMemoryContextCount() const
{
    return int(readWhole(json_, kPersistentMemoryContextCount, kDefaultPersistentMemoryContextCount));
}

bool ChatRecord::enableFullTextSearchTool() const { return readBool(json_, kEnableFullTextSearchTool, false); }

Json ChatRecord::config() const { return readObject(json_, kConfig); }
// The prompt ids sit one level down, inside the config object, not beside the record's other keys.
QStringList ChatRecord::enabledPromptIds() const { return textList(config(), kEnabledPromptIds); }
Json ChatRecord::enabledTools() const { return readObject(json_, kEnabledTools); }
Json ChatRecord::enabledMcpServers() const { return readObject(json_, kEnabledMcpServers); }
bool ChatRecord::toolEnabled(const QString& name) const { return switchOn(enabledTools(), name); }
bool ChatRecord::mcpServerEnabled(const QString& serverId) const { return switchOn(enabledMcpServers(), serverId); }
bool ChatRecord::syncToCloudEnabled() const { return readBool(json_, kSyncToCloudEnabled, false); }
bool ChatRecord::autoSyncEnabled() const { return readBool(json_, kAutoSyncEnabled, false); }

std::optional<QString> ChatRecord::lastSyncTime() const
{
    const Json* v = find(json_, kLastSyncTime);
    // No value and an empty text stay distinct: a key that is missing or not text gives nullopt, a
    // stored "" gives an empty string.
    if (!v || !v->is_string()) return std::nullopt;
    return qs(v->get_ref<const std::string&>());
}

DisplaySettings ChatRecord::displaySettings(ChatReader reader) const { return DisplaySettings::fromRecord(json_, reader); }

double ChatRecord::chatDisplayRatio() const { return jsonDouble(json_, kChatDisplayRatio, 50.0); }
bool ChatRecord::showStatusBar() const { return readBool(json_, kShowStatusBar, true); }
bool ChatRecord::showTopIcons() const { return readBool(json_, kShowTopIcons, true); }

QStringList ChatRecord::pinnedButtons() const
{
    const Json* v = find(json_, kPinnedButtons);
    // The default buttons stand in only when no array is stored. An empty array is kept as a
    // choice of no buttons.
    if (!v || !v->is_array()) return defaultPinnedButtons();
    return textList(json_, kPinnedButtons);
}

QStringList ChatRecord::livepagePinnedSlugs() const { return textList(json_, kLivepagePinnedSlugs); }

Json ChatRecord::eventData() const { return readObject(json_, kEventData); }

// Accepts only a JSON true, unlike the switches read through readBool, so the text "true" does not
// pin a chat.
bool ChatRecord::isPinned() const
{
    const Json* v = find(json_, kIsPinned);
    return v && v->is_boolean() && v->get<bool>();
}

bool ChatRecord::enableStreaming() const { return readBool(json_, kEnableStreaming, true); }

// Writing null keeps the key in the object, yet has() then reports false and getters use their
// fallback; remove() drops the key itself.
void ChatRecord::set(const char* key, const Json& value) { json_[key] = normalizedValue(key, value); }

void ChatRecord::remove(const char* key) { json_.erase(key); }

void ChatRecord::setDisplaySettings(const DisplaySettings& d)
{
    for (const QString& k : DisplaySettings::allKeys()) {
        // The std::string must outlive both c_str() uses on the next line, so it is held in a
        // variable.
        const std::string key = ss(k);
        set(key.c_str(), d.value(key.c_str()));
    }
}

void ChatRecord::setEnabledPromptIds(const QStringList& ids)
{
    // Starts from the present config so that its other keys survive the write; a config that is
    // missing or not an object becomes a new one. An empty `ids` stores an empty array and does
    // not remove the key.
    Json cfg = config();
    Json list = Json::array();
    for (const QString& id : ids) list.push_back(ss(id));
    cfg[kEnabledPromptIds] = std::move(list);
    json_[kConfig] = std::move(cfg);
}

bool ChatRecord::isRealKey(const char* key)
{
    static const char* const reals[] = {kChatDisplayRatio,     kBackgroundOpacity,    kFontSize,
                                        "user_bubble_opacity", "role_bubble_opacity", "user_text_opacity",
                                        "role_text_opacity",   kBackgroundBlur};
    // Compares the characters, not the pointers, because keys also arrive from temporary strings,
    // as in setDisplaySettings().
    for (const char* r : reals)
        if (std::strcmp(r, key) == 0) return true;
    return false;
}

// Turns a whole number into a floating-point one for the keys listed in isRealKey(): 14 under
// kFontSize is stored as 14.0, while 14 under kMaxMemories stays 14. Text, booleans, null and
// numbers that are already floating-point pass through unchanged.
Json ChatRecord::normalizedValue(const char* key, const Json& value)
{
    if ((value.is_number_integer() || value.is_number_unsigned()) && isRealKey(key)) return Json(value.get<double>());
    return value;
}
