#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

// Fetches a web page whose address a model chose. Only exact "http" and "https" addresses
// with a host; every address the host resolves to must be public (loopback, private,
// link-local, unique-local, shared, multicast and unspecified ones are refused); redirects
// are followed by hand, at most five, each checked again; the body is read up to a cap and
// no further, and a page that did not come whole fails with the cause.
class WebPageFetcher {
public:
    enum class Failure { none, invalidUrl, refusedAddress, connectTimeout, receiveTimeout, httpStatus, connection, tooManyRedirects, other };
    struct Result {
        Failure failure = Failure::none;
        int status = 0;        // the final status when one arrived
        QByteArray body;       // at most maxBytes
        bool truncated = false; // the body was longer than maxBytes
        QString contentType;
        QUrl finalUrl;
        QString message;       // the client's text for `other`, `connection` and the time-outs
    };

    static constexpr qint64 kDefaultMaxBytes = 2 * 1024 * 1024;

    // `timeoutSeconds` bounds the wait for the connection and every silence of the reply.
    static QCoro::Task<Result> get(QUrl url, int timeoutSeconds, QList<std::pair<QByteArray, QByteArray>> headers,
                                   qint64 maxBytes = kDefaultMaxBytes);

    // "http"/"https" exactly (any case), a host, nothing else.
    static bool isWebUrl(const QUrl& url);
    static bool isPublicAddress(const QHostAddress& address);

    // Tests let their local servers through; empty restores the rule.
    using AddressAllowance = std::function<bool(const QHostAddress&)>;
    static void setAddressAllowanceForTests(AddressAllowance allow);
};
