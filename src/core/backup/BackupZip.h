#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// ZIP archives of backups, over libzip. Entries are deflated and, with a password, encrypted
// with WinZip AES-256; files are read from disk while the archive is written, never held
// whole in memory.
class BackupZipWriter {
public:
    struct Entry {
        QString name;       // "/"-separated, relative
        QString sourcePath; // file on disk, read when the archive is written
        // The entry's bytes when `sourcePath` is empty: what must never lie on disk in the
        // clear (the preferences with their keys) goes into the archive from memory.
        QByteArray content = {};
        // `sourcePath` is a private temporary of this backup: it is unlinked as soon as it is
        // opened, so its clear text outlives neither the write nor a killed run.
        bool transient = false;
    };
    // Writes the archive under a temporary name beside `archivePath` (".kivel_partial_*.zip"),
    // reads every entry back (decrypting and inflating) and compares its size and SHA-256
    // with what was read from the source, and only then renames it to `archivePath`. Throws
    // KivelError on any failure; the temporary is removed and an earlier file at
    // `archivePath` stays as it was.
    // `progress` gets a fraction 0..1 while the archive is written and read back.
    static void write(const QString& archivePath, const std::vector<Entry>& entries, const QString& password,
                      const std::function<void(double)>& progress = {});

    // Threads the blocks of a large entry deflate on; 0 (the default) means the machine's
    // count, at most 8. Takes effect at the next write.
    static void setThreadCount(int threads);
    static int threadCount();

    // Whether `fileName` is one of the temporaries write() makes (a killed run leaves them).
    static bool isPartialArchiveName(const QString& fileName);
};

// Limits an extraction holds an archive to, so a hostile file cannot fill the disk.
struct BackupZipLimits {
    qint64 maxEntries = 200000;
    qint64 maxTotalBytes = 64LL * 1024 * 1024 * 1024;
    // An entry, and the archive as a whole, may inflate to `maxInflationRatio` times its
    // compressed bytes, or to `inflationFloorBytes` whatever its ratio. Text and JSON deflate
    // about 1:5 to 1:50, pictures not at all; the densest real data we carry is a database of
    // sparse pages (one short row in each 4 KB page deflates about 1:350). Deflate itself ends
    // near 1:1032, which is where bombs sit (runs of one byte): 1:500 lies between. The floor
    // lets small files of one repeated byte through.
    qint64 maxInflationRatio = 500;
    qint64 inflationFloorBytes = 64LL * 1024 * 1024;
    // What must stay free on the target's file system after the declared content is written:
    // room for the database's journal and the rest of the system.
    qint64 reserveBytes = 128LL * 1024 * 1024;
};

class BackupZipReader {
public:
    // True for a name that may be written below a folder: relative, "/"-separated, no "."
    // or ".." segment, no backslash, no drive letter, no control character.
    static bool isSafeEntryName(const QString& name);

    // Writes every entry below `targetDir` (folders 0700, files 0600) and gives the bytes its
    // entries declare. Throws KivelError when the file is not a ZIP archive, the password is
    // missing or wrong, an entry is unsafe (see above), a link or named twice, its declared
    // sizes disagree or inflate beyond the limits' ratio, the declared total passes the limits
    // or the free space of `targetDir`'s file system less the reserve, an entry's data gives
    // more or fewer bytes than it declares or fails its CRC or authentication code, or a write
    // fails. Nothing is written for an archive whose entry list fails the checks; an entry that
    // fails while it is read leaves no file of it.
    static qint64 extractAll(const QString& archivePath, const QString& targetDir, const QString& password,
                             const BackupZipLimits& limits = {}, const std::function<void(double)>& progress = {});

    // Throws "The backup archive was refused: …" when `bytes` and `reserveBytes` do not fit in
    // the space free to us on the file system of `folder` (or of its nearest existing parent).
    static void requireFreeSpace(const QString& folder, qint64 bytes, qint64 reserveBytes);

    // The entry names in archive order (for checks and tests). Throws like extractAll.
    static QStringList entryNames(const QString& archivePath);
};

// Owner-only permissions for what a backup writes.
namespace BackupFs {
void makePrivateDir(const QString& path); // mkpath, then 0700 on the leaf; throws KivelError
void makePrivateFile(const QString& path); // 0600
bool removeTree(const QString& path);     // true when nothing is left
}
