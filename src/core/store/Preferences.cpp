#include "core/store/Preferences.h"
#include "core/store/StoreFiles.h"
#include "core/store/PreferenceBatch.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"
#include "core/common/JsonInput.h"
#include "core/store/FileLock.h"
#include "core/store/StoreNotices.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QDateTime>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <thread>

namespace {
const bool registered = (TestReset::add([] { Preferences::instance().reload(); }), true);

// The file as this process last read or wrote it. Another process (the background moments
// check, a window of another start) may replace it at any time: a read that finds another
// version takes it, and a write starts from what is on disk under the profile's lock.
FileStamp lastSeen;
QString lastSeenPath;
// The version last seen could not be read and is still where it was (setting it aside failed):
// no write may replace it.
bool unreadableKept = false;

QString lockPathFor(const QString& path) { return QFileInfo(path).absolutePath() + QStringLiteral("/preferences.lock"); }

// The file's object; the discarded value when it cannot be opened, or when it holds no JSON
// object (`damaged` then set).
Json readObject(const QString& path, bool* damaged)
{
    *damaged = false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json(Json::value_t::discarded);
    const QByteArray data = f.readAll();
    // Large once it holds the role and API lists, and read again whenever another process wrote.
    Json j = JsonInput::tryParseQuick(std::string_view(data.constData(), size_t(data.size())));
    if (j.is_object()) return j;
    *damaged = true;
    return Json(Json::value_t::discarded);
}
}

Preferences& Preferences::instance()
{
    static Preferences* p = new Preferences;
    return *p;
}

QString Preferences::filePath() const { return AppPaths::configDir() + QStringLiteral("/preferences.json"); }

void Preferences::reload()
{
    loaded_ = false;
    lastSeen = FileStamp();
    lastSeenPath.clear();
    unreadableKept = false;
    values_ = Json::object();
    lastWriteError_.clear();
}

namespace {
// A write goes to a copy of this name and is renamed over the file when complete; a process
// killed in between leaves the copy, keys and all. No other program and no user names a file
// so, which lets the start-up remove exactly these.
const QString kWriteCopyMark = QStringLiteral(".kivel-write-");
}

namespace {
// Copies older than a minute belong to no write in progress.
void removeStaleWriteCopies(const QString& path)
{
    const QFileInfo file(path);
    const QDir dir = file.dir();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QString prefix = file.fileName() + kWriteCopyMark;
    const QStringList copies = dir.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
    for (const QString& name : copies) {
        const QStringView tail = QStringView(name).mid(prefix.size());
        if (tail.size() != 6 || !std::all_of(tail.begin(), tail.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 0x80; }))
            continue;
        const QFileInfo copy(dir.filePath(name));
        if (copy.lastModified().toUTC() > before) continue;
        if (QFile::remove(copy.filePath())) qInfo() << "Preferences: removed an unfinished write" << name;
    }
}

struct FileRead {
    FileStamp stamp;
    Json values = Json::object();
    bool unreadable = false; // there, read, and no JSON object
};

// Touches nothing but the file and the copies beside it, so it may run on any thread.
FileRead readFile(const QString& path)
{
    FileRead out;
    removeStaleWriteCopies(path);
    out.stamp = FileStamp::of(path);
    QFile f(path);
    if (!f.exists()) return out;
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << "Preferences: cannot read" << f.fileName();
        return out;
    }
    const QByteArray data = f.readAll();
    // Read before the first window, and large once it holds the role and API lists.
    Json j = JsonInput::tryParseQuick(std::string_view(data.constData(), size_t(data.size())));
    if (j.is_discarded() || !j.is_object()) {
        qWarning() << "Preferences: file is not a JSON object";
        out.unreadable = true;
        return out;
    }
    out.values = std::move(j);
    return out;
}

struct Preload {
    QString path;
    FileRead read;
    std::thread thread;
    ~Preload()
    {
        if (thread.joinable()) thread.join();
    }
};

// Held until the first read takes it; a process that ends first waits for the thread.
std::unique_ptr<Preload>& pendingPreload()
{
    static std::unique_ptr<Preload> p;
    return p;
}
}

