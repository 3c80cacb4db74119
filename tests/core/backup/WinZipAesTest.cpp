#include "BackupTestUtil.h"

#include "core/backup/WinZipAes.h"
#include "core/common/CryptoApi.h"
#include "core/common/KivelError.h"

#include <QRandomGenerator>
#include <atomic>

// The keys are those of PBKDF2-HMAC-SHA1 as the library computes it, for every length of
// password (the HMAC key is hashed past a block), salts of every strength and outputs that end
// inside a digest.
TEST(WinZipAes, KeysAreThoseOfPbkdf2)
{
    const QByteArray passwords[] = {"", "a", "bench password", QByteArray(55, 'p'), QByteArray(63, 'p'), QByteArray(64, 'p'),
                                    QByteArray(65, 'p'), QByteArray(119, 'q'), QByteArray(120, 'q'), QByteArray(300, 'r'),
                                    QString::fromUtf8("密码🔑").toUtf8()};
    QRandomGenerator gen(3);
    for (const QByteArray& password : passwords) {
        for (const int saltBytes : {8, 12, 16, 51, 52}) {
            QByteArray salt(saltBytes, Qt::Uninitialized);
            for (char& c : salt) c = char(gen.bounded(256));
            for (const int iterations : {1, 2, 1000}) {
                for (const size_t bytes : {size_t(20), size_t(34), size_t(66)}) {
                    SCOPED_TRACE(password.size());
                    SCOPED_TRACE(saltBytes);
                    SCOPED_TRACE(iterations);
                    std::vector<unsigned char> want(bytes);
                    ASSERT_EQ(CryptoApi::get().PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                                                                     reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                                                                     iterations, int(bytes), want.data()),
                              1);
                    EXPECT_EQ(WinZipAes::pbkdf2Sha1(password, salt, iterations, bytes), want);
                }
            }
        }
    }
}

// Keys made ahead come back to the one who takes them in order, each job's own; a job's
// failure comes back to whoever takes that job, and jobs not taken end before it goes.
TEST(WinZipAesKeysAhead, EachJobsKeysComeBackInOrder)
{
    const QByteArray password = "pw";
    std::atomic<int> made{0};
    {
        WinZipAesKeysAhead ahead(
            40,
            [&](size_t k) {
                ++made;
                if (k == 17) throw KivelError("job 17 failed");
                return WinZipAes::Keys(password, QByteArray(16, char(k)), 32);
            },
            4, 6);
        for (size_t k = 0; k < 30; ++k) {
            if (k == 17) {
                EXPECT_THROW(ahead.take(k), KivelError);
                continue;
            }
            const WinZipAes::Keys keys = ahead.take(k);
            EXPECT_EQ(keys.salt(), QByteArray(16, char(k)));
            EXPECT_EQ(keys.keyBytes(), 32);
            // The same keys as made where they are used.
            EXPECT_EQ(WinZipAes(keys, WinZipAes::Mode::Decrypt).verifier(),
                      WinZipAes(password, QByteArray(16, char(k)), 32, WinZipAes::Mode::Decrypt).verifier());
        }
        // No more than the window is made past the last one taken.
        EXPECT_LE(made.load(), 30 + 6);
    }
    EXPECT_GE(made.load(), 30);
}
