#pragma once
#include "core/common/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/common/KivelError.h"

// A file that is JSON but not an event book (no object, or no "events" list).
class EventBookFormatError : public KivelError {
public:
    using KivelError::KivelError;
};

// The event book document: one JSON object {id, meta, events} per book. Books reach the
// store from the editors, from exchange files, backups and the card hub, so every reader and
// writer goes through the rules here (the store's book files included).
//
// An event (`EventBookEvent`) holds id, number, title, desp, processPrompt, unlockType,
// unlockCondition, completeType, compeletCondition (spelt so on disk) and backgroundImage;
// a status condition (`StatusCondition`) holds key, op and value.
class EventBook {
public:
    EventBook() = delete;

    // ---- defaults, by the UI language at the moment they are filled in ----
    static QString defaultName();           // "Unnamed Event Book"
    static QString defaultCompletionText(); // the "prompt" completion text of a new event
    static Json defaultMeta();              // {name: default, author: "", author_link: "", desp: ""}

    // The shown name of a book: meta.name, else the default name.
    static QString displayName(const Json& book);

    // ---- normalisation ----
    // Fills `book` in place (meta from legacy top-level keys, missing meta fields, events)
    // and returns the object to store: exactly {id, meta, events}. Events are not touched.
    static Json normaliseForWrite(Json& book);
    // The book as listed from a decoded file: `meta` built only when missing, `events` [] when
    // missing or null. `fallbackId` (the file's stem) stands in for a missing or null id.
    static Json normaliseOnRead(const Json& stored, const QString& fallbackId);
    // The `meta` built from a legacy book's top-level name, author, author_link and desp.
    static Json legacyMeta(const Json& book);

    // ---- identity ----
    static QString newId(); // version-4 UUID without braces
    static bool isUuid(const QString& id);
    // An id may name a file only when it is a UUID or already a sanitised file name.
    static bool isSafeId(const QString& id);

    // ---- numbering ----
    static long long numberOf(const Json& event); // a missing or unreadable number counts as 0
    // (largest number, never below 0) / 10, truncated, plus 1, times 10.
    static long long nextEventNumber(const Json& events);
    // Position in `events` of the first event with `number` and another id (every event with
    // it when `editedId` is none); -1 when nothing conflicts.
    static int conflictingEvent(const Json& events, long long number, const std::optional<QString>& editedId);
    // Stable sort by number, ascending.
    static void sortByNumber(Json& events);

    // ---- exchange ----
    // An event as exported or merged: without `completeType` it gets "prompt" and, when its
    // condition is missing or "", the default completion text. Events with `completeType` stay.
    static void normaliseForExchange(Json& event);

    struct ExchangeFile {
        Json object;       // the decoded object as it is
        Json events;       // its events, [] when null
        QString sourceName; // meta.name, else name, else "未知"
    };
    // Decodes an exchange file. Throws EventBookFormatError "Invalid event book format" unless
    // it is a JSON object with the key "events" holding an array or null; text that is not
    // JSON throws KivelError.
    static ExchangeFile parseExchange(const QByteArray& text);
    // The events of `incoming` whose id is not among `existing`'s ids, in file order, each
    // normalised for exchange. An incoming event without a text id gets a fresh one. Throws
    // KivelError when an incoming event is not an object or an existing one has no text id.
    static Json newEventsForMerge(const Json& existing, const Json& incoming);
    // The whole decoded object under a fresh id, for the library's import as a new book.
    static Json asNewBook(const Json& decoded);
    // "<name>_<ms>.json" passed whole through the file-name sanitiser.
    static QString exchangeFileName(const Json& book, qint64 epochMs);

    // ---- types and their labels ----
    static const QStringList& unlockTypes();   // offered: none, events, status
    static const QStringList& completeTypes(); // offered: none, status, prompt
    static const QStringList& operators();     // eq, neq, gt, lt, gte, lte, contains, notcontains, empty, notempty
    static QString unlockTypeLabel(const QString& type);   // "" for a type without label
    static QString completeTypeLabel(const QString& type); // "" for a type without label
    static QString operatorLabel(const QString& op);
    // Whether `op` compares with a value ("empty" and "notempty" do not).
    static bool operatorTakesValue(const QString& op);
};
