#include "core/backup/BackupZip.h"

#include "core/common/CryptoApi.h"
#include "core/common/ZipApi.h"
#include "core/common/KivelError.h"
#include "core/common/NameCharacters.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <fcntl.h>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <openssl/core_names.h>
#include <sys/stat.h>
#include <zlib.h>
#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupZipCheck.h"
#include "core/backup/JsonScanner.h"
#include "core/backup/WinZipAes.h"
#include "core/backup/WorkAhead.h"
#include <QBuffer>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <QDateTime>
#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// The library is opened at the first call (it throws KivelError when it cannot be).
const CryptoApi& crypto() { return CryptoApi::get(); }
const ZipApi& libzip() { return ZipApi::get(); }

QString zipErrorText(int code)
{
    zip_error_t e;
    libzip().zip_error_init_with_code(&e, code);
    const QString s = QString::fromUtf8(libzip().zip_error_strerror(&e));
    libzip().zip_error_fini(&e);
    return s;
}

[[noreturn]] void failWith(const QString& what, const QString& detail)
{
    throw KivelError(what + QStringLiteral(": ") + detail);
}

QString archiveError(zip_t* za) { return QString::fromUtf8(libzip().zip_strerror(za)); }


} // namespace

namespace BackupFs {
void makePrivateDir(const QString& path)
{
    if (!QDir().mkpath(path))
        throw KivelError(tx("Cannot create folder: ", "无法创建文件夹: ") + path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void makePrivateFile(const QString& path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool removeTree(const QString& path)
{
    QFileInfo fi(path);
    if (!fi.exists() && !fi.isSymLink()) return true;
    if (fi.isSymLink() || fi.isFile()) return QFile::remove(path);
    return QDir(path).removeRecursively();
}
} // namespace BackupFs

namespace {

constexpr quint32 kMax32 = 0xFFFFFFFFu;
// Above this an entry's sizes go into a Zip64 field: deflate and encryption may add a little
// to the file's own size, and the local header is written before the sizes are known.
constexpr qint64 kZip64Threshold = 0xFF000000LL;
constexpr qint64 kChunk = 1 << 20;
constexpr quint16 kMethodStore = 0, kMethodDeflate = 8, kMethodAes = 99;
constexpr quint16 kAesExtraId = 0x9901, kZip64ExtraId = 0x0001;
constexpr int kAesKeyBytes = 32;

void put16(QByteArray& b, quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); }
void put32(QByteArray& b, quint32 v) { put16(b, v & 0xffff); put16(b, v >> 16); }
void put64(QByteArray& b, quint64 v) { put32(b, quint32(v)); put32(b, quint32(v >> 32)); }

struct DosTime {
    quint16 time = 0, date = (1 << 5) | 1; // 1980-01-01
};

DosTime dosTime(const QDateTime& when)
{
    const QDateTime t = when.toLocalTime();
    if (!t.isValid() || t.date().year() < 1980 || t.date().year() > 2107) return {};
    return {quint16((t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2)),
            quint16(((t.date().year() - 1980) << 9) | (t.date().month() << 5) | t.date().day())};
}

// The AES extra field: vendor version 2 (AE-2: no CRC, the authentication code is the
// check), vendor "AE", strength 3 (256 bits), and the method the data was compressed with.
QByteArray aesExtra(quint16 actualMethod)
{
    QByteArray b;
    put16(b, kAesExtraId);
    put16(b, 7);
    put16(b, 2);
    b.append("AE", 2);
    b.append(char(3));
    put16(b, actualMethod);
    return b;
}

struct WrittenEntry {
    QByteArray name;
    quint16 versionNeeded = 20;
    quint16 flags = 0;
    quint16 method = kMethodStore;   // as written in the header (99 for AES)
    quint16 dataMethod = kMethodStore; // what the data is compressed with
    bool aes = false;
    DosTime when;
    quint32 crc = 0;
    quint64 compressed = 0, size = 0, offset = 0;
    QByteArray sha256; // of the bytes read from the source
};

// Whether deflate is worth running on data that starts like `head`: pictures, vectors and
// archives are near random and would only cost time for no smaller output.
bool looksCompressible(const char* head, qint64 n)
{
    if (n < 512) return true;
    const qint64 sample = std::min<qint64>(n, 256 * 1024);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return true;
    QByteArray out(int(deflateBound(&z, uLong(sample))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head));
    z.avail_in = uInt(sample);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    const qint64 produced = qint64(z.total_out);
    deflateEnd(&z);
    return produced < sample * 97 / 100;
}

constexpr int kDictionaryBytes = 32 * 1024;
constexpr int kDeflateLevel = 6;

std::atomic<int> chosenThreads{0};
std::function<void(const QString&)> writtenHookForTests;
std::function<qint64(const QString&)> freeSpaceForTests;

int laneCount()
{
    const int chosen = chosenThreads.load();
    // At most 8 by default: more gains little and costs memory.
    return chosen > 0 ? chosen : std::clamp(QThread::idealThreadCount(), 1, 8);
}

// The threads blocks of large files deflate on.
QThreadPool& deflatePool()
{
    static QThreadPool* pool = new QThreadPool;
    pool->setMaxThreadCount(laneCount());
    return *pool;
}

// One block of a raw deflate stream: primed with the 32 KB of input before it, so matches
// reach back across the seam, and ended with a sync flush, so blocks join byte-aligned into
// one stream. Null when zlib fails. Runs on a pool thread: touches nothing shared.
QByteArray deflateBlock(const QByteArray& in, const QByteArray& before)
{
    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    auto end = qScopeGuard([&] { deflateEnd(&z); });
    if (!before.isEmpty()
        && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(before.constData()), uInt(before.size())) != Z_OK)
        return {};
    QByteArray out(int(deflateBound(&z, uLong(in.size())) + 64), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    qsizetype used = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = uInt(out.size() - used);
        if (deflate(&z, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return {};
        used = out.size() - qsizetype(z.avail_out);
        if (z.avail_in == 0 && z.avail_out > 0) break;
        out.resize(out.size() * 2);
    }
    out.truncate(used);
    return out;
}

class ArchiveOut {
public:
    ArchiveOut(const QString& path, const QString& what) : f_(path), what_(what)
    {
        // A fresh name of its own: nothing there is ever truncated.
        if (!f_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) failWith(what_, f_.errorString());
        BackupFs::makePrivateFile(path);
    }
    void write(const char* data, qint64 n)
    {
        if (n > 0 && f_.write(data, n) != n) failWith(what_, f_.errorString());
    }
    void write(const QByteArray& b) { write(b.constData(), b.size()); }
    quint64 pos() const { return quint64(f_.pos()); }
    void seek(quint64 at)
    {
        if (!f_.seek(qint64(at))) failWith(what_, f_.errorString());
    }
    void close()
    {
        if (!f_.flush()) failWith(what_, f_.errorString());
        // On the disk before it takes the final name, so a crash never leaves a short file there.
        if (::fsync(f_.handle()) != 0) failWith(what_, QString::fromLocal8Bit(strerror(errno)));
        f_.close();
        if (f_.error() != QFileDevice::NoError) failWith(what_, f_.errorString());
    }

private:
    QFile f_;
    QString what_;
};

// An entry made ready on a pool thread ahead of its write: its keys and, for a file of one
// block, its bytes read whole, their digest and their deflated form.
struct PreparedEntry {
    WinZipAes::Keys keys;
    bool whole = false;
    QByteArray plain;
    QByteArray packed; // the deflated bytes, when deflate is worth it; else empty
    QByteArray sha256;
    quint32 crc = 0; // of the plain bytes
    QDateTime modified;
};

// One deflate stream per pool thread, used again for every entry it deflates.
struct ThreadDeflate {
    z_stream z{};
    bool ready = false;
    ~ThreadDeflate()
    {
        if (ready) deflateEnd(&z);
    }
    // `n` bytes deflated whole into `out`; false when zlib fails.
    bool whole(const char* data, qint64 n, QByteArray& out)
    {
        if (!ready) {
            if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            ready = true;
        } else if (deflateReset(&z) != Z_OK) {
            return false;
        }
        out.resize(qsizetype(deflateBound(&z, uLong(n))) + 64);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = uInt(n);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
        out.truncate(out.size() - qsizetype(z.avail_out));
        return true;
    }
};

// Below the probe's sample every file is deflated; above it, when that made it smaller.
bool deflateWorth(qint64 plain, qint64 packed) { return plain > 0 && (packed < plain || plain < 512); }

// What job k of the writer's pipeline makes of its entry. A file read whole must have ended
// within one block; anything else (a larger file, a transient one, a failure to read) is left
// to the writer, which reads it as it writes.
PreparedEntry prepareEntry(const BackupZipWriter::Entry& e, const QByteArray& password, bool written)
{
    PreparedEntry p;
    if (!written) return p;
    if (!password.isEmpty()) p.keys = WinZipAes::Keys(password, WinZipAes::randomSalt(kAesKeyBytes), kAesKeyBytes);
    if (e.transient) return p;
    if (e.sourcePath.isEmpty()) {
        if (e.content.size() >= kChunk) return p;
        p.plain = e.content;
        p.modified = QDateTime::currentDateTime();
    } else {
        QFile f(e.sourcePath);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || f.size() >= kChunk) return p;
        p.plain.resize(qsizetype(kChunk));
        qint64 have = 0;
        for (qint64 n; have < kChunk && (n = f.read(p.plain.data() + have, kChunk - have)) > 0;) have += n;
        if (have >= kChunk || f.error() != QFileDevice::NoError) return PreparedEntry{std::move(p.keys)};
        p.plain.truncate(qsizetype(have));
        p.modified = QFileInfo(f).lastModified();
    }
    BackupSha256 sha;
    sha.add(p.plain.constData(), p.plain.size());
    p.sha256 = sha.result();
    p.crc = quint32(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(p.plain.constData()), z_size_t(p.plain.size())));
    thread_local ThreadDeflate deflater;
    QByteArray packed;
    if (!p.plain.isEmpty() && deflater.whole(p.plain.constData(), p.plain.size(), packed) && deflateWorth(p.plain.size(), packed.size()))
        p.packed = std::move(packed);
    p.whole = true;
    return p;
}

class EntryWriter {
public:
    EntryWriter(ArchiveOut& out, const QByteArray& password, const QString& what, const std::function<void(qint64)>& advanced)
        : out_(out), password_(password), what_(what), advanced_(advanced), in_(int(kChunk), Qt::Uninitialized)
    {
    }
    ~EntryWriter()
    {
        if (smallReady_) deflateEnd(&small_);
    }
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    // `keys`: made ahead for this entry, with their own random salt (made here when empty).
    WrittenEntry write(const BackupZipWriter::Entry& e, WinZipAes::Keys keys = {})
    {
        QFile file(e.sourcePath);
        QByteArray content = e.content;
        QBuffer buffer(&content);
        QIODevice& src = e.sourcePath.isEmpty() ? static_cast<QIODevice&>(buffer) : file;
        if (!src.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) failWith(what_, e.sourcePath + QStringLiteral(": ") + src.errorString());
        WrittenEntry w;
        w.name = e.name.toUtf8();
        w.when = dosTime(e.sourcePath.isEmpty() ? QDateTime::currentDateTime() : QFileInfo(file).lastModified());
        // Open, the file stays readable through its handle; its name goes at once.
        if (e.transient && !e.sourcePath.isEmpty()) QFile::remove(e.sourcePath);
        w.offset = out_.pos();
        w.aes = !password_.isEmpty();
        const qint64 declared = src.size();
        // Every byte read from the source is hashed as it comes; the read-back of the archive
        // must give the same bytes.
        BackupSha256 sourceSha;
        sha_ = &sourceSha;
        readBytes_ = 0;
        auto forget = qScopeGuard([&] { sha_ = nullptr; });
        qint64 got = readChunk(src, e);
        // A file that fits one block is deflated here at once, and kept deflated when that made
        // it smaller: for many small files the pool's hand-over and a probe of each cost more
        // than the work.
        const bool whole = got < kChunk;
        if (whole) {
            // (Below the probe's sample every file is deflated, as before there was a probe.)
            const bool worth = got > 0 && deflateWhole(in_.constData(), got) && (packed_.size() < got || got < 512);
            w.dataMethod = worth ? kMethodDeflate : kMethodStore;
        } else {
            w.dataMethod = looksCompressible(in_.constData(), got) ? kMethodDeflate : kMethodStore;
        }
        w.method = w.aes ? kMethodAes : w.dataMethod;
        w.flags = (1 << 11) | (w.aes ? 1 : 0); // UTF-8 names; encrypted
        const bool zip64 = declared >= kZip64Threshold;
        w.versionNeeded = w.aes ? 51 : zip64 ? 45 : 20;

        QByteArray head;
        put32(head, 0x04034b50);
        put16(head, w.versionNeeded);
        put16(head, w.flags);
        put16(head, w.method);
        put16(head, w.when.time);
        put16(head, w.when.date);
        put32(head, 0);
        put32(head, zip64 ? kMax32 : 0);
        put32(head, zip64 ? kMax32 : 0);
        put16(head, quint32(w.name.size()));
        QByteArray extra;
        if (zip64) {
            put16(extra, kZip64ExtraId);
            put16(extra, 16);
            put64(extra, 0);
            put64(extra, 0);
        }
        if (w.aes) extra += aesExtra(w.dataMethod);
        put16(head, quint32(extra.size()));
        head += w.name;
        head += extra;
        out_.write(head);
        const quint64 dataStart = out_.pos();

        std::unique_ptr<WinZipAes> aes;
        if (w.aes) {
            if (keys.empty()) keys = WinZipAes::Keys(password_, WinZipAes::randomSalt(kAesKeyBytes), kAesKeyBytes);
            aes = std::make_unique<WinZipAes>(keys, WinZipAes::Mode::Encrypt);
            out_.write(keys.salt());
            out_.write(aes->verifier());
        }
        auto send = [&](char* data, qint64 n) {
            if (aes) aes->process(reinterpret_cast<unsigned char*>(data), size_t(n));
            out_.write(data, n);
        };
        quint32 crc = quint32(crc32(0, nullptr, 0));
        quint64 total = 0;
        auto took = [&](const char* data, qint64 n) {
            if (!aes) crc = quint32(crc32_z(crc, reinterpret_cast<const Bytef*>(data), z_size_t(n)));
            total += quint64(n);
        };
        if (whole) {
            took(in_.constData(), got);
            if (w.dataMethod == kMethodDeflate) send(packed_.data(), packed_.size());
            else send(in_.data(), got);
            if (advanced_) advanced_(got);
        } else if (w.dataMethod == kMethodDeflate) {
            // Blocks of the file deflate side by side and are written in order: while the
            // oldest is encrypted and written, the next ones deflate, up to two per thread in
            // flight (memory stays a few megabytes per thread whatever the file's size).
            QThreadPool& pool = deflatePool();
            const size_t window = size_t(2 * pool.maxThreadCount());
            std::deque<std::pair<QByteArray, QFuture<QByteArray>>> inFlight;
            QByteArray previous;
            auto submit = [&](qint64 n) {
                const QByteArray block = in_.left(int(n));
                inFlight.emplace_back(block, QtConcurrent::run(&pool, deflateBlock, block, previous.right(kDictionaryBytes)));
                previous = block;
            };
            auto writeOldest = [&] {
                auto& [block, packed] = inFlight.front();
                took(block.constData(), block.size());
                QByteArray out = packed.result();
                if (out.isNull()) failWith(what_, QStringLiteral("zlib"));
                send(out.data(), out.size());
                if (advanced_) advanced_(block.size());
                inFlight.pop_front();
            };
            // Blocks that deflate still must end before the buffers they read are gone.
            auto drain = qScopeGuard([&] {
                for (auto& f : inFlight) f.second.waitForFinished();
            });
            submit(got);
            // The file ends only where a read comes short.
            for (bool more = got == kChunk; more;) {
                const qint64 n = readChunk(src, e);
                more = n == kChunk;
                if (n > 0) submit(n);
                while (inFlight.size() > window) writeOldest();
            }
            while (!inFlight.empty()) writeOldest();
            // Every block ended byte-aligned with a sync flush: an empty final block ends the stream.
            char end[2] = {0x03, 0x00};
            send(end, 2);
        } else {
            while (got > 0) {
                took(in_.constData(), got);
                send(in_.data(), got);
                if (advanced_) advanced_(got);
                got = readChunk(src, e);
            }
        }
        // The entry ends only where the source does.
        if (readChunk(src, e) != 0 || total != readBytes_)
            failWith(what_, e.name + tx(" was not archived to its end", " 未完整归档"));
        if (aes) out_.write(aes->authenticationCode());
        const quint64 dataEnd = out_.pos();
        w.compressed = dataEnd - dataStart;
        w.size = total;
        w.crc = aes ? 0 : crc; // AE-2 leaves the CRC out: it would tell about the plain text
        w.sha256 = sourceSha.result();
        if (!zip64 && (w.compressed >= kMax32 || w.size >= kMax32))
            failWith(what_, e.name + tx(" grew while it was archived", " 在归档时变大了"));

        QByteArray sizes;
        put32(sizes, w.crc);
        if (zip64) {
            out_.seek(w.offset + 14);
            out_.write(sizes);
            QByteArray z64;
            put64(z64, w.size);
            put64(z64, w.compressed);
            out_.seek(w.offset + 30 + quint64(w.name.size()) + 4);
            out_.write(z64);
        } else {
            put32(sizes, quint32(w.compressed));
            put32(sizes, quint32(w.size));
            out_.seek(w.offset + 14);
            out_.write(sizes);
        }
        out_.seek(dataEnd);
        return w;
    }

    // An entry read whole ahead of its write: its header goes with its sizes, all in one write.
    WrittenEntry writeWhole(const BackupZipWriter::Entry& e, PreparedEntry& p)
    {
        WrittenEntry w;
        w.name = e.name.toUtf8();
        w.when = dosTime(p.modified);
        w.offset = out_.pos();
        w.aes = !password_.isEmpty();
        w.dataMethod = p.packed.isEmpty() ? kMethodStore : kMethodDeflate;
        w.method = w.aes ? kMethodAes : w.dataMethod;
        w.flags = (1 << 11) | (w.aes ? 1 : 0); // UTF-8 names; encrypted
        w.versionNeeded = w.aes ? 51 : 20;
        w.size = quint64(p.plain.size());
        w.sha256 = p.sha256;
        // AE-2 leaves the CRC out: it would tell about the plain text.
        w.crc = w.aes ? 0 : p.crc;
        QByteArray data = p.packed.isEmpty() ? std::move(p.plain) : std::move(p.packed);
        std::unique_ptr<WinZipAes> aes;
        if (w.aes) {
            if (p.keys.empty()) p.keys = WinZipAes::Keys(password_, WinZipAes::randomSalt(kAesKeyBytes), kAesKeyBytes);
            aes = std::make_unique<WinZipAes>(p.keys, WinZipAes::Mode::Encrypt);
        }
        w.compressed = quint64(data.size()) + (aes ? quint64(p.keys.salt().size() + WinZipAes::kVerifierBytes + WinZipAes::kMacBytes) : 0);
        QByteArray out;
        out.reserve(qsizetype(30 + w.name.size() + 11 + w.compressed));
        put32(out, 0x04034b50);
        put16(out, w.versionNeeded);
        put16(out, w.flags);
        put16(out, w.method);
        put16(out, w.when.time);
        put16(out, w.when.date);
        put32(out, w.crc);
        put32(out, quint32(w.compressed));
        put32(out, quint32(w.size));
        put16(out, quint32(w.name.size()));
        const QByteArray extra = w.aes ? aesExtra(w.dataMethod) : QByteArray();
        put16(out, quint32(extra.size()));
        out += w.name;
        out += extra;
        if (aes) {
            out += p.keys.salt();
            out += aes->verifier();
            aes->process(reinterpret_cast<unsigned char*>(data.data()), size_t(data.size()));
            out += data;
            out += aes->authenticationCode();
        } else {
            out += data;
        }
        out_.write(out);
        if (advanced_) advanced_(qint64(w.size));
        return w;
    }

private:
    // `n` bytes deflated whole into packed_, through one stream used again for every entry.
    bool deflateWhole(const char* data, qint64 n)
    {
        if (!smallReady_) {
            if (deflateInit2(&small_, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            smallReady_ = true;
        } else if (deflateReset(&small_) != Z_OK) {
            return false;
        }
        packed_.resize(qsizetype(deflateBound(&small_, uLong(n))) + 64);
        small_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        small_.avail_in = uInt(n);
        small_.next_out = reinterpret_cast<Bytef*>(packed_.data());
        small_.avail_out = uInt(packed_.size());
        if (deflate(&small_, Z_FINISH) != Z_STREAM_END) return false;
        packed_.truncate(packed_.size() - qsizetype(small_.avail_out));
        return true;
    }

    // Fills the input buffer (short only at the end of the file).
    qint64 readChunk(QIODevice& src, const BackupZipWriter::Entry& e)
    {
        qint64 have = 0;
        while (have < kChunk) {
            const qint64 n = src.read(in_.data() + have, kChunk - have);
            if (n < 0) failWith(what_, e.sourcePath + QStringLiteral(": ") + src.errorString());
            if (n == 0) break;
            have += n;
        }
        if (sha_) sha_->add(in_.constData(), have);
        readBytes_ += quint64(have);
        return have;
    }

    ArchiveOut& out_;
    QByteArray password_;
    QString what_;
    std::function<void(qint64)> advanced_;
    QByteArray in_;
    BackupSha256* sha_ = nullptr;
    quint64 readBytes_ = 0; // of the current entry
    z_stream small_{};
    bool smallReady_ = false;
    QByteArray packed_;
};

void writeCentralDirectory(ArchiveOut& out, const std::vector<WrittenEntry>& written)
{
    const quint64 cdStart = out.pos();
    QByteArray cd;
    for (const WrittenEntry& w : written) {
        QByteArray z64;
        if (w.size >= kMax32) put64(z64, w.size);
        if (w.compressed >= kMax32) put64(z64, w.compressed);
        if (w.offset >= kMax32) put64(z64, w.offset);
        QByteArray extra;
        if (!z64.isEmpty()) {
            put16(extra, kZip64ExtraId);
            put16(extra, quint32(z64.size()));
            extra += z64;
        }
        if (w.aes) extra += aesExtra(w.dataMethod);
        put32(cd, 0x02014b50);
        put16(cd, (3 << 8) | 63); // made on Unix, by APPNOTE 6.3
        put16(cd, z64.isEmpty() ? w.versionNeeded : std::max<quint16>(w.versionNeeded, 45));
        put16(cd, w.flags);
        put16(cd, w.method);
        put16(cd, w.when.time);
        put16(cd, w.when.date);
        put32(cd, w.crc);
        put32(cd, w.compressed >= kMax32 ? kMax32 : quint32(w.compressed));
        put32(cd, w.size >= kMax32 ? kMax32 : quint32(w.size));
        put16(cd, quint32(w.name.size()));
        put16(cd, quint32(extra.size()));
        put16(cd, 0); // comment
        put16(cd, 0); // disk
        put16(cd, 0); // internal attributes
        // A file entry made on Unix, mode 0600: readers restore no wider permissions.
        put32(cd, quint32(S_IFREG | 0600) << 16);
        put32(cd, w.offset >= kMax32 ? kMax32 : quint32(w.offset));
        cd += w.name;
        cd += extra;
        if (cd.size() > (1 << 20)) {
            out.write(cd);
            cd.clear();
        }
    }
    out.write(cd);
    const quint64 cdEnd = out.pos();
    const quint64 cdSize = cdEnd - cdStart;
    const quint64 count = written.size();
    QByteArray tail;
    const bool zip64 = count >= 0xFFFF || cdSize >= kMax32 || cdStart >= kMax32;
    if (zip64) {
        put32(tail, 0x06064b50);
        put64(tail, 44);
        put16(tail, (3 << 8) | 63);
        put16(tail, 45);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, count);
        put64(tail, count);
        put64(tail, cdSize);
        put64(tail, cdStart);
        put32(tail, 0x07064b50);
        put32(tail, 0);
        put64(tail, cdEnd);
        put32(tail, 1);
    }
    put32(tail, 0x06054b50);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, zip64 ? 0xFFFF : quint32(count));
    put16(tail, zip64 ? 0xFFFF : quint32(count));
    put32(tail, zip64 ? kMax32 : quint32(cdSize));
    put32(tail, zip64 ? kMax32 : quint32(cdStart));
    put16(tail, 0);
    out.write(tail);
}

} // namespace

BackupZipInMemory BackupZipInMemory::index()
{
    BackupZipInMemory held;
    held.names = {QStringLiteral("index.json")};
    held.maxBytes = BackupRecordFile::kMaxIndexBytes;
    return held;
}

void BackupZipReader::setFreeSpaceForTests(std::function<qint64(const QString&)> probe) { freeSpaceForTests = std::move(probe); }

void BackupZipWriter::setWrittenHookForTests(std::function<void(const QString&)> hook) { writtenHookForTests = std::move(hook); }

void BackupZipWriter::setThreadCount(int threads) { chosenThreads = std::max(0, threads); }

int BackupZipWriter::threadCount() { return laneCount(); }

bool BackupZipWriter::isPartialArchiveName(const QString& fileName)
{
    return fileName.startsWith(QLatin1String(".kivel_partial_")) && fileName.endsWith(QLatin1String(".zip"));
}

void BackupZipWriter::write(const QString& archivePath, const std::vector<Entry>& entries, const QString& password,
                            const std::function<void(double)>& progress)
{
    const QString what = tx("Cannot write the backup archive", "无法写入备份文件");
    const QString partial = QFileInfo(archivePath).absolutePath() + QStringLiteral("/.kivel_partial_")
                            + QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral(".zip");
    auto removePartial = qScopeGuard([&] { QFile::remove(partial); });
    qint64 totalBytes = 0;
    for (const Entry& e : entries) totalBytes += e.sourcePath.isEmpty() ? e.content.size() : std::max<qint64>(0, QFileInfo(e.sourcePath).size());
    qint64 doneBytes = 0;
    double reported = -1;
    // Writing takes the first 80% of the way, the read-back the rest.
    constexpr double kWritten = 0.8;
    auto advanced = [&](qint64 n) {
        doneBytes += n;
        if (!progress || totalBytes <= 0) return;
        const double f = kWritten * std::min(1.0, double(doneBytes) / double(totalBytes));
        if (f - reported >= 0.01) {
            reported = f;
            progress(f);
        }
    };
    // A name given twice is written once, with the later file.
    std::map<QString, size_t> lastOf;
    for (size_t k = 0; k < entries.size(); ++k) lastOf[entries[k].name] = k;
    const QByteArray pw = password.toUtf8();
    std::vector<BackupZipCheck::Expected> expected;
    {
        ArchiveOut out(partial, what);
        EntryWriter writer(out, pw, what, advanced);
        std::vector<WrittenEntry> written;
        written.reserve(entries.size());
        // Ahead of its write, on several threads, each entry gets its keys (from a salt of its
        // own) and a small file is read, hashed and deflated: for many small files that is
        // most of the work.
        WorkAhead<PreparedEntry> ahead(
            entries.size(), [&](size_t k) { return prepareEntry(entries[k], pw, lastOf.at(entries[k].name) == k); }, laneCount(),
            size_t(8 * laneCount()));
        for (size_t k = 0; k < entries.size(); ++k) {
            PreparedEntry prepared = ahead.take(k);
            if (lastOf[entries[k].name] != k) {
                if (entries[k].transient) QFile::remove(entries[k].sourcePath);
                continue;
            }
            written.push_back(prepared.whole ? writer.writeWhole(entries[k], prepared) : writer.write(entries[k], std::move(prepared.keys)));
        }
        writeCentralDirectory(out, written);
        out.close();
        expected.reserve(written.size());
        for (const WrittenEntry& w : written) expected.push_back({w.name, w.size, w.sha256});
    }
    if (writtenHookForTests) writtenHookForTests(partial);
    BackupZipCheck::verify(partial, pw, expected, laneCount(), [&](double f) {
        if (progress) progress(kWritten + (1.0 - kWritten) * f);
    });
    // The archive is complete only when a restore's own checks take it.
    const BackupZipInMemory held = BackupZipInMemory::index();
    try {
        BackupZipReader::accept(partial, BackupZipLimits{}, &held);
    } catch (const KivelError& e) {
        throw KivelError(tx("The backup archive failed its check: ", "备份文件校验失败：") + e.message());
    }
    // rename(2) puts the whole file in place at once, over any older one.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(archivePath).constData()) != 0)
        failWith(what, archivePath + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
    removePartial.dismiss();
    if (progress) progress(1.0);
}

bool BackupZipReader::isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return false;
    if (NameCharacters::anyMisleading(name)) return false;
    QString body = name;
    if (body.endsWith(QLatin1Char('/'))) body.chop(1);
    const QStringList parts = body.split(QLatin1Char('/'));
    for (const QString& p : parts)
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) return false;
    return true;
}

