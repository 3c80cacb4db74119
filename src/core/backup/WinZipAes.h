#pragma once
#include <QByteArray>
#include <cstddef>
#include <memory>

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

    // `keyBytes` is 16, 24 or 32 (strength 1, 2, 3); the salt is half the key length.
    // Throws KivelError when the cipher cannot be set up.
    WinZipAes(const QByteArray& password, const QByteArray& salt, int keyBytes, Mode mode);
    ~WinZipAes();
    WinZipAes(const WinZipAes&) = delete;
    WinZipAes& operator=(const WinZipAes&) = delete;

    static int saltBytes(int keyBytes) { return keyBytes / 2; }
    static QByteArray randomSalt(int keyBytes); // throws KivelError

    // The 2 bytes stored after the salt; a reader compares them before anything else.
    QByteArray verifier() const { return verifier_; }

    // Encrypts (or decrypts) `n` bytes in place and adds the ciphertext to the code.
    void process(unsigned char* data, size_t n);
    // The 10-byte authentication code of everything processed.
    QByteArray authenticationCode();

private:
    void refill();

    struct State;
    std::unique_ptr<State> s_;
    Mode mode_;
    QByteArray verifier_;
};
