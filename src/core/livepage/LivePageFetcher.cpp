#include "core/livepage/LivePageFetcher.h"

#include "core/ai/AIHttpClient.h"
#include "core/ai/WholeReply.h"
#include "core/common/KeyedRequest.h"
#include "core/common/SignalWait.h"
#include "core/common/TestReset.h"
#include "core/livepage/LivePageValues.h"

#include <QDebug>
#include <QHostInfo>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <memory>

namespace {
constexpr qint64 kDefaultMaxBodyBytes = 16 * 1024 * 1024;
qint64 g_maxBodyBytes = kDefaultMaxBodyBytes;
const bool registered = (TestReset::add([] { g_maxBodyBytes = kDefaultMaxBodyBytes; }), true);

const QString kLocalRefusal = QStringLiteral(
    "Address refused: %1 is on this computer or the local network. Allow the host in the LivePage settings to reach it.");

struct Request {
    QUrl url;
    QString urlText;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool hasBody = false;
    int timeoutSeconds = 30;
};

bool headerPresent(const Request& r, const QByteArray& name)
{
    for (const auto& [n, v] : r.headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

Request readRequest(const Json& req)
{
    Request r;
    const Json empty = Json::object();
    const Json& obj = req.is_object() ? req : empty;
    r.urlText = obj.contains("url") && !obj["url"].is_null() ? LivePageValues::text(obj["url"]) : QString();
    r.url = QUrl(r.urlText);
    const QString method = obj.contains("method") && !obj["method"].is_null() ? LivePageValues::text(obj["method"]) : QStringLiteral("GET");
    r.method = method.toUpper().toUtf8();
    bool ok = false;
    const int t = obj.contains("timeout") && !obj["timeout"].is_null() ? LivePageValues::text(obj["timeout"]).trimmed().toInt(&ok) : 0;
    r.timeoutSeconds = ok ? std::clamp(t, 1, LivePageFetcher::kMaxTimeoutSeconds) : 30;
    if (obj.contains("headers") && obj["headers"].is_object()) {
        for (auto it = obj["headers"].begin(); it != obj["headers"].end(); ++it) {
            if (it.value().is_null()) continue;
            const QByteArray name = qs(it.key()).toUtf8();
            const QByteArray value = LivePageValues::text(it.value()).toUtf8();
            // Header texts with line breaks would split into further headers.
            if (name.isEmpty() || name.contains('\n') || name.contains('\r') || value.contains('\n') || value.contains('\r')) continue;
            r.headers.append({name, value});
        }
    }
    const Json body = obj.contains("body") ? obj["body"] : Json();
    if (!body.is_null()) {
        r.hasBody = true;
        if (body.is_object() || body.is_array()) {
            r.body = QByteArray::fromStdString(body.dump());
            if (!headerPresent(r, "Content-Type")) r.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        } else {
            r.body = LivePageValues::text(body).toUtf8();
        }
    }
    return r;
}

QString hostForLog(const QUrl& url) { return url.host(); }

// Standard base64 written straight into the text the page gets, without a copy between.
std::string base64Of(const QByteArray& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(size_t((bytes.size() + 2) / 3 * 4));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < n) {
        const unsigned v = (p[i] << 16) | (i + 1 < n ? p[i + 1] << 8 : 0);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < n ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Json headersOf(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    Json out = Json::object();
    for (const auto& [name, value] : headers) {
        const std::string key = QString::fromLatin1(name).toLower().toStdString();
        const std::string v = QString::fromUtf8(value).toStdString();
        if (out.contains(key)) out[key] = out[key].get<std::string>() + ", " + v;
        else out[key] = v;
    }
    return out;
}
}

qint64 LivePageFetcher::maxBodyBytes() { return g_maxBodyBytes; }
void LivePageFetcher::setMaxBodyBytes(qint64 bytes) { g_maxBodyBytes = bytes; }

Json LivePageFetcher::failure(const QString& error)
{
    Json out = {{"ok", false}, {"status", 0}, {"url", ""}, {"headers", Json::object()}, {"body", ""}};
    if (!error.isEmpty()) out["error"] = ss(error);
    return out;
}

bool LivePageFetcher::isLocalAddress(const QHostAddress& input)
{
    QHostAddress a = input;
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped) a = QHostAddress(v4);
    if (a.isLoopback() || a.isNull() || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6) return true;
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = a.toIPv4Address();
        auto in = [ip](quint32 net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10)
            || in(0xA9FE0000, 16) || in(0x7F000000, 8);
    }
    const Q_IPV6ADDR b = a.toIPv6Address();
    if ((b[0] & 0xFE) == 0xFC) return true;                    // unique local fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;    // link-local fe80::/10
    return a.isLinkLocal() || a.isUniqueLocalUnicast() || a.isSiteLocal();
}

bool LivePageFetcher::isAllowedHost(const QString& host, const QStringList& allowedHosts)
{
    const QString h = host.trimmed().toLower();
    if (h.isEmpty()) return false;
    for (QString a : allowedHosts) {
        a = a.trimmed().toLower();
        if (a.startsWith(QLatin1Char('[')) && a.endsWith(QLatin1Char(']'))) a = a.mid(1, a.size() - 2);
        if (!a.isEmpty() && a == h) return true;
    }
    return false;
}

QCoro::Task<std::optional<QString>> LivePageFetcher::refusal(QUrl url, QStringList allowedHosts)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        co_return QStringLiteral("Only http and https addresses can be fetched");
    const QString host = url.host();
    if (isAllowedHost(host, allowedHosts)) co_return std::nullopt;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        if (isLocalAddress(literal)) co_return kLocalRefusal.arg(host);
        co_return std::nullopt;
    }
    const QString lower = host.toLower();
    if (lower == QLatin1String("localhost") || lower.endsWith(QLatin1String(".localhost"))) co_return kLocalRefusal.arg(host);

    auto lookup = std::make_shared<QHostInfo>();
    AIReplySignal done;
    QHostInfo::lookupHost(host, &done, [lookup, &done](const QHostInfo& info) {
        *lookup = info;
        Q_EMIT done.fired();
    });
    const bool answered = co_await SignalWait::next(&done, &AIReplySignal::fired, std::chrono::seconds(15));
    if (!answered || lookup->error() != QHostInfo::NoError || lookup->addresses().isEmpty())
        co_return QStringLiteral("Host not found: ") + host;
    for (const QHostAddress& a : lookup->addresses())
        if (isLocalAddress(a)) co_return kLocalRefusal.arg(host);
    co_return std::nullopt;
}

