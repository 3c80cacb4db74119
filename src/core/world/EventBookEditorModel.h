#pragma once
#include "core/common/Json.h"
#include "core/world/EventBook.h"
#include "core/world/EventDraft.h"
#include "core/world/RowMarks.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

class StorageService;

// The state of the event book editor page: the open book, its working list of events, the
// search, the selection and the expanded rows, and every change, each written at once.
class EventBookEditorModel {
public:
    EventBookEditorModel(StorageService& storage, const QString& bookId);

    // Reads the book. A book that is not stored opens as a new empty book under the id; a
    // book whose file is there but cannot be read opens empty with `loadError` set, and every
    // change is refused so that the file is not saved over.
    void load();
    bool loading() const { return loading_; }
    const QString& loadError() const { return loadError_; }
    const QString& bookId() const { return bookId_; }
    const Json& book() const { return book_; }
    Json& events() { return events_; }
    const Json& events() const { return events_; }
    QString title() const; // "Event Management - " + name

    // Positions in `events()` of the shown rows: with an empty query every event, the working
    // list itself sorted by number first; else the events whose title or description contains
    // the trimmed lower-case query, by number.
    std::vector<int> shownEvents(const QString& query);

    // Writes the working list as the book's events and reads the book back. Throws KivelError
    // when the write fails (the working list is then what it was before the change) or when
    // the book could not be read.
    void save();
    // Puts the editor's built event into the working list and saves; on a failure the list
    // is what it was before.
    void saveEvent(const EventDraft& draft, const Json& built);
    void deleteEvent(const QString& eventId);
    void deleteSelectedEvents();
    void clearEvents();

    // Exports the book into `folder` as an exchange file; returns its path. The open book's
    // events receive the exchange normalisation (stored by the next change).
    QString exportBook(const QString& folder, qint64 epochMs);
    // The merge of an exchange file's events: the new ones appended and saved; returns how
    // many were added (0 saves nothing).
    int mergeEvents(const Json& incomingEvents);

    RowMarks& marks() { return marks_; }
    const RowMarks& marks() const { return marks_; }

    // Whether the menu offers "Multi Select Mode" and "Clear Events".
    bool offersBulkActions() const { return events_.size() > 1; }

private:
    void commit(Json previous);

    StorageService& storage_;
    QString bookId_;
    Json book_ = Json::object();
    Json events_ = Json::array();
    bool loading_ = true;
    QString loadError_;
    RowMarks marks_;
};
