#include "core/agent/McpClient.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {
// The JSON-RPC messages of a server-sent-event body, in order.
std::vector<Json> sseMessages(const QByteArray& body)
{
    std::vector<Json> out;
    QByteArray data;
    auto flush = [&] {
        if (data.isEmpty()) return;
        const Json j = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
        if (!j.is_discarded()) out.push_back(j);
        data.clear();
    };
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) {
            flush();
            continue;
        }
        if (line.startsWith("data:")) {
            QByteArray d = line.mid(5);
            if (d.startsWith(' ')) d.remove(0, 1);
            if (!data.isEmpty()) data += '\n';
            data += d;
        }
    }
    flush();
    return out;
}

// Built outside the coroutines: GCC 12 cannot keep brace-initialised JSON with string
// literals in a coroutine frame.
Json initializeParams()
{
    Json p = Json::object();
    p["protocolVersion"] = McpClient::kProtocolVersion;
    p["capabilities"] = Json::object();
    p["clientInfo"] = Json{{"name", "Kivel"}, {"version", KIVEL_VERSION}};
    return p;
}

Json notification(const char* method)
{
    Json n = Json::object();
    n["jsonrpc"] = "2.0";
    n["method"] = method;
    return n;
}

Json rpcRequest(qint64 id, const QString& method, const Json& params)
{
    Json msg = Json::object();
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    msg["method"] = ss(method);
    if (!params.is_null()) msg["params"] = params;
    return msg;
}

Json callParams(const QString& name, const Json& arguments)
{
    Json p = Json::object();
    p["name"] = ss(name);
    p["arguments"] = arguments.is_object() ? arguments : Json::object();
    return p;
}

QString rpcError(const Json& e)
{
    return QStringLiteral("MCP error %1: %2").arg(e.value("code", 0)).arg(qs(e.value("message", std::string())));
}
}

std::shared_ptr<McpClient> McpClient::create(QString name, QUrl url, Json headers)
{
    return std::shared_ptr<McpClient>(new McpClient(std::move(name), std::move(url), std::move(headers)));
}

McpClient::McpClient(QString name, QUrl url, Json headers)
    : name_(std::move(name)), url_(std::move(url)), headers_(std::move(headers)), nam_(std::make_unique<QNetworkAccessManager>())
{
}

McpClient::~McpClient() { close(); }

QCoro::Task<McpClient::Answer> McpClient::post(Json message, bool expectResponse, QDeadlineTimer deadline)
{
    const QString scheme = url_.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url_.host().isEmpty())
        throw KivelError(tx("Invalid URL: ", "无效的地址: ") + url_.toString());
    if (deadline.hasExpired()) throw McpTimeoutError(tx("MCP server timeout", "MCP 服务器超时"));
    QNetworkRequest req(url_);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setRawHeader("Accept", "application/json, text/event-stream");
    if (!sessionId_.isEmpty()) req.setRawHeader("Mcp-Session-Id", sessionId_.toUtf8());
    if (!protocolVersion_.isEmpty()) req.setRawHeader("MCP-Protocol-Version", protocolVersion_.toUtf8());
    if (headers_.is_object())
        for (auto it = headers_.begin(); it != headers_.end(); ++it)
            req.setRawHeader(QByteArray::fromStdString(it.key()), jsonToString(it.value()).toUtf8());
    req.setTransferTimeout(120000);
    std::unique_ptr<QNetworkReply> reply(nam_->post(req, QByteArray::fromStdString(message.dump())));
    QTimer limit;
    if (!deadline.isForever()) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
        limit.start(std::max<qint64>(1, deadline.remainingTime()));
    }
    co_await qCoro(reply.get()).waitForFinished();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.sessionId = reply->rawHeader("Mcp-Session-Id");
    const QByteArray body = reply->readAll();
    if (a.status == 0) {
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            throw McpTimeoutError(tx("MCP server timeout", "MCP 服务器超时"));
        throw KivelError(tx("Cannot reach the MCP server: ", "无法连接 MCP 服务器: ") + reply->errorString());
    }
    if (a.status == 404 && !sessionId_.isEmpty()) co_return a; // the session is gone: the caller starts anew
    if (a.status < 200 || a.status >= 300)
        throw KivelError(tx("MCP server answered HTTP ", "MCP 服务器返回 HTTP ") + QString::number(a.status) + QStringLiteral(": ")
                         + QString::fromUtf8(body.left(300)));
    if (!expectResponse) co_return a;
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    std::vector<Json> messages;
    if (type.contains(QLatin1String("text/event-stream"))) {
        messages = sseMessages(body);
    } else {
        const Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (j.is_discarded()) throw KivelError(tx("The MCP server's answer is not JSON", "MCP 服务器的响应不是 JSON"));
        if (j.is_array())
            for (const Json& m : j) messages.push_back(m);
        else
            messages.push_back(j);
    }
    for (const Json& m : messages)
        if (m.is_object() && m.contains("id") && m["id"] == message["id"] && (m.contains("result") || m.contains("error"))) a.message = m;
    if (a.message.is_null()) throw KivelError(tx("The MCP server sent no answer to the request", "MCP 服务器没有回应请求"));
    co_return a;
}

