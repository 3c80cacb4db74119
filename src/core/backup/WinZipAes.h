#pragma once
#include <QByteArray>
#include "core/backup/WorkAhead.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// WinZip AES encryption of one ZIP entry, as WinZip and 7-Zip read it: PBKDF2-HMAC-SHA1 over
// 1000 rounds turns the password and the entry's salt into the AES key, the HMAC key and a
// 2-byte password verifier; the data is AES in counter mode with a little-endian block
// counter starting at 1, and the first 10 bytes of the HMAC-SHA1 of the ciphertext follow it.
// The key stream is made in bulk (many counter blocks per cipher call), so large entries run
// at the speed of the hardware's AES.
class WinZipAes {
public:
    static constexpr int kVerifierBytes = 2;
    static constexpr int kMacBytes = 10;
    enum class Mode { Encrypt, Decrypt };

    // What PBKDF2 draws from a password and an entry's salt: the AES key, the HMAC key and the
    // verifier. The costly part of an entry, so it may be made on any thread (WinZipAesKeysAhead)
    // while other entries are read or written. Wiped when it goes.
    class Keys {
    public:
        Keys() = default;
        // `keyBytes` is 16, 24 or 32 (strength 1, 2, 3); the salt is half the key length.
        // Throws KivelError when the derivation fails.
        Keys(const QByteArray& password, const QByteArray& salt, int keyBytes);
        ~Keys();
        Keys(Keys&& o) noexcept;
        Keys& operator=(Keys&& o) noexcept;
        Keys(const Keys&) = delete;
        Keys& operator=(const Keys&) = delete;
        const QByteArray& salt() const { return salt_; }
        int keyBytes() const { return keyBytes_; }
        bool empty() const { return material_.empty(); }

    private:
        friend class WinZipAes;
        QByteArray salt_;
        int keyBytes_ = 0;
        std::vector<unsigned char> material_;
    };

    // Throws KivelError when the cipher cannot be set up.
    WinZipAes(const QByteArray& password, const QByteArray& salt, int keyBytes, Mode mode);
    WinZipAes(const Keys& keys, Mode mode);
    ~WinZipAes();
    WinZipAes(const WinZipAes&) = delete;
    WinZipAes& operator=(const WinZipAes&) = delete;

    static int saltBytes(int keyBytes) { return keyBytes / 2; }
    // PBKDF2-HMAC-SHA1 of `password` and `salt` over `iterations` rounds, `bytes` long: what the
    // format derives its keys with. The HMAC's inner and outer states are made once, and each
    // round is two runs of SHA-1's block function (a salt past 51 bytes goes through the
    // library's own PBKDF2). Throws KivelError when libcrypto cannot be used.
    static std::vector<unsigned char> pbkdf2Sha1(const QByteArray& password, const QByteArray& salt, int iterations, size_t bytes);
    static QByteArray randomSalt(int keyBytes); // throws KivelError

    // The 2 bytes stored after the salt; a reader compares them before anything else.
    QByteArray verifier() const { return verifier_; }

    // Encrypts (or decrypts) `n` bytes in place and adds the ciphertext to the code.
    void process(unsigned char* data, size_t n);
    // The 10-byte authentication code of everything processed.
    QByteArray authenticationCode();

private:
    void refill(size_t wanted);

    struct State;
    std::unique_ptr<State> s_;
    Mode mode_;
    QByteArray verifier_;
};

// The keys of the entries to come, derived on several threads ahead of the one that takes
// them: PBKDF2's thousand rounds per entry are what many small entries cost. Job k reads or
// makes the salt of the k-th entry to come (empty keys for an entry with none).
using WinZipAesKeysAhead = WorkAhead<WinZipAes::Keys>;
