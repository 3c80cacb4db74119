#pragma once
// One story as its reader works on it: the decoded document, the revealed lines and the reading
// position, the story's model settings, and the generators that let the model continue the
// story, rewrite everything from a line on or rewrite one line. Widget-free: the reader page
// binds to it, and every generation reports through `notice` and the reasoning log.
#include "core/ai/AIService.h"
#include "core/chat/PromptTemplates.h"
#include "core/story/StoryDocument.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <optional>
#include <vector>

class StoryEngine : public QObject {
    Q_OBJECT
public:
    enum class NoticeKind { info, warning, error };
    enum class ButtonState { busy, reading, endOfScript };

    // Reads the document from the entry's `content` and restores the reading position.
    explicit StoryEngine(StoryEntry entry, QObject* parent = nullptr);
    ~StoryEngine() override;

    // The settings load: API configuration, model service, context count, remembered options,
    // template overrides and the role list. Failures are logged; what loaded stays.
    void loadSettings();
    bool settingsLoaded() const { return settingsLoaded_; }

    const StoryEntry& entry() const { return entry_; }
    const Json& document() const { return doc_; }
    const Json& talks() const; // an empty list when the document has none
    const Json& roles() const;
    int lineCount() const;
    // Line `i` (0 <= i < lineCount()): what drawing a line reads, without decoding the others.
    const Json& talkAt(int i) const;
    // Whether every line has been decoded (done at the first change, save or generation).
    bool linesDecoded() const { return decoded_; }
    int readIndex() const { return readIndex_; }
    QString title() const { return StoryDocument::storyName(doc_); }

    // Reading.
    void showNextTalk();
    void restart();
    // Deletes or edits the first line with the key; false (and an error notice) when none has it.
    bool deleteTalk(const QString& key);
    bool updateTalkText(const QString& key, const QString& text);
    // Opens or closes a revealed line's menu; at most one is open. Refused while it is rewritten.
    void toggleMenu(const QString& key);
    bool menuOpen(const QString& key) const { return openMenu_ == key && !key.isEmpty(); }

    // The role drawn for a line: its story role, or "Unknown role" with no avatar.
    Json roleOfLine(const Json& talk) const;

    // Main button.
    ButtonState buttonState() const;
    QString buttonText() const;    // "✦ Continue ✦", "✦ Write ✦", "Generating...", "Rewriting..."
    QString optionsCaption() const; // count + " sentences · Auto" / + names
    QString progressText() const { return QString::number(readIndex_) + QLatin1Char('/') + QString::number(lineCount()); }
    bool isGenerating() const { return isGenerating_; }
    const QSet<QString>& generatingKeys() const { return generatingKeys_; }
    bool isLineGenerating(const QString& key) const { return generatingKeys_.contains(key); }

    // Remembered options and settings.
    int lastGenerateCount() const { return lastGenerateCount_; }
    const QStringList& lastSelectedRoles() const { return lastSelectedRoles_; }
    int contextCount() const { return contextCount_; }
    const Json& apiConfig() const { return apiConfig_; }
    bool hasService() const { return bool(service_); }
    void saveCustomSettings(int count, const QStringList& roles);
    QString selectedRoleNames() const;
    QString roleNameForId(const QString& id) const; // "Unknown role" when no story role has it

    // Generators; they complete when the generation has ended and never throw.
    QCoro::Task<void> generateStoryEndingDirect();
    QCoro::Task<void> generateCustomStoryEnding(int count, QString suggestion, QStringList roles);
    QCoro::Task<void> rewriteFrom(QString key, int count, QString suggestion, QStringList roles);
    QCoro::Task<void> rewriteSingle(QString key, QString suggestion);

    // After the story settings page closed: the stored document (the entry's `content`) becomes
    // the reader's, keeping the reading position within its lines.
    void takeOverStored();

