#pragma once
#include "core/common/Json.h"
#include "core/world/EventBook.h"
#include "core/world/RowMarks.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

class StorageService;

// The typed fields of the "Add Event Book" and "Edit Event Book" pages.
struct EventBookMetaForm {
    QString name;
    QString author;
    QString authorLink;
    QString desp;

    static EventBookMetaForm fromBook(const Json& book);
    // The save checks; throws KivelError with the warning to show.
    void check() const;
    Json meta() const; // {name, author, author_link, desp} as typed
};

// The state of the event book library page: every stored book, the search, the selection,
// the expanded rows, and the changes to whole books.
class EventBookLibraryModel {
public:
    explicit EventBookLibraryModel(StorageService& storage);

    void load();
    bool loading() const { return loading_; }
    const Json& books() const { return books_; }
    // Positions of the shown books: all for an empty query, else those whose name, author
    // or description contains the trimmed lower-case query.
    std::vector<int> filtered(const QString& query) const;
    bool offersBulkActions() const { return books_.size() > 1; }

    // Each writes, then reloads; failures are KivelError and leave the list as stored.
    Json createBook(const EventBookMetaForm& form);
    void editBook(const Json& book, const EventBookMetaForm& form);
    // The decoded exchange file as a new book under a fresh id.
    Json importAsNewBook(const EventBook::ExchangeFile& file);
    void deleteBook(const QString& bookId);
    // Deletes the selected books in the order they were selected; stops at the first failure
    // (the books deleted before it stay deleted and leave the selection).
    void deleteSelectedBooks();
    void clearBooks();

    // Author links: accepted on saving when empty or starting with http://, https:// or
    // mailto: in any letter case; opened as they are then, else with "https://" in front.
    static bool isAcceptedLink(const QString& link);
    static QString linkToOpen(const QString& link);

    RowMarks& marks() { return marks_; }
    const RowMarks& marks() const { return marks_; }

private:
    StorageService& storage_;
    Json books_ = Json::array();
    bool loading_ = true;
    RowMarks marks_;
};
