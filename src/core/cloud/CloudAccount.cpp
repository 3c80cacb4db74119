/*
 * Checks cloud addresses, reads a cloud key out of scanned text, makes the account requests and
 * keeps the E2EE password's derived key in the secret store. Both requests normalise the address,
 * pass it through CloudSyncService::isAllowedBaseUrl, wait for the reply and turn the result into
 * an Answer. The password itself is not stored: saveE2eePassword writes e2ee_params and e2ee_key,
 * loadE2eeState looks only at the first and the test tools only at the second, so the two records
 * must be written and removed together. The coroutines suspend at each store or network step, and
 * the requests check afterwards that the object still exists.
 */
#include "core/cloud/CloudAccount.h"

#include "core/cloud/CloudSyncService.h"
#include "core/common/CappedBody.h"
#include "core/common/JsonInput.h"
#include "core/cloud/E2eeCrypto.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QFile>
#include <QUrlQuery>
#include "core/common/Clock.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const kNotConfigured = "E2EE password not configured. Please set it in Account Settings first.";
const char* const kNotConfiguredZh = "端到端加密密码未配置。请先在账户设置中设置密码。";

// Tries the names in this order and takes the first value that is not blank after trimming. With
// "token=t1&key=k1" the result is "k1", because "key" stands before "token" in the list, whatever
// their order in the text.
std::optional<QString> lookUp(const std::function<QString(const QString&)>& get)
{
    for (const char* name : {"cloudKey", "cloud_key", "key", "password", "pwd", "token"}) {
        const QString v = get(QString::fromLatin1(name)).trimmed();
        if (!v.isEmpty()) return v;
    }
    return std::nullopt;
}

QUrl endpoint(const QString& base, const QString& path)
{
    QString b = base.trimmed();
    while (b.endsWith(QLatin1Char('/'))) b.chop(1);
    return QUrl(b + path, QUrl::StrictMode);
}
} // namespace

CloudAccount::CloudAccount(std::shared_ptr<SecretStore> store, QObject* parent) : QObject(parent), store_(std::move(store)) {}

QStringList CloudAccount::allowedDomains()
{
    return {QStringLiteral("kivel.app"), QStringLiteral("kivel.cloud"), QStringLiteral("kivelapp.com")};
}

QString CloudAccount::passwordFileName()
{
    return QStringLiteral("kivel_e2ee_password_%1.txt").arg(Clock::nowMs());
}

// Writes the UTF-8 bytes with no newline added. A symbolic link in the last part of `path` makes
// the open fail instead of being followed, and an existing file is emptied by the open.
void CloudAccount::writePasswordFile(const QString& path, const QString& password)
{
    const QString failed = tx("Cannot save the password file: ", "无法保存密码文件: ");
    const QByteArray bytes = password.toUtf8();
    // Created owner-only; an existing file is narrowed to the owner before the secret goes in.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw KivelError(failed + QString::fromLocal8Bit(std::strerror(errno)));
    // The mode given to open counts only when the file is created, so an existing file needs this
    // call. If it fails, the loop below is skipped and no byte of the password is written.
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype done = 0;
    // A write may take only part of the bytes, so `done` moves on by what was accepted. An
    // interrupted call is repeated; a result of zero ends the loop as a failure, which keeps it
    // from spinning.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    // Kept before close, which may set errno itself. Where no error number was left, EIO gives the
    // message a text.
    const int err = errno;
    if (::close(fd) != 0) ok = false;
    if (!ok) throw KivelError(failed + QString::fromLocal8Bit(std::strerror(err ? err : EIO)));
}

// Two tests must both pass: the general one for scheme, host and user info, then the host's
// membership in the service's domains. Loopback hosts skip the second.
bool CloudAccount::isAllowedCloudUrl(const QString& url)
{
    const QString t = url.trimmed();
    if (t.isEmpty()) return false;
    // A bare domain means https.
    const QString withScheme = t.contains(QStringLiteral("://")) ? t : QStringLiteral("https://") + t;
    if (!CloudSyncService::isAllowedBaseUrl(withScheme)) return false;
    const QUrl u(withScheme, QUrl::StrictMode);
    const QString host = u.host().toLower();
    QHostAddress a;
    if (host == QLatin1String("localhost") || (a.setAddress(host) && a.isLoopback())) return true;
    // The dot in front of the domain makes the match end at a label: "api.kivel.app" passes,
    // "notkivel.app" does not.
    for (const QString& d : allowedDomains())
        if (host == d || host.endsWith(QLatin1Char('.') + d)) return true;
    return false;
}

