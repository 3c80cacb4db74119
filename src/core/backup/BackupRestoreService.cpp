#include "core/backup/BackupRestoreService.h"
#include "core/common/FileCopy.h"

#include "core/backup/ArchivedDatabase.h"
#include "core/common/JsonInput.h"
#include "core/backup/BackupMerge.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/backup/BackupRecordFile.h"
#include "core/store/DraftStore.h"
#include "core/store/FileNameUtils.h"
#include "core/store/PathUtils.h"
#include "core/store/PreferenceBatch.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/EventBookFiles.h"
#include "core/store/StoreFiles.h"
#include "core/world/EventBook.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <cstring>
#include <unistd.h>

using namespace BackupMerge;

namespace {

const char* const kSwitches[] = {"apiConfigs", "maskConfigs", "roleConfigs", "systemPrompt", "customPrompts", "chats", "stories",
                                 "knowledgeBooks", "injectedPrompts", "eventBooks", "momentsConfigs", "kvdata", "homeSettings"};
const char* const kItemCategories[] = {"apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories", "knowledgeBooks",
                                       "injectedPrompts", "eventBooks", "momentsConfigs", "kvdata", "homeSettings"};

bool on(const Json& options, const char* key) { return options.is_object() && options.value(key, Json(false)) == Json(true); }

// A record of the unpacked archive, parsed only under the memory budget.
Json readJson(const QString& path) { return BackupRecordFile::read(path); }

bool sameFileSystem(const QString& a, const QString& b)
{
    auto deviceOf = [](QString path) -> qint64 {
        while (!QFileInfo::exists(path) && QFileInfo(path).absolutePath() != path) path = QFileInfo(path).absolutePath();
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_dev) : -1;
    };
    const qint64 da = deviceOf(a);
    return da >= 0 && da == deviceOf(b);
}

// The folders of the archive that hold records and the database: every other entry it
// unpacks is a picture of a role or a mask (the backup puts nothing else there; the index is
// read into memory).
bool inContentFolder(const QString& entry)
{
    static const QStringList kFolders{QStringLiteral("chats/"),    QStringLiteral("stories/"),  QStringLiteral("vectorBook/"),
                                      QStringLiteral("memories/"), QStringLiteral("database/"), QStringLiteral("eventbooks/")};
    for (const QString& f : kFolders)
        if (entry.startsWith(f)) return true;
    return false;
}

// The item key of a role or mask record: its id as text, ":", its name ("unnamed" without one).
QString recordKey(const Json& e)
{
    const QString name = e.contains("name") && !e["name"].is_null() ? jsonToString(e["name"]) : QStringLiteral("unnamed");
    return idText(e["id"]) + QLatin1Char(':') + name;
}

// Whether a role or mask record comes back under `choice`: every record without a choice, and
// one without an id (nothing could choose it), else the records whose keys are chosen.
bool recordChosen(const Json& e, const Json* choice)
{
    if (!choice || !e.is_object() || !e.contains("id")) return true;
    return choice->value(ss(recordKey(e)), Json(false)) == Json(true);
}

// What a record of `category` is chosen by: roles and masks by their whole item key (an id
// may stand twice in a list), the others by their id.
bool keyedWhole(const QString& category) { return category == QLatin1String("roleConfigs") || category == QLatin1String("maskConfigs"); }

// Whether `target` is a file holding just what `source` holds.
bool sameBytes(const QString& source, const QString& target)
{
    const QFileInfo t(target);
    if (t.isSymLink() || !t.isFile() || t.size() != QFileInfo(source).size()) return false;
    if (t.size() == 0) return true;
    QFile a(source), b(target);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)) return false;
    const uchar* pa = a.map(0, a.size());
    const uchar* pb = b.map(0, b.size());
    return pa && pb && std::memcmp(pa, pb, size_t(a.size())) == 0;
}

// Exactly one element marked active stays so: the first, local elements coming first.
void keepOneActive(Json& list)
{
    bool seen = false;
    for (Json& e : list) {
        if (!e.is_object() || e.value("isActive", Json()) != Json("true")) continue;
        if (seen) e["isActive"] = "false";
        seen = true;
    }
}

} // namespace

namespace {
std::function<void()> placingHookForTests;
// Files synced one by one before the restore flushes the whole file system instead.
constexpr int kFilesBeforeOneFlush = 32;
}

void BackupRestoreService::setPlacingHookForTests(std::function<void()> hook) { placingHookForTests = std::move(hook); }

BackupRestoreService::BackupRestoreService(StorageService& storage, QObject* parent) : QObject(parent), storage_(storage) {}