QCoro::Task<Json> McpClient::request(QString method, Json params, QDeadlineTimer deadline)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!initialized_ && method != QLatin1String("initialize")) co_await connect(deadline);
        Answer a = co_await post(rpcRequest(nextId_++, method, params), true, deadline);
        if (a.status == 404) {
            qDebug().noquote() << "McpClient " + name_ + ": the server forgot the session, starting a new one";
            sessionId_.clear();
            protocolVersion_.clear();
            initialized_ = false;
            continue;
        }
        if (!a.sessionId.isEmpty()) sessionId_ = QString::fromUtf8(a.sessionId);
        if (a.message.contains("error")) throw KivelError(rpcError(a.message["error"]));
        co_return a.message.value("result", Json::object());
    }
    throw KivelError(tx("The MCP server keeps refusing the session", "MCP 服务器一直拒绝会话"));
}

QCoro::Task<void> McpClient::connect(QDeadlineTimer deadline)
{
    if (initialized_) co_return;
    sessionId_.clear();
    protocolVersion_.clear();
    const Json result = co_await request(QStringLiteral("initialize"), initializeParams(), deadline);
    protocolVersion_ = qs(result.value("protocolVersion", std::string(kProtocolVersion)));
    serverInfo_ = result.value("serverInfo", Json::object());
    Answer a = co_await post(notification("notifications/initialized"), false, deadline);
    Q_UNUSED(a);
    initialized_ = true;
    qDebug().noquote() << "McpClient " + name_ + ": connected, protocol " + protocolVersion_;
}

QCoro::Task<Json> McpClient::listToolDefinitions(QDeadlineTimer deadline)
{
    Json all = Json::array();
    std::optional<std::string> cursor;
    for (int page = 0; page < 1000; ++page) {
        Json params = Json::object();
        if (cursor) params["cursor"] = *cursor;
        const Json result = co_await request(QStringLiteral("tools/list"), params, deadline);
        if (result.contains("tools") && result["tools"].is_array())
            for (const Json& t : result["tools"]) all.push_back(t);
        if (!result.contains("nextCursor") || !result["nextCursor"].is_string() || result["nextCursor"].get<std::string>().empty()) break;
        cursor = result["nextCursor"].get<std::string>();
    }
    co_return all;
}

QCoro::Task<AgentToolList> McpClient::listTools(QDeadlineTimer deadline)
{
    const Json defs = co_await listToolDefinitions(deadline);
    AgentToolList tools;
    // The handler keeps the client alive: a tool handed to an agent outlives the listing.
    std::shared_ptr<McpClient> self = shared_from_this();
    for (const Json& d : defs) {
        if (!d.is_object() || !d.contains("name") || !d["name"].is_string()) continue;
        AgentTool t;
        t.name = qs(d["name"].get<std::string>());
        t.description = qs(d.value("description", std::string()));
        t.inputSchema = d.contains("inputSchema") && d["inputSchema"].is_object() ? d["inputSchema"] : Json::object();
        const QString toolName = t.name;
        t.handler = [self, toolName](Json args) -> QCoro::Task<Json> { co_return co_await self->callTool(toolName, args); };
        tools.push_back(std::move(t));
    }
    co_return tools;
}

QCoro::Task<Json> McpClient::callTool(QString toolName, Json arguments)
{
    co_return co_await request(QStringLiteral("tools/call"), callParams(toolName, arguments), QDeadlineTimer(QDeadlineTimer::Forever));
}

void McpClient::close()
{
    if (!sessionId_.isEmpty() && nam_) {
        QNetworkRequest req(url_);
        req.setRawHeader("Mcp-Session-Id", sessionId_.toUtf8());
        if (headers_.is_object())
            for (auto it = headers_.begin(); it != headers_.end(); ++it)
                req.setRawHeader(QByteArray::fromStdString(it.key()), jsonToString(it.value()).toUtf8());
        // A manager of its own, so the ending reaches the server even when the client is gone.
        auto* nam = new QNetworkAccessManager;
        QNetworkReply* r = nam->deleteResource(req);
        r->setParent(nam);
        QObject::connect(r, &QNetworkReply::finished, nam, &QObject::deleteLater);
    }
    sessionId_.clear();
    protocolVersion_.clear();
    initialized_ = false;
}
