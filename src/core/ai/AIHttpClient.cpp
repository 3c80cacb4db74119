/*
 * Runs HTTP exchanges for callers that want either a whole reply or a body read piece by piece. A
 * request passes from send() or open() through attemptStream (busy retries) and exchangeStream
 * (redirects) to startStream, which checks the address and starts one connection. send() then
 * reads it to its end, while open() wraps it in an AIHttpStream that owns the connection and keeps
 * the client alive. The client remembers its connections so that closing can abort them, and its
 * secrets so that error texts are masked. Settings shared by the clients sit in the globals below.
 */
#include "core/ai/AIHttpClient.h"

#include "core/ai/AIErrorText.h"
#include "core/ai/AIStreamConnection.h"
#include "core/ai/WholeReply.h"

#include "core/common/Json.h"
#include "core/common/JsonInput.h"
#include "core/common/SleepAtLeast.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// A client copies its time-outs when it is created, so a later change does not reach it; the other
// three values are read again as requests run.
AIHttpTimeouts g_timeouts;
int g_retryBaseDelayMs = 500;
HttpResponseLimits g_streamLimits;
qint64 g_wholeBodyBytes = AIHttpCaps::kWholeBodyBytes;
// The comma expression makes registration run as this constant is initialised. The reset repeats
// the 500 above, so the two must change together.
const bool registered = (TestReset::add([] {
    g_timeouts = AIHttpTimeouts{};
    g_retryBaseDelayMs = 500;
    g_streamLimits = HttpResponseLimits{};
    g_wholeBodyBytes = AIHttpCaps::kWholeBodyBytes;
}), true);

bool accepted(int status) { return status >= 200 && status < 300; }

bool isRedirectStatus(int status) { return AIHttpClient::isRedirect(status); }

}

AIHttpTimeouts AIHttpSettings::timeouts() { return g_timeouts; }
void AIHttpSettings::setTimeouts(AIHttpTimeouts t) { g_timeouts = t; }
int AIHttpSettings::retryBaseDelayMs() { return g_retryBaseDelayMs; }
void AIHttpSettings::setRetryBaseDelayMs(int ms) { g_retryBaseDelayMs = ms; }
HttpResponseLimits AIHttpSettings::streamLimits() { return g_streamLimits; }
void AIHttpSettings::setStreamLimits(HttpResponseLimits limits) { g_streamLimits = limits; }
qint64 AIHttpSettings::wholeBodyBytes() { return g_wholeBodyBytes; }
void AIHttpSettings::setWholeBodyBytes(qint64 bytes) { g_wholeBodyBytes = bytes; }

std::shared_ptr<AIHttpClient> AIHttpClient::create(QStringList secrets, AIHttpTimeouts timeouts)
{
    return std::shared_ptr<AIHttpClient>(new AIHttpClient(std::move(secrets), timeouts));
}

