#pragma once
// A Model Context Protocol client over the Streamable HTTP transport: JSON-RPC messages sent
// by POST, answers read as JSON or as a server-sent-event stream, the session id the server
// hands out sent back on every request, initialize / notifications/initialized on first use,
// tools/list across cursors, tools/call. When the server forgets the session (404, or 400 from
// a restarted server) the client starts a new one and sends the request once more; a second
// refusal fails with the server's own text. Header values never reach a log line. Every
// request, the session's ending included, follows redirects by the rule of the requests that
// carry a key (AIHttpClient::redirectOf): a few times, never from https to http, and once the
// address leaves the configured origin without the configured headers, a cookie or a key.
#include "core/agent/AgentTool.h"
#include "core/common/Json.h"
#include "core/common/KivelError.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;
struct AIHttpRequest;

// The server did not answer within the time the caller allowed.
class McpTimeoutError : public KivelError {
public:
    using KivelError::KivelError;
};

class McpClient : public std::enable_shared_from_this<McpClient> {
public:
    static constexpr const char* kProtocolVersion = "2025-06-18";

    // Sends nothing until first used. `headers`: an object of texts, or null.
    static std::shared_ptr<McpClient> create(QString name, QUrl url, Json headers = Json());
    ~McpClient();

    const QString& name() const { return name_; }
    bool isConnected() const { return initialized_; }
    const QString& sessionId() const { return sessionId_; }
    const Json& serverInfo() const { return serverInfo_; }

    // The protocol's start; done by every other call when needed. Throws KivelError.
    QCoro::Task<void> connect(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Every tool the server lists, following nextCursor. Throws KivelError.
    QCoro::Task<Json> listToolDefinitions(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // The server's tools as agent tools whose handlers call them on this server (connecting
    // again when the client was closed meanwhile).
    QCoro::Task<AgentToolList> listTools(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // The CallToolResult; throws KivelError for a JSON-RPC error or a transport failure, and
    // McpTimeoutError when the server has not answered within callTimeoutMs().
    QCoro::Task<Json> callTool(QString toolName, Json arguments);
    // How long a tool call may take (60 s), and how large any answer may grow (16 MB) before
    // the call fails as too large. Tests shorten them.
    static int callTimeoutMs();
    static void setCallTimeoutMs(int ms);
    static qint64 maxAnswerBytes();
    static void setMaxAnswerBytes(qint64 bytes);
    // The JSON-RPC response to request `id` in an answer body (JSON, a JSON batch or an
    // event stream); throws KivelError when it holds none.
    static Json answerTo(const Json& id, const QByteArray& body, const QString& contentType);
    // Ends the session (a DELETE, not waited for) and forgets it; the next call connects again.
    void close();

private:
    McpClient(QString name, QUrl url, Json headers);
    struct Answer {
        int status = 0;
        Json message; // the JSON-RPC response, or null
        QByteArray sessionId;
        bool staleSession = false; // refused for the session id it carried
    };
    // `staleSessionEnds`: a refusal of the session id is handed back instead of thrown.
    QCoro::Task<Answer> post(Json message, bool expectResponse, QDeadlineTimer deadline, bool staleSessionEnds = false);
    QCoro::Task<Json> request(QString method, Json params, QDeadlineTimer deadline);
    // A request to the server with the session's and the configured headers.
    AIHttpRequest wireRequest(QByteArray method, QByteArray body) const;
    // The configured headers' values and names: credentials that stay with the server's origin.
    QStringList headerSecrets() const;
    QList<QByteArray> headerNames() const;

    QString name_;
    QUrl url_;
    Json headers_;
    std::unique_ptr<QNetworkAccessManager> nam_;
    QString sessionId_;
    QString protocolVersion_;
    Json serverInfo_;
    bool initialized_ = false;
    qint64 nextId_ = 1;
};
