#include "core/store/Preferences.h"
#include "core/store/StoreFiles.h"
#include "core/store/PreferenceBatch.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"
#include "core/common/JsonInput.h"
#include "core/store/FileLock.h"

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

// The file's object, or the discarded value when it is missing, unreadable or not an object.
Json readObject(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json(Json::value_t::discarded);
    const QByteArray data = f.readAll();
    // Large once it holds the role and API lists, and read again whenever another process wrote.
    Json j = JsonInput::tryParseQuick(std::string_view(data.constData(), size_t(data.size())));
    return j.is_object() ? j : Json(Json::value_t::discarded);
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
    values_ = Json::object();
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
        qWarning() << "Preferences: file is not a JSON object, starting empty";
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
        refreshIfReplaced();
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
    values_ = std::move(read.values);
    // Replaced since the read ahead began: what is there now counts.
    refreshIfReplaced();
}

void Preferences::refreshIfReplaced() const
{
    const FileStamp now = FileStamp::of(lastSeenPath);
    if (now == lastSeen) return;
    lastSeen = now;
    if (!now.exists) {
        values_ = Json::object();
        return;
    }
    // A version that cannot be read leaves what this process holds; its next write repairs it.
    Json disk = readObject(lastSeenPath);
    if (!disk.is_discarded()) values_ = std::move(disk);
    else qWarning() << "Preferences: the file changed and cannot be read; keeping the values held";
}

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
bool writeWhole(const QString& path, const Json& values)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::string text = values.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!StoreFiles::replaceThroughCopy(path, path + kWriteCopyMark + QStringLiteral("XXXXXX"),
                                        QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                        QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning() << "Preferences: write failed for" << path;
        return false;
    }
    lastSeen = FileStamp::of(path);
    return true;
}
} // namespace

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
    const FileLock lock(QFileInfo(path).absolutePath() + QStringLiteral("/preferences.lock"));
    if (path != lastSeenPath) {
        lastSeenPath = path;
        lastSeen = FileStamp();
        values_ = Json::object();
    }
    refreshIfReplaced();

    const std::string k = key.toStdString();
    const auto it = values_.find(k);
    std::optional<Json> value = edit(it == values_.end() ? nullptr : &*it);
    if (!value) return true;
    if (value->is_discarded() && it == values_.end()) return true;
    Json next = values_;
    if (value->is_discarded()) next.erase(k);
    else next[k] = std::move(*value);
    if (!writeWhole(path, next)) return false;
    values_ = std::move(next);
    Q_EMIT changed(key);
    return true;
}

bool PreferenceBatch::setValues(const std::vector<std::pair<QString, Json>>& values)
{
    for (const auto& entry : values)
        if (!entry.second.is_boolean() && !entry.second.is_number() && !entry.second.is_string()) return false;
    Preferences& prefs = Preferences::instance();
    const QString path = prefs.filePath();
    prefs.keys(); // loaded (a read ahead joined) before the file is replaced
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Under the store's own lock: the file read here is the one replaced, whatever another
    // process writes meanwhile.
    const FileLock lock(QFileInfo(path).absolutePath() + QStringLiteral("/preferences.lock"));
    Json next = Json::object();
    if (QFileInfo::exists(path)) {
        next = readObject(path);
        if (next.is_discarded()) {
            qWarning() << "Preferences: cannot read" << path << "to write several values";
            return false;
        }
    }
    for (const auto& [key, value] : values) next[key.toStdString()] = value;
    if (!writeWhole(path, next)) return false;
    prefs.reload();
    for (const auto& entry : values) Q_EMIT prefs.changed(entry.first);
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
