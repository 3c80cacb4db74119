#pragma once
#include "core/chatview/ChatActions.h"

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

// The app bar of a conversation: the back arrow, the row of pinned actions (hidden with the
// top icons) and the more menu with every action, its pin stars and the switch for the top
// icons. It knows the actions and their looks; what each does is the screen's.
class ChatAppBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatAppBar(QWidget* parent = nullptr);

    void setState(const QStringList& pins, const ChatActions::Context& context, bool showTopIcons);

    std::function<void()> onBack;
    // An action chosen from the pinned row or the menu ("toggle_icons" included).
    std::function<void(const QString& id)> onAction;
    std::function<void(const QString& id)> onTogglePin;

    QStringList pinnedButtonIds() const;
    QToolButton* pinnedButton(const QString& id) const;
    QToolButton* backButton() const { return back_; }
    QToolButton* moreButton() const { return more_; }
    bool showsTopIcons() const { return showTopIcons_; }
    void openMoreMenu();

    static constexpr int kHeight = 56;
    QSize sizeHint() const override { return QSize(400, kHeight); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuildRow();

    QStringList pins_;
    ChatActions::Context context_;
    bool showTopIcons_ = true;
    QToolButton* back_;
    QToolButton* more_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
};
