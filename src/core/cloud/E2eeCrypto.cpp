#include "core/cloud/E2eeCrypto.h"

#include "core/common/CryptoApi.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"

#include <QCryptographicHash>
#include <memory>

namespace E2eeCrypto {

namespace {
// The library is opened at the first call (it throws KivelError when it cannot be).
const CryptoApi& crypto() { return CryptoApi::get(); }

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CipherCtx newCtx()
{
    CipherCtx c(crypto().EVP_CIPHER_CTX_new(), crypto().EVP_CIPHER_CTX_free);
    if (!c) throw KivelError(QStringLiteral("AES-256-GCM unavailable"));
    return c;
}
void checkSizes(const QByteArray& key, const QByteArray& nonce)
{
    if (key.size() != 32) throw KivelError(QStringLiteral("The E2EE key must be 32 bytes, not %1").arg(key.size()));
    if (nonce.size() != 12) throw KivelError(QStringLiteral("Nonce must be 12 bytes (16 chars in base64)"));
}
const auto* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
auto* u8(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
} // namespace

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    if (n > 0 && crypto().RAND_bytes(u8(out), n) != 1) throw KivelError(QStringLiteral("The secure random source failed"));
    return out;
}

QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray out(length, Qt::Uninitialized);
    if (crypto().PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), u8(salt), int(salt.size()), iterations, crypto().EVP_sha256(), length, u8(out)) != 1)
        throw KivelError(QStringLiteral("Key derivation failed"));
    return out;
}

QByteArray aesGcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain)
{
    checkSizes(key, nonce);
    CipherCtx ctx = newCtx();
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (crypto().EVP_EncryptInit_ex(ctx.get(), crypto().EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || crypto().EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
        throw KivelError(QStringLiteral("Encryption failed"));
    if (!plain.isEmpty() && crypto().EVP_EncryptUpdate(ctx.get(), u8(out), &len, u8(plain), int(plain.size())) != 1)
        throw KivelError(QStringLiteral("Encryption failed"));
    total = len;
    if (crypto().EVP_EncryptFinal_ex(ctx.get(), u8(out) + total, &len) != 1) throw KivelError(QStringLiteral("Encryption failed"));
    total += len;
    if (crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, u8(out) + total) != 1) throw KivelError(QStringLiteral("Encryption failed"));
    out.resize(total + 16);
    return out;
}

QByteArray aesGcmDecrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& cipherAndTag)
{
    checkSizes(key, nonce);
    if (cipherAndTag.size() < 16) throw KivelError(QStringLiteral("Cipher text too short"));
    const qsizetype n = cipherAndTag.size() - 16;
    QByteArray tag = cipherAndTag.right(16);
    CipherCtx ctx = newCtx();
    QByteArray out(n + 16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (crypto().EVP_DecryptInit_ex(ctx.get(), crypto().EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || crypto().EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
        throw KivelError(QStringLiteral("Decryption failed"));
    if (n > 0 && crypto().EVP_DecryptUpdate(ctx.get(), u8(out), &len, u8(cipherAndTag), int(n)) != 1)
        throw KivelError(QStringLiteral("Decryption failed"));
    total = len;
    if (crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1
        || crypto().EVP_DecryptFinal_ex(ctx.get(), u8(out) + total, &len) != 1)
        throw KivelError(QStringLiteral("Decryption failed: the tag does not verify"));
    total += len;
    out.resize(total);
    return out;
}

QByteArray fromBase64Strict(const QString& text, bool* ok)
{
    const auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    const bool good = bool(r) && !text.isEmpty() && text.size() % 4 == 0;
    if (ok) *ok = good;
    return good ? *r : QByteArray();
}

Json encryptText(const QByteArray& key, const QString& text, const QByteArray& nonce)
{
    const QByteArray n = nonce.isEmpty() ? randomBytes(12) : nonce;
    const QByteArray c = aesGcmEncrypt(key, n, text.toUtf8());
    return {{"cipher", c.toBase64().toStdString()}, {"nonce", n.toBase64().toStdString()}, {"alg", kAlg}};
}

QString decryptText(const QByteArray& key, const QString& cipherB64, const QString& nonceB64)
{
    bool ok1 = false;
    bool ok2 = false;
    const QByteArray c = fromBase64Strict(cipherB64, &ok1);
    const QByteArray n = fromBase64Strict(nonceB64, &ok2);
    if (!ok1 || !ok2) throw KivelError(QStringLiteral("Malformed base64"));
    const QByteArray plain = aesGcmDecrypt(key, n, c);
    return QString::fromUtf8(plain);
}

QByteArray userIdSalt(const QString& userId)
{
    return QCryptographicHash::hash(userId.toUtf8() + kSaltTag, QCryptographicHash::Sha256).left(16);
}

DerivedKey deriveKey(const QString& password, const QString& userId)
{
    const bool fromUser = !userId.isEmpty();
    const QByteArray salt = fromUser ? userIdSalt(userId) : randomBytes(16);
    const QByteArray key = pbkdf2HmacSha256(password.toUtf8(), salt);
    static const char kHex[] = "0123456789abcdef";
    QString keyId;
    for (unsigned char b : randomBytes(16)) keyId += QLatin1Char(kHex[b % 16]);
    Json params = Json::object();
    params["alg"] = kAlg;
    params["kdf"] = "PBKDF2-HMAC-SHA256";
    params["salt"] = salt.toBase64().toStdString();
    params["iterations"] = kIterations;
    params["keyLength"] = 32;
    params["nonceSize"] = 12;
    params["createdAt"] = ss(Clock::now().toString(Qt::ISODateWithMs));
    params["keyId"] = ss(keyId);
    params["keyCheck"] = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64().toStdString();
    // Built in steps: GCC 12 misreads a temporary string joined with a literal as an overflow.
    std::string derivedFrom = "random";
    if (fromUser) {
        derivedFrom = "user_id";
        derivedFrom += kSaltTag;
    }
    params["saltDerivedFrom"] = derivedFrom;
    return {params, key};
}

QString generatePassword()
{
    static const char kSymbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_+=";
    constexpr int n = int(sizeof(kSymbols) - 1);
    static_assert(n == 76);
    QString out;
    while (out.size() < 24) {
        const unsigned char b = static_cast<unsigned char>(randomBytes(1)[0]);
        if (b >= 256 - 256 % n) continue; // rejection keeps every symbol equally likely
        out += QLatin1Char(kSymbols[b % n]);
    }
    return out;
}

} // namespace E2eeCrypto
