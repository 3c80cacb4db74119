#include "core/agent/ToolTestSession.h"

#include "core/agent/AgentService.h"
#include "core/agent/McpClient.h"
#include "core/agent/McpServerService.h"
#include "core/agent/ToolService.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"

#include <QColor>
#include <QCoro/QCoroAsyncGenerator>
#include <QPointer>

int ToolTestLog::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(lines_.size()); }

QVariant ToolTestLog::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= lines_.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return lines_[index.row()];
    if (role == Qt::ForegroundRole) return colorFor(lines_[index.row()]);
    return {};
}

QColor ToolTestLog::colorFor(const QString& line)
{
    if (line.contains(QString::fromUtf8("❌"))) return QColor(0xFF, 0x8A, 0x80);
    if (line.contains(QString::fromUtf8("✅"))) return QColor(0xB9, 0xF6, 0xCA);
    if (line.contains(QString::fromUtf8("🔧"))) return QColor(0x82, 0xB1, 0xFF);
    if (line.contains(QString::fromUtf8("⚠️"))) return QColor(0xFF, 0xD1, 0x80);
    return Qt::white;
}

void ToolTestLog::add(const QString& text)
{
    const int row = int(lines_.size());
    beginInsertRows(QModelIndex(), row, row);
    lines_ << Clock::now().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + text;
    endInsertRows();
}

void ToolTestLog::clear()
{
    beginResetModel();
    lines_.clear();
    endResetModel();
}

ToolTestSession::ToolTestSession(QString chatId, Json apiConfig, QObject* parent)
    : QObject(parent), chatId_(std::move(chatId)), apiConfig_(std::move(apiConfig))
{
}

ToolTestSession::~ToolTestSession() = default;

QString ToolTestSession::toolInstruction()
{
    return tx("You are a smart assistant that can use tools to help users. When you need to calculate, use the calculator tool, "
              "when you need to check the time, use the time tool, when you need to search history conversations, use the search "
              "tool. Please select the appropriate tool according to the user's needs.",
              "你是一个智能助手，可以使用工具来帮助用户。当需要计算时使用计算器工具，当需要查看时间时使用时间工具，当需要搜索历史对话时使用搜索工具。请根据用户的需求选择合适的工具。");
}

void ToolTestSession::setBusy(bool b)
{
    busy_ = b;
    Q_EMIT busyChanged(b);
}

bool ToolTestSession::hasAgent(Tab tab) const { return agent(tab) != nullptr; }

std::shared_ptr<AgentService> ToolTestSession::agent(Tab tab) const { return tab == builtIn ? builtInAgent_ : mcpAgent_; }

QCoro::Task<void> ToolTestSession::initialize()
{
    if (started_) co_return;
    started_ = true;
    QPointer<ToolTestSession> self(this);
    setBusy(true);
    addLog(tx("🔧 Init tool test service...", "🔧 初始化工具测试服务..."));
    QString failure;
    try {
        ToolService& tools = ToolService::instance();
        AgentToolList list = tools.getChatBasicTools(chatId_);
        addLog(tx("✅ Added %1 basic tools", "✅ 已添加 %1 个基础工具").arg(list.size()));
        try {
            const bool available = tools.isFullTextSearchAvailable(chatId_);
            addLog(tx("🔍 Full text search available: ", "🔍 全文搜索可用: ") + (available ? QString::fromUtf8("✅") : QString::fromUtf8("❌")));
            if (available) {
                list.push_back(tools.createFullTextSearchTool(chatId_));
                addLog(tx("✅ Added 1 full text search tool", "✅ 已添加 1 个全文搜索工具"));
            }
        } catch (const std::exception& e) {
            addLog(tx("⚠️ Full text search tool check failed: ", "⚠️ 全文搜索工具检查失败: ") + errorText(e));
        }
        builtInTools_ = list;
        addLog(tx("📋 Total tools: ", "📋 工具总数: ") + QString::number(list.size()));
        for (size_t i = 0; i < list.size(); ++i)
            addLog(QStringLiteral("  %1. %2: %3").arg(i + 1).arg(list[i].name, list[i].description));
        Q_EMIT toolsChanged();
        auto made = AgentService::fromConfigWithChat(apiConfig_, builtInTools_);
        std::shared_ptr<AgentService> agent = co_await std::move(made);
        if (!self) co_return;
        builtInAgent_ = agent;
        addLog(tx("🎯 Built-in tool AgentService created successfully!", "🎯 内置工具 AgentService 创建成功！"));
        auto mcpStep = initializeMcpTools();
        co_await std::move(mcpStep);
        if (!self) co_return;
        addLog(tx("💡 Now you can input test prompt, for example:", "💡 现在可以输入测试提示，例如："));
        addLog(QString());
        addLog(tx("- \"What time is it?\"", "- \"现在几点了？\""));
        addLog(tx("- \"Calculate 15 * 27\"", "- \"计算 15 * 27\""));
        addLog(tx("- \"Search for content about tools in our conversation\"", "- \"搜索我们对话中关于工具的内容\""));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) addLog(tx("❌ Init failed: ", "❌ 初始化失败: ") + failure);
    setBusy(false);
}

