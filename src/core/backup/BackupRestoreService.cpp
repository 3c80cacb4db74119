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
#include "core/store/FileNameUtils.h"
#include "core/store/PathUtils.h"
#include "core/store/PreferenceBatch.h"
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
#include <sys/stat.h>
#include <unistd.h>

using namespace BackupMerge;

namespace {

const char* const kSwitches[] = {"apiConfigs", "maskConfigs", "roleConfigs", "systemPrompt", "customPrompts", "chats", "stories",
                                 "knowledgeBooks", "injectedPrompts", "eventBooks", "momentsConfigs", "kvdata", "homeSettings"};
const char* const kItemCategories[] = {"apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories", "knowledgeBooks",
                                       "injectedPrompts", "eventBooks", "momentsConfigs", "kvdata", "homeSettings"};

bool on(const Json& options, const char* key) { return options.is_object() && options.value(key, Json(false)) == Json(true); }

const Json* selectionOf(const Json& detailed, const char* key)
{
    if (!detailed.is_object() || !detailed.contains(key) || !detailed[key].is_object()) return nullptr;
    return &detailed[key];
}

// A record of the unpacked archive, parsed only under the memory budget.
Json readJson(const QString& path) { return BackupRecordFile::read(path); }

// One of the user's own files, to merge into.
Json readLocalJsonOrNull(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    Json j = JsonInput::tryParse(f.readAll());
    return j.is_discarded() ? Json() : j;
}

// Through a temporary renamed over the file: a killed restore leaves the old file or the new.
void writeJson(const QString& path, const Json& j)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    StoreFiles::writeJson(path, j);
}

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

