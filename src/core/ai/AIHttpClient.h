#pragma once
// The HTTP client under every provider service, over our own HTTP/1.1 reader on the UI thread
// (AIStreamConnection): whole replies (WholeReply: taken only when they came whole) and streamed
// ones, both with a connect time-out, a deadline for the status and headers (the connect
// time-out's value), an inactivity time-out (a reply that keeps sending never times out), the
// providers' retry of busy replies (503, 429), error texts that never carry a key, and
// http/https only. Both follow redirects the same way: a few times, never from https to http,
// and without the request's credentials (key headers, key parameters) once the address leaves
// the origin they were given for.
#include "core/ai/HttpResponseParser.h"
#include "core/ai/SseLineSplitter.h"
#include "core/common/SignalWait.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>

struct AIHttpTimeouts {
    int connectMs = 30000;     // until the request is on the wire (TLS included), and again
                               // from then until the status line and headers are in
    int inactivityMs = 300000; // longest silence of a reply under way
};

// What a reply may hold. A whole reply is a JSON answer; a streamed one is read as it goes,
// under the reader's own cap (HttpResponseLimits).
struct AIHttpCaps {
    static constexpr qint64 kWholeBodyBytes = qint64(64) * 1024 * 1024;
    // Of a refusal, only the start is kept: it carries the provider's message.
    static constexpr qint64 kErrorBodyBytes = 1024 * 1024;
    // One line of a streamed reply (one event) is no larger than a whole answer.
    static constexpr qint64 kLineBytes = kWholeBodyBytes;
    // A list of models is some kilobytes, a large one a megabyte or two; parsed, each of its
    // small entries costs many times its size.
    static constexpr qint64 kModelListBytes = qint64(16) * 1024 * 1024;
};

// Process-wide defaults; tests shorten them.
class AIHttpSettings {
public:
    static AIHttpTimeouts timeouts();
    static void setTimeouts(AIHttpTimeouts t);
    // First pause of the 503 retry; each further pause is 1.5 times the one before.
    static int retryBaseDelayMs();
    static void setRetryBaseDelayMs(int ms);
    // The caps of a streamed reply's head and body.
    static HttpResponseLimits streamLimits();
    static void setStreamLimits(HttpResponseLimits limits);
    // The cap of an accepted whole reply (AIHttpCaps::kWholeBodyBytes; tests lower it).
    static qint64 wholeBodyBytes();
    static void setWholeBodyBytes(qint64 bytes);
};

struct AIHttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Of a whole reply: the cap of an accepted body when lower than the client's (0: the client's).
    qint64 maxWholeBytes = 0;
};

struct AIHttpResponse {
    int status = 0;          // 0 when no reply arrived
    QByteArray body;
    QString transportError;  // why no (complete) reply arrived; empty otherwise
    bool ok() const { return transportError.isEmpty() && status >= 200 && status < 300; }
};

class AIHttpClient;
class AIReplyWaker;
class AIStreamConnection;

// A reply being read as it arrives. Its status is known when it is handed out.
class AIHttpStream {
public:
    ~AIHttpStream();
    AIHttpStream(const AIHttpStream&) = delete;
    AIHttpStream& operator=(const AIHttpStream&) = delete;

    int status() const { return status_; }
    // The next bytes of the body; nullopt once the body has ended (see error()).
    QCoro::Task<std::optional<QByteArray>> read();
    // The rest of the body.
    QCoro::Task<QByteArray> readAll();
    // The next lines of a server-sent-event body as they complete (the unfinished last line
    // at its end); nullopt once that last batch was handed out. Not to be mixed with read().
    QCoro::Task<std::optional<QStringList>> readLines();
    // The same lines as UTF-8 bytes (SseLineSplitter::feedBytes). Not to be mixed with the others.
    QCoro::Task<std::optional<QList<QByteArray>>> readByteLines();
    // After the end: why the body stopped short (transport failure, time-out), or "".
    QString error() const;
    // Stops reading and drops the connection.
    void cancel();

private:
    friend class AIHttpClient;
    AIHttpStream(std::shared_ptr<AIHttpClient> client, AIStreamConnection* connection, AIHttpRequest request);
    std::shared_ptr<AIHttpClient> client_;
    QPointer<AIStreamConnection> connection_;
    AIHttpRequest request_;
    int status_ = 0;
    // Refuses the rest of the stream when the line under way has passed its cap.
    bool lineTooLong();
    SseLineSplitter lines_;
    bool linesDone_ = false;
    QString lineError_;
};

class AIHttpClient : public QObject, public std::enable_shared_from_this<AIHttpClient> {
    Q_OBJECT
public:
    // `secrets`: values that must never appear in an error text or a log line.
    static std::shared_ptr<AIHttpClient> create(QStringList secrets,
                                                AIHttpTimeouts timeouts = AIHttpSettings::timeouts());
    ~AIHttpClient() override;

