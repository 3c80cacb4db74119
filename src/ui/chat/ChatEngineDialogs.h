#pragma once
#include "core/chat/ChatEngineServices.h"

#include <QPointer>
#include <QWidget>

// The dialogs the chat engine waits on, shown over the chat screen: confirm regenerate (with an
// optional rewrite suggestion and the undo button), edit a message, the new-topic title (with
// the persistent-memory switch), confirm a backtrack, and the memory summary question.
class ChatEngineDialogs : public ChatDialogPresenter {
public:
    explicit ChatEngineDialogs(QWidget* screen) : screen_(screen) {}

    QCoro::Task<std::optional<RegenerateChoice>> askRegenerate(bool canUndo) override;
    QCoro::Task<std::optional<QString>> editMessageText(QString current) override;
    QCoro::Task<std::optional<NewTopicChoice>> askNewTopic(bool offerClearIndex) override;
    QCoro::Task<bool> confirmBacktrack() override;
    QCoro::Task<bool> confirmMemorySummary() override;

private:
    QPointer<QWidget> screen_;
};

// The engine's toasts go to the application's message host.
class ChatScreenToasts : public ChatToastSink {
public:
    void showInfo(const QString& text) override;
    void showWarning(const QString& text) override;
    void showError(const QString& text) override;
    void showPersistent(const QString& text, const QString& actionLabel) override;
    void clear() override;
};