void BackupRestoreService::copyOver(const QString& source, const QString& target)
{
    // A file that holds the same already stays as it is, unwritten.
    if (sameBytes(source, target)) return;
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // A file taken whole (a picture, a vector file, a record with no local file to merge into)
    // is linked into place rather than copied: the application replaces its files through a
    // new copy and a rename, never in place, so the unpacked inode is not written again. The
    // link is made under a name of the work folder and renamed over the target: the user's
    // file is replaced in one step, never removed first, and a killed run leaves the extra
    // name only in the work folder.
    if (sameFileSystem(source, target)) {
        const QString staged = work_ + QStringLiteral("/.staged/") + QString::number(++staged_);
        QDir().mkpath(QFileInfo(staged).absolutePath());
        // A file that replaces one of the user's is on the disk before it does: a crash may
        // then leave the old file or the new one, never an empty one in its place. A new name
        // replaces nothing, and waits for no flush. Past a few files one flush of the file
        // system is cheaper than a commit of its journal for each.
        struct stat st {};
        bool durable = unpackedSynced_ || ::lstat(to.constData(), &st) != 0;
        if (!durable && ++flushedFiles_ > kFilesBeforeOneFlush) {
            const int dir = ::open(QFile::encodeName(work_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            unpackedSynced_ = durable = dir >= 0 && ::syncfs(dir) == 0;
            if (dir >= 0) ::close(dir);
        }
        if (!durable) {
            const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
            durable = fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
        }
        const QByteArray stagedName = QFile::encodeName(staged);
        if (durable && ::link(from.constData(), stagedName.constData()) == 0) {
            if (placingHookForTests) placingHookForTests();
            if (::rename(stagedName.constData(), to.constData()) == 0) return;
            ::unlink(stagedName.constData());
        }
    }
    // Otherwise copied through a temporary that replaces the target when it is whole.
    if (!FileCopy::replaceWithCopy(source, target, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw KivelError(tx("Cannot copy file", "无法复制文件") + QStringLiteral(": ") + target);
}

Json BackupRestoreService::defaultOptions()
{
    Json o = Json::object();
    for (const char* k : kSwitches) o[k] = true;
    return o;
}

Json BackupRestoreService::emptyDetailedOptions()
{
    Json o = Json::object();
    for (const char* k : kItemCategories) o[k] = Json::object();
    return o;
}

Json BackupRestoreService::detailedOptionsFor(const Json& preview)
{
    Json o = emptyDetailedOptions();
    for (const char* k : kItemCategories) {
        if (!preview.contains(k) || !preview[k].is_array()) continue;
        for (const Json& item : preview[k])
            if (item.is_object()) o[k][ss(itemKey(item))] = true;
    }
    return o;
}

// What the steps of one restore hand on to each other.
struct BackupRestoreService::Run {
    QString archivePath;
    Json options;
    Json detailed;
    QString password;
    Json index; // held from the unpacking to the preferences, then let go
    QStringList files;
    bool databaseWrites = false; // the database step has rows to write
    bool reopen = false;         // the application's connection was closed for it
};

void BackupRestoreService::begin()
{
    lastError_.clear();
    notRestored_.clear();
    refusedRecords_.clear();
    pictureEntries_.clear();
    mediaToRestore_.clear();
    found_.clear();
    refusedPreferences_.clear();
    pendingPreferences_.clear();
    archivedDatabase_.clear();
    databaseChats_.clear();
    targetExisted_ = false;
    unpackedSynced_ = false;
    flushedFiles_ = 0;
    indexBytes_ = 0;
    staged_ = 0;
    work_ = BackupService::workFolder(QStringLiteral("restore"));
    docs_ = AppPaths::documentsDir();
}

void BackupRestoreService::end(Run& run)
{
    // The extracted archive holds keys and chats in the clear: it goes on every exit path.
    BackupFs::removeTree(work_);
    BackupFs::removeTree(BackupService::workFolder(QStringLiteral("temp_db")));
    // Every holder of the database gets a fresh connection once the rows are in, and is told so.
    if (run.reopen) {
        run.reopen = false;
        try {
            storage_.dbService().reopen();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Restore: reopening the database failed:" << errorText(e);
        }
    }
}

bool BackupRestoreService::failed(const std::exception& e)
{
    lastError_ = errorText(e);
    qWarning().noquote() << "Restore failed:" << lastError_;
    return false;
}

bool BackupRestoreService::restoreBackupSelective(const QString& archivePath, const Json& options, const Json& detailed,
                                                  const QString& password)
{
    begin();
    Run run{archivePath, options, detailed, password};
    auto cleanup = qScopeGuard([&] { end(run); });
    try {
        unpackAndCheck(run);
        restoreSettings(run);
        restoreContent(run);
        Q_EMIT progress(1.0, tx("Restore completed!", "恢复完成！"));
        return true;
    } catch (const std::exception& e) {
        return failed(e);
    }
}

QCoro::Task<bool> BackupRestoreService::restoreInBackground(QString archivePath, Json options, Json detailed, QString password)
{
    begin();
    Run run{archivePath, options, detailed, password};
    auto cleanup = qScopeGuard([&] { end(run); });
    // Each long step runs on a worker thread and is awaited here; its failure comes back as it
    // was thrown.
    auto onWorker = [&](void (BackupRestoreService::*step)(Run&)) {
        return QtConcurrent::run([this, &run, step]() -> std::exception_ptr {
            try {
                (this->*step)(run);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
    };
    try {
        if (const std::exception_ptr e = co_await onWorker(&BackupRestoreService::unpackAndCheck)) std::rethrow_exception(e);
        restoreSettings(run);
        if (const std::exception_ptr e = co_await onWorker(&BackupRestoreService::restoreContent)) std::rethrow_exception(e);
        Q_EMIT progress(1.0, tx("Restore completed!", "恢复完成！"));
        co_return true;
    } catch (const std::exception& e) {
        co_return failed(e);
    }
}

void BackupRestoreService::unpackAndCheck(Run& run)
{
    const Json& options = run.options;
    BackupFs::removeTree(work_);
    Q_EMIT progress(0.05, tx("Unpacking backup file...", "正在解压缩备份文件..."));
    // The whole archive is read once, every entry decrypted, inflated and held to its
    // declared size, CRC and authentication code, and its records and database are
    // checked, before the first of the user's files is touched: a restore that fails
    // leaves everything as it was.
    const BackupZipLimits limits;
    // The index holds the preferences with their keys: it is read into memory, never
    // unpacked where a killed run would leave it.
    BackupZipInMemory held = BackupZipInMemory::index();
    auto wipeIndex = qScopeGuard([&] {
        for (auto& [name, bytes] : held.bytes) bytes.fill('\0');
    });
    // The database is unpacked first and checked on a thread while the rest is unpacked.
    std::unique_ptr<ArchivedDatabaseCheck> databaseCheck;
    BackupZipUnpacking unpacking;
    unpacking.putInPlace = true;
    // The database the page's preview of this archive read and checked is taken as it is.
    bool keptSound = false;
    const QString keptDatabase = BackupService::takePreviewDatabase(run.archivePath, run.password, &keptSound);
    auto dropKept = qScopeGuard([&] {
        if (!keptDatabase.isEmpty()) BackupFs::removeTree(BackupService::workFolder(QStringLiteral("preview")));
    });
    if (!keptDatabase.isEmpty()) unpacking.ready[QStringLiteral("database/kivel_chat.db")] = keptDatabase;
    if (on(options, "chats") || on(options, "momentsConfigs") || on(options, "kvdata")) {
        unpacking.first << QStringLiteral("database/kivel_chat.db");
        unpacking.unpacked = [&](const QString&, const QString& path) {
            // The preview checked the copy it kept: it is not checked twice.
            if (!keptDatabase.isEmpty() && keptSound) archivedDatabase_ = moveAside(path);
            else databaseCheck = startDatabaseCheck(path);
        };
    }
    const qint64 declared = BackupZipReader::extractAll(
        run.archivePath, work_, run.password, limits,
        [this](double f) { Q_EMIT progress(0.05 + 0.35 * f, tx("Unpacking backup file...", "正在解压缩备份文件...")); }, &held, &unpacking);
    // Payload files are linked into place from the work folder; elsewhere they are copied
    // (what was read into memory never goes to the disk).
    qint64 onDisk = declared;
    for (const auto& [name, bytes] : held.bytes) onDisk -= bytes.size();
    if (!sameFileSystem(work_, docs_)) BackupZipReader::requireFreeSpace(docs_, onDisk, limits.reserveBytes);
    const auto indexBytes = held.bytes.find(QStringLiteral("index.json"));
    if (indexBytes == held.bytes.end()) throw KivelError(tx("Backup index file not found", "备份索引文件不存在，无法恢复"));
    run.index = BackupRecordFile::parse(indexBytes->second, QStringLiteral("index.json"));
    indexBytes_ = BackupRecordFile::shapeOf(indexBytes->second).treeBytes;
    if (!run.index.is_object()) throw KivelError(tx("Backup index file not found", "备份索引文件不存在，无法恢复"));

    if (run.index.contains("files") && run.index["files"].is_array())
        for (const Json& f : run.index["files"])
            if (f.is_string()) run.files << qs(f.get<std::string>());
    checkRecords(options, run.detailed);
    checkDatabase(databaseCheck.get());
    databaseCheck.reset();
    if (!archivedDatabase_.isEmpty()) run.databaseWrites = planDatabase(options, run.detailed);
    QDirIterator pictures(work_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (pictures.hasNext()) {
        const QString entry = pictures.next().mid(work_.size() + 1);
        if (!inContentFolder(entry)) pictureEntries_ << entry;
    }
    pictureEntries_.sort();
}

void BackupRestoreService::restoreSettings(Run& run)
{
    Q_EMIT progress(0.45, tx("Restoring settings...", "正在恢复设置..."));
    restorePreferences(run.index, run.options, run.detailed);
    if (on(run.options, "chats")) restoreDrafts(run.index, itemChoice(run.detailed, "chats"));
    planMedia(run.index, run.options, run.detailed);
    // Past the preferences the index is not needed: the records that follow have the budget.
    run.index = Json();
    indexBytes_ = 0;
    if (run.databaseWrites) {
        // The rows go in on a connection of the restore's own: the application's is closed
        // (every holder opens it anew when it next needs it) and given back at the end. A
        // missing database is made here, with the current schema.
        DbService& owner = storage_.dbService();
        const bool existed = QFileInfo::exists(owner.getDatabasePath());
        run.reopen = true;
        SqliteDatabase& made = owner.database();
        // The database the application made on its first start and never wrote to is as good
        // as none: this restore is its first (on a new machine, the common case).
        targetExisted_ = existed && holdsRows(made);
        owner.close();
    }
}

void BackupRestoreService::restoreContent(Run& run)
{
    const Json& options = run.options;
    const Json& detailed = run.detailed;
    const QStringList& files = run.files;
    Q_EMIT progress(0.55, tx("Restoring files...", "正在恢复文件..."));
    if (on(options, "chats")) restoreFilesOfType(files, QStringLiteral("chats"), "chats", itemChoice(detailed, "chats"));
    if (on(options, "stories")) restoreFilesOfType(files, QStringLiteral("stories"), "stories", itemChoice(detailed, "stories"));
    if (on(options, "knowledgeBooks"))
        restoreFilesOfType(files, QStringLiteral("vectorBook"), "knowledgeBooks", itemChoice(detailed, "knowledgeBooks"));
    if (on(options, "eventBooks")) restoreEventBooks(itemChoice(detailed, "eventBooks"));
    if (on(options, "chats")) restoreMemories(itemChoice(detailed, "chats"));
    restoreMedia();

    if (run.databaseWrites) {
        Q_EMIT progress(0.7, tx("Restoring database...", "正在恢复数据库..."));
        restoreDatabase(options);
    }
    reportChosenButAbsent(options, detailed);
}

void BackupRestoreService::checkRecords(const Json& options, const Json& detailed)
{
    // An event book's restore holds its fields and the ids of its events: each chosen book is
    // measured before the first write, and one the memory budget cannot take stays out and is
    // reported. One that is not JSON is the user's file as it was: it comes back as it is
    // where no local book of its name stands (restoreEventBooks).
    if (!on(options, "eventBooks")) return;
    const Json* choice = itemChoice(detailed, "eventBooks");
    const QStringList chosen = choice ? selectedIds(*choice) : QStringList();
    const QString dir = work_ + QStringLiteral("/eventbooks");
    for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        if (choice && !chosen.contains(fileId(fi.fileName()))) continue;
        if (!BackupRecordFile::shapeOf(fi.absoluteFilePath()).json) continue;
        const QString name = QStringLiteral("eventbooks/") + fi.fileName();
        const QString why = BackupRecordFile::eventBookRefusalOf(fi.absoluteFilePath(), name);
        if (why.isEmpty()) continue;
        refusedRecords_.insert(fi.absoluteFilePath());
        notRestored(name, why);
    }
}

bool BackupRestoreService::keepsSoundLocalRecord(const QString& entry, const QString& source, const QString& target)
{
    if (!entry.endsWith(QLatin1String(".json")) || !QFileInfo(target).isFile()) return false;
    if (BackupRecordFile::shapeOf(source).json || !BackupRecordFile::shapeOf(target).json) return false;
    notRestored(entry, tx("the backup's copy is not JSON; the local file stays as it is", "备份中的副本不是 JSON；本地文件保持不变"));
    return true;
}

void BackupRestoreService::reportChosenButAbsent(const Json& options, const Json& detailed)
{
    // The kinds whose item choice the restore reads, each only when its switch is on (the
    // notebook's rows come from the archived database).
    for (const char* category : {"roleConfigs", "maskConfigs", "chats", "stories", "knowledgeBooks", "eventBooks", "kvdata"}) {
        if (!on(options, category)) continue;
        const Json* choice = itemChoice(detailed, category);
        if (!choice) continue;
        const QString cat = QString::fromLatin1(category);
        const QSet<QString> seen = found_[cat];
        for (auto it = choice->begin(); it != choice->end(); ++it) {
            if (it.value() != Json(true)) continue;
            const QString key = qs(it.key());
            if (seen.contains(keyedWhole(cat) ? key : key.section(QLatin1Char(':'), 0, 0))) continue;
            notRestored(cat + QLatin1Char('/') + key, tx("it is not in the backup", "备份中没有此项"));
        }
    }
}

void BackupRestoreService::notRestored(const QString& item, const QString& reason)
{
    qWarning().noquote() << "Restore: not restored:" << item << reason;
    notRestored_ << item + QStringLiteral(": ") + reason;
}

// ---- preferences

void BackupRestoreService::restorePreferences(const Json& index, const Json& options, const Json& detailed)
{
    auto item = [&](const char* key, const Json* sel = nullptr) { restorePreferenceItem(index, QString::fromLatin1(key), sel); };
    if (on(options, "apiConfigs")) item("api_configs");
    if (on(options, "maskConfigs")) item("mask_configs", itemChoice(detailed, "maskConfigs"));
    if (on(options, "roleConfigs")) item("role_configs", itemChoice(detailed, "roleConfigs"));
    if (on(options, "systemPrompt"))
        for (const char* k : {"system_prompt", "history_count", "max_tokens", "enable_temperature", "temperature"}) item(k);
    if (on(options, "customPrompts")) item("custom_prompts");
    if (on(options, "injectedPrompts")) item("injected_prompts");
    if (on(options, "momentsConfigs"))
        for (const char* k : {"moments_max_chat_records", "moments_enable_image_generation", "moments_unsplash_access_key", "moments_selected_api_id"}) item(k);
    if (on(options, "homeSettings")) item("home_api_urls");
    // One replacement of the preferences file for every key: a kill leaves the old values or
    // all the new ones.
    if (!pendingPreferences_.empty() && !PreferenceBatch::setValues(pendingPreferences_))
        throw KivelError(tx("Cannot write the preferences", "无法写入偏好设置"));
    pendingPreferences_.clear();
}

void BackupRestoreService::setPreference(const QString& key, Json value)
{
    for (auto& entry : pendingPreferences_)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    pendingPreferences_.emplace_back(key, std::move(value));
}

QString BackupRestoreService::localPreference(const QString& key) const
{
    for (const auto& entry : pendingPreferences_)
        if (entry.first == key && entry.second.is_string()) return qs(entry.second.get<std::string>());
    return storage_.preferences().string(key);
}

QString BackupRestoreService::pictureEntry(const QString& stored) const
{
    if (stored.isEmpty()) return QString();
    auto held = [&](const QString& entry) { return pictureEntries_.contains(entry) ? entry : QString(); };
    if (stored.startsWith(QLatin1String("rel://"))) return held(QDir::cleanPath(stored.mid(6)));
    const QString abs = stored.startsWith(QLatin1String("file://")) ? stored.mid(7) : stored;
    if (!abs.startsWith(QLatin1Char('/'))) return QString(); // a web address, inline data
    // A picture that lay outside the documents folder travels as media/<name>; one inside it
    // under its path below that folder, whatever the folder was called on that machine.
    if (const QString media = held(QStringLiteral("media/") + QFileInfo(abs).fileName()); !media.isEmpty()) return media;
    for (qsizetype slash = abs.indexOf(QLatin1Char('/'), 1); slash > 0; slash = abs.indexOf(QLatin1Char('/'), slash + 1))
        if (const QString inside = held(abs.mid(slash + 1)); !inside.isEmpty()) return inside;
    return QString();
}

Json BackupRestoreService::relinkPictures(const Json& list)
{
    if (!list.is_array()) return list;
    Json out = list;
    for (Json& rec : out) {
        if (!rec.is_object()) continue;
        for (const char* k : {"avatar", "background"}) {
            const QString stored = jsonString(rec, k);
            if (stored.isEmpty() || stored.startsWith(QLatin1String("rel://"))) continue;
            const QString abs = stored.startsWith(QLatin1String("file://")) ? stored.mid(7) : stored;
            if (!abs.startsWith(QLatin1Char('/')) || QFileInfo(abs).isFile()) continue;
            const QString entry = pictureEntry(stored);
            if (!entry.isEmpty()) rec[k] = ss(QStringLiteral("rel://") + entry);
        }
    }
    return out;
}

void BackupRestoreService::restorePreferenceItem(const Json& index, const QString& key, const Json* selection)
{
    try {
        if (!index.contains("shared_preferences") || !index["shared_preferences"].is_object()) return;
        const Json& prefs = index["shared_preferences"];
        const std::string k = ss(key);
        if (!prefs.contains(k) || !prefs[k].is_object()) return;
        const QString type = jsonString(prefs[k], "type");
        const Json value = prefs[k].value("value", Json());
        const bool pictures = key == QLatin1String("role_configs") || key == QLatin1String("mask_configs");
        const char* category = key == QLatin1String("role_configs") ? "roleConfigs" : "maskConfigs";
        if (selection && pictures && type == QLatin1String("String") && value.is_string()) {
            const Json decoded = decodeBackupValue(key, value.get<std::string>());
            if (decoded.is_array()) {
                Json filtered = Json::array();
                for (const Json& e : decoded) {
                    if (e.is_object() && e.contains("id")) found(category, recordKey(e));
                    if (recordChosen(e, selection)) filtered.push_back(e);
                }
                mergePreferenceListData(key, relinkPictures(filtered));
                return;
            }
        }
        static const QStringList kConfigKeys{QStringLiteral("api_configs"), QStringLiteral("mask_configs"), QStringLiteral("role_configs"),
                                             QStringLiteral("custom_prompts"), QStringLiteral("injected_prompts")};
        if (kConfigKeys.contains(key)) {
            if (type == QLatin1String("String") && value.is_string()) mergePreferenceData(key, qs(value.get<std::string>()));
            return;
        }
        if (type == QLatin1String("bool") && value.is_boolean()) setPreference(key, Json(value.get<bool>()));
        else if (type == QLatin1String("int") && value.is_number_integer()) setPreference(key, Json(value.get<long long>()));
        else if (type == QLatin1String("double") && value.is_number()) setPreference(key, Json(value.get<double>()));
        else if (type == QLatin1String("String") && value.is_string()) setPreference(key, Json(value.get<std::string>()));
        else qWarning().noquote() << "Restore: preference" << key << "skipped: value is not of type" << type;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Restore: preference" << key << "skipped:" << errorText(e);
    }
}

Json BackupRestoreService::decodeBackupValue(const QString& key, const std::string& text)
{
    // Held beside the index: one budget for both.
    const BackupRecordFile::Shape shape = BackupRecordFile::shapeOf(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    const qint64 budget = BackupRecordFile::memoryBudget();
    if (shape.json && indexBytes_ + shape.parsedBytes > budget) {
        // Said once, though the value may be asked for twice.
        if (!refusedPreferences_.contains(key)) notRestored(key, tx("its value would take %1 MB of memory to read beside the index, more than the %2 MB a restore may take",
                            "其值与索引一同读取需要 %1 MB 内存，超过恢复允许的 %2 MB")
                             .arg(QString::number(double(indexBytes_ + shape.parsedBytes) / 1048576.0, 'f', 1),
                                  QString::number(double(budget) / 1048576.0, 'f', 1)));
        refusedPreferences_.insert(key);
        return Json(Json::value_t::discarded);
    }
    return JsonInput::tryParse(text);
}

void BackupRestoreService::mergePreferenceData(const QString& key, const QString& backupText)
{
    Json backup = decodeBackupValue(key, ss(backupText));
    const bool isObjectKey = key == QLatin1String("custom_prompts");
    // A backup value that does not decode to the expected kind never replaces the local one.
    if (backup.is_discarded() || (isObjectKey ? !backup.is_object() : !backup.is_array())) {
        qWarning().noquote() << "Restore: backup value of" << key << "does not decode; the local value stays";
        return;
    }
    if (key == QLatin1String("role_configs") || key == QLatin1String("mask_configs")) backup = relinkPictures(backup);
    const QString localText = localPreference(key);
    const Json local = localText.isEmpty() ? Json() : JsonInput::tryParse(localText);
    Json result;
    if (isObjectKey) {
        result = local.is_object() ? mergeObject(local, backup) : backup;
    } else if (!local.is_array()) {
        result = backup;
    } else {
        // Elements without an id are dropped; a later element of an id takes the first place.
        Json merged = Json::array();
        std::map<std::string, size_t> pos;
        for (const Json* list : {static_cast<const Json*>(&local), static_cast<const Json*>(&backup)}) {
            for (const Json& e : *list) {
                if (!e.is_object() || !e.contains("id")) continue;
                const std::string id = ss(idText(e["id"]));
                auto it = pos.find(id);
                if (it != pos.end()) merged[it->second] = e;
                else {
                    pos[id] = merged.size();
                    merged.push_back(e);
                }
            }
        }
        result = merged;
    }
    if (key == QLatin1String("api_configs") || key == QLatin1String("mask_configs")) keepOneActive(result);
    setPreference(key, Json(result.dump()));
}

void BackupRestoreService::mergePreferenceListData(const QString& key, const Json& list)
{
    const QString localText = localPreference(key);
    const Json local = localText.isEmpty() ? Json() : JsonInput::tryParse(localText);
    Json result = local.is_array() ? mergeById(local, list) : list;
    if (key == QLatin1String("mask_configs")) keepOneActive(result);
    setPreference(key, Json(result.dump()));
}

// ---- content files

void BackupRestoreService::restoreFilesOfType(const QStringList& files, const QString& folder, const char* itemCategory, const Json* choice)
{
    const QStringList chosen = choice ? selectedIds(*choice) : QStringList();
    // (A name the index lists twice comes the second time to what the first one left: the
    // merge and the copy then find the same and write nothing.)
    for (const QString& path : files) {
        if (!path.startsWith(folder + QLatin1Char('/'))) continue;
        if (!BackupZipReader::isSafeEntryName(path)) continue;
        const QString source = work_ + QLatin1Char('/') + path;
        const QString target = docs_ + QLatin1Char('/') + path;
        // An index may name a file the archive does not hold: there is nothing to restore.
        if (!QFileInfo(source).isFile() || refusedRecords_.contains(source)) continue;
        const QStringList segs = path.split(QLatin1Char('/'));
        const bool history = path.contains(QLatin1String("/history/")) && segs.size() >= 4;
        // A chat's archived topic answers to its chat and to its own id (a topic whose chat is
        // gone is listed under the latter); any other file to the ids of its name.
        QStringList ids = fileIds(segs.last());
        if (history) ids << segs[1];
        for (const QString& id : ids) found(itemCategory, id);
        if (choice) {
            bool isChosen = false;
            for (const QString& id : ids) isChosen = isChosen || chosen.contains(id);
            if (!isChosen) continue;
        }
        if (keepsSoundLocalRecord(path, source, target)) continue;
        if (path.endsWith(QLatin1String(".json")) && !history && QFileInfo::exists(target)) {
            try {
                // Objects (chats, stories) merge key by key, lists element by element, in a
                // stream, whatever their size.
                if (BackupRecordFile::mergeObjectFiles(target, source, target)) continue;
                const BackupRecordFile::Range localList{0, QFileInfo(target).size()}, backupList{0, QFileInfo(source).size()};
                if (BackupRecordFile::shapeOf(source).array
                    && BackupRecordFile::writeMergedArrays(target, localList, source, backupList, "[", "]", target))
                    continue;
            } catch (const std::exception& e) {
                // The local file stays as it was.
                notRestored(path, errorText(e));
                continue;
            }
        }
        copyOver(source, target);
    }
}

void BackupRestoreService::restoreEventBooks(const Json* choice)
{
    const QString dir = work_ + QStringLiteral("/eventbooks");
    if (!QFileInfo(dir).isDir()) return;
    const QStringList chosen = choice ? selectedIds(*choice) : QStringList();
    // The local books by id, read once, before the first book is put in place: a book the
    // user had damaged, which comes back as it was, is never read again as a local book.
    std::optional<QHash<QString, QString>> local;
    // The backup's books one at a time: a book is never parsed whole, and only one book's
    // merge is held at a time, whatever the archive holds.
    for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString entry = QStringLiteral("eventbooks/") + fi.fileName();
        const QString source = fi.absoluteFilePath();
        const QString target = docs_ + QLatin1Char('/') + entry;
        // A book is chosen by the id its file name gives, as the preview lists it.
        const QString fileBookId = fileId(fi.fileName());
        found("eventBooks", fileBookId);
        if (choice && !chosen.contains(fileBookId)) continue;
        if (refusedRecords_.contains(source)) continue; // reported before the first write
        try {
            if (!local) local = localEventBooks();
            if (!BackupRecordFile::shapeOf(source).json) {
                // The user's own file as it was: it comes back as it is, never over a book.
                if (QFileInfo::exists(target)) notRestored(entry, tx("the backup's copy is not JSON; the local book stays as it is",
                                                                      "备份中的副本不是 JSON；本地事件书保持不变"));
                else copyOver(source, target);
                continue;
            }
            std::vector<std::pair<std::string, BackupRecordFile::Range>> members;
            if (!BackupRecordFile::memberRanges(source, members)) throw KivelError(tx("not an event book", "不是事件书"));
            // A book without an id is the book its file is named after.
            QString id = fileBookId;
            const auto at = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.first == "id"; });
            if (at != members.end()) {
                const Json value = Json::parse(BackupRecordFile::textAt(source, at->second).toStdString());
                if (!value.is_string()) throw KivelError(tx("its id is not text", "其 ID 不是文本"));
                id = qs(value.get<std::string>());
            }
            const QString mine = local->value(id);
            // A book of the store's shape (its fields under "meta", its events a list) with
            // nothing local to merge into comes back byte for byte; one of an older shape is
            // written as the store writes it.
            auto startsWith = [&](const char* key, char c) {
                const auto m = std::find_if(members.begin(), members.end(), [&](const auto& x) { return x.first == key; });
                if (m == members.end()) return std::optional<bool>();
                return std::optional<bool>(BackupRecordFile::textAt(source, {m->second.begin, m->second.begin + 1}) == QByteArray(1, c));
            };
            const std::optional<bool> metaObject = startsWith("meta", '{'), eventsList = startsWith("events", '[');
            if (mine.isEmpty() && !QFileInfo::exists(target) && fi.fileName() == id + QStringLiteral(".json") && metaObject.value_or(false)
                && eventsList.value_or(true)) {
                copyOver(source, target);
                continue;
            }
            restoreEventBook(source, id, mine);
        } catch (const std::exception& e) {
            notRestored(entry, errorText(e));
        }
    }
}

QHash<QString, QString> BackupRestoreService::localEventBooks() const
{
    // What the store's listing of its books gives, read in a stream: each file's id (its stem
    // when it has none), the first file of an id counting.
    QHash<QString, QString> out;
    const QString dir = EventBookFiles::directory();
    for (const QString& name : StoreFiles::fileNames(dir, {QStringLiteral(".json")})) {
        const QString path = dir + QLatin1Char('/') + name;
        try {
            std::vector<std::pair<std::string, BackupRecordFile::Range>> members;
            if (!BackupRecordFile::memberRanges(path, members)) {
                // A local file that holds no book is kept as the store keeps it when it reads
                // one: set aside, never written over. When it cannot be moved, it stands for
                // its name, so the backup's book of that name fails to merge and leaves it.
                if (StoreFiles::setAside(path).isEmpty()) out.insert(name.chopped(5), path);
                continue;
            }
            QString id = name.chopped(5);
            const auto at = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.first == "id"; });
            if (at != members.end()) {
                const Json value = Json::parse(BackupRecordFile::textAt(path, at->second).toStdString());
                if (!value.is_null() && !value.is_string()) continue; // no backup book's id equals it
                if (value.is_string()) id = qs(value.get<std::string>());
            }
            if (!out.contains(id)) out.insert(id, path);
        } catch (const std::exception& e) {
            // Not read, so not known to hold nothing: it stands for its name and is never written over.
            qWarning().noquote() << "Restore: local event book passed over:" << path << errorText(e);
            if (!out.contains(name.chopped(5))) out.insert(name.chopped(5), path);
        }
    }
    return out;
}

void BackupRestoreService::restoreEventBook(const QString& path, const QString& id, const QString& localPath)
{
    using BackupRecordFile::Range;
    using Members = std::vector<std::pair<std::string, Range>>;
    const QString name = QStringLiteral("eventbooks/") + QFileInfo(path).fileName();
    Members backup, localMembers;
    if (!BackupRecordFile::memberRanges(path, backup)) throw KivelError(tx("%1 is not an event book", "%1 不是事件书").arg(name));
    if (!localPath.isEmpty() && !BackupRecordFile::memberRanges(localPath, localMembers))
        throw KivelError(tx("%1 is not an event book", "%1 不是事件书").arg(localPath));
    auto find = [](const Members& members, const char* key) -> std::optional<Range> {
        for (const auto& m : members)
            if (m.first == key) return m.second;
        return std::nullopt;
    };
    // The book's fields but its events, parsed: the local book's when there is one (a local
    // book keeps its own), else the backup's. What the store writes of them is its rule.
    const QString fieldsFile = localPath.isEmpty() ? path : localPath;
    QByteArray fieldsText = "{";
    for (const auto& m : localPath.isEmpty() ? backup : localMembers) {
        if (m.first == "events") continue;
        if (fieldsText.size() > 1) fieldsText += ',';
        fieldsText += QByteArray::fromStdString(Json(m.first).dump()) + ':' + BackupRecordFile::textAt(fieldsFile, m.second);
    }
    fieldsText += '}';
    Json book = BackupRecordFile::parse(fieldsText, name);
    if (localPath.isEmpty()) {
        book["id"] = ss(id);
    } else {
        book = EventBook::normaliseOnRead(book, QFileInfo(localPath).completeBaseName());
    }
    // Where the events lie, when they are a list (anything else merges as no events).
    auto listAt = [&](const QString& file, const Members& members) -> std::optional<Range> {
        const std::optional<Range> r = find(members, "events");
        if (!r || BackupRecordFile::textAt(file, {r->begin, r->begin + 1}) != "[") return std::nullopt;
        return r;
    };
    const std::optional<Range> backupEvents = listAt(path, backup);
    const std::optional<Range> localEvents = localPath.isEmpty() ? std::nullopt : listAt(localPath, localMembers);
    const std::optional<Range> backupOther = find(backup, "events");
    const bool backupEventsOther = localPath.isEmpty() && backupOther && !backupEvents
                                   && BackupRecordFile::textAt(path, *backupOther) != "null";
    if (!EventBook::isSafeId(id) || backupEventsOther) {
        // An id the store gives a new name, or events that are no list: the store's own write,
        // of the book parsed whole under the budget.
        Json data = readJson(path);
        data["id"] = ss(id);
        if (!localPath.isEmpty()) {
            Json events = mergeById(readJson(localPath).value("events", Json::array()), data.value("events", Json::array()));
            book["events"] = std::move(events);
            data = std::move(book);
        }
        storage_.saveEventBook(data);
        return;
    }
    book.erase("events");
    Json stored = EventBook::normaliseForWrite(book);
    stored.erase("events");
    // {"id":…,"meta":…,"events":[ the merged events ]}: the fields as the store writes them.
    QByteArray head = QByteArray::fromStdString(stored.dump(-1, ' ', false, Json::error_handler_t::replace));
    head.chop(1);
    head += ",\"events\":[";
    const QString target = FileNameUtils::childPath(EventBookFiles::directory(), id + QStringLiteral(".json"));
    const bool written = BackupRecordFile::writeMergedArrays(localEvents ? localPath : QString(), localEvents.value_or(Range{}),
                                                             backupEvents ? path : QString(), backupEvents.value_or(Range{}), head,
                                                             QByteArrayLiteral("]}"), target);
    if (!written) throw KivelError(tx("%1 is not an event book", "%1 不是事件书").arg(name));
}

void BackupRestoreService::restoreMemories(const Json* choice)
{
    const QString src = work_ + QStringLiteral("/memories");
    if (!QFileInfo(src).isDir()) return;
    const QString dst = docs_ + QStringLiteral("/memories");
    const QStringList chosen = choice ? selectedIds(*choice) : QStringList();
    // Each chat's memory file replaces the local one whole; one that cannot is reported, the
    // others still come back.
    for (const QFileInfo& fi : QDir(src).entryInfoList(QDir::Files, QDir::Name)) {
        const QString chatId = fileId(fi.fileName());
        found("chats", chatId);
        if (choice && (!chosen.contains(chatId) || fi.suffix() != QLatin1String("json"))) continue;
        const QString entry = QStringLiteral("memories/") + fi.fileName();
        try {
            if (!FileNameUtils::isSafeName(fi.fileName())) throw KivelError(tx("Invalid file name: ", "无效的文件名: ") + fi.fileName());
            if (keepsSoundLocalRecord(entry, fi.absoluteFilePath(), dst + QLatin1Char('/') + fi.fileName())) continue;
            copyOver(fi.absoluteFilePath(), dst + QLatin1Char('/') + fi.fileName());
        } catch (const std::exception& e) {
            notRestored(entry, errorText(e));
        }
    }
}

void BackupRestoreService::restoreDrafts(const Json& index, const Json* choice)
{
    // The unsent texts of the chats that come back. They live in a file of their own; an
    // archive, of this version or an older one, carries them among the preferences.
    const Json prefs = index.value("shared_preferences", Json::object());
    const Json entry = prefs.is_object() ? prefs.value(PreferenceKeys::draftMessages, Json()) : Json();
    const Json value = entry.is_object() ? entry.value("value", Json()) : Json();
    if (!value.is_string() || value.get<std::string>().empty()) return;
    const Json map = JsonInput::tryParse(value.get<std::string>());
    if (!map.is_object()) {
        qWarning() << "Restore: the backup's drafts do not decode; the local drafts stay";
        return;
    }
    const QStringList chosen = choice ? selectedIds(*choice) : QStringList();
    Json drafts = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!choice || chosen.contains(qs(it.key()))) drafts[it.key()] = it.value();
    if (!DraftStore::instance().adopt(drafts))
        notRestored(QStringLiteral("drafts"), tx("the drafts file could not be written", "无法写入草稿文件"));
}

void BackupRestoreService::planMedia(const Json& index, const Json& options, const Json& detailed)
{
    const bool rolesOn = on(options, "roleConfigs"), masksOn = on(options, "maskConfigs");
    // Pictures go with the records they belong to.
    if (!rolesOn && !masksOn) return;
    QSet<QString> owned, wanted;
    const Json prefs = index.value("shared_preferences", Json::object());
    auto walk = [&](const char* key, const char* category, std::initializer_list<const char*> fields, bool restored) {
        const Json entry = prefs.is_object() ? prefs.value(key, Json()) : Json();
        const Json list = entry.is_object() && entry.value("value", Json()).is_string()
            ? decodeBackupValue(QString::fromLatin1(key), entry["value"].get<std::string>()) : Json();
        if (!list.is_array()) return;
        const Json* choice = itemChoice(detailed, category);
        for (const Json& rec : list) {
            if (!rec.is_object()) continue;
            const bool chosen = restored && recordChosen(rec, choice);
            for (const char* f : fields) {
                const QString picture = pictureEntry(jsonString(rec, f));
                if (picture.isEmpty()) continue;
                owned.insert(picture);
                if (chosen) wanted.insert(picture);
            }
        }
    };
    walk("role_configs", "roleConfigs", {"avatar", "background"}, rolesOn);
    walk("mask_configs", "maskConfigs", {"avatar"}, masksOn);
    // The pictures of the records that come back, and those no record names (nothing could
    // choose them, and they travelled for a reason).
    for (const QString& picture : pictureEntries_)
        if (!owned.contains(picture) || wanted.contains(picture)) mediaToRestore_ << picture;
}

void BackupRestoreService::restoreMedia()
{
    for (const QString& picture : mediaToRestore_) {
        try {
            copyOver(work_ + QLatin1Char('/') + picture, docs_ + QLatin1Char('/') + picture);
        } catch (const std::exception& e) {
            notRestored(picture, errorText(e));
        }
    }
}
