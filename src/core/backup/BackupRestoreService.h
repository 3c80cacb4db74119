#pragma once
#include "core/common/Json.h"
#include "core/store/StorageService.h"

class ArchivedDatabaseCheck;

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Merges the chosen parts of a backup archive into the live data: preferences, content
// files, event books, memories, pictures and database rows. Widget-free; the page binds to
// `progress`. Runs on the UI thread, one step after another.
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
    void restorePreferences(const Json& index, const Json& options, const Json& detailed);
    void restorePreferenceItem(const Json& index, const QString& key, const Json* selection);
    void mergePreferenceData(const QString& key, const QString& backupText);
    void mergePreferenceListData(const QString& key, const Json& list);
    // `choice` is the item choice of `itemCategory` (null: every file of the folder).
    void restoreFilesOfType(const QStringList& files, const QString& folder, const char* itemCategory, const Json* choice);
    void restoreEventBooks(const Json* choice);
    void restoreMemories(const Json* choice);
    void restoreDrafts(const Json& index, const Json* choice);
    // The pictures of the role and mask records the restore brings back, and those no record
    // of the archive names; none when neither kind is restored.
    void restoreMedia(const Json& index, const Json& options, const Json& detailed);
    void restoreDatabase(const Json& options, const Json& detailed);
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
    void checkDatabase(ArchivedDatabaseCheck* check);
    // Replaces `target` with the unpacked `source` in one step.
    void copyOver(const QString& source, const QString& target);
    void setPreference(const QString& key, Json value);
    QString localPreference(const QString& key) const;

    StorageService& storage_;
    QString work_;
    QString docs_;
    QStringList pictureEntries_; // entries of the archive outside its content folders
    std::map<QString, QSet<QString>> found_;
    std::vector<std::pair<QString, Json>> pendingPreferences_; // written together
    QString archivedDatabase_; // the checked copy of the archive's database
    int staged_ = 0;
    QString lastError_;
    QStringList notRestored_;
    QSet<QString> refusedRecords_; // unpacked records the budget refused
};
