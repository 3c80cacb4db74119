#pragma once
// The story settings page: name, author, description, link, story prompt, the API
// configuration and context count of the story's model calls, and the cast. "Save" writes the
// whole story, replaces the opener's entry with the saved one and closes the page; "Restart
// story" (only when the opener passes a restart) restarts reading and closes it.
#include "core/story/StoryInfoModel.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include "ui/framework/TypedInput.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class TextareaWithFullScreen;

class StoryInfoPage : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    StoryInfoPage(const Json& meta, StoryEntry entry, std::function<void(const Json&)> onSave, QWidget* parent = nullptr);

    void setOnRestart(std::function<void()> onRestart);
    StoryInfoModel& model() { return model_; }

    QLineEdit* nameField() const { return name_; }
    QLineEdit* linkField() const { return link_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* openLinkButton() const { return openLink_; }
    QPushButton* restartButton() const { return restart_; }

    void saveAllSettings();
    void openLink();
    QCoro::Task<void> showAddRoleDialog();
    QCoro::Task<void> showEditRoleDialog(int index);
    QCoro::Task<void> removeRole(int index);
    void rebuildRoles();
    void rebuildApiChips();

private:
    StoryInfoModel model_;
    StoryEntry entry_;
    std::function<void(const Json&)> onSave_;
    std::function<void()> onRestart_;
    QLineEdit* name_ = nullptr;
    QLineEdit* author_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QLineEdit* link_ = nullptr;
    TextareaWithFullScreen* prompt_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* openLink_ = nullptr;
    QPushButton* restart_ = nullptr;
    QVBoxLayout* rolesBox_ = nullptr;
    QWidget* apiBox_ = nullptr;
};
