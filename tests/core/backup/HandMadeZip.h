#pragma once
// ZIP archives written byte by byte, so a test can make every field say what a hostile
// archive would: sizes that lie, names twice, control characters, AES entries of any size.
#include "core/backup/WinZipAes.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <vector>
#include <zlib.h>

namespace HandMadeZip {

inline QByteArray deflateRaw(const QByteArray& in)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(in.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// `count` zero bytes as one raw deflate stream, made a megabyte at a time.
inline QByteArray deflatedZeros(qint64 count)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray buf(1 << 16, Qt::Uninitialized);
    qint64 left = count;
    for (;;) {
        const qint64 n = std::min<qint64>(left, zeros.size());
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = uInt(n);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = uInt(buf.size());
            rc = deflate(&z, flush);
            out.append(buf.constData(), buf.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&z);
    return out;
}

inline quint32 crcOf(const QByteArray& b) { return quint32(crc32(0, reinterpret_cast<const Bytef*>(b.constData()), uInt(b.size()))); }

struct Entry {
    QByteArray name;
    QByteArray data;          // as it lies in the archive (compressed, encrypted)
    quint16 method = 0;       // 0 store, 8 deflate
    quint32 crc = 0;
    quint64 size = 0;         // the declared size, in both headers
    bool aes = false;         // data is salt + verifier + cipher text + code; method is the inner one
    bool utf8 = true;         // the name is flagged UTF-8 (else readers guess its encoding)
    quint16 moreFlags = 0;    // 1: encrypted the traditional way
};

// A stored or deflated entry of `plain`, declaring `declared` bytes (the true size when -1).
inline Entry plainEntry(const QByteArray& name, const QByteArray& plain, bool deflate, qint64 declared = -1)
{
    Entry e;
    e.name = name;
    e.method = deflate ? 8 : 0;
    e.data = deflate ? deflateRaw(plain) : plain;
    e.crc = crcOf(plain);
    e.size = quint64(declared < 0 ? plain.size() : declared);
    return e;
}

// `inner` (already deflated when `method` is 8) encrypted as a WinZip AES-256 entry (AE-2).
inline Entry aesEntry(const QByteArray& name, const QByteArray& inner, quint16 method, quint64 declared, const QByteArray& password)
{
    const QByteArray salt(16, '\x5c');
    WinZipAes aes(password, salt, 32, WinZipAes::Mode::Encrypt);
    QByteArray body = inner;
    aes.process(reinterpret_cast<unsigned char*>(body.data()), size_t(body.size()));
    Entry e;
    e.name = name;
    e.method = method;
    e.aes = true;
    e.size = declared;
    e.data = salt + aes.verifier() + body + aes.authenticationCode();
    return e;
}

inline void put16(QByteArray& b, quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); }
inline void put32(QByteArray& b, quint32 v) { put16(b, v & 0xffff); put16(b, v >> 16); }
inline void put64(QByteArray& b, quint64 v) { put32(b, quint32(v)); put32(b, quint32(v >> 32)); }

// The archive's bytes; sizes past 4 GB go into Zip64 fields. With `shared`, every entry of the
// directory points at the first entry's data (the entries overlap, as in a non-recursive bomb).
inline QByteArray archive(const std::vector<Entry>& entries, bool shared = false)
{
    QByteArray out, cd;
    for (const Entry& e : entries) {
        const quint64 offset = quint64(out.size());
        const bool zip64 = e.size >= 0xFFFFFFFFu || quint64(e.data.size()) >= 0xFFFFFFFFu;
        QByteArray extra;
        if (zip64) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, e.size);
            put64(extra, quint64(e.data.size()));
        }
        if (e.aes) {
            put16(extra, 0x9901);
            put16(extra, 7);
            put16(extra, 2);
            extra.append("AE", 2);
            extra.append(char(3));
            put16(extra, e.method);
        }
        const quint16 method = e.aes ? 99 : e.method;
        const quint16 flags = (e.utf8 ? 1 << 11 : 0) | (e.aes ? 1 : 0) | e.moreFlags;
        const quint32 csize = zip64 ? 0xFFFFFFFFu : quint32(e.data.size());
        const quint32 usize = zip64 ? 0xFFFFFFFFu : quint32(e.size);
        if (shared && offset > 0) {
            put32(cd, 0x02014b50);
            put16(cd, (3 << 8) | 63);
            put16(cd, 20);
            put16(cd, 1 << 11);
            put16(cd, e.method);
            put32(cd, 0);
            put32(cd, e.crc);
            put32(cd, quint32(e.data.size()));
            put32(cd, quint32(e.size));
            put16(cd, quint32(e.name.size()));
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put32(cd, quint32(0100600) << 16);
            put32(cd, 0);
            cd += e.name;
            continue;
        }
        put32(out, 0x04034b50);
        put16(out, e.aes ? 51 : zip64 ? 45 : 20);
        put16(out, flags);
        put16(out, method);
        put32(out, 0); // time and date
        put32(out, e.crc);
        put32(out, csize);
        put32(out, usize);
        put16(out, quint32(e.name.size()));
        put16(out, quint32(extra.size()));
        out += e.name + extra + e.data;

        put32(cd, 0x02014b50);
        put16(cd, (3 << 8) | 63);
        put16(cd, e.aes ? 51 : zip64 ? 45 : 20);
        put16(cd, flags);
        put16(cd, method);
        put32(cd, 0);
        put32(cd, e.crc);
        put32(cd, csize);
        put32(cd, usize);
        put16(cd, quint32(e.name.size()));
        put16(cd, quint32(extra.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, quint32(0100600) << 16);
        put32(cd, quint32(offset));
        cd += e.name + extra;
    }
    const quint32 cdStart = quint32(out.size());
    out += cd;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(cd.size()));
    put32(out, cdStart);
    put16(out, 0);
    return out;
}

inline void write(const QString& path, const std::vector<Entry>& entries, bool shared = false)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(archive(entries, shared));
}

} // namespace HandMadeZip
