/*
 * Talks to the cloud service for chats and messages, encrypting what is uploaded and decrypting
 * what comes back. init() must finish before the other operations: it loads the address, cloud key
 * and E2EE key that they share, and they return empty results while isReady() is false. Uploads
 * and downloads go through request(), which sends one call and leaves the reason of a failure in
 * lastError_. The static parsers chatsOf, messagesOf and syncedCountOf take an answer's JSON and,
 * where needed, the key, so they work without a client. Elements that cannot be decrypted are
 * dropped, and the rest of the answer is kept.
 */
#include "core/cloud/CloudSyncService.h"

#include "core/ai/AIErrorText.h"

#include "core/cloud/E2eeCrypto.h"
#include "core/common/CappedBody.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/PreferenceKeys.h"

#include <QDebug>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <cctype>
#include <limits>
#include <string_view>

namespace {
// The default level is warning, so the info and debug lines below appear only when logging rules
// enable them for this category.
Q_LOGGING_CATEGORY(lcCloud, "kivel.cloud", QtWarningMsg)
const char* const kNewChat = "New Chat";

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress a;
    return a.setAddress(host) && a.isLoopback();
}

// A null QString stands for an absent field, a JSON null or a value that is not an object; callers
// use this to supply their defaults.
QString text(const Json& obj, const char* key)
{
    if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return QString();
    return jsonToString(obj[key]);
}
} // namespace

namespace {
// What an answer's body says, in a line: a JSON object's message, a web page's title, else
// the first line of the text; "" when it says nothing.
QString saidIn(const QByteArray& body)
{
    constexpr qsizetype kMax = 200;
    const QByteArray trimmed = body.trimmed();
    if (trimmed.isEmpty()) return QString();
    QString said;
    const Json j = JsonInput::tryParse(trimmed);
    if (j.is_object()) {
        said = AIErrorText::messageIn(j);
    } else if (j.is_discarded()) {
        // Reached only when the body is not JSON at all. Valid JSON that is no object, such as an
        // array or a number, leaves `said` empty.
        const QString t = QString::fromUtf8(trimmed);
        if (t.startsWith(QLatin1Char('<'))) {
            // A server's error page: its title says it.
            const qsizetype open = t.indexOf(QLatin1String("<title>"), 0, Qt::CaseInsensitive);
            const qsizetype close = open < 0 ? -1 : t.indexOf(QLatin1String("</title>"), open, Qt::CaseInsensitive);
            // Seven is the length of "<title>". In "<title>Bad Gateway</title>" open is 0 and
            // close is 18, so mid(7, 11) gives "Bad Gateway". A missing tag leaves close at -1,
            // which fails the test.
            if (close > open) said = t.mid(open + 7, close - open - 7);
        } else {
            said = t.section(QLatin1Char('\n'), 0, 0);
        }
    }
    said = said.simplified();
    // 199 characters and the ellipsis make exactly the limit of 200.
    if (said.size() > kMax) said = said.left(kMax - 1) + QChar(0x2026);
    return said;
}
} // namespace

// Builds one line for the user from the status, the reason phrase and what the body says, for
// example "HTTP 500 Internal Server Error: database is locked". The body is passed in because
// reading it from the reply would consume it.
QString CloudSyncService::failureReason(const QNetworkReply& reply, const QByteArray& body)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No status means that no HTTP answer arrived, as with a refused connection or a timeout, so
    // the network's own message is all there is.
    if (status <= 0) return reply.errorString();
    QString out = QStringLiteral("HTTP %1").arg(status);
    const QString phrase = QString::fromUtf8(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()).simplified();
    if (!phrase.isEmpty()) out += QLatin1Char(' ') + phrase;
    const QString said = saidIn(body);
    // "404 Not Found" in the body of a 404 Not Found says nothing more.
    if (!said.isEmpty() && !out.endsWith(said, Qt::CaseInsensitive) && said.compare(QString::number(status) + QLatin1Char(' ') + phrase, Qt::CaseInsensitive) != 0)
        out += QStringLiteral(": ") + said;
    // Nothing at that address: the address is what the user has to correct.
    if (status == 404)
        out += tx(" (address: ", "（地址: ") + reply.url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString()
               + tx(")", "）");
    return out;
}

CloudSyncService::CloudSyncService(std::shared_ptr<SecretStore> store, Preferences& prefs, QObject* parent)
    : QObject(parent), store_(std::move(store)), prefs_(prefs), nam_(new QNetworkAccessManager(this))
{
}