#include <QSet>
#include <limits>
#include <sys/statvfs.h>

namespace {

struct OpenArchive {
    zip_t* za = nullptr;
    ~OpenArchive() { if (za) libzip().zip_discard(za); }
};

void openForReading(OpenArchive& a, const QString& archivePath)
{
    int err = 0;
    a.za = libzip().zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &err);
    if (!a.za) failWith(tx("Cannot read the backup archive", "无法读取备份文件"), zipErrorText(err));
}

QString entryName(zip_t* za, zip_uint64_t i)
{
    const char* n = libzip().zip_get_name(za, i, ZIP_FL_ENC_GUESS);
    return n ? QString::fromUtf8(n) : QString();
}

// A name without the UTF-8 flag is decoded as code page 437, which draws control bytes as
// glyphs; other readers take the bytes as they are, so they are checked as stored.
bool hasControlByte(zip_t* za, zip_uint64_t i)
{
    const char* raw = libzip().zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (!raw) return true;
    for (const char* c = raw; *c; ++c)
        if (quint8(*c) < 0x20 || quint8(*c) == 0x7f) return true;
    // Other readers take the bytes as UTF-8: a control they decode to is refused too.
    return NameCharacters::anyMisleading(QString::fromUtf8(raw));
}

QString readFailure() { return tx("Cannot read the backup archive", "无法读取备份文件"); }

