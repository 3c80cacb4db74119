#include "core/backup/BackupService.h"

#include "core/backup/ArchivedDatabase.h"
#include "core/common/JsonInput.h"
#include "core/backup/BackupMerge.h"
#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupZip.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/DraftStore.h"
#include "core/store/PathUtils.h"
#include "core/store/PreferenceKeys.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QImageReader>
#include <QRandomGenerator>
#include <unistd.h>
#include <QScopeGuard>
#include <QSet>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace {

QString documents() { return AppPaths::documentsDir(); }

// Every file below `folder`, at any depth, in the listing order; links are not followed.
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (QFileInfo(p).isSymLink()) continue;
        out << p;
    }
    out.sort(); // stable across runs; the listing order is the platform's
    return out;
}

QStringList jsonFilesIn(const QString& folder)
{
    QStringList out;
    const QFileInfoList list = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& fi : list)
        if (!fi.isSymLink()) out << fi.absoluteFilePath();
    return out;
}

Json readJsonFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw KivelError(f.errorString());
    return JsonInput::parse(f.readAll());
}

class Entries {
public:
    // Adds an entry; a name taken before is given the new source (the name stands twice in `files`).
    // A name no restore would take (BackupZipReader::isSafeEntryName) is noted instead: the
    // backup then fails naming it, rather than say it is complete without the file.
    void add(const QString& name, const QString& source, Json& files)
    {
        if (!BackupZipReader::isSafeEntryName(name)) {
            cannotTravel_ << name;
            return;
        }
        auto it = index_.find(name);
        if (it != index_.end()) entries_[it->second].sourcePath = source;
        else {
            index_[name] = entries_.size();
            entries_.push_back({name, source});
        }
        files.push_back(ss(name));
    }
    std::vector<BackupZipWriter::Entry>& list() { return entries_; }
    const QStringList& cannotTravel() const { return cannotTravel_; }

private:
    std::vector<BackupZipWriter::Entry> entries_;
    QStringList cannotTravel_;
    std::map<QString, size_t> index_;
};

void addFolder(const QString& folder, Entries& entries, Json& files)
{
    if (!QFileInfo(folder).isDir()) return;
    const QString parent = QFileInfo(folder).absolutePath();
    for (const QString& p : filesBelow(folder)) entries.add(p.mid(parent.size() + 1), p, files);
}

QString prefEntryValue(const Json& prefs, const char* key)
{
    if (!prefs.is_object() || !prefs.contains(key)) return QString();
    const Json& e = prefs[key];
    if (!e.is_object() || !e.contains("value") || !e["value"].is_string()) return QString();
    return qs(e["value"].get<std::string>());
}

Json prefsValue(const Json& prefs, const char* key, const Json& def)
{
    if (!prefs.is_object() || !prefs.contains(key)) return def;
    const Json& e = prefs[key];
    if (!e.is_object() || !e.contains("value") || e["value"].is_null()) return def;
    return e["value"];
}

// Whether the file decodes as a picture (its content decides, not its name).
bool isPicture(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.canRead() && !reader.read().isNull();
}

template <class F>
void guarded(const char* step, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Backup preview:" << step << "skipped:" << errorText(e);
    }
}

} // namespace

QString BackupService::workFolder(const QString& name) { return AppPaths::tempDir() + QLatin1Char('/') + name; }

Json BackupService::getPreferencesData() const
{
    // First, so drafts an older version left in the preferences are taken over.
    const Json drafts = DraftStore::instance().toJson();
    Json out = Json::object();
    Preferences& p = storage_.preferences();
    for (const QString& key : p.keys()) {
        const std::string k = ss(key);
        if (auto s = p.getString(key)) out[k] = {{"type", "String"}, {"value", ss(*s)}};
        else if (auto b = p.getBool(key)) out[k] = {{"type", "bool"}, {"value", *b}};
        else if (auto i = p.getInt(key)) out[k] = {{"type", "int"}, {"value", *i}};
        else if (auto d = p.getDouble(key)) out[k] = {{"type", "double"}, {"value", *d}};
    }
    // The drafts live in a file of their own; an archive carries them where archives always
    // have, so older and newer versions read each other's.
    const std::string draftKey = PreferenceKeys::draftMessages;
    if (drafts.empty()) out.erase(draftKey);
    else out[draftKey] = {{"type", "String"}, {"value", drafts.dump()}};
    return out;
}

