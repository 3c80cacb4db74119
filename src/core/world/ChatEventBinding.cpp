/*
 * Holds a working copy of one chat's event state and writes page changes back over whatever the
 * store holds at that moment. Loading fills the working state and a base snapshot of it; the
 * setters edit the working state and then, unless there is nothing to write, call save, which
 * compares the two and lays the differences over the stored state. Once written, the merged result
 * serves as both working state and base, so the next comparison starts from there. Loading has to
 * come first, since it sets the books, the selection and the base.
 */
#include "core/world/ChatEventBinding.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "core/world/EventBook.h"

namespace {
// The type is tested before the read, because taking a bool from a stored string or number would
// throw; the text "true" therefore gives false.
bool isTrue(const Json& obj, const char* key)
{
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Accepts null and gives null for whatever is not an object, so calls can be nested and stop
// quietly at the first missing level. The result points into `obj` and is good only while that
// object stays unchanged.
const Json* child(const Json* obj, const std::string& key)
{
    if (!obj || !obj->is_object()) return nullptr;
    auto it = obj->find(key);
    return (it != obj->end() && it->is_object()) ? &*it : nullptr;
}
}

ChatEventBinding::ChatEventBinding(StorageService& storage, const Json& chatRecord)
    : storage_(storage), record_(chatRecord.is_object() ? chatRecord : Json::object())
{
}

void ChatEventBinding::load()
{
    loading_ = true;
    books_ = storage_.getEventBooks();
    loading_ = false;

    if (!record_.contains("eventData")) record_["eventData"] = Json::object();
    const Json& data = record_["eventData"];
    // A stored state that is no object cannot be read: the page opens on the defaults and
    // says so, since its next change writes over it.
    const bool unreadable = !data.is_object() && !data.is_null();
    state_ = data.is_object() ? data : Json::object();
    // Taken before the legacy move and the dropped binding below, so both differ from the base and
    // reach the store with the next save.
    base_ = state_;
    resetBooks_.clear();

    const bool hasBookId = state_.contains("eventBookId") && !state_["eventBookId"].is_null();
    // With eventBookId "b1", a flat {"events": {"e1": ...}} becomes {"eventBooks": {"b1":
    // {"events": {"e1": ...}}}}. A state that already has eventBooks is left alone, so old flat
    // progress cannot replace newer progress.
    if (state_.contains("events") && !state_.contains("eventBooks") && hasBookId) {
        Json books = Json::object();
        books[ss(jsonToString(state_["eventBookId"]))] = Json{{"events", state_["events"]}};
        state_["eventBooks"] = std::move(books);
        state_.erase("events");
    }

    selected_.reset();
    if (hasBookId) {
        const QString id = jsonToString(state_["eventBookId"]);
        bool stored = false;
        // Both ids pass through jsonToString, so they are compared as text whatever JSON type they
        // were stored with.
        for (const Json& b : books_)
            if (b.is_object() && b.contains("id") && jsonToString(b["id"]) == id) stored = true;
        if (stored) selected_ = id;
        else state_["eventBookId"] = nullptr;
    }
    enabled_ = isTrue(state_, "enabled");
    autoDetect_ = isTrue(state_, "autoDetect");
    loadSelectedEvents();
    if (unreadable)
        throw KivelError(tx("the saved state is not readable, the defaults are shown", "保存的状态无法读取，已显示默认值"));
}

void ChatEventBinding::reloadBooks() { books_ = storage_.getEventBooks(); }

// The pointer leads into books_, so it must not be kept across load or reloadBooks, which replace
// that array.
const Json* ChatEventBinding::selectedBook() const
{
    if (!selected_) return nullptr;
    for (const Json& b : books_)
        if (b.is_object() && b.contains("id") && jsonToString(b["id"]) == *selected_) return &b;
    return nullptr;
}

// Copies the events, so reloading the books does not touch events_ until this runs again. No
// selection, a book that is not stored or events that are no array all give an empty list.
void ChatEventBinding::loadSelectedEvents()
{
    events_ = Json::array();
    if (const Json* b = selectedBook())
        if (b->contains("events") && (*b)["events"].is_array()) events_ = (*b)["events"];
}

// Existing progress is kept; only a missing or non-object level is replaced. This also creates the
// eventBooks key without which save refuses to write.
void ChatEventBinding::ensureBookEntry(const QString& bookId)
{
    if (!state_.contains("eventBooks") || !state_["eventBooks"].is_object()) state_["eventBooks"] = Json::object();
    Json& books = state_["eventBooks"];
    if (!books.contains(ss(bookId)) || !books[ss(bookId)].is_object()) books[ss(bookId)] = Json{{"events", Json::object()}};
}

ChatEventBinding::Save ChatEventBinding::selectEventBook(const QString& bookId)
{
    const std::optional<QString> previous = selected_;
    selected_ = bookId;
    state_["eventBookId"] = ss(bookId);
    ensureBookEntry(bookId);
    loadSelectedEvents();
    // Tested after the state is set: choosing the same book again refreshes its events but writes
    // nothing.
    if (previous && *previous == bookId) return Save::Skipped;
    return save();
}

ChatEventBinding::Save ChatEventBinding::setEnabled(bool on)
{
    enabled_ = on;
    state_["enabled"] = on;
    // Save refuses to write without a selected book, so switching on binds the first one. With no
    // books at all the result is Refused, and the switch stays on in the working state only.
    if (on && !selected_ && !books_.empty()) {
        const QString first = jsonToString(books_[0]["id"]);
        selected_ = first;
        state_["eventBookId"] = ss(first);
        ensureBookEntry(first);
        loadSelectedEvents();
    }
    return save();
}

ChatEventBinding::Save ChatEventBinding::setAutoDetect(bool on)
{
    autoDetect_ = on;
    state_["autoDetect"] = on;
    return save();
}

ChatEventBinding::Save ChatEventBinding::updateEventStatus(const QString& eventId, const char* flag, bool value)
{
    if (!state_.contains("eventBooks")) {
        state_["eventBooks"] = Json::object();
        state_.erase("events");
    }
    if (!selected_) return Save::Skipped;
    ensureBookEntry(*selected_);
    Json& entry = state_["eventBooks"][ss(*selected_)];
    if (!entry.contains("events") || !entry["events"].is_object()) entry["events"] = Json::object();
    Json& progress = entry["events"];
    const std::string id = ss(eventId);
    if (!progress.contains(id) || !progress[id].is_object()) progress[id] = Json::object();
    // At most one event of a book is active: activating "e2" while "e1" is active sets e1's
    // is_active to false. That counts as a page change too and is carried over by save.
    if (std::string(flag) == "is_active" && value) {
        for (auto it = progress.begin(); it != progress.end(); ++it)
            if (it.key() != id && it->is_object()) (*it)["is_active"] = false;
    }
    // Completing an event ends its activity; clearing is_complete later does not make it active
    // again.
    if (std::string(flag) == "is_complete" && value) progress[id]["is_active"] = false;
    progress[id][flag] = value;
    return save();
}

ChatEventBinding::Save ChatEventBinding::resetEventBookStatus()
{
    if (!selectedBook()) throw KivelError(tx("No selected event book", "找不到选中的事件书"));
    if (state_.contains("eventBooks") && state_["eventBooks"].is_object() && state_["eventBooks"].contains(ss(*selected_))
        && state_["eventBooks"][ss(*selected_)].is_object())
        state_["eventBooks"][ss(*selected_)]["events"] = Json::object();
    resetBooks_.insert(*selected_); // a reset empties the book, also of progress made meanwhile
    const Save s = save();
    loadSelectedEvents();
    return s;
}

// Any missing level, from the selection down to the event's own entry, yields three false flags,
// so an event without progress reads as locked and pending.
ChatEventBinding::Flags ChatEventBinding::flags(const QString& eventId) const
{
    Flags f;
    if (!selected_) return f;
    const Json* entry = child(child(child(&state_, "eventBooks"), ss(*selected_)), "events");
    const Json* progress = child(entry, ss(eventId));
    if (!progress) return f;
    f.unlocked = isTrue(*progress, "is_unlocked");
    f.complete = isTrue(*progress, "is_complete");
    f.active = isTrue(*progress, "is_active");
    return f;
}

// In the last part, active wins over complete. An event that is unlocked, complete and not active
// gives "Unlocked | Completed | Completed".
QString ChatEventBinding::statusLine(const QString& eventId) const
{
    const Flags f = flags(eventId);
    const QString sep = QStringLiteral(" | ");
    return (f.unlocked ? tx("Unlocked", "已解锁") : tx("Locked", "未解锁")) + sep
        + (f.complete ? tx("Completed", "已完成") : tx("Pending", "待进行")) + sep
        + (f.active ? tx("In progress", "进行中") : f.complete ? tx("Completed", "已完成") : tx("Pending", "待进行"));
}

QString ChatEventBinding::selectedBookName() const
{
    const Json* b = selectedBook();
    return b ? EventBook::displayName(*b) : EventBook::defaultName();
}

namespace {
// Lets callers loop over a missing object without a null test; the empty object is static, so the
// returned reference outlives the call.
const Json& orEmpty(const Json* j)
{
    static const Json empty = Json::object();
    return j ? *j : empty;
}
}

Json ChatEventBinding::merged(const Json& stored) const
{
    // Start from what is stored now and carry over only what this page changed since it read
    // the state: each top-level setting and each event's progress on its own, so an event the
    // engine completed meanwhile keeps its progress unless the page changed that very event.
    Json out = stored.is_object() ? stored : Json::object();
    // A key in the base but gone from the working state was removed here, such as the flat
    // "events" moved by load, and must go from the store too.
    for (auto it = base_.begin(); it != base_.end(); ++it)
        if (!state_.contains(it.key())) out.erase(it.key());
    for (auto it = state_.begin(); it != state_.end(); ++it) {
        if (it.key() == "eventBooks" && it->is_object()) {
            mergeBooks(*it, out);
            continue;
        }
        auto was = base_.find(it.key());
        // Only a value that differs from the base is written. If the page turned enabled on and
        // left autoDetect alone, the stored autoDetect wins, even if it changed meanwhile.
        if (was == base_.end() || *was != it.value()) out[it.key()] = it.value();
    }
    return out;
}

// Compares three versions: `books` is the working state, base_ what was last read or written, and
// `out` starts as what is stored now and receives the result.
void ChatEventBinding::mergeBooks(const Json& books, Json& out) const
{
    if (!out.contains("eventBooks") || !out["eventBooks"].is_object()) out["eventBooks"] = Json::object();
    for (auto b = books.begin(); b != books.end(); ++b) {
        const Json& book = b.value();
        const Json* baseBook = child(child(&base_, "eventBooks"), b.key());
        // Indexing creates a null entry when the store lacks this book, and the test below then
        // copies the whole book.
        Json& target = out["eventBooks"][b.key()];
        // A reset book is replaced whole, since comparing with the base would remove only the
        // events known then and leave those added to the store since.
        if (!target.is_object() || !book.is_object() || resetBooks_.contains(qs(b.key()))) {
            target = book;
            continue;
        }
        const Json& events = orEmpty(child(&book, "events"));
        const Json& baseEvents = orEmpty(child(baseBook, "events"));
        if (!target.contains("events") || !target["events"].is_object()) target["events"] = Json::object();
        Json& into = target["events"];
        std::optional<std::string> activated;
        for (auto e = baseEvents.begin(); e != baseEvents.end(); ++e)
            if (!events.contains(e.key())) into.erase(e.key());
        for (auto e = events.begin(); e != events.end(); ++e) {
            auto was = baseEvents.find(e.key());
            if (was != baseEvents.end() && *was == e.value()) continue;
            Json& progress = into[e.key()];
            // Without an object on all three sides there is nothing to compare flag by flag, so
            // the page's value is taken whole.
            if (!e->is_object() || !progress.is_object() || was == baseEvents.end() || !was->is_object()) {
                progress = e.value();
            } else {
                // Flag by flag: the engine's flags of the same event stay unless the page set them.
                for (auto f = was->begin(); f != was->end(); ++f)
                    if (!e->contains(f.key())) progress.erase(f.key());
                // Base {is_unlocked}, page {is_unlocked, is_active} and store {is_unlocked,
                // is_complete}, all true, end with all three flags set: only is_active differs
                // from the base and is added to the stored ones.
                for (auto f = e->begin(); f != e->end(); ++f) {
                    auto before = was->find(f.key());
                    if (before == was->end() || *before != f.value()) progress[f.key()] = f.value();
                }
            }
            // Only an event that became active since the base counts. One that was active all
            // along does not switch off another that was activated in the store meanwhile.
            const bool wasActive = was != baseEvents.end() && was->is_object() && was->value("is_active", Json()) == Json(true);
            if (e->is_object() && e->value("is_active", Json()) == Json(true) && !wasActive) activated = e.key();
        }
        // One event is active at a time, also against one the engine activated meanwhile.
        if (activated)
            for (auto e = into.begin(); e != into.end(); ++e)
                if (e.key() != *activated && e->is_object() && e->contains("is_active")) (*e)["is_active"] = false;
    }
}

ChatEventBinding::Save ChatEventBinding::save()
{
    // Even a changed setting stays in memory here; the base is not touched, so a later save with a
    // book selected still finds the difference.
    if (!selected_ || !state_.contains("eventBooks")) return Save::Refused;
    // The engine may have written the record since the page opened (a reply completing an
    // event): start from what is stored and change only what the page changed.
    const QString chatId = jsonString(record_, "id");
    std::optional<Json> latest = chatId.isEmpty() ? std::nullopt : storage_.getChatMetaData(chatId);
    Json record = latest ? *latest : record_;
    const Json stored = latest && latest->contains("eventData") ? (*latest)["eventData"] : Json();
    // Without a stored row there is nothing to merge with, so the working state is written whole.
    Json data = latest ? merged(stored) : state_;
    record["eventData"] = data;
    storage_.saveChatMetaData(record);
    // The members change only after the write. If it throws, the base and the reset marks stay as
    // they were, and the next save carries the same changes again.
    record_ = std::move(record);
    state_ = data;
    base_ = std::move(data);
    resetBooks_.clear();
    loadSelectedEvents();
    return Save::Saved;
}