int aesKeyBytes(zip_uint16_t method)
{
    return method == ZIP_EM_AES_256 ? 32 : method == ZIP_EM_AES_192 ? 24 : method == ZIP_EM_AES_128 ? 16 : 0;
}

QString refusal() { return tx("The backup archive was refused", "备份文件被拒绝"); }

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB"); }

// Where an entry's bytes go: held to the entry's declared size and the total cap, and removed
// again when the entry fails, so no partial or unauthenticated file stays behind.
class EntryOut {
public:
    // To a file at `path`, or into `memory` when it is given (what must never lie on disk).
    EntryOut(const QString& path, const QString& name, qint64 declared, const BackupZipLimits& limits, qint64& written,
             QByteArray* memory = nullptr, bool writeBack = false)
        : f_(path), name_(name), declared_(declared), limits_(limits), written_(written), memory_(memory), writeBack_(writeBack)
    {
        if (memory_) {
            memory_->clear();
            memory_->reserve(qsizetype(declared_));
            return;
        }
        // An existing link at the target is replaced, never followed.
        if (QFileInfo(path).isSymLink()) QFile::remove(path);
        if (!f_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            failWith(tx("Cannot write file", "无法写入文件"), path + QStringLiteral(": ") + f_.errorString());
        BackupFs::makePrivateFile(path);
    }
    ~EntryOut()
    {
        if (kept_) return;
        if (memory_) {
            // Wiped in place (its block was reserved whole, so no copy of it was left behind
            // by a growth) and left so: what it held (the keys) never reaches freed memory.
            memory_->fill('\0');
            return;
        }
        f_.close();
        f_.remove();
    }
    void write(const char* data, qint64 n)
    {
        // The declared sizes passed the checks; the data is held to them, whatever the local
        // header or the compressed stream says. Nothing past them is written.
        if (n > declared_ - entryBytes_)
            failWith(refusal(), name_ + QStringLiteral(": ") + tx("the entry gives more data than its declared size of %1 bytes",
                                                                   "条目的数据超过其声明的 %1 字节").arg(declared_));
        if (written_ + n > limits_.maxTotalBytes) failWith(refusal(), tx("content too large", "内容过大"));
        entryBytes_ += n;
        written_ += n;
        if (n <= 0) return;
        if (memory_) memory_->append(data, qsizetype(n));
        else if (f_.write(data, n) != n)
            failWith(tx("Cannot write file", "无法写入文件"), f_.fileName() + QStringLiteral(": ") + f_.errorString());
        else startWriteBack(false);
    }
    [[noreturn]] void fail(const QString& why) { failWith(readFailure(), name_ + QStringLiteral(": ") + why); }
    void keep()
    {
        if (entryBytes_ != declared_)
            fail(tx("the entry gives %1 bytes, not the %2 it declares", "条目给出 %1 字节，而非其声明的 %2 字节").arg(entryBytes_).arg(declared_));
        if (!memory_) {
            startWriteBack(true);
            f_.close();
            if (f_.error() != QFileDevice::NoError)
                failWith(tx("Cannot write file", "无法写入文件"), f_.fileName() + QStringLiteral(": ") + f_.errorString());
        }
        kept_ = true;
    }

private:
    // What is unpacked is made durable before it takes the place of a user's file (and a
    // database's commit syncs it): without a hint the kernel holds it all until those syncs,
    // which then wait for the whole archive's worth of writes. Asking for write-back as the
    // data comes lets the disk work while the rest is decrypted and inflated.
    void startWriteBack(bool rest)
    {
        constexpr qint64 kStep = 16 << 20;
        if (!writeBack_ || (!rest && entryBytes_ - writeBackFrom_ < kStep)) return;
        ::sync_file_range(f_.handle(), writeBackFrom_, entryBytes_ - writeBackFrom_, SYNC_FILE_RANGE_WRITE);
        writeBackFrom_ = entryBytes_;
    }
    QFile f_;
    QString name_;
    qint64 declared_ = 0;
    qint64 entryBytes_ = 0;
    qint64 writeBackFrom_ = 0;
    const BackupZipLimits& limits_;
    qint64& written_;
    QByteArray* memory_ = nullptr;
    bool writeBack_ = false;
    bool kept_ = false;
};

// What the directory says of one entry, checked before anything is written.
struct PlannedEntry {
    QString name;
    qint64 size = 0;
    bool inMemory = false;
};

// The declared sizes of an entry agree with each other, and its method and encryption are ours.
void checkDeclaredSizes(const QString& name, const zip_stat_t& st, const BackupZipLimits& limits)
{
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD))
        failWith(refusal(), name + QStringLiteral(": ") + tx("the entry declares no sizes", "条目未声明大小"));
    if (st.size > zip_uint64_t(limits.maxTotalBytes) || st.comp_size > zip_uint64_t(std::numeric_limits<qint64>::max()))
        failWith(refusal(), tx("content too large", "内容过大"));
    // What our writer and 7-Zip write, and nothing else: libzip's other paths (traditional
    // encryption, strong encryption, other methods) are not ours to open for an archive's author.
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        failWith(refusal(), name + QStringLiteral(": ") + tx("unsupported compression method %1", "不支持的压缩方式 %1").arg(st.comp_method));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE && !aesKeyBytes(st.encryption_method))
        failWith(refusal(), name + QStringLiteral(": ") + tx("encrypted other than with AES", "未使用 AES 加密"));
    const int keyBytes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) ? aesKeyBytes(st.encryption_method) : 0;
    const qint64 overhead = keyBytes ? WinZipAes::saltBytes(keyBytes) + WinZipAes::kVerifierBytes + WinZipAes::kMacBytes : 0;
    const qint64 payload = qint64(st.comp_size) - overhead;
    const qint64 size = qint64(st.size);
    if (payload < 0 || (st.comp_method == ZIP_CM_STORE && payload != size))
        failWith(refusal(), name + QStringLiteral(": ") + tx("the declared sizes disagree", "声明的大小不一致"));
}

