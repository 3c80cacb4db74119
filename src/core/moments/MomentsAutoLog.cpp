#include "core/moments/MomentsAutoLog.h"

#include "core/common/Clock.h"
#include "core/common/JsonInput.h"
#include "core/common/Json.h"
#include "core/common/TestReset.h"
#include "core/store/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>

namespace {
QStringList g_logs;
bool g_initialized = false;
const bool registered = (TestReset::add([] {
                             g_logs.clear();
                             g_initialized = false;
                         }),
                         true);

QString logDir()
{
    try {
        return PathUtils::documentsPath() + QStringLiteral("/logs");
    } catch (...) {
        return QString();
    }
}

void ensureInitialized()
{
    if (g_initialized) return;
    g_initialized = true;
    const QString dir = logDir();
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/moments_auto_log.json"));
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.readAll();
    const Json json = JsonInput::tryParse(bytes);
    if (!json.is_array()) return;
    QStringList lines;
    for (const Json& v : json) lines << (v.is_string() ? qs(v.get<std::string>()) : qs(v.dump()));
    while (lines.size() > MomentsAutoLog::kCap) lines.removeFirst();
    g_logs = lines;
}

void save()
{
    const QString dir = logDir();
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    Json arr = Json::array();
    for (const QString& l : g_logs) arr.push_back(ss(l));
    // Written whole beside the old file and renamed over it, so a reader (this process or
    // `kivel --moments-check`) never sees half of it; but not flushed to the disk first as a
    // document would be: it is a log, and every start writes it on the UI thread just after
    // the first paint, where waiting for the disk held the window up to a tenth of a second on
    // a busy machine. A crash may cost its last lines.
    const QString path = dir + QStringLiteral("/moments_auto_log.json");
    QTemporaryFile f(path + QStringLiteral(".XXXXXX"));
    if (!f.open()) return;
    const QByteArray bytes = QByteArray::fromStdString(arr.dump());
    if (f.write(bytes) != bytes.size() || !f.flush()) return;
    if (::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0) f.setAutoRemove(false);
}
}

QString MomentsAutoLog::logFilePath()
{
    const QString dir = logDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/moments_auto_log.json");
}

void MomentsAutoLog::reload()
{
    g_initialized = false;
    g_logs.clear();
}

void MomentsAutoLog::log(const QString& message)
{
    ensureInitialized();
    if (message.isEmpty()) return;
    g_logs << Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + message;
    while (g_logs.size() > kCap) g_logs.removeFirst();
    save();
}

QStringList MomentsAutoLog::latest()
{
    ensureInitialized();
    return g_logs.mid(std::max<qsizetype>(0, g_logs.size() - kShown));
}

void MomentsAutoLog::clear()
{
    ensureInitialized();
    g_logs.clear();
    save();
}
