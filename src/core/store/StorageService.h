#pragma once
#include "core/common/Json.h"
#include "core/store/ChatHistoryFiles.h"
#include "core/store/DbService.h"
#include "core/store/EventBookFiles.h"
#include "core/store/KnowledgeBookFiles.h"
#include "core/store/Preferences.h"
#include "core/store/StoryFiles.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string_view>

// The persistence facade every screen and service builds for itself: preference accessors,
// the configuration lists, the content files and the database operations. It keeps no
// cache, so instances built by different screens see each other's writes at once.
// Failures the user sees are KivelError with a localised message.
class StorageService {
public:
    explicit StorageService(Preferences& prefs = Preferences::instance());

    Preferences& preferences() const { return prefs_; }
    DbService& dbService() { return db_; }

    // Opens the database once for this instance; a failure reaches the caller.
    void ensureDatabaseInitialized();

    // ---- chat records and the chat list ----
    Json getChatConfigs(); // ChatSummary list, newest first; [] on failure
    ChatListRows getChatListRows(); // the Chat tab's rows, newest first; a failure reaches the caller
    ChatListRowRef getChatListRow(const QString& chatId); // one of them; null when gone
    // The record with its live messages under `messages`; an unknown id gives {id, messages: []}.
    Json getChatRecord(const QString& chatId);
    // The stored record without its messages (legacy display key migrated), or none without a row.
    std::optional<Json> getChatMetaData(const QString& chatId);
    // Each stamps `updated_at` into the caller's record; failures are KivelError with a prefix.
    void saveChatRecord(Json& record);   // row and, when it holds any, its messages
    void saveChatMetaData(Json& record); // row only
    void updateChatConfig(Json& record); // existing row only
    // Recycle bin first, then the legacy file, then the rows. Throws "Delete chat record
    // failed: ..." when a step fails; nothing after the failing step runs.
    void deleteChatRecord(const QString& chatId);
    // Legacy chats/<id>.json files; the number imported. Local paths outside the documents
    // folder in them are dropped (ImportedPaths), each with a line in `notes`.
    int loadChatMetaAndMessagesFromFiles(QStringList* notes = nullptr);
    // The chat record with its embedded API, role and mask copies replaced by the stored
    // ones; nothing is written. Throws KivelError when the chat, the API configurations or the
    // roles cannot be read; stored masks that cannot be read leave the chat's own mask.
    Json getLatestChatRecordById(const QString& chatId);

    // ---- messages ----
    Json getChatMessages(const QString& chatId);
    qint64 getChatMessagesCount(const QString& chatId);
    Json getChatMessagesPaginated(const QString& chatId, int limit, std::optional<qint64> sinceId = std::nullopt);
    std::optional<Json> getLastChatMessage(const QString& chatId);
    qint64 appendChatMessage(const QString& chatId, const Json& message);
    Json getChatMessage(const QString& chatId, qint64 messageId); // display form, or null
    // With `refreshChatRow` false the chat's row (last message, time) is left as it is.
    void updateChatMessage(const QString& chatId, const QString& messageId, const Json& changes, bool refreshChatRow = true);
    void deleteChatMessage(const QString& chatId, const QString& messageId);
    void deleteAllChatMessages(const QString& chatId);
    void deleteChatMessagesSince(const QString& chatId, const QString& messageId);
    // The messages holding `keyword` literally (no LIKE wildcards), newest first.
    Json searchChatMessages(const QString& chatId, const QString& keyword);
    // Writes an archived topic's messages back into the chat (matched by uuid, else time).
    void loadChatHistory(const QString& chatId, const QString& snapshotId);

    // ---- moments, MCP servers, LivePages ----
    void createMoment(const Json& moment);
    Json getRoleMoments(const QString& roleId, int limit, int offset = 0);
    qint64 getRoleMomentsCount(const QString& roleId);
    void deleteMoment(const QString& momentId);
    void updateMomentContent(const QString& momentId, const QString& content);
    void updateMomentImages(const QString& momentId, const QStringList& images);
    bool toggleMomentLike(const QString& momentId, const QString& userName);
    void addMomentComment(const QString& momentId, const QString& userName, const QString& content);
    void updateMomentComment(qint64 commentId, const QString& content);
    void deleteMomentComment(qint64 commentId);
    Json getRelatedChatRecords(const QString& momentId);
    Json getAllMcpServers();
    void insertMcpServer(const Json& server);
    void updateMcpServer(const QString& serverId, const Json& changes);
    void deleteMcpServer(const QString& serverId);
    Json getLivePages();
    Json getLivePageBySlug(const QString& slug);
    Json getLivePageById(const QString& pageId);
    void saveLivePage(const Json& page);
    void deleteLivePage(const QString& pageId);
    bool livePageSlugExists(const QString& slug, const std::optional<QString>& excludeId = std::nullopt);

