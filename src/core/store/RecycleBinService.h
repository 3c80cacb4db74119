#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <functional>

// Deleted conversations and roles wait here, one JSON file each in "recycle_bin" under the
// documents folder, until they are restored, deleted for good or the bin is emptied. The
// files hold whole records (API keys included), so they are readable by the owner only.
class RecycleBinService {
public:
    static RecycleBinService& instance();

    // Write a copy of the record with `deleted_at` and `type`; throw when the copy could not
    // be written, so the caller keeps what it was about to delete.
    void moveToRecycleBin(const Json& chatRecord);
    void moveRoleToRecycleBin(const Json& role);

    // Entries with `file_path` added, newest deletion first. An unreadable entry is skipped.
    Json getDeletedConversations();
    Json getDeletedRoles();

    // Takes an entry back out of the bin. The record (bin keys removed, an id, and for a
    // conversation `updated_at` = now) is handed to `store`; the entry file is removed only
    // when `store` returns true. `store` may change the record (a new id) or throw, which
    // leaves the entry in the bin. Returns the record as handed to `store`.
    // Throws "Recycle bin file not found: <path>" for a missing entry.
    using StoreFn = std::function<bool(Json& record)>;
    Json restoreConversation(const QString& filePath, const StoreFn& store);
    Json restoreRole(const QString& filePath, const StoreFn& store);

    void deletePermanently(const QString& filePath); // a missing file is no error
    void emptyRecycleBin();                           // every file; subfolders stay

    QString recycleBinDir();

private:
    RecycleBinService() = default;
    void ensureInitialized();
    void move(const Json& record, const char* type, const QString& namePrefix);
    Json listEntries(const char* type);
    Json readEntry(const QString& filePath);
    void removeEntry(const QString& filePath);

    QString dir_;
    bool initialised_ = false;
};
