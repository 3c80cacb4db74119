#pragma once
#include "core/common/KivelError.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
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

    // Called with the temporary's path once it is written, before it is read back: lets a test
    // damage what the check must then find. Empty (the default) for none.
    static void setWrittenHookForTests(std::function<void(const QString& partialPath)> hook);

    // Whether `fileName` is one of the temporaries write() makes (a killed run leaves them).
    static bool isPartialArchiveName(const QString& fileName);
};

// Limits an extraction holds an archive to, so a hostile file cannot fill the disk. How well an
// entry compresses is no limit: every entry is held to the size it declares while it is
// written, and the declared total to the cap and the free space, so a bomb can write no more
// than an honest archive of its declared size (which is what our own writer makes of a
// preallocated or zero-filled file).
struct BackupZipLimits {
    qint64 maxEntries = 200000;
    qint64 maxTotalBytes = 64LL * 1024 * 1024 * 1024;
    // What must stay free on the target's file system after the declared content is written:
    // room for the database's journal and the rest of the system.
    qint64 reserveBytes = 128LL * 1024 * 1024;
};

// Entries read into memory instead of the target folder, and the most each may declare: what
// must never lie on disk in the clear (the index, with the preferences and their keys).
struct BackupZipInMemory {
    QStringList names;
    qint64 maxBytes = 0;
    std::map<QString, QByteArray> bytes; // filled by extractAll
    // The index a restore and a preview read: index.json, under the index cap.
    static BackupZipInMemory index();
};

// How extractAll goes about it. The entries named in `first` are unpacked before all others,
// each handed to `unpacked` as soon as it is whole and checked, so that work on it can go on
// while the rest is unpacked; they are read where they lie and removed. With `putInPlace` the
// other entries are to take the place of the user's files, and their data is sent on to the
// disk as it comes.
struct BackupZipUnpacking {
    QStringList first;
    std::function<void(const QString& name, const QString& path)> unpacked;
    bool putInPlace = false;
    // Entries unpacked and checked before (by the preview of this very archive), by name: the
    // file at the path is moved into the entry's place instead of the entry being read again.
    std::map<QString, QString> ready;
};

// An archive's encrypted entry that could not be read for want of its password: none was
// given, or the one given is wrong (the entry's check value refuses it). The page asks again.
class BackupPasswordError : public KivelError {
public:
    using KivelError::KivelError;
};

class BackupZipReader {
public:
    // True for a name that may be written below a folder: relative, "/"-separated, no "."
    // or ".." segment, no backslash, no drive letter, no character that makes it read other
    // than it is (NameCharacters: controls, bidirectional and zero-width characters, line
    // separators). The writer holds the names it writes to the same rule.
    static bool isSafeEntryName(const QString& name);

    // Writes every entry below `targetDir` (folders 0700, files 0600) and gives the bytes its
    // entries declare. Throws KivelError when the file is not a ZIP archive, the password is
    // missing or wrong, an entry is unsafe (see above), a link or named twice, its declared
    // sizes disagree, an entry of `inMemory` declares more than its cap, the declared total passes
    // the limits or (for what goes to disk) the free space of `targetDir`'s file system less the reserve, an entry's data gives
    // more or fewer bytes than it declares or fails its CRC or authentication code, or a write
    // fails. Nothing is written for an archive whose entry list fails the checks; an entry that
    // fails while it is read leaves no file of it.
    // The entries named in `inMemory` go into its `bytes`, never to disk; one that fails is
    // left there filled with zeros.
    static qint64 extractAll(const QString& archivePath, const QString& targetDir, const QString& password,
                             const BackupZipLimits& limits = {}, const std::function<void(double)>& progress = {},
                             BackupZipInMemory* inMemory = nullptr, const BackupZipUnpacking* how = nullptr);

    // The checks of extractAll's entry list alone (names, kinds, declared sizes, caps), which
    // the writer holds its own archive to before it calls it complete; throws like extractAll
    // and gives the declared total.
    static qint64 accept(const QString& archivePath, const BackupZipLimits& limits = {}, const BackupZipInMemory* inMemory = nullptr);

    // Throws "The backup archive was refused: …" when `bytes` and `reserveBytes` do not fit in
    // the space free to us on the file system of `folder` (or of its nearest existing parent).
    static void requireFreeSpace(const QString& folder, qint64 bytes, qint64 reserveBytes);
    // The free bytes requireFreeSpace sees on the file system of an existing folder, in place of
    // the file system's own figure (a test's small disk); empty goes back to the real one.
    static void setFreeSpaceForTests(std::function<qint64(const QString& folder)> probe);

    // The entry names in archive order (for checks and tests). Throws like extractAll.
    static QStringList entryNames(const QString& archivePath);
};

class ByteSource;

// An archive opened to read some of its entries, after the same checks of its entry list that
// extractAll makes: what a preview reads without unpacking the rest.
class BackupZipEntries {
public:
    // Throws like extractAll when the file is no ZIP archive or its entry list fails the checks.
    BackupZipEntries(const QString& archivePath, const QString& password, const BackupZipLimits& limits = {},
                     const BackupZipInMemory* inMemory = nullptr);
    ~BackupZipEntries();
    BackupZipEntries(const BackupZipEntries&) = delete;
    BackupZipEntries& operator=(const BackupZipEntries&) = delete;

    // The entry names, in archive order.
    const QStringList& names() const;
    // The position of `name` (-1 when there is none) and the size an entry declares.
    int indexOf(const QString& name) const;
    qint64 size(int index) const;

    // Reads the entries at `indexes` in that order (the keys of encrypted ones derived ahead on
    // several threads): each is handed to `use` as a source of its plain bytes and afterwards
    // read to its end, so that it is checked whole (its authentication code or CRC, its
    // declared size) whatever `use` read of it. `use` must not throw. Throws KivelError when
    // an entry fails its checks, the password is missing or wrong.
    void read(const std::vector<int>& indexes, const std::function<void(int index, ByteSource& bytes)>& use);
    // The bytes of an entry of `inMemory`, held to its cap; wiped when the entry fails.
    QByteArray bytes(int index);
    // Unpacks the entry at `index` to `path` (0600, its folder 0700) once the free space for it
    // is there; an entry that fails leaves no file.
    void unpack(int index, const QString& path);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Owner-only permissions for what a backup writes.
namespace BackupFs {
void makePrivateDir(const QString& path); // mkpath, then 0700 on the leaf; throws KivelError
void makePrivateFile(const QString& path); // 0600
bool removeTree(const QString& path);     // true when nothing is left
}
