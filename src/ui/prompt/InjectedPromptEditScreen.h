#pragma once
#include "core/prompt/InjectedPromptsModel.h"

#include <QWidget>
#include "ui/framework/TypedInput.h"

class QLineEdit;
class QButtonGroup;
class QLabel;
class EnhancedSlider;
class TextareaWithFullScreen;

// The page that adds or edits one injected prompt. It closes through its navigator with the
// record's JSON text as result, or with nothing when left without saving.
class InjectedPromptEditScreen : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    InjectedPromptEditScreen(const QString& title, const InjectedPromptDraft& draft, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* groupField() const { return group_; }
    TextareaWithFullScreen* contentField() const { return content_; }
    EnhancedSlider* depthSlider() const { return depth_; }
    void choose(const QString& field, const QString& value); // "role", "position", "enableStatus"
    void setDepth(double value);
    // Save: closes with the record, or shows the warning and stays.
    void save();
    InjectedPromptDraft draft() const;

private:
    void syncDepth();

    InjectedPromptDraft d_;
    QLineEdit* name_;
    QLineEdit* group_;
    TextareaWithFullScreen* content_;
    QWidget* depthRow_;
    EnhancedSlider* depth_;
    QLabel* depthValue_;
    QButtonGroup* role_;
    QButtonGroup* position_;
    QButtonGroup* status_;
};
