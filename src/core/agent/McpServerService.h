#pragma once
#include "core/agent/AgentTool.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class McpClient;

// One registered MCP server (a row of `mcp_servers`).
struct McpServerConfig {
    QString id;
    QString name;
    QString url;
    std::optional<Json> headers; // an object of texts; absent rather than empty
    bool isActive = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const McpServerConfig& o) const { return id == o.id; }
    McpServerConfig copyWith(bool active, const QDateTime& updated, std::optional<QString> newName = std::nullopt,
                             std::optional<QString> newUrl = std::nullopt, std::optional<std::optional<Json>> newHeaders = std::nullopt) const;
    QString toString() const;
    // {"id", "name", "url", "headers" (or null), "isActive", "createdAt", "updatedAt" in ms}
    Json toJson() const;
    // The row form: headers as JSON text or NULL, is_active 1/0, times as ISO-8601 text.
    Json toRow() const;
    // Throws KivelError for a row that breaks the form (id/name/url not texts, is_active not
    // an integer, times that do not parse, headers that are not a JSON object).
    static McpServerConfig fromRow(const Json& row);
    // The headers with every value shown as "••••" (pages and logs).
    static Json maskedHeaders(const std::optional<Json>& headers);
};

struct McpServerTestResult {
    bool success = false;
    QString message;
    std::optional<QStringList> availableTools;
    std::optional<int> responseTime; // ms
    QDateTime testedAt;
    Json toJson() const;
};

// The address rule: parses, "http" or "https" in any case, a host.
bool isUsableMcpUrl(const QString& url);
// Whether sending these headers to this address needs a warning first: an Authorization (or
// other credential) header over plain http to a host other than this machine.
bool mcpHeadersNeedWarning(const QString& url, const std::optional<Json>& headers);

// The registered servers and one client per server; gathers the tools of the active ones.
class McpServerService {
public:
    // How long one server may take to list its tools (10 s; tests shorten it).
    static int listTimeoutMs();
    static void setListTimeoutMs(int ms);

    McpServerService(); // reads the servers at once
    ~McpServerService();

    void loadServers();
    const QList<McpServerConfig>& servers() const { return servers_; }
    QList<McpServerConfig> activeServers() const;

    // The tools of every active server with a usable address, servers in list order, each
    // listing limited to kListTimeoutMs. A server that fails is logged, its client closed and
    // dropped; one that times out keeps its client for the next time.
    QCoro::Task<AgentToolList> getActiveTools();
    void dispose();

    // Tries a server: connect and list its tools with the time limit. Never throws.
    static QCoro::Task<McpServerTestResult> testConnection(QString url, std::optional<Json> headers);

    // For tests: the clients held.
    int clientCount() const { return int(clients_.size()); }

private:
    QList<McpServerConfig> servers_;
    QHash<QString, std::shared_ptr<McpClient>> clients_;
};
