/*
 * Checks the encryption helpers against two other implementations, Node's crypto module and the
 * openssl command, and against their own rules. run() starts those programs and returns their
 * output, so a payload sealed on one side can be opened on the other and a derived key compared
 * byte for byte. The remaining tests stay inside the process and cover nonces, refusal of damaged
 * input, the parameters kept with a derived key, strict base64 and the spread of generated
 * passwords.
 */
#include "core/cloud/E2eeCrypto.h"
#include "core/common/KivelError.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace E2eeCrypto;

namespace {
// Passes the arguments as a list without a shell, so quotes and spaces in them need no escaping.
// The input channel is closed after writing, so a program that reads it sees its end. The output
// is trimmed, so a text with blanks at either end would not compare equal.
QString run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(), int* code = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    // The exit code and the full output exist only once the process has ended, so this wait of up
    // to 60 seconds has to come before both are read.
    p.waitForFinished(60000);
    if (code) *code = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// 32 bytes, the length AES-256 needs. No two are alike, so bytes taken in the wrong order would
// give another key.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Node's own AES-256-GCM, with the tag appended as our payloads carry it.
const char* kNodeDecrypt = R"JS(
const c = require('crypto');
const [key, nonce, data] = process.argv.slice(1).map(s => Buffer.from(s, 'base64'));
const d = c.createDecipheriv('aes-256-gcm', key, nonce);
d.setAuthTag(data.subarray(data.length - 16));
process.stdout.write(Buffer.concat([d.update(data.subarray(0, data.length - 16)), d.final()]).toString('utf8'));
)JS";
// Under node -e the extra arguments start at argv[1], here the key and then the text. getAuthTag()
// is valid only after final(), and the array keeps that order. The JSON uses the same field names
// as encryptText().
const char* kNodeEncrypt = R"JS(
const c = require('crypto');
const key = Buffer.from(process.argv[1], 'base64');
const nonce = c.randomBytes(12);
const e = c.createCipheriv('aes-256-gcm', key, nonce);
const ct = Buffer.concat([e.update(process.argv[2], 'utf8'), e.final(), e.getAuthTag()]);
process.stdout.write(JSON.stringify({cipher: ct.toString('base64'), nonce: nonce.toString('base64'), alg: 'AES-256-GCM'}));
)JS";
} // namespace

TEST(E2eeCrypto, PayloadsInteroperateWithNodeCrypto)
{
    // The path is a macro supplied by the build. An empty one skips the test instead of failing
    // it.
    const QString node = QStringLiteral(KIVEL_NODE_EXECUTABLE);
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
    // Accents, Chinese characters and quotes make the byte count differ from the character count,
    // so a mistake in the encoding shows up.
    const QString text = QString::fromUtf8("héllo 世界 — {\"json\": true}");
    const Json ours = encryptText(kKey, text);
    int code = -1;
    EXPECT_EQ(run(node, {"-e", kNodeDecrypt, QString::fromLatin1(kKey.toBase64()), qs(ours["nonce"].get<std::string>()),
                         qs(ours["cipher"].get<std::string>())}, {}, &code), text);
    // Node's final() throws when the tag does not match, which ends the process with an error
    // code. A 0 therefore means the tag was accepted as well.
    EXPECT_EQ(code, 0);

    const Json theirs = Json::parse(run(node, {"-e", kNodeEncrypt, QString::fromLatin1(kKey.toBase64()), text}).toStdString());
    EXPECT_EQ(theirs["alg"], "AES-256-GCM");
    EXPECT_EQ(decryptText(kKey, qs(theirs["cipher"].get<std::string>()), qs(theirs["nonce"].get<std::string>())), text);
}

