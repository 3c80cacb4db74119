#include "core/common/PrivateFolder.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
KivelError failure(const QString& path, const QString& why)
{
    return KivelError(tx("Cannot use the private folder %1: %2", "无法使用私有文件夹 %1：%2").arg(path, why));
}
}

QString PrivateFolder::ensure(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) throw failure(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) throw failure(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) throw failure(path, tx("it is not a folder", "它不是文件夹"));
    if (st.st_uid != ::getuid()) throw failure(path, tx("it belongs to another user", "它属于其他用户"));
    if ((st.st_mode & 077) != 0)
        throw failure(path, tx("other users may enter it (mode %1)", "其他用户可以进入（权限 %1）")
                                .arg(QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0'))));
    return path;
}

QString PrivateFolder::forUser(const QString& base, const QString& name)
{
    return ensure(base + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(::getuid()));
}