// Goes from the most specific form to the least, and each step falls through when it finds no
// named value. The last step returns the trimmed text, so an unrecognised text comes back as the
// key itself, and empty input gives an empty key.
QString CloudAccount::extractCloudKey(const QString& scanned)
{
    const QString text = scanned.trimmed();
    const QUrl url(text);
    if (url.isValid() && url.hasQuery()) {
        const QUrlQuery q(url);
        if (auto k = lookUp([&](const QString& n) { return q.queryItemValue(n, QUrl::FullyDecoded); })) return *k;
    }
    // Covers a bare query such as "key=abc", which has no question mark and so no query as a URL.
    // section(-1) takes what follows the last question mark, or the whole text when there is none.
    if (text.contains(QLatin1Char('='))) {
        const QUrlQuery q(text.section(QLatin1Char('?'), -1));
        if (auto k = lookUp([&](const QString& n) { return q.queryItemValue(n, QUrl::FullyDecoded); })) return *k;
    }
    const Json j = JsonInput::tryParse(text);
    if (j.is_object())
        if (auto k = lookUp([&](const QString& n) { return jsonString(j, ss(n).c_str()); })) return *k;
    return text;
}

namespace {
QString refusedAddress() { return tx("Cloud URL domain must be under security domain list", "云服务器域名不在安全白名单内"); }
}

