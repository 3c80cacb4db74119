#pragma once
#include "core/livepage/LivePagePickerModel.h"

#include <QWidget>
#include <QPointer>
#include <memory>

class ChatEngine;
class QHBoxLayout;
class QToolButton;

// The pages pinned to a conversation, as a small bar of their icons above the input bar; a
// tap opens the page with the data it last had in this chat. It takes no space while no
// pinned page with an icon is left.
class PinnedLivePageBar : public QWidget {
    Q_OBJECT
public:
    explicit PinnedLivePageBar(ChatEngine* engine, QWidget* parent = nullptr);
    ~PinnedLivePageBar() override;

    // Reads the pages again and redraws (the engine's pins changed, a page was saved).
    void refresh();
    QList<QToolButton*> entries() const;
    int separators() const;
    void openEntry(int index);
    QSize sizeHint() const override;

private:
    QPointer<ChatEngine> engine_;
    std::unique_ptr<LivePagePickerModel> model_;
    QHBoxLayout* row_;
    QList<QToolButton*> buttons_;
    int separators_ = 0;
};
