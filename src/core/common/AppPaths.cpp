#include "core/common/AppPaths.h"

#include "core/common/PrivateFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <mutex>
#include <QStandardPaths>
#include <pwd.h>
#include <unistd.h>

namespace {
struct Overrides {
    QString documents, temp, downloads, config, assets;
};
Overrides& overrides()
{
    static Overrides o;
    return o;
}
QString ensured(const QString& dir)
{
    QDir().mkpath(dir);
    return dir;
}

// The folders of the user's data (documents, preferences, temporary copies) are the owner's
// alone: whatever lies below them is out of other users' reach, modes of older files
// included. Checked once per folder and run.
QString ownerOnly(const QString& dir)
{
    static std::mutex lock; // background work asks for the folders too
    static QSet<QString> done;
    ensured(dir);
    const std::lock_guard<std::mutex> hold(lock);
    if (!done.contains(dir)) {
        done.insert(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return dir;
}
}

QString AppPaths::documentsDir()
{
    if (!overrides().documents.isEmpty()) return ownerOnly(overrides().documents);
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share/Kivel");
    return ownerOnly(base);
}

QString AppPaths::tempDir()
{
    if (!overrides().temp.isEmpty()) return PrivateFolder::ensure(overrides().temp);
    // Not under $XDG_RUNTIME_DIR: that folder lives in a small share of memory, and backups
    // are put together here.
    return PrivateFolder::ensure(QDir::tempPath() + QStringLiteral("/kivel-") + QString::number(::getuid()));
}

QString AppPaths::downloadsDir()
{
    if (!overrides().downloads.isEmpty()) return ensured(overrides().downloads);
    QString d = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (d.isEmpty()) d = QDir::homePath() + QStringLiteral("/Downloads");
    return ensured(d);
}

QString AppPaths::configDir()
{
    if (!overrides().config.isEmpty()) return ownerOnly(overrides().config);
    QString d = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (d.isEmpty()) d = QDir::homePath() + QStringLiteral("/.config/Kivel");
    return ownerOnly(d);
}

// An installed program finds its data and libraries where the installation put them relative
// to its own folder (bin/../share/kivel, bin/../lib/kivel), wherever the tree was unpacked; a
// program of the build tree has neither folder and uses the build's.
namespace {
QString installed(const char* relative)
{
    const QString dir = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(relative));
    return QFileInfo(dir).isDir() ? dir : QString();
}

QString findAssetDir()
{
    if (const QString dir = installed(KIVEL_INSTALLED_ASSET_DIR); !dir.isEmpty()) return dir;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/assets");
    if (QFileInfo(beside).isDir()) return beside;
    return QStringLiteral(KIVEL_BUILD_ASSET_DIR);
}
}

// The program's folder does not move while it runs: each answer is found once (every picture
// of a list asks), once there is an application object to name the folder.
QString AppPaths::assetDir()
{
    if (!overrides().assets.isEmpty()) return overrides().assets;
    if (!QCoreApplication::instance()) return findAssetDir();
    static const QString found = findAssetDir();
    return found;
}

QString AppPaths::installedLibraryDir()
{
    if (!QCoreApplication::instance()) return installed(KIVEL_INSTALLED_LIBRARY_DIR);
    static const QString found = installed(KIVEL_INSTALLED_LIBRARY_DIR);
    return found;
}

QString AppPaths::adoptAccountHome()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return QString::fromLocal8Bit(home);
    const struct passwd* account = ::getpwuid(::getuid());
    if (!account || !account->pw_dir || !*account->pw_dir) return QString();
    qputenv("HOME", QByteArray(account->pw_dir));
    return QString::fromLocal8Bit(account->pw_dir);
}

void AppPaths::setDocumentsDir(const QString& dir) { overrides().documents = dir; }
void AppPaths::setTempDir(const QString& dir) { overrides().temp = dir; }
void AppPaths::setDownloadsDir(const QString& dir) { overrides().downloads = dir; }
void AppPaths::setConfigDir(const QString& dir) { overrides().config = dir; }
void AppPaths::setAssetDir(const QString& dir) { overrides().assets = dir; }
