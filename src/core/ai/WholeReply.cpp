#include "core/ai/WholeReply.h"

#include "core/common/DeleteLater.h"
#include "core/common/KeyedRequest.h"
#include "core/l10n/Tx.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

bool WholeReply::timedOut() const
{
    using Cut = AIStreamConnection::Cut;
    return cut == Cut::ConnectTimeout || cut == Cut::HeadTimeout || cut == Cut::Inactivity;
}

QByteArray WholeReply::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return QByteArray();
}

QString WholeReply::cutText(AIStreamConnection::Cut cut, AIHttpTimeouts timeouts)
{
    using Cut = AIStreamConnection::Cut;
    switch (cut) {
    case Cut::ConnectTimeout:
        return tx("Connection timed out after %1 s", "连接超时（%1 秒）").arg(timeouts.connectMs / 1000.0);
    case Cut::HeadTimeout:
        return tx("Response timed out: no status and headers within %1 s", "响应超时：%1 秒内未收到状态和响应头").arg(timeouts.connectMs / 1000.0);
    case Cut::Inactivity:
        return tx("Response timed out: no data for %1 s", "响应超时：%1 秒内未收到数据").arg(timeouts.inactivityMs / 1000.0);
    case Cut::Closed: return tx("Request cancelled: the service was closed", "请求已取消：服务已关闭");
    case Cut::None: break;
    }
    return QString();
}

QString WholeReply::closedEarlyText() { return tx("The connection closed before the reply was complete", "回复未完成时连接已关闭"); }

AIStreamConnection* WholeReply::start(const AIHttpRequest& request, AIHttpTimeouts timeouts, WholeReplyCaps caps)
{
    HttpResponseLimits limits;
    limits.maxBodyBytes = caps.acceptedBytes;
    limits.maxRefusalBodyBytes = caps.refusalBytes;
    limits.refusesDeclaredPastCap = !caps.keepsStart;
    auto* connection = new AIStreamConnection(request, timeouts, limits);
    connection->setAcceptsCompressed(true);
    connection->start();
    return connection;
}

namespace {
// The room a body is given before it grows past the first piece. Grown by doubling, a body would
// at each step be copied into a block twice its size while the old one is still held; given its
// room at once, the pages it does not fill are never touched. The room is the declared length
// where the bytes are the body's, else the cap once the body passes a megabyte.
qsizetype roomFor(const AIStreamConnection& c, qsizetype held, qsizetype more)
{
    constexpr qsizetype kSmall = 1024 * 1024;
    const qint64 cap = c.bodyCap();
    bool known = false;
    const qint64 declared = c.header("Content-Length").trimmed().toLongLong(&known);
    if (known && c.header("Content-Encoding").trimmed().isEmpty() && c.header("Transfer-Encoding").trimmed().isEmpty())
        return qsizetype(std::clamp<qint64>(declared, 0, cap));
    return held + more > kSmall ? qsizetype(cap) : 0;
}
}

QCoro::Task<WholeReply> WholeReply::read(QPointer<AIStreamConnection> connection, Sink sink)
{
    WholeReply out;
    bool sunk = false; // the sink refused a piece
    while (connection) {
        if (connection->bodyAvailable() > 0) {
            QByteArray piece = connection->takeBody();
            const int status = connection->status();
            if (sink && status >= 200 && status < 300) {
                if (!sunk && !sink(piece)) {
                    sunk = true;
                    connection->abort(AIStreamConnection::Cut::Closed);
                }
                continue;
            }
            if (const qsizetype room = roomFor(*connection, out.body.size(), piece.size()); out.body.capacity() < room) out.body.reserve(room);
            out.body += piece;
            continue;
        }
        if (connection->isFinished()) break;
        co_await connection->next();
    }
    if (!connection) {
        out.failure = tx("Request cancelled", "请求已取消");
        co_return out;
    }
    out.status = connection->status();
    out.headers = connection->headers();
    out.cut = connection->cut();
    if (sunk) {
        out.failure = tx("The body could not be taken", "回复内容无法接收");
    } else if (out.cut != AIStreamConnection::Cut::None) {
        out.failure = cutText(out.cut, connection->timeouts());
    } else if (connection->tooLarge() && out.status >= 300) {
        // Its start is the refusal's answer.
        out.refusalCut = true;
    } else if (!connection->error().isEmpty()) {
        out.tooLarge = connection->tooLarge();
        out.failure = connection->error();
    }
    // What came of an answer that is not whole is nobody's to take; one cut at its cap keeps
    // its start, which is whole as far as it goes, for the callers that show a page's start.
    if (!out.failure.isEmpty() && !out.tooLarge && out.accepted()) out.body.clear();
    co_return out;
}