CloudSyncService::~CloudSyncService() = default;

bool CloudSyncService::isAllowedBaseUrl(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty()) return false;
    if (isLoopbackHost(u.host())) return u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http");
    return u.scheme() == QLatin1String("https");
}

bool CloudSyncService::isKeyName(const std::string& name)
{
    // Compared without case and separators: apiKey, api_key, api-key, x-api-key, OPENAI_API_KEY,
    // visionApiKey, unsplashAccessKey, moments_unsplash_access_key, cloud_key, an Authorization
    // header...
    std::string n;
    for (const char c : name)
        if (c != '_' && c != '-' && c != ' ' && c != '.') n += char(std::tolower(static_cast<unsigned char>(c)));
    // Matching the end lets prefixes through: "X-Api-Key" becomes "xapikey" and ends with
    // "apikey". The authorization names must match whole, so "authorizationMode" is not a key
    // name.
    auto endsWith = [&](std::string_view tail) { return n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0; };
    return endsWith("apikey") || endsWith("accesskey") || endsWith("secretkey") || endsWith("unsplashkey") || endsWith("cloudkey")
           || n == "authorization" || n == "proxyauthorization";
}

// Returns a copy and leaves the argument as it was. The walk goes through nested objects and
// arrays, and a matching name is dropped with its whole value, even if that is an object. Plain
// values are returned unchanged.
Json CloudSyncService::stripApiKeys(const Json& record)
{
    if (record.is_object()) {
        Json out = Json::object();
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (isKeyName(it.key())) continue;
            out[it.key()] = stripApiKeys(it.value());
        }
        return out;
    }
    if (record.is_array()) {
        Json out = Json::array();
        for (const Json& e : record) out.push_back(stripApiKeys(e));
        return out;
    }
    return record;
}

// The counterpart of stripApiKeys for a downloaded record, but only for its top-level "api"
// object; keys removed elsewhere stay out. The config is found by equal, non-empty id. If several
// configs share the id, the last one that has an apiKey wins.
Json CloudSyncService::reattachApiKeys(const Json& record, const Json& apiConfigs)
{
    if (!record.is_object()) return record;
    Json out = record;
    auto fill = [&](Json& api) {
        if (!api.is_object()) return;
        const QString id = text(api, "id");
        for (const Json& c : apiConfigs)
            if (!id.isEmpty() && text(c, "id") == id && c.contains("apiKey")) api["apiKey"] = c["apiKey"];
    };
    if (out.contains("api")) fill(out["api"]);
    return out;
}