    // The shared steps of every generation.
    QString buildContextText(int endIndex, std::optional<int> customContextCount = std::nullopt) const;
    static Json completeRoleInfo(const Json& storyRole, const Json& roleConfigs);
    QString roleInfoLine(const Json& storyRole) const;
    PromptCondVars buildStoryContext() const;
    QString getPrompt(const QString& key, const QString& builtIn) const;
    std::vector<AIMessage> buildStoryMessages(const QString& prompt) const;
    static Json parseGeneratedTalks(const QString& reply, const Json& storyRoles);
    // The model of a story request: `summaryModel` (not empty, not "default"), else `chatModel`,
    // else "gpt-4o-mini".
    static QString storyModel(const Json& apiConfig);

    // Test seams: the service and the loaded lists.
    void setService(std::shared_ptr<AIService> service) { service_ = std::move(service); }
    void setRoleConfigs(Json roleConfigs) { roleConfigs_ = std::move(roleConfigs); }
    void setCustomPrompts(Json prompts) { customPrompts_ = std::move(prompts); }

Q_SIGNALS:
    // The revealed lines were rebuilt (restart, rewrite, take-over, delete, edit).
    void linesReset();
    // Line `row` was revealed at the end.
    void lineRevealed(int row);
    // Line `row` of the revealed ones changed in place (edit, one-line rewrite).
    void lineChanged(int row);
    // Button, progress, busy keys, open menu, title changed.
    void stateChanged();
    void notice(StoryEngine::NoticeKind kind, const QString& text);

private:
    void initStoryData();
    // Decodes the document, the lines kept as raw text slices until they are needed whole.
    bool decodeLazily(const std::string& text);
    void ensureDecoded();
    void updateReadingProgress();
    void saveStoryData();
    void storeContent(const QString& text);
    QStringList chosenNames(const QStringList& roles) const;
    QCoro::Task<QString> request(QString prompt);
    // Outcome checks of the multi-line generators: the lines to apply, or none.
    std::optional<Json> outcome(const QString& reply, int requested);
    QCoro::Task<void> runEnding(int count, std::optional<QString> suggestion, QStringList roles);
    // One model job under `key` (its line shows as busy meanwhile): a job that throws ends in
    // an error notice starting with `failurePrefix` (logged too when `logFailure`); nothing is
    // touched once the reader is gone.
    QCoro::Task<void> runJob(QString key, QString failurePrefix, bool logFailure, std::function<QCoro::Task<void>()> job);
    QCoro::Task<void> writeEnding(int count, std::optional<QString> suggestion, QStringList roles);
    QCoro::Task<void> writeFrom(QString key, int count, QString suggestion, QStringList roles);
    QCoro::Task<void> writeSingle(QString key, QString suggestion);
    // Limits a generation to the chosen roles (all when none is chosen) and logs which.
    void restrictRoles(PromptCondVars& vars, const QStringList& chosen) const;
    void logAndSay(const QString& errorText);
    void addKey(const QString& key);
    void removeKey(const QString& key);
    void say(NoticeKind kind, const QString& text) { Q_EMIT notice(kind, text); }

    StoryEntry entry_;
    Json doc_;
    int readIndex_ = 0;
    std::shared_ptr<AIService> service_;
    Json apiConfig_;
    QString selectedApiId_;
    bool hasSelectedApiId_ = false;
    QSet<QString> generatingKeys_;
    QString openMenu_;
    bool isGenerating_ = false;
    int contextCount_ = 50;
    Json customPrompts_ = Json::object();
    Json roleConfigs_ = Json::array();
    int lastGenerateCount_ = 6;
    QStringList lastSelectedRoles_;
    bool settingsLoaded_ = false;
    // Until the first change the lines stay undecoded slices of the stored text: a long story
    // opens in the time a short one does.
    bool decoded_ = true;
    struct LazyLines;
    std::unique_ptr<LazyLines> lazy_;
    mutable std::unordered_map<int, Json> talkCache_;
};
