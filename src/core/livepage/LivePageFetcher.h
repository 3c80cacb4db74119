#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <QStringList>
#include <optional>

// HTTP requests a LivePage asks the application to make (window.kivel.fetch), so that a page
// can reach services its own origin rules would refuse. Guarded: http and https only; no
// address on this computer or the local network (loopback, private, link-local, unspecified)
// unless the user allowed that host in the LivePage settings, checked again on every
// redirect; a time-out and a size cap. Request headers and bodies are never logged.
//
// The result: {ok, status, url, headers, body} as the page reads it. A text body is decoded
// by its charset; any other body travels as base64 with "bodyEncoding": "base64". A request
// that gets no HTTP reply gives ok false, status 0, url "", no headers, body "" and an
// `error` saying why.
class LivePageFetcher {
public:
    LivePageFetcher() = delete;

    static constexpr int kMaxTimeoutSeconds = 120;
    // 16 MiB unless set otherwise (tests).
    static qint64 maxBodyBytes();
    static void setMaxBodyBytes(qint64 bytes);
    static constexpr int kMaxRedirects = 5;

    // `args` are the handler's arguments: one fetch request object.
    static QCoro::Task<Json> fetch(Json args, QStringList allowedHosts);

    static Json failure(const QString& error = QString());
    // Loopback, private (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7), link-local
    // (169.254/16, fe80::/10) or unspecified; IPv4 inside IPv6 is judged as IPv4.
    static bool isLocalAddress(const QHostAddress& address);
    // Hosts compared without case; a bracketed IPv6 entry matches the bare address.
    static bool isAllowedHost(const QString& host, const QStringList& allowedHosts);
    // Why the address may not be fetched, or none. Resolves the host name when needed.
    static QCoro::Task<std::optional<QString>> refusal(QUrl url, QStringList allowedHosts);
    // Whether a body of this content type is text, and its charset ("" = UTF-8).
    static bool isTextType(const QString& contentType, QString* charset = nullptr);
};
