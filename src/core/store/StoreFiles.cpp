/*
 * Gives the store its file operations: whole-file reads and writes, JSON parsing, folder listing,
 * removal, and the keeping of files that cannot be read. writeJson, writeFile and keepAside all
 * end in replaceThroughCopy, which fills a temporary copy and renames it into place. The copy's
 * name carries the process id, and removeWriteCopiesOfEndedRuns later uses that id to tell
 * leftovers from writes still running. Text that does not parse becomes Unreadable in readJson,
 * and mapJsonFiles answers that one error by moving the file away with setAside. The functions
 * keep no state between calls; what they share is the two name marks.
 */
#include "core/store/StoreFiles.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StoreNotices.h"
#include "core/store/TimeStamp.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString StoreFiles::ensureDir(const QString& dir)
{
    // Looked up before mkpath, which also succeeds for a folder that is already there. Only a
    // folder made here gets owner-only access, so permissions the user gave an existing one stay.
    const bool existed = QFileInfo(dir).isDir();
    if (!QDir().mkpath(dir)) throw KivelError(tx("Cannot create folder: ", "无法创建文件夹: ") + dir);
    if (!existed) QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

QByteArray StoreFiles::readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw KivelError(tx("Cannot read file: ", "无法读取文件: ") + path);
    return f.readAll();
}

// A file that cannot be opened throws KivelError from readFile, while one that opens but does not
// parse throws Unreadable. mapJsonFiles depends on the difference, since only the second kind is
// moved away.
Json StoreFiles::readJson(const QString& path)
{
    const QByteArray data = readFile(path);
    Json j = JsonInput::tryParse(data);
    if (j.is_discarded()) throw Unreadable(tx("File is not valid JSON: ", "文件不是有效的 JSON: ") + path);
    return j;
}

namespace {
// A write goes to a copy beside the file, named with this mark and the writer's process id,
// and is renamed over the file once all of it is on disk. A process killed in between leaves
// the copy, the user's data in it; the next start removes the copies of processes that are gone.
const QString kWriteCopyMark = QStringLiteral(".kivel-copy-");

// Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH counts as gone,
// because EPERM means it runs under another user. Zero and negative ids are ruled out since kill
// would address process groups with them.
bool processGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }
}

// The copy must lie on the same file system as `path`, or the rename fails. Until that rename the
// old file is untouched, so a failed write loses nothing.
bool StoreFiles::replaceThroughCopy(const QString& path, const QString& copyTemplate, const QByteArray& data,
                                    QFileDevice::Permissions permissions, QString* cause)
{
    auto failed = [&](const QString& why) {
        if (cause) *cause = why;
        return false; // the copy goes with `f`
    };
    QTemporaryFile f(copyTemplate);
    if (!f.open()) return failed(f.errorString());
    f.setPermissions(permissions);
    // Cleared so that an error left by an earlier call is not reported as the reason for this one.
    errno = 0;
    if (f.write(data) != data.size() || !f.flush()) {
        // The system's own words (no space left, file too large), when Qt has none of its own.
        const int error = errno;
        return failed(error ? QString::fromLocal8Bit(std::strerror(error)) : f.errorString());
    }
    // flush only hands the data to the system. Without fsync before the rename, a power cut could
    // leave the new name on an empty or partial file.
    if (::fsync(f.handle()) != 0) {
        const int error = errno;
        return failed(QString::fromLocal8Bit(std::strerror(error)));
    }
    // POSIX rename replaces an existing target in one step, whereas QFile::rename refuses when the
    // target exists.
    if (::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        return failed(QString::fromLocal8Bit(std::strerror(error)));
    }
    f.setAutoRemove(false); // it is the file now
    return true;
}

namespace {
// Added after the whole name, so a file kept this way no longer ends in ".json" and mapJsonFiles
// does not pick it up again.
const QString kSetAsideMark = QStringLiteral(".unreadable-");

// A name beside `path` that nothing holds yet.
QString setAsideName(const QString& path)
{
    const QString base = path + kSetAsideMark + Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // exists() follows links and reports a dangling one as absent, hence the second test. When the
    // base name is taken, the next tried are base-2, then base-3.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) name = base + QLatin1Char('-') + QString::number(n);
    return name;
}
}

bool StoreFiles::isSetAsideName(const QString& name) { return name.contains(kSetAsideMark); }

// Returns the new path, or an empty string when the file could not be moved and stays where it
// was; it does not throw. A name taken in the meantime gives EEXIST, and the next of three
// attempts picks another.
QString StoreFiles::setAside(const QString& path)
{
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString aside = setAsideName(path);
        const QByteArray to = QFile::encodeName(aside);
        // Never over another kept file, even one made between the look and the move.
        int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        // Some file systems (EINVAL) and kernels (ENOSYS) lack the no-replace flag; there the
        // check in setAsideName alone picks a free name.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) moved = ::rename(from.constData(), to.constData());
        if (moved != 0) {
            const int error = errno;
            if (error == EEXIST) continue;
            qWarning().noquote() << "Cannot set aside the unreadable file " + path + ": " + QString::fromLocal8Bit(std::strerror(error));
            return QString();
        }
        ::chmod(to.constData(), 0600);
        qWarning().noquote() << "The unreadable file " + path + " was kept as " + aside;
        StoreNotices::fileSetAside(path, aside);
        return aside;
    }
    return QString();
}

