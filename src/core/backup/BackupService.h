#pragma once
#include "core/common/Json.h"
#include "core/store/StorageService.h"

#include <QString>
#include <functional>

// Backup archives: creating one of all local data, and describing one before a restore.
// Synchronous; failures the user sees are KivelError.
class BackupService {
public:
    explicit BackupService(StorageService& storage) : storage_(storage) {}

    // Packs the database (an online copy), the content folders, role and mask pictures and
    // every typed preference into {temporary}/kivel_backup_<ms>.zip and gives its path.
    // "" means no encryption. The archive is read back and checked before it takes its name;
    // a failed check throws and leaves no archive. A role or mask picture is taken when it
    // lies inside the documents folder or decodes as a picture; others are logged and left
    // out. A file whose name no restore would take (BackupZipReader::isSafeEntryName) fails the
    // backup, named. Work folders are removed on every exit path.
    QString createBackup(const QString& password, const std::function<void(double)>& progress = {});

    // Removes what a killed backup or preview left: the work folders (clear-text copies of
    // the database and the archive's content), archives of the temporary folder that were
    // never saved, and unfinished archives in the temporary and downloads folders. Called at
    // start; cheap when there is nothing to remove.
    static void removeLeftovers();

    // The BackupPreview of an archive; throws "Invalid backup file: no index file" without an
    // index, and any failure of what it reads (a wrong or missing password included). It reads
    // the index and the records it shows, never the other entries, and unpacks only the
    // database. With `keepDatabase` the database, read and checked, is kept for the restore
    // of the same archive with the same password (takePreviewDatabase) until discardPreview().
    // Touches none of the user's data: it may run on any thread.
    static Json getBackupPreview(const QString& archivePath, const QString& password = QString(), bool keepDatabase = false);
    // Removes what a preview kept (its work folder): when the preview is left.
    static void discardPreview();
    // The database the last preview kept, when it was of this archive file, unchanged since,
    // read with this password: its path, handed over (it is the caller's to move); else "".
    // `sound` tells whether SQLite's check of it found it sound.
    static QString takePreviewDatabase(const QString& archivePath, const QString& password, bool* sound = nullptr);
    // Called as the preview reads each record it shows (a test holds it there); empty for none.
    static void setReadingHookForTests(std::function<void()> hook);

    // Copies an archive into the downloads folder under its own name, or "name (2).zip" and
    // so on when taken; gives the new path. The copy takes its name only once whole. The
    // archive itself is removed, whether the copy succeeds or fails. Throws KivelError when
    // the copy fails.
    static QString saveToDownloads(const QString& archivePath);

    // {temporary}/<name>, the fixed work folders.
    static QString workFolder(const QString& name);

    // The typed preference entries ({type, value}) of every key that has one.
    Json getPreferencesData() const;

private:
    StorageService& storage_;
};