AIHttpClient::AIHttpClient(QStringList secrets, AIHttpTimeouts timeouts)
    : timeouts_(timeouts)
{
    for (const QString& s : secrets)
        if (!s.isEmpty()) secrets_ << s;
    // Longest secrets first, so a key that contains another is masked whole.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

// Running coroutines and open streams hold the client by shared_ptr, so this runs only once none
// of them is left; no copy of the list is needed here, unlike in abortAll().
AIHttpClient::~AIHttpClient()
{
    for (const auto& c : streams_)
        if (c) c->abort(AIStreamConnection::Cut::Closed);
}

QString AIHttpClient::maskKey(const QString& key)
{
    // Eight leading and four trailing characters are shown, so a key of 12 or fewer would appear
    // whole. The empty result tells callers to print "***" instead.
    if (key.size() < 13) return QString();
    return key.left(8) + QStringLiteral("...") + key.right(4);
}

QString AIHttpClient::mask(const QString& text) const
{
    return maskSecrets(text, secrets_);
}

// Masks in two passes: first the given values wherever they occur, then whatever stands as the
// value of a key parameter, even if it is not among the secrets.
QString AIHttpClient::maskSecrets(const QString& text, const QStringList& secrets)
{
    // Values too short to be a real key would only garble the text.
    QStringList sorted;
    for (const QString& s : secrets)
        if (s.size() >= 5) sorted << s;
    // Static callers may pass the list in any order, so it is sorted here too. With "abcde"
    // replaced before "abcdefgh", the longer one would no longer be found and its "fgh" would stay
    // readable.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString& s : sorted) {
        const QString shown = maskKey(s);
        out.replace(s, shown.isEmpty() ? QStringLiteral("***") : shown);
    }
    // Group 1 is the delimiter and the name (key, apikey, api_key), group 2 the value up to the
    // next "&", space or quote. Only group 2 is replaced.
    static const QRegularExpression keyParam(QStringLiteral("([?&](?:api_?)?key=)([^&\\s\"']+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The text is rebuilt around each value: for "?key=abc&x=1" it takes "?key=", then "***", and
    // the tail "&x=1" after the loop.
    QString result;
    qsizetype last = 0;
    auto it = keyParam.globalMatch(out);
    while (it.hasNext()) {
        const auto m = it.next();
        result += out.mid(last, m.capturedStart(2) - last);
        // A value the first pass has already masked comes out unchanged: "sk-abcde...wxyz" has 15
        // characters and keeps the same first 8 and last 4.
        const QString shown = maskKey(m.captured(2));
        result += shown.isEmpty() ? QStringLiteral("***") : shown;
        last = m.capturedEnd(2);
    }
    result += out.mid(last);
    return result;
}

QString AIHttpClient::failureText(const AIHttpRequest& request, const AIHttpResponse& response) const
{
    // A user name and password in the address are left out here, since mask() knows only the
    // secrets and key parameters.
    const QString where = QString::fromLatin1(request.method) + QLatin1Char(' ')
                          + request.url.toString(QUrl::RemoveUserInfo);
    QString text;
    // Status 0 means no status line arrived, so no number is printed. A transport error with a
    // status is a reply that broke off later; without a transport error the body explains the
    // refusal.
    if (!response.transportError.isEmpty() && response.status == 0) {
        text = QStringLiteral("Response error: %1: %2").arg(where, response.transportError);
    } else if (!response.transportError.isEmpty()) {
        text = QStringLiteral("Response error: %1: status code %2: %3")
                   .arg(where).arg(response.status).arg(response.transportError);
    } else {
        text = QStringLiteral("Unsuccessful response: %1: status code %2, body: %3")
                   .arg(where).arg(response.status).arg(AIErrorText::bodyShown(response.body));
    }
    // Masking comes last, over the finished text, because the address, the transport cause and the
    // body can each repeat a key.
    return mask(text);
}

// Poses the cut as a transport error so that failureText words and masks it. The status is not 0
// here, as open() hands out no stream without one.
QString AIHttpClient::cutText(const AIHttpRequest& request, const AIHttpStream& stream) const
{
    const QString cut = stream.error();
    if (cut.isEmpty()) return QString();
    AIHttpResponse res;
    res.status = stream.status();
    res.transportError = cut;
    return failureText(request, res);
}

QString AIHttpClient::streamErrorOf(const AIStreamConnection* connection) const
{
    // A cut made on this side (time-out, close) takes precedence over the connection's own error
    // and is worded with this client's time-outs.
    if (connection->cut() != AIStreamConnection::Cut::None) return WholeReply::cutText(connection->cut(), timeouts_);
    return mask(connection->error());
}

namespace {
// Counts redirects followed, not requests: five are followed, so one exchange sends at most six
// requests and a sixth redirect is refused.
constexpr int kMaxRedirects = 5;

// Deletion waits for the event loop, because the caller may be a coroutine resumed from inside one
// of the connection's own calls. Pointers to it therefore stay non-null for a while after the
// drop.
void dropStream(AIStreamConnection* connection)
{
    if (!connection) return;
    connection->drop();
    connection->deleteLater();
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& u) { return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && port(a) == port(b);
}

}

// Returns null only with `why` set. The connection it returns belongs to the caller, who must drop
// it; streams_ merely watches it.
AIStreamConnection* AIHttpClient::startStream(const AIHttpRequest& request, QString* why, bool whole)
{
    // Each redirect hop and each retry passes here again, so close() also stops a request that is
    // between two connections.
    if (closed_) {
        *why = tx("Request cancelled: the service was closed", "请求已取消：服务已关闭");
        return nullptr;
    }
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *why = tx("Only http and https addresses can be used: %1", "只能使用 http 和 https 地址: %1")
                   .arg(mask(request.url.toString(QUrl::RemoveUserInfo)));
        return nullptr;
    }
    AIStreamConnection* connection = nullptr;
    if (whole) {
        // A request can lower the cap but not raise it: with a client cap of 64 MB, 16 MB gives
        // 16, 100 MB gives 64, and 0 gives 64.
        const qint64 cap = request.maxWholeBytes > 0 ? std::min(request.maxWholeBytes, AIHttpSettings::wholeBodyBytes())
                                                     : AIHttpSettings::wholeBodyBytes();
        connection = WholeReply::start(request, timeouts_, {cap, AIHttpCaps::kErrorBodyBytes});
    } else {
        connection = new AIStreamConnection(request, timeouts_, AIHttpSettings::streamLimits());
        connection->start();
    }
    // Finished and destroyed connections are cleared out at each start, which keeps the list from
    // growing with the client's age.
    streams_.removeIf([](const QPointer<AIStreamConnection>& c) { return c.isNull() || c->isFinished(); });
    streams_ << connection;
    return connection;
}

bool AIHttpClient::isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<AIHttpRequest> AIHttpClient::redirected(const AIHttpRequest& from, int hops, int status,
                                                      const QByteArray& location, QString* why) const
{
    return redirectOf(from, hops, status, location, secrets_, why);
}

// Checks the hop count and the target first, then copies the request and takes away what the new
// address may not receive. `why` is written only on refusal and must not be null.
std::optional<AIHttpRequest> AIHttpClient::redirectOf(const AIHttpRequest& from, int hops, int status, const QByteArray& location,
                                                      const QStringList& givenSecrets, QString* why,
                                                      const QList<QByteArray>& credentialHeaders)
{
    QStringList secrets;
    // Every text contains the empty string, so an empty secret would make holdsSecret strip every
    // header and query parameter.
    for (const QString& s : givenSecrets)
        if (!s.isEmpty()) secrets << s;
    const auto mask = [&](const QString& text) { return maskSecrets(text, secrets); };
    if (hops >= kMaxRedirects) {
        *why = tx("Too many redirects", "重定向次数过多");
        return std::nullopt;
    }
    QUrl target = from.url.resolved(QUrl::fromEncoded(location));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *why = tx("Only http and https addresses can be used: %1", "只能使用 http 和 https 地址: %1")
                   .arg(mask(target.toString(QUrl::RemoveUserInfo)));
        return std::nullopt;
    }
    // Never from an encrypted address to a plain one.
    if (from.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme == QLatin1String("http")) {
        *why = tx("Insecure redirect", "不安全的重定向");
        return std::nullopt;
    }
    // Method, headers and body carry over unless removed below, so a 307 or 308 repeats a POST
    // with its body. The result is the `from` of the next hop: a header dropped once does not
    // return, even if a later hop leads back to the first origin.
    AIHttpRequest next = from;
    // As browsers (and QNetworkAccessManager) do: "see other" and a moved POST go on as GET.
    if (status == 303 ? from.method != "HEAD" : ((status == 301 || status == 302) && from.method == "POST")) {
        next.method = "GET";
        next.body.clear();
        // With the body gone, a header describing its type would be wrong.
        next.headers.removeIf([](const std::pair<QByteArray, QByteArray>& h) {
            return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    // Credentials stay with the origin they were given for: the headers that carry them, and
    // any parameter of the new address that names or holds a key.
    if (!sameOrigin(from.url, target)) {
        // Looks for the secret inside the value, so "Bearer " followed by a key is caught as well.
        const auto holdsSecret = [&](const QString& value) {
            return std::any_of(secrets.begin(), secrets.end(), [&](const QString& s) { return value.contains(s); });
        };
        // A header goes if its name is a known credential, if the caller listed it, or if its
        // value, raw or percent-decoded, holds a secret. The last test catches keys sent under a
        // provider's own header name.
        next.headers.removeIf([&](const std::pair<QByteArray, QByteArray>& h) {
            for (const char* credential : {"Authorization", "Proxy-Authorization", "Cookie"})
                if (h.first.compare(credential, Qt::CaseInsensitive) == 0) return true;
            for (const QByteArray& credential : credentialHeaders)
                if (h.first.compare(credential, Qt::CaseInsensitive) == 0) return true;
            // A secret beyond ASCII goes as UTF-8.
            for (const QByteArray& value : {h.second, QByteArray::fromPercentEncoding(h.second)})
                if (holdsSecret(QString::fromLatin1(value)) || holdsSecret(QString::fromUtf8(value))) return true;
            return false;
        });
        if (target.hasQuery()) {
            // Anchored at both ends: "key", "api-key" and "access_token" match, "keyboard" does
            // not.
            static const QRegularExpression keyName(QStringLiteral("^(api[_-]?)?key$|^access[_-]?token$"),
                                                    QRegularExpression::CaseInsensitiveOption);
            // Split while still encoded, so a "%26" inside a value does not break it in two. Names
            // and values are decoded only for the test; the kept items go back in their encoded
            // form.
            const QStringList items = target.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
            QStringList kept;
            for (const QString& item : items) {
                const QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toLatin1());
                const QString value = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 1).toLatin1());
                if (!keyName.match(name).hasMatch() && !holdsSecret(value)) kept << item;
            }
            // The query is rewritten only if something was removed, so an untouched address keeps
            // its exact spelling. A null string also removes the "?".
            if (kept.size() != items.size()) {
                if (kept.isEmpty()) target.setQuery(QString());
                else target.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
            }
        }
    }
    next.url = target;
    return next;
}

