#pragma once
#include "core/common/Json.h"
#include "core/store/ChatHistoryFiles.h"
#include "core/store/EventBookFiles.h"
#include "core/store/KnowledgeBookFiles.h"
#include "core/store/Preferences.h"
#include "core/store/StoryFiles.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>

// The persistence facade every screen and service builds for itself: preference accessors,
// the configuration lists, the content files and the database operations. It keeps no
// cache, so instances built by different screens see each other's writes at once.
// Failures the user sees are KivelError with a localised message.
class StorageService {
public:
    explicit StorageService(Preferences& prefs = Preferences::instance());

    Preferences& preferences() const { return prefs_; }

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
    QString getDraftMessage(const QString& chatId) const; // "" without a draft
    void saveDraftMessage(const QString& chatId, const QString& text);   // logs, never throws
    void deleteDraftMessage(const QString& chatId);                      // logs, never throws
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
    QList<Json> getApiConfigs() const;
    void saveApiConfigs(const QList<Json>& configs);
    Json getActiveApiConfig() const;  // {} when none is active
    Json getDefaultApiConfig() const; // active, else first; throws "No API configs"
    Json getLivePageApiConfig() const;
    QList<Json> getRoleConfigs() const;
    void saveRoleConfigs(const QList<Json>& roles);
    std::optional<Json> getRoleConfig(const std::optional<QString>& roleId) const;
    // Moves the role to the recycle bin, then drops it from the list; an unknown id does
    // nothing. Throws KivelError "Delete role failed: ..." when a step fails.
    void deleteRoleConfig(const QString& roleId);
    QList<Json> getMaskConfigs() const;
    void saveMaskConfigs(const QList<Json>& masks);
    Json getCustomPrompts() const;
    void saveCustomPrompts(const Json& prompts);
    QList<Json> getInjectedPrompts() const; // any JSON objects; [] when unreadable
    bool saveInjectedPrompts(const QList<Json>& prompts);
    bool addInjectedPrompt(Json& prompt); // gives it a fresh epoch-millisecond id
    bool updateInjectedPrompt(const Json& prompt);
    bool deleteInjectedPrompt(const QString& promptId);
    bool reorderInjectedPrompts(const QList<Json>& prompts) { return saveInjectedPrompts(prompts); }
    QList<Json> getCommonTexts() const; // [] when unreadable
    void saveCommonTexts(const QList<Json>& texts);
    QStringList getShortcutFavorites() const;
    void saveShortcutFavorites(const QStringList& favorites);

    // The provider presets the default API configuration is built from.
    static QList<Json> providerPresets();
    static Json defaultApiConfig();

    // ---- content files ----
    static QString getEventBooksDirectory() { return EventBookFiles::directory(); }
    static QString getVectorBookDirectory() { return KnowledgeBookFiles::directory(); }
    QList<Json> getStoryConfigs() { return stories_.getStoryConfigs(); }
    QString addStoryConfig(const Json& story) { return stories_.addStoryConfig(story); }
    void deleteStoryConfig(const Json& story) { stories_.deleteStoryConfig(story); }
    void saveEventBook(Json& book) { eventBooks_.saveEventBook(book); }
    void updateEventBook(Json& book) { eventBooks_.updateEventBook(book); }
    QList<Json> getEventBooks() { return eventBooks_.getEventBooks(); }
    void deleteEventBook(const QString& bookId) { eventBooks_.deleteEventBook(bookId); }
    void clearEventBooks() { eventBooks_.clearEventBooks(); }
    QStringList getKnowledgeBooks() { return knowledge_.getKnowledgeBooks(); }
    QList<Json> getKnowledgeBooksWithMeta() { return knowledge_.getKnowledgeBooksWithMeta(); }
    QString addKnowledgeBook(const QString& sourcePath, const std::optional<QString>& group = std::nullopt) { return knowledge_.addKnowledgeBook(sourcePath, group); }
    void updateKnowledgeBookMeta(const QString& fileName, const std::optional<QString>& group) { knowledge_.updateKnowledgeBookMeta(fileName, group); }
    void deleteKnowledgeBook(const QString& fileName, bool keepVectorFile = false) { knowledge_.deleteKnowledgeBook(fileName, keepVectorFile); }
    void deleteKnowledgeBooks(const QStringList& fileNames) { knowledge_.deleteKnowledgeBooks(fileNames); }
    bool isVectorized(const QString& fileName) { return knowledge_.isVectorized(fileName); }
    QString readKnowledgeBookContent(const QString& fileName) { return knowledge_.readKnowledgeBookContent(fileName); }
    Json readVectorizedContent(const QString& fileName) { return knowledge_.readVectorizedContent(fileName); }
    void saveVectorizedContent(const QString& fileName, const Json& chunks) { knowledge_.saveVectorizedContent(fileName, chunks); }
    void renameVectorizedFile(const QString& oldName, const QString& newName) { knowledge_.renameVectorizedFile(oldName, newName); }
    qint64 getFileSize(const QString& fileName) { return knowledge_.getFileSize(fileName); }
    QStringList getSelectedKnowledgeBooks() { return knowledge_.getSelectedKnowledgeBooks(); }
    void saveSelectedKnowledgeBooks(const QStringList& fileNames) { knowledge_.saveSelectedKnowledgeBooks(fileNames); }
    QStringList toggleKnowledgeBookSelection(const QString& fileName) { return knowledge_.toggleKnowledgeBookSelection(fileName); }
    QString saveChatHistory(const QString& chatId, const QList<Json>& messages, const QString& title) { return histories_.saveChatHistory(chatId, messages, title); }
    QList<Json> getChatHistories(const QString& chatId) { return histories_.getChatHistories(chatId); }
    std::optional<Json> getChatHistory(const QString& chatId, const QString& snapshotId) { return histories_.getChatHistory(chatId, snapshotId); }
    void updateChatHistoryTitle(const QString& chatId, const QString& snapshotId, const QString& title) { histories_.updateChatHistoryTitle(chatId, snapshotId, title); }
    void deleteChatHistory(const QString& chatId, const QString& snapshotId) { histories_.deleteChatHistory(chatId, snapshotId); }
    void clearAllChatHistories(const QString& chatId) { histories_.clearAllChatHistories(chatId); }

private:
    QList<Json> readTextObjectList(const char* key, bool defaultApi) const;
    void writeList(const char* key, const QList<Json>& list);
    void check(bool ok, const char* key) const;
    Json readDraftMap() const;

    Preferences& prefs_;
    StoryFiles stories_;
    EventBookFiles eventBooks_;
    KnowledgeBookFiles knowledge_;
    ChatHistoryFiles histories_;
};
