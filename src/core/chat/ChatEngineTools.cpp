// The agent tools of a conversation.
#include "core/chat/ChatEngineImpl.h"

#include "core/agent/McpClient.h"
#include "core/agent/McpServerService.h"
#include "core/agent/ToolService.h"
#include "core/chat/ChatRecord.h"
#include "core/common/KivelError.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QUrl>

// The list holds the basic tools first, then the full-text search tool, then the tools of each MCP
// server in the order of the stored rows. A record passed as `given` takes the place of the
// conversation's own for this call. A failure of the search tool or of one server is logged and
// costs only the tools of that part.
QCoro::Task<AgentToolList> ChatEngine::createChatTools(std::optional<Json> given)
{
    const ChatRecord record(given ? *given : chatRecord_);
    const QString id = record.id();
    AgentToolList tools;
    ToolService& service = ToolService::instance();
    for (AgentTool& tool : service.getChatBasicTools(id))
        if (record.toolEnabled(tool.name)) tools.push_back(std::move(tool));
    if (record.persistentMemoryEnabled() && record.enableFullTextSearchTool()) {
        try {
            if (service.isFullTextSearchAvailable(id)) tools.push_back(service.createFullTextSearchTool(id));
        } catch (const std::exception& e) {
            qWarning().noquote() << "The full-text search tool is left out:" << errorText(e);
        }
    }
    // Checked before the storage is read, so a chat without MCP servers costs no query.
    const Json enabled = record.enabledMcpServers();
    if (enabled.empty()) co_return tools;
    Json rows;
    try {
        rows = StorageService().getAllMcpServers();
    } catch (const std::exception& e) {
        qWarning().noquote() << "MCP servers could not be read, no MCP tools:" << errorText(e);
        co_return tools;
    }
    for (const Json& row : rows) {
        const QString serverId = jsonString(row, "id");
        if (!record.mcpServerEnabled(serverId)) continue;
        try {
            const McpServerConfig config = McpServerConfig::fromRow(row);
            // A server needs both switches, the chat's and its own active flag, and a usable
            // address before a client is made for it.
            if (!config.isActive || !isUsableMcpUrl(config.url)) continue;
            auto client = McpClient::create(config.name, QUrl(config.url), config.headers.value_or(Json()));
            AgentToolList listed;
            // The inner try catches a failed listing here, so that close() below runs after a
            // failure as well as after a success.
            try {
                auto list = client->listTools(QDeadlineTimer(McpServerService::listTimeoutMs()));
                listed = co_await std::move(list);
            } catch (const std::exception& e) {
                qWarning().noquote() << "MCP server" << config.name << "gave no tools (connection time-out or failure):" << errorText(e);
            }
            client->close();
            for (AgentTool& t : listed) tools.push_back(std::move(t));
        } catch (const std::exception& e) {
            qWarning().noquote() << "MCP server" << serverId << "is left out:" << errorText(e);
        }
    }
    co_return tools;
}