    // ---- generation and group-chat settings, page size ----
    std::optional<QString> getSystemPrompt() const;
    int getHistoryCount() const;
    int getMaxTokens() const;
    bool getEnableTemperature() const;
    double getTemperature() const;
    void saveSystemPrompt(const QString& systemPrompt, int historyCount, int maxTokens, bool enableTemperature, double temperature);
    int getGroupChatHistoryCount() const;
    int getGroupChatMaxTokens() const;
    void saveGroupChatSettings(int historyCount, int maxTokens);
    int getChatMessagePageSize() const;
    void setChatMessagePageSize(int pageSize);

    // ---- chat input state ----
    // Drafts are kept apart from the preferences and written behind a short pause (DraftStore);
    // flushDrafts() writes at once what is held, as closing a chat does.
    QString getDraftMessage(const QString& chatId) const; // "" without a draft
    void saveDraftMessage(const QString& chatId, const QString& text);   // logs, never throws
    void deleteDraftMessage(const QString& chatId);                      // logs, never throws
    void flushDrafts();
    QStringList getSearchKeywordHistory() const;
    void saveSearchKeywordHistory(const QString& keyword); // newest first, 20 distinct at most
    void clearSearchKeywordHistory();
    std::optional<Json> getDefaultDisplaySettings() const;
    void saveDefaultDisplaySettings(const Json& settings);
    void clearDefaultDisplaySettings();

    // ---- notebook, LivePage ----
    QStringList getNotebookAutoLoadCategories(const QString& chatId) const; // a set, in stored order
    void saveNotebookAutoLoadCategories(const QString& chatId, const QStringList& categories);
    std::optional<QString> getLivePageApiConfigId() const;
    void setLivePageApiConfigId(const std::optional<QString>& id); // none removes the choice
    Json getLivePageEnvVariables() const;                         // text-to-text object
    void saveLivePageEnvVariables(const Json& variables);
    // Hosts on this computer or the local network that LivePages may fetch from.
    QStringList getLivePageAllowedHosts() const;
    void saveLivePageAllowedHosts(const QStringList& hosts);

    // ---- moments ----
    int getMomentsMaxChatRecords() const;
    bool getMomentsEnableImageGeneration() const;
    QString getMomentsUnsplashAccessKey() const;
    std::optional<QString> getMomentsSelectedApiId() const;
    std::optional<QString> getMomentsSelectedChatId() const;
    // {maxChatRecords, enableImageGeneration, unsplashAccessKey, selectedApiId, selectedChatId}
    Json getMomentsConfig() const;
    void saveMomentsConfig(int maxChatRecords, bool enableImageGeneration, const QString& unsplashAccessKey,
                           const std::optional<QString>& selectedApiId, const std::optional<QString>& selectedChatId);
    void saveMomentsMaxChatRecords(int value);
    void saveMomentsEnableImageGeneration(bool value);
    void saveMomentsUnsplashAccessKey(const QString& value);
    void saveMomentsSelectedApiId(const std::optional<QString>& value);  // none removes; "" is kept
    void saveMomentsSelectedChatId(const std::optional<QString>& value); // none or "" removes
    Json getMomentsAutoConfig(const QString& roleId) const;
    void saveMomentsAutoConfig(const QString& roleId, const Json& config);
    // Changes the role's plan as stored now (the default one when none is), under the store's
    // lock, and gives it as written: what another process (the background check) stored
    // meanwhile is kept unless `edit` changes it.
    Json updateMomentsAutoConfig(const QString& roleId, const std::function<void(Json& config)>& edit);
    static Json defaultMomentsAutoConfig();

    // ---- creator floating ball ----
    bool isFloatingBallEnabled() const;
    void setFloatingBallEnabled(bool enabled);
    double getFloatingBallAlpha() const;
    void setFloatingBallAlpha(double alpha); // clamped to [0, 1]
    std::optional<QPointF> getFloatingBallPosition() const;
    void saveFloatingBallPosition(double x, double y);
    std::optional<QString> getFloatingBallLastRoute() const;
    void setFloatingBallLastRoute(); // the panel is back on its root page

    // ---- cloud ----
    bool getCloudChatSyncEnabled() const;
    void setCloudChatSyncEnabled(bool enabled);
    QString getCloudApiBaseUrl() const;
    void setCloudApiBaseUrl(const QString& url);