bool matchesId(const QString& fileName, const QString& id)
{
    return fileName.startsWith(id) || fileName.contains(QLatin1Char('_') + id) || fileName.contains(id + QLatin1Char('.'));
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
    relinkedMedia_.clear();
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
    if (on(options, "chats") || on(options, "momentsConfigs")) {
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
    // Payload files are linked into place from the work folder; elsewhere they are copied.
    if (!sameFileSystem(work_, docs_)) BackupZipReader::requireFreeSpace(docs_, declared, limits.reserveBytes);
    const auto indexBytes = held.bytes.find(QStringLiteral("index.json"));
    if (indexBytes == held.bytes.end()) throw KivelError(tx("Backup index file not found", "备份索引文件不存在，无法恢复"));
    run.index = BackupRecordFile::parse(indexBytes->second, QStringLiteral("index.json"));
    indexBytes_ = BackupRecordFile::shapeOf(indexBytes->second).treeBytes;
    if (!run.index.is_object()) throw KivelError(tx("Backup index file not found", "备份索引文件不存在，无法恢复"));

    if (run.index.contains("files") && run.index["files"].is_array())
        for (const Json& f : run.index["files"])
            if (f.is_string()) run.files << qs(f.get<std::string>());
    checkRecords(options);
    checkDatabase(databaseCheck.get());
    databaseCheck.reset();
    if (!archivedDatabase_.isEmpty()) run.databaseWrites = planDatabase(options, run.detailed);
}

void BackupRestoreService::restoreSettings(Run& run)
{
    Q_EMIT progress(0.45, tx("Restoring settings...", "正在恢复设置..."));
    restorePreferences(run.index, run.options, run.detailed);
    // Past the preferences the index is not needed: the records that follow have the budget.
    run.index = Json();
    indexBytes_ = 0;
    if (run.databaseWrites) {
        // The rows go in on a connection of the restore's own: the application's is closed
        // (every holder opens it anew when it next needs it) and given back at the end. A
        // missing database is made here, with the current schema.
        DbService& owner = storage_.dbService();
        targetExisted_ = QFileInfo::exists(owner.getDatabasePath());
        run.reopen = true;
        owner.database();
        owner.close();
    }
}

void BackupRestoreService::restoreContent(Run& run)
{
    const Json& options = run.options;
    const Json& detailed = run.detailed;
    const QStringList& files = run.files;
    Q_EMIT progress(0.55, tx("Restoring files...", "正在恢复文件..."));
    if (on(options, "chats")) restoreFilesOfType(files, QStringLiteral("chats"), selectionOf(detailed, "chats"));
    if (on(options, "stories")) restoreFilesOfType(files, QStringLiteral("stories"), selectionOf(detailed, "stories"));
    if (on(options, "knowledgeBooks")) restoreFilesOfType(files, QStringLiteral("vectorBook"), selectionOf(detailed, "knowledgeBooks"));
    if (on(options, "eventBooks")) restoreEventBooks(files, selectionOf(detailed, "eventBooks"));
    if (on(options, "chats")) restoreMemories(selectionOf(detailed, "chats"));
    restoreMedia(selectionOf(detailed, "roleConfigs"), selectionOf(detailed, "maskConfigs"));

    if (run.databaseWrites) {
        Q_EMIT progress(0.7, tx("Restoring database...", "正在恢复数据库..."));
        restoreDatabase(options, detailed);
    }
}

void BackupRestoreService::checkRecords(const Json& options)
{
    // An event book's restore holds its fields and the ids of its events: each book is measured
    // before the first write, and one the memory budget cannot take stays out and is reported.
    if (!on(options, "eventBooks")) return;
    const QString dir = work_ + QStringLiteral("/eventbooks");
    for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString name = QStringLiteral("eventbooks/") + fi.fileName();
        const QString why = BackupRecordFile::eventBookRefusalOf(fi.absoluteFilePath(), name);
        if (why.isEmpty()) continue;
        refusedRecords_.insert(fi.absoluteFilePath());
        notRestored(name, why);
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
    if (on(options, "maskConfigs")) item("mask_configs", selectionOf(detailed, "maskConfigs"));
    if (on(options, "roleConfigs")) item("role_configs", selectionOf(detailed, "roleConfigs"));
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
            // A picture that lay outside the documents folder travels as media/<name>.
            const QString name = QFileInfo(abs).fileName();
            if (name.isEmpty() || !QFileInfo(work_ + QStringLiteral("/media/") + name).isFile()) continue;
            rec[k] = ss(QStringLiteral("rel://media/") + name);
            relinkedMedia_ << name;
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
        if (selection && pictures && type == QLatin1String("String") && value.is_string()) {
            const Json decoded = decodeBackupValue(key, value.get<std::string>());
            if (decoded.is_array()) {
                Json filtered = Json::array();
                for (const Json& e : decoded) {
                    if (e.is_object() && e.contains("id")) {
                        const QString name = e.contains("name") && !e["name"].is_null() ? jsonToString(e["name"]) : QStringLiteral("unnamed");
                        const std::string itemKey = ss(idText(e["id"]) + QLatin1Char(':') + name);
                        if (selection->value(itemKey, Json(false)) != Json(true)) continue;
                    }
                    filtered.push_back(e);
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

void BackupRestoreService::restoreFilesOfType(const QStringList& files, const QString& category, const Json* selection)
{
    const QStringList selected = selection ? selectedIds(*selection) : QStringList();
    const bool filter = selection && !selection->empty();
    for (const QString& path : files) {
        if (!path.startsWith(category + QLatin1Char('/'))) continue;
        if (!BackupZipReader::isSafeEntryName(path)) continue;
        const QString source = work_ + QLatin1Char('/') + path;
        const QString target = docs_ + QLatin1Char('/') + path;
        // An index may name a file the archive does not hold: there is nothing to restore.
        if (!QFileInfo(source).isFile() || refusedRecords_.contains(source)) continue;
        if (category == QLatin1String("eventbooks")) {
            try {
                const Json src = readJson(source);
                const QString srcId = jsonString(src, "id", QStringLiteral(""));
                if (QFileInfo::exists(target)) {
                    const Json dst = readLocalJsonOrNull(target);
                    if (!dst.is_object()) throw KivelError(QStringLiteral("not an event book"));
                    if (jsonString(dst, "id", QStringLiteral("")) == srcId) {
                        Json out = dst;
                        out["events"] = mergeById(dst.value("events", Json::array()), src.value("events", Json::array()));
                        writeJson(target, out);
                    } else {
                        copyOver(source, QFileInfo(target).absolutePath() + QLatin1Char('/') + QString::number(Clock::nowMs())
                                             + QLatin1Char('_') + QFileInfo(source).fileName());
                    }
                } else {
                    copyOver(source, target);
                }
                continue;
            } catch (const std::exception&) {
                // falls through to the plain rules
            }
        }
        const bool history = path.contains(QLatin1String("/history/"));
        if (filter) {
            const QStringList segs = path.split(QLatin1Char('/'));
            if (history && segs.size() >= 4) {
                if (selected.contains(segs[1])) copyOver(source, target);
                continue;
            }
            bool chosen = false;
            for (const QString& id : fileIds(segs.last()))
                if (selected.contains(id)) chosen = true;
            if (!chosen) continue;
        }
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
                notRestored(path, errorText(e));
                continue;
            }
        }
        copyOver(source, target);
    }
}

void BackupRestoreService::restoreEventBooks(const QStringList& files, const Json* selection)
{
    // The backup's books one at a time: a book is never parsed whole, and only one book's
    // merge is held at a time, whatever the archive holds.
    std::vector<std::pair<QString, QString>> books; // path, id
    const QString dir = work_ + QStringLiteral("/eventbooks");
    if (QFileInfo(dir).isDir()) {
        for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            if (refusedRecords_.contains(fi.absoluteFilePath())) continue; // reported before the first write
            try {
                std::vector<std::pair<std::string, BackupRecordFile::Range>> members;
                if (!BackupRecordFile::memberRanges(fi.absoluteFilePath(), members)) continue;
                // A book without an id is the book its file is named after.
                QString id = fileId(fi.fileName());
                const auto at = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.first == "id"; });
                if (at != members.end()) {
                    const Json value = Json::parse(BackupRecordFile::textAt(fi.absoluteFilePath(), at->second).toStdString());
                    if (!value.is_string()) continue;
                    id = qs(value.get<std::string>());
                }
                books.emplace_back(fi.absoluteFilePath(), id);
            } catch (const std::exception& e) {
                notRestored(QStringLiteral("eventbooks/") + fi.fileName(), errorText(e));
            }
        }
    }
    if (books.empty()) {
        restoreFilesOfType(files, QStringLiteral("eventbooks"), selection);
        return;
    }
    const QHash<QString, QString> local = localEventBooks();
    for (const auto& [path, id] : books) {
        try {
            restoreEventBook(path, id, local.value(id));
        } catch (const std::exception& e) {
            notRestored(QStringLiteral("eventbooks/") + id, errorText(e));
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
            if (!BackupRecordFile::memberRanges(path, members)) continue;
            QString id = name.chopped(5);
            const auto at = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.first == "id"; });
            if (at != members.end()) {
                const Json value = Json::parse(BackupRecordFile::textAt(path, at->second).toStdString());
                if (!value.is_null() && !value.is_string()) continue; // no backup book's id equals it
                if (value.is_string()) id = qs(value.get<std::string>());
            }
            if (!out.contains(id)) out.insert(id, path);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Restore: local event book passed over:" << path << errorText(e);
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

void BackupRestoreService::restoreMemories(const Json* selection)
{
    try {
        const QString src = work_ + QStringLiteral("/memories");
        if (!QFileInfo(src).isDir()) return;
        const QString dst = docs_ + QStringLiteral("/memories");
        QDir().mkpath(dst);
        if (!selection) {
            for (const QFileInfo& fi : QDir(src).entryInfoList(QDir::Files, QDir::Name)) copyOver(fi.absoluteFilePath(), dst + QLatin1Char('/') + fi.fileName());
            return;
        }
        for (const QString& id : selectedIds(*selection)) {
            const QString name = id + QStringLiteral(".json");
            if (!FileNameUtils::isSafeName(name)) continue;
            if (QFileInfo(src + QLatin1Char('/') + name).isFile()) copyOver(src + QLatin1Char('/') + name, dst + QLatin1Char('/') + name);
        }
    } catch (const std::exception& e) {
        notRestored(QStringLiteral("memories/"), errorText(e));
    }
}

void BackupRestoreService::restoreMedia(const Json* roles, const Json* masks)
{
    try {
        QStringList ids;
        for (const Json* s : {roles, masks})
            if (s)
                for (const QString& id : selectedIds(*s))
                    if (!id.isEmpty()) ids << id;
        const bool anySelection = roles || masks;
        auto matches = [&](const QString& name) {
            for (const QString& id : ids)
                if (matchesId(name, id)) return true;
            return false;
        };
        const QString media = work_ + QStringLiteral("/media");
        if (QFileInfo(media).isDir()) {
            const QString dst = docs_ + QStringLiteral("/media");
            for (const QFileInfo& fi : QDir(media).entryInfoList(QDir::Files, QDir::Name)) {
                const QString name = fi.fileName();
                if (anySelection && !ids.isEmpty() && !matches(name) && !relinkedMedia_.contains(name)) continue;
                copyOver(fi.absoluteFilePath(), dst + QLatin1Char('/') + name);
            }
        }
        static const QStringList kSkip{QStringLiteral("media/"), QStringLiteral("chats/"), QStringLiteral("stories/"), QStringLiteral("vectorBook/")};
        QDirIterator it(work_, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString abs = it.next();
            const QString rel = abs.mid(work_.size() + 1);
            bool skip = false;
            for (const QString& s : kSkip)
                if (rel.startsWith(s)) skip = true;
            if (skip) continue;
            if (!(rel.endsWith(QLatin1String(".jpg")) || rel.endsWith(QLatin1String(".jpeg")) || rel.endsWith(QLatin1String(".png"))
                  || rel.endsWith(QLatin1String(".gif"))))
                continue;
            if (anySelection && !ids.isEmpty()) {
                bool ok = matches(QFileInfo(rel).fileName()) || rel.contains(QLatin1String("avatar_")) || rel.contains(QLatin1String("background_"));
                for (const QString& id : ids)
                    if (rel.contains(QLatin1Char('/') + id + QLatin1Char('/'))) ok = true;
                if (!ok) continue;
            }
            copyOver(abs, docs_ + QLatin1Char('/') + rel);
        }
    } catch (const std::exception& e) {
        notRestored(QStringLiteral("media/"), errorText(e));
    }
}
