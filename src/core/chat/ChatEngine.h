#pragma once
// The engine of one one-to-one conversation: the working copy of its record, its loaded
// messages, its model services and every action on the conversation (send with a streamed
// or whole reply, regenerate, continue, edit, delete, suggestions, greetings, new topic and
// backtrack, reset, paging, event steps). A chat screen binds to it: it reads the state
// below, connects to the signals and calls the actions; it never talks to a model itself.
//
// One engine per chat id at a time (find()). Whoever creates the engine owns it; when the
// owner deletes it, nothing more is written for it, even if a reply was still arriving
// (every action checks that the engine is still alive after each wait).
//
// Flags. `isSending` is set from the moment a send is accepted until the reply's after-steps
// begin (and while suggestions, an archive or a memory summary run): sends, the image and
// new-topic buttons and greeting choice are refused meanwhile. `isRequesting` is set for the
// whole request, after-steps included: the screen should not close and regenerate is off.
//
// The input field belongs to the screen: it reports every edit with setInputText() and
// follows inputTextRequested() when the engine puts text back (rollback, suggestion, draft).
//
// All calls are made on the UI thread. Actions that wait return QCoro::Task; keep the task
// in a variable before awaiting it. Failures the user must see arrive as toasts through
// ChatEngineServices::toasts; the actions themselves do not throw unless documented.
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"
#include "core/prompt/RegexScript.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class ChatEngine : public QObject {
    Q_OBJECT
