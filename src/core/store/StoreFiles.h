#pragma once
#include "core/common/Json.h"
#include "core/common/KivelError.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// File and time helpers shared by the content folders and the recycle bin. Failures are
// KivelError with a localised message naming the file.
class StoreFiles {
public:
    StoreFiles() = delete;

    // A file that was read but does not hold what it should (no JSON, or JSON of another
    // shape), as the readers below throw it; the listings set such files aside.
    class Unreadable : public KivelError {
    public:
        using KivelError::KivelError;
    };

    // Creates the folder (and its parents) when missing, the folder itself for the owner alone
    // (0700); returns its path.
    static QString ensureDir(const QString& dir);
    static QByteArray readFile(const QString& path);
    static QString readText(const QString& path) { return QString::fromUtf8(readFile(path)); }
    // The decoded JSON of a file; throws KivelError when the file cannot be read, Unreadable
    // when it is not JSON.
    static Json readJson(const QString& path);
    // Replaces the file atomically, readable by the owner alone (0600): everything written
    // here is the user's data. `ownerOnly` false is for a file meant for others (0644).
    static void writeFile(const QString& path, const QByteArray& data, bool ownerOnly = true);
    static void writeJson(const QString& path, const Json& value, bool ownerOnly = true);
    // Writes `data` to a new copy made from `copyTemplate` (ending in XXXXXX), on disk with
    // `permissions`, and renames it over `path`; false, and no copy left, when any step fails,
    // with the system's reason in `cause` when given.
    static bool replaceThroughCopy(const QString& path, const QString& copyTemplate, const QByteArray& data,
                                   QFileDevice::Permissions permissions, QString* cause = nullptr);
    // A file the application reads whole and cannot read is kept, never written over: renamed
    // beside itself to "<name>.unreadable-<yyyyMMdd-HHmmss>" (a number added when that is
    // taken), for the owner alone (0600), and the user is told (StoreNotices). Returns the new
    // path; an empty one when it could not be moved, and then nothing may write where it lies.
    static QString setAside(const QString& path);
    // The same for a stored value that cannot be read and is about to be replaced: `data` goes
    // to a file of its own named so beside `path` (the place the value stands for); the caller
    // tells the user. Throws KivelError when it cannot be written; then the value must not be
    // replaced.
    static QString keepAside(const QString& path, const QByteArray& data);
    // Whether `name` is one such kept file: no reader of a folder takes it for its own.
    static bool isSetAsideName(const QString& name);
    // Removes under `dir` the copies that writes of processes no longer running left (killed
    // before their rename); returns how many.
    static int removeWriteCopiesOfEndedRuns(const QString& dir);
    // Removes the file when it exists; throws when it exists and cannot be removed.
    static void removeFile(const QString& path);
    // Names of the plain files in `dir` ending in one of `suffixes`, sorted by name.
    static QStringList fileNames(const QString& dir, const QStringList& suffixes);
    // `read(path, name)` of every ".json" file in `dir`, in name order, as an array. A file
    // `read` throws on is left out with a warning calling it `what`; one it finds Unreadable is
    // set aside (setAside).
    static Json mapJsonFiles(const QString& dir, const QString& what,
                             const std::function<Json(const QString& path, const QString& name)>& read);

    // Local time as stored everywhere: ISO-8601 without zone, milliseconds.
    static QString isoNow();
    static QString iso(const QDateTime& t);
    // Lenient: fraction or none, "T" or space; invalid QDateTime when it is no date-time.
    static QDateTime parseIso(const QString& text);
    static QString nowMsText();

    // A record with the time it is listed by.
    struct Dated {
        QDateTime at;
        Json value;
    };
    // The records' values as an array, newest first; records of the same time keep their order.
    static Json newestFirst(std::vector<Dated> entries);
};