void Preferences::preload(std::function<void(const Json&)> then)
{
    if (loaded_ || pendingPreload()) return;
    auto p = std::make_unique<Preload>();
    p->path = filePath();
    Preload* raw = p.get();
    raw->thread = std::thread([raw, then = std::move(then)] {
        raw->read = readFile(raw->path);
        if (!then) return;
        try {
            then(raw->read.values);
        } catch (const std::exception& e) {
            qWarning() << "Preferences: work on the values read ahead failed:" << e.what();
        }
    });
    pendingPreload() = std::move(p);
}

void Preferences::ensureLoaded() const
{
    if (loaded_) {
        refreshIfReplaced(false);
        return;
    }
    loaded_ = true;
    FileRead read;
    const QString path = filePath();
    if (std::unique_ptr<Preload> p = std::move(pendingPreload())) {
        p->thread.join();
        // Read for another folder than the one in use now: read again.
        read = p->path == path ? std::move(p->read) : readFile(path);
    } else {
        read = readFile(path);
    }
    lastSeenPath = path;
    lastSeen = read.stamp;
    unreadableKept = false;
    values_ = std::move(read.values);
    // The file is kept for the user under another name, and this start begins without it.
    if (read.unreadable) setAsideUnreadable(false);
    // Replaced since the read ahead began: what is there now counts.
    refreshIfReplaced(false);
}

void Preferences::setAsideUnreadable(bool lockHeld) const
{
    std::optional<FileLock> lock;
    if (!lockHeld) lock.emplace(lockPathFor(lastSeenPath));
    // Another process may have replaced it with a version it can read meanwhile: that one counts.
    if (FileStamp::of(lastSeenPath) != lastSeen) return;
    const bool moved = !StoreFiles::setAside(lastSeenPath).isEmpty();
    unreadableKept = !moved;
    if (moved) lastSeen = FileStamp::of(lastSeenPath);
}

void Preferences::refreshIfReplaced(bool lockHeld) const
{
    const FileStamp now = FileStamp::of(lastSeenPath);
    if (now == lastSeen) return;
    lastSeen = now;
    unreadableKept = false;
    if (!now.exists) {
        values_ = Json::object();
        return;
    }
    // A version that cannot be read (damaged from outside: every write of ours is whole) is set
    // aside for the user, and this process goes on with what it holds.
    bool damaged = false;
    Json disk = readObject(lastSeenPath, &damaged);
    if (!disk.is_discarded()) {
        values_ = std::move(disk);
        return;
    }
    qWarning() << "Preferences: the file changed and cannot be read; keeping the values held";
    if (damaged) setAsideUnreadable(lockHeld);
}

QString Preferences::lastWriteError() const { return lastWriteError_; }

const Json* Preferences::find(const QString& key) const
{
    ensureLoaded();
    auto it = values_.find(key.toStdString());
    return it == values_.end() ? nullptr : &*it;
}

std::optional<QString> Preferences::getString(const QString& key) const
{
    const Json* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return qs(v->get_ref<const std::string&>());
}

