#pragma once
#include "core/common/Json.h"
#include "core/group/GroupChatEngine.h"
#include "ui/framework/Navigator.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <memory>

class BackgroundPicture;
class ChatMessageList;
class ChatSpeech;
class GroupChatInputBox;
class LongPressButton;
class QLabel;
class QToolButton;

// The room of one group chat over its GroupChatEngine: the title bar (back, title, more: a tap
// opens the settings, a long press the last request), one of the roles' background pictures
// with the chat's blur and opacity, the message list (the chat screen's list, each reply drawn
// as the role that sent it) and the group input bar. The room holds no conversation logic.
// Leaving takes two back presses within 10 seconds and is refused while a role answers.
class ChatRoomPage : public QWidget, public LeaveGuard {
    Q_OBJECT
public:
    ChatRoomPage(Json chatRecord, bool openSettings, GroupChatServices services = {}, QWidget* parent = nullptr);
    ~ChatRoomPage() override;

    // Opens the room of a group chat on the navigator of `context` (the root one when null).
    static ChatRoomPage* open(const Json& chatRecord, bool openSettings = false, QWidget* context = nullptr);

    GroupChatEngine* engine() const { return engine_; }
    ChatMessageList* messageList() const { return list_; }
    GroupChatInputBox* inputBox() const { return input_; }
    QToolButton* backButton() const { return back_; }
    LongPressButton* moreButton() const { return more_; }
    QString titleText() const;

    QCoro::Task<bool> canLeave() override;
    // Types "@name " into the input (at the caret when focused, else appended) and focuses it.
    void insertAtRoleName(const QString& name);
    QCoro::Task<void> openSettingsPage();
    QCoro::Task<void> showContextMessagesDialog();
    QCoro::Task<void> speak(Json message);

    // The background layers drawn now, bottom first: "picture" (or "missing picture" when the
    // file cannot be read) and "blur".
    QStringList backgroundLayers() const;

    static constexpr int kBarHeight = 56;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

private:
    void bind();
    void refreshRecord();
    void refreshInput();
    void refreshBackground();
    void relayout();

    GroupChatEngine* engine_;
    std::shared_ptr<ChatSpeech> speech_;
    QString speaking_;
    QWidget* bar_;
    QToolButton* back_;
    QLabel* title_;
    LongPressButton* more_;
    ChatMessageList* list_;
    GroupChatInputBox* input_;
    QString backgroundSource_;
    QPixmap background_;     // the picture as loaded
    BackgroundPicture* picture_ = nullptr; // reads a stored path or a web address
    QPixmap drawn_;          // scaled, blurred, for the current size
    QSize drawnFor_;
    double drawnBlur_ = -1;
};