quint32 le16(const char* p) { return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8; }
quint32 le32(const char* p) { return le16(p) | le16(p + 2) << 16; }
quint64 le64(const char* p) { return quint64(le32(p)) | quint64(le32(p + 4)) << 32; }

// Where the data of each entry starts, from the central directory and the local headers
// (libzip keeps the offsets to itself). Reading an encrypted entry straight from the file
// spares libzip's copy and its CRC of the cipher text. Empty when the directory cannot be
// walked; the entries are then read through libzip.
class EntryOffsets {
public:
    explicit EntryOffsets(const QString& path, qint64 expected) : f_(path)
    {
        if (!f_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return;
        std::vector<quint64> heads = walk();
        if (qint64(heads.size()) == expected) headers_ = std::move(heads);
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    }
    ~EntryOffsets()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    EntryOffsets(const EntryOffsets&) = delete;
    EntryOffsets& operator=(const EntryOffsets&) = delete;
    QFile& file() { return f_; }
    // The first `n` bytes of entry i's data (an encrypted entry's salt), read on any thread;
    // empty when unknown.
    QByteArray headOf(zip_uint64_t i, qint64 n) const
    {
        if (i >= headers_.size() || fd_ < 0) return {};
        char h[30];
        if (::pread(fd_, h, 30, off_t(headers_[i])) != 30 || le32(h) != 0x04034b50) return {};
        QByteArray out(int(n), Qt::Uninitialized);
        const off_t start = off_t(headers_[i] + 30 + le16(h + 26) + le16(h + 28));
        return ::pread(fd_, out.data(), size_t(n), start) == n ? out : QByteArray();
    }
    // The data offset of entry `i`, or -1 when unknown or outside the file.
    qint64 dataStart(zip_uint64_t i, quint64 compressedSize)
    {
        if (i >= headers_.size()) return -1;
        char h[30];
        if (!f_.seek(qint64(headers_[i])) || f_.read(h, 30) != 30 || le32(h) != 0x04034b50) return -1;
        const qint64 start = qint64(headers_[i]) + 30 + le16(h + 26) + le16(h + 28);
        return start + qint64(compressedSize) <= f_.size() ? start : -1;
    }

private:
    QByteArray readAt(qint64 at, qint64 n)
    {
        if (at < 0 || n < 0 || at + n > f_.size() || !f_.seek(at)) return {};
        QByteArray b = f_.read(n);
        return b.size() == n ? b : QByteArray();
    }
    std::vector<quint64> walk()
    {
        const qint64 size = f_.size();
        const qint64 tailLen = std::min<qint64>(size, 0xFFFF + 22);
        const QByteArray tail = readAt(size - tailLen, tailLen);
        const qsizetype eocd = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
        if (eocd < 0 || eocd + 22 > tail.size()) return {};
        const char* e = tail.constData() + eocd;
        quint64 count = le16(e + 10), cdSize = le32(e + 12), cdStart = le32(e + 16);
        if (count == 0xFFFF || cdSize == kMax32 || cdStart == kMax32) {
            const qint64 locatorAt = size - tailLen + eocd - 20;
            const QByteArray loc = readAt(locatorAt, 20);
            if (loc.size() != 20 || le32(loc.constData()) != 0x07064b50) return {};
            const QByteArray z = readAt(qint64(le64(loc.constData() + 8)), 56);
            if (z.size() != 56 || le32(z.constData()) != 0x06064b50) return {};
            count = le64(z.constData() + 32);
            cdSize = le64(z.constData() + 40);
            cdStart = le64(z.constData() + 48);
        }
        if (cdSize > quint64(256) * 1024 * 1024) return {};
        const QByteArray cd = readAt(qint64(cdStart), qint64(cdSize));
        if (cd.size() != qsizetype(cdSize)) return {};
        std::vector<quint64> out;
        qsizetype at = 0;
        for (quint64 k = 0; k < count; ++k) {
            if (at + 46 > cd.size() || le32(cd.constData() + at) != 0x02014b50) return {};
            const char* c = cd.constData() + at;
            const quint32 nameLen = le16(c + 28), extraLen = le16(c + 30), commentLen = le16(c + 32);
            if (at + 46 + qsizetype(nameLen + extraLen + commentLen) > cd.size()) return {};
            quint64 offset = le32(c + 42);
            if (offset == kMax32) {
                // Zip64 field: the sizes that overflow come first, then the offset.
                const char* x = c + 46 + nameLen;
                const char* end = x + extraLen;
                bool found = false;
                while (x + 4 <= end) {
                    const quint32 id = le16(x), len = le16(x + 2);
                    if (x + 4 + len > end) break;
                    if (id == kZip64ExtraId) {
                        qsizetype skip = (le32(c + 24) == kMax32 ? 8 : 0) + (le32(c + 20) == kMax32 ? 8 : 0);
                        if (skip + 8 <= qsizetype(len)) {
                            offset = le64(x + 4 + skip);
                            found = true;
                        }
                        break;
                    }
                    x += 4 + len;
                }
                if (!found) return {};
            }
            out.push_back(offset);
            at += 46 + nameLen + extraLen + commentLen;
        }
        return out;
    }

    QFile f_;
    int fd_ = -1;
    std::vector<quint64> headers_;
};

// The plain bytes of one entry as they are read: a WinZip AES entry read raw from the
// archive, its authentication code checked over the cipher text, decrypted in bulk and
// inflated here; any other through libzip, which inflates it and checks its CRC. Neither more
// nor fewer bytes than the entry declares come out, and the end (read() giving 0) comes only
// once the whole entry has been checked.
class EntrySource : public ByteSource {
public:
    // `keys`: derived ahead for this entry's salt (derived here when they are for another).
    EntrySource(zip_t* za, zip_uint64_t i, const zip_stat_t& st, const QString& name, qint64 declared, const QByteArray& password,
                EntryOffsets& offsets, WinZipAes::Keys keys = {})
        : za_(za), st_(st), name_(name), declared_(declared), offsets_(offsets)
    {
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && aesKeyBytes(st.encryption_method)) openAes(i, password, std::move(keys));
        else openPlain(i, password);
    }
    ~EntrySource() override = default;
    EntrySource(const EntrySource&) = delete;
    EntrySource& operator=(const EntrySource&) = delete;

