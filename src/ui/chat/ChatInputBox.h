#pragma once
#include "core/chatview/InputBarRules.h"

#include <QWidget>
#include <functional>
#include <optional>

class LongPressButton;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

// The bar at the bottom of a conversation: the pictures picked for the next message, the
// action buttons, the growing text field and the send (or suggest) button, and under them the
// two reply suggestions. In the concise mode one quick-action button stands for the left
// buttons; a long press chooses its action, which every bar of the running application shares.
class ChatInputBox : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(std::optional<QString>)> onNewTopic;
        std::function<void()> onRegenerate; // absent: regenerating is not offered
        std::function<void()> onGenerateSuggestions;
        std::function<void()> onSend;
        std::function<void(const QString&, bool requestFocus)> onSelectSuggestion;
        std::function<void(const QString&)> onTextChanged;
        std::function<void()> onSelectImages;
        std::function<void(int)> onRemoveImage;
    };

    explicit ChatInputBox(QWidget* parent = nullptr);

    void setCallbacks(Callbacks c);
    // Everything the screen decides; the text comes from the bar's own field.
    void setState(const InputBarState& state, bool showSuggestions, const QStringList& suggestions,
                  const QStringList& pendingImages);

    QPlainTextEdit* field() const { return field_; }
    QString text() const;
    // Replaces the text with the caret at its end.
    void setText(const QString& text);
    InputBarState state() const; // with the field's text

    // For checks and keyboard users.
    QPushButton* sendButton() const { return send_; }
    QPushButton* suggestButton() const { return suggest_; }
    QToolButton* newTopicButton() const { return newTopic_; }
    QToolButton* regenerateButton() const { return regenerate_; }
    QToolButton* imageButton() const { return image_; }
    LongPressButton* quickActionButton() const { return quick_; }
    QString quickActionIcon() const { return quickIcon_; }
    bool suggestionsOpen() const { return showSuggestions_; }
    QList<QWidget*> suggestionEntries() const;
    int pendingImageCount() const { return int(pending_.size()); }
    QList<QPushButton*> removeImageButtons() const;

    // The quick action's tap and long press.
    void tapQuickAction();
    void longPressQuickAction();
    // The "More options" sheet and the new-topic title dialog.
    void openActionsSheet();
    void askNewTopicTitle();
    static constexpr const char* kCancelResult = "__CANCEL__";

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void refresh();
    void rebuildImages();
    void rebuildSuggestions();
    void adjustFieldHeight();
    void drawQuickAction();

    Callbacks cb_;
    InputBarState state_;
    bool showSuggestions_ = false;
    QStringList suggestions_;
    QStringList pending_;
    QStringList availableAtLastDraw_;

    QWidget* images_;
    QHBoxLayout* imagesLayout_;
    QWidget* row_;
    QToolButton* newTopic_;
    QToolButton* regenerate_;
    QToolButton* image_;
    LongPressButton* quick_;
    QString quickIcon_;
    QPlainTextEdit* field_;
    QPushButton* send_;
    QPushButton* suggest_;
    QWidget* panel_;
    QWidget* panelList_;
    QVariantAnimation* panelAnim_;
    bool settingText_ = false;
};