std::optional<std::string_view> Preferences::getUtf8(const QString& key) const
{
    const Json* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

std::optional<bool> Preferences::getBool(const QString& key) const
{
    const Json* v = find(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<long long> Preferences::getInt(const QString& key) const
{
    const Json* v = find(key);
    if (!v || !(v->is_number_integer() || v->is_number_unsigned())) return std::nullopt;
    return v->get<long long>();
}

std::optional<double> Preferences::getDouble(const QString& key) const
{
    const Json* v = find(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const
{
    const Json* v = find(key);
    if (!v || !v->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& e : *v)
        if (e.is_string()) out << qs(e.get_ref<const std::string&>());
    return out;
}

std::optional<Json> Preferences::value(const QString& key) const
{
    const Json* v = find(key);
    if (!v) return std::nullopt;
    return *v;
}

bool Preferences::contains(const QString& key) const { return find(key) != nullptr; }

QStringList Preferences::keys() const
{
    ensureLoaded();
    QStringList out;
    for (auto it = values_.begin(); it != values_.end(); ++it) out << qs(it.key());
    return out;
}

namespace {
// The copy is made owner-only from the start (it holds the API keys) and renamed over the
// file only when all of it is on disk.
bool writeWhole(const QString& path, const Json& values, QString* cause)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *cause = tx("Cannot create folder: ", "无法创建文件夹: ") + dir;
        return false;
    }
    if (unreadableKept) {
        *cause = tx("The settings file cannot be read and cannot be set aside: ", "设置文件无法读取，也无法另存: ") + path;
        return false;
    }
    const std::string text = values.dump(-1, ' ', false, Json::error_handler_t::replace);
    QString why;
    if (!StoreFiles::replaceThroughCopy(path, path + kWriteCopyMark + QStringLiteral("XXXXXX"),
                                        QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                        QFileDevice::ReadOwner | QFileDevice::WriteOwner, &why)) {
        *cause = tx("Cannot write file: ", "无法写入文件: ") + path + QStringLiteral(" (") + why + QLatin1Char(')');
        return false;
    }
    lastSeen = FileStamp::of(path);
    return true;
}
} // namespace

void Preferences::catchUpUnderLock(const QString& path)
{
    if (path != lastSeenPath) {
        lastSeenPath = path;
        lastSeen = FileStamp();
        unreadableKept = false;
        values_ = Json::object();
    }
    refreshIfReplaced(true);
    // Kept where it lay when it could not be moved before: try again, since nothing may
    // replace it.
    if (unreadableKept) setAsideUnreadable(true);
}

bool Preferences::store(const QString& key, Json value)
{
    return update(key, [&value](const Json*) -> std::optional<Json> { return std::move(value); });
}

bool Preferences::update(const QString& key, const std::function<std::optional<Json>(const Json* current)>& edit)
{
    ensureLoaded();
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Held across the re-read, the change and the rename: a process that writes meanwhile
    // waits, and then starts from this write.
    const FileLock lock(lockPathFor(path));
    catchUpUnderLock(path);

    const std::string k = key.toStdString();
    const auto it = values_.find(k);
    std::optional<Json> value = edit(it == values_.end() ? nullptr : &*it);
    if (!value) return true;
    if (value->is_discarded() && it == values_.end()) return true;
    Json next = values_;
    if (value->is_discarded()) next.erase(k);
    else next[k] = std::move(*value);
    QString cause;
    if (!writeWhole(path, next, &cause)) {
        failed(key, cause);
        return false;
    }
    lastWriteError_.clear();
    values_ = std::move(next);
    Q_EMIT changed(key);
    return true;
}

void Preferences::failed(const QString& key, const QString& cause)
{
    qWarning().noquote() << "Preferences: writing " + key + " failed: " + cause;
    lastWriteError_ = cause;
    StoreNotices::writeFailed(tx("The setting was not saved: ", "设置未能保存: ") + cause);
}

bool PreferenceBatch::setValues(const std::vector<std::pair<QString, Json>>& values)
{
    for (const auto& entry : values)
        if (!entry.second.is_boolean() && !entry.second.is_number() && !entry.second.is_string()) return false;
    return Preferences::instance().setValues(values);
}

bool Preferences::setValues(const std::vector<std::pair<QString, Json>>& values)
{
    ensureLoaded();
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Under the store's own lock, as one write: what another process wrote since counts.
    const FileLock lock(lockPathFor(path));
    catchUpUnderLock(path);
    Json next = values_;
    for (const auto& [key, value] : values) next[key.toStdString()] = value;
    QString cause;
    if (!writeWhole(path, next, &cause)) {
        failed(values.empty() ? QString() : values.front().first, cause);
        return false;
    }
    lastWriteError_.clear();
    values_ = std::move(next);
    for (const auto& entry : values) Q_EMIT changed(entry.first);
    return true;
}

bool Preferences::setString(const QString& key, const QString& value) { return store(key, Json(value.toStdString())); }
bool Preferences::setBool(const QString& key, bool value) { return store(key, Json(value)); }
bool Preferences::setInt(const QString& key, long long value) { return store(key, Json(value)); }
bool Preferences::setDouble(const QString& key, double value) { return store(key, Json(value)); }

bool Preferences::setStringList(const QString& key, const QStringList& value)
{
    Json arr = Json::array();
    for (const auto& s : value) arr.push_back(s.toStdString());
    return store(key, std::move(arr));
}

bool Preferences::remove(const QString& key) { return store(key, Json(Json::value_t::discarded)); }