    [[noreturn]] void fail(const QString& why) const { failWith(readFailure(), name_ + QStringLiteral(": ") + why); }
    // An encrypted entry read without its password, or with one its check value refuses.
    [[noreturn]] void failPassword(const QString& why) const
    {
        throw BackupPasswordError(readFailure() + QStringLiteral(": ") + name_ + QStringLiteral(": ") + why);
    }

    qint64 read(char* into, qint64 max) override
    {
        if (done_ || max <= 0) return 0;
        if (!aes_) return plain(into, max);
        for (;;) {
            if (!inflating_) {
                if (left_ == 0) return finish();
                const qint64 n = std::min({max, left_, kChunk});
                readRaw(into, n);
                left_ -= n;
                aes_->process(reinterpret_cast<unsigned char*>(into), size_t(n));
                return took(into, n);
            }
            if (ended_) {
                if (z_.z.avail_in > 0 || left_ > 0) fail(tx("data after the end of the compressed stream", "压缩流结束后仍有数据"));
                return finish();
            }
            z_stream& z = z_.z;
            if (z.avail_in == 0 && left_ > 0) {
                const qint64 n = std::min(left_, qint64(buffer_.size()));
                readRaw(buffer_.data(), n);
                left_ -= n;
                aes_->process(reinterpret_cast<unsigned char*>(buffer_.data()), size_t(n));
                z.next_in = reinterpret_cast<Bytef*>(buffer_.data());
                z.avail_in = uInt(n);
            }
            z.next_out = reinterpret_cast<Bytef*>(into);
            z.avail_out = uInt(std::min<qint64>(max, kChunk));
            const int rc = inflate(&z, Z_NO_FLUSH);
            // Damaged or unauthenticated data: the code would fail it too, but inflate must not
            // run on.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) fail(tx("damaged compressed data", "压缩数据已损坏"));
            const qint64 made = std::min<qint64>(max, kChunk) - qint64(z.avail_out);
            if (rc == Z_STREAM_END) ended_ = true;
            if (made > 0) return took(into, made);
            // No input left and none to come: the stream ends early (said once the code is read).
            if (!ended_ && z.avail_in == 0 && left_ == 0) return finish();
        }
    }

private:
    void openAes(zip_uint64_t i, const QByteArray& password, WinZipAes::Keys keys)
    {
        const int keyBytes = aesKeyBytes(st_.encryption_method);
        if (password.isEmpty()) failPassword(tx("a password is required", "需要密码"));
        // libzip keeps the AES extra field to itself and reports the method it names.
        const int method = st_.comp_method;
        if (method != kMethodStore && method != kMethodDeflate) fail(tx("unsupported compression method %1", "不支持的压缩方式 %1").arg(method));
        const qint64 saltLen = WinZipAes::saltBytes(keyBytes);
        left_ = qint64(st_.comp_size) - saltLen - WinZipAes::kVerifierBytes - WinZipAes::kMacBytes;
        if (!(st_.valid & ZIP_STAT_COMP_SIZE) || left_ < 0) fail(tx("damaged entry", "条目已损坏"));
        const qint64 start = offsets_.dataStart(i, st_.comp_size);
        if (start >= 0) {
            if (!offsets_.file().seek(start)) fail(offsets_.file().errorString());
        } else {
            raw_.reset(libzip().zip_fopen_index(za_, i, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED));
            if (!raw_) fail(archiveError(za_));
        }
        QByteArray salt(int(saltLen), Qt::Uninitialized);
        readRaw(salt.data(), saltLen);
        QByteArray verifier(WinZipAes::kVerifierBytes, Qt::Uninitialized);
        readRaw(verifier.data(), verifier.size());
        if (keys.empty() || keys.salt() != salt || keys.keyBytes() != keyBytes) keys = WinZipAes::Keys(password, salt, keyBytes);
        aes_ = std::make_unique<WinZipAes>(keys, WinZipAes::Mode::Decrypt);
        if (crypto().CRYPTO_memcmp(aes_->verifier().constData(), verifier.constData(), size_t(verifier.size())) != 0)
            failPassword(tx("wrong password", "密码错误"));
        inflating_ = method == kMethodDeflate;
        if (inflating_) {
            if (inflateInit2(&z_.z, -15) != Z_OK) {
                inflating_ = false;
                fail(QStringLiteral("zlib"));
            }
            z_.ready = true;
            // What an entry needs: small entries are most of a many-file archive.
            buffer_.resize(size_t(std::clamp<qint64>(left_, 1, kChunk)));
        }
        // AE-1 entries carry the CRC of the plain data, AE-2 entries a zero in its place
        // (7-Zip's); a CRC that is there is checked, beside the authentication code.
        checkCrc_ = (st_.valid & ZIP_STAT_CRC) && st_.crc != 0;
        ended_ = !inflating_;
    }

