#pragma once
#include "core/chat/DisplaySettings.h"
#include "core/common/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

// Who reads a record decides the value of an absent key for a few keys: the per-chat settings
// page, the chat engine and the chat screen disagree on them (the settings page writes its own
// values on its first Save). Every other key has one default for all readers.
enum class ChatReader {
    SettingsPage, // the per-chat settings page and its tabs
    Engine,       // the one-to-one chat engine and its after-steps
    Screen,       // the chat screen and the group chat room
    ChatList,     // the chat list and the `title` column of the stored row
};

// The record of one conversation: one JSON object (ordered: keys stay where they were first
// put, a new key goes to the end). It has no schema version: readers fall back to their
// default for an absent or null key, writers keep every key they do not know.
//
// Editing rule: copy the record (a ChatRecord is a value), set or remove only your own keys,
// hand the whole copy to the owner or the data store. Reals (ratios, opacities, sizes) are
// always written as reals, so they keep a fraction in the stored text (100.0, not 100); whole
// numbers (counts, colours up to 4294967295) as integers; switches as booleans.
//
// `messages` is never part of the stored row: the data store keeps each message as a message
// row and fills `messages` when it loads a record by id.
class ChatRecord {
public:
    // ---- keys: identity and participants
    static constexpr const char* kId = "id";
    static constexpr const char* kTitle = "title";
    static constexpr const char* kCreatedAt = "created_at";
    static constexpr const char* kUpdatedAt = "updated_at";
    static constexpr const char* kMessages = "messages";
    static constexpr const char* kIsGroupChat = "is_group_chat";
    static constexpr const char* kRole = "role";   // RoleConfig copy; {} = none
    static constexpr const char* kRoles = "roles"; // group chats: RoleConfig copies in choice order
    static constexpr const char* kMask = "mask";   // MaskConfig copy; {} = none
    static constexpr const char* kApi = "api";     // ApiConfig copy
    // ---- behaviour
    static constexpr const char* kRolePlayEnabled = "role_play_enabled";
    static constexpr const char* kStreamEnabled = "stream_enabled";
    static constexpr const char* kSystemPrompt = "system_prompt";
    static constexpr const char* kEnableTimePrompt = "enable_time_prompt";
    static constexpr const char* kAllowNewTopic = "allow_new_topic";
    static constexpr const char* kAutoLaunchLivepage = "auto_launch_livepage";
    static constexpr const char* kAutoSpeechEnabled = "auto_speech_enabled";
    static constexpr const char* kRecentHistoryCount = "recent_history_count";
    static constexpr const char* kOverrideGlobalSettings = "override_global_settings";
    static constexpr const char* kConversationMaxTokens = "conversation_max_tokens";
    static constexpr const char* kConversationHistoryCount = "conversation_history_count";
    // ---- memory
    static constexpr const char* kLongTermMemoryEnabled = "long_term_memory_enabled";
    static constexpr const char* kAutoExtractMemory = "auto_extract_memory";
    static constexpr const char* kAddTimeToMemory = "add_time_to_memory";
    static constexpr const char* kMaxMemories = "max_memories";
    static constexpr const char* kMemoryExtractionTrigger = "memory_extraction_trigger";
    static constexpr const char* kMemoryExtractionMinMessages = "memory_extraction_min_messages";
    static constexpr const char* kPersistentMemoryEnabled = "persistent_memory_enabled";
    static constexpr const char* kPersistentMemoryContextCount = "persistent_memory_context_count";
    static constexpr const char* kEnableFullTextSearchTool = "enable_full_text_search_tool";
    // ---- prompts, tools, sync
    static constexpr const char* kConfig = "config";                     // map; holds kEnabledPromptIds
    static constexpr const char* kEnabledPromptIds = "enabledPromptIds"; // inside `config`
    static constexpr const char* kEnabledTools = "enabled_tools";        // tool name -> bool
    static constexpr const char* kEnabledMcpServers = "enabled_mcp_servers"; // server id -> bool
    static constexpr const char* kSyncToCloudEnabled = "sync_to_cloud_enabled";
    static constexpr const char* kAutoSyncEnabled = "auto_sync_enabled";
    static constexpr const char* kLastSyncTime = "last_sync_time"; // text or null
    // ---- display and screen (the DisplaySettings keys are in DisplaySettings::allKeys())
    static constexpr const char* kChatDisplayRatio = "chat_display_ratio";
    static constexpr const char* kBackgroundOpacity = "background_opacity";
    static constexpr const char* kShowRoleAvatar = "show_role_avatar";
    static constexpr const char* kShowMaskAvatar = "show_mask_avatar";
    static constexpr const char* kShowRoleName = "show_role_name";
    static constexpr const char* kShowStatusBar = "show_status_bar";
    static constexpr const char* kConciseInputMode = "concise_input_mode";
    static constexpr const char* kFontSize = "font_size";
    static constexpr const char* kShowTopIcons = "show_top_icons";
    static constexpr const char* kPinnedButtons = "pinned_buttons";
    static constexpr const char* kLivepagePinnedSlugs = "livepage_pinned_slugs";
    // ---- other writers
    static constexpr const char* kEventData = "eventData";          // ChatEventState
    static constexpr const char* kIsPinned = "is_pinned";           // chat list
    static constexpr const char* kEnableStreaming = "enable_streaming"; // group chats
    static constexpr const char* kBackgroundBlur = "background_blur";   // group chats
    static constexpr const char* kLastMessage = "last_message";         // group chats
    static constexpr const char* kFullscreenChat = "fullscreen_chat";   // legacy, migrated by the store

