#pragma once
#include "core/common/Json.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class EnhancedSlider;
class GroupChatEngine;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class TextareaWithFullScreen;

// The settings of one group chat, over its room's engine: the persona and the API
// configuration (chosen at once), the two global history limits (their own dialog), the
// room's background blur and opacity, streaming and the chat's system prompt (kept by Save),
// and wiping the chat's messages.
class GroupChatSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit GroupChatSettingsPage(GroupChatEngine* engine, QWidget* parent = nullptr);

    // ---- page values
    double blur() const { return blur_; }
    double opacity() const { return opacity_; }
    bool streaming() const { return streaming_; }
    QString systemPromptText() const;
    std::optional<QString> selectedMaskId() const { return maskId_; }
    std::optional<QString> selectedApiId() const { return apiId_; }

    // ---- actions as the controls do them
    void tapMaskChip(const QString& id);
    void tapApiChip(const QString& id);
    void setBlur(double v);
    void setOpacity(double v);
    void setStreaming(bool on);
    void save();
    // The history dialog's Save with the fields' texts: empty or unreadable ones give 5 and 5000.
    void applyHistoryFields(const QString& count, const QString& maxTokens);
    static std::pair<int, int> parseHistoryFields(const QString& count, const QString& maxTokens);
    // Reset with the typed word: only exactly "reset" wipes the chat.
    bool resetWithWord(const QString& word);

    static QString blurLabel(double v);
    static QString opacityLabel(double v);
    QString historySummary() const;

    QList<QAbstractButton*> maskChips() const { return maskChips_; }
    QList<QAbstractButton*> apiChips() const { return apiChips_; }
    EnhancedSlider* blurSlider() const { return blurSlider_; }
    EnhancedSlider* opacitySlider() const { return opacitySlider_; }
    QPushButton* saveButton() const { return save_; }
    QLabel* blurNote() const { return blurNote_; }
    QLabel* opacityNote() const { return opacityNote_; }

private:
    void build();
    void refreshChips();
    void openHistoryDialog();
    void openResetDialog();

    QPointer<GroupChatEngine> engine_;
    Json masks_ = Json::array();
    Json apis_ = Json::array();
    double blur_ = 0;
    double opacity_ = 1;
    bool streaming_ = true;
    std::optional<QString> maskId_, apiId_;
    QList<QAbstractButton*> maskChips_, apiChips_;
    EnhancedSlider* blurSlider_ = nullptr;
    EnhancedSlider* opacitySlider_ = nullptr;
    QCheckBox* streamingSwitch_ = nullptr;
    TextareaWithFullScreen* prompt_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* blurNote_ = nullptr;
    QLabel* opacityNote_ = nullptr;
    QPushButton* save_ = nullptr;
};
