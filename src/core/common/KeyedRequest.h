#pragma once
// Requests that carry a key (a header or an address parameter) to a service other than the
// model provider's chat endpoint: speech, recognition, embeddings, photo search. They follow
// redirects only within their own origin (scheme, host and port); a redirect to anywhere else
// fails the request before anything goes there. A separate address of the account (speech,
// recognition, embeddings) carries its own key, else the account's main key only where that
// key belongs, else none.
#include <QString>

class QUrl;

class KeyedRequest {
public:
    KeyedRequest() = delete;
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    // The failure text of a redirect to `target`, another origin, that was not followed.
    static QString refusalText(const QUrl& target);
    // The key a request to `ownUrl` carries: `ownKey` when set; else `mainKey` when the
    // address is the main one (`ownUrl` empty) or of the same origin as `mainUrl`; else none,
    // and the request goes without a key (a local server may need none).
    static QString keyFor(const QString& ownUrl, const QString& ownKey, const QString& mainUrl, const QString& mainKey);
};