    void openPlain(zip_uint64_t i, const QByteArray& password)
    {
        raw_.reset(password.isEmpty() ? libzip().zip_fopen_index(za_, i, 0) : libzip().zip_fopen_index_encrypted(za_, i, 0, password.constData()));
        if (!raw_) fail(archiveError(za_));
    }

    qint64 plain(char* into, qint64 max)
    {
        const zip_int64_t got = libzip().zip_fread(raw_.get(), into, zip_uint64_t(std::min(max, kChunk)));
        if (got < 0) fail(QString::fromUtf8(libzip().zip_file_strerror(raw_.get())));
        if (got == 0) return finish();
        return took(into, got);
    }

    void readRaw(char* into, qint64 n)
    {
        qint64 have = 0;
        while (have < n) {
            // An AES entry's raw bytes: libzip's when its place in the file is unknown.
            const qint64 got = raw_ ? qint64(libzip().zip_fread(raw_.get(), into + have, zip_uint64_t(n - have))) : offsets_.file().read(into + have, n - have);
            if (got < 0) fail(raw_ ? QString::fromUtf8(libzip().zip_file_strerror(raw_.get())) : offsets_.file().errorString());
            if (got == 0) fail(tx("the entry ends early", "条目提前结束"));
            have += got;
        }
    }
    // Bytes that came out, held to the declared size before they are handed on.
    qint64 took(const char* data, qint64 n)
    {
        // The declared sizes passed the checks; the data is held to them, whatever the local
        // header or the compressed stream says.
        if (n > declared_ - total_)
            failWith(refusal(), name_ + QStringLiteral(": ") + tx("the entry gives more data than its declared size of %1 bytes",
                                                                   "条目的数据超过其声明的 %1 字节").arg(declared_));
        total_ += n;
        if (checkCrc_) crc_ = quint32(crc32_z(crc_, reinterpret_cast<const Bytef*>(data), z_size_t(n)));
        return n;
    }

