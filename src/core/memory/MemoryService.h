#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One remembered fact of a chat's long-term memory.
struct MemoryItem {
    QString content;     // as stored, with its recorded-at suffix when one was added
    bool enabled = true; // goes into requests
    qint64 order = 0;    // position key; lists are in ascending order

    // {"content", "enabled", "order"}
    Json toJson() const;
    // "content" a string, "order" an integer, "enabled" a boolean (missing or null: true);
    // throws KivelError otherwise.
    static MemoryItem fromJson(const Json& json);
    MemoryItem copyWith(std::optional<QString> content = std::nullopt, std::optional<bool> enabled = std::nullopt,
                        std::optional<qint64> order = std::nullopt) const;
    bool operator==(const MemoryItem&) const = default;
};

// The long-term memory of each chat: one JSON array of MemoryItem objects per chat in
// documents/memories/<chat id>.json. No state of its own: every call reads the file, every
// change writes the whole file again (QSaveFile: a failed write leaves the old file whole).
// Any number of instances may exist; they share the files.
//
// Reads never throw: a missing file, and one that cannot be read or decoded, give an empty
// list. Changes throw KivelError ("Save memory failed: ..." in the UI language) when the
// file cannot be written. A file that exists but cannot be read is never overwritten: one that
// does not decode is set aside when it is read (StoreFiles::setAside, the user is told), one
// that cannot be opened by the next change, which fails when it cannot.
// A legacy file (an array of plain strings) is rewritten in the object form on first read.
class MemoryService {
public:
    QList<MemoryItem> getMemoryItems(const QString& chatId);
    QStringList getMemories(const QString& chatId);
    QStringList getEnabledMemories(const QString& chatId);

    // Appends `texts` as new enabled items after the highest order (with " ( Recorded at real
    // world time: yyyy/MM/dd HH:mm)" appended when `addTime`), then drops the oldest orders
    // beyond `maxMemories` (1000 when absent). Returns {"update": true} when one of the texts
    // (before any suffix) was already stored.
    Json saveMemory(const QString& chatId, const QStringList& texts, bool addTime,
                    std::optional<int> maxMemories = std::nullopt);
    void deleteMemory(const QString& chatId, const QString& text);                      // every equal item
    void updateMemory(const QString& chatId, const QString& oldText, const QString& newText); // the first equal item
    void updateMemoryEnabled(const QString& chatId, const QString& text, bool enabled);
    // The items named, in this order, with orders 0, 1, ...; unnamed items go. Nothing is
    // written when a text matches no item.
    void updateMemoryOrder(const QString& chatId, const QStringList& textsInOrder);
    // Moves the item at position `from` (in stored order) to position `to` and numbers the
    // orders 0, 1, ... again; every item keeps its text and switch, equal texts included.
    // False, and nothing written, when `from` no longer holds `expected` (the file changed).
    bool moveMemory(const QString& chatId, int from, int to, const QString& expected);
    void clearMemories(const QString& chatId);

    // " ( Recorded at real world time: yyyy/MM/dd HH:mm)" of now, in the UI language.
    static QString timeTag();

    // documents/memories/<chat id>.json; throws KivelError for an id that cannot name a file.
    static QString memoryFilePath(const QString& chatId);

private:
    enum class FileState { missing, ok, unreadable };
    struct Loaded {
        FileState state = FileState::missing;
        QList<MemoryItem> items;
    };
    Loaded load(const QString& chatId);
    void saveMemoryItems(const QString& chatId, const QList<MemoryItem>& items, FileState before);
    // Changes the first item (in order) whose content is `text` and writes; nothing when none is.
    void changeFirst(const QString& chatId, const QString& text, const std::function<void(MemoryItem&)>& change);
};