QCoro::Task<void> ToolTestSession::initializeMcpTools()
{
    QPointer<ToolTestSession> self(this);
    addLog(tx("🔌 Init MCP tools...", "🔌 初始化 MCP 工具..."));
    QString failure;
    try {
        StorageService storage;
        QList<McpServerConfig> active;
        for (const Json& row : storage.getAllMcpServers()) {
            const McpServerConfig c = McpServerConfig::fromRow(row);
            if (c.isActive) active << c;
        }
        addLog(tx("📡 Found %1 active MCP servers", "📡 找到 %1 个活跃的 MCP 服务器").arg(active.size()));
        for (const McpServerConfig& s : active) {
            addLog(tx("🔗 Connected to server: ", "🔗 连接服务器: ") + s.name + QStringLiteral(" (") + s.url + QLatin1Char(')'));
            if (!isUsableMcpUrl(s.url)) {
                addLog(tx("❌ Connect server %1 failed: ", "❌ 连接服务器 %1 失败: ").arg(s.name) + tx("Invalid URL: ", "无效的地址: ") + s.url);
                continue;
            }
            QString why;
            AgentToolList got;
            bool timedOut = false;
            auto client = McpClient::create(s.name, QUrl(s.url), s.headers ? *s.headers : Json());
            try {
                auto listing = client->listTools(QDeadlineTimer(McpServerService::listTimeoutMs()));
                got = co_await std::move(listing);
            } catch (const McpTimeoutError&) {
                timedOut = true;
            } catch (const std::exception& e) {
                why = errorText(e);
            }
            if (!self) co_return;
            client->close();
            if (timedOut) {
                addLog(tx("⏰ Server %1 timeout", "⏰ 服务器 %1 超时").arg(s.name));
            } else if (!why.isEmpty()) {
                addLog(tx("❌ Connect server %1 failed: ", "❌ 连接服务器 %1 失败: ").arg(s.name) + why);
                continue;
            }
            if (got.empty()) {
                if (!timedOut) addLog(tx("⚠️ Server %1 has no tools", "⚠️ 服务器 %1 没有工具").arg(s.name));
                continue;
            }
            addLog(tx("✅ Got %1 MCP tools from %2", "✅ 从 %2 获取到 %1 个 MCP 工具").arg(got.size()).arg(s.name));
            for (AgentTool& t : got) {
                addLog(QStringLiteral("  • %1: %2").arg(t.name, t.description));
                mcpTools_.push_back(std::move(t));
            }
        }
        Q_EMIT toolsChanged();
        addLog(tx("📋 Total MCP tools: ", "🔧 MCP 工具总数: ") + QString::number(mcpTools_.size()));
        if (!mcpTools_.empty()) {
            auto made = AgentService::fromConfigWithChat(apiConfig_, mcpTools_);
            std::shared_ptr<AgentService> agent = co_await std::move(made);
            if (!self) co_return;
            mcpAgent_ = agent;
            addLog(tx("🎯 MCP AgentService created successfully!", "🎯 MCP AgentService 创建成功！"));
        } else {
            addLog(tx("⚠️ No available MCP tools, skipping MCP AgentService creation", "⚠️ 没有可用的 MCP 工具，跳过 MCP AgentService 创建"));
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (self && !failure.isEmpty()) addLog(tx("❌ MCP tools initialization failed: ", "⚠️ MCP 工具初始化失败: ") + failure);
}

namespace {
AIChatRequest testRequest(const Json& apiConfig, const QString& prompt)
{
    AIChatRequest r;
    r.model = apiConfig.contains("chatModel") ? jsonString(apiConfig, "chatModel") : QStringLiteral("gpt-4o-mini");
    r.messages = {AIMessage{AIMessageRole::system, ToolTestSession::toolInstruction(), std::nullopt},
                  AIMessage{AIMessageRole::user, prompt, std::nullopt}};
    return r;
}
}

std::shared_ptr<AgentService> ToolTestSession::readyAgent(Tab tab, const QString& prompt)
{
    if (prompt.isEmpty()) {
        addLog(tx("⚠️ Please input test prompt", "⚠️ 请输入测试提示"));
        return nullptr;
    }
    std::shared_ptr<AgentService> a = agent(tab);
    if (!a) addLog(tx("❌ AgentService not initialized", "⚠️ AgentService 未初始化"));
    return a;
}

QCoro::Task<void> ToolTestSession::testTool(Tab tab, QString input)
{
    const QString prompt = input.trimmed();
    std::shared_ptr<AgentService> a = readyAgent(tab, prompt);
    if (!a) co_return;
    QPointer<ToolTestSession> self(this);
    setBusy(true);
    addLog(tx("🚀 Start testing, user input: ", "🚀 开始测试，用户输入: ") + prompt);
    addLog(tx("📡 Send request to Agent...", "📡 发送请求到 Agent..."));
    QString failure, reply;
    try {
        auto call = a->createChatCompletion(testRequest(apiConfig_, prompt));
        reply = (co_await std::move(call)).content;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (failure.isEmpty()) {
        addLog(tx("✅ Received response: ", "✅ 收到响应: ") + reply);
        addLog(tx("📄 AI response: ", "📄 AI 回复: ") + reply);
    } else {
        addLog(tx("❌ Test failed: ", "❌ 测试失败: ") + failure);
    }
    setBusy(false);
    Q_EMIT testFinished();
}

QCoro::Task<void> ToolTestSession::testStreamMode(Tab tab, QString input)
{
    const QString prompt = input.trimmed();
    std::shared_ptr<AgentService> a = readyAgent(tab, prompt);
    if (!a) co_return;
    QPointer<ToolTestSession> self(this);
    setBusy(true);
    addLog(tx("📡 Send stream request to Agent...", "📡 发送流式请求到 Agent..."));
    QString gathered, failure;
    AIChatStream stream = a->createChatCompletionStream(testRequest(apiConfig_, prompt));
    QCORO_FOREACH(const AIStreamEvent& ev, stream)
    {
        if (!self) co_return;
        if (ev.isError()) {
            failure = *ev.error;
            break;
        }
        if (ev.chunk.isDone) {
            addLog(tx("✅ Stream response done", "✅ 流式响应完成"));
            addLog(tx("✅ Stream response done: ", "✅ 流式响应完成: ") + gathered);
        } else if (!ev.chunk.content.isEmpty()) {
            gathered += ev.chunk.content;
            addLog(tx("📤 Stream content: ", "📤 流式内容: ") + ev.chunk.content);
        }
    }
    if (!self) co_return;
    if (!failure.isEmpty()) addLog(tx("❌ Stream test failed: ", "❌ 流式测试失败: ") + failure);
    setBusy(false);
    Q_EMIT testFinished();
}
