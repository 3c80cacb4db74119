#include "core/moments/UnsplashClient.h"

#include "core/common/CappedBody.h"
#include "core/common/KeyedRequest.h"
#include "core/common/TestReset.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <climits>
#include <memory>

namespace {
QString& baseOverride()
{
    static QString url;
    return url;
}
int& timeoutOverride()
{
    static int ms = 0;
    return ms;
}
const bool registered = (TestReset::add([] {
                             baseOverride().clear();
                             timeoutOverride() = 0;
                         }),
                         true);
}

QString UnsplashClient::baseUrl()
{
    if (!baseOverride().isEmpty()) return baseOverride();
    // A local stand-in of the service for trying the application out (never another host).
    const QUrl local(qEnvironmentVariable("KIVEL_PHOTO_SEARCH_URL"));
    if (local.isValid() && local.scheme() == QLatin1String("http") && (local.host() == QLatin1String("127.0.0.1") || local.host() == QLatin1String("localhost")))
        return local.toString(QUrl::StripTrailingSlash);
    return defaultBaseUrl();
}
void UnsplashClient::setBaseUrl(const QString& url) { baseOverride() = url; }
void UnsplashClient::setTimeoutMs(int ms) { timeoutOverride() = ms; }

QString UnsplashClient::withoutQueryStrings(const QString& text)
{
    static const QRegularExpression query(QStringLiteral("\\?\\S*"));
    QString out = text;
    return out.replace(query, QString());
}

QCoro::Task<PhotoSearchPage> UnsplashClient::search(QString query, int page, std::optional<int> perPage,
                                                    std::optional<QString> lang, QString accessKey)
{
    PhotoSearchPage out;
    QUrl url(baseUrl() + QStringLiteral("/search/photos"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("page"), QString::number(page));
    if (perPage) q.addQueryItem(QStringLiteral("per_page"), QString::number(*perPage));
    if (lang) q.addQueryItem(QStringLiteral("lang"), *lang);
    // Full encoding, so "&", "+", "#" and "=" in the words stay inside the value.
    q.addQueryItem(QStringLiteral("query"), QString::fromLatin1(QUrl::toPercentEncoding(query)));
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);

    QNetworkRequest req(url);
    req.setRawHeader("Authorization", "Client-ID " + accessKey.toUtf8());
    req.setRawHeader("Accept-Version", "v1");
    req.setTransferTimeout(timeoutOverride() > 0 ? timeoutOverride() : kTimeoutMs);
    KeyedRequest::confine(req);
    // The reply finishes inside the manager's own abort for a time-out, inside its reading
    // past the cap: the search goes on once that signal has returned, so both go with this frame.
    auto nam = std::make_unique<QNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> reply(nam->get(req));
    CappedBody* body = CappedBody::attach(reply.get(), kMaxAnswerBytes, 1024 * 1024);
    auto end = CappedBody::finished(reply.get());
    co_await std::move(end);
    if (const QString refused = KeyedRequest::refusal(*reply); !refused.isEmpty()) {
        out.status = 0;
        out.error = withoutQueryStrings(refused);
        co_return out;
    }
    if (body->tooLarge()) {
        out.status = 0;
        out.error = CappedBody::tooLargeText(kMaxAnswerBytes);
        co_return out;
    }
    body->drain();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A refusal cut to its start was aborted here: its status speaks, not the abort.
    const bool cut = body->refusalCut();
    co_return readAnswer(status, body->take(), reply->error() != QNetworkReply::NoError && !cut, cut ? QString() : reply->errorString());
}

PhotoSearchPage UnsplashClient::readAnswer(int status, const QByteArray& body, bool networkError, const QString& errorString)
{
    PhotoSearchPage out;
    out.status = status;
    if (networkError && status == 0) {
        out.error = withoutQueryStrings(errorString);
        return out;
    }
    if (status < 200 || status > 299) {
        out.error = withoutQueryStrings(errorString);
        if (out.error.isEmpty()) out.error = QStringLiteral("HTTP ") + QString::number(status);
        return out;
    }
    if (status != 200) return out; // 2xx other than 200: the caller names the status
    const Json json = JsonInput::tryParse(body);
    if (!json.is_object() || !json.contains("results") || !json["results"].is_array()) {
        out.error = QStringLiteral("unexpected reply");
        return out;
    }
    const auto count = [&](const char* key) { return int(std::clamp<long long>(jsonInt(json, key), 0, INT_MAX)); };
    out.ok = true;
    out.results = json["results"];
    out.total = count("total");
    out.totalPages = count("total_pages");
    return out;
}

std::optional<QString> UnsplashClient::regularUrlOf(const Json& photo)
{
    if (!photo.is_object() || !photo.contains("urls") || !photo["urls"].is_object()) return std::nullopt;
    const QString url = jsonString(photo["urls"], "regular");
    if (url.isEmpty()) return std::nullopt;
    return url;
}

QCoro::Task<std::optional<QString>> UnsplashClient::randomPhotoUrl(QString keywords, QString accessKey)
{
    if (accessKey.isEmpty()) co_return std::nullopt;
    try {
        const PhotoSearchPage page = co_await search(keywords, 1, std::nullopt, std::nullopt, accessKey);
        if (!page.ok || page.results.empty()) co_return std::nullopt;
        const Json& pick = page.results[size_t(QRandomGenerator::global()->bounded(int(page.results.size())))];
        co_return regularUrlOf(pick);
    } catch (const std::exception& e) {
        qWarning() << "Photo search failed:" << withoutQueryStrings(QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}
