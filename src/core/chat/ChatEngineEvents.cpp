// The event-book steps of a conversation: the update before each send, the completion test
// after each reply and the active event of the request context.
#include "core/chat/ChatEngineImpl.h"

#include "core/chat/ChatRecord.h"
#include "core/chat/EventChecker.h"
#include "core/chat/StatusBarExtractor.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageExtractor.h"
#include "core/store/ChatMetaManager.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QTimer>

namespace {
// Scans the book's events in order and returns a copy of the first one with this id, so of two
// events sharing an id the later is never found. A null book, or one whose "events" is not an
// array, gives none instead of throwing.
std::optional<Json> eventById(const Json& book, const QString& id)
{
    if (!book.is_object() || !book.contains("events") || !book["events"].is_array()) return std::nullopt;
    for (const Json& e : book["events"])
        if (e.is_object() && jsonString(e, "id") == id) return e;
    return std::nullopt;
}

// The id of the active event in the record's bound book progress (the last one set), or none.
std::optional<QString> activeEventId(const Json& record)
{
    const Json data = ChatRecord(record).eventData();
    // Only a JSON boolean true counts as enabled: the number 1 or the string "true" compares
    // unequal and yields no active event.
    if (data.value("enabled", Json()) != Json(true) || !data.contains("eventBookId") || !data["eventBookId"].is_string()) return std::nullopt;
    const std::string bookId = data["eventBookId"].get<std::string>();
    if (!data.contains("eventBooks") || !data["eventBooks"].is_object() || !data["eventBooks"].contains(bookId)) return std::nullopt;
    const Json& entry = data["eventBooks"][bookId];
    if (!entry.is_object() || !entry.contains("events") || !entry["events"].is_object()) return std::nullopt;
    // The loop has no break, so if several entries are flagged the last in iteration order wins.
    // checkEventComplete picks its event the same way, and the two have to agree on which event is
    // active.
    std::optional<QString> active;
    for (auto it = entry["events"].begin(); it != entry["events"].end(); ++it)
        if (EventChecker::flag(it.value(), "is_active")) active = qs(it.key());
    return active;
}
}

// Answers without reading the storage: the cached event is returned only while its id matches the
// record's active id. On a miss it returns none and queues a load, so callers have to ask again on
// activeEventChanged.
std::optional<Json> ChatEngine::activeEvent()
{
    const auto id = activeEventId(chatRecord_);
    if (!id) return std::nullopt;
    if (d->cachedActiveEvent && jsonString(*d->cachedActiveEvent, "id") == *id) return d->cachedActiveEvent;
    queueActiveEventLoad();
    return std::nullopt;
}

void ChatEngine::queueActiveEventLoad()
{
    // Calls made before the timer fires share one load: three misses in a row still read the books
    // once.
    if (d->activeEventLoadQueued) return;
    d->activeEventLoadQueued = true;
    QPointer<ChatEngine> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Cleared before the work starts, so an early return or an exception below cannot block
        // later loads.
        self->d->activeEventLoadQueued = false;
        try {
            // The id is read again because the record may have changed between queueing and this
            // run.
            const auto id = activeEventId(self->chatRecord_);
            if (!id) return;
            const auto book = EventChecker::boundBook(self->chatRecord_, self->d->storage.getEventBooks());
            const auto event = book ? eventById(*book, *id) : std::nullopt;
            // The cache stays as it was and no signal goes out. Emitting here would let a listener
            // that calls activeEvent() miss again and queue another load, without end.
            if (!event) {
                qWarning().noquote() << "The active event is not in its book:" << *id;
                return;
            }
            // Set before the signal, so a listener that calls activeEvent() from its handler
            // already gets a hit.
            self->d->cachedActiveEvent = *event;
            Q_EMIT self->activeEventChanged();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Loading the active event failed:" << errorText(e);
        }
    });
}

