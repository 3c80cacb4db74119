#include "core/world/EventBookLibraryModel.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"

namespace {

bool hasScheme(const QString& link, Qt::CaseSensitivity cs)
{
    return link.startsWith(QLatin1String("http://"), cs) || link.startsWith(QLatin1String("https://"), cs)
        || link.startsWith(QLatin1String("mailto:"), cs);
}
}

EventBookMetaForm EventBookMetaForm::fromBook(const Json& book)
{
    const Json meta = book.is_object() && book.contains("meta") ? book["meta"] : Json::object();
    return {jsonString(meta, "name"), jsonString(meta, "author"), jsonString(meta, "author_link"), jsonString(meta, "desp")};
}

void EventBookMetaForm::check() const
{
    if (name.isEmpty()) throw KivelError(tx("Event book name cannot be empty", "事件书名称不能为空"));
    if (!EventBookLibraryModel::isAcceptedLink(authorLink))
        throw KivelError(tx("Author link must start with http://, https:// or mailto:", "作者链接必须以http://、https://或mailto:开头"));
}

Json EventBookMetaForm::meta() const
{
    return Json{{"name", ss(name)}, {"author", ss(author)}, {"author_link", ss(authorLink)}, {"desp", ss(desp)}};
}

EventBookLibraryModel::EventBookLibraryModel(StorageService& storage) : storage_(storage) {}

void EventBookLibraryModel::load()
{
    loading_ = true;
    books_ = storage_.getEventBooks();
    loading_ = false;
}

std::vector<int> EventBookLibraryModel::filtered(const QString& query) const
{
    std::vector<int> rows;
    const QString q = query.trimmed().toLower();
    for (size_t i = 0; i < books_.size(); ++i) {
        const Json meta = books_[i].contains("meta") ? books_[i]["meta"] : Json::object();
        if (query.isEmpty() || jsonString(meta, "name").toLower().contains(q) || jsonString(meta, "author").toLower().contains(q)
            || jsonString(meta, "desp").toLower().contains(q))
            rows.push_back(int(i));
    }
    return rows;
}

Json EventBookLibraryModel::createBook(const EventBookMetaForm& form)
{
    form.check();
    Json book{{"id", ss(EventBook::newId())}, {"meta", form.meta()}, {"events", Json::array()}};
    storage_.saveEventBook(book);
    load();
    return book;
}

void EventBookLibraryModel::editBook(const Json& book, const EventBookMetaForm& form)
{
    form.check();
    Json edited = Json::object();
    edited["id"] = book.contains("id") ? book["id"] : Json();
    edited["meta"] = form.meta();
    // Events that are no list were not read: renaming the book must not write them away.
    if (book.contains("events") && !book["events"].is_array() && !book["events"].is_null())
        throw KivelError(tx("The event book cannot be read: ", "无法读取事件书: ") + tx("its events are not a list", "其中的事件不是列表"));
    edited["events"] = book.contains("events") && book["events"].is_array() ? book["events"] : Json::array();
    storage_.updateEventBook(edited);
    load();
}

Json EventBookLibraryModel::importAsNewBook(const EventBook::ExchangeFile& file)
{
    Json book = EventBook::asNewBook(file.object);
    storage_.updateEventBook(book);
    load();
    return book;
}

void EventBookLibraryModel::deleteBook(const QString& bookId)
{
    storage_.deleteEventBook(bookId);
    marks_.selected.removeAll(bookId);
    load();
}

void EventBookLibraryModel::deleteSelectedBooks()
{
    const QStringList ids = marks_.selected;
    try {
        for (const QString& id : ids) {
            storage_.deleteEventBook(id);
            marks_.selected.removeAll(id);
        }
    } catch (...) {
        load();
        throw;
    }
    marks_.selected.clear();
    marks_.multiSelect = false;
    load();
}

void EventBookLibraryModel::clearBooks()
{
    try {
        storage_.clearEventBooks();
    } catch (...) {
        load();
        throw;
    }
    marks_.selected.clear();
    load();
}

bool EventBookLibraryModel::isAcceptedLink(const QString& link) { return link.isEmpty() || hasScheme(link, Qt::CaseInsensitive); }

QString EventBookLibraryModel::linkToOpen(const QString& link)
{
    return hasScheme(link, Qt::CaseInsensitive) ? link : QStringLiteral("https://") + link;
}
