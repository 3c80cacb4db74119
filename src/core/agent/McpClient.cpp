#include "core/agent/McpClient.h"

#include "core/ai/AIHttpClient.h"

#include "core/common/CappedBody.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/common/JsonInput.h"
#include "core/common/TestReset.h"
#include "core/common/TextExcerpt.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {
constexpr int kDefaultCallTimeoutMs = 60000;
constexpr qint64 kDefaultMaxAnswerBytes = 16LL * 1024 * 1024;
int g_callTimeoutMs = kDefaultCallTimeoutMs;
qint64 g_maxAnswerBytes = kDefaultMaxAnswerBytes;
const bool registered = (TestReset::add([] {
                             g_callTimeoutMs = kDefaultCallTimeoutMs;
                             g_maxAnswerBytes = kDefaultMaxAnswerBytes;
                         }),
                         true);

enum class Stop { none, deadline, tooLarge };

// The JSON-RPC messages of a server-sent-event body, in order.
std::vector<Json> sseMessages(const QByteArray& body)
{
    std::vector<Json> out;
    QByteArray data;
    auto flush = [&] {
        if (data.isEmpty()) return;
        const Json j = JsonInput::tryParse(data);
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

// What a refusing server said: the message of a JSON-RPC error body, else the body's start.
QString serverText(const QByteArray& body)
{
    const Json j = JsonInput::tryParse(body);
    if (j.is_object() && j.contains("error") && j["error"].is_object()) {
        const QString message = jsonString(j["error"], "message");
        if (!message.isEmpty()) return TextExcerpt::cut(message, TextExcerpt::kShown);
    }
    return TextExcerpt::cut(body, TextExcerpt::kShown);
}

QString rpcError(const Json& e)
{
    // Read by hand: a server may send any JSON there, and a wrong type must not escape as the
    // JSON library's own error.
    return QStringLiteral("MCP error %1: %2").arg(jsonInt(e, "code", 0)).arg(jsonString(e, "message"));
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

QStringList McpClient::headerSecrets() const
{
    QStringList out;
    if (headers_.is_object())
        for (auto it = headers_.begin(); it != headers_.end(); ++it) out << jsonToString(it.value());
    return out;
}

QList<QByteArray> McpClient::headerNames() const
{
    QList<QByteArray> out;
    if (headers_.is_object())
        for (auto it = headers_.begin(); it != headers_.end(); ++it) out << QByteArray::fromStdString(it.key());
    return out;
}

AIHttpRequest McpClient::wireRequest(QByteArray method, QByteArray body) const
{
    AIHttpRequest r;
    r.method = std::move(method);
    r.url = url_;
    if (r.method == "POST") {
        r.headers.push_back({"Content-Type", "application/json"});
        r.headers.push_back({"Accept", "application/json, text/event-stream"});
    }
    if (!sessionId_.isEmpty()) r.headers.push_back({"Mcp-Session-Id", sessionId_.toUtf8()});
    if (!protocolVersion_.isEmpty()) r.headers.push_back({"MCP-Protocol-Version", protocolVersion_.toUtf8()});
    if (headers_.is_object())
        for (auto it = headers_.begin(); it != headers_.end(); ++it)
            r.headers.push_back({QByteArray::fromStdString(it.key()), jsonToString(it.value()).toUtf8()});
    r.body = std::move(body);
    return r;
}

namespace {
// The manager would carry every header, the configured credentials included, to wherever a
// redirect points: each hop is sent by hand, by the redirect rule of keyed requests.
QNetworkReply* sendHop(QNetworkAccessManager& nam, const AIHttpRequest& r)
{
    QNetworkRequest req(r.url);
    for (const auto& [name, value] : r.headers) req.setRawHeader(name, value);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(120000);
    return nam.sendCustomRequest(req, r.method, r.body);
}

// The session's ending, sent on a manager of its own, so it reaches the server even when the
// client is gone; nobody waits for it.
QCoro::Task<void> sendEnding(AIHttpRequest request, QStringList secrets, QList<QByteArray> credentials)
{
    QNetworkAccessManager nam;
    for (int hops = 0;; ++hops) {
        std::unique_ptr<QNetworkReply> reply(sendHop(nam, request));
        co_await CappedBody::finished(reply.get());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (!AIHttpClient::isRedirect(status) || location.isEmpty()) co_return;
        QString why;
        std::optional<AIHttpRequest> next = AIHttpClient::redirectOf(request, hops, status, location, secrets, &why, credentials);
        if (!next) co_return;
        request = std::move(*next);
    }
}
}

QCoro::Task<McpClient::Answer> McpClient::post(Json message, bool expectResponse, QDeadlineTimer deadline, bool staleSessionEnds)
{
    const QString scheme = url_.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url_.host().isEmpty())
        throw KivelError(tx("Invalid URL: ", "无效的地址: ") + url_.toString());
    if (deadline.hasExpired()) throw McpTimeoutError(tx("MCP server timeout", "MCP 服务器超时"));
    AIHttpRequest current = wireRequest("POST", QByteArray::fromStdString(message.dump()));
    const QStringList secrets = headerSecrets();
    // A server may keep its event stream open with keep-alive comments: the transfer time-out
    // never fires then, so the deadline ends the call (whatever hop it is on), and the size cap
    // ends a body that would otherwise grow in memory until it ends.
    auto stop = std::make_shared<Stop>(Stop::none);
    auto live = std::make_shared<QPointer<QNetworkReply>>();
    QTimer limit;
    if (!deadline.isForever()) {
        limit.setSingleShot(true);
        // Aborted from the event loop: the abort resumes this coroutine, which must not end
        // (and delete the timer or the reply) inside their own signals.
        QObject::connect(&limit, &QTimer::timeout, [live, stop] {
            if (*stop == Stop::none) *stop = Stop::deadline;
            if (QNetworkReply* r = *live) QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        limit.start(std::max<qint64>(1, deadline.remainingTime()));
    }
    const qint64 cap = maxAnswerBytes();
    std::unique_ptr<QNetworkReply> reply;
    for (int hops = 0;; ++hops) {
        reply.reset(sendHop(*nam_, current));
        *live = reply.get();
        auto checkSize = [r = reply.get(), stop, cap] {
            const qint64 declared = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (*stop == Stop::none && (r->bytesAvailable() > cap || declared > cap)) {
                *stop = Stop::tooLarge;
                QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        };
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), checkSize);
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), checkSize);
        // The deadline may have passed between two hops.
        const QPointer<QNetworkReply> alive(reply.get());
        if (*stop == Stop::deadline) reply->abort();
        else co_await CappedBody::finished(reply.get());
        if (!alive) {
            // Gone with the client and its manager: nothing of the client is touched any more.
            (void)reply.release();
            throw KivelError(tx("Request cancelled", "请求已取消"));
        }
        if (*stop == Stop::deadline) throw McpTimeoutError(tx("MCP server timeout", "MCP 服务器超时"));
        if (*stop == Stop::tooLarge)
            throw KivelError(tx("The MCP server's answer is too large (over %1 MB)", "MCP 服务器的响应过大（超过 %1 MB）")
                                 .arg(cap / (1024 * 1024)));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (!AIHttpClient::isRedirect(status) || location.isEmpty()) break;
        QString why;
        std::optional<AIHttpRequest> next = AIHttpClient::redirectOf(current, hops, status, location, secrets, &why, headerNames());
        if (!next) throw KivelError(tx("Cannot reach the MCP server: ", "无法连接 MCP 服务器: ") + why);
        current = std::move(*next);
    }
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.sessionId = reply->rawHeader("Mcp-Session-Id");
    const QByteArray body = reply->readAll();
    if (a.status == 0) {
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            throw McpTimeoutError(tx("MCP server timeout", "MCP 服务器超时"));
        throw KivelError(tx("Cannot reach the MCP server: ", "无法连接 MCP 服务器: ") + reply->errorString());
    }
    // A server that forgot the session answers 404, or 400 as the reference server does after a
    // restart: the caller starts anew once.
    if (staleSessionEnds && (a.status == 404 || a.status == 400) && !sessionId_.isEmpty()) {
        a.staleSession = true;
        co_return a;
    }
    if (a.status < 200 || a.status >= 300)
        throw KivelError(tx("MCP server answered HTTP ", "MCP 服务器返回 HTTP ") + QString::number(a.status) + QStringLiteral(": ")
                         + serverText(body));
    if (!expectResponse) co_return a;
    a.message = answerTo(message["id"], body, reply->header(QNetworkRequest::ContentTypeHeader).toString());
    co_return a;
}

Json McpClient::answerTo(const Json& id, const QByteArray& body, const QString& contentType)
{
    std::vector<Json> messages;
    if (contentType.contains(QLatin1String("text/event-stream"))) {
        messages = sseMessages(body);
    } else {
        Json j = JsonInput::tryParse(body);
        if (j.is_discarded()) throw KivelError(tx("The MCP server's answer is not JSON", "MCP 服务器的响应不是 JSON"));
        if (j.is_array())
            for (Json& m : j) messages.push_back(std::move(m));
        else
            messages.push_back(std::move(j));
    }
    Json answer;
    for (Json& m : messages)
        if (m.is_object() && m.contains("id") && m["id"] == id && (m.contains("result") || m.contains("error"))) answer = std::move(m);
    if (answer.is_null()) throw KivelError(tx("The MCP server sent no answer to the request", "MCP 服务器没有回应请求"));
    return answer;
}

QCoro::Task<Json> McpClient::request(QString method, Json params, QDeadlineTimer deadline)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!initialized_ && method != QLatin1String("initialize")) co_await connect(deadline);
        // The second attempt runs in a fresh session: a refusal there is the server's to tell.
        Answer a = co_await post(rpcRequest(nextId_++, method, params), true, deadline, attempt == 0);
        if (a.staleSession) {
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
        t.description = jsonString(d, "description");
        t.inputSchema = d.contains("inputSchema") && d["inputSchema"].is_object() ? d["inputSchema"] : Json::object();
        const QString toolName = t.name;
        t.handler = [self, toolName](Json args) -> QCoro::Task<Json> { co_return co_await self->callTool(toolName, args); };
        tools.push_back(std::move(t));
    }
    co_return tools;
}

QCoro::Task<Json> McpClient::callTool(QString toolName, Json arguments)
{
    co_return co_await request(QStringLiteral("tools/call"), callParams(toolName, arguments), QDeadlineTimer(callTimeoutMs()));
}

int McpClient::callTimeoutMs() { return g_callTimeoutMs; }

void McpClient::setCallTimeoutMs(int ms) { g_callTimeoutMs = ms; }

qint64 McpClient::maxAnswerBytes() { return g_maxAnswerBytes; }

void McpClient::setMaxAnswerBytes(qint64 bytes) { g_maxAnswerBytes = bytes; }

void McpClient::close()
{
    if (!sessionId_.isEmpty() && nam_) sendEnding(wireRequest("DELETE", QByteArray()), headerSecrets(), headerNames());
    sessionId_.clear();
    protocolVersion_.clear();
    initialized_ = false;
}