QCoro::Task<void> ChatEngine::checkAndUpdateEvents()
{
    // A call that arrives while an update is running, for example from a handler of the signals
    // below, returns at once and does no update of its own.
    if (d->isCheckingEvents) co_return;
    d->isCheckingEvents = true;
    try {
        const QString id = chatId();
        // The stored record alone: its messages (the whole chat, read at every reply) are not
        // what the events look at.
        std::optional<Json> stored = d->storage.getChatMetaData(id);
        // A chat that has not been stored yet starts from a record holding just its id.
        Json record = stored ? std::move(*stored) : Json{{"id", ss(id)}};
        record.erase(ChatRecord::kMessages);
        const Json books = d->storage.getEventBooks();
        const Json livePageData = LivePageExtractor::extractFromMessages(messages_);
        const Json rows = d->storage.dbService().getKvDataByCategory(id, QStringLiteral("eventbook"));
        // Order matters: activation takes the record that the unlock step returns, so it sees the
        // unlocks of this same pass.
        auto unlocked = EventChecker::autoUnlockEventsSync(record, books, livePageData, messages_, rows);
        auto activated = EventChecker::autoActivateEventSync(unlocked.record, books);
        // When nothing was unlocked or activated, nothing is saved and no signal is sent.
        if (!unlocked.unlocked.isEmpty() || activated.activated) {
            Json updated = activated.record;
            d->storage.saveChatMetaData(updated);
            ChatMetaManager::instance().updateChatRecord(updated);
            // Only the event progress and the stamp come from the stored record; everything
            // else of the working record stays as the screen holds it.
            mergeIntoRecord(updated, {ChatRecord::kEventData, ChatRecord::kUpdatedAt});
            Q_EMIT recordChanged();
            const auto book = EventChecker::boundBook(updated, books);
            for (const QString& eventId : unlocked.unlocked) {
                const auto event = book ? eventById(*book, eventId) : std::nullopt;
                if (!event) continue;
                // An event without an unlock type counts as "none" and is unlocked without a
                // toast; any other type is announced by its title.
                QString type = jsonString(*event, "unlockType");
                if (type.isEmpty()) type = QStringLiteral("none");
                if (type != QLatin1String("none"))
                    d->services.toasts->showInfo(tx("Event \"%1\" unlocked!", "事件【%1】已解锁！").arg(jsonString(*event, "title")));
            }
            if (activated.activated && book) {
                if (auto event = eventById(*book, *activated.activated)) {
                    // Filling the cache here spares activeEvent() the queued load for the newly
                    // active event.
                    d->cachedActiveEvent = *event;
                    Q_EMIT activeEventChanged();
                }
            }
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Event update before the send failed:" << errorText(e);
    }
    // Reached after success and after a caught exception alike. A co_return added inside the try
    // would skip it and turn all later updates into no-ops.
    d->isCheckingEvents = false;
}

// Tests the active event against one kind of condition, "status" or "prompt", and ends without
// effect if the event's own completeType differs. On success it marks the event complete, stores
// the record and notifies.
QCoro::Task<void> ChatEngine::checkEventComplete(QString type)
{
    QPointer<ChatEngine> self(this);
    try {
        const Json data = ChatRecord(chatRecord_).eventData();
        if (data.value("enabled", Json()) != Json(true)) co_return;
        const bool autoDetect = data.value("autoDetect", Json()) == Json(true);
        if (!data.contains("eventBookId") || !data["eventBookId"].is_string()) co_return;
        const std::string bookId = data["eventBookId"].get<std::string>();
        const Json books = d->storage.getEventBooks();
        const auto book = EventChecker::boundBook(chatRecord_, books);
        if (!book) co_return;
        const Json progress = data.contains("eventBooks") && data["eventBooks"].is_object() && data["eventBooks"].contains(bookId)
            ? data["eventBooks"][bookId].value("events", Json())
            : Json();
        if (!progress.is_object()) co_return;
        Json working = Json::object();
        std::optional<QString> active;
        for (auto it = progress.begin(); it != progress.end(); ++it) {
            // Entries that are not objects become empty objects, so the flags can be written into
            // the active one later. This copy reaches the record only if the condition is met.
            working[it.key()] = it.value().is_object() ? it.value() : Json::object();
            if (EventChecker::flag(it.value(), "is_active")) active = qs(it.key());
        }
        if (!active) co_return;
        const auto event = eventById(*book, *active);
        if (!event) co_return;
        QString completeType = jsonString(*event, "completeType");
        if (completeType.isEmpty()) completeType = QStringLiteral("prompt");
        if (completeType != type) co_return;
        // The autoDetect setting holds back just the prompt judgement; status conditions are
        // tested regardless.
        if (type == QLatin1String("prompt") && !autoDetect) co_return;
        const QString condition = jsonString(*event, "compeletCondition");
        if (condition.isEmpty()) co_return;

        bool met = false;
        if (type == QLatin1String("status")) {
            const Json values = StatusBarExtractor::extractFromMessages(visibleMessages());
            if (values.empty()) co_return;
            const Json list = JsonInput::tryParse(ss(condition));
            if (list.is_discarded() || !list.is_array()) {
                qWarning().noquote() << "The completion condition of event" << *active << "cannot be read";
                co_return;
            }
            // All conditions have to hold: with three of them and the second failing, met turns
            // false and the third cannot restore it. Elements that are not objects are skipped,
            // and an empty list leaves met true.
            met = true;
            for (const Json& c : list)
                if (c.is_object() && !EventChecker::testCondition(c, values)) met = false;
        } else {
            Json record = chatRecord_;
            // The messages go into a local copy, so chatRecord_ itself is not changed for the
            // judgement.
            record["messages"] = messages_;
            std::shared_ptr<AIService> service;
            bool made = true;
            try {
                // Thrown into the catch just below, so a missing configuration takes the same
                // fallback as a service that cannot be created.
                if (!chatRecord_.contains("api") || !chatRecord_["api"].is_object()) throw KivelError(QStringLiteral("no API configuration"));
                if (!d->summaryService) d->summaryService = d->services.ai->createSummaryService(chatRecord_["api"]);
                service = d->summaryService;
            } catch (const std::exception& e) {
                qWarning().noquote() << "No model for the event judgement:" << errorText(e);
                made = false;
            }
            if (made) {
                auto judge = EventChecker::checkPromptTypeEventCompletion(record, condition, *event, messages_, service);
                met = co_await std::move(judge);
                // The engine may have been destroyed during the wait, so this test has to come
                // before any member is touched.
                if (!self) co_return;
            } else {
                // Without a model, the last message has to contain the condition text literally,
                // case included: "door opens" is met by "The door opens." but not by "Door opens".
                met = !messages_.empty() && jsonString(messages_.back(), "content").contains(condition);
            }
        }
        if (!met) co_return;
        Json& p = working[ss(*active)];
        p["is_complete"] = true;
        p["is_active"] = false;
        chatRecord_["eventData"]["eventBooks"][bookId]["events"] = working;
        Json stored = chatRecord_;
        stored.erase(ChatRecord::kMessages);
        d->storage.saveChatMetaData(stored);
        // The stamp is copied back from the saved copy so that the working record and the stored
        // one carry the same value.
        chatRecord_[ChatRecord::kUpdatedAt] = stored[ChatRecord::kUpdatedAt];
        Q_EMIT recordChanged();
        // The completed event stays in the cache, but with its flag cleared activeEvent() no
        // longer matches its id.
        Q_EMIT activeEventChanged();
        const QString title = jsonString(*event, "title");
        d->services.toasts->showInfo(tx("Event [", "事件【") + title + tx("] completed!", "】已完成！"));
    } catch (const std::exception& e) {
        // The awaited judgement can also throw after the engine is gone; the coroutine then ends
        // without logging.
        if (!self) co_return;
        qWarning().noquote() << "Event completion test failed:" << errorText(e);
    }
}