    // A busy reply (503, or 429 "too many requests") sent again with `retry503`: up to kRetries
    // more times, after pauses of the base delay times 1.5 to the power of the retry's number,
    // or longer where the reply's Retry-After asks for it; one that asks for more than
    // kMaxRetryAfterMs is not sent again (its answer stands).
    static constexpr int kRetries = 3;
    static constexpr qint64 kMaxRetryAfterMs = 30000;
    // The pause before retry number `retry` (from 0) of a reply carrying `retryAfter` (seconds
    // or an HTTP date; empty when absent), or nullopt when it asks for too long a wait.
    static std::optional<qint64> retryPauseMs(int retry, const QByteArray& retryAfter);
    // The whole reply (at most AIHttpSettings::wholeBodyBytes(); of a refusal, its first
    // kErrorBodyBytes), taken only when it came whole. Never throws: failures are in the response.
    QCoro::Task<AIHttpResponse> send(AIHttpRequest request, bool retry503 = false);
    // A reply to read as it arrives; completes once its status is known. Never throws.
    // On failure the stream is null and `failure` holds the response (status or transport).
    QCoro::Task<std::unique_ptr<AIHttpStream>> open(AIHttpRequest request, bool retry503,
                                                    AIHttpResponse* failure);
    // `open` that also refuses a reply whose status is not 2xx: then the stream is null and
    // `failure` holds that status with the start of its body (kErrorBodyBytes). Never throws.
    QCoro::Task<std::unique_ptr<AIHttpStream>> openAccepted(AIHttpRequest request, bool retry503,
                                                            AIHttpResponse* failure);

    // Cuts off every request under way.
    void abortAll();
    // Refuses further requests; `abortRunning` also cuts off those under way.
    void close(bool abortRunning);

    // `text` with every secret and every "key=" query value masked.
    QString mask(const QString& text) const;
    // The error text for a response that failed: status and body, or the transport cause.
    QString failureText(const AIHttpRequest& request, const AIHttpResponse& response) const;
    // After a stream has ended: the error text when its body stopped short, or "".
    QString cutText(const AIHttpRequest& request, const AIHttpStream& stream) const;

    static QString maskSecrets(const QString& text, const QStringList& secrets);
    // The redirect rule of every request that carries credentials and follows its redirects
    // itself: whether `status` is a redirect to follow, and the request a redirect (`status`,
    // `location`) of `from` asks for after `hops` redirects followed, or nullopt with `why` set
    // when it is refused. Once the address leaves its origin, the new request carries none of
    // `secrets` (in any header or address parameter), no Authorization or Cookie header, no
    // parameter named as a key and none of `credentialHeaders`.
    static bool isRedirect(int status);
    static std::optional<AIHttpRequest> redirectOf(const AIHttpRequest& from, int hops, int status, const QByteArray& location,
                                                   const QStringList& secrets, QString* why,
                                                   const QList<QByteArray>& credentialHeaders = {});
    // "sk-abcdef...wxyz"; "" under 13 characters.
    static QString maskKey(const QString& key);

private:
    AIHttpClient(QStringList secrets, AIHttpTimeouts timeouts);
    friend class AIHttpStream;
    // One exchange started (for a whole reply: asking for a compressed body, under the whole
    // reply's caps); null with `why` set when the address may not be fetched. Then the
    // exchange with its redirects followed, and the attempts with the busy retry.
    AIStreamConnection* startStream(const AIHttpRequest& request, QString* why, bool whole);
    QCoro::Task<AIStreamConnection*> exchangeStream(AIHttpRequest request, QString* why, bool whole);
    QCoro::Task<AIStreamConnection*> attemptStream(AIHttpRequest request, bool retry503, QString* why, bool whole = false);
    QString streamErrorOf(const AIStreamConnection* connection) const;
    // The request a redirect (`status`, `location`) of `from` asks for after `hops` redirects
    // followed, or nullopt with `why` set when it is refused.
    std::optional<AIHttpRequest> redirected(const AIHttpRequest& from, int hops, int status, const QByteArray& location,
                                            QString* why) const;

    QStringList secrets_;
    AIHttpTimeouts timeouts_;
    QList<QPointer<AIStreamConnection>> streams_;
    bool closed_ = false;
};

// Fires when a reply it watches makes progress or finishes; lets a coroutine wait for
// "more data or the end" with one co_await.
class AIReplySignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void fired();
};

// Resumes the one coroutine waiting on it at the reply's next sign (data, headers, its end or
// its destruction). Unlike a signal awaited afresh, it stays connected between waits, so a
// reply read piece by piece costs no connection per piece. A sign while nobody waits is
// dropped: the reader looks at the reply before it waits.
class AIReplyWaker : public SignalWaker {
public:
    explicit AIReplyWaker(QNetworkReply* reply);
};
