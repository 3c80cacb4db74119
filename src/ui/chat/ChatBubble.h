#pragma once
#include "core/chatview/BubbleStyle.h"
#include "core/common/Json.h"

#include <QWidget>
#include <functional>
#include <optional>

class AvatarWidget;
class BusySpinner;
class MarkdownBubbleText;
class QPushButton;
class QTimer;
class QVariantAnimation;
class SwipeRow;

// What a bubble is made from: the message, the conversation's participants and display
// values, and the actions it may offer (absent ones are not offered).
struct ChatBubbleParams {
    Json message;
    // The list's revision of `message` (0 unknown): a bubble of the same revision takes a new
    // text alone.
    quint64 revision = 0;
    Json role;
    Json api;
    Json mask;
    bool isUser = false;
    bool isSystem = false;
    bool isPending = false;
    bool showRoleAvatar = true;
    bool showMaskAvatar = true;
    bool showRoleName = true;
    std::optional<double> fontSize;
    std::function<void(const Json&)> onSpeak;
    std::function<void(const Json&)> onEdit;
    std::function<void(const Json&)> onDelete;
    std::function<void(const QString&)> onBacktrack;
    std::function<void()> onContinue;
    // A long press (or right click) on the avatar.
    std::function<void()> onAvatarLongPress;
    BubbleStyle style;
    QString chatId;
    Json chatEnvironment;
};

// One message of a conversation: its text in a coloured bubble, the avatars, a name tag over
// the bubble that reads the message aloud, the synced badge, a row of actions that opens on a
// tap (Copy, Backtrack, Continue) and, when editing and deleting are offered, a sideways swipe
// (leftwards edits, rightwards deletes after asking; also by context menu and keys).
class ChatBubble : public QWidget {
    Q_OBJECT
public:
    enum class Form { plain, full, swipe };

    explicit ChatBubble(ChatBubbleParams params, QWidget* parent = nullptr);
    ~ChatBubble() override;

    // A new version of the same message (a reply that grows); the form follows when it changes.
    void setMessage(const Json& message, bool isPending, quint64 revision = 0);
    // A new text of the same message and form (a reply that streams): the message takes it when
    // it is read, so an update does not convert the whole text.
    void setText(const QString& text);
    const Json& message() const;
    QString messageId() const;
    quint64 revision() const { return params_.revision; }
    bool isPending() const { return params_.isPending; }
    // The sender a message is read by: the mask's name (else "ME") for the user's, the role's
    // (else "Assistant") for a reply, "System" for a system line.
    static QString senderOf(const ChatBubbleParams& p);

    const ChatBubbleParams& params() const;

    Form form() const { return form_; }
    static Form formOf(const ChatBubbleParams& p);
    bool actionsShown() const { return showActions_; }
    void toggleBottomIcons();
    QStringList actionLabels() const;
    bool pressAction(const QString& label);
    bool cloudSyncEnabled() const { return cloudSyncEnabled_; }
    bool nameTagShown() const;
    QString nameTagText() const;
    bool syncedBadgeShown() const;
    bool voiceIconShown() const;
    QColor bubbleColor() const;
    MarkdownBubbleText* textView() const { return text_; }
    QRect bubbleRect() const { return boxRect_; }
    QRect nameTagRect() const { return tagRect_; }
    bool hasAvatar() const { return avatar_ != nullptr; }
    SwipeRow* swipeRow() const { return swipe_; }

    // Tap on the name tag (reads aloud when offered, else like a tap on the bubble).
    void tapNameTag();
    // The rightward swipe: asks, then deletes on "Confirm".
    void requestDelete();

    static bool isMessageSynced(const Json& message);
    static bool speechConfigured(const Json& api, const Json& role);
    static constexpr int kActionRowHeight = 40;
    static constexpr int kAvatarSize = 30;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    struct Geometry {
        QRect avatar, tag, box, text, actions;
        int height = 0;
    };
    void build();
    void clear();
    Geometry measure(int width) const;
    void relayout();
    void buildActions();
    void setActionRowHeight(int h);
    QString userName() const;
    QString roleName() const;

    QString text() const;
    void writeText() const;

    // Mutable: a text given by setText is written into the message only when it is read.
    mutable ChatBubbleParams params_;
    QString shownText_;
    mutable bool textUnwritten_ = false;
    Form form_ = Form::plain;
    bool showActions_ = false;
    bool cloudSyncEnabled_ = false;
    int actionHeight_ = 0;

    QWidget* row_ = nullptr;   // what the swipe moves (this widget's whole content)
    SwipeRow* swipe_ = nullptr;
    AvatarWidget* avatar_ = nullptr;
    QWidget* box_ = nullptr;
    QWidget* tag_ = nullptr;
    MarkdownBubbleText* text_ = nullptr;
    BusySpinner* spinner_ = nullptr;
    QWidget* actions_ = nullptr;
    QList<QPushButton*> actionButtons_;
    QVariantAnimation* actionAnim_ = nullptr;
    QTimer* avatarHold_ = nullptr;
    QRect boxRect_, tagRect_;
};
