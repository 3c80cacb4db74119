#include "core/moments/MomentsAutoLog.h"

#include "core/common/Clock.h"
#include "core/common/JsonInput.h"
#include "core/common/Json.h"
#include "core/common/TestReset.h"
#include "core/store/FileLock.h"
#include "core/store/PathUtils.h"
#include "core/store/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>

namespace {
// The lines as the file held them when this process last read or wrote it. The background
// check is another process and adds lines too: every read looks whether the file was replaced
// since, and every change re-reads and writes under a lock both processes take.
QStringList g_logs;
FileStamp g_seen;
QString g_seenPath;
bool g_initialized = false;
bool g_keptUnreadable = false; // the file holds no list and could not be set aside

void forget()
{
    g_logs.clear();
    g_seen = FileStamp();
    g_seenPath.clear();
    g_initialized = false;
    g_keptUnreadable = false;
}

const bool registered = (TestReset::add(forget), true);

QString logDir()
{
    try {
        return PathUtils::documentsPath() + QStringLiteral("/logs");
    } catch (...) {
        return QString();
    }
}

// The file's lines; `damaged` set when it was read and holds no list.
QStringList readLines(const QString& path, bool* damaged)
{
    *damaged = false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const Json json = JsonInput::tryParse(f.readAll());
    if (!json.is_array()) {
        *damaged = true;
        return {};
    }
    QStringList lines;
    for (const Json& v : json) lines << (v.is_string() ? qs(v.get<std::string>()) : qs(v.dump()));
    while (lines.size() > MomentsAutoLog::kCap) lines.removeFirst();
    return lines;
}

// Takes the file's lines when it is not the version read last. Without a documents folder
// the lines live in memory only. A file that holds no list is set aside, under the lock (the
// next line added does it), rather than written over.
void refresh(bool locked = false)
{
    const QString path = MomentsAutoLog::logFilePath();
    if (path.isEmpty()) {
        g_initialized = true;
        return;
    }
    const FileStamp now = FileStamp::of(path);
    if (g_initialized && path == g_seenPath && now == g_seen) return;
    g_initialized = true;
    g_seenPath = path;
    g_seen = now;
    g_keptUnreadable = false;
    bool damaged = false;
    g_logs = now.exists ? readLines(path, &damaged) : QStringList();
    if (!damaged) return;
    if (!locked) {
        g_seen = FileStamp(); // read again, and set aside, under the lock
        return;
    }
    g_keptUnreadable = StoreFiles::setAside(path).isEmpty();
    if (!g_keptUnreadable) g_seen = FileStamp::of(path);
}

void save(const QString& path)
{
    Json arr = Json::array();
    for (const QString& l : g_logs) arr.push_back(ss(l));
    // Written whole beside the old file and renamed over it, so a reader (this process or
    // `kivel --moments-check`) never sees half of it; but not flushed to the disk first as a
    // document would be: it is a log, and every start writes it on the UI thread just after
    // the first paint, where waiting for the disk held the window up to a tenth of a second on
    // a busy machine. A crash may cost its last lines.
    QTemporaryFile f(path + QStringLiteral(".XXXXXX"));
    if (!f.open()) return;
    const QByteArray bytes = QByteArray::fromStdString(arr.dump());
    if (f.write(bytes) != bytes.size() || !f.flush()) return;
    if (::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0) {
        f.setAutoRemove(false);
        g_seen = FileStamp::of(path);
    }
}

// Changes the lines as the file holds them now, under the lock, and writes them back.
template<typename Change>
void change(Change&& apply)
{
    const QString dir = logDir();
    if (dir.isEmpty()) {
        refresh();
        apply(g_logs);
        return;
    }
    QDir().mkpath(dir);
    const FileLock lock(dir + QStringLiteral("/moments_auto_log.lock"));
    refresh(true);
    apply(g_logs);
    // One that could not be set aside is still there: the lines stay in memory.
    if (!g_keptUnreadable) save(g_seenPath);
}
}

QString MomentsAutoLog::logFilePath()
{
    const QString dir = logDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/moments_auto_log.json");
}

void MomentsAutoLog::reload() { forget(); }

void MomentsAutoLog::log(const QString& message)
{
    if (message.isEmpty()) return;
    const QString line = Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + message;
    change([&](QStringList& lines) {
        lines << line;
        while (lines.size() > kCap) lines.removeFirst();
    });
}

QStringList MomentsAutoLog::latest()
{
    refresh();
    return g_logs.mid(std::max<qsizetype>(0, g_logs.size() - kShown));
}

void MomentsAutoLog::clear()
{
    change([](QStringList& lines) { lines.clear(); });
}