TEST(E2eeCrypto, Pbkdf2EqualsOpenSslKdf)
{
    struct Case { QByteArray password; QByteArray salt; int iterations; };
    // A high iteration count, a password of blanks with a zero byte in its salt, and a multi-byte
    // password with a single iteration.
    const Case cases[] = {{"correct horse", "0123456789abcdef", 200000}, {"   ", QByteArray::fromHex("00ff10"), 1000}, {"密码", "s", 1}};
    for (const Case& c : cases) {
        int code = -1;
        // The salt is passed as hex because it may hold a zero byte, which a command-line argument
        // cannot carry.
        const QString out = run("openssl", {"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:" + QString::fromUtf8(c.password),
                                            "-kdfopt", "hexsalt:" + QString::fromLatin1(c.salt.toHex()), "-kdfopt",
                                            "iter:" + QString::number(c.iterations), "PBKDF2"}, {}, &code);
        ASSERT_EQ(code, 0) << out.toStdString();
        // openssl prints the key as hex pairs with colons between them, which are taken out before
        // decoding.
        const QByteArray expected = QByteArray::fromHex(out.toLatin1().replace(':', ""));
        EXPECT_EQ(pbkdf2HmacSha256(c.password, c.salt, c.iterations).toHex(), expected.toHex()) << c.password.toStdString();
    }
}

TEST(E2eeCrypto, EncryptionFacts)
{
    const Json a = encryptText(kKey, "same");
    const Json b = encryptText(kKey, "same");
    EXPECT_NE(a["nonce"], b["nonce"]);
    EXPECT_NE(a["cipher"], b["cipher"]);
    const QByteArray nonce(12, 'n');
    // With a nonce from the caller the result is repeatable; without one, a new nonce makes equal
    // texts encrypt differently, as above.
    EXPECT_EQ(encryptText(kKey, "same", nonce), encryptText(kKey, "same", nonce));
    // 16 bytes fill six base64 groups of four characters, hence 24.
    EXPECT_EQ(encryptText(kKey, "", nonce)["cipher"].get<std::string>().size(), 24u); // the tag alone

    QByteArray other = kKey;
    other[0] = 'x';
    const QString c = qs(a["cipher"].get<std::string>());
    const QString n = qs(a["nonce"].get<std::string>());
    EXPECT_THROW(decryptText(other, c, n), KivelError);
    QByteArray tampered = QByteArray::fromBase64(c.toLatin1());
    // Flips a single bit, which is enough for the tag check to fail.
    tampered[0] = char(tampered[0] ^ 1);
    EXPECT_THROW(decryptText(kKey, QString::fromLatin1(tampered.toBase64()), n), KivelError);
    // A lenient decoder would skip the "!" and still find a valid payload, so this throws only if
    // the base64 is read strictly.
    EXPECT_THROW(decryptText(kKey, c + "!", n), KivelError);
    // 16 bytes would be a proper key for AES-128, but only 32 are accepted here. The nonce of 8
    // bytes is refused in the same way.
    EXPECT_THROW(aesGcmEncrypt(kKey.left(16), nonce, "x"), KivelError);
    EXPECT_THROW(aesGcmEncrypt(kKey, QByteArray(8, 'n'), "x"), KivelError);
}

// The salt comes from the account id, so the same password and id give the same key on each call,
// while keyId is drawn anew.
TEST(E2eeCrypto, KeyDerivationFromTheAccount)
{
    const DerivedKey k1 = deriveKey("pw", "user-7");
    const DerivedKey k2 = deriveKey("pw", "user-7");
    EXPECT_EQ(k1.key, k2.key);
    EXPECT_EQ(k1.params["salt"], k2.params["salt"]);
    EXPECT_NE(k1.params["keyId"], k2.params["keyId"]);
    // Works out the salt independently: the first 16 bytes of the SHA-256 of the id with its fixed
    // suffix. Changing the suffix or the 200000 iterations would give an account a different key,
    // and data encrypted earlier would no longer open.
    const QByteArray salt = QCryptographicHash::hash("user-7#tizop-q8rw-b5", QCryptographicHash::Sha256).left(16);
    EXPECT_EQ(k1.key, pbkdf2HmacSha256("pw", salt, 200000));
    EXPECT_EQ(k1.params["saltDerivedFrom"], "user_id#tizop-q8rw-b5");
    EXPECT_EQ(k1.params["keyCheck"].get<std::string>(), QCryptographicHash::hash(k1.key, QCryptographicHash::Sha256).toBase64().toStdString());
    QStringList keys;
    for (auto it = k1.params.begin(); it != k1.params.end(); ++it) keys << qs(it.key());
    // Compares the order as well as the names, so the parameters must keep the order in which they
    // were inserted.
    EXPECT_EQ(keys, QStringList({"alg", "kdf", "salt", "iterations", "keyLength", "nonceSize", "createdAt", "keyId", "keyCheck", "saltDerivedFrom"}));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(qs(k1.params["keyId"].get<std::string>())).hasMatch());

    // Without an account id the salt is random. The same password then gives two different keys,
    // and the stored salt is needed to derive either again.
    const DerivedKey r1 = deriveKey("pw", "");
    const DerivedKey r2 = deriveKey("pw", "");
    EXPECT_EQ(r1.params["saltDerivedFrom"], "random");
    EXPECT_NE(r1.key, r2.key);
}