    qint64 finish()
    {
        if (aes_) {
            QByteArray code(WinZipAes::kMacBytes, Qt::Uninitialized);
            readRaw(code.data(), code.size());
            if (crypto().CRYPTO_memcmp(aes_->authenticationCode().constData(), code.constData(), size_t(code.size())) != 0)
                fail(tx("the data does not match its authentication code (altered, or a wrong password)", "数据与其认证码不符（已被修改或密码错误）"));
            if (!ended_) fail(tx("the compressed stream ends early", "压缩流提前结束"));
            if (checkCrc_ && crc_ != st_.crc) fail(tx("CRC error", "CRC 校验错误"));
        }
        if (total_ != declared_)
            fail(tx("the entry gives %1 bytes, not the %2 it declares", "条目给出 %1 字节，而非其声明的 %2 字节").arg(total_).arg(declared_));
        done_ = true;
        return 0;
    }

    zip_t* za_;
    zip_stat_t st_;
    QString name_;
    qint64 declared_;
    EntryOffsets& offsets_;
    struct CloseFile {
        void operator()(zip_file_t* f) const { libzip().zip_fclose(f); }
    };
    struct Inflater {
        z_stream z{};
        bool ready = false;
        ~Inflater()
        {
            if (ready) inflateEnd(&z);
        }
    };
    // Each lets go of what it holds, also when the entry fails while it is opened.
    std::unique_ptr<zip_file_t, CloseFile> raw_;
    std::unique_ptr<WinZipAes> aes_;
    Inflater z_;
    bool inflating_ = false, ended_ = true, checkCrc_ = false, done_ = false;
    qint64 left_ = 0, total_ = 0;
    quint32 crc_ = quint32(crc32(0, nullptr, 0));
    std::vector<char> buffer_;
};

// The keys of the encrypted entries among `indexes`, derived ahead on the writer's lanes.
std::unique_ptr<WinZipAesKeysAhead> keysAhead(zip_t* za, const std::vector<zip_int64_t>& indexes, const QByteArray& password,
                                              const EntryOffsets& offsets)
{
    if (password.isEmpty()) return nullptr;
    std::vector<int> keyBytes(indexes.size(), 0);
    bool any = false;
    for (size_t k = 0; k < indexes.size(); ++k) {
        zip_stat_t st;
        libzip().zip_stat_init(&st);
        if (libzip().zip_stat_index(za, zip_uint64_t(indexes[k]), 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD))
            keyBytes[k] = aesKeyBytes(st.encryption_method);
        any = any || keyBytes[k];
    }
    if (!any) return nullptr;
    const int lanes = laneCount();
    return std::make_unique<WinZipAesKeysAhead>(
        indexes.size(),
        [&offsets, indexes, keyBytes, password](size_t k) {
            if (!keyBytes[k]) return WinZipAes::Keys();
            const QByteArray salt = offsets.headOf(zip_uint64_t(indexes[k]), WinZipAes::saltBytes(keyBytes[k]));
            return salt.isEmpty() ? WinZipAes::Keys() : WinZipAes::Keys(password, salt, keyBytes[k]);
        },
        lanes, size_t(4 * lanes));
}

} // namespace

QStringList BackupZipReader::entryNames(const QString& archivePath)
{
    OpenArchive a;
    openForReading(a, archivePath);
    QStringList out;
    const zip_int64_t n = libzip().zip_get_num_entries(a.za, 0);
    for (zip_int64_t i = 0; i < n; ++i) out << entryName(a.za, zip_uint64_t(i));
    return out;
}

void BackupZipReader::requireFreeSpace(const QString& folder, qint64 bytes, qint64 reserveBytes)
{
    QString probe = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(probe) && QFileInfo(probe).absolutePath() != probe) probe = QFileInfo(probe).absolutePath();
    qint64 available = 0;
    if (freeSpaceForTests) {
        available = freeSpaceForTests(probe);
    } else {
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(probe).constData(), &fs) != 0) return; // no figure to go by: the writes will tell
        available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    }
    if (bytes > available - reserveBytes)
        failWith(refusal(), tx("its content needs %1, and %2 is free in %3 (%4 of it kept for the system)",
                               "其内容需要 %1，而 %3 中可用空间为 %2（其中 %4 留给系统）")
                                .arg(megabytes(bytes), megabytes(available), folder, megabytes(reserveBytes)));
}

