#include "core/sidepages/PrivateShareFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
KivelError failure(const QString& what)
{
    return KivelError(tx("Cannot prepare the file to share: ", "无法准备要分享的文件: ") + what);
}

QString rootPath() { return AppPaths::tempDir() + QStringLiteral("/share-") + QString::number(::getuid()); }
const QString kRunPrefix = QStringLiteral("run-");
const QString kLockSuffix = QStringLiteral(".lock");

// A real folder (not a link) owned by this user.
bool isOurs(const QByteArray& native, struct stat* out = nullptr)
{
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return false;
    if (out) *out = st;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

QString privateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) throw failure(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    // Someone else's folder, or a link put in its place, is never used.
    if (!isOurs(native, &st)) throw failure(path);
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) throw failure(QString::fromLocal8Bit(std::strerror(errno)));
    return path;
}

// The files of one of our folders (links removed as links), then the folder itself.
void removeFiles(const QString& path, bool andFolder)
{
    const QByteArray native = QFile::encodeName(path);
    // Both levels: a link put in place of the shared folder would lead somewhere else.
    if (!isOurs(QFile::encodeName(QFileInfo(path).path())) || !isOurs(native)) return;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!QFile::remove(dir.filePath(name))) qWarning().noquote() << "Share files: could not remove" << name;
    if (andFolder) ::rmdir(native.constData());
}

// This process's run: its folder and the lock that tells other runs it is still going.
struct Run {
    pid_t pid = 0;
    QString root;
    QString path;
    QLockFile* lock = nullptr;
};
Run& run()
{
    static Run r;
    return r;
}

QString runFolder()
{
    const QString root = privateFolder(rootPath());
    Run& r = run();
    if (r.pid != ::getpid() || r.root != root) {
        // A forked child holds a copy of its parent's lock: that lock is not its to release.
        if (r.pid == ::getpid()) delete r.lock;
        r = Run{};
        const QString name = kRunPrefix + QString::number(::getpid());
        auto* lock = new QLockFile(root + QLatin1Char('/') + name + kLockSuffix);
        lock->setStaleLockTime(0); // only the lock of a process that is gone is stale
        if (!lock->tryLock(0)) {
            delete lock;
            throw failure(root + QLatin1Char('/') + name + kLockSuffix);
        }
        r = Run{::getpid(), root, root + QLatin1Char('/') + name, lock};
        // A folder of this name was left by an earlier process of the same id, now gone.
        removeFiles(r.path, false);
    }
    return privateFolder(r.path);
}
}

QString PrivateShareFiles::folder() { return runFolder(); }

QString PrivateShareFiles::write(const QString& name, const QByteArray& bytes)
{
    const QString path = FileNameUtils::childPath(folder(), name);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw failure(QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(native.constData());
            throw failure(why);
        }
        done += n;
    }
    if (::close(fd) != 0) {
        ::unlink(native.constData());
        throw failure(path);
    }
    return path;
}

void PrivateShareFiles::remove(const QString& path)
{
    if (path.isEmpty() || run().pid != ::getpid()) return;
    const QFileInfo info(path);
    if (info.absolutePath() != QFileInfo(run().path).absoluteFilePath()) return;
    if (!QFile::remove(path) && info.exists()) qWarning().noquote() << "Share files: could not remove" << path;
}

void PrivateShareFiles::removeAll()
{
    if (run().pid != ::getpid() || run().path.isEmpty()) return;
    removeFiles(run().path, false);
}

int PrivateShareFiles::removeStale()
{
    const QString root = rootPath();
    if (!isOurs(QFile::encodeName(root))) return 0;
    const QDir dir(root);
    const QString mine = run().pid == ::getpid() && run().root == root ? QFileInfo(run().path).fileName() : QString();
    QSet<QString> runs;
    for (const QFileInfo& fi : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QString name = fi.fileName();
        if (name.endsWith(kLockSuffix)) name.chop(kLockSuffix.size());
        if (name.startsWith(kRunPrefix) && (fi.isDir() || fi.fileName().endsWith(kLockSuffix)) && !fi.isSymLink()) {
            runs.insert(name);
        } else if (!fi.isDir() || fi.isSymLink()) {
            // A file straight in the shared folder: left by a version without run folders.
            if (!QFile::remove(fi.absoluteFilePath())) qWarning().noquote() << "Share files: could not remove" << name;
        }
    }
    int removed = 0;
    for (const QString& name : runs) {
        if (name == mine) continue;
        QLockFile lock(dir.filePath(name + kLockSuffix));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) continue; // its run is still going
        const QString path = dir.filePath(name);
        if (QFileInfo(path).isDir()) {
            removeFiles(path, true);
            ++removed;
        }
        lock.unlock();
    }
    return removed;
}

void PrivateShareFiles::removeAllAtExit()
{
    static bool hooked = false;
    if (hooked || !QCoreApplication::instance()) return;
    hooked = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        if (run().pid != ::getpid() || run().path.isEmpty()) return;
        removeFiles(run().path, true);
        delete run().lock;
        run() = Run{};
    });
}
