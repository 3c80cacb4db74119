#pragma once
#include "core/common/Json.h"
#include "core/store/StorageService.h"

class ArchivedDatabaseCheck;

#include <QCoro/QCoroTask>
#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Merges the chosen parts of a backup archive into the live data: preferences, content
// files, event books, memories, pictures and database rows. Widget-free; the page binds to
// `progress`. One step after another, the long ones on a worker thread when it runs in the
// background.
class BackupRestoreService : public QObject {
    Q_OBJECT
public:
    explicit BackupRestoreService(StorageService& storage, QObject* parent = nullptr);

    // True when the restore reached its end; false on a failure that stops it (lastError()
    // says which). `options` are the category switches, `detailedOptions` the item choice: a
    // kind without a map, or with an empty one, brings back every item of it; a map with
    // entries brings back its true ones and leaves everything else as it is.
    bool restoreBackupSelective(const QString& archivePath, const Json& options, const Json& detailedOptions,
                                const QString& password = QString());
    // The same restore with its long steps (the unpacking and its checks, the files, the
    // database rows) on a worker thread, awaited while this thread's event loop runs: the
    // progress is told and the window answers. The preferences are written, and the database
    // given back to the application, on this thread. This object lives until it ends.
    QCoro::Task<bool> restoreInBackground(QString archivePath, Json options, Json detailedOptions, QString password = QString());
    QString lastError() const { return lastError_; }
    // What the last restore could not bring back, one "<entry>: <reason>" each (a record past
    // the memory budget, a damaged record where a sound local one stands, a file that could
    // not be written, a chosen item the archive does not hold); empty when everything came back.
    QStringList notRestored() const { return notRestored_; }

    // The 13 switches, all on, and the 11 empty item maps a page starts with.
    static Json defaultOptions();
    static Json emptyDetailedOptions();
    // Every item of every category of a preview, selected.
    static Json detailedOptionsFor(const Json& preview);

    // Called when an unpacked payload file is about to take the name of the user's file (a
    // kill test aims there); empty for none.
    static void setPlacingHookForTests(std::function<void()> hook);

Q_SIGNALS:
    void progress(double fraction, const QString& status);

private:
    struct Run;
    void begin();
    void end(Run& run);
    bool failed(const std::exception& e);
    // The steps, in order: the first and the third may run on a worker thread.
    void unpackAndCheck(Run& run);
    void restoreSettings(Run& run);
    void restoreContent(Run& run);
    // The chats whose rows the database step copies, and the notebook rows; whether it writes
    // anything.
    bool planDatabase(const Json& options, const Json& detailed);
    void restorePreferences(const Json& index, const Json& options, const Json& detailed);
    void restorePreferenceItem(const Json& index, const QString& key, const Json* selection);
    void mergePreferenceData(const QString& key, const QString& backupText);
    // A preference value of the archive decoded, when what it takes fits the budget beside the
    // index; else discarded, and reported as not restored.
    Json decodeBackupValue(const QString& key, const std::string& text);
    void mergePreferenceListData(const QString& key, const Json& list);
    // `choice` is the item choice of `itemCategory` (null: every file of the folder).
    void restoreFilesOfType(const QStringList& files, const QString& folder, const char* itemCategory, const Json* choice);
    void restoreEventBooks(const Json* choice);
    // Brings back the backup's book at `path` (of `id`): merged into the local book of its id
    // at `localPath`, else as it is, written as the store writes a book.
    void restoreEventBook(const QString& path, const QString& id, const QString& localPath);
    // The local books by id, and the file of each.
    QHash<QString, QString> localEventBooks() const;
    void restoreMemories(const Json* choice);
    void restoreDrafts(const Json& index, const Json* choice);
    // Picks, while the index is held, the pictures that come back: those of the role and mask
    // records the restore brings back, and those no record of the archive names; none when
    // neither kind is restored. restoreMedia() puts them in place.
    void planMedia(const Json& index, const Json& options, const Json& detailed);
    void restoreMedia();
    void restoreDatabase(const Json& options);
    // Into a documents folder that had no database: the checked archived file itself becomes
    // the database, once what was not chosen is deleted from it, when its schema is the one
    // this version makes; false (nothing changed but the archived file) when it is not.
    bool takeArchivedDatabase(const Json& options);
    // Whether any table of `db` holds a row of the user's.
    static bool holdsRows(SqliteDatabase& db);
    // Points the pictures of restored records that lay elsewhere on the machine the backup
    // was made on at their copies in the documents folder.
    Json relinkPictures(const Json& list);
    // The entry of the archive that holds the picture a record stores as `stored` ("rel://",
    // "file://" or an absolute path of the machine it was made on), "" for none.
    QString pictureEntry(const QString& stored) const;
    // The checks that precede every write: the records the restore parses whole fit the
    // memory budget (those that do not are reported and left out), and the archived database
    // is sound (it is moved aside for its rows).
    void checkRecords(const Json& options, const Json& detailed);
    void notRestored(const QString& item, const QString& reason);
    // An item of `category` (its id; the whole key for roles and masks) was found in the archive.
    void found(const char* category, const QString& id) { found_[QString::fromLatin1(category)].insert(id); }
    // Every chosen item of a category the restore reads that was not found in the archive.
    void reportChosenButAbsent(const Json& options, const Json& detailed);
    // A record of the archive that is not JSON, where the local file of its name is: the
    // local file stays, and the record is reported.
    bool keepsSoundLocalRecord(const QString& entry, const QString& source, const QString& target);
    // Moves the unpacked database aside and starts its check while the rest is unpacked;
    // checkDatabase() waits for the check (there is none when the archive holds no database).
    std::unique_ptr<ArchivedDatabaseCheck> startDatabaseCheck(const QString& unpacked);
    // Moves the unpacked database aside, where its rows are read; gives its new path.
    QString moveAside(const QString& unpacked);
    void checkDatabase(ArchivedDatabaseCheck* check);
    // Replaces `target` with the unpacked `source` in one step.
    void copyOver(const QString& source, const QString& target);
    void setPreference(const QString& key, Json value);
    QString localPreference(const QString& key) const;

    StorageService& storage_;
    QString work_;
    QString docs_;
    QStringList pictureEntries_; // entries of the archive outside its content folders
    QStringList mediaToRestore_; // those of them that come back
    std::map<QString, QSet<QString>> found_;
    std::vector<std::pair<QString, Json>> pendingPreferences_; // written together
    QString archivedDatabase_; // the checked copy of the archive's database
    QStringList databaseChats_; // the chats its rows come from
    Json databaseNotes_;        // the notebook rows it brings back
    bool targetExisted_ = false; // the application had a database with rows before the restore
    int staged_ = 0;
    bool unpackedSynced_ = false; // the work folder's files are on the disk
    int flushedFiles_ = 0;        // files synced one by one
    qint64 indexBytes_ = 0;       // what the parsed index holds while it is held
    QString lastError_;
    QStringList notRestored_;
    QSet<QString> refusedRecords_; // unpacked records the budget refused
    QSet<QString> refusedPreferences_; // preference values the budget refused
};
