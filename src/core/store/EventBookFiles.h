#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>

// Event books, one JSON file per book in "eventbooks" under the documents folder, named
// after the book id. Legacy books keep their description at the top level; readers and
// writers move it into `meta`.
class EventBookFiles {
public:
    static QString directory(); // created when missing

    // Fills `meta` and `events` in `book` and writes {id, meta, events}. Throws KivelError
    // "Save event book failed: ..." on any failure, a missing or non-text id included.
    void saveEventBook(Json& book);
    void updateEventBook(Json& book) { saveEventBook(book); }
    Json getEventBooks(); // unreadable files are skipped
    void deleteEventBook(const QString& bookId);
    void clearEventBooks();

    // The `meta` object built from a legacy book's top-level keys.
    static Json legacyMeta(const Json& book);
};