public:
    // The hidden user text that asks the model to go on with its last reply.
    static constexpr const char* kContinueMarker = "<Continue the Chat/>";
    static bool isContinueMarker(const Json& message);
    // The messages whose trimmed content is not the marker, order kept.
    static Json filterContinueMessages(const Json& messages);

    // `chatRecord` is the record the chat was opened with (a ChatRecord object with `id`).
    explicit ChatEngine(Json chatRecord, ChatEngineServices services = {}, QObject* parent = nullptr);
    ~ChatEngine() override;

    // The live engine of a chat, or null.
    static ChatEngine* find(const QString& chatId);
    // Whether any live engine is requesting (the creator panel asks before refreshing pages).
    static bool anyRequesting();

    // ---- lifecycle
    // Starts what the screen's opening starts: first message page, archived-topic check,
    // refreshed configuration copies, services, draft, pinned buttons, LivePages. Returns at
    // once; `ready()` is emitted when the services are set up.
    void start();
    // Loads settings and makes the model services again (also after the chat settings page
    // changed the record).
    QCoro::Task<void> initServices();
    // The screen is closing: saves `inputText` as the draft (an empty text deletes it), removes
    // empty replies, stops speech and videos and releases the services. The engine may be
    // deleted right after.
    void close(const QString& inputText);

    // ---- state
    const Json& chatRecord() const { return chatRecord_; }
    QString chatId() const;
    // The loaded page, oldest first, continuation markers included.
    const Json& messages() const { return messages_; }
    // The same without continuation markers: what the message list shows.
    Json visibleMessages() const;
    bool isSending() const { return isSending_; }
    bool isRequesting() const { return isRequesting_; }
    bool hasMoreMessages() const { return hasMoreMessages_; }
    bool isLoadingMore() const { return isLoadingMore_; }
    bool hasChatHistories() const { return hasChatHistories_; }
    bool servicesReady() const { return servicesReady_; }
    // Status-bar fields of the last shown message: name -> value, in field order.
    const Json& statusBarFields() const { return statusBarFields_; }
    bool showStatusBar() const { return showStatusBar_; }
    double chatDisplayRatio() const { return chatDisplayRatio_; }
    bool autoSpeechEnabled() const { return autoSpeechEnabled_; }
    bool showTopIcons() const { return showTopIcons_; }
    const QStringList& pinnedButtons() const { return pinnedButtons_; }
    // Reply suggestions: shown, being generated, and the two texts ("" = empty slot).
    bool showSuggestions() const { return showSuggestions_; }
    bool isGeneratingSuggestions() const { return isGeneratingSuggestions_; }
    const QStringList& suggestedReplies() const { return suggestedReplies_; }
    // Alternate greeting chips of an empty role-play conversation.
    bool showGreetings() const { return showGreetings_; }
    const QStringList& alternateGreetings() const { return alternateGreetings_; }
    // Pictures picked for the next message.
    const QStringList& pendingImages() const { return pendingImages_; }
    bool isTalking() const { return isTalking_; }
    // The undo button of the regenerate dialog is offered.
    bool canUndoReplacement() const;
    // LivePages known to the chat (slug -> LivePageConfig::toJson()) and the pinned slugs.
    const Json& livePageConfigs() const { return livePageConfigs_; }
    const QStringList& pinnedLivePageSlugs() const { return pinnedLivePageSlugs_; }
    // The active event of the bound event book ({id, title, desp, processPrompt,
    // backgroundImage, ...}), or none. A stale cache is refreshed in the background and
    // activeEventChanged() follows.
    std::optional<Json> activeEvent();
    // Effective request limits: the number of history messages and the character budget.
    int historyCount() const { return historyCount_; }
    int maxTokens() const { return maxTokens_; }
    bool regexEnabled() const { return regexEnabled_; }
    const QList<RegexScript>& regexRules() const { return regexRules_; }

    // ---- input
    // Every edit of the input field: a non-empty text hides the suggestions and is kept as
    // the chat's draft.
    void setInputText(const QString& text);
    QString inputText() const { return inputText_; }

    // ---- actions
    // Sends the input field's trimmed text (or `customMessageText`, leaving the field and the
    // picked pictures in place) with the picked pictures; `extraContext` goes to the model as
    // a last system message. Does nothing while sending or with neither text nor picture.
    // Completes after the reply and its after-steps, or after the rollback.
    QCoro::Task<void> sendMessage(std::optional<QString> customMessageText = std::nullopt,
                                  std::optional<QString> extraContext = std::nullopt);
    // Replaces the last reply (after the regenerate dialog; the old reply stays unless the
    // new one arrives), or undoes the last replacement.
    QCoro::Task<void> regenerate();
    // Asks the model to go on with its last reply.
    QCoro::Task<void> continueChat();
    // The edit dialog for one shown message, then the trimmed text stored.
    QCoro::Task<void> editMessage(Json message);
    // Deletes one shown message (and a continuation marker left last by it).
    QCoro::Task<void> deleteMessage(Json message);
    QCoro::Task<void> generateSuggestedReplies();
    // Puts the suggestion into the input field (inputTextRequested) and hides the chips.
    void selectSuggestedReply(const QString& text, bool requestFocus = true);
    QCoro::Task<void> selectAlternateGreeting(QString greeting);
    // The new-topic dialog, then startNewTopic().
    QCoro::Task<void> confirmAndStartNewTopic();
    // Archives the whole conversation as a topic, then clears it (no `messageId`) or removes
    // the messages after `messageId` (backtrack, after its confirmation).
    QCoro::Task<void> startNewTopic(std::optional<QString> messageId = std::nullopt,
                                    std::optional<QString> topicTitle = std::nullopt, bool shouldClearIndex = false);
    // Empties the conversation (the settings page asked for the word "reset" first) and adds
    // the role's first message in role play.
    QCoro::Task<void> resetChat();
    QCoro::Task<void> loadMoreMessages();
    // Puts `record` in force without storing it (the operations below store first).
    void updateChatRecord(const Json& record);
    // The record edited on the chat settings page, stored and put into force in one step: the
    // screen's pinned buttons win over the page's, a role or mask the page left out goes, and
    // the status bar is read again. Throws KivelError when the store refuses; the engine then
    // keeps the record it had.
    void adoptEditedRecord(const Json& edited);
    // The injected prompts switched on for this chat, stored and put into force as a switch of
    // the record is (setRecordSwitch).
    bool setEnabledPromptIds(const QStringList& ids);
    // Takes the record as stored, after a page that wrote parts of it itself (the event book's
    // binding of the chat).
    void reloadStoredRecord();
    void updateStatusBarFields();
    QCoro::Task<void> selectImages();
    void addPendingImages(const QStringList& paths);
    void removeImage(int index);
    // The LivePage picker pinned or unpinned pages (written into the record and stored).
    void setPinnedLivePageSlugs(const QStringList& slugs);
    // A switch of the chat's own record (the pinned buttons, the top icons, automatic speech)
    // set to `value`, stored and put into force; recordChanged() follows. True when stored: a
    // store that fails goes to the handler of uncaught errors, and the switch still holds for
    // this opening of the chat, as the user set it.
    bool setRecordSwitch(const char* key, Json value);

    // ---- reading a message aloud (its name tag)
    // Reads the message with the role's voice and text filter, the talking video playing
    // meanwhile; the message being read stops instead. A failure is an error toast.
    QCoro::Task<void> readAloud(Json message);
    // The text being read aloud, or empty.
    const QString& speakingText() const { return speakingText_; }
    // The role and persona with their pictures as addresses a web view can load.
    Json buildChatEnvironment() const;
    // The tools the model may call in agent mode for `record` (the engine's own when none):
    // the built-in tools switched on for the chat, the full-text search over its history,
    // then the tools of the MCP servers switched on for it, server by server.
    QCoro::Task<AgentToolList> createChatTools(std::optional<Json> record = std::nullopt);

    // The context of the last request of any one-to-one chat ({role, content, ...} maps), for
    // the request-context inspector.
    static Json lastContextMessages();