// The request is taken by value because the coroutine outlives the call expression; `why` must
// stay valid until the task completes.
QCoro::Task<AIStreamConnection*> AIHttpClient::exchangeStream(AIHttpRequest request, QString* why, bool whole)
{
    // Keeps the client alive across the waits below, even if its last outside owner lets go
    // meanwhile.
    auto self = shared_from_this();
    AIHttpRequest current = std::move(request);
    for (int hops = 0;; ++hops) {
        // A QPointer, since the connection may be destroyed while this coroutine is suspended; it
        // is tested again after each wait.
        QPointer<AIStreamConnection> connection = startStream(current, why, whole);
        if (!connection) co_return nullptr;
        while (connection && !connection->headersKnown() && !connection->isFinished()) co_await connection->next();
        if (!connection) co_return nullptr;
        const int status = connection->status();
        // Copied out before the connection is dropped below.
        const QByteArray location = connection->header("Location");
        // A redirect status without a Location leads nowhere, so it is handed out as an ordinary
        // reply, as is a connection that ended with status 0.
        if (!isRedirectStatus(status) || location.isEmpty()) co_return connection.data();
        std::optional<AIHttpRequest> next = redirected(current, hops, status, location, why);
        dropStream(connection);
        if (!next) co_return nullptr;
        current = std::move(*next);
    }
}