QString BackupService::createBackup(const QString& password, const std::function<void(double)>& progress)
{
    storage_.ensureDatabaseInitialized();
    // The one clear-text file of a backup: the copy of the database, in a folder of the
    // owner's alone, unlinked as soon as the writer opens it and removed on every exit path
    // (and at the next start after a killed run). The index goes in from memory.
    const QString staging = workFolder(QStringLiteral("backup"));
    auto cleanup = qScopeGuard([&] { BackupFs::removeTree(staging); });
    BackupFs::removeTree(staging);
    BackupFs::removeTree(documents() + QStringLiteral("/backup_temp")); // where older versions kept the copy
    BackupFs::makePrivateDir(staging);
    const QString dbCopyDir = staging + QStringLiteral("/database");
    const QString dbPath = storage_.dbService().getDatabasePath();
    if (QFileInfo::exists(dbPath)) {
        BackupFs::makePrivateDir(dbCopyDir);
        ArchivedDatabase::copyLive(storage_.dbService().database().handle(), dbCopyDir + QLatin1Char('/') + QFileInfo(dbPath).fileName());
    }

    Json index = Json::object();
    index["shared_preferences"] = getPreferencesData();
    Json files = Json::array();
    Json memories = Json::array();
    Entries entries;

    addFolder(documents() + QStringLiteral("/chats"), entries, files);
    addFolder(documents() + QStringLiteral("/stories"), entries, files);
    addFolder(StorageService::getVectorBookDirectory(), entries, files);

    const QString memDir = documents() + QStringLiteral("/memories");
    if (QFileInfo(memDir).isDir()) {
        for (const QString& p : jsonFilesIn(memDir)) {
            try {
                const Json j = readJsonFile(p);
                const QString name = QFileInfo(p).fileName();
                entries.add(QStringLiteral("memories/") + name, p, files);
                memories.push_back({{"chatId", ss(BackupMerge::fileId(name))},
                                    {"fileName", ss(name)},
                                    {"count", j.is_array() ? j.size() : 0},
                                    {"path", ss(QStringLiteral("memories/") + name)}});
            } catch (const std::exception& e) {
                qWarning().noquote() << "Backup: memory file left out:" << p << errorText(e);
            }
        }
    }

    try {
        const QString docs = QDir(documents()).canonicalPath();
        auto addPicture = [&](const Json& rec, const char* key) {
            const QString stored = jsonString(rec, key);
            if (stored.isEmpty()) return;
            const QString abs = PathUtils::getAbsolutePath(stored);
            if (abs.isEmpty() || !QFileInfo(abs).isFile()) return;
            // Where the file really is: a link inside the data folder may point anywhere.
            const QString clean = QFileInfo(abs).canonicalFilePath();
            const bool inside = !docs.isEmpty() && clean.startsWith(docs + QLatin1Char('/'));
            // A stored path comes from records a restored backup or an imported card may have
            // planted: from outside the data folder only a real picture travels.
            if (!inside && !isPicture(clean)) {
                qWarning().noquote() << "Backup: left out, outside the data folder and not a picture:" << clean;
                return;
            }
            entries.add(inside ? clean.mid(docs.size() + 1) : QStringLiteral("media/") + QFileInfo(clean).fileName(), clean, files);
        };
        for (const Json& r : storage_.getRoleConfigs()) {
            addPicture(r, "avatar");
            addPicture(r, "background");
        }
        for (const Json& m : storage_.getMaskConfigs()) addPicture(m, "avatar");
    } catch (const std::exception& e) {
        qWarning().noquote() << "Backup: picture step ended:" << errorText(e);
    }

    if (QFileInfo(dbCopyDir).isDir())
        for (const QFileInfo& fi : QDir(dbCopyDir).entryInfoList(QDir::Files, QDir::Name)) {
            entries.add(QStringLiteral("database/") + fi.fileName(), fi.absoluteFilePath(), files);
            entries.list().back().transient = true;
        }

    std::vector<std::pair<QString, QString>> eventBooks;
    try {
        for (const QString& p : jsonFilesIn(StorageService::getEventBooksDirectory())) {
            eventBooks.emplace_back(QStringLiteral("eventbooks/") + QFileInfo(p).fileName(), p);
            entries.add(eventBooks.back().first, p, files);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Backup: event-book step ended:" << errorText(e);
    }
    // A restore holds an event book's fields and the ids of its events under its memory budget:
    // a backup it could not bring back is no backup, so it fails here rather than say it is
    // complete.
    for (const auto& [name, path] : eventBooks) {
        const QString why = BackupRecordFile::eventBookRefusalOf(path, name);
        if (!why.isEmpty() && BackupRecordFile::shapeOf(path).object)
            throw KivelError(tx("The backup cannot hold what a restore could not bring back: ", "备份无法包含恢复时无法取回的内容：") + why);
    }

    if (!entries.cannotTravel().isEmpty())
        throw KivelError(tx("The backup cannot carry these files: their names hold a character that hides how they read "
                            "(a control, bidirectional or zero-width character). Rename them and back up again: ",
                            "备份无法包含以下文件：其名称含有会掩盖其真实读法的字符（控制字符、双向字符或零宽字符）。请重命名后再备份：")
                         + entries.cannotTravel().join(QStringLiteral(", ")));
    index["files"] = files;
    index["memories"] = memories;
    entries.list().push_back({QStringLiteral("index.json"), QString(), QByteArray::fromStdString(index.dump())});

    const QString archive = AppPaths::tempDir() + QStringLiteral("/kivel_backup_") + QString::number(Clock::nowMs()) + QStringLiteral(".zip");
    QDir().mkpath(AppPaths::tempDir());
    // Written under a temporary name, read back and checked whole, then renamed: a file under
    // this name is always a complete, verified archive.
    BackupZipWriter::write(archive, entries.list(), password, progress);
    return archive;
}

void BackupService::removeLeftovers()
{
    // The work folders of a backup or a preview that did not end: clear-text copies.
    for (const QString& dir : {workFolder(QStringLiteral("backup")), workFolder(QStringLiteral("preview")),
                               workFolder(QStringLiteral("temp_db")), documents() + QStringLiteral("/backup_temp")})
        if (!BackupFs::removeTree(dir)) qWarning().noquote() << "Backup: cannot remove a work folder left behind:" << dir;
    // Archives a run made and never saved (killed between writing and saving, or before the
    // user answered): a backup made without a password holds the keys in the clear. Only the
    // temporary folder's: the downloads folder holds the user's saved backups.
    for (const QFileInfo& fi : QDir(AppPaths::tempDir()).entryInfoList({QStringLiteral("kivel_backup_*.zip")}, QDir::Files | QDir::Hidden | QDir::System))
        if (!QFile::remove(fi.absoluteFilePath())) qWarning().noquote() << "Backup: cannot remove an unsaved archive:" << fi.absoluteFilePath();
    // Archives a write did not finish, where backups are written or saved.
    for (const QString& dir : {AppPaths::tempDir(), AppPaths::downloadsDir()}) {
        const QFileInfoList found = QDir(dir).entryInfoList({QStringLiteral(".kivel_partial_*.zip")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& fi : found)
            if (BackupZipWriter::isPartialArchiveName(fi.fileName()) && !QFile::remove(fi.absoluteFilePath()))
                qWarning().noquote() << "Backup: cannot remove an unfinished archive:" << fi.absoluteFilePath();
    }
}

QString BackupService::saveToDownloads(const QString& archivePath)
{
    const QString dir = AppPaths::downloadsDir();
    QDir().mkpath(dir);
    const QFileInfo fi(archivePath);
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    const QString failed = tx("Save to download directory failed: ", "保存到下载目录失败: ");
    // Copied under a name of ours first (removed at the next start if the app is killed), so
    // the name the user sees never holds a part of an archive.
    const QString partial = dir + QStringLiteral("/.kivel_partial_") + QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral(".zip");
    auto removePartial = qScopeGuard([&] { QFile::remove(partial); });
    // Saved or not, the archive leaves the temporary folder now: no copy of a backup (the keys
    // in the clear, without a password) outlives the save.
    auto removeSource = qScopeGuard([&] { QFile::remove(archivePath); });
    {
        QFile in(archivePath);
        QFile out(partial);
        if (!in.open(QIODevice::ReadOnly)) throw KivelError(failed + archivePath + QStringLiteral(": ") + in.errorString());
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw KivelError(failed + partial + QStringLiteral(": ") + out.errorString());
        BackupFs::makePrivateFile(partial);
        QByteArray buf(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 n = in.read(buf.data(), buf.size());
            if (n < 0) throw KivelError(failed + archivePath + QStringLiteral(": ") + in.errorString());
            if (n == 0) break;
            if (out.write(buf.constData(), n) != n) throw KivelError(failed + partial + QStringLiteral(": ") + out.errorString());
        }
        if (!out.flush() || ::fsync(out.handle()) != 0) throw KivelError(failed + partial + QStringLiteral(": ") + out.errorString());
    }
    // QFile::rename never replaces an existing file: a name taken meanwhile is passed over.
    for (int n = 1; n < 10000; ++n) {
        const QString target = n == 1 ? dir + QLatin1Char('/') + fi.fileName() : dir + QLatin1Char('/') + base + QStringLiteral(" (%1)").arg(n) + ext;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
        if (QFile::rename(partial, target)) {
            removePartial.dismiss();
            return target;
        }
    }
    throw KivelError(failed + dir);
}

namespace {
// The database a preview unpacked and checked, kept for the restore of the same archive.
struct KeptDatabase {
    QString path;
    QByteArray archive; // what identifies the archive file: its device, inode, size and times
    QByteArray password; // a digest of the password it was read with
    bool sound = false;  // SQLite's check found it sound
};
std::mutex keptLock;
KeptDatabase kept;
std::function<void()> readingHookForTests;

QByteArray identityOf(const QString& archivePath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(archivePath).constData(), &st) != 0) return {};
    QByteArray id;
    for (const qint64 v : {qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec),
                           qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec)})
        id += QByteArray::number(v) + ':';
    return id;
}

