/*
 * Reads a finished zip archive back and compares each entry with the name, size and SHA-256 the
 * caller recorded. The directory at the end of the file is parsed first; worker threads then take
 * entries from a shared counter and check one at a time. Data flows from the file through optional
 * decryption and inflation into a running digest, which is compared last. Inside, a difference
 * travels as a Mismatch exception, and verify reports the first one recorded as a KivelError.
 * Entries are matched with expectations by position, so both lists must be in the same order.
 */
#include "core/backup/BackupZipCheck.h"

#include "core/backup/WinZipAes.h"
#include "core/common/CryptoApi.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QFile>
#include <QFuture>
#include <QMutex>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <zlib.h>

struct BackupSha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State()
    {
        if (ctx) CryptoApi::get().EVP_MD_CTX_free(ctx);
    }
};

BackupSha256::BackupSha256() : s_(std::make_unique<State>())
{
    const CryptoApi& c = CryptoApi::get();
    s_->ctx = c.EVP_MD_CTX_new();
    // A throw here still frees the context: s_ is already constructed, so its State is destroyed
    // although ~BackupSha256 does not run.
    if (!s_->ctx || c.EVP_DigestInit_ex(s_->ctx, c.EVP_sha256(), nullptr) != 1)
        throw KivelError(tx("The archive encryption could not be set up", "无法初始化归档加密"));
}

// Defined here because unique_ptr needs the complete State to delete it.
BackupSha256::~BackupSha256() = default;

void BackupSha256::add(const char* data, qint64 n)
{
    if (n > 0) CryptoApi::get().EVP_DigestUpdate(s_->ctx, data, size_t(n));
}

QByteArray BackupSha256::result()
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    // Finalizing ends the digest, so neither add nor a second result may follow on this object.
    CryptoApi::get().EVP_DigestFinal_ex(s_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
    out.truncate(int(len));
    return out;
}