std::optional<qint64> AIHttpClient::retryPauseMs(int retry, const QByteArray& retryAfter)
{
    // With the base of 500 ms the pauses are 500, 750 and 1125 ms.
    const qint64 scheduled = qint64(AIHttpSettings::retryBaseDelayMs() * std::pow(1.5, retry));
    const QByteArray value = retryAfter.trimmed();
    if (value.isEmpty()) return scheduled;
    // Stays -1 when nothing readable was asked for, and then loses to the schedule in the final
    // max.
    qint64 askedMs = -1;
    bool number = false;
    const qint64 seconds = value.toLongLong(&number);
    if (number && seconds >= 0) {
        // Compared before multiplying, so a huge number cannot overflow. "20" gives 20000 and is
        // waited for; "40" gives 40000 and is refused below; 50000 seconds becomes 30001, which is
        // refused too.
        askedMs = seconds > kMaxRetryAfterMs ? kMaxRetryAfterMs + 1 : seconds * 1000;
    } else {
        // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
        QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(value), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        // The pattern takes "GMT" as plain letters, so the parsed time counts as local; this
        // relabels it as UTC without shifting the clock reading.
        when.setTimeZone(QTimeZone::utc());
        if (!when.isValid()) when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
        // A date that cannot be read asks for nothing.
        if (when.isValid()) askedMs = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when));
    }
    if (askedMs > kMaxRetryAfterMs) return std::nullopt;
    // Retry-After can lengthen the scheduled pause but not shorten it; a date already past counts
    // as 0.
    return std::max(scheduled, askedMs);
}

