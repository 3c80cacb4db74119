#include "core/moments/UnsplashClient.h"

#include "core/ai/AIErrorText.h"
#include "core/ai/WholeReply.h"
#include "core/common/JsonInput.h"
#include "core/common/TestReset.h"

#include <QDebug>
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
    QUrl url(baseUrl() + QStringLiteral("/search/photos"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("page"), QString::number(page));
    if (perPage) q.addQueryItem(QStringLiteral("per_page"), QString::number(*perPage));
    if (lang) q.addQueryItem(QStringLiteral("lang"), *lang);
    // Full encoding, so "&", "+", "#" and "=" in the words stay inside the value.
    q.addQueryItem(QStringLiteral("query"), QString::fromLatin1(QUrl::toPercentEncoding(query)));
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);

    AIHttpRequest req;
    req.url = url;
    req.headers = {{"Authorization", "Client-ID " + accessKey.toUtf8()}, {"Accept-Version", "v1"}};
    const int ms = timeoutOverride() > 0 ? timeoutOverride() : kTimeoutMs;
    // The key goes nowhere but the service's own origin, redirects included.
    const WholeReply reply = co_await WholeReply::fetch(req, AIHttpTimeouts{ms, ms}, {kMaxAnswerBytes, kRefusalBytes},
                                                        WholeReply::Redirects::SameOrigin);
    co_return readAnswer(reply.status, reply.body, reply.failure);
}

PhotoSearchPage UnsplashClient::readAnswer(int status, const QByteArray& body, const QString& failure)
{
    PhotoSearchPage out;
    out.status = status;
    const bool accepted = status >= 200 && status <= 299;
    if (!failure.isEmpty() && (status == 0 || accepted)) {
        out.status = 0;
        out.error = withoutQueryStrings(failure);
        return out;
    }
    if (!accepted) {
        // The service says why it refused ({"errors": ["OAuth error: ..."]}).
        out.error = QStringLiteral("HTTP ") + QString::number(status);
        if (const QString said = AIErrorText::messageOfBody(body); !said.isEmpty()) out.error += QStringLiteral(": ") + withoutQueryStrings(said);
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
