#include "core/backup/WinZipAes.h"

#include "core/common/CryptoApi.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QtEndian>
#include <cstring>
#include <openssl/core_names.h>
#include <vector>

namespace {
// The library is opened at the first call (it throws KivelError when it cannot be).
const CryptoApi& crypto() { return CryptoApi::get(); }

// Counter blocks enciphered per call: large enough that the cipher runs in its wide
// (pipelined) path, small enough to stay in the first-level cache.
constexpr size_t kStreamBlocks = 2048;

[[noreturn]] void cryptoFailure()
{
    throw KivelError(tx("The archive encryption could not be set up", "无法初始化归档加密"));
}
} // namespace

struct WinZipAes::State {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* macAlg = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    quint64 counter = 0; // last block number used
    std::vector<unsigned char> blocks = std::vector<unsigned char>(kStreamBlocks * 16, 0);
    std::vector<unsigned char> stream = std::vector<unsigned char>(kStreamBlocks * 16);
    size_t used = kStreamBlocks * 16; // bytes of `stream` consumed

    ~State()
    {
        // Each is there only if libcrypto was loaded.
        if (cipher) crypto().EVP_CIPHER_CTX_free(cipher);
        if (mac) crypto().EVP_MAC_CTX_free(mac);
        if (macAlg) crypto().EVP_MAC_free(macAlg);
    }
};

QByteArray WinZipAes::randomSalt(int keyBytes)
{
    QByteArray salt(saltBytes(keyBytes), Qt::Uninitialized);
    if (crypto().RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1) cryptoFailure();
    return salt;
}

WinZipAes::WinZipAes(const QByteArray& password, const QByteArray& salt, int keyBytes, Mode mode)
    : s_(std::make_unique<State>()), mode_(mode)
{
    const EVP_CIPHER* ecb = keyBytes == 32 ? crypto().EVP_aes_256_ecb() : keyBytes == 24 ? crypto().EVP_aes_192_ecb() : keyBytes == 16 ? crypto().EVP_aes_128_ecb() : nullptr;
    if (!ecb || salt.size() != saltBytes(keyBytes)) cryptoFailure();
    std::vector<unsigned char> keys(size_t(2 * keyBytes + kVerifierBytes));
    if (crypto().PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                               int(salt.size()), 1000, int(keys.size()), keys.data()) != 1)
        cryptoFailure();
    verifier_ = QByteArray(reinterpret_cast<const char*>(keys.data()) + 2 * keyBytes, kVerifierBytes);

    s_->cipher = crypto().EVP_CIPHER_CTX_new();
    if (!s_->cipher || crypto().EVP_EncryptInit_ex(s_->cipher, ecb, nullptr, keys.data(), nullptr) != 1) cryptoFailure();
    crypto().EVP_CIPHER_CTX_set_padding(s_->cipher, 0);

    s_->macAlg = crypto().EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    s_->mac = s_->macAlg ? crypto().EVP_MAC_CTX_new(s_->macAlg) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {crypto().OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), crypto().OSSL_PARAM_construct_end()};
    if (!s_->mac || crypto().EVP_MAC_init(s_->mac, keys.data() + keyBytes, size_t(keyBytes), params) != 1) cryptoFailure();
    crypto().OPENSSL_cleanse(keys.data(), keys.size());
}

WinZipAes::~WinZipAes() = default;

void WinZipAes::refill()
{
    // Counter block i is i as a 128-bit little-endian number; the first block is 1.
    unsigned char* b = s_->blocks.data();
    for (size_t k = 0; k < kStreamBlocks; ++k, b += 16) {
        const quint64 c = qToLittleEndian(++s_->counter);
        std::memcpy(b, &c, 8); // the upper half stays zero
    }
    int out = 0;
    if (crypto().EVP_EncryptUpdate(s_->cipher, s_->stream.data(), &out, s_->blocks.data(), int(s_->blocks.size())) != 1 ||
        out != int(s_->stream.size()))
        cryptoFailure();
    s_->used = 0;
}

void WinZipAes::process(unsigned char* data, size_t n)
{
    if (mode_ == Mode::Decrypt && crypto().EVP_MAC_update(s_->mac, data, n) != 1) cryptoFailure();
    size_t done = 0;
    while (done < n) {
        if (s_->used == s_->stream.size()) refill();
        const size_t take = std::min(n - done, s_->stream.size() - s_->used);
        unsigned char* d = data + done;
        const unsigned char* k = s_->stream.data() + s_->used;
        size_t i = 0;
        for (; i + 8 <= take; i += 8) {
            quint64 x, y;
            std::memcpy(&x, d + i, 8);
            std::memcpy(&y, k + i, 8);
            x ^= y;
            std::memcpy(d + i, &x, 8);
        }
        for (; i < take; ++i) d[i] ^= k[i];
        s_->used += take;
        done += take;
    }
    if (mode_ == Mode::Encrypt && crypto().EVP_MAC_update(s_->mac, data, n) != 1) cryptoFailure();
}

QByteArray WinZipAes::authenticationCode()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (crypto().EVP_MAC_final(s_->mac, out, &len, sizeof out) != 1 || len < size_t(kMacBytes)) cryptoFailure();
    return QByteArray(reinterpret_cast<const char*>(out), kMacBytes);
}