// Here `path` only supplies the name: the bytes come from the caller and the file at `path` is not
// touched. Unlike setAside, a failure throws.
QString StoreFiles::keepAside(const QString& path, const QByteArray& data)
{
    const QString aside = setAsideName(path);
    if (!replaceThroughCopy(aside, aside + kWriteCopyMark + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"),
                            data, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + aside);
    qWarning().noquote() << "An unreadable value was kept as " + aside;
    return aside;
}

void StoreFiles::writeFile(const QString& path, const QByteArray& data, bool ownerOnly)
{
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString copy = path + kWriteCopyMark + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX");
    if (!replaceThroughCopy(path, copy, data, ownerOnly ? owner : owner | QFileDevice::ReadGroup | QFileDevice::ReadOther))
        throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + path);
}

int StoreFiles::removeWriteCopiesOfEndedRuns(const QString& dir)
{
    int removed = 0;
    QDirIterator it(dir, {QStringLiteral("*") + kWriteCopyMark + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString name = it.fileName();
        // <name>.kivel-copy-<pid>-XXXXXX
        const qsizetype at = name.lastIndexOf(kWriteCopyMark);
        const QStringView tail = QStringView(name).mid(at + kWriteCopyMark.size());
        const qsizetype dash = tail.indexOf(QLatin1Char('-'));
        if (dash <= 0 || tail.size() - dash - 1 != 6) continue;
        bool ok = false;
        const qint64 pid = tail.left(dash).toLongLong(&ok);
        if (!ok || !processGone(pid)) continue;
        if (QFile::remove(file)) {
            ++removed;
            qInfo().noquote() << "Removed the copy of an unfinished write:" << file;
        }
    }
    return removed;
}

void StoreFiles::writeJson(const QString& path, const Json& value, bool ownerOnly)
{
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw and nothing would be saved.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    writeFile(path, QByteArray(text.data(), qsizetype(text.size())), ownerOnly);
}

void StoreFiles::removeFile(const QString& path)
{
    QFileInfo info(path);
    // A missing file counts as removed, but a dangling link, which exists() does not see, is still
    // deleted.
    if (!info.exists() && !info.isSymLink()) return;
    if (!QFile::remove(path)) throw KivelError(tx("Cannot delete file: ", "无法删除文件: ") + path);
}

QStringList StoreFiles::fileNames(const QString& dir, const QStringList& suffixes)
{
    QStringList out;
    const QStringList all = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& n : all) {
        for (const QString& s : suffixes) {
            if (n.endsWith(s)) {
                out << n;
                break;
            }
        }
    }
    return out;
}

// One bad file does not hide the others. The names are collected before the loop, so renaming a
// file inside it does not disturb the walk. After any error other than Unreadable the file stays
// in place and is tried again on the next call.
Json StoreFiles::mapJsonFiles(const QString& dir, const QString& what,
                              const std::function<Json(const QString& path, const QString& name)>& read)
{
    Json out = Json::array();
    for (const QString& name : fileNames(dir, {QStringLiteral(".json")})) {
        const QString path = dir + QLatin1Char('/') + name;
        try {
            out.push_back(read(path, name));
        } catch (const Unreadable& e) {
            qWarning().noquote() << "StorageService - cannot read " + what + QLatin1Char(' ') + path + ": " + errorText(e);
            setAside(path);
        } catch (const std::exception& e) {
            qWarning().noquote() << "StorageService - skipped " + what + QLatin1Char(' ') + path + ": " + errorText(e);
        }
    }
    return out;
}

QString StoreFiles::iso(const QDateTime& t) { return TimeStamp::format(t); }

QString StoreFiles::isoNow() { return TimeStamp::now(); }

// Text that does not parse gives an invalid QDateTime, so callers can test isValid().
QDateTime StoreFiles::parseIso(const QString& text) { return TimeStamp::parse(text).value_or(QDateTime()); }

QString StoreFiles::nowMsText() { return QString::number(Clock::nowMs()); }

Json StoreFiles::newestFirst(std::vector<Dated> entries)
{
    // The stable sort keeps entries with equal times in the order they came in.
    std::stable_sort(entries.begin(), entries.end(), [](const Dated& a, const Dated& b) { return a.at > b.at; });
    Json out = Json::array();
    for (auto& e : entries) out.push_back(std::move(e.value));
    return out;
}
