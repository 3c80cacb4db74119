#pragma once
#include "core/common/Json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The process-wide key-value store: string, bool, int, double and string-list values that
// read back with their type. Held in memory after the first read; every write is saved at
// once to one JSON file, replaced atomically, readable by the owner only (it holds API keys).
// Other processes of the profile (the background moments check) write the same file: a read
// looks whether the file was replaced since (one stat) and takes the new version, and every
// write re-reads and writes under a lock those processes share, so none loses another's write.
// A file that cannot be read (damaged from outside) is never written over: it is set aside for
// the user (StoreNotices) and the store goes on with what it held, empty at a start. A write
// that fails says why (lastWriteError, and once to the user through StoreNotices).
class Preferences : public QObject {
    Q_OBJECT
public:
    static Preferences& instance();

    std::optional<QString> getString(const QString& key) const;
    // A string value as it is held, UTF-8, without the conversion getString makes: for values
    // of megabytes (lists kept as JSON text) read to be parsed. Valid until the next call into
    // this store.
    std::optional<std::string_view> getUtf8(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<long long> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const; // integers read as doubles too
    std::optional<QStringList> getStringList(const QString& key) const;
    // The value as the file holds it, whatever its type.
    std::optional<Json> value(const QString& key) const;

    QString string(const QString& key, const QString& def = QString()) const { return getString(key).value_or(def); }
    bool boolean(const QString& key, bool def = false) const { return getBool(key).value_or(def); }
    long long integer(const QString& key, long long def = 0) const { return getInt(key).value_or(def); }
    double number(const QString& key, double def = 0.0) const { return getDouble(key).value_or(def); }
    QStringList stringList(const QString& key) const { return getStringList(key).value_or(QStringList()); }

    // Each returns whether the value reached the file.
    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, long long value);
    bool setDouble(const QString& key, double value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);
    // A read-modify-write of one key: `edit` gets the key's value as the file holds it now
    // (null when absent), under the lock, and gives the value to store, none to leave the key as
    // it is, or a discarded value to remove it. `edit` must not call into this store; what it
    // throws reaches the caller with nothing written. Returns whether the result reached the
    // file (true when there was nothing to write).
    bool update(const QString& key, const std::function<std::optional<Json>(const Json* current)>& edit);
    // Several values (strings, bools, numbers or any JSON) in one replacement of the file: all
    // of them reach it or none does (PreferenceBatch).
    bool setValues(const std::vector<std::pair<QString, Json>>& values);
    // Why the last write failed, in the UI language (the file and the system's words); empty
    // after a write that succeeded.
    QString lastWriteError() const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    QString filePath() const;

    // Drops the in-memory copy; the next read loads the file again.
    void reload();

    // Starts reading the file on a thread of its own, for a start that has other work to do
    // meanwhile (connecting to the display): the first value asked for takes what it read,
    // waiting for it if need be, unless the configuration folder has changed since. `then` runs
    // on that thread with the values read, for work that needs nothing else (the stored
    // colour's scheme); it must not call back into this store.
    void preload(std::function<void(const Json&)> then = {});

Q_SIGNALS:
    void changed(const QString& key);

private:
    Preferences() = default;
    void ensureLoaded() const;
    void refreshIfReplaced(bool lockHeld) const;
    void setAsideUnreadable(bool lockHeld) const;
    void catchUpUnderLock(const QString& path);
    void failed(const QString& key, const QString& cause);
    bool store(const QString& key, Json value);
    const Json* find(const QString& key) const;

    mutable bool loaded_ = false;
    mutable Json values_ = Json::object();
    QString lastWriteError_;
};