    // ---- configuration lists (each entry a text-to-text object unless said) ----
    // Without a stored list: one default configuration built from the provider presets
    // (not stored). Throw KivelError when the stored text is not a list of such objects.
    Json getApiConfigs() const;
    void saveApiConfigs(const Json& configs);
    // Read-modify-writes under the store's lock, against the list as stored now: `edit` changes
    // it and says whether to write; the list as it then stands is given back. What `edit` throws
    // reaches the caller, nothing written; so does a stored list that cannot be read.
    Json updateApiConfigs(const std::function<bool(Json& list)>& edit);
    // A page that loaded the list (`loaded`) and changed its copy (`edited`) writes its changes
    // onto the list as stored now (ConfigListMerge), and gets the merged list back.
    Json mergeApiConfigs(const Json& loaded, const Json& edited);
    Json getActiveApiConfig() const;  // {} when none is active
    Json getDefaultApiConfig() const; // active, else first; throws "No API configs"
    Json getLivePageApiConfig() const;
    Json getRoleConfigs() const;
    void saveRoleConfigs(const Json& roles);
    Json updateRoleConfigs(const std::function<bool(Json& list)>& edit);
    Json mergeRoleConfigs(const Json& loaded, const Json& edited);
    std::optional<Json> getRoleConfig(const std::optional<QString>& roleId) const;
    // Moves the role to the recycle bin, then drops it from the list; an unknown id does
    // nothing. Throws KivelError "Delete role failed: ..." when a step fails.
    void deleteRoleConfig(const QString& roleId);
    Json getMaskConfigs() const;
    void saveMaskConfigs(const Json& masks);
    Json getCustomPrompts() const;
    void saveCustomPrompts(const Json& prompts);
    Json mergeCustomPrompts(const Json& loaded, const Json& edited);
    Json getInjectedPrompts() const; // any JSON objects; [] when unreadable
    bool saveInjectedPrompts(const Json& prompts);
    bool updateInjectedPrompts(const std::function<bool(Json& list)>& edit);
    bool addInjectedPrompt(Json& prompt); // gives it a fresh epoch-millisecond id
    bool updateInjectedPrompt(const Json& prompt);
    bool deleteInjectedPrompt(const QString& promptId);
    bool reorderInjectedPrompts(const Json& prompts) { return saveInjectedPrompts(prompts); }
    Json getCommonTexts() const; // [] when unreadable
    void saveCommonTexts(const Json& texts);
    QStringList getShortcutFavorites() const;
    void saveShortcutFavorites(const QStringList& favorites);

    // The configuration offered while none is stored, built from the "siliconflow" preset.
    static Json defaultApiConfig();
    // Throws KivelError "Saving the setting failed: <key>: <cause>" when `ok` is false; the
    // caller's page shows it, so the store's own notice of it is claimed.
    static void checkWrite(const Preferences& prefs, bool ok, const QString& key);

    // ---- lists and maps kept as one value
    // The one rule for every list or map the store keeps as a whole value and writes back
    // whole: a stored value that does not read as its shape is kept, and every write that would
    // replace it is refused with KivelError "Stored value cannot be read: <key>", until the user
    // sets it aside (setAsideStoredValue). Readers go on as their keys say (most read such a
    // value as empty).
    enum class Kept {
        flatObjectList,   // JSON text: a list of objects of texts (roles, API configurations, common texts)
        scalarObjectList, // JSON text: a list of objects without nested values (masks)
        objectList,       // JSON text: a list of objects (injected prompts, bookmarks)
        list,             // JSON text: a list; the empty text is none
        textMap,          // JSON text: an object of texts (prompt overrides)
        objectMap,        // JSON text: an object of objects (knowledge-book metadata)
        object,           // JSON text: an object; the empty text is none
        stringList,       // the store's own list of texts
    };
    // The localised reason the stored value of `key` cannot be read as `shape`; empty when it
    // reads (or is absent).
    static QString storedValueError(const Preferences& prefs, const QString& key, Kept shape);
    // Stores `value` under `key`, under the store's lock, unless what is stored there now
    // cannot be read as `shape`; failures are KivelError.
    static void writeKept(Preferences& prefs, const QString& key, Kept shape, Json value);
    // A read-modify-write under the same rule: `edit` gets the value as stored now (null when
    // absent) only when it reads, and gives the value to store (none: nothing to write).
    static void updateKept(Preferences& prefs, const QString& key, Kept shape,
                           const std::function<std::optional<Json>(const Json* current)>& edit);
    // The user's way out: the value of `key`, when it cannot be read as `shape`, is written to a
    // file of its own beside the preferences ("preferences.json.<key>.unreadable-<time>", 0600)
    // and the key removed; the caller tells the user where. Returns that file's path; empty
    // when the value read and nothing changed. Failures are KivelError, and then the value
    // stays.
    static QString setAsideStoredValue(Preferences& prefs, const QString& key, Kept shape);