// Checks length, membership and coverage only; how evenly the symbols are drawn is measured by the
// last test.
TEST(E2eeCrypto, GeneratedPasswordsUseTheSymbolSet)
{
    const QString symbols = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_+=";
    QSet<QChar> seen;
    for (int i = 0; i < 200; ++i) {
        const QString p = generatePassword();
        ASSERT_EQ(p.size(), 24);
        for (QChar c : p) {
            EXPECT_TRUE(symbols.contains(c));
            seen.insert(c);
        }
    }
    EXPECT_GT(seen.size(), 70); // 4800 draws reach nearly every one of the 76
}

// Refused are missing or surplus padding, white space, the URL alphabet's "-" and "_", text after
// the padding, padding alone and an empty string.
TEST(E2eeCrypto, Base64IsReadStrictly)
{
    const struct {
        const char* text;
        const char* bytes; // nullptr: refused
    } cases[] = {
        {"aGk=", "hi"},       {"YQ==", "a"},       {"YWJj", "abc"},     {"aGk", nullptr},   {"YQ", nullptr},
        {"YQ=", nullptr},     {"aGk==", nullptr},  {"aG k=", nullptr},  {"aGk=\n", nullptr}, {"a-_=", nullptr},
        {"", nullptr},        {"aGk=aGk=", nullptr}, {"====", nullptr},
    };
    for (const auto& c : cases) {
        // Starts as true, so a reader that forgot to set it would fail each refused case.
        bool ok = true;
        const QByteArray got = fromBase64Strict(QString::fromLatin1(c.text), &ok);
        EXPECT_EQ(ok, c.bytes != nullptr) << c.text;
        if (c.bytes) { EXPECT_EQ(got, QByteArray(c.bytes)) << c.text; }
    }
    // A payload whose cipher text lost its padding does not decrypt.
    const Json p = encryptText(kKey, QStringLiteral("padded!"));
    // 7 bytes and the tag make 23, two more than a multiple of 3, so there is one sign to take
    // off. The padded text is decrypted first to show that nothing else is wrong with it.
    QString cipher = qs(p["cipher"].get<std::string>());
    ASSERT_TRUE(cipher.endsWith('='));
    EXPECT_EQ(decryptText(kKey, cipher, qs(p["nonce"].get<std::string>())), QStringLiteral("padded!"));
    while (cipher.endsWith('=')) cipher.chop(1);
    EXPECT_THROW(decryptText(kKey, cipher, qs(p["nonce"].get<std::string>())), KivelError);
}

TEST(E2eeCrypto, GeneratedPasswordsDrawEverySymbolEquallyOften)
{
    const QString symbols = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_+=";
    ASSERT_EQ(symbols.size(), 76);
    std::vector<int> counts(symbols.size(), 0);
    constexpr int kPasswords = 4000;
    for (int i = 0; i < kPasswords; ++i) {
        const QString p = generatePassword();
        ASSERT_EQ(p.size(), 24);
        for (QChar c : p) {
            const qsizetype at = symbols.indexOf(c);
            // indexOf() gives -1 for an unknown character, which as an index would write outside
            // the vector, so the test has to stop here.
            ASSERT_GE(at, 0) << "not a symbol of the set: " << int(c.unicode());
            ++counts[size_t(at)];
        }
    }
    // Pearson's statistic over 96,000 draws, 75 degrees of freedom: a fair generator stays
    // below 150 but for about one run in ten million; plain "byte % 76" (the first 28 symbols
    // a third more often) gives about 2,000, one symbol never drawn over 1,000.
    const double expected = double(kPasswords) * 24 / symbols.size();
    double chi2 = 0;
    // Each symbol adds its squared distance from the expected count, divided by that count: 100
    // draws too many add 10,000 / 1,263, about 7.9.
    for (int n : counts) chi2 += (n - expected) * (n - expected) / expected;
    EXPECT_LT(chi2, 150.0);
}
