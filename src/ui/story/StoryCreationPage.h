#pragma once
// Creates a story: title, optional author, description, optional story prompt and the cast
// chosen from the role list (the first chosen is the main role). "Create" stores the new story
// with an empty script, calls `onStoryCreated` and closes the page.
#include "core/common/Json.h"
#include "ui/framework/TypedInput.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class StoryCreationPage : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    // Typed text or a chosen cast that "Create" has not stored.
    bool hasUnsavedInput() const override;
    explicit StoryCreationPage(std::function<void()> onStoryCreated, QWidget* parent = nullptr);

    QLineEdit* titleField() const { return title_; }
    QLineEdit* authorField() const { return author_; }
    QPlainTextEdit* descriptionField() const { return description_; }
    QPlainTextEdit* promptField() const { return prompt_; }
    QPushButton* createButton() const { return create_; }
    QLabel* titleError() const { return titleError_; }
    QLabel* descriptionError() const { return descriptionError_; }
    const Json& selectedRoles() const { return selected_; }

    QCoro::Task<void> showRoleSelectionDialog();
    void createStory();
    // Ticks or unticks a role of the role list (the dialog does this for each row).
    void toggleRole(const Json& role, bool on);

private:
    void rebuildChips();

    std::function<void()> onCreated_;
    Json allRoles_ = Json::array();
    Json selected_ = Json::array();
    bool isCreating_ = false;
    bool created_ = false;
    QLineEdit* title_ = nullptr;
    QLineEdit* author_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QPushButton* create_ = nullptr;
    QLabel* titleError_ = nullptr;
    QLabel* descriptionError_ = nullptr;
    QLabel* roleSummary_ = nullptr;
    QWidget* chips_ = nullptr;
};