// Each retry starts again from the original address, with a fresh count of redirects.
QCoro::Task<AIStreamConnection*> AIHttpClient::attemptStream(AIHttpRequest request, bool retry503, QString* why, bool whole)
{
    auto self = shared_from_this();
    for (int retry = 0;; ++retry) {
        AIStreamConnection* connection = co_await exchangeStream(request, why, whole);
        if (!connection) co_return nullptr;
        const int status = connection->status();
        // When the retries are used up or the client is closed, the busy reply itself is returned,
        // so the caller still sees its status and body.
        if (!retry503 || (status != 503 && status != 429) || retry >= kRetries || closed_) co_return connection;
        const std::optional<qint64> pause = retryPauseMs(retry, connection->header("Retry-After"));
        if (!pause) co_return connection;
        dropStream(connection);
        // The peer counts the time it asked for: a coarse timer could come back too soon.
        co_await sleepAtLeast(std::chrono::milliseconds(*pause));
    }
}

QCoro::Task<AIHttpResponse> AIHttpClient::send(AIHttpRequest request, bool retry503)
{
    auto self = shared_from_this();
    QString why;
    // `whole` is true here, which gives the connection the whole-reply caps; open() leaves it
    // false.
    AIStreamConnection* connection = co_await attemptStream(request, retry503, &why, true);
    AIHttpResponse res;
    if (!connection) {
        res.transportError = why;
        co_return res;
    }
    WholeReply reply = co_await WholeReply::read(connection);
    dropStream(connection);
    res.status = reply.status;
    res.body = std::move(reply.body);
    // A refusal with a body is the provider's answer, not a transport failure; so is one whose
    // body was cut to its start.
    if (!reply.failure.isEmpty()) res.transportError = mask(reply.failure);
    co_return res;
}

// A reply with any status other than 0, a 404 included, gives a stream and leaves `failure`
// untouched. `failure` must stay valid until the task completes.
QCoro::Task<std::unique_ptr<AIHttpStream>> AIHttpClient::open(AIHttpRequest request, bool retry503,
                                                              AIHttpResponse* failure)
{
    auto self = shared_from_this();
    QString why;
    AIStreamConnection* connection = co_await attemptStream(request, retry503, &why);
    if (!connection) {
        failure->transportError = why;
        co_return std::unique_ptr<AIHttpStream>();
    }
    if (connection->status() == 0) {
        failure->status = 0;
        failure->transportError = streamErrorOf(connection);
        // The cause must not stay empty: failureText would take the failure for a refusal and
        // print status code 0 with an empty body.
        if (failure->transportError.isEmpty())
            failure->transportError = tx("No reply", "没有响应");
        dropStream(connection);
        co_return std::unique_ptr<AIHttpStream>();
    }
    co_return std::unique_ptr<AIHttpStream>(new AIHttpStream(self, connection, std::move(request)));
}

// On refusal transportError stays empty, so failureText reports the status and body. The local
// stream drops its connection when the coroutine ends.
QCoro::Task<std::unique_ptr<AIHttpStream>> AIHttpClient::openAccepted(AIHttpRequest request, bool retry503,
                                                                      AIHttpResponse* failure)
{
    auto self = shared_from_this();
    std::unique_ptr<AIHttpStream> stream = co_await open(std::move(request), retry503, failure);
    if (!stream || accepted(stream->status())) co_return stream;
    failure->status = stream->status();
    // The start of the body holds the provider's message; the rest is not read.
    QByteArray body;
    while (body.size() < AIHttpCaps::kErrorBodyBytes) {
        const std::optional<QByteArray> piece = co_await stream->read();
        if (!piece) break;
        body += *piece;
    }
    // The last piece may carry the body past the cap.
    body.truncate(qsizetype(AIHttpCaps::kErrorBodyBytes));
    failure->body = std::move(body);
    co_return std::unique_ptr<AIHttpStream>();
}

void AIHttpClient::abortAll()
{
    // Works on a copy: an abort can resume a coroutine that calls startStream, which changes
    // streams_ during the loop.
    const auto streams = streams_;
    for (const auto& c : streams)
        if (c) c->abort(AIStreamConnection::Cut::Closed);
}

void AIHttpClient::close(bool abortRunning)
{
    // Set before aborting, so a coroutine resumed by the abort finds the client closed and neither
    // retries nor connects again. Nothing resets it.
    closed_ = true;
    if (abortRunning) abortAll();
}