QByteArray passwordDigest(const QString& password) { return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256); }
} // namespace

void BackupService::setReadingHookForTests(std::function<void()> hook) { readingHookForTests = std::move(hook); }

void BackupService::discardPreview()
{
    std::lock_guard<std::mutex> l(keptLock);
    kept = KeptDatabase();
    BackupFs::removeTree(workFolder(QStringLiteral("preview")));
}

QString BackupService::takePreviewDatabase(const QString& archivePath, const QString& password, bool* sound)
{
    std::lock_guard<std::mutex> l(keptLock);
    const KeptDatabase k = std::exchange(kept, KeptDatabase());
    if (sound) *sound = false;
    if (k.path.isEmpty() || k.archive != identityOf(archivePath) || k.password != passwordDigest(password) || !QFileInfo(k.path).isFile())
        return QString();
    if (sound) *sound = k.sound;
    return k.path;
}

Json BackupService::getBackupPreview(const QString& archivePath, const QString& password, bool keepDatabase)
{
    const QString work = workFolder(QStringLiteral("preview"));
    const QString tempDb = workFolder(QStringLiteral("temp_db"));
    bool keep = false;
    auto cleanup = qScopeGuard([&] {
        if (!keep) BackupFs::removeTree(work);
        BackupFs::removeTree(tempDb);
    });
    discardPreview();
    // What is shown is read from the archive as it is unpacked, and only that: the index (into
    // memory: it holds the preferences with their keys), the records listed, and the database,
    // the one entry unpacked (SQLite reads a file). Every entry read is checked whole; the rest
    // is left for the restore, which checks everything before it writes.
    const BackupZipInMemory held = BackupZipInMemory::index();
    BackupZipEntries archive(archivePath, password, BackupZipLimits{}, &held);
    const int indexAt = archive.indexOf(QStringLiteral("index.json"));
    if (indexAt < 0) throw KivelError(tx("Invalid backup file: no index file", "无效的备份文件：缺少索引文件"));
    QByteArray indexBytes = archive.bytes(indexAt);
    auto wipeIndex = qScopeGuard([&] { indexBytes.fill('\0'); });
    // One budget for the whole preview: the index and the lists decoded from it are held
    // together, so each is measured against what is held already.
    const qint64 budget = BackupRecordFile::memoryBudget();
    qint64 heldBytes = BackupRecordFile::shapeOf(indexBytes).treeBytes;
    Json index = BackupRecordFile::parse(indexBytes, QStringLiteral("index.json"));
    if (!index.is_object()) throw KivelError(tx("Invalid backup file: no index file", "无效的备份文件：缺少索引文件"));
    const bool hasPrefs = index.contains("shared_preferences");
    const Json prefs = hasPrefs ? std::move(index["shared_preferences"]) : Json();
    auto decoded = [&](const char* key) {
        const QString text = prefEntryValue(prefs, key);
        if (text.isEmpty()) return Json::array();
        const QByteArray bytes = text.toUtf8();
        const BackupRecordFile::Shape shape = BackupRecordFile::shapeOf(bytes);
        if (shape.json && heldBytes + shape.parsedBytes > budget)
            throw KivelError(tx("%1 would take more memory than the preview may hold", "%1 所需内存超过预览允许的上限").arg(QString::fromLatin1(key)));
        Json j = BackupRecordFile::parse(bytes, QString::fromLatin1(key));
        if (!j.is_array()) throw KivelError(QStringLiteral("not a list"));
        heldBytes += shape.treeBytes;
        return j;
    };

    QStringList files;
    if (index.contains("files") && index["files"].is_array())
        for (const Json& f : index["files"])
            if (f.is_string()) files << qs(f.get<std::string>());
    const bool indexHasMemories = index.contains("memories") && index["memories"].is_array();
    const Json indexMemories = indexHasMemories ? std::move(index["memories"]) : Json();
    index = Json();

    // An entry of the archive that is a file (the index may name what the archive lacks).
    auto fileEntry = [&](const QString& entry) -> int {
        if (!BackupZipReader::isSafeEntryName(entry) || entry.endsWith(QLatin1Char('/'))) return -1;
        return archive.indexOf(entry);
    };
    bool hasDatabase = false;
    for (const QString& name : archive.names())
        if (name.startsWith(QLatin1String("database/"))) hasDatabase = true;
    const QString dbFile = work + QStringLiteral("/database/kivel_chat.db");
    const int dbAt = fileEntry(QStringLiteral("database/kivel_chat.db"));
    // SQLite's check of the database runs on a thread of its own while the records are read.
    std::unique_ptr<ArchivedDatabaseCheck> check;
    if (dbAt >= 0) {
        archive.unpack(dbAt, dbFile);
        guarded("database check", [&] { check = std::make_unique<ArchivedDatabaseCheck>(dbFile); });
    }

    // The records shown, each read once in one pass over the archive: what the steps below
    // list of them.
    struct Read {
        Json fields;
        QString refusal;
        qint64 length = -1;
        QString error; // not JSON
    };
    std::map<int, Read> read;
    std::vector<int> order;
    auto want = [&](int at) {
        if (at >= 0 && read.emplace(at, Read()).second) order.push_back(at);
    };
    for (const QString& entry : files)
        if (entry.startsWith(QLatin1String("chats/")) && entry.endsWith(QLatin1String(".json"))) want(fileEntry(entry));
    for (const QString& entry : files)
        if (entry.startsWith(QLatin1String("stories/")) && entry.endsWith(QLatin1String(".json"))) want(fileEntry(entry));
    // Event books are found by the archive's entries, not by the index.
    QStringList eventBookEntries;
    for (const QString& name : archive.names())
        if (name.startsWith(QLatin1String("eventbooks/")) && name.endsWith(QLatin1String(".json")) && name.count(QLatin1Char('/')) == 1)
            eventBookEntries << name;
    eventBookEntries.sort();
    for (const QString& entry : eventBookEntries) want(fileEntry(entry));
    if (!indexHasMemories)
        for (const QString& entry : files)
            if (entry.startsWith(QLatin1String("memories/")) && entry.endsWith(QLatin1String(".json"))) want(fileEntry(entry));
    static const QStringList chatFields{QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("role/name"), QStringLiteral("messages")};
    static const QStringList storyFields{QStringLiteral("meta/name"), QStringLiteral("title"), QStringLiteral("meta/author"),
                                         QStringLiteral("author"), QStringLiteral("meta/detail"), QStringLiteral("description")};
    static const QStringList bookFields{QStringLiteral("meta/name"), QStringLiteral("meta/desp"), QStringLiteral("meta/author"), QStringLiteral("events")};
    archive.read(order, [&](int at, ByteSource& bytes) {
        const QString name = archive.names().at(at);
        if (readingHookForTests) readingHookForTests();
        Read& r = read[at];
        try {
            if (name.startsWith(QLatin1String("chats/"))) r.fields = BackupRecordFile::fields(bytes, chatFields, name);
            else if (name.startsWith(QLatin1String("stories/"))) r.fields = BackupRecordFile::fields(bytes, storyFields, name);
            else if (name.startsWith(QLatin1String("eventbooks/"))) r.fields = BackupRecordFile::eventBookFields(bytes, bookFields, name, r.refusal);
            else r.length = BackupRecordFile::listLength(bytes, name);
        } catch (const KivelError& e) {
            r.error = e.message();
        }
    });
    // The step of a record: its fields, or the reason it is left out.
    auto fieldsOf = [&](int at) -> const Read& {
        const Read& r = read.at(at);
        if (!r.error.isEmpty()) throw KivelError(r.error);
        return r;
    };

    const QFileInfo archiveInfo(archivePath);
    qint64 dbChatCount = 0;
    Json dbChatIds = Json::array();
    // An archived database is used only when SQLite finds it sound.
    const bool dbSound = check && check->sound();
    check.reset();
    if (hasDatabase && QFileInfo::exists(dbFile)) {
        guarded("database census", [&] {
            if (!dbSound) throw KivelError(QStringLiteral("integrity check failed"));
            ArchivedDatabase db(dbFile, ArchivedDatabase::Mode::ReadOnly);
            if (!db.hasTable(QStringLiteral("chats"))) return;
            dbChatCount = db.queryInt(QStringLiteral("SELECT COUNT(*) as count FROM chats"));
            for (const Json& r : db.query(QStringLiteral("SELECT id FROM chats")))
                if (r.contains("id") && r["id"].is_string()) dbChatIds.push_back(r["id"]);
        });
    }

    Json p = Json::object();
    p["timestamp"] = ss(archiveInfo.lastModified().toString(Qt::ISODate));
    p["size"] = archiveInfo.size();
    p["hasDatabase"] = hasDatabase;
    p["dbChatCount"] = dbChatCount;
    p["dbChatIds"] = dbChatIds;
    for (const char* k : {"apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories", "knowledgeBooks", "mediaFiles",
                          "memories", "injectedPrompts", "eventBooks", "kvdata", "homeSettings"})
        p[k] = Json::array();

    guarded("api configs", [&] { p["apiConfigs"] = decoded("api_configs"); });
    guarded("role configs", [&] { p["roleConfigs"] = decoded("role_configs"); });
    guarded("mask configs", [&] { p["maskConfigs"] = decoded("mask_configs"); });
    guarded("injected prompts", [&] {
        Json list = decoded("injected_prompts");
        for (Json& e : list)
            if (e.is_object() && !e.contains("name"))
                e["name"] = e.contains("title") && !e["title"].is_null() ? e["title"] : Json(ss(tx("Unnamed Prompt", "未命名提示词")));
        p["injectedPrompts"] = list;
    });

    guarded("chats", [&] {
        Json chats = Json::array();
        Json fileChatIds = Json::array();
        QSet<QString> seen;
        if (hasDatabase && dbSound && !dbChatIds.empty()) {
            ArchivedDatabase db(dbFile, ArchivedDatabase::Mode::ReadOnly);
            bool deletionFlag = false;
            try { deletionFlag = db.columns(QStringLiteral("messages")).contains(QStringLiteral("is_deleted")); } catch (...) {}
            for (const Json& row : db.query(QStringLiteral("SELECT * FROM chats"))) {
                guarded("chat row", [&] {
                    const QString id = jsonString(row, "id");
                    seen.insert(id);
                    Json data = Json::object();
                    if (row.contains("data") && row["data"].is_string()) {
                        data = JsonInput::parse(row["data"].get<std::string>());
                        if (!data.is_object()) throw KivelError(QStringLiteral("data is not an object"));
                    }
                    const qint64 count = db.queryInt(deletionFlag ? QStringLiteral("SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0")
                                                                  : QStringLiteral("SELECT COUNT(*) as count FROM messages WHERE chat_id = ?"),
                                                     {id});
                    QString title = jsonString(data, "title");
                    if (title.isNull()) title = jsonString(row, "title");
                    if (title.isNull()) title = tx("Unknown Chat", "未知聊天");
                    QString roleName = data.contains("role") ? jsonString(data["role"], "name") : QString();
                    if (roleName.isNull()) roleName = tx("Unknown role", "未知角色");
                    chats.push_back({{"id", ss(id)}, {"title", ss(title)}, {"roleName", ss(roleName)}, {"messageCount", count}, {"fromDatabase", true}});
                });
            }
        }
        for (const QString& entry : files) {
            if (!entry.startsWith(QLatin1String("chats/")) || !entry.endsWith(QLatin1String(".json"))) continue;
            const int at = fileEntry(entry);
            if (at < 0) continue;
            guarded("chat file", [&] {
                // Read in a stream: a long chat's file may be hundreds of megabytes.
                const Json& j = fieldsOf(at).fields;
                const QString id = jsonString(j, "id");
                if (id.isEmpty()) return;
                fileChatIds.push_back(ss(id));
                if (seen.contains(id)) {
                    // Listed from the database already: the item is known from both sources.
                    for (Json& c : chats)
                        if (jsonString(c, "id") == id) c["fromFile"] = true;
                    return;
                }
                seen.insert(id);
                QString title = jsonString(j, "title");
                if (title.isNull()) title = tx("Unknown Chat", "未知聊天");
                QString roleName = jsonString(j, "role/name");
                if (roleName.isNull()) roleName = tx("Unknown role", "未知角色");
                const qint64 count = j.contains("messages") && j["messages"].is_number_integer() ? j["messages"].get<qint64>() : 0;
                chats.push_back({{"id", ss(id)}, {"title", ss(title)}, {"roleName", ss(roleName)}, {"messageCount", count}, {"fromFile", true}});
            });
        }
        p["chats"] = chats;
        p["fileChatIds"] = fileChatIds;
        if (hasDatabase && !dbChatIds.empty()) {
            Json missing = Json::array();
            for (const Json& id : dbChatIds)
                if (std::find(fileChatIds.begin(), fileChatIds.end(), id) == fileChatIds.end()) missing.push_back(id);
            if (!missing.empty()) p["missingChats"] = missing;
        }
    });

    guarded("stories", [&] {
        Json stories = Json::array();
        for (const QString& entry : files) {
            if (!entry.startsWith(QLatin1String("stories/")) || !entry.endsWith(QLatin1String(".json"))) continue;
            const int at = fileEntry(entry);
            if (at < 0) continue;
            guarded("story", [&] {
                const Json& j = fieldsOf(at).fields;
                auto pick = [&](const char* metaKey, const char* topKey, const QString& def) {
                    QString v = jsonString(j, (std::string("meta/") + metaKey).c_str());
                    if (v.isNull()) v = jsonString(j, topKey);
                    return v.isNull() ? def : v;
                };
                stories.push_back({{"id", ss(BackupMerge::fileId(entry.section(QLatin1Char('/'), -1)))},
                                   {"title", ss(pick("name", "title", tx("Unnamed Story", "未命名故事")))},
                                   {"author", ss(pick("author", "author", tx("Unknown Author", "未知作者")))},
                                   {"description", ss(pick("detail", "description", QStringLiteral("")))}});
            });
        }
        p["stories"] = stories;
    });

    guarded("knowledge books", [&] {
        Json books = Json::array();
        for (const QString& entry : files) {
            if (!entry.startsWith(QLatin1String("vectorBook/"))) continue;
            const int at = fileEntry(entry);
            if (at < 0) continue;
            const QString name = entry.section(QLatin1Char('/'), -1);
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            books.push_back({{"id", ss(BackupMerge::fileId(name))},
                             {"fileName", ss(name)},
                             {"type", ss(dot > 0 ? name.mid(dot + 1) : QString())},
                             {"size", ss(QString::number(double(archive.size(at)) / 1024.0, 'f', 2) + QStringLiteral(" KB"))}});
        }
        p["knowledgeBooks"] = books;
    });

    guarded("event books", [&] {
        Json books = Json::array();
        for (const QString& entry : eventBookEntries) {
            const int at = fileEntry(entry);
            if (at < 0) continue;
            guarded("event book", [&] {
                const Read& r = fieldsOf(at);
                const Json& j = r.fields;
                QString name = jsonString(j, "meta/name");
                if (name.isNull()) name = tx("Unnamed Event Book", "未命名事件书");
                Json book = {{"id", ss(BackupMerge::fileId(entry.section(QLatin1Char('/'), -1)))},
                             {"name", ss(name)},
                             {"description", ss(jsonString(j, "meta/desp", QStringLiteral("")))},
                             {"author", ss(jsonString(j, "meta/author", QStringLiteral("")))},
                             {"eventCount", j.contains("events") && j["events"].is_number_integer() ? j["events"].get<qint64>() : 0}};
                // One the restore cannot take is shown with the reason.
                if (!r.refusal.isEmpty()) book["notRestorable"] = ss(r.refusal);
                books.push_back(std::move(book));
            });
        }
        p["eventBooks"] = books;
    });

    guarded("memories", [&] {
        if (indexHasMemories) {
            p["memories"] = indexMemories;
            return;
        }
        Json list = Json::array();
        for (const QString& entry : files) {
            if (!entry.startsWith(QLatin1String("memories/")) || !entry.endsWith(QLatin1String(".json"))) continue;
            const int at = fileEntry(entry);
            if (at < 0) continue;
            guarded("memory file", [&] {
                const qint64 length = fieldsOf(at).length;
                const QString name = entry.section(QLatin1Char('/'), -1);
                const QString chatId = BackupMerge::fileId(name);
                QString title = tx("Unknown Chat", "未知聊天");
                for (const Json& c : p["chats"])
                    if (jsonString(c, "id") == chatId) { title = jsonString(c, "title"); break; }
                list.push_back({{"chatId", ss(chatId)}, {"chatTitle", ss(title)}, {"fileName", ss(name)},
                                {"count", std::max<qint64>(0, length)}, {"path", ss(entry)}});
            });
        }
        p["memories"] = list;
    });

    guarded("moments and notebook", [&] {
        Json moments = Json::array();
        const QString momentsName = tx("Moments Config", "朋友圈配置");
        if (hasPrefs) {
            moments.push_back({{"id", "moments_config"},
                               {"name", ss(momentsName)},
                               {"maxChatRecords", prefsValue(prefs, "moments_max_chat_records", 20)},
                               {"enableImageGeneration", prefsValue(prefs, "moments_enable_image_generation", false)},
                               {"unsplashAccessKey", prefsValue(prefs, "moments_unsplash_access_key", "")},
                               {"selectedApiId", prefsValue(prefs, "moments_selected_api_id", "")}});
        }
        if (hasDatabase && dbSound) {
            guarded("archived moments", [&] {
                ArchivedDatabase db(dbFile, ArchivedDatabase::Mode::ReadOnly);
                if (db.hasTable(QStringLiteral("moments"))) {
                    const qint64 total = db.queryInt(QStringLiteral("SELECT COUNT(*) as count FROM moments"));
                    Json stats = Json::array();
                    for (const Json& r : db.query(QStringLiteral("SELECT role_id, role_name, COUNT(*) as moment_count FROM moments GROUP BY role_id, role_name ORDER BY moment_count DESC")))
                        stats.push_back({{"roleId", r["role_id"]}, {"roleName", r["role_name"]}, {"momentCount", r["moment_count"]}});
                    moments.push_back({{"id", "moments_data"}, {"name", ss(momentsName)}, {"totalMoments", total}, {"roleStats", stats}});
                }
                if (db.hasTable(QStringLiteral("kvdata"))) {
                    Json rows = Json::array();
                    for (const Json& r : db.query(QStringLiteral("SELECT * FROM kvdata"))) {
                        const bool hasKey = r.contains("key") && r["key"].is_string();
                        rows.push_back({{"id", r.value("id", Json())},
                                        {"name", hasKey ? r["key"] : Json(ss(tx("Unknown key", "未命名键")))},
                                        {"key", hasKey ? r["key"] : Json(ss(tx("Unknown key", "未知键")))},
                                        {"value", r.contains("value") && r["value"].is_string() ? r["value"] : Json("")},
                                        {"created_at", r.value("created_at", Json())},
                                        {"updated_at", r.value("updated_at", Json())}});
                    }
                    p["kvdata"] = rows;
                }
            });
        }
        p["momentsConfigs"] = moments;
    });

    guarded("home settings", [&] {
        Json list = Json::array();
        const Json urls = decoded("home_api_urls");
        int i = 0;
        for (const Json& e : urls) {
            QString name = jsonString(e, "name");
            if (name.isNull()) name = tx("Unnamed API", "未命名API");
            list.push_back({{"id", ss(QString::number(i++))}, {"name", ss(name)}, {"url", ss(jsonString(e, "url", QStringLiteral("")))}});
        }
        p["homeSettings"] = list;
    });

    if (keepDatabase && dbAt >= 0) {
        std::lock_guard<std::mutex> l(keptLock);
        kept = {dbFile, identityOf(archivePath), passwordDigest(password), dbSound};
        keep = true;
    }
    return p;
}
