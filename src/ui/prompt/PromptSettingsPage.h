#pragma once
#include "core/prompt/PromptOverridesModel.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>
#include "ui/framework/TypedInput.h"

class CardListView;
class JsonListModel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class StorageService;
class TextareaWithFullScreen;
struct CardRow;

// The list of the templates a user may replace, with a "Customized" badge on those replaced;
// a tap edits one, the bar's restore button clears every replacement.
class PromptSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit PromptSettingsPage(QWidget* parent = nullptr);
    ~PromptSettingsPage() override;

    PromptOverridesModel& model() { return *model_; }
    CardListView* list() const { return list_; }
    QLabel* errorLabel() const { return error_; }

    QCoro::Task<void> editPrompt(QString key);
    QCoro::Task<void> showResetConfirmDialog();

private:
    void rebuild();
    CardRow buildRow(int row, int width) const;

    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<PromptOverridesModel> model_;
    JsonListModel* rows_;
    CardListView* list_;
    QLabel* error_;
};

// The editor of one template's replacement, with the built-in text at hand. It closes through
// its navigator with a map: {"value": text} for a replacement, {} for none; with nothing when
// it is left without saving.
class PromptEditDialog : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    PromptEditDialog(const QString& title, const QString& defaultText, const std::optional<QString>& current,
                     QWidget* parent = nullptr);

    TextareaWithFullScreen* field() const { return field_; }
    QWidget* defaultSection() const { return defaultBox_; }
    QPushButton* defaultToggle() const { return toggle_; }
    QToolButton* clearButton() const { return clear_; }
    QPlainTextEdit* preview() const { return preview_; }
    bool changed() const { return changed_; }

    void save();
    void copyDefault();
    QCoro::Task<void> resetToDefault();

private:
    void onTextChanged();

    QString defaultText_;
    QString opening_;
    bool changed_ = false;
    TextareaWithFullScreen* field_;
    QPushButton* toggle_;
    QWidget* defaultBox_;
    QToolButton* clear_;
    QWidget* previewHeading_;
    QPlainTextEdit* preview_;
};
