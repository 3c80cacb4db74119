#pragma once
// The photo search of the moments (Unsplash's published API). The access key travels only
// in the `Authorization: Client-ID <key>` header, never in the address; the query is built
// with QUrlQuery; every request gives up after 30 seconds; error texts carry no query string.
#include "core/common/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

struct PhotoSearchPage {
    bool ok = false;
    int status = 0;        // the HTTP status when one arrived
    QString error;         // the client's text on a failure, query strings removed
    Json results = Json::array(); // the service's `results`
    int total = 0;
    int totalPages = 0;
};

class UnsplashClient {
public:
    UnsplashClient() = delete;

    static constexpr int kTimeoutMs = 30000;
    // A page of results is a JSON answer of some kilobytes; of a refusal only the start is read.
    static constexpr qint64 kMaxAnswerBytes = qint64(4) * 1024 * 1024;
    static constexpr qint64 kRefusalBytes = 1024 * 1024;
    static QString defaultBaseUrl() { return QStringLiteral("https://api.unsplash.com"); }
    static QString baseUrl();
    static void setBaseUrl(const QString& url); // "" restores the published address (tests)
    static void setTimeoutMs(int ms);           // 0 restores 30 s (tests)

    // GET /search/photos with `page`, then `per_page` and `lang` when given, then `query`.
    static QCoro::Task<PhotoSearchPage> search(QString query, int page, std::optional<int> perPage,
                                               std::optional<QString> lang, QString accessKey);
    // One `urls.regular` picked at random from the first page, or none (an empty key gives
    // none at once; every failure gives none).
    static QCoro::Task<std::optional<QString>> randomPhotoUrl(QString keywords, QString accessKey);

    // The page an answer makes: `failure` says why no whole answer came (query strings are taken
    // out of it); a refusal's error is its status and the service's message. Counts past the
    // int range or below 0 are held at its ends.
    static PhotoSearchPage readAnswer(int status, const QByteArray& body, const QString& failure);
    // A result's `urls.regular` as text, or none when it is absent or empty.
    static std::optional<QString> regularUrlOf(const Json& photo);

    // `text` without anything from a "?" up to the next blank.
    static QString withoutQueryStrings(const QString& text);
};
