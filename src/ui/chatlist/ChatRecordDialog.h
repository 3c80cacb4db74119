#pragma once
#include "core/chat/NewChatModel.h"
#include "core/common/Json.h"
#include "ui/framework/TypedInput.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class ChoiceChip;
class EnhancedSlider;
class FlowLayout;
class QLabel;
class QPushButton;
class QToolButton;
class SwitchTile;
class TextareaWithFullScreen;

// The full-window dialog that starts a conversation: roles (one or none for a one-to-one
// chat, two or more for a group chat), an optional mask, one API configuration, a system
// prompt and a few switches. Save builds the record, stores it with its greeting, hands it to
// `onSave` and closes; the close button (Escape, closing the window) discards, after asking
// "Discard changes?" when a choice, a switch, the slider or the prompt was changed.
class ChatRecordDialog : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const Json& record)>;
    ChatRecordDialog(SaveCallback onSave, std::optional<QString> preselectedRoleId = std::nullopt, QWidget* parent = nullptr);

    // Pushes the dialog on the navigator of `context`; resolves when it closes.
    static QCoro::Task<void> open(QWidget* context, SaveCallback onSave, std::optional<QString> preselectedRoleId = std::nullopt);

    // Loads the lists and stored display defaults (run once the dialog is shown).
    void initServices();
    // Builds, stores and hands over the record; a failure shows an error and keeps the dialog.
    bool handleSubmit();

    NewChatModel& model() { return model_; }
    // Widgets, for tests.
    QList<ChoiceChip*> roleChips() const { return roleChips_; }
    QList<ChoiceChip*> maskChips() const { return maskChips_; }
    QList<ChoiceChip*> apiChips() const { return apiChips_; }
    QLabel* roleHeading() const { return roleHeading_; }
    SwitchTile* rolePlayTile() const { return rolePlay_; }
    SwitchTile* newTopicTile() const { return newTopic_; }
    SwitchTile* memoryTile() const { return memory_; }
    EnhancedSlider* ratioSlider() const { return ratio_; }
    QLabel* ratioCaption() const { return ratioCaption_; }
    QWidget* groupInfo() const { return groupInfo_; }
    TextareaWithFullScreen* promptField() const { return prompt_; }
    QPushButton* saveButton() const { return save_; }

private:
    void buildUi();
    void buildChips();
    void refresh();
    void close();

    NewChatModel model_;
    SaveCallback onSave_;
    std::optional<QString> preselected_;
    bool closed_ = false;

    QToolButton* closeButton_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* roleHeading_ = nullptr;
    QWidget* roleSection_ = nullptr;
    FlowLayout* roleFlow_ = nullptr;
    QWidget* maskSection_ = nullptr;
    FlowLayout* maskFlow_ = nullptr;
    FlowLayout* apiFlow_ = nullptr;
    QList<ChoiceChip*> roleChips_, maskChips_, apiChips_;
    TextareaWithFullScreen* prompt_ = nullptr;
    SwitchTile* rolePlay_ = nullptr;
    SwitchTile* newTopic_ = nullptr;
    SwitchTile* memory_ = nullptr;
    QWidget* ratioSection_ = nullptr;
    QLabel* ratioValue_ = nullptr;
    EnhancedSlider* ratio_ = nullptr;
    QLabel* ratioCaption_ = nullptr;
    QWidget* groupInfo_ = nullptr;
};
