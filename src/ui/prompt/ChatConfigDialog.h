#pragma once
#include "ui/framework/TypedInput.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class EnhancedSlider;
class QCheckBox;
class QLabel;
class QLineEdit;
class TextareaWithFullScreen;

// The settings every chat shares: the message page size, the global system prompt, the history
// limits of one-to-one and group chats, and the temperature. It edits copies of the values its
// opener reads and hands the edited ones to `onSave`; it stores nothing itself. Closed (its
// close button, Escape, closing the window) with a typed text or a moved slider or switch not
// saved, it asks "Discard changes?" first.
class ChatConfigDialog : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    struct Values {
        std::optional<QString> systemPrompt;
        int historyCount = 10;
        int maxTokens = 10000;
        bool enableTemperature = false;
        double temperature = 0.0;
        int groupChatHistoryCount = 20;
        int groupChatMaxTokens = 20000;
        int messagePageSize = 100;
    };
    ChatConfigDialog(const Values& values, std::function<void(Values)> onSave, QWidget* parent = nullptr);

    // Shows the dialog on the navigator of `context` (inside the creator panel when opened there).
    static void open(QWidget* context, const Values& values, std::function<void(Values)> onSave);

    QLineEdit* historyCountField() const { return fields_[0]; }
    QLineEdit* maxTokensField() const { return fields_[1]; }
    QLineEdit* groupHistoryCountField() const { return fields_[2]; }
    QLineEdit* groupMaxTokensField() const { return fields_[3]; }
    QLabel* errorOf(QLineEdit* field) const;
    TextareaWithFullScreen* systemPromptField() const { return systemPrompt_; }
    QCheckBox* temperatureSwitch() const { return temperatureSwitch_; }
    EnhancedSlider* temperatureSlider() const { return temperatureSlider_; }
    EnhancedSlider* pageSizeSlider() const { return pageSize_; }
    QLineEdit* temperatureField() const { return temperatureText_; }
    int messagePageSize() const { return messagePageSize_; }

    void setMessagePageSize(double value);
    void setTemperature(double value);
    // Save: checks the count fields; calls onSave and closes only when all are valid.
    void handleSubmit();

private:
    void syncTemperature();

    std::function<void(Values)> onSave_;
    QLineEdit* fields_[4] = {};
    QLabel* errors_[4] = {};
    QString hints_[4];
    TextareaWithFullScreen* systemPrompt_;
    EnhancedSlider* pageSize_;
    QLabel* pageSizeText_;
    QCheckBox* temperatureSwitch_;
    QWidget* temperatureRow_;
    EnhancedSlider* temperatureSlider_;
    QLineEdit* temperatureText_; // the value as text; not shown as an editable field
    QLabel* temperatureLabel_;
    int messagePageSize_;
};
