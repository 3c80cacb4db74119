#include "core/sidepages/PrivateShareFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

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

QString folderPath() { return AppPaths::tempDir() + QStringLiteral("/share-") + QString::number(::getuid()); }

// A real folder (not a link) owned by this user.
bool isOurs(const QByteArray& native, struct stat* out = nullptr)
{
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return false;
    if (out) *out = st;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}
}

QString PrivateShareFiles::folder()
{
    const QString path = folderPath();
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) throw failure(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    // Someone else's folder, or a link put in its place, is never used.
    if (!isOurs(native, &st)) throw failure(path);
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) throw failure(QString::fromLocal8Bit(std::strerror(errno)));
    return path;
}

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
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    if (info.absolutePath() != QFileInfo(folderPath()).absoluteFilePath()) return;
    if (!QFile::remove(path) && info.exists()) qWarning().noquote() << "Share files: could not remove" << path;
}

void PrivateShareFiles::removeAll()
{
    const QString path = folderPath();
    if (!isOurs(QFile::encodeName(path))) return;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!QFile::remove(dir.filePath(name))) qWarning().noquote() << "Share files: could not remove" << name;
}

void PrivateShareFiles::removeAllAtExit()
{
    static bool hooked = false;
    if (hooked || !QCoreApplication::instance()) return;
    hooked = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { removeAll(); });
}
