#pragma once
// Requests that carry a key (a header or an address parameter) sent through
// QNetworkAccessManager. On a redirect the manager sends the request's every header to wherever
// the redirect points, so these follow redirects only within their own origin (scheme, host and
// port); a redirect to anywhere else fails the request before anything goes there.
#include <QString>

class QNetworkReply;
class QNetworkRequest;

class KeyedRequest {
public:
    KeyedRequest() = delete;
    static void confine(QNetworkRequest& request);
    // The failure text of a reply whose redirect to another origin was refused; "" otherwise.
    static QString refusal(const QNetworkReply& reply);
};
