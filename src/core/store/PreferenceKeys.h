/*
 * Fixes the spelling of the preference keys and a few fallback values as compile-time constants,
 * so there is no state and nothing to set up. The key texts are member names in the JSON file
 * Preferences writes: change one and values saved under the old text are no longer found. The
 * getters of Preferences return nothing for a missing key or a value of another type, which is
 * where a default from here can step in.
 */
#pragma once
// Every preference key the storage facade reads or writes, with the defaults of the simple
// ones. Keys holding records, lists or maps store the compact JSON text of the value.
struct PreferenceKeys {
    // Being JSON text, a record list counts as a string in the store: getStringList gives nothing
    // for it, and a reader parses what getString or getUtf8 returns.
    static constexpr const char* apiConfigs = "api_configs";
    static constexpr const char* roleConfigs = "role_configs";
    static constexpr const char* maskConfigs = "mask_configs";
    static constexpr const char* customPrompts = "custom_prompts";
    static constexpr const char* injectedPrompts = "injected_prompts";
    static constexpr const char* commonTexts = "common_texts";
    static constexpr const char* shortcutFavorites = "shortcut_favorites";
    static constexpr const char* systemPrompt = "system_prompt";
    static constexpr const char* historyCount = "history_count";
    static constexpr const char* maxTokens = "max_tokens";
    static constexpr const char* enableTemperature = "enable_temperature";
    static constexpr const char* temperature = "temperature";
    static constexpr const char* groupChatHistoryCount = "group_chat_history_count";
    static constexpr const char* groupChatMaxTokens = "group_chat_max_tokens";
    static constexpr const char* chatMessagePageSize = "chat_message_page_size";
    static constexpr const char* draftMessages = "draft_messages";
    static constexpr const char* searchKeywordHistory = "search_keyword_history";
    static constexpr const char* defaultDisplaySettings = "default_display_settings";
    static constexpr const char* knowledgeBooksMeta = "knowledge_books_meta";
    static constexpr const char* selectedKnowledgeBooks = "selected_knowledge_books";
    static constexpr const char* notebookAutoLoadCategories = "notebook_auto_load_categories"; // + "_" + chat id
    static constexpr const char* livePageApiConfigId = "livepage_api_config_id";
    static constexpr const char* livePageEnvVariables = "livepage_env_variables";
    // getStringList reads such a value only from a JSON array and skips elements that are not
    // strings.
    static constexpr const char* livePageAllowedHosts = "livepage_allowed_hosts"; // string list
    static constexpr const char* momentsMaxChatRecords = "moments_max_chat_records";
    static constexpr const char* momentsEnableImageGeneration = "moments_enable_image_generation";
    static constexpr const char* momentsUnsplashAccessKey = "moments_unsplash_access_key";
    static constexpr const char* momentsSelectedApiId = "moments_selected_api_id";
    static constexpr const char* momentsSelectedChatId = "moments_selected_chat_id";
    // The trailing underscore belongs to the constant, so role id 7 gives moments_auto_config_7.
    // The notebook key above has none, and its underscore must be added when the key is built.
    static constexpr const char* momentsAutoConfig = "moments_auto_config_"; // + role id
    static constexpr const char* floatingBallEnabled = "floating_ball_enabled";
    static constexpr const char* floatingBallAlpha = "floating_ball_alpha";
    static constexpr const char* floatingBallPosition = "floating_ball_position";
    static constexpr const char* floatingBallLastRoute = "floating_ball_last_route";
    static constexpr const char* cloudChatSyncEnabled = "cloud_chat_sync_enabled";
    static constexpr const char* cloudApiBaseUrl = "cloud_api_base_url";

    // getInt accepts whole JSON numbers only: a stored 10 is read, a stored 10.5 counts as absent.
    // getDouble takes both.
    static constexpr int defaultHistoryCount = 10;
    static constexpr int defaultMaxTokens = 10000;
    static constexpr double defaultTemperature = 0.0;
    static constexpr int defaultGroupChatHistoryCount = 20;
    static constexpr int defaultGroupChatMaxTokens = 20000;
    static constexpr int defaultChatMessagePageSize = 100;
    static constexpr int defaultMomentsMaxChatRecords = 20;
    static constexpr double defaultFloatingBallAlpha = 0.3;
    static constexpr int searchKeywordHistoryLimit = 20;
    // Ends without a slash, so a path joined to it must bring its own.
    static constexpr const char* defaultCloudApiBaseUrl = "https://cloud.kivel.app";
    static constexpr const char* creatorShortcutRoute = "/creator/shortcut";
};