namespace {

constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr qint64 kChunk = 1 << 20;

// The quint8 casts keep bytes of 0x80 and above from being sign-extended into the upper bits.
// Bytes 50 4b give 0x4b50.
quint32 le16(const char* p) { return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8; }
quint32 le32(const char* p) { return le16(p) | le16(p + 2) << 16; }
quint64 le64(const char* p) { return quint64(le32(p)) | quint64(le32(p + 4)) << 32; }

// A difference found: the message names the entry and what differs.
struct Mismatch {
    QString text;
};
// Mismatch does not derive from std::exception, so callers need a catch clause of their own for
// it.
[[noreturn]] void mismatch(const QString& text) { throw Mismatch{text}; }

struct CentralEntry {
    QByteArray name;
    quint16 flags = 0, method = 0, dataMethod = 0;
    quint32 crc = 0;
    quint64 compressed = 0, size = 0, offset = 0;
    int aesKeyBytes = 0;
};

// Gives exactly n bytes or an empty array, so callers detect a range outside the file or a short
// read by comparing sizes. It moves the file position.
QByteArray readAt(QFile& f, qint64 at, qint64 n)
{
    if (at < 0 || n < 0 || at + n > f.size() || !f.seek(at)) return {};
    QByteArray b = f.read(n);
    return b.size() == n ? b : QByteArray();
}

std::vector<CentralEntry> centralDirectory(QFile& f, quint64& cdStartOut)
{
    const qint64 size = f.size();
    // A file shorter than 22 bytes yields a shorter tail, which fails the size test below.
    const qint64 tailLen = std::min<qint64>(size, 22);
    const QByteArray tail = readAt(f, size - tailLen, tailLen);
    // The writer leaves no comment: the end record is the last 22 bytes.
    if (tail.size() != 22 || le32(tail.constData()) != 0x06054b50) mismatch(tx("no end record", "缺少结束记录"));
    const char* e = tail.constData();
    quint64 count = le16(e + 10), cdSize = le32(e + 12), cdStart = le32(e + 16);
    // One field at its maximum is enough to require the Zip64 record. Its locator occupies the 20
    // bytes right before the end record and holds the record's offset; all three values are then
    // replaced by the 64-bit ones.
    if (count == 0xFFFF || cdSize == kMax32 || cdStart == kMax32) {
        const QByteArray loc = readAt(f, size - 22 - 20, 20);
        if (loc.size() != 20 || le32(loc.constData()) != 0x07064b50) mismatch(tx("no Zip64 locator", "缺少 Zip64 定位记录"));
        const QByteArray z = readAt(f, qint64(le64(loc.constData() + 8)), 56);
        if (z.size() != 56 || le32(z.constData()) != 0x06064b50) mismatch(tx("no Zip64 end record", "缺少 Zip64 结束记录"));
        count = le64(z.constData() + 32);
        cdSize = le64(z.constData() + 40);
        cdStart = le64(z.constData() + 48);
    }
    const QByteArray cd = readAt(f, qint64(cdStart), qint64(cdSize));
    if (cd.size() != qsizetype(cdSize)) mismatch(tx("the central directory lies outside the file", "中央目录超出文件范围"));
    std::vector<CentralEntry> out;
    // The count comes from the file, so the reservation is capped at 1,048,576 entries; a larger
    // directory still grows the vector as it is read.
    out.reserve(size_t(std::min<quint64>(count, 1 << 20)));
    qsizetype at = 0;
    for (quint64 k = 0; k < count; ++k) {
        if (at + 46 > cd.size() || le32(cd.constData() + at) != 0x02014b50) mismatch(tx("damaged central directory", "中央目录已损坏"));
        const char* c = cd.constData() + at;
        const quint32 nameLen = le16(c + 28), extraLen = le16(c + 30), commentLen = le16(c + 32);
        if (at + 46 + qsizetype(nameLen + extraLen + commentLen) > cd.size()) mismatch(tx("damaged central directory", "中央目录已损坏"));
        CentralEntry ce;
        ce.flags = quint16(le16(c + 8));
        // For an encrypted entry method stays 99, while dataMethod is replaced below by the
        // compression used beneath the encryption.
        ce.method = ce.dataMethod = quint16(le16(c + 10));
        ce.crc = le32(c + 16);
        ce.compressed = le32(c + 20);
        ce.size = le32(c + 24);
        ce.offset = le32(c + 42);
        ce.name = QByteArray(c + 46, int(nameLen));
        const char* x = c + 46 + nameLen;
        const char* end = x + extraLen;
        while (x + 4 <= end) {
            const quint32 id = le16(x), len = le16(x + 2);
            if (x + 4 + len > end) break;
            if (id == 0x0001) {
                const char* v = x + 4;
                const char* vEnd = v + len;
                // The Zip64 field holds values just for those fields that read 0xFFFFFFFF, packed
                // in the order size, compressed, offset. If compressed alone is at the maximum,
                // the first 8 bytes are its value, so the three calls must keep this order.
                auto wide = [&](quint64& field) {
                    if (field != kMax32) return;
                    if (v + 8 > vEnd) mismatch(tx("damaged Zip64 field", "Zip64 字段已损坏"));
                    field = le64(v);
                    v += 8;
                };
                wide(ce.size);
                wide(ce.compressed);
                wide(ce.offset);
            } else if (id == 0x9901 && len >= 7) {
                // The payload starts at x + 4, with the strength at its byte 4 and the real method
                // at bytes 5 and 6, hence the minimum length of 7. An unknown strength gives 0 key
                // bytes, which checkEntry refuses.
                const int strength = quint8(x[4 + 4]);
                ce.aesKeyBytes = strength == 3 ? 32 : strength == 2 ? 24 : strength == 1 ? 16 : 0;
                ce.dataMethod = quint16(le16(x + 4 + 5));
            }
            x += 4 + len;
        }
        out.push_back(std::move(ce));
        at += 46 + nameLen + extraLen + commentLen;
    }
    cdStartOut = cdStart;
    return out;
}

// One entry read back whole; throws Mismatch.
void checkEntry(QFile& f, const CentralEntry& ce, const BackupZipCheck::Expected& want, const QByteArray& password, quint64 cdStart,
                QByteArray& buf, QByteArray& plain, std::atomic<qint64>& readSoFar)
{
    if (ce.name != want.name) mismatch(tx("the entry is named %1 instead", "条目名称变为 %1").arg(QString::fromUtf8(ce.name)));
    const QByteArray head = readAt(f, qint64(ce.offset), 30);
    if (head.size() != 30 || le32(head.constData()) != 0x04034b50) mismatch(tx("no local header", "缺少本地文件头"));
    const quint32 nameLen = le16(head.constData() + 26), extraLen = le16(head.constData() + 28);
    if (readAt(f, qint64(ce.offset) + 30, nameLen) != ce.name) mismatch(tx("the local header names another entry", "本地文件头的名称不同"));
    if (quint16(le16(head.constData() + 8)) != ce.method) mismatch(tx("the local header gives another method", "本地文件头的压缩方式不同"));
    // The extra field's length is taken from the local header because it may differ from the one
    // in the directory.
    const quint64 dataStart = ce.offset + 30 + nameLen + extraLen;
    if (dataStart + ce.compressed > cdStart) mismatch(tx("the data runs into the central directory", "数据越过了中央目录"));
    // readAt has moved the position, and readRaw reads on from wherever the file stands.
    if (!f.seek(qint64(dataStart))) mismatch(f.errorString());

    qint64 left = qint64(ce.compressed);
    // Reads exactly n bytes or throws, looping because one read may return fewer. `left` keeps the
    // reads within this entry's compressed size.
    auto readRaw = [&](char* into, qint64 n) {
        if (n > left) mismatch(tx("the entry ends early", "条目提前结束"));
        qint64 have = 0;
        while (have < n) {
            const qint64 got = f.read(into + have, n - have);
            if (got <= 0) mismatch(tx("the entry ends early", "条目提前结束"));
            have += got;
        }
        left -= n;
        readSoFar += n;
    };

    std::unique_ptr<WinZipAes> aes;
    qint64 macBytes = 0;
    // Encrypted data is laid out as salt, verifier, ciphertext and authentication code. Reading
    // the first two lowers `left`, and macBytes holds back the last from the data loop.
    if (ce.method == 99) {
        if (!ce.aesKeyBytes || password.isEmpty()) mismatch(tx("unexpected encryption", "意外的加密方式"));
        QByteArray salt(WinZipAes::saltBytes(ce.aesKeyBytes), Qt::Uninitialized);
        readRaw(salt.data(), salt.size());
        QByteArray verifier(WinZipAes::kVerifierBytes, Qt::Uninitialized);
        readRaw(verifier.data(), verifier.size());
        aes = std::make_unique<WinZipAes>(password, salt, ce.aesKeyBytes, WinZipAes::Mode::Decrypt);
        if (aes->verifier() != verifier) mismatch(tx("the password verifier differs", "密码校验值不符"));
        macBytes = WinZipAes::kMacBytes;
        if (left < macBytes) mismatch(tx("the entry ends early", "条目提前结束"));
    } else if (!password.isEmpty()) {
        mismatch(tx("the entry is not encrypted", "条目未加密"));
    }
    if (ce.dataMethod != 0 && ce.dataMethod != 8) mismatch(tx("unexpected method %1", "意外的压缩方式 %1").arg(ce.dataMethod));

    BackupSha256 sha;
    quint64 size = 0;
    quint32 crc = quint32(crc32(0, nullptr, 0));
    // Takes the final, decompressed bytes. The CRC is skipped for encrypted entries, whose
    // authentication code is compared instead.
    auto took = [&](const char* p, qint64 n) {
        sha.add(p, n);
        if (!aes) crc = quint32(crc32_z(crc, reinterpret_cast<const Bytef*>(p), z_size_t(n)));
        size += quint64(n);
    };
    const bool inflating = ce.dataMethod == 8;
    z_stream z{};
    // Negative window bits select raw deflate without a zlib header, as zip stores it. The guard
    // is created afterwards, so it does not run when the initialization failed.
    if (inflating && inflateInit2(&z, -15) != Z_OK) mismatch(QStringLiteral("zlib"));
    auto endInflate = qScopeGuard([&] { if (inflating) inflateEnd(&z); });
    // Stored data has no end marker of its own, so it counts as ended from the start.
    bool ended = !inflating;
    while (left > macBytes) {
        const qint64 n = std::min<qint64>(left - macBytes, kChunk);
        readRaw(buf.data(), n);
        if (aes) aes->process(reinterpret_cast<unsigned char*>(buf.data()), size_t(n));
        if (!inflating) {
            took(buf.constData(), n);
            continue;
        }
        if (ended) mismatch(tx("data after the end of the compressed stream", "压缩流结束后仍有数据"));
        z.next_in = reinterpret_cast<Bytef*>(buf.data());
        z.avail_in = uInt(n);
        // One input chunk may inflate to far more than `plain` holds. A full output buffer can
        // mean pending output even with no input left, so the loop then calls inflate again.
        do {
            z.next_out = reinterpret_cast<Bytef*>(plain.data());
            z.avail_out = uInt(plain.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) mismatch(tx("damaged compressed data", "压缩数据已损坏"));
            took(plain.constData(), qint64(plain.size()) - qint64(z.avail_out));
            if (rc == Z_STREAM_END) {
                ended = true;
                if (z.avail_in != 0) mismatch(tx("data after the end of the compressed stream", "压缩流结束后仍有数据"));
                break;
            }
            if (rc == Z_BUF_ERROR) break; // no progress: the next chunk is needed
        } while (z.avail_in > 0 || z.avail_out == 0);
    }
    if (!ended) mismatch(tx("the compressed stream ends early", "压缩流提前结束"));
    if (aes) {
        QByteArray code(WinZipAes::kMacBytes, Qt::Uninitialized);
        // The loop stopped with exactly macBytes left, so this reads the code that follows the
        // ciphertext.
        readRaw(code.data(), code.size());
        if (aes->authenticationCode() != code) mismatch(tx("the authentication code differs", "认证码不符"));
    } else if (crc != ce.crc) {
        mismatch(tx("CRC error", "CRC 校验错误"));
    }
    if (size != ce.size) mismatch(tx("the directory gives %1 bytes, the data holds %2", "目录记录 %1 字节，数据为 %2 字节").arg(ce.size).arg(size));
    if (size != want.size) mismatch(tx("%1 bytes read back, %2 written", "读回 %1 字节，写入 %2 字节").arg(size).arg(want.size));
    if (sha.result() != want.sha256) mismatch(tx("the content differs from the source", "内容与源文件不同"));
}

} // namespace