    // ---- defaults that differ by reader (named so that each reader states which it uses)
    struct SettingsPageDefaults {
        static constexpr int memoryExtractionMinMessages = 4;
        static constexpr long long conversationMaxTokens = 128000;
        static constexpr long long conversationHistoryCount = 6000;
    };
    struct EngineDefaults {
        static constexpr int memoryExtractionMinMessages = 6;
        static constexpr long long conversationMaxTokens = 10000;
        static constexpr long long conversationHistoryCount = 10;
    };
    // ---- defaults every reader shares
    static constexpr int kDefaultMaxMemories = 1000;
    static constexpr int kDefaultMemoryExtractionTrigger = 1;
    static constexpr int kDefaultPersistentMemoryContextCount = 10;
    static constexpr const char* kDefaultListTitle = "New Chat";
    // The app-bar actions a new chat pins, in order.
    static const QStringList& defaultPinnedButtons();

    ChatRecord() : json_(Json::object()) {}
    // A non-object (null, array, ...) becomes an empty record.
    explicit ChatRecord(Json json);

    const Json& json() const { return json_; }
    Json& json() { return json_; }
    Json take() && { return std::move(json_); }
    bool has(const char* key) const; // present and not null

    // ---- identity and participants
    QString id() const;
    // SettingsPage (and Engine, Screen): "" when absent; ChatList: "New Chat".
    QString title(ChatReader reader = ChatReader::SettingsPage) const;
    QString createdAt() const;
    QString updatedAt() const;
    Json messages() const;      // [] when absent
    bool isGroupChat() const;   // false
    Json role() const;          // {} when absent or not an object
    Json roles() const;         // [] when absent or not a list
    Json mask() const;          // {}
    Json api() const;           // {}
    bool hasRole() const;       // a non-empty role copy
    bool hasMask() const;
    QString roleId() const;     // the copy's `id`, "" without one
    QString maskId() const;
    QString apiId() const;

    // ---- behaviour
    bool rolePlayEnabled() const;       // false
    bool streamEnabled() const;         // true
    QString systemPrompt() const;       // ""
    bool enableTimePrompt() const;      // true
    // SettingsPage, Engine: false; Screen: the opposite of role_play_enabled.
    bool allowNewTopic(ChatReader reader) const;
    bool autoLaunchLivepage() const;    // false
    bool autoSpeechEnabled() const;     // false
    int recentHistoryCount() const;     // 0
    bool overrideGlobalSettings() const; // false
    long long conversationMaxTokens(ChatReader reader) const;    // page 128000, engine 10000
    long long conversationHistoryCount(ChatReader reader) const; // page 6000, engine 10

    // ---- memory
    bool longTermMemoryEnabled() const; // false
    bool autoExtractMemory() const;     // true
    bool addTimeToMemory() const;       // true
    int maxMemories() const;            // 1000
    int memoryExtractionTrigger() const; // 1
    int memoryExtractionMinMessages(ChatReader reader) const; // page 4, engine 6
    bool persistentMemoryEnabled() const;     // false
    int persistentMemoryContextCount() const; // 10
    bool enableFullTextSearchTool() const;    // false

    // ---- prompts, tools, sync
    Json config() const;                  // {}
    QStringList enabledPromptIds() const; // config.enabledPromptIds, each element as text
    Json enabledTools() const;            // {} ; a null value counts as off
    Json enabledMcpServers() const;       // {}
    bool toolEnabled(const QString& name) const;
    bool mcpServerEnabled(const QString& serverId) const;
    bool syncToCloudEnabled() const;      // false
    bool autoSyncEnabled() const;         // false
    std::optional<QString> lastSyncTime() const;

    // ---- display and screen
    DisplaySettings displaySettings(ChatReader reader) const;
    double chatDisplayRatio() const;      // 50.0
    bool showStatusBar() const;           // true
    bool showTopIcons() const;            // true
    QStringList pinnedButtons() const;    // the six defaults when absent
    QStringList livepagePinnedSlugs() const; // []

    // ---- other writers
    Json eventData() const;               // {} when absent
    bool isPinned() const;                // true only for the boolean true
    bool enableStreaming() const;         // true (group chats)

    // ---- writers: a present key keeps its place, a new one goes to the end.
    void set(const char* key, const Json& value);
    void setBool(const char* key, bool v) { set(key, Json(v)); }
    void setWhole(const char* key, long long v) { set(key, Json(v)); }
    void setReal(const char* key, double v) { set(key, Json(v)); }
    void setText(const char* key, const QString& v) { set(key, Json(ss(v))); }
    void remove(const char* key);
    // Every display key but the two text opacities from `d`, plus both opacities as 1.0.
    void setDisplaySettings(const DisplaySettings& d);
    // config.enabledPromptIds = ids; the other entries of `config` stay.
    void setEnabledPromptIds(const QStringList& ids);

    // Writes a record's value the way its key's kind demands: numbers under a real key
    // become reals; other values are returned as they are.
    static Json normalizedValue(const char* key, const Json& value);
    // Ratios, opacities, sizes and the group chats' blur.
    static bool isRealKey(const char* key);

private:
    Json json_;
};