Q_SIGNALS:
    // The services are set up (after start() or initServices()).
    void ready();
    // messages() was replaced (load, write, stream progress, deletion).
    void messagesChanged();
    void sendingChanged(bool sending);
    void requestingChanged(bool requesting);
    // The growing text of the reply being streamed into message `messageId`, at most once a
    // frame (the stored message follows at most every 250 ms, and whole at the end; see
    // StreamedReplyThrottle).
    void replyTextChanged(const QString& messageId, const QString& text);
    // Paging and archived topics.
    void pagingChanged();
    void chatHistoriesChanged(bool hasHistories);
    // chatRecord() was replaced (and with it the display switches, pinned buttons, limits).
    void recordChanged();
    void statusBarFieldsChanged();
    void suggestionsChanged();
    void greetingsChanged();
    void pendingImagesChanged();
    void livePagesChanged();
    void activeEventChanged();
    void talkingChanged(bool talking);
    // Requests to the screen: put text into the input field (cursor at the end), focus it,
    // scroll the message list to the newest end (`onlyWhenNear`: only when it is within 150
    // pixels of it).
    void inputTextRequested(const QString& text);
    void inputFocusRequested();
    void scrollToBottomRequested(bool onlyWhenNear);

private:
    friend class ChatEngineTestAccess;
    struct Impl;
    struct SendRequest;
    std::unique_ptr<Impl> d;

    void releaseResources();
    void setSending(bool sending);
    void setRequesting(bool requesting);
    void startRequest();
    void endRequest();
    void checkGreetings();
    void applyLimits();
    void mergeIntoRecord(const Json& source, std::initializer_list<const char*> keys);
    // Stores `copy` and puts it in force; a store that fails goes to the handler of uncaught
    // errors and the copy still holds for this opening of the chat. True when stored.
    bool storeRecord(Json copy);
    void loadLivePages();
    void resetChatMetaData();
    QCoro::Task<void> send(SendRequest request);
    // `fromModel` is set when `failure` is the model's own refusal or its connection's, not
    // a failure here (the store, the settings).
    QCoro::Task<bool> processAIRequest(QString placeholderId, Json context, bool* emptyReply, std::optional<QString>* failure, bool* fromModel);
    QCoro::Task<void> handleResponseComplete();
    QCoro::Task<void> extractMemory();
    void handleRollback(const QString& placeholderId, const QString& text, const QString& userMessageId);
    void handleAPIError(const QString& failure, const QString& prefix, bool fromModel);
    QCoro::Task<Json> contextFor(Json record, Json messages);
    Json recentHistory(int window, const QStringList& excludeIds);
    QCoro::Task<void> checkAndUpdateEvents();
    QCoro::Task<void> checkEventComplete(QString type);
    void queueActiveEventLoad();
    QCoro::Task<void> summarizeAndAddToMemory(Json archived);
    std::shared_ptr<AIService> ensureChatService();
    void openFirstLivePage(const QString& content);

    Json chatRecord_;
    Json messages_ = Json::array();
    Json statusBarFields_ = Json::object();
    Json livePageConfigs_ = Json::object();
    QStringList pinnedLivePageSlugs_;
    QStringList pinnedButtons_;
    QStringList suggestedReplies_{QString(), QString()};
    QStringList alternateGreetings_;
    QStringList pendingImages_;
    QString inputText_;
    QString speakingText_;
    QList<RegexScript> regexRules_;
    QStringList skippedRegexRules_; // unreadable elements of the stored lists, left out
    int historyCount_ = 10;
    int maxTokens_ = 10000;
    double chatDisplayRatio_ = 50.0;
    bool isSending_ = false;
    bool isRequesting_ = false;
    bool hasMoreMessages_ = true;
    bool isLoadingMore_ = false;
    bool hasChatHistories_ = false;
    bool servicesReady_ = false;
    bool showStatusBar_ = true;
    bool autoSpeechEnabled_ = false;
    bool showTopIcons_ = true;
    bool showSuggestions_ = false;
    bool isGeneratingSuggestions_ = false;
    bool showGreetings_ = false;
    bool isTalking_ = false;
    bool regexEnabled_ = false;
    QStringList hiddenIds_; // replaced by a regeneration that is still running
};