// Encodes a slash as well, so an id stays one path segment: "a/b" becomes "a%2Fb".
QString CloudSyncService::segment(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// Reads the settings anew, so it can be run again after they change. Throws KivelError when a
// stored E2EE value is present but unreadable; absent values are no error and leave encryption
// unconfigured.
QCoro::Task<void> CloudSyncService::init()
{
    // Cleared before the first suspension, so that a throw below, or a call made while the store
    // is still being read, does not find the earlier client or key.
    hasClient_ = false;
    params_ = Json();
    key_.clear();
    const auto base = prefs_.getString(QString::fromLatin1(PreferenceKeys::cloudApiBaseUrl));
    auto keyTask = store_->read(QStringLiteral("cloud_key"));
    const auto cloudKey = co_await std::move(keyTask);
    auto paramsTask = store_->read(QStringLiteral("e2ee_params"));
    const auto params = co_await std::move(paramsTask);
    auto e2eeTask = store_->read(QStringLiteral("e2ee_key"));
    const auto e2ee = co_await std::move(e2eeTask);
    if (params && !params->isEmpty()) {
        Json p = JsonInput::tryParse(params->toStdString());
        if (!p.is_object()) throw KivelError(QStringLiteral("The stored E2EE parameters are not a JSON object"));
        params_ = p;
    }
    if (e2ee && !e2ee->isEmpty()) {
        bool ok = false;
        key_ = E2eeCrypto::fromBase64Strict(*e2ee, &ok);
        if (!ok) throw KivelError(QStringLiteral("The stored E2EE key is not base64"));
    }
    // Request paths begin with a slash and are appended directly, so the base must not end with
    // one.
    baseUrl_ = base.value_or(QString()).trimmed();
    while (baseUrl_.endsWith(QLatin1Char('/'))) baseUrl_.chop(1);
    cloudKey_ = cloudKey.value_or(QString());
    // No client for an address that would carry the key in clear or to no host.
    hasClient_ = base && cloudKey && isAllowedBaseUrl(baseUrl_);
    qCInfo(lcCloud).noquote() << "Cloud sync: base address" << baseUrl_ << (cloudKey ? "with a cloud key" : "without a cloud key");
}

Json CloudSyncService::encryptData(const QString& plain) const
{
    // The key alone does the encrypting, but the parameters are required too: the key was derived
    // with them, and a key without its parameters counts as not configured.
    if (key_.isEmpty() || !params_.is_object()) throw KivelError(QStringLiteral("E2EE not configured"));
    return E2eeCrypto::encryptText(key_, plain);
}

QString CloudSyncService::decryptData(const QString& cipher, const QString& nonce, const QString& alg) const
{
    return decrypted(key_, cipher, nonce, alg);
}

// Static, with the key as an argument, so that the answer parsers can use it without an instance.
// The algorithm is compared before any decrypting; both refusals throw, and in the parsers that
// drops the one element.
QString CloudSyncService::decrypted(const QByteArray& key, const QString& cipher, const QString& nonce, const QString& alg)
{
    if (key.isEmpty()) throw KivelError(QStringLiteral("E2EE not configured"));
    if (alg != QLatin1String(E2eeCrypto::kAlg)) throw KivelError(QStringLiteral("Unsupported encryption algorithm: ") + alg);
    return E2eeCrypto::decryptText(key, cipher, nonce);
}

// Sends one request and waits for it. HTTP and network failures are not thrown: they show in the
// returned status and in lastError_. That text belongs to the latest request and is cleared when
// the next one begins.
QCoro::Task<CloudSyncService::Reply> CloudSyncService::request(QByteArray verb, QString path, Json body,
                                                               QList<std::pair<QString, QString>> query)
{
    Reply out;
    lastError_.clear();
    QUrl url(baseUrl_ + path, QUrl::StrictMode);
    if (!query.isEmpty()) {
        QUrlQuery q;
        // Encoded here because QUrlQuery leaves a plus sign alone and servers commonly read it as
        // a space. A cursor ending in "+08:00" goes out as "%2B08%3A00" and keeps its zone.
        for (const auto& [k, v] : query) q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
        url.setQuery(q);
    }
    QNetworkRequest req(url);
    req.setRawHeader("Authorization", "Bearer " + cloudKey_.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setTransferTimeout(30000);
    // A redirect is followed only to the same scheme, host and port: the key never leaves.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Called before sending, so the observer also sees requests that fail later. For uploads the
    // body already holds cipher text in place of the content.
    if (requestObserver) requestObserver(path, body);
    // A null body sends no payload, which is how the GET calls are made.
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    QPointer<CloudSyncService> self(this);
    QNetworkReply* reply = nam_->sendCustomRequest(req, verb, payload);
    co_await CappedBody::finished(reply);
    // If this object was destroyed during the wait, its child nam_ went too and took the reply
    // along. Neither the members nor `reply` may be touched, so this check must stay ahead of the
    // holder below.
    if (!self) {
        co_return out;
    }
    // deleteLater rather than delete, since the coroutine may have been resumed from inside one of
    // the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> hold(reply, [](QNetworkReply* r) { r->deleteLater(); });
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->readAll();
    Json parsed = JsonInput::tryParse(data);
    // Anything but a JSON object becomes null, so callers need only one is_object() test before
    // reading fields.
    out.body = parsed.is_object() ? parsed : Json();
    // Says that the server answered, not that it agreed: a 404 sets it as well. The callers here
    // go by `status`.
    out.ok = reply->error() == QNetworkReply::NoError || out.status >= 200;
    if (out.status < 200 || out.status > 299) {
        lastError_ = failureReason(*reply, data);
    } else if (!out.body.is_object() && verb != "POST") {
        // A POST may succeed without a JSON object, for its status tells enough. For other verbs
        // the object is the result, so its absence is recorded even with a 200.
        lastError_ = QStringLiteral("The cloud service answered with no JSON object");
    } else {
        lastError_.clear();
    }
    qCDebug(lcCloud).noquote() << verb << path << "->" << out.status;
    co_return out;
}

// Uploads the chat record without its messages, which syncMessages sends on their own. The
// stripped record travels encrypted, while id and title stand beside it as plain fields. Failures,
// including missing E2EE settings, are logged and give false.
QCoro::Task<bool> CloudSyncService::syncChatMetadata(Json record)
{
    if (!isReady()) co_return false;
    try {
        Json copy = stripApiKeys(record);
        if (copy.is_object()) copy.erase("messages");
        const Json enc = encryptData(qs(copy.dump()));
        Json body = Json::object();
        body["id"] = record.value("id", Json());
        body["title"] = record.contains("title") && !record["title"].is_null() ? record["title"] : Json(kNewChat);
        body["data_cipher"] = enc["cipher"];
        body["nonce"] = enc["nonce"];
        body["alg"] = enc["alg"];
        auto t = request("POST", QStringLiteral("/api/chats/sync"), body);
        const Reply r = co_await std::move(t);
        co_return r.status == 200 || r.status == 201;
    } catch (const std::exception& e) {
        qCWarning(lcCloud).noquote() << "Cloud sync: chat upload failed:" << errorText(e);
        co_return false;
    }
}

// An empty array means either no chats or a failure. After a request that failed, lastError_ holds
// the reason.
QCoro::Task<Json> CloudSyncService::listChats()
{
    if (!isReady()) co_return Json::array();
    try {
        auto t = request("GET", QStringLiteral("/api/chats"), Json());
        const Reply r = co_await std::move(t);
        if (r.status != 200 || !r.body.is_object()) co_return Json::array();
        co_return chatsOf(r.body, key_);
    } catch (const std::exception& e) {
        qCWarning(lcCloud).noquote() << "Cloud sync: listing failed:" << errorText(e);
        co_return Json::array();
    }
}

// Field names in this answer are camelCase, "dataCipher", whereas the upload writes "data_cipher";
// the two must not be unified on one side only.
Json CloudSyncService::chatsOf(const Json& answer, const QByteArray& key)
{
    if (!answer.is_object()) return Json::array();
    const Json chats = answer.value("chats", Json::array());
    if (!chats.is_array()) return Json::array();
    Json out = Json::array();
    for (const Json& c : chats) {
        if (!c.is_object()) continue;
        try {
            Json record;
            const QString cipher = text(c, "dataCipher");
            const QString nonce = text(c, "nonce");
            const QString alg = text(c, "alg");
            // An element lacking one of the three fields is still listed, with a null `record`, so
            // its title can be shown. One that has all three but does not decrypt to a JSON object
            // is left out.
            if (!cipher.isEmpty() && !nonce.isEmpty() && !alg.isEmpty()) {
                record = JsonInput::tryParse(decrypted(key, cipher, nonce, alg));
                if (!record.is_object()) continue;
            }
            Json e = Json::object();
            e["id"] = ss(text(c, "id"));
            const QString title = text(c, "title");
            // text() gives a null string for an absent or null title, and the default name takes
            // its place.
            e["title"] = ss(title.isNull() ? QString::fromLatin1(kNewChat) : title);
            e["updatedAt"] = c.contains("updatedAt") && !c["updatedAt"].is_null() ? Json(ss(text(c, "updatedAt"))) : Json();
            e["createdAt"] = c.contains("createdAt") && !c["createdAt"].is_null() ? Json(ss(text(c, "createdAt"))) : Json();
            e["record"] = record;
            out.push_back(e);
        } catch (const std::exception&) {
            // an element that does not decrypt is left out
        }
    }
    return out;
}

QCoro::Task<bool> CloudSyncService::checkChatExists(QString chatId)
{
    if (!isReady()) co_return false;
    auto t = request("GET", QStringLiteral("/api/chats/check/") + segment(chatId), Json());
    const Reply r = co_await std::move(t);
    // Only a JSON true counts, not 1 or "true". The result is also false when the request failed,
    // so false does not prove that the chat is absent.
    co_return r.status == 200 && r.body.is_object() && r.body.value("exists", Json(false)) == Json(true);
}

// Encrypts the whole batch first and sends it in one request. If one message cannot be encrypted,
// nothing is sent and the result is 0. Otherwise the result is the server's own count, which may
// be lower than the number of messages passed in.
QCoro::Task<int> CloudSyncService::syncMessages(QString chatId, Json messages)
{
    if (!isReady()) co_return 0;
    try {
        Json items = Json::array();
        for (const Json& m : messages) {
            const Json enc = encryptData(text(m, "content"));
            Json item = Json::object();
            // The uuid is preferred as the message's identity and the local id is the fallback: a
            // message with id "5" and uuid "ab" is sent as "ab", and one with an empty uuid as
            // "5".
            const bool hasUuid = m.contains("uuid") && !m["uuid"].is_null() && !text(m, "uuid").isEmpty();
            item["id"] = ss(hasUuid ? text(m, "uuid") : text(m, "id"));
            item["chat_id"] = ss(chatId);
            item["role"] = m.value("role", Json());
            item["timestamp"] = m.value("timestamp", Json());
            item["version"] = 1;
            item["content_cipher"] = enc["cipher"];
            item["nonce"] = enc["nonce"];
            item["alg"] = enc["alg"];
            item["is_deleted"] = m.contains("is_deleted") && !m["is_deleted"].is_null() ? m["is_deleted"] : Json(0);
            items.push_back(item);
        }
        auto t = request("POST", QStringLiteral("/api/messages/sync"), Json{{"messages", items}});
        const Reply r = co_await std::move(t);
        if (r.status != 200) co_return 0;
        co_return syncedCountOf(r.body);
    } catch (const std::exception& e) {
        qCWarning(lcCloud).noquote() << "Cloud sync: message upload failed:" << errorText(e);
        co_return 0;
    }
}

// Accepts whole numbers from 0 to 2147483647. A count of -1, 2.5, "3" or 3000000000 gives 0, so a
// malformed answer reads as nothing synced and the final cast cannot overflow.
int CloudSyncService::syncedCountOf(const Json& answer)
{
    if (!answer.is_object()) return 0;
    const Json n = answer.value("syncedCount", Json(0));
    // A count past what a batch can hold is no count.
    if (!n.is_number_integer() || n.get<long long>() < 0 || n.get<long long>() > std::numeric_limits<int>::max()) return 0;
    return int(n.get<long long>());
}

Json CloudSyncService::decodeMessages(const Reply& r) const
{
    if (r.status != 200) return Json::array();
    return messagesOf(r.body, key_);
}

// Keeps the order of the answer but may return fewer messages than it held. Callers cannot see
// from the array how many were dropped.
Json CloudSyncService::messagesOf(const Json& answer, const QByteArray& key)
{
    if (!answer.is_object()) return Json::array();
    const Json list = answer.value("messages", Json::array());
    if (!list.is_array()) return Json::array();
    Json out = Json::array();
    for (const Json& m : list) {
        if (!m.is_object()) continue;
        const Json c = m.value("content_cipher", Json());
        const Json n = m.value("nonce", Json());
        const Json a = m.value("alg", Json());
        // Checked by type before get<std::string>(), which throws on other types; an element with
        // a missing or null field is passed over here.
        if (!c.is_string() || !n.is_string() || !a.is_string()) continue;
        try {
            Json e = Json::object();
            e["id"] = m.value("id", Json());
            e["role"] = m.value("role", Json());
            // Throws when the key, algorithm or data does not fit. The push comes later, so no
            // half-filled entry reaches the result.
            e["content"] = ss(decrypted(key, qs(c.get<std::string>()), qs(n.get<std::string>()), qs(a.get<std::string>())));
            e["timestamp"] = m.value("timestamp", Json());
            // Deleted messages are passed on with their flag and not filtered here; an absent or
            // null flag becomes 0.
            e["is_deleted"] = m.contains("is_deleted") && !m["is_deleted"].is_null() ? m["is_deleted"] : Json(0);
            // The server's own change time, from which the cursor of the next incremental download
            // is taken.
            e["updated_at"] = m.value("updated_at", Json());
            out.push_back(e);
        } catch (const std::exception&) {
            // dropped: does not decrypt under this key
        }
    }
    return out;
}

// Fetches all messages of the chat. As in listChats, an empty array may mean an empty chat or a
// failed request.
QCoro::Task<Json> CloudSyncService::downloadMessages(QString chatId)
{
    if (!isReady()) co_return Json::array();
    auto t = request("GET", QStringLiteral("/api/messages/") + segment(chatId), Json());
    const Reply r = co_await std::move(t);
    co_return decodeMessages(r);
}

// Asks only for what changed after `since`, which is passed to the server as given. The answer has
// the same form as the full download, so both share decodeMessages.
QCoro::Task<Json> CloudSyncService::downloadUpdatedMessages(QString chatId, QString since)
{
    if (!isReady()) co_return Json::array();
    auto t = request("GET", QStringLiteral("/api/messages/") + segment(chatId) + QStringLiteral("/updated"), Json(),
                     {{QStringLiteral("since"), since}});
    const Reply r = co_await std::move(t);
    co_return decodeMessages(r);
}
