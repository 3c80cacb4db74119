/*
 * Holds the editable state of a conversation's settings page and turns it back into a record.
 * Loading fills the fields from the record and the stored lists, the page then edits the fields,
 * and a save builds a new record out of them. `written_` is the record as the opener knows it,
 * while `saved_` is the baseline against which unsaved input is found. Most edits wait for the
 * save; those written at once go into `written_` and move the baseline for their own key only. The
 * tool lists may arrive before or after the record is loaded.
 */
#include "core/chat/ChatManagementModel.h"

#include "core/chat/ChatRecord.h"
#include "core/chat/NewChatModel.h"
#include "core/l10n/Tx.h"
#include "core/prompt/InjectedPrompt.h"
#include "core/prompt/MaskConfig.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include <QRegularExpression>
#include <cstring>
#include <functional>

namespace {
using CR = ChatRecord;

// The upper limit must agree with the number spelled out in the error text of fieldError and is
// shared with the setters of both number fields.
constexpr long long kMaxField = 9999999999999LL;

// The keys Save writes before the prompt, tool, limit and sync keys, in the order of a first
// save. Display keys come from the page's DisplaySettings, the others from its own state.
const char* const kSaveOrder[] = {
    "title", "system_prompt", "chat_display_ratio", "role_play_enabled", "long_term_memory_enabled", "max_memories",
    "stream_enabled", "background_opacity", "allow_new_topic", "concise_input_mode", "auto_launch_livepage",
    "auto_extract_memory", "add_time_to_memory", "enable_time_prompt", "show_role_avatar", "show_mask_avatar",
    "show_role_name", "show_status_bar", "font_size", "recent_history_count", "persistent_memory_enabled",
    "persistent_memory_context_count", "enable_full_text_search_tool", "auto_speech_enabled",
    "memory_extraction_trigger", "memory_extraction_min_messages", "user_bubble_color", "user_bubble_opacity",
    "role_bubble_color", "role_bubble_opacity", "use_custom_user_bubble_color", "use_custom_role_bubble_color",
    "user_blockquote_background_color", "use_custom_user_blockquote_background_color",
    "role_blockquote_background_color", "use_custom_role_blockquote_background_color",
    "user_nickname_background_color", "use_custom_user_nickname_background_color", "role_nickname_background_color",
    "use_custom_role_nickname_background_color", "user_text_color", "user_text_opacity", "role_text_color",
    "role_text_opacity", "use_custom_user_text_color", "use_custom_role_text_color", "role_italic_text_color",
    "role_bold_text_color", "use_custom_role_italic_text_color", "use_custom_role_bold_text_color",
    "user_italic_text_color", "user_bold_text_color", "use_custom_user_italic_text_color",
    "use_custom_user_bold_text_color", "user_normal_text_font", "user_italic_text_font", "user_bold_text_font",
    "use_custom_user_normal_text_font", "use_custom_user_italic_text_font", "use_custom_user_bold_text_font",
    "role_normal_text_font", "role_italic_text_font", "role_bold_text_font", "use_custom_role_normal_text_font",
    "use_custom_role_italic_text_font", "use_custom_role_bold_text_font"};

// Nothing means no selection. An id stored as something other than a string is turned into text,
// so that it can be compared with the ids of the lists.
std::optional<QString> idOf(const Json& copy)
{
    if (!copy.is_object()) return std::nullopt;
    auto it = copy.find("id");
    if (it == copy.end() || it->is_null()) return std::nullopt;
    return jsonToString(*it);
}

// The pattern comes first because toLongLong would accept blanks around the digits. "+5" gives 5;
// "5.0", " 5" and a number too large for 64 bits give nothing.
std::optional<long long> parseWhole(const QString& text)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// The tests run from empty to unreadable to out of range, and the first that fails gives the text.
// With a minimum of 100, "50" reports the minimum and "10000000000000" the maximum, but twenty
// nines do not fit 64 bits and are reported as no valid number. Nothing is returned for a good
// value.
std::optional<QString> fieldError(const QString& text, long long minimum, const char* emptyEn, const char* emptyZh)
{
    if (text.isEmpty()) return tx(emptyEn, emptyZh);
    const auto v = parseWhole(text);
    if (!v) return tx("Please input valid number", "请输入有效数字");
    if (*v < minimum) return tx("Minimum value is %1", "最小值为%1").arg(minimum);
    if (*v > kMaxField) return tx("Maximum value is 9999999999999", "最大值为9999999999999");
    return std::nullopt;
}

// A missing entry and one that is no boolean both count as off.
bool switchOn(const Json& map, const QString& key)
{
    auto it = map.find(ss(key));
    return it != map.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

// A record that is no object is replaced by an empty one, since later writes set keys in it.
ChatManagementModel::ChatManagementModel(Json chatRecord)
    : written_(chatRecord.is_object() ? std::move(chatRecord) : Json::object())
{
    // What the page shows before loading ends: the title, the status-bar and sync switches of
    // the record, everything else as for an empty record.
    const ChatRecord r(written_);
    title = r.title(ChatReader::SettingsPage);
    display.showStatusBar = r.showStatusBar();
    syncToCloudEnabled = r.syncToCloudEnabled();
}

QString ChatManagementModel::chatId() const { return jsonString(written_, CR::kId); }

// Reads the lists first, then every field from the record, and takes the baseline last. Calling it
// again drops page edits that have not reached `written_`.
void ChatManagementModel::load(StorageService& storage)
{
    roles_ = NewChatModel::readList("roles", [&] { return storage.getRoleConfigs(); });
    const MaskConfig::List masks = MaskConfig::load(storage);
    masks_ = masks.readable() ? masks.masks : Json::array();
    // Keeps an unreadable list apart from one that is really empty, as both leave `masks_` empty.
    masksReadable_ = masks.readable();
    apis_ = NewChatModel::readList("API configurations", [&] { return storage.getApiConfigs(); });
    // These copies stay as read from the storage, while the lists themselves take the edits of the
    // replaceSelected methods.
    storedRoles_ = roles_;
    storedMasks_ = masks_;
    storedApis_ = apis_;
    const ChatRecord r(written_);
    prompts = PromptSwitchesModel(r.enabledPromptIds());
    prompts.setPrompts(NewChatModel::readList("injected prompts", [&] { return InjectedPrompt::load(storage); }));

    // The selection is the id inside the record's embedded copy. It is kept even when the list no
    // longer holds that id; the selected entry is then null, and buildSaveRecord falls back on the
    // embedded copy.
    selectedRoleId = idOf(r.json().value(CR::kRole, Json()));
    selectedMaskId = idOf(r.json().value(CR::kMask, Json()));
    selectedApiId = idOf(r.json().value(CR::kApi, Json()));
    systemPrompt = r.systemPrompt();
    title = r.title(ChatReader::SettingsPage);

    display = r.displaySettings(ChatReader::SettingsPage);
    rolePlay = r.rolePlayEnabled();
    longTermMemory = r.longTermMemoryEnabled();
    maxMemories = r.maxMemories();
    streamEnabled = r.streamEnabled();
    autoExtractMemory = r.autoExtractMemory();
    addTimeToMemory = r.addTimeToMemory();
    enableTimePrompt = r.enableTimePrompt();
    recentHistoryCount = r.recentHistoryCount();
    persistentMemory = r.persistentMemoryEnabled();
    persistentMemoryContextCount = r.persistentMemoryContextCount();
    fullTextSearchTool = r.enableFullTextSearchTool();
    autoSpeechEnabled = r.autoSpeechEnabled();
    memoryExtractionTrigger = r.memoryExtractionTrigger();
    memoryExtractionMinMessages = r.memoryExtractionMinMessages(ChatReader::SettingsPage);
    overrideGlobalSettings = r.overrideGlobalSettings();
    conversationMaxTokens = r.conversationMaxTokens(ChatReader::SettingsPage);
    conversationHistoryCount = r.conversationHistoryCount(ChatReader::SettingsPage);
    maxTokensText = QString::number(conversationMaxTokens);
    historyCountText = QString::number(conversationHistoryCount);
    syncToCloudEnabled = r.syncToCloudEnabled();
    autoSyncEnabled = r.autoSyncEnabled();
    lastSyncTime = r.lastSyncTime();
    // The tool switches follow the record as written at once; the lists stay.
    if (toolsLoaded_) buildSwitchMaps();
    loaded_ = true;
    // Must come last, because the baseline is built from all the fields set above.
    markSaved();
}

// The two texts are remembered besides the record: a text out of range leaves its number
// unchanged, so comparing records alone would miss it.
void ChatManagementModel::markSaved()
{
    saved_ = buildSaveRecord();
    savedMaxTokensText = maxTokensText;
    savedHistoryCountText = historyCountText;
}

namespace {
// Equal values whatever the order of their keys: a write at once may add a key at the end.
bool sameValue(const Json& a, const Json& b)
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto found = b.find(it.key());
            if (found == b.end() || !sameValue(*it, *found)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}
}

// Before loading, the fields do not yet reflect the record, so nothing counts as unsaved. The
// cheap text comparisons run before the record is built.
bool ChatManagementModel::hasUnsavedInput() const
{
    if (!loaded_) return false;
    return maxTokensText != savedMaxTokensText || historyCountText != savedHistoryCountText || !sameValue(buildSaveRecord(), saved_);
}

// Works before or after load(): load() rebuilds the switch maps when the lists are already there,
// and the block at the end corrects the baseline when the record came first.
void ChatManagementModel::loadTools(const std::vector<Tool>& tools, const Json& mcpRows)
{
    tools_ = tools;
    servers_.clear();
    try {
        if (mcpRows.is_array()) {
            for (const Json& row : mcpRows) {
                McpServer s;
                s.id = jsonString(row, "id");
                s.name = jsonString(row, "name");
                s.url = jsonString(row, "url");
                // Only a stored 1 counts as active; a missing value reads as 0.
                s.isActive = jsonInt(row, "is_active", 0) == 1;
                servers_.push_back(s);
            }
        }
    } catch (const std::exception& e) {
        qWarning() << "Chat settings - reading the MCP servers failed:" << e.what();
        // A list read halfway is dropped whole rather than shown in part.
        servers_.clear();
    }
    buildSwitchMaps();
    toolsLoaded_ = true;
    // The switch maps the lists fill in are no edit of the user's.
    if (loaded_) {
        // Only these two keys move in the baseline, so edits made while the lists were being read
        // still count as unsaved.
        const Json now = buildSaveRecord();
        for (const char* key : {CR::kEnabledTools, CR::kEnabledMcpServers}) saved_[key] = now.value(key, Json());
    }
}

// Entries of tools and servers that are not listed are kept: the map {a: on, x: on} with a and b
// listed becomes {a: on, x: on, b: off}. Switches set at once survive a rebuild, since they are
// already in `written_`.
void ChatManagementModel::buildSwitchMaps()
{
    // New maps from the record's; every listed tool and server without an entry is off.
    const ChatRecord r(written_);
    toolSwitches_ = r.enabledTools();
    serverSwitches_ = r.enabledMcpServers();
    for (const Tool& t : tools_)
        if (!toolSwitches_.contains(ss(t.name))) toolSwitches_[ss(t.name)] = false;
    for (const McpServer& s : servers_)
        if (!serverSwitches_.contains(ss(s.id))) serverSwitches_[ss(s.id)] = false;
}

// Gives null when nothing is selected, the list is no array or the id is not found, which is why
// callers test is_object().
Json ChatManagementModel::findById(const Json& list, const std::optional<QString>& id)
{
    if (!id || !list.is_array()) return Json();
    for (const Json& e : list)
        if (jsonString(e, "id") == *id) return e;
    return Json();
}

Json ChatManagementModel::selectedRoleEntry() const { return findById(roles_, selectedRoleId); }
Json ChatManagementModel::selectedMaskEntry() const { return findById(masks_, selectedMaskId); }
Json ChatManagementModel::selectedApiEntry() const { return findById(apis_, selectedApiId); }

namespace {
// Swaps the first entry with this id for the edited one. The edited entry has to carry the same
// id, or the selection would no longer find it.
bool replaceIn(Json& list, const std::optional<QString>& id, const Json& edited)
{
    if (!id) return false;
    for (Json& e : list) {
        if (jsonString(e, "id") == *id) {
            e = edited;
            return true;
        }
    }
    return false;
}
} // namespace

bool ChatManagementModel::replaceSelectedRole(const Json& edited) { return replaceIn(roles_, selectedRoleId, edited); }
bool ChatManagementModel::replaceSelectedMask(const Json& edited) { return replaceIn(masks_, selectedMaskId, edited); }

// The active flag is taken from the current entry, so an edit cannot change which configuration is
// active. It is stored as text, with "false" where none was set.
bool ChatManagementModel::replaceSelectedApi(Json edited)
{
    const Json current = selectedApiEntry();
    if (!current.is_object()) return false;
    const QString active = jsonString(current, "isActive");
    edited["isActive"] = ss(active.isEmpty() ? QStringLiteral("false") : active);
    return replaceIn(apis_, selectedApiId, edited);
}

// A second tap on the selected role clears it, and role play follows the selection. The title is
// recomputed last because it depends on the new selection; it replaces whatever title was there.
void ChatManagementModel::tapRole(const QString& id)
{
    if (selectedRoleId == id) {
        selectedRoleId.reset();
        rolePlay = false;
    } else {
        selectedRoleId = id;
        rolePlay = true;
    }
    title = defaultTitle();
}

// Toggles like tapRole and renews the title, but leaves role play alone.
void ChatManagementModel::tapMask(const QString& id)
{
    if (selectedMaskId == id) selectedMaskId.reset();
    else selectedMaskId = id;
    title = defaultTitle();
}

// No toggle here: tapping the selected configuration again keeps it selected, and the title does
// not depend on it.
void ChatManagementModel::tapApi(const QString& id) { selectedApiId = id; }

QString ChatManagementModel::defaultTitle() const
{
    // The title a new chat of this role and persona gets.
    const Json role = selectedRoleEntry();
    // The title function takes a list of roles, so the single role is wrapped in one and no role
    // becomes an empty list.
    return NewChatModel::titleFor(role.is_object() ? Json::array({role}) : Json::array(), false, selectedMaskEntry());
}

// Switching role play off also allows new topics again; switching it on leaves that setting as it
// is.
void ChatManagementModel::setRolePlay(bool on)
{
    rolePlay = on;
    if (!on) display.allowNewTopic = true;
}

// Speech needs both sides: voice parameters in the role and a speech model in the API
// configuration. Both are looked up in the edited lists, so a replaced entry counts at once.
bool ChatManagementModel::speechAvailable() const
{
    const Json role = selectedRoleEntry();
    const Json api = selectedApiEntry();
    return role.is_object() && !jsonString(role, "language_params").isEmpty() && api.is_object() &&
           !jsonString(api, "speechModel").isEmpty();
}

// The text is kept as typed, but the number changes only when the text is valid. While "500" is
// being typed, "5" and "50" leave the previous number in place, and only the full text sets 500. A
// save in between thus writes the last valid number.
void ChatManagementModel::setMaxTokensText(const QString& text)
{
    maxTokensText = text;
    if (const auto v = parseWhole(text); v && *v >= 100 && *v <= kMaxField) conversationMaxTokens = *v;
}

// Follows the rule of setMaxTokensText with a lower limit of 1.
void ChatManagementModel::setHistoryCountText(const QString& text)
{
    historyCountText = text;
    if (const auto v = parseWhole(text); v && *v >= 1 && *v <= kMaxField) conversationHistoryCount = *v;
}

// The minimum has to match the one in setMaxTokensText, or a text could pass without error and
// still not be taken over; the same holds for the pair of the history count.
std::optional<QString> ChatManagementModel::maxTokensError(const QString& text)
{
    return fieldError(text, 100, "Please input max tokens number", "请输入最大token数");
}

std::optional<QString> ChatManagementModel::historyCountError(const QString& text)
{
    return fieldError(text, 1, "Please input history count number", "请输入历史对话记录数量");
}

bool ChatManagementModel::toolOn(const QString& name) const { return switchOn(toolSwitches_, name); }
bool ChatManagementModel::serverOn(const QString& id) const { return switchOn(serverSwitches_, id); }

// Puts a single key into `written_` and returns the whole record for the opener. The page's other
// edits are not in the returned record; they wait for the save.
Json ChatManagementModel::writeAtOnce(const char* key, const Json& value)
{
    Json copy = written_;
    copy[key] = ChatRecord::normalizedValue(key, value);
    written_ = copy;
    // What reached the opener is no longer unsaved; the page's other edits still are.
    if (loaded_) saved_[key] = buildSaveRecord().value(key, Json());
    return copy;
}

// The record holds the switches as one map, so changing one tool writes the whole map. Servers
// work the same way.
Json ChatManagementModel::setToolAtOnce(const QString& name, bool on)
{
    toolSwitches_[ss(name)] = on;
    return writeAtOnce(CR::kEnabledTools, toolSwitches_);
}

Json ChatManagementModel::setServerAtOnce(const QString& id, bool on)
{
    serverSwitches_[ss(id)] = on;
    return writeAtOnce(CR::kEnabledMcpServers, serverSwitches_);
}

Json ChatManagementModel::setDisplayAtOnce(const char* key, const Json& value)
{
    display.setValue(key, value);
    // The value is read back from the display settings, so the record gets what they hold and not
    // the raw input.
    return writeAtOnce(key, display.value(key));
}

Json ChatManagementModel::setSyncAtOnce(const char* key, bool on)
{
    // The text of the key is compared, as equal keys may come in through different pointers. A key
    // other than the two sync switches changes nothing and returns the record as it stands.
    if (std::strcmp(key, CR::kSyncToCloudEnabled) == 0) syncToCloudEnabled = on;
    else if (std::strcmp(key, CR::kAutoSyncEnabled) == 0) autoSyncEnabled = on;
    else return written_;
    return writeAtOnce(key, on);
}

// Strings stay, null becomes an empty string and other values become text: {a: "x", b: null} gives
// {a: "x", b: ""}. Anything but an object gives an empty object.
Json ChatManagementModel::convertToStringMap(const Json& value)
{
    if (!value.is_object()) return Json::object();
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->is_string()) out[it.key()] = *it;
        else if (it->is_null()) out[it.key()] = "";
        else out[it.key()] = ss(jsonToString(*it, dumpJson(*it)));
    }
    return out;
}

