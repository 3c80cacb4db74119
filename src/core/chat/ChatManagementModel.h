#pragma once
#include "core/chat/DisplaySettings.h"
#include "core/common/Json.h"
#include "core/prompt/PromptSwitchesModel.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class StorageService;

// What the per-chat settings page holds and writes, without a widget: every key the page edits,
// loaded from the record with the page's defaults, and the record Save hands to the opener.
//
// Two copies of the record matter. `written` starts as the record given to the page and takes
// every change applied at once (tool, MCP-server, sync and seven Interface switches); each
// write at once hands a copy of it, with its one new key, to the opener. A reload (after a
// change of the UI language or theme) reads `written`, so it never undoes what reached the
// opener; edits not yet saved are dropped. Save (buildSaveRecord) starts from `written` too.
class ChatManagementModel {
public:
    struct Tool {
        QString name;
        QString description;
    };
    struct McpServer {
        QString id;
        QString name;
        QString url;
        bool isActive = false;
    };

    explicit ChatManagementModel(Json chatRecord);

    // ---- loading
    // The lists (roles, masks, API configurations, manual injected prompts) and every value
    // from `written`. Unreadable lists count as empty.
    void load(StorageService& storage);
    bool loaded() const { return loaded_; }
    // The Tools tab's lists; builds the two switch maps (every listed tool and server that
    // has no entry gets one, off). `mcpRows` are the stored MCP-server rows.
    void loadTools(const std::vector<Tool>& tools, const Json& mcpRows);
    bool toolsLoaded() const { return toolsLoaded_; }

    const Json& record() const { return written_; }
    QString chatId() const;

    // ---- lists (the Basic tab edits them through the editor dialogs)
    const Json& roles() const { return roles_; }
    const Json& masks() const { return masks_; }
    const Json& apis() const { return apis_; }
    bool masksReadable() const { return masksReadable_; }
    // The lists as last read or written, which a write merges from (ConfigListMerge), and the
    // lists as stored after a write, taken as the lists shown.
    const Json& storedRoles() const { return storedRoles_; }
    const Json& storedMasks() const { return storedMasks_; }
    const Json& storedApis() const { return storedApis_; }
    void takeStoredRoles(const Json& roles) { roles_ = storedRoles_ = roles; }
    void takeStoredMasks(const Json& masks) { masks_ = storedMasks_ = masks; }
    void takeStoredApis(const Json& apis) { apis_ = storedApis_ = apis; }
    // Replaces the entry of the selected id with `edited` (an API configuration keeps the
    // replaced entry's isActive, "false" when it had none); false when there is no such entry.
    bool replaceSelectedRole(const Json& edited);
    bool replaceSelectedMask(const Json& edited);
    bool replaceSelectedApi(Json edited);
    void appendRole(const Json& role) { roles_.push_back(role); }
    void appendMask(const Json& mask) { masks_.push_back(mask); }
    void appendApi(const Json& api) { apis_.push_back(api); }
    Json selectedRoleEntry() const; // null when none is selected or it is not listed
    Json selectedMaskEntry() const;
    Json selectedApiEntry() const;

    // ---- Basic settings tab
    std::optional<QString> selectedRoleId, selectedMaskId, selectedApiId;
    QString title;
    QString systemPrompt;
    // Selecting a role switches role play on, clearing it switches it off; either way (and
    // for a mask) the title becomes the default title.
    void tapRole(const QString& id);
    void tapMask(const QString& id);
    void tapApi(const QString& id); // the selected one stays selected
    QString defaultTitle() const;
    bool rolePlay = false;
    void setRolePlay(bool on); // off also switches the new-topic button on
    bool streamEnabled = true;
    bool autoSpeechEnabled = false;
    // A role with a voice configuration and an API configuration with a speech model.
    bool speechAvailable() const;
    int recentHistoryCount = 0;
    bool overrideGlobalSettings = false;
    long long conversationMaxTokens = 10000; // 128000 (or the record's) once loaded
    long long conversationHistoryCount = 10; // 6000 (or the record's) once loaded
    QString maxTokensText, historyCountText; // the two number fields
    // Each field change: a whole number in range becomes the value, anything else is ignored.
    void setMaxTokensText(const QString& text);
    void setHistoryCountText(const QString& text);
    // The validation message of a field's text; none when it is valid.
    static std::optional<QString> maxTokensError(const QString& text);
    static std::optional<QString> historyCountError(const QString& text);

    // ---- Interface tab (the display keys), Memory tab
    DisplaySettings display;
    bool longTermMemory = false;
    bool autoExtractMemory = true;
    bool addTimeToMemory = true;
    int maxMemories = 1000;
    int memoryExtractionTrigger = 1;
    int memoryExtractionMinMessages = 4;
    bool persistentMemory = false;
    int persistentMemoryContextCount = 10;
    bool fullTextSearchTool = false;
    // Every display key back to its built-in default (ratio 50 also for a group chat).
    void resetDisplayToDefaults() { display = DisplaySettings{}; }

    // ---- Prompt tab
    bool enableTimePrompt = true;
    // The manual injected prompts and the chat's switches of them; every load starts again at
    // the all-group.
    PromptSwitchesModel prompts{QStringList()};

    // ---- Tools tab
    const std::vector<Tool>& tools() const { return tools_; }
    const std::vector<McpServer>& mcpServers() const { return servers_; }
    const Json& toolSwitches() const { return toolSwitches_; }
    const Json& serverSwitches() const { return serverSwitches_; }
    bool toolOn(const QString& name) const;
    bool serverOn(const QString& id) const;

    // ---- Sync keys (edited by the Sync tab)
    bool syncToCloudEnabled = false;
    bool autoSyncEnabled = false;
    std::optional<QString> lastSyncTime;

    // ---- writes at once: the new written copy, to hand to the opener
    Json setToolAtOnce(const QString& name, bool on);
    Json setServerAtOnce(const QString& id, bool on);
    // One of the Interface tab's switches applied at once (concise_input_mode,
    // auto_launch_livepage, show_role_avatar, show_mask_avatar, show_role_name,
    // show_status_bar) or font_size; the value is also kept in `display`.
    Json setDisplayAtOnce(const char* key, const Json& value);
    Json setSyncAtOnce(const char* key, bool on);

    // ---- Save: the copy of the record with every key of the page written, in the order of a
    // first save; keys the page does not know stay where they are.
    Json buildSaveRecord() const;
    // True when the page holds an edit that neither Save nor a write at once has handed over:
    // what Save would write differs from what it would have written when the page loaded (a
    // write at once moves that mark along for its key), or a number field holds text that is
    // not its value.
    bool hasUnsavedInput() const;
    // After Save: the page holds nothing unsaved.
    void markSaved();
    // A map of text to text as it is; other values of a map written as text (null as "");
    // anything else an empty map.
    static Json convertToStringMap(const Json& value);

private:
    Json writeAtOnce(const char* key, const Json& value);
    void buildSwitchMaps();
    static Json findById(const Json& list, const std::optional<QString>& id);

    Json written_;
    Json saved_; // what Save would have written after the last load or save
    QString savedMaxTokensText, savedHistoryCountText;
    bool loaded_ = false;
    bool toolsLoaded_ = false;
    Json roles_ = Json::array();
    Json masks_ = Json::array();
    Json apis_ = Json::array();
    Json storedRoles_ = Json::array();
    Json storedMasks_ = Json::array();
    Json storedApis_ = Json::array();
    bool masksReadable_ = true;
    std::vector<Tool> tools_;
    std::vector<McpServer> servers_;
    Json toolSwitches_ = Json::object();
    Json serverSwitches_ = Json::object();
};