bool LivePageFetcher::isTextType(const QString& contentType, QString* charset)
{
    const QStringList parts = contentType.split(QLatin1Char(';'));
    const QString mime = parts.value(0).trimmed().toLower();
    QString cs;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString p = parts[i].trimmed();
        if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            cs = p.mid(8).trimmed();
            if (cs.size() >= 2 && cs.startsWith(QLatin1Char('"')) && cs.endsWith(QLatin1Char('"'))) cs = cs.mid(1, cs.size() - 2);
        }
    }
    if (charset) *charset = cs;
    if (mime.startsWith(QLatin1String("text/"))) return true;
    static const char* const textual[] = {"json", "xml", "javascript", "ecmascript", "x-www-form-urlencoded", "csv", "yaml", "graphql", "x-ndjson"};
    for (const char* t : textual)
        if (mime.contains(QLatin1String(t))) return true;
    return !cs.isEmpty();
}

QCoro::Task<Json> LivePageFetcher::fetch(Json args, QStringList allowedHosts)
{
    if (!args.is_array() || args.empty()) co_return failure(QStringLiteral("fetch request required"));
    Request r = readRequest(args[0]);
    const QString requested = r.urlText;

    for (int hop = 0;; ++hop) {
        auto check = refusal(r.url, allowedHosts);
        if (const std::optional<QString> why = co_await std::move(check)) {
            qWarning().noquote() << "[LivePage] fetch refused:" << *why;
            co_return failure(*why);
        }
        AIHttpRequest request;
        request.method = r.method;
        request.url = r.url;
        request.headers = r.headers;
        request.body = r.body;
        const int ms = r.timeoutSeconds * 1000;
        const qint64 cap = maxBodyBytes();
        const WholeReply reply = co_await WholeReply::fetch(request, AIHttpTimeouts{ms, ms}, {cap, cap});
        if (reply.tooLarge || reply.refusalCut) {
            qWarning().noquote() << "[LivePage] fetch reply too large from" << hostForLog(r.url);
            co_return failure(QStringLiteral("Response too large"));
        }
        if (reply.status == 0) {
            const QString why = reply.timedOut() ? QStringLiteral("Request timed out") : reply.failure;
            qWarning().noquote() << "[LivePage] fetch failed for" << hostForLog(r.url) << why;
            co_return failure(why);
        }
        const int status = reply.status;
        const QByteArray location = reply.header("Location");
        if (status >= 300 && status < 400 && status != 304 && !location.isEmpty()) {
            if (hop >= kMaxRedirects) co_return failure(QStringLiteral("Too many redirects"));
            const QUrl next = r.url.resolved(QUrl::fromEncoded(location));
            // As browsers do: the page's credentials stay with the origin it gave them for.
            if (!KeyedRequest::sameOrigin(r.url, next))
                r.headers.removeIf([](const std::pair<QByteArray, QByteArray>& h) {
                    for (const char* credential : {"Authorization", "Proxy-Authorization", "Cookie"})
                        if (h.first.compare(credential, Qt::CaseInsensitive) == 0) return true;
                    return false;
                });
            r.url = next;
            // Browsers turn a redirected POST into a GET, and 303 always means GET.
            if (status == 303 || ((status == 301 || status == 302) && r.method == "POST")) {
                r.method = "GET";
                r.body.clear();
                r.hasBody = false;
            }
            continue;
        }

        // A body that did not come whole is not the page's answer.
        if (!reply.failure.isEmpty()) {
            qWarning().noquote() << "[LivePage] fetch failed for" << hostForLog(r.url) << reply.failure;
            co_return failure(reply.failure);
        }
        const QByteArray& bytes = reply.body;
        Json out = {{"ok", status >= 200 && status <= 299}, {"status", status}, {"url", ss(requested)}, {"headers", headersOf(reply.headers)}};
        QString charset;
        const QString contentType = QString::fromLatin1(reply.header("Content-Type"));
        const bool typedText = !contentType.isEmpty() && isTextType(contentType, &charset);
        const bool utf8 = charset.isEmpty() || charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0
                          || charset.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0;
        if ((typedText || contentType.isEmpty()) && utf8 && bytes.isValidUtf8()) {
            // Already what the page gets: no detour through UTF-16 and back (the decoder drops a
            // leading byte order mark, and so does this).
            const qsizetype bom = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
            out["body"] = std::string(bytes.constData() + bom, size_t(bytes.size() - bom));
            co_return out;
        }
        QString decoded;
        bool text = typedText;
        if (typedText || contentType.isEmpty()) {
            QStringDecoder dec(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
            if (!dec.isValid()) dec = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            decoded = dec.decode(bytes);
            // Without a type, bytes that are not UTF-8 are not text.
            text = text || !dec.hasError();
        }
        if (text) {
            out["body"] = ss(decoded);
        } else {
            out["body"] = base64Of(bytes);
            out["bodyEncoding"] = "base64";
        }
        co_return out;
    }
}
