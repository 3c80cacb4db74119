#pragma once
#include "core/chatview/BubbleStyle.h"
#include "core/common/Json.h"

#include <QWidget>
#include <functional>
#include <optional>

class ChatMessageListModel;
class ChatMessageListView;
struct ChatBubbleParams;

// What the message list hands to its bubbles and entries; absent actions are not offered.
struct ChatMessageListActions {
    std::function<void(const Json&)> onEdit;
    std::function<void(const Json&)> onDelete;
    std::function<void()> onOpenManagement;
    std::function<void(const Json&)> onSpeak;
    std::function<void(const QString&)> onBacktrack;
    std::function<void()> onContinue;
    std::function<void()> onLoadMore;
};

// The scrolling column of a conversation's messages: one bubble per message, the newest at
// the bottom, the entry that loads older messages, the button to the conversation's settings
// in an empty conversation with archived topics, and the closing hint above the oldest one.
// It turns the chat record's display keys into every bubble's style.
class ChatMessageList : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageList(QWidget* parent = nullptr);

    // The chat (role, mask, api, display keys) and what the screen decided for it.
    void setChatRecord(const Json& record, const Json& chatEnvironment, bool showRoleAvatar, bool showMaskAvatar,
                       bool showRoleName, std::optional<double> fontSize);
    // The loaded messages, oldest first, continuation markers already left out.
    void setMessages(const Json& messages);
    void setHasChatHistories(bool has);
    void setPaging(bool hasMore, bool isLoadingMore);
    void setActions(ChatMessageListActions actions) { actions_ = std::move(actions); }
    // Adjusts each message's bubble before it is made: a group room gives every reply the
    // role that sent it. Set before the first messages.
    using BubbleCustomizer = std::function<void(ChatBubbleParams&)>;
    void setBubbleCustomizer(BubbleCustomizer c) { customizer_ = std::move(c); }

    ChatMessageListModel* model() const { return model_; }
    ChatMessageListView* view() const { return view_; }
    const BubbleStyle& style() const { return style_; }
    // The font size the bubbles get: the screen's, else the record's `font_size`.
    std::optional<double> bubbleFontSize() const;

    static QString closingHint();
    static QString loadMoreText();
    static QString topicsText();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* makeRow(int row, QWidget* parent);
    ChatBubbleParams bubbleParams(int row) const;
    bool updateRow(QWidget* w, int row);

    ChatMessageListModel* model_;
    ChatMessageListView* view_;
    ChatMessageListActions actions_;
    BubbleCustomizer customizer_;
    Json record_ = Json::object();
    Json environment_;
    BubbleStyle style_;
    bool showRoleAvatar_ = true;
    bool showMaskAvatar_ = true;
    bool showRoleName_ = true;
    std::optional<double> fontSize_;
    int styleGeneration_ = 0; // bubbles made before the last record change are made again
};
