#pragma once
// The one way a whole body is read, for every client that takes one (the provider clients'
// whole replies, speech, recognition, photo search, the page fetchers, the hub and the
// browser's downloads): over our own HTTP/1.1 reader (AIStreamConnection), which knows where a
// body ends, never over QNetworkAccessManager, which reports a body cut in its chunks or before
// its declared length as complete now and then (Qt 6.4, for some cuts every time when the body
// is compressed).
//
// A body is taken only when it came whole: its declared length reached, its last chunk and
// trailers read, its gzip or deflate stream ended. Anything else fails with the cause, and
// nothing of it is handed on. Under caps: an accepted (2xx) body past its cap, or declaring a
// length past it, fails as too large, held to the cap as it expands; of any other status only
// the start is kept (it carries the server's message). What the peer sends beyond waits in the
// kernel, so a body holds at most its cap and about a megabyte more.
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIStreamConnection.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <utility>

struct WholeReplyCaps {
    qint64 acceptedBytes; // a 2xx body past this fails as too large
    qint64 refusalBytes;  // of any other status only this much is kept
    // A 2xx body past its cap keeps what came up to it, even when it declared its length past
    // the cap (a page whose start is of use), rather than being refused on its head.
    bool keepsStart = false;
};

class WholeReply {
public:
    int status = 0; // 0: no HTTP answer came
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body; // whole; of a refusal its start; of an answer past its cap what came up to it
    // Why no whole answer came (a transport failure, a time-out, a cut, a body past its cap),
    // unmasked; "" when it came whole. A refusal cut to its start is no failure.
    QString failure;
    AIStreamConnection::Cut cut = AIStreamConnection::Cut::None; // a time-out or a close of ours ended it
    bool tooLarge = false;   // an accepted body passed its cap
    bool refusalCut = false; // a refusal's body was cut to its start
    bool redirectRefused = false; // a redirect elsewhere was not followed (the failure says where)

    bool timedOut() const;
    bool accepted() const { return status >= 200 && status < 300; }
    // The first value of a header, case-insensitive; empty when absent.
    QByteArray header(const QByteArray& name) const;

    // Which redirects `fetch` follows by itself (at most kMaxRedirects): none (the reply is
    // the redirect), those within the request's origin (requests that carry a key; a redirect
    // elsewhere fails the call before anything goes there), or any to http or https that is
    // not from https to http (addresses a user typed).
    enum class Redirects { None, SameOrigin, NoLessSafe };
    static constexpr int kMaxRedirects = 10;

    // One request and its redirects as `rule` says; cut off ("Request cancelled") once `owner`,
    // when given, is destroyed. Never throws.
    static QCoro::Task<WholeReply> fetch(AIHttpRequest request, AIHttpTimeouts timeouts, WholeReplyCaps caps,
                                         Redirects rule = Redirects::None, QPointer<QObject> owner = {});
    // The same with an accepted body handed to `sink` piece by piece as it comes, none of it
    // kept here (a download written to a file as it arrives); the body is whole only where the
    // reply says so. `sink` answering false, or `deadlineMs` passing (0: none), ends the call.
    using Sink = std::function<bool(const QByteArray& piece)>;
    static QCoro::Task<WholeReply> fetchInto(AIHttpRequest request, AIHttpTimeouts timeouts, WholeReplyCaps caps, Redirects rule,
                                             Sink sink, int deadlineMs = 0);

    // The parts AIHttpClient puts its redirects and retries between: a started connection that
    // asks for a compressed body under `caps`, and its reply read whole once its head has come.
    static AIStreamConnection* start(const AIHttpRequest& request, AIHttpTimeouts timeouts, WholeReplyCaps caps);
    static QCoro::Task<WholeReply> read(QPointer<AIStreamConnection> connection, Sink sink = {});

    // The text of a time-out or close of ours.
    static QString cutText(AIStreamConnection::Cut cut, AIHttpTimeouts timeouts);
    // "The connection closed before the reply was complete".
    static QString closedEarlyText();

private:
    static QCoro::Task<WholeReply> exchange(AIHttpRequest request, AIHttpTimeouts timeouts, WholeReplyCaps caps, Redirects rule,
                                            QPointer<QObject> owner, Sink sink, int deadlineMs);
};
