#pragma once
#include "core/common/Json.h"

#include <QSet>
#include <QString>
#include <optional>

class StorageService;

// A conversation's binding to one event book and its progress, the `eventData` of its
// ChatRecord (`ChatEventState`):
//   {enabled: bool, autoDetect: bool, eventBookId: text|null,
//    eventBooks: {<book id>: {events: {<event id>: EventProgress}}}}
// where an `EventProgress` holds up to three booleans is_unlocked, is_active, is_complete.
// Only the boolean true counts as set. This is the per-chat page's state; every change is
// written at once into the stored record.
class ChatEventBinding {
public:
    struct Flags {
        bool unlocked = false;
        bool complete = false;
        bool active = false;
    };
    // What a change did to the store.
    enum class Save {
        Saved,    // written
        Skipped,  // nothing to write (the same book chosen again)
        Refused,  // no book selected or no progress yet: "数据结构异常，保存失败", nothing written
    };

    ChatEventBinding(StorageService& storage, const Json& chatRecord);

    // Reads all books, then the chat's state (legacy progress moved, a binding to a missing
    // book dropped); writes nothing. A stored state that is not an object leaves the defaults
    // in place, then throws KivelError saying so.
    void load();
    // Reads the books again (one was made meanwhile); the chat's working state stays.
    void reloadBooks();
    bool loading() const { return loading_; }
    const Json& books() const { return books_; }
    const std::optional<QString>& selectedBookId() const { return selected_; }
    const Json* selectedBook() const; // null when none or not stored
    const Json& selectedEvents() const { return events_; }
    bool enabled() const { return enabled_; }
    bool autoDetect() const { return autoDetect_; }
    const Json& state() const { return state_; } // the working `eventData`

    // Each change saves at once. Failures of the write are KivelError; the working state
    // keeps the change.
    Save selectEventBook(const QString& bookId);
    Save setEnabled(bool on);
    Save setAutoDetect(bool on);
    Save updateEventStatus(const QString& eventId, const char* flag, bool value);
    // Empties the selected book's progress and saves. Throws KivelError "No selected event
    // book" when the selected book is not stored.
    Save resetEventBookStatus();

    Flags flags(const QString& eventId) const;
    // "Unlocked"/"Locked" | "Completed"/"Pending" | "In progress"/"Completed"/"Pending"
    QString statusLine(const QString& eventId) const;
    // The chosen book's name for the reset question.
    QString selectedBookName() const;

    // Writes into the latest stored record (every other key as the store holds it now), or
    // into the page's copy when the chat has no row. What this page changed since it read the
    // state (each setting, each event's progress) is laid over the stored `eventData`; the
    // rest, such as an event the engine completed meanwhile, stays as stored. The working
    // state then is the written one.
    Save save();

private:
    Json merged(const Json& stored) const;
    void mergeBooks(const Json& books, Json& out) const;
    void loadSelectedEvents();
    void ensureBookEntry(const QString& bookId);

    StorageService& storage_;
    Json record_;
    Json books_ = Json::array();
    Json state_ = Json::object();
    Json base_ = Json::object(); // the state as last read or written
    QSet<QString> resetBooks_;   // books emptied since
    std::optional<QString> selected_;
    Json events_ = Json::array();
    bool enabled_ = false;
    bool autoDetect_ = false;
    bool loading_ = true;
};
