#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>

// Event books, one JSON file per book in "eventbooks" under the documents folder, named
// after the book id. The document rules (normalisation, safe ids) are EventBook's.
class EventBookFiles {
public:
    static QString directory(); // created when missing

    // Normalises `book` in place and writes {id, meta, events}. An id that may not name a
    // file (neither a UUID nor a sanitised name) is replaced by a fresh UUID in `book`, and the
    // book's file under the old id, when there is one, goes. Throws KivelError "Save event
    // book failed: ..." on any failure, a missing or non-text id included.
    void saveEventBook(Json& book);
    void updateEventBook(Json& book) { saveEventBook(book); }
    Json getEventBooks(); // unreadable files are skipped
    // Removes the book's file: "<id>.json", else the file that holds that id. Throws
    // KivelError "Delete event book failed: ..." when a file cannot be removed.
    void deleteEventBook(const QString& bookId);
    void clearEventBooks();
};
