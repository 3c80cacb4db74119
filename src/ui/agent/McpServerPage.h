#pragma once
#include "core/agent/McpServerPages.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QListView;
class QStackedWidget;

// MCP Server Management: the registered servers with their switches; add, edit, delete.
// A row is edited by a double click, Enter or its context menu; deleted by its context menu
// or the Delete key (after typing "delete"); the switch flips by a click or Space.
class McpServerPage : public QWidget {
    Q_OBJECT
public:
    explicit McpServerPage(QWidget* parent = nullptr);

    McpServerListModel* model() { return &model_; }
    QListView* list() const { return list_; }

    void loadServers();
    void toggleServerActive(int row);
    QCoro::Task<void> deleteServer(int row);
    QCoro::Task<void> navigateToAddServer();
    QCoro::Task<void> navigateToEditServer(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();
    McpServerListModel model_;
    QStackedWidget* stack_ = nullptr;
    QListView* list_ = nullptr;
};