void BackupZipCheck::verify(const QString& archivePath, const QByteArray& password, const std::vector<Expected>& expected, int threads,
                            const std::function<void(double)>& progress)
{
    const QString failed = tx("The backup archive failed its check: ", "备份文件校验失败：");
    std::vector<CentralEntry> entries;
    quint64 cdStart = 0;
    {
        QFile f(archivePath);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw KivelError(failed + f.errorString());
        try {
            entries = centralDirectory(f, cdStart);
        } catch (const Mismatch& m) {
            throw KivelError(failed + m.text);
        }
    }
    // Equal counts are what allow the workers to index `expected` with an entry's position.
    if (entries.size() != expected.size())
        throw KivelError(failed + tx("%1 entries found, %2 written", "找到 %1 个条目，写入 %2 个").arg(entries.size()).arg(expected.size()));

    // Sums compressed sizes because readRaw counts raw bytes; headers are in neither figure.
    qint64 total = 0;
    for (const CentralEntry& ce : entries) total += qint64(ce.compressed);
    std::atomic<qint64> readSoFar{0};
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    QMutex lock;
    QString firstError;
    // Each worker opens its own QFile, since a shared one would have a single position, and reuses
    // its two buffers for all entries it takes.
    auto worker = [&] {
        QFile f(archivePath);
        QByteArray buf(int(kChunk), Qt::Uninitialized), plain(int(kChunk), Qt::Uninitialized);
        // Keeps the first error reported in time, which need not belong to the earliest entry. The
        // others see `stop` between entries, so they finish the one in hand.
        auto note = [&](const QString& text) {
            QMutexLocker l(&lock);
            if (firstError.isEmpty()) firstError = text;
            stop = true;
        };
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            note(f.errorString());
            return;
        }
        while (!stop) {
            const size_t k = next++;
            if (k >= entries.size()) return;
            try {
                checkEntry(f, entries[k], expected[k], password, cdStart, buf, plain, readSoFar);
            } catch (const Mismatch& m) {
                note(QString::fromUtf8(expected[k].name) + QStringLiteral(": ") + m.text);
            } catch (const std::exception& e) {
                note(QString::fromUtf8(expected[k].name) + QStringLiteral(": ") + errorText(e));
            }
        }
    };
    // The calling thread only waits, so it can tell how far the check is.
    const int lanes = int(std::clamp<size_t>(entries.size(), 1, size_t(std::max(1, threads))));
    // Declared after the state the workers capture, so if `progress` throws, the pool's destructor
    // waits for them before that state is destroyed.
    QThreadPool pool;
    pool.setMaxThreadCount(lanes);
    std::vector<QFuture<void>> running;
    for (int i = 0; i < lanes; ++i) running.push_back(QtConcurrent::run(&pool, worker));
    // waitForDone returns false after 200 ms with work still running. A check that finishes sooner
    // never calls `progress`.
    while (!pool.waitForDone(200))
        if (progress && total > 0) progress(std::min(1.0, double(readSoFar.load()) / double(total)));
    // The workers are done, so firstError can be read without the lock.
    if (!firstError.isEmpty()) throw KivelError(failed + firstError);
}
