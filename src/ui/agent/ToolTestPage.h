#pragma once
#include "core/agent/ToolTestSession.h"

#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class QStringListModel;
class QTabBar;
class QTextEdit;
class QProgressBar;

// Tool Test: tries a chat's built-in tools ("Tools") and the active MCP servers' tools
// ("MCPs") against its model, whole or streamed, with a log. Stores nothing.
class ToolTestPage : public QWidget {
    Q_OBJECT
public:
    ToolTestPage(QString chatId, Json apiConfig, QWidget* parent = nullptr);

    ToolTestSession* session() { return &session_; }
    QTabBar* tabs() const { return tabs_; }
    QTextEdit* promptField() const { return prompt_; }
    QListView* logView() const { return logView_; }
    void testTool();
    void testStreamMode();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refreshTools();
    void refreshBusy(bool busy);
    ToolTestSession::Tab tab() const;

    ToolTestSession session_;
    bool setUp_ = false;
    QTabBar* tabs_ = nullptr;
    QLabel* toolsHeading_ = nullptr;
    QStringListModel* toolLines_ = nullptr;
    QListView* toolsView_ = nullptr;
    QLabel* noTools_ = nullptr;
    QTextEdit* prompt_ = nullptr;
    QPushButton* normal_ = nullptr;
    QPushButton* stream_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QListView* logView_ = nullptr;
};