AIHttpStream::AIHttpStream(std::shared_ptr<AIHttpClient> client, AIStreamConnection* connection, AIHttpRequest request)
    : client_(std::move(client)), connection_(connection), request_(std::move(request))
{
    // Copied, so that status() still answers after cancel() has let the connection go.
    status_ = connection->status();
}

AIHttpStream::~AIHttpStream()
{
    dropStream(connection_);
}

QCoro::Task<std::optional<QByteArray>> AIHttpStream::read()
{
    // From here on only this local pointer is used; it turns null if the connection is destroyed
    // during a wait.
    QPointer<AIStreamConnection> connection = connection_;
    while (connection) {
        // Bytes are looked for before the end, so what was buffered when the connection finished
        // is still delivered.
        if (connection->bodyAvailable() > 0) co_return connection->takeBody();
        if (connection->isFinished()) break;
        co_await connection->next();
    }
    // A complete body, a cut one and a cancelled one all end this way; error() tells them apart.
    co_return std::nullopt;
}

QCoro::Task<QByteArray> AIHttpStream::readAll()
{
    QByteArray all;
    while (true) {
        auto piece = co_await read();
        if (!piece) break;
        all += *piece;
    }
    co_return all;
}

// A piece that completes no line gives an empty list, which is not the end; only nullopt is.
QCoro::Task<std::optional<QStringList>> AIHttpStream::readLines()
{
    if (linesDone_) co_return std::nullopt;
    const std::optional<QByteArray> bytes = co_await read();
    if (bytes) {
        QStringList lines = lines_.feed(*bytes);
        // Lines completed by this piece are still handed out; the next call returns nullopt, and
        // error() gives the reason.
        if (lineTooLong()) linesDone_ = true;
        co_return lines;
    }
    // Set before the last batch is returned, so the call after it ends the sequence.
    linesDone_ = true;
    // A body cut short ends in the middle of a line that is not one.
    if (!error().isEmpty()) co_return QStringList();
    co_return lines_.finish();
}

// Shares the splitter and the end flag with readLines(), and treats an overlong line and a cut
// body the same way.
QCoro::Task<std::optional<QList<QByteArray>>> AIHttpStream::readByteLines()
{
    if (linesDone_) co_return std::nullopt;
    const std::optional<QByteArray> bytes = co_await read();
    if (bytes) {
        QList<QByteArray> lines = lines_.feedBytes(*bytes);
        if (lineTooLong()) linesDone_ = true;
        co_return lines;
    }
    linesDone_ = true;
    if (!error().isEmpty()) co_return QList<QByteArray>();
    co_return lines_.finishBytes();
}

bool AIHttpStream::lineTooLong()
{
    // Measures what the splitter still holds after a feed, that is, the line not yet ended.
    if (lines_.pendingBytes() <= AIHttpCaps::kLineBytes) return false;
    lineError_ = tx("A line of the reply is larger than %1 MB", "回复中的一行超过 %1 MB").arg(AIHttpCaps::kLineBytes / (1024 * 1024));
    // A fresh splitter lets go of the oversized partial line, so it cannot come out as a last
    // line.
    lines_ = SseLineSplitter();
    cancel();
    return true;
}

QString AIHttpStream::error() const
{
    // Asked first, because refusing a line also cancels the connection and would otherwise read as
    // "Request cancelled". A stream still running has no error yet.
    if (!lineError_.isEmpty()) return lineError_;
    if (!connection_) return tx("Request cancelled", "请求已取消");
    if (!connection_->isFinished()) return QString();
    return client_->streamErrorOf(connection_);
}

void AIHttpStream::cancel()
{
    dropStream(connection_);
    // Cleared by hand, as the dropped object lives on until the event loop deletes it and error()
    // would go on asking it.
    connection_.clear();
}

AIReplyWaker::AIReplyWaker(QNetworkReply* reply)
{
    watch(reply, &QNetworkReply::finished);
    watch(reply, &QNetworkReply::readyRead);
    watch(reply, &QNetworkReply::metaDataChanged);
    // A reply deleted before it finished would otherwise leave the coroutine waiting for good.
    watch(reply, &QObject::destroyed);
}