// Starts from `written_`, so keys the page does not know survive a save. It changes no member,
// which lets the baseline and the check for unsaved input use it as well as the save itself.
Json ChatManagementModel::buildSaveRecord() const
{
    ChatRecord r(written_);
    // A key without a branch here is looked up in the display settings, so a new key of the page's
    // own needs both an entry in kSaveOrder and a branch. The parameter is a std::string so that
    // == compares text and not pointers.
    auto own = [&](const std::string& key) -> Json {
        if (key == "title") return ss(title);
        if (key == "system_prompt") return ss(systemPrompt);
        if (key == "role_play_enabled") return rolePlay;
        if (key == "long_term_memory_enabled") return longTermMemory;
        if (key == "max_memories") return maxMemories;
        if (key == "stream_enabled") return streamEnabled;
        if (key == "auto_extract_memory") return autoExtractMemory;
        if (key == "add_time_to_memory") return addTimeToMemory;
        if (key == "enable_time_prompt") return enableTimePrompt;
        if (key == "recent_history_count") return recentHistoryCount;
        if (key == "persistent_memory_enabled") return persistentMemory;
        if (key == "persistent_memory_context_count") return persistentMemoryContextCount;
        if (key == "enable_full_text_search_tool") return fullTextSearchTool;
        if (key == "auto_speech_enabled") return autoSpeechEnabled;
        if (key == "memory_extraction_trigger") return memoryExtractionTrigger;
        if (key == "memory_extraction_min_messages") return memoryExtractionMinMessages;
        return display.value(key.c_str()); // a display key
    };
    // Walks the keys in their listed order, which makes a first save write them in that order.
    for (const char* key : kSaveOrder) r.set(key, own(key));
    r.setEnabledPromptIds(prompts.enabledIds());
    r.set(CR::kEnabledTools, toolSwitches_);
    r.set(CR::kEnabledMcpServers, serverSwitches_);
    r.setBool(CR::kOverrideGlobalSettings, overrideGlobalSettings);
    r.setWhole(CR::kConversationMaxTokens, conversationMaxTokens);
    r.setWhole(CR::kConversationHistoryCount, conversationHistoryCount);
    r.setBool(CR::kSyncToCloudEnabled, syncToCloudEnabled);
    r.setBool(CR::kAutoSyncEnabled, autoSyncEnabled);
    // Null stands for a chat without a sync time.
    r.set(CR::kLastSyncTime, lastSyncTime ? Json(ss(*lastSyncTime)) : Json());
    // The copies: the current stored entry of the selected id, else the record's own copy.
    auto copy = [&](const char* key, const std::optional<QString>& id, const Json& list, bool removeWhenNone) {
        // A cleared role or persona loses its embedded copy, while the API copy stays when no
        // configuration is selected.
        if (!id) {
            if (removeWhenNone) r.remove(key);
            return;
        }
        const Json found = findById(list, id);
        // When the selected entry is no longer in its list, the record's own copy is kept with its
        // values as text, so deleting a role from the list does not take it out of the chat.
        r.set(key, found.is_object() ? found : convertToStringMap(written_.value(key, Json())));
    };
    copy(CR::kRole, selectedRoleId, roles_, true);
    copy(CR::kMask, selectedMaskId, masks_, true);
    copy(CR::kApi, selectedApiId, apis_, false);
    return std::move(r).take();
}