namespace {

// The rules an archive's directory is held to, the same for a restore, a preview and the
// writer's own check of what it wrote: every name, kind and size is checked before anything
// is written. Gives the declared total.
qint64 planEntries(OpenArchive& a, const BackupZipLimits& limits, const BackupZipInMemory* inMemory, std::vector<PlannedEntry>& plan)
{
    const QString refused = refusal();
    const zip_int64_t n = libzip().zip_get_num_entries(a.za, 0);
    if (n < 0 || n > limits.maxEntries)
        failWith(refused, tx("too many entries (%1)", "条目过多（%1）").arg(n));
    qint64 declared = 0;
    plan.reserve(size_t(n));
    QSet<QString> seen;
    for (zip_int64_t i = 0; i < n; ++i) {
        const QString name = entryName(a.za, zip_uint64_t(i));
        if (!BackupZipReader::isSafeEntryName(name) || hasControlByte(a.za, zip_uint64_t(i)))
            failWith(refused, tx("unsafe entry name ", "不安全的条目名 ") + name);
        // Readers differ on which of two entries of one name counts: none is taken.
        const QString key = name.endsWith(QLatin1Char('/')) ? name.chopped(1) : name;
        if (seen.contains(key)) failWith(refused, tx("the entry name %1 stands twice", "条目名 %1 出现了两次").arg(name));
        seen.insert(key);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (libzip().zip_file_get_external_attributes(a.za, zip_uint64_t(i), 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const mode_t mode = mode_t(attr >> 16);
            if (S_ISLNK(mode)) failWith(refused, tx("link entry ", "链接条目 ") + name);
        }
        zip_stat_t st;
        libzip().zip_stat_init(&st);
        if (libzip().zip_stat_index(a.za, zip_uint64_t(i), 0, &st) < 0) failWith(refused, archiveError(a.za));
        checkDeclaredSizes(name, st, limits);
        declared += qint64(st.size);
        if (declared > limits.maxTotalBytes) failWith(refused, tx("content too large", "内容过大"));
        if (name.endsWith(QLatin1Char('/')) && st.size != 0)
            failWith(refused, name + QStringLiteral(": ") + tx("a folder entry with data", "带有数据的文件夹条目"));
        const bool held = inMemory && inMemory->names.contains(name);
        if (held && qint64(st.size) > inMemory->maxBytes)
            failWith(refused, tx("%1 is larger than the %2 MB it may have", "%1 超过其允许的 %2 MB")
                                  .arg(name, QString::number(double(inMemory->maxBytes) / (1024 * 1024), 'g', 4)));
        plan.push_back({name, qint64(st.size), held});
    }
    return declared;
}

} // namespace

qint64 BackupZipReader::accept(const QString& archivePath, const BackupZipLimits& limits, const BackupZipInMemory* inMemory)
{
    OpenArchive a;
    openForReading(a, archivePath);
    std::vector<PlannedEntry> plan;
    return planEntries(a, limits, inMemory, plan);
}

qint64 BackupZipReader::extractAll(const QString& archivePath, const QString& targetDir, const QString& password,
                                   const BackupZipLimits& limits, const std::function<void(double)>& progress, BackupZipInMemory* inMemory,
                                   const BackupZipUnpacking* how)
{
    OpenArchive a;
    openForReading(a, archivePath);
    std::vector<PlannedEntry> plan;
    const qint64 declared = planEntries(a, limits, inMemory, plan);
    qint64 onDisk = 0;
    for (const PlannedEntry& e : plan)
        if (!e.inMemory && !(how && how->ready.count(e.name))) onDisk += e.size;
    requireFreeSpace(targetDir, onDisk, limits.reserveBytes);

    BackupFs::makePrivateDir(targetDir);
    const QByteArray pw = password.toUtf8();
    const zip_int64_t n = zip_int64_t(plan.size());
    EntryOffsets offsets(archivePath, n);
    qint64 written = 0;
    std::vector<zip_int64_t> order;
    std::vector<bool> taken(size_t(n), false);
    if (how)
        for (const QString& name : how->first)
            for (zip_int64_t i = 0; i < n; ++i)
                if (!taken[size_t(i)] && plan[size_t(i)].name == name && !plan[size_t(i)].inMemory) {
                    order.push_back(i);
                    taken[size_t(i)] = true;
                }
    const size_t early = order.size();
    for (zip_int64_t i = 0; i < n; ++i)
        if (!taken[size_t(i)]) order.push_back(i);
    // The keys of the entries to come are derived on several threads while these are unpacked.
    const std::unique_ptr<WinZipAesKeysAhead> keys = keysAhead(a.za, order, pw, offsets);
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    QString madeDir;
    for (size_t k = 0; k < order.size(); ++k) {
        const zip_int64_t i = order[k];
        const PlannedEntry& entry = plan[size_t(i)];
        const QString& name = entry.name;
        const QString out = targetDir + QLatin1Char('/') + name;
        WinZipAes::Keys entryKeys = keys ? keys->take(k) : WinZipAes::Keys();
        if (name.endsWith(QLatin1Char('/'))) {
            BackupFs::makePrivateDir(out);
            continue;
        }
        if (!entry.inMemory) {
            const QString dir = QFileInfo(out).absolutePath();
            if (dir != madeDir) BackupFs::makePrivateDir(dir);
            madeDir = dir;
        }
        if (how && !entry.inMemory) {
            if (auto r = how->ready.find(name); r != how->ready.end()) {
                // Read and checked whole before, by the preview of this archive.
                if (::rename(QFile::encodeName(r->second).constData(), QFile::encodeName(out).constData()) != 0)
                    failWith(tx("Cannot write file", "无法写入文件"), out + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
                written += entry.size;
                if (k < early && how->unpacked) how->unpacked(name, out);
                if (progress && n > 0) progress(double(k + 1) / double(n));
                continue;
            }
        }
        zip_stat_t st;
        libzip().zip_stat_init(&st);
        if (libzip().zip_stat_index(a.za, zip_uint64_t(i), 0, &st) < 0) failWith(readFailure(), name + QStringLiteral(": ") + archiveError(a.za));
        QByteArray* memory = entry.inMemory ? &inMemory->bytes[name] : nullptr;
        EntryOut sink(out, name, entry.size, limits, written, memory, k >= early && how && how->putInPlace);
        EntrySource source(a.za, zip_uint64_t(i), st, name, entry.size, pw, offsets, std::move(entryKeys));
        for (qint64 got; (got = source.read(buffer.data(), qint64(buffer.size()))) > 0;) sink.write(buffer.data(), got);
        sink.keep();
        if (k < early && how->unpacked) how->unpacked(name, out);
        if (progress && n > 0) progress(double(k + 1) / double(n));
    }
    return declared;
}

struct BackupZipEntries::State {
    OpenArchive a;
    std::vector<PlannedEntry> plan;
    QStringList names;
    std::map<QString, int> at;
    std::unique_ptr<EntryOffsets> offsets;
    QByteArray password;
    BackupZipLimits limits;
    qint64 written = 0;

    zip_stat_t stat(int i)
    {
        zip_stat_t st;
        libzip().zip_stat_init(&st);
        if (libzip().zip_stat_index(a.za, zip_uint64_t(i), 0, &st) < 0)
            failWith(readFailure(), plan[size_t(i)].name + QStringLiteral(": ") + archiveError(a.za));
        return st;
    }
};

BackupZipEntries::BackupZipEntries(const QString& archivePath, const QString& password, const BackupZipLimits& limits,
                                   const BackupZipInMemory* inMemory)
    : s_(std::make_unique<State>())
{
    openForReading(s_->a, archivePath);
    planEntries(s_->a, limits, inMemory, s_->plan);
    for (size_t i = 0; i < s_->plan.size(); ++i) {
        s_->names << s_->plan[i].name;
        s_->at.emplace(s_->plan[i].name, int(i));
    }
    s_->offsets = std::make_unique<EntryOffsets>(archivePath, qint64(s_->plan.size()));
    s_->password = password.toUtf8();
    s_->limits = limits;
}

BackupZipEntries::~BackupZipEntries() = default;

const QStringList& BackupZipEntries::names() const { return s_->names; }

int BackupZipEntries::indexOf(const QString& name) const
{
    const auto it = s_->at.find(name);
    return it == s_->at.end() ? -1 : it->second;
}

qint64 BackupZipEntries::size(int index) const { return s_->plan.at(size_t(index)).size; }

void BackupZipEntries::read(const std::vector<int>& indexes, const std::function<void(int, ByteSource&)>& use)
{
    const std::vector<zip_int64_t> order(indexes.begin(), indexes.end());
    const std::unique_ptr<WinZipAesKeysAhead> keys = keysAhead(s_->a.za, order, s_->password, *s_->offsets);
    std::vector<char> rest(static_cast<size_t>(kChunk));
    for (size_t k = 0; k < indexes.size(); ++k) {
        const int i = indexes[k];
        WinZipAes::Keys entryKeys = keys ? keys->take(k) : WinZipAes::Keys();
        const zip_stat_t st = s_->stat(i);
        EntrySource source(s_->a.za, zip_uint64_t(i), st, s_->plan[size_t(i)].name, s_->plan[size_t(i)].size, s_->password, *s_->offsets,
                           std::move(entryKeys));
        use(i, source);
        // Whatever was read of it, the entry is checked to its end.
        while (source.read(rest.data(), qint64(rest.size())) > 0) {
        }
    }
}

QByteArray BackupZipEntries::bytes(int index)
{
    const PlannedEntry& entry = s_->plan.at(size_t(index));
    QByteArray out;
    EntryOut sink(QString(), entry.name, entry.size, s_->limits, s_->written, &out);
    EntrySource source(s_->a.za, zip_uint64_t(index), s_->stat(index), entry.name, entry.size, s_->password, *s_->offsets);
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    for (qint64 got; (got = source.read(buffer.data(), qint64(buffer.size()))) > 0;) sink.write(buffer.data(), got);
    sink.keep();
    return out;
}

void BackupZipEntries::unpack(int index, const QString& path)
{
    const PlannedEntry& entry = s_->plan.at(size_t(index));
    BackupFs::makePrivateDir(QFileInfo(path).absolutePath());
    BackupZipReader::requireFreeSpace(QFileInfo(path).absolutePath(), entry.size, s_->limits.reserveBytes);
    EntryOut sink(path, entry.name, entry.size, s_->limits, s_->written);
    EntrySource source(s_->a.za, zip_uint64_t(index), s_->stat(index), entry.name, entry.size, s_->password, *s_->offsets);
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    for (qint64 got; (got = source.read(buffer.data(), qint64(buffer.size()))) > 0;) sink.write(buffer.data(), got);
    sink.keep();
}
