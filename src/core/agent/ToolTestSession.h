#pragma once
// The widget-free half of the tool test page: gathers a chat's built-in tools and the tools
// of every active MCP server, builds one agent for each group over the chat's API
// configuration, runs test prompts whole or streamed and keeps the log. It stores nothing;
// a tool the model calls acts as it does in a chat.
#include "core/agent/AgentTool.h"
#include "core/common/Json.h"

#include <QAbstractListModel>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <memory>

class AgentService;

// The log lines ("HH:mm:ss text"); ForegroundRole gives each its colour by what it holds.
class ToolTestLog : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void add(const QString& text);
    void clear();
    const QStringList& lines() const { return lines_; }
    // "❌" light red, "✅" light green, "🔧" light blue, "⚠️" light orange, else white.
    static QColor colorFor(const QString& line);

private:
    QStringList lines_;
};

class ToolTestSession : public QObject {
    Q_OBJECT
public:
    enum Tab { builtIn = 0, mcp = 1 };
    ToolTestSession(QString chatId, Json apiConfig, QObject* parent = nullptr);
    ~ToolTestSession() override;

    ToolTestLog* log() { return &log_; }
    bool isBusy() const { return busy_; }
    const AgentToolList& tools(Tab tab) const { return tab == builtIn ? builtInTools_ : mcpTools_; }
    bool hasAgent(Tab tab) const;

    // Runs once; later calls return at once.
    QCoro::Task<void> initialize();
    QCoro::Task<void> testTool(Tab tab, QString prompt);
    QCoro::Task<void> testStreamMode(Tab tab, QString prompt);
    void clearLogs() { log_.clear(); }

    static QString toolInstruction();

Q_SIGNALS:
    void busyChanged(bool busy);
    void toolsChanged();
    // A test finished (the page empties its prompt field).
    void testFinished();

private:
    QCoro::Task<void> initializeMcpTools();
    void setBusy(bool b);
    void addLog(const QString& text) { log_.add(text); }
    std::shared_ptr<AgentService> agent(Tab tab) const;
    // The tab's agent when a test can start; otherwise logs why not and gives null.
    std::shared_ptr<AgentService> readyAgent(Tab tab, const QString& prompt);
    struct Request;

    QString chatId_;
    Json apiConfig_;
    ToolTestLog log_;
    bool busy_ = false;
    bool started_ = false;
    AgentToolList builtInTools_;
    AgentToolList mcpTools_;
    std::shared_ptr<AgentService> builtInAgent_;
    std::shared_ptr<AgentService> mcpAgent_;
};
