#include "core/backup/WinZipAes.h"

#include "core/common/CryptoApi.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <algorithm>
#include <QtEndian>
#include <cstring>
#include <openssl/sha.h>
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

// The HMAC implementation, looked up once for the process: a lookup takes the library's
// locks, which the threads that check an archive's entries would take in turn for each one.
EVP_MAC* hmac()
{
    static EVP_MAC* const mac = crypto().EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

struct WinZipAes::State {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    quint64 counter = 0; // last block number used
    // Grown to kStreamBlocks as the entry asks for more: a small entry makes a small stream.
    std::vector<unsigned char> blocks;
    std::vector<unsigned char> stream;
    size_t used = 0; // bytes of `stream` consumed

    ~State()
    {
        // Each is there only if libcrypto was loaded.
        if (cipher) crypto().EVP_CIPHER_CTX_free(cipher);
        if (mac) crypto().EVP_MAC_CTX_free(mac);
    }
};

QByteArray WinZipAes::randomSalt(int keyBytes)
{
    QByteArray salt(saltBytes(keyBytes), Qt::Uninitialized);
    if (crypto().RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1) cryptoFailure();
    return salt;
}

namespace {
constexpr size_t kShaBlock = 64, kShaDigest = 20;

struct Sha1 {
    SHA_CTX ctx{};
    Sha1()
    {
        ctx.h0 = 0x67452301u;
        ctx.h1 = 0xEFCDAB89u;
        ctx.h2 = 0x98BADCFEu;
        ctx.h3 = 0x10325476u;
        ctx.h4 = 0xC3D2E1F0u;
    }
    void block(const unsigned char* b) { crypto().SHA1_Transform(&ctx, b); }
    void digest(unsigned char* out) const
    {
        const quint32 h[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
        for (int i = 0; i < 5; ++i) qToBigEndian(h[i], out + 4 * i);
    }
};

// The last block of a message of `length` bytes (past `before` bytes of whole blocks) whose
// tail `tail` fits in it: the tail, the 0x80 mark, zeros and the length in bits.
void lastBlock(unsigned char* block, const unsigned char* tail, size_t tailBytes, quint64 length)
{
    std::memcpy(block, tail, tailBytes);
    block[tailBytes] = 0x80;
    std::memset(block + tailBytes + 1, 0, kShaBlock - tailBytes - 1 - 8);
    qToBigEndian(length * 8, block + kShaBlock - 8);
}

// SHA-1 of a whole message (an HMAC key longer than a block).
void sha1Of(const unsigned char* data, size_t n, unsigned char* out)
{
    Sha1 s;
    size_t at = 0;
    for (; n - at >= kShaBlock; at += kShaBlock) s.block(data + at);
    unsigned char block[2 * kShaBlock];
    const size_t rest = n - at;
    if (rest + 9 <= kShaBlock) {
        lastBlock(block, data + at, rest, n);
        s.block(block);
    } else {
        std::memcpy(block, data + at, rest);
        block[rest] = 0x80;
        std::memset(block + rest + 1, 0, 2 * kShaBlock - rest - 1 - 8);
        qToBigEndian(quint64(n) * 8, block + 2 * kShaBlock - 8);
        s.block(block);
        s.block(block + kShaBlock);
    }
    s.digest(out);
    crypto().OPENSSL_cleanse(block, sizeof block);
}
} // namespace

std::vector<unsigned char> WinZipAes::pbkdf2Sha1(const QByteArray& password, const QByteArray& salt, int iterations, size_t bytes)
{
    std::vector<unsigned char> out(bytes);
    // The first round's message, the salt and the block number, must fit one block with its end.
    if (size_t(salt.size()) + 4 + 9 > kShaBlock || iterations < 1 || !crypto().SHA1_Transform) {
        if (crypto().PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                                            int(salt.size()), iterations, int(out.size()), out.data()) != 1)
            cryptoFailure();
        return out;
    }
    // The HMAC key block: the password, or its digest when it is longer than a block.
    unsigned char key[kShaBlock] = {};
    if (size_t(password.size()) > kShaBlock) sha1Of(reinterpret_cast<const unsigned char*>(password.constData()), size_t(password.size()), key);
    else std::memcpy(key, password.constData(), size_t(password.size()));
    unsigned char pad[kShaBlock];
    Sha1 inner, outer;
    for (size_t i = 0; i < kShaBlock; ++i) pad[i] = key[i] ^ 0x36;
    inner.block(pad);
    for (size_t i = 0; i < kShaBlock; ++i) pad[i] = key[i] ^ 0x5c;
    outer.block(pad);

    unsigned char message[kShaBlock], digestBlock[kShaBlock], u[kShaDigest], t[kShaDigest];
    // Every later message is a digest: its block ends the same way each round.
    const unsigned char none[kShaDigest] = {};
    lastBlock(digestBlock, none, kShaDigest, kShaBlock + kShaDigest);
    Sha1 in, o;
    for (quint32 index = 1, done = 0; done < bytes; ++index) {
        unsigned char first[kShaBlock];
        std::memcpy(first, salt.constData(), size_t(salt.size()));
        qToBigEndian(index, first + salt.size());
        lastBlock(message, first, size_t(salt.size()) + 4, kShaBlock + quint64(salt.size()) + 4);
        for (int round = 0; round < iterations; ++round) {
            in = inner;
            in.block(round == 0 ? message : digestBlock);
            in.digest(digestBlock);
            o = outer;
            o.block(digestBlock);
            o.digest(u);
            std::memcpy(digestBlock, u, kShaDigest);
            if (round == 0) std::memcpy(t, u, kShaDigest);
            else
                for (size_t k = 0; k < kShaDigest; ++k) t[k] ^= u[k];
        }
        const size_t take = std::min(kShaDigest, bytes - done);
        std::memcpy(out.data() + done, t, take);
        done += take;
    }
    crypto().OPENSSL_cleanse(key, sizeof key);
    crypto().OPENSSL_cleanse(pad, sizeof pad);
    crypto().OPENSSL_cleanse(message, sizeof message);
    crypto().OPENSSL_cleanse(digestBlock, sizeof digestBlock);
    crypto().OPENSSL_cleanse(u, sizeof u);
    crypto().OPENSSL_cleanse(t, sizeof t);
    crypto().OPENSSL_cleanse(&inner, sizeof inner);
    crypto().OPENSSL_cleanse(&outer, sizeof outer);
    crypto().OPENSSL_cleanse(&in, sizeof in);
    crypto().OPENSSL_cleanse(&o, sizeof o);
    return out;
}

WinZipAes::Keys::Keys(const QByteArray& password, const QByteArray& salt, int keyBytes) : salt_(salt), keyBytes_(keyBytes)
{
    if ((keyBytes != 16 && keyBytes != 24 && keyBytes != 32) || salt.size() != saltBytes(keyBytes)) cryptoFailure();
    material_ = pbkdf2Sha1(password, salt, 1000, size_t(2 * keyBytes + kVerifierBytes));
}

WinZipAes::Keys::~Keys()
{
    if (!material_.empty()) crypto().OPENSSL_cleanse(material_.data(), material_.size());
}

WinZipAes::Keys::Keys(Keys&& o) noexcept : salt_(std::move(o.salt_)), keyBytes_(o.keyBytes_), material_(std::move(o.material_))
{
    o.material_.clear();
}

WinZipAes::Keys& WinZipAes::Keys::operator=(Keys&& o) noexcept
{
    if (this != &o) {
        if (!material_.empty()) crypto().OPENSSL_cleanse(material_.data(), material_.size());
        salt_ = std::move(o.salt_);
        keyBytes_ = o.keyBytes_;
        material_ = std::move(o.material_);
        o.material_.clear();
    }
    return *this;
}

WinZipAes::WinZipAes(const QByteArray& password, const QByteArray& salt, int keyBytes, Mode mode)
    : WinZipAes(Keys(password, salt, keyBytes), mode)
{
}

WinZipAes::WinZipAes(const Keys& keys, Mode mode) : s_(std::make_unique<State>()), mode_(mode)
{
    const int keyBytes = keys.keyBytes_;
    const EVP_CIPHER* ecb = keyBytes == 32 ? crypto().EVP_aes_256_ecb() : keyBytes == 24 ? crypto().EVP_aes_192_ecb() : keyBytes == 16 ? crypto().EVP_aes_128_ecb() : nullptr;
    if (!ecb || keys.material_.size() != size_t(2 * keyBytes + kVerifierBytes)) cryptoFailure();
    const unsigned char* material = keys.material_.data();
    verifier_ = QByteArray(reinterpret_cast<const char*>(material) + 2 * keyBytes, kVerifierBytes);

    s_->cipher = crypto().EVP_CIPHER_CTX_new();
    if (!s_->cipher || crypto().EVP_EncryptInit_ex(s_->cipher, ecb, nullptr, material, nullptr) != 1) cryptoFailure();
    crypto().EVP_CIPHER_CTX_set_padding(s_->cipher, 0);

    s_->mac = hmac() ? crypto().EVP_MAC_CTX_new(hmac()) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {crypto().OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), crypto().OSSL_PARAM_construct_end()};
    if (!s_->mac || crypto().EVP_MAC_init(s_->mac, material + keyBytes, size_t(keyBytes), params) != 1) cryptoFailure();
}

WinZipAes::~WinZipAes() = default;

void WinZipAes::refill(size_t wanted)
{
    // Counter block i is i as a 128-bit little-endian number; the first block is 1.
    const size_t count = std::clamp<size_t>((wanted + 15) / 16, 64, kStreamBlocks);
    if (s_->blocks.size() < count * 16) {
        s_->blocks.assign(count * 16, 0);
        s_->stream.resize(count * 16);
    }
    const size_t made = s_->blocks.size() / 16;
    unsigned char* b = s_->blocks.data();
    for (size_t k = 0; k < made; ++k, b += 16) {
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
        if (s_->used == s_->stream.size()) refill(n - done);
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
