#pragma once
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"
#include "ui/framework/Navigator.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

class ChatAppBar;
class ChatEngine;
class ChatInputBox;
class ChatMessageList;
class ChatStatusBar;
class GreetingPanel;
class QTimer;
class ChatScreenVideos;
class BackgroundImage;

// A background video of the chat screen (standing or talking), as the media feature draws it.
class ChatVideoView {
public:
    virtual ~ChatVideoView() = default;
    virtual QWidget* widget() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
};

// The screen of one one-to-one conversation over its ChatEngine: the background (the role's
// picture or videos, the active event's picture), the app bar with its pinned actions and
// more menu, the message list under a fading mask with the status bar over its bottom edge,
// the greeting chips, the input bar, reading messages aloud, and the pages and dialogs the
// actions open. The screen holds no conversation logic: it shows the engine's state and
// hands the user's actions to it. One page per chat id (open() returns the open one).
class ChatDetailPage : public QWidget, public LeaveGuard {
    Q_OBJECT
public:
    explicit ChatDetailPage(Json chatRecord, ChatEngineServices services = {}, QWidget* parent = nullptr);
    ~ChatDetailPage() override;

    // The open page of a chat, or null.
    static ChatDetailPage* find(const QString& chatId);
    // Opens the chat on the navigator of `context` (the root one when null), or returns its
    // page when it is open already.
    static ChatDetailPage* open(const Json& chatRecord, QWidget* context = nullptr);
    // Opens the chat on `nav` and resolves with the page's result when it closes; resolves at
    // once, opening nothing more, when the chat is open already.
    static QCoro::Task<QVariant> openAndWait(Navigator* nav, Json chatRecord);

    // Whether an open chat screen waits for a reply now.
    static bool anyRequesting();
    // While one does: asks "Refresh Chat?" over the window of `context`; true only on Confirm.
    // False at once, asking nothing, while none does.
    static bool confirmRefreshIfRequesting(QWidget* context);
    // Redraws every open chat screen from its engine's state.
    static void refreshActive();

    // Pages of other features the actions open, by id (sidePageIds(); the tool test is the
    // screen's own). Each feature gives its own at start-up.
    using SidePage = std::function<QWidget*(ChatDetailPage& screen)>;
    static void setSidePage(const QString& id, SidePage builder);
    static const QStringList& sidePageIds();
    // The side page `id`, made for this chat; null when no feature gives it, which is a fault
    // of the program: it is logged and the action opens nothing.
    QWidget* sidePage(const QString& id);
    // How the media feature draws background videos; without it a video's fallback picture shows.
    using VideoFactory = std::function<std::unique_ptr<ChatVideoView>(const QString& source, const QString& fallback,
                                                                       double opacity, QWidget* parent)>;
    static void setVideoFactory(VideoFactory factory);
    // The bar of pinned LivePages above the input bar, as the LivePage feature builds it.
    using PinnedBarFactory = std::function<QWidget*(ChatDetailPage& screen)>;
    static void setPinnedBarFactory(PinnedBarFactory factory);

    ChatEngine* engine() const { return engine_; }
    QString chatId() const;
    const Json& chatRecord() const;
    ChatMessageList* messageList() const { return list_; }
    ChatInputBox* inputBox() const { return input_; }
    ChatStatusBar* statusBar() const { return status_; }
    ChatAppBar* appBar() const { return appBar_; }
    GreetingPanel* greetingPanel() const { return greetings_; }

    // ---- frame
    bool hasVisionModel() const;
    bool popAttempted() const { return popAttempted_; }
    QCoro::Task<bool> canLeave() override;
    void handleBlankTap();
    QRect messageAreaRect() const { return messageArea_; }
    // The list fades out over its bottom this many pixels; the newest row stays above them.
    static constexpr int kBottomFade = 32;
    static constexpr int kStatusStrip = 30; // the status pill's own strip under the messages
    int blankAreaHeight() const { return blankHeight_; }
    bool statusBarShown() const;
    // The background layers drawn now, bottom first: "standing video", "talking video",
    // "role picture", "event picture".
    QStringList backgroundLayers() const;
    bool isTalking() const;

    // ---- app bar
    QStringList pinnedButtons() const;
    bool showTopIcons() const;
    bool autoSpeechEnabled() const;
    void runAction(const QString& id);
    void togglePin(const QString& id);
    void toggleTopIcons();
    void toggleAutoSpeech();

    // ---- speaking a message (its name tag)
    QCoro::Task<void> speak(Json message);
    QString speakingText() const;

    // ---- side pages
    // The settings page ("management"), or the same page on its Topic tab ("topics").
    QCoro::Task<void> openChatManagement(QString id = QStringLiteral("management"));
    // The save operation of the chat settings page: the edited record is adopted (the screen's
    // pins win, an absent role or mask is removed), stored and put into force. Throws when the
    // store fails.
    void adoptEditedRecord(const Json& edited);
    void openSearchPage();
    void openScreenshotPreview();
    QCoro::Task<void> openInjectedPromptsManager();
    QCoro::Task<void> openEventBookSettings();
    QCoro::Task<void> showFeedbackDialog();
    // Opens a link (the feedback mail); failures are the error toasts of the feedback.
    static void launch(const QString& link, QPointer<QWidget> screen);
    // The ids of the manual injected prompts enabled in the chat.
    QStringList enabledPromptIds() const;
    // The change handler of the injected-prompts page.
    void setEnabledPromptIds(const QStringList& ids);

Q_SIGNALS:
    void sidePageOpened(const QString& id, QWidget* page);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void updateListBackdrop();
    void updateListBackdrop(bool plain);
    friend class ChatScreenVideos;
    void bind();
    void refreshRecord();
    void refreshInput();
    void refreshStatusBar();
    void refreshGreetings();
    void refreshBackground();
    void relayout();
    void setPopAttempt();
    void resetPopAttempt();
    QCoro::Task<QVariant> pushSidePage(const QString& id);
    QPixmap picture(const QString& source);

    ChatEngine* engine_ = nullptr;
    std::shared_ptr<ChatScreenVideos> videos_;
    ChatAppBar* appBar_;
    ChatMessageList* list_;
    ChatStatusBar* status_;
    GreetingPanel* greetings_;
    QWidget* pinnedBar_ = nullptr;
    ChatInputBox* input_;
    QWidget* blank_;
    // The active event's picture above the background videos (without videos the page paints it).
    BackgroundImage* eventLayer_ = nullptr;
    std::unique_ptr<ChatVideoView> standingVideo_, talkingVideo_;
    QString standingSource_, talkingSource_;
    QRect messageArea_;
    int blankHeight_ = 0;
    bool popAttempted_ = false;
    QTimer* popTimer_;
    QHash<QString, QPixmap> pictures_;
    QSet<QString> awaitedPictures_;     // web pictures whose download is under way
    bool watchingDownloads_ = false;    // connected to the picture cache once
};
