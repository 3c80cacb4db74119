#pragma once
#include "core/common/Json.h"

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

// The input bar of a group chat: a strip of role chips (each inserts a mention of its role),
// the regenerate button, the chip toggle, the growing text field and the send button. It
// holds no data of the room: everything comes through setState and goes out through the
// callbacks; its only state is whether the chip strip is open.
class GroupChatInputBox : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onRegenerate;
        std::function<void()> onSend;
        std::function<void(const QString&)> onChanged;
        std::function<void(const QString&)> onMentionRole;
    };

    explicit GroupChatInputBox(QWidget* parent = nullptr);

    void setCallbacks(Callbacks c) { cb_ = std::move(c); }
    void setState(bool isSending, bool hasNoMessages, const Json& roles);

    QPlainTextEdit* field() const { return field_; }
    QString text() const;
    // Replaces the text with the caret at `caret` (the end when negative).
    void setText(const QString& text, int caret = -1);

    bool rolesShown() const { return showRoles_; }
    void toggleRolesList();
    QStringList chipNames() const;
    // A tap on the chip of `name`: the mention, and the strip closes.
    void selectRole(const QString& name);

    QToolButton* regenerateButton() const { return regenerate_; }
    QToolButton* rolesButton() const { return rolesToggle_; }
    QToolButton* sendButton() const { return send_; }

    static constexpr int kStripHeight = 60;
    static constexpr int kChipHeight = 32;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void refresh();
    void rebuildChips();
    void adjustFieldHeight();

    Callbacks cb_;
    bool isSending_ = false;
    bool hasNoMessages_ = true;
    bool showRoles_ = false;
    QStringList names_;
    QScrollArea* strip_;
    QWidget* chips_;
    QHBoxLayout* chipsLayout_;
    QVariantAnimation* stripAnim_;
    QToolButton* regenerate_;
    QToolButton* rolesToggle_;
    QPlainTextEdit* field_;
    QToolButton* send_;
    bool settingText_ = false;
};