QCoro::Task<WholeReply> WholeReply::fetch(AIHttpRequest request, AIHttpTimeouts timeouts, WholeReplyCaps caps, Redirects rule,
                                          QPointer<QObject> owner)
{
    return exchange(std::move(request), timeouts, caps, rule, std::move(owner), {}, 0);
}

QCoro::Task<WholeReply> WholeReply::fetchInto(AIHttpRequest request, AIHttpTimeouts timeouts, WholeReplyCaps caps, Redirects rule,
                                              Sink sink, int deadlineMs)
{
    return exchange(std::move(request), timeouts, caps, rule, {}, std::move(sink), deadlineMs);
}

QCoro::Task<WholeReply> WholeReply::exchange(AIHttpRequest request, AIHttpTimeouts timeouts, WholeReplyCaps caps, Redirects rule,
                                             QPointer<QObject> owner, Sink sink, int deadlineMs)
{
    // The whole call's deadline, over every hop.
    QDeadlineTimer deadline = deadlineMs > 0 ? QDeadlineTimer(deadlineMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    for (int hops = 0;; ++hops) {
        const QString scheme = request.url.scheme().toLower();
        if (!request.url.isValid() || request.url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            WholeReply refused;
            refused.failure = tx("Only http and https addresses can be used: %1", "只能使用 http 和 https 地址: %1")
                                  .arg(request.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
            co_return refused;
        }
        // Deleted from the event loop: the connection ends inside its own socket's signals,
        // which is where this call goes on.
        if (deadline.hasExpired()) {
            WholeReply late;
            late.failure = tx("The download took too long", "下载耗时过长");
            co_return late;
        }
        LaterPtr<AIStreamConnection> connection(start(request, timeouts, caps));
        if (owner)
            QObject::connect(owner, &QObject::destroyed, connection.get(),
                             [c = connection.get()] { c->abort(AIStreamConnection::Cut::Closed); });
        // The timer's own signal may be where this call goes on: it goes with deleteLater.
        auto late = std::make_shared<bool>(false);
        LaterPtr<QTimer> limit(new QTimer);
        if (!deadline.isForever()) {
            limit->setSingleShot(true);
            QObject::connect(limit.get(), &QTimer::timeout, connection.get(), [c = connection.get(), late] {
                *late = true;
                c->abort(AIStreamConnection::Cut::Closed);
            });
            limit->start(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        WholeReply reply = co_await read(connection.get(), sink);
        limit->stop();
        if (*late) reply.failure = tx("The download took too long", "下载耗时过长");
        const QByteArray location = reply.header("Location");
        if (rule == Redirects::None || !AIHttpClient::isRedirect(reply.status) || location.isEmpty() || !reply.failure.isEmpty())
            co_return reply;
        const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
        if (rule == Redirects::SameOrigin && !KeyedRequest::sameOrigin(request.url, target)) {
            WholeReply refused;
            refused.failure = KeyedRequest::refusalText(target);
            refused.redirectRefused = true;
            co_return refused;
        }
        QString why;
        std::optional<AIHttpRequest> next = hops < kMaxRedirects ? AIHttpClient::redirectOf(request, 0, reply.status, location, {}, &why)
                                                                 : std::nullopt;
        if (!next) {
            WholeReply refused;
            refused.failure = why.isEmpty() ? tx("Too many redirects", "重定向次数过多") : why;
            co_return refused;
        }
        request = std::move(*next);
    }
}