// Asks the service who the key belongs to. Each way to fail ends in an Answer with a non-empty
// `failure`, since ok() looks at nothing else.
QCoro::Task<CloudAccount::Answer> CloudAccount::fetchUserInfo(QString baseUrl, QString cloudKey)
{
    QString base = baseUrl.trimmed();
    if (!base.contains(QStringLiteral("://"))) base.prepend(QStringLiteral("https://"));
    if (!CloudSyncService::isAllowedBaseUrl(base)) co_return Answer{std::nullopt, refusedAddress()};
    QNetworkAccessManager nam;
    QNetworkRequest req(endpoint(base, QStringLiteral("/api/me")));
    req.setRawHeader("Authorization", "Bearer " + cloudKey.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setTransferTimeout(10000);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The account object may be destroyed while the reply is awaited; the guard tells so
    // afterwards.
    QPointer<CloudAccount> self(this);
    QNetworkReply* reply = nam.get(req);
    co_await CappedBody::finished(reply);
    // The manager is local to this coroutine, so the reply outlives the account object and is
    // released on the cancelled path too. Being declared after `nam`, the holder deletes the reply
    // before its manager goes.
    std::unique_ptr<QNetworkReply> hold(reply);
    if (!self) co_return Answer{std::nullopt, QStringLiteral("cancelled")};
    const QByteArray body = reply->readAll();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return Answer{std::nullopt, CloudSyncService::failureReason(*reply, body)};
    const Json j = JsonInput::tryParse(body);
    if (!j.is_object())
        co_return Answer{std::nullopt, tx("The cloud service's answer is not an account (HTTP 200, no JSON object)",
                                          "云服务的回答不是账号信息（HTTP 200，不是 JSON 对象）")};
    if (!j.contains("id") || j["id"].is_null())
        co_return Answer{std::nullopt, tx("The cloud service's answer names no account id (HTTP 200)", "云服务的回答中没有账号 id（HTTP 200）")};
    co_return Answer{j, QString()};
}

// Follows the same steps as fetchUserInfo, but sends the key trimmed in X-Cloud-Key instead of as
// a bearer token.
QCoro::Task<CloudAccount::Answer> CloudAccount::clearAll(QString baseUrl, QString cloudKey)
{
    QString base = baseUrl.trimmed();
    if (!base.contains(QStringLiteral("://"))) base.prepend(QStringLiteral("https://"));
    if (!CloudSyncService::isAllowedBaseUrl(base)) co_return Answer{std::nullopt, refusedAddress()};
    QNetworkAccessManager nam;
    QNetworkRequest req(endpoint(base, QStringLiteral("/api/messages/clear-all")));
    req.setRawHeader("X-Cloud-Key", cloudKey.trimmed().toUtf8());
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QPointer<CloudAccount> self(this);
    QNetworkReply* reply = nam.deleteResource(req);
    co_await CappedBody::finished(reply);
    std::unique_ptr<QNetworkReply> hold(reply);
    if (!self) co_return Answer{std::nullopt, QStringLiteral("cancelled")};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An empty Answer counts as success; `account` stays unset because the body is not read here.
    if (status >= 200 && status <= 299) co_return Answer{};
    co_return Answer{std::nullopt, CloudSyncService::failureReason(*reply, reply->readAll())};
}

QCoro::Task<void> CloudAccount::saveE2eePassword(QString password, QString userId)
{
    auto k = store_->read(QStringLiteral("cloud_key"));
    const auto cloudKey = co_await std::move(k);
    // The stored cloud key only decides whether the user id is used; its value does not enter the
    // derivation. A missing key or an empty id passes an empty string to deriveKey.
    const bool fromUser = cloudKey && !cloudKey->isEmpty() && !userId.isEmpty();
    const E2eeCrypto::DerivedKey d = E2eeCrypto::deriveKey(password, fromUser ? userId : QString());
    auto w1 = store_->write(QStringLiteral("e2ee_params"), qs(d.params.dump()));
    co_await std::move(w1);
    auto w2 = store_->write(QStringLiteral("e2ee_key"), QString::fromLatin1(d.key.toBase64()));
    co_await std::move(w2);
}

// Parameters go first, so from the first removal on loadE2eeState reports no password, even if the
// second removal does not complete.
QCoro::Task<void> CloudAccount::resetE2eePassword()
{
    auto r1 = store_->remove(QStringLiteral("e2ee_params"));
    co_await std::move(r1);
    auto r2 = store_->remove(QStringLiteral("e2ee_key"));
    co_await std::move(r2);
}

QCoro::Task<bool> CloudAccount::loadE2eeState(bool* retired)
{
    if (retired) *retired = false;
    auto r = store_->read(QStringLiteral("e2ee_params"));
    const auto text = co_await std::move(r);
    if (!text || text->isEmpty()) co_return false;
    const Json p = JsonInput::tryParse(text->toStdString());
    if (!p.is_object()) co_return false;
    // This marker names the salt source of the retired kind. Both records are dropped, and
    // `retired` lets the caller tell this apart from a password that was not set.
    if (jsonString(p, "saltDerivedFrom") == QStringLiteral("cloud_key") + QLatin1String(E2eeCrypto::kSaltTag)) {
        if (retired) *retired = true;
        auto reset = resetE2eePassword();
        co_await std::move(reset);
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QByteArray>> CloudAccount::storedKey()
{
    auto r = store_->read(QStringLiteral("e2ee_key"));
    const auto text = co_await std::move(r);
    if (!text || text->isEmpty()) co_return std::nullopt;
    co_return QByteArray::fromBase64(text->toLatin1());
}

QCoro::Task<CloudAccount::ToolResult> CloudAccount::testEncrypt(QString input, QString nonceField)
{
    if (input.isEmpty()) co_return ToolResult{false, tx("Input Content", "输入内容")};
    auto k = storedKey();
    const auto key = co_await std::move(k);
    // The third field marks the missing password, so a caller need not compare message texts.
    if (!key) co_return ToolResult{false, tx(kNotConfigured, kNotConfiguredZh), true};
    try {
        const QString n = nonceField.trimmed();
        // Without a typed nonce the stored key is used and encryptText gets no nonce argument.
        if (n.isEmpty()) co_return ToolResult{true, qs(E2eeCrypto::encryptText(*key, input).dump())};
        bool ok = false;
        const QByteArray nonce = E2eeCrypto::fromBase64Strict(n, &ok);
        if (!ok) co_return ToolResult{false, QStringLiteral("Invalid nonce format. Must be valid base64.")};
        // Twelve bytes are four groups of three, and each group takes four base64 characters,
        // hence the 16 in the message.
        if (nonce.size() != 12) co_return ToolResult{false, QStringLiteral("Nonce must be 12 bytes (16 chars in base64)")};
        // A chosen nonce is shown working with a key made for this one test.
        const Json out = E2eeCrypto::encryptText(E2eeCrypto::randomBytes(32), input, nonce);
        co_return ToolResult{true, qs(out.dump())};
    } catch (const std::exception& e) {
        co_return ToolResult{false, QStringLiteral("Encryption error: ") + errorText(e)};
    }
}

QCoro::Task<CloudAccount::ToolResult> CloudAccount::testDecrypt(QString inputText, QString nonceField)
{
    const QString input = inputText.trimmed();
    if (input.isEmpty()) co_return ToolResult{false, tx("Input Content", "输入内容")};
    auto k = storedKey();
    const auto key = co_await std::move(k);
    if (!key) co_return ToolResult{false, tx(kNotConfigured, kNotConfiguredZh), true};
    QString cipher = input;
    QString nonce;
    QString alg;
    const Json j = JsonInput::tryParse(input);
    // The input is read as an encrypted record only if each of the three fields is absent or a
    // string. An object with a number as its nonce, for example, stays a raw cipher text.
    auto textOrAbsent = [&](const char* key) { return !j.contains(key) || j[key].is_string(); };
    if (j.is_object() && textOrAbsent("cipher") && textOrAbsent("nonce") && textOrAbsent("alg")) {
        cipher = jsonString(j, "cipher");
        nonce = jsonString(j, "nonce");
        alg = jsonString(j, "alg");
    }
    // The nonce inside the pasted JSON wins; the separate field only fills a gap.
    if (nonce.isEmpty()) nonce = nonceField.trimmed();
    if (nonce.isEmpty())
        co_return ToolResult{false, tx("Please enter the nonce or paste the whole JSON that holds it", "请输入nonce或粘贴包含nonce的完整JSON")};
    if (cipher.isEmpty()) co_return ToolResult{false, tx("Invalid encrypted content format", "无效的加密内容格式")};
    // A bare cipher text names no algorithm, so an empty one is let through and decryptText
    // decides.
    if (!alg.isEmpty() && alg != QLatin1String(E2eeCrypto::kAlg)) co_return ToolResult{false, QStringLiteral("Unsupported algorithm: ") + alg};
    try {
        co_return ToolResult{true, E2eeCrypto::decryptText(*key, cipher, nonce)};
    } catch (const std::exception&) {
        co_return ToolResult{false, tx("Decryption failed. Please check the encrypted content and your E2EE password.",
                                       "解密失败。请检查加密内容和您的端到端加密密码。")};
    }
}