    // ---- content files ----
    static QString getEventBooksDirectory() { return EventBookFiles::directory(); }
    static QString getVectorBookDirectory() { return KnowledgeBookFiles::directory(); }
    Json getStoryConfigs() { return stories_.getStoryConfigs(); }
    QString addStoryConfig(const Json& story) { return stories_.addStoryConfig(story); }
    void deleteStoryConfig(const Json& story) { stories_.deleteStoryConfig(story); }
    void saveEventBook(Json& book) { eventBooks_.saveEventBook(book); }
    void updateEventBook(Json& book) { eventBooks_.updateEventBook(book); }
    Json getEventBooks() { return eventBooks_.getEventBooks(); }
    void deleteEventBook(const QString& bookId) { eventBooks_.deleteEventBook(bookId); }
    void clearEventBooks() { eventBooks_.clearEventBooks(); }
    QStringList getKnowledgeBooks() { return knowledge_.getKnowledgeBooks(); }
    Json getKnowledgeBooksWithMeta() { return knowledge_.getKnowledgeBooksWithMeta(); }
    QString addKnowledgeBook(const QString& sourcePath, const std::optional<QString>& group = std::nullopt) { return knowledge_.addKnowledgeBook(sourcePath, group); }
    void updateKnowledgeBookMeta(const QString& fileName, const std::optional<QString>& group) { knowledge_.updateKnowledgeBookMeta(fileName, group); }
    void deleteKnowledgeBook(const QString& fileName, bool keepVectorFile = false) { knowledge_.deleteKnowledgeBook(fileName, keepVectorFile); }
    void deleteKnowledgeBooks(const QStringList& fileNames) { knowledge_.deleteKnowledgeBooks(fileNames); }
    bool isVectorized(const QString& fileName) { return knowledge_.isVectorized(fileName); }
    QString readKnowledgeBookContent(const QString& fileName) { return knowledge_.readKnowledgeBookContent(fileName); }
    Json readVectorizedContent(const QString& fileName) { return knowledge_.readVectorizedContent(fileName); }
    void saveVectorizedContent(const QString& fileName, const Json& chunks) { knowledge_.saveVectorizedContent(fileName, chunks); }
    void renameVectorizedFile(const QString& oldName, const QString& newName) { knowledge_.renameVectorizedFile(oldName, newName); }
    void deleteVectorizedContent(const QString& fileName) { knowledge_.deleteVectorizedContent(fileName); }
    QString vectorFilePath(const QString& fileName) { return knowledge_.vectorFilePath(fileName); }
    qint64 getFileSize(const QString& fileName) { return knowledge_.getFileSize(fileName); }
    QStringList getSelectedKnowledgeBooks() { return knowledge_.getSelectedKnowledgeBooks(); }
    void saveSelectedKnowledgeBooks(const QStringList& fileNames) { knowledge_.saveSelectedKnowledgeBooks(fileNames); }
    QStringList toggleKnowledgeBookSelection(const QString& fileName) { return knowledge_.toggleKnowledgeBookSelection(fileName); }
    QString saveChatHistory(const QString& chatId, const Json& messages, const QString& title) { return histories_.saveChatHistory(chatId, messages, title); }
    Json getChatHistories(const QString& chatId) { return histories_.getChatHistories(chatId); }
    std::optional<Json> getChatHistory(const QString& chatId, const QString& snapshotId) { return histories_.getChatHistory(chatId, snapshotId); }
    void updateChatHistoryTitle(const QString& chatId, const QString& snapshotId, const QString& title) { histories_.updateChatHistoryTitle(chatId, snapshotId, title); }
    void deleteChatHistory(const QString& chatId, const QString& snapshotId) { histories_.deleteChatHistory(chatId, snapshotId); }
    void clearAllChatHistories(const QString& chatId) { histories_.clearAllChatHistories(chatId); }

private:
    bool migrateDisplayKey(Json& record);
    void refreshLastMessage(const QString& chatId, const QString& content, bool setLastMessage);
    Json readTextObjectList(const char* key, bool defaultApi) const;
    static Json parseTextObjectList(std::optional<std::string_view> text, const char* key, bool defaultApi);
    static Json parseCustomPrompts(const std::optional<std::string>& text);
    static Json parseInjectedPrompts(const std::optional<QString>& text);
    Json updateList(const char* key, bool defaultApi, const std::function<bool(Json& list)>& edit);
    void writeList(const char* key, const Json& list);
    void check(bool ok, const char* key) const;

    Preferences& prefs_;
    DbService db_;
    bool dbReady_ = false;
    StoryFiles stories_;
    EventBookFiles eventBooks_;
    KnowledgeBookFiles knowledge_;
    ChatHistoryFiles histories_;
};
