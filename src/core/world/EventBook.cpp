/*
 * Works on event books as plain JSON and keeps no state between calls. It brings books to the
 * shape {id, meta, events}, numbers and sorts their events, and supplies the choices and labels
 * for event conditions. For an import, parseExchange checks the text and gives the events and the
 * decoded object; newEventsForMerge picks the events an existing book lacks, while asNewBook gives
 * a decoded book an id of its own. Missing meta fields come from the book's top level, where the
 * older layout has them, and then from defaults.
 */
#include "core/world/EventBook.h"

#include "core/chat/EventChecker.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/common/JsonInput.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <algorithm>

namespace {
// Drives the default meta, the legacy conversion and the filling of gaps on write, so a key added
// here takes part in all three.
const char* const kMetaKeys[] = {"name", "author", "author_link", "desp"};

Json metaDefault(const char* key)
{
    if (std::string(key) == "name") return ss(EventBook::defaultName());
    return "";
}

Json topLevelOrDefault(const Json& book, const char* key)
{
    auto it = book.find(key);
    if (it != book.end() && !it->is_null()) return *it;
    return metaDefault(key);
}

QString textId(const Json& event)
{
    if (!event.is_object()) return QString();
    auto it = event.find("id");
    return (it != event.end() && it->is_string()) ? qs(it->get_ref<const std::string&>()) : QString();
}

// Needed beside textId, which returns an empty string both for a missing id and for an id that is
// empty text. A numeric id does not count as a text id.
bool hasTextId(const Json& event)
{
    if (!event.is_object()) return false;
    auto it = event.find("id");
    return it != event.end() && it->is_string();
}
}

QString EventBook::defaultName() { return tx("Unnamed Event Book", "未命名事件书"); }

QString EventBook::defaultCompletionText()
{
    return tx("Both of the following conditions must be met: ① The historical conversation has covered the main plot of "
              "the description ② The conversation has progressed to the last node of the current plot",
              "同时满足以下两个条件 ① 历史对话已经覆盖了描述的主要剧情 ② 并且对话已推进至当前剧情的最后节点");
}

Json EventBook::defaultMeta()
{
    Json meta = Json::object();
    for (const char* k : kMetaKeys) meta[k] = metaDefault(k);
    return meta;
}

// Looks in meta only, so a book in the older layout has to be normalised first to show its own
// name.
QString EventBook::displayName(const Json& book)
{
    const Json meta = book.is_object() && book.contains("meta") ? book["meta"] : Json();
    const QString name = jsonString(meta, "name");
    return meta.is_object() && meta.contains("name") && !meta["name"].is_null() ? name : defaultName();
}

// A book with only a top-level name "A" gives name "A" and empty text for the other three keys;
// null counts as missing.
Json EventBook::legacyMeta(const Json& book)
{
    Json meta = Json::object();
    for (const char* k : kMetaKeys) meta[k] = topLevelOrDefault(book, k);
    return meta;
}

// Changes the caller's book as well: the filled meta and events stay in it. The returned copy
// holds only id, meta and events, so other top-level keys are not part of it; a missing id becomes
// null.
Json EventBook::normaliseForWrite(Json& book)
{
    auto metaIt = book.find("meta");
    if (metaIt == book.end() || !metaIt->is_object()) {
        book["meta"] = legacyMeta(book);
    } else {
        Json& meta = *metaIt;
        for (const char* k : kMetaKeys) {
            auto m = meta.find(k);
            if (m == meta.end() || m->is_null()) meta[k] = topLevelOrDefault(book, k);
        }
    }
    if (!book.contains("events") || book["events"].is_null()) book["events"] = Json::array();
    Json out = Json::object();
    out["id"] = book.contains("id") ? book["id"] : Json();
    out["meta"] = book["meta"];
    out["events"] = book["events"];
    return out;
}

// Leaves the stored book unchanged. Unlike the write side, it takes an existing meta object as it
// is, without filling gaps; the fallback id serves when the id is missing or null.
Json EventBook::normaliseOnRead(const Json& stored, const QString& fallbackId)
{
    Json book = Json::object();
    auto idIt = stored.find("id");
    book["id"] = (idIt != stored.end() && !idIt->is_null()) ? *idIt : Json(ss(fallbackId));
    auto metaIt = stored.find("meta");
    book["meta"] = (metaIt != stored.end() && metaIt->is_object()) ? *metaIt : legacyMeta(stored);
    auto evIt = stored.find("events");
    book["events"] = (evIt != stored.end() && !evIt->is_null()) ? *evIt : Json::array();
    return book;
}

QString EventBook::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool EventBook::isUuid(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return re.match(id).hasMatch();
}

bool EventBook::isSafeId(const QString& id)
{
    if (id.isEmpty()) return false;
    if (isUuid(id)) return true;
    // An id that sanitising would alter is refused, not repaired, and the name check runs with the
    // ".json" suffix in place.
    return FileNameUtils::sanitizeFileName(id) == id && FileNameUtils::isSafeName(id + QStringLiteral(".json"));
}

long long EventBook::numberOf(const Json& event) { return jsonInt(event, "number", 0); }

long long EventBook::nextEventNumber(const Json& events)
{
    long long max = 0;
    if (events.is_array())
        for (const Json& e : events) max = std::max(max, numberOf(e));
    // Gives the next multiple of ten above the highest number: no events give 10, a highest of 20
    // gives 30, and 25 also gives 30. Negative numbers count as 0.
    return (max / 10 + 1) * 10;
}

// Returns the index of the first other event with this number, or -1. The edited event is skipped
// by its id so that it does not conflict with itself; an event without a number counts as 0.
int EventBook::conflictingEvent(const Json& events, long long number, const std::optional<QString>& editedId)
{
    if (!events.is_array()) return -1;
    for (size_t i = 0; i < events.size(); ++i) {
        const Json& e = events[i];
        if (numberOf(e) != number) continue;
        if (!editedId || jsonString(e, "id") != *editedId) return int(i);
    }
    return -1;
}

void EventBook::sortByNumber(Json& events)
{
    if (!events.is_array()) return;
    // The sort is stable, so events with equal numbers keep their order.
    std::stable_sort(events.begin(), events.end(), [](const Json& a, const Json& b) { return numberOf(a) < numberOf(b); });
}

// An event that has a completeType, whatever its value, is left alone. Otherwise it becomes
// "prompt", and the default text is filled in only where the condition is missing or empty text.
void EventBook::normaliseForExchange(Json& event)
{
    if (!event.is_object() || event.contains("completeType")) return;
    event["completeType"] = "prompt";
    auto it = event.find("compeletCondition");
    if (it == event.end() || (it->is_string() && it->get_ref<const std::string&>().empty()))
        event["compeletCondition"] = ss(defaultCompletionText());
}

EventBook::ExchangeFile EventBook::parseExchange(const QByteArray& text)
{
    Json j = JsonInput::tryParse(text);
    if (j.is_discarded()) throw KivelError(tx("the file is not valid JSON", "文件不是有效的 JSON"));
    // The events key must be present: null is accepted as an empty list, while a missing key or
    // another type is a format error, thrown as its own type apart from invalid JSON.
    if (!j.is_object() || !j.contains("events") || !(j["events"].is_array() || j["events"].is_null()))
        throw EventBookFormatError(tx("Invalid event book format", "无效的事件书格式"));
    ExchangeFile f;
    f.events = j["events"].is_null() ? Json::array() : j["events"];
    const Json meta = j.contains("meta") ? j["meta"] : Json();
    QString name;
    if (meta.is_object() && meta.contains("name") && !meta["name"].is_null()) name = jsonString(meta, "name");
    else if (j.contains("name") && !j["name"].is_null()) name = jsonString(j, "name");
    else name = tx("Unknown", "未知");
    f.sourceName = name;
    // Moved last, because the events, meta and name above are still read from `j`.
    f.object = std::move(j);
    return f;
}

// Returns only the events to add and leaves both inputs unchanged. With "e1" in the book and "e1",
// "e2", "e2" and one event without an id in the file, the result is "e2" and the last event under
// a new id. Numbers are copied as they are and may repeat ones already used.
Json EventBook::newEventsForMerge(const Json& existing, const Json& incoming)
{
    QSet<QString> ids;
    for (const Json& e : existing) {
        // Without an id a duplicate could not be recognised, so the merge stops before anything is
        // returned.
        if (!hasTextId(e)) throw KivelError(tx("an event of this book has no id", "本事件书中有事件缺少 ID"));
        ids.insert(textId(e));
    }
    Json out = Json::array();
    for (const Json& e : incoming) {
        if (!e.is_object()) throw KivelError(tx("an event of the file is not an object", "文件中有事件不是对象"));
        Json event = e;
        if (!hasTextId(event)) event["id"] = ss(newId());
        const QString id = textId(event);
        if (ids.contains(id)) continue;
        ids.insert(id); // the same id twice in one file is merged once
        normaliseForExchange(event);
        out.push_back(std::move(event));
    }
    return out;
}

// The id from the file is replaced even when present, so importing the same file twice gives two
// books.
Json EventBook::asNewBook(const Json& decoded)
{
    Json book = decoded;
    book["id"] = ss(newId());
    return book;
}

QString EventBook::exchangeFileName(const Json& book, qint64 epochMs)
{
    // Sanitised after joining, since the book's name is free text; "Quest" at 1000 gives
    // "Quest_1000.json" before that step.
    return FileNameUtils::sanitizeFileName(displayName(book) + QLatin1Char('_') + QString::number(epochMs) + QStringLiteral(".json"));
}

const QStringList& EventBook::unlockTypes()
{
    static const QStringList t{QStringLiteral("none"), QStringLiteral("events"), QStringLiteral("status")};
    return t;
}

const QStringList& EventBook::completeTypes()
{
    static const QStringList t{QStringLiteral("none"), QStringLiteral("status"), QStringLiteral("prompt")};
    return t;
}

const QStringList& EventBook::operators()
{
    static const QStringList t{QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("gt"), QStringLiteral("lt"),
                               QStringLiteral("gte"), QStringLiteral("lte"), QStringLiteral("contains"),
                               QStringLiteral("notcontains"), QStringLiteral("empty"), QStringLiteral("notempty")};
    return t;
}

// A type without a label here gives an empty string, so a value added to unlockTypes needs its own
// line.
QString EventBook::unlockTypeLabel(const QString& type)
{
    if (type == QLatin1String("none")) return tx("None", "无");
    if (type == QLatin1String("events")) return tx("Other events completed", "其他事件完成");
    if (type == QLatin1String("status")) return tx("Status value condition", "状态值条件");
    return QString();
}

QString EventBook::completeTypeLabel(const QString& type)
{
    if (type == QLatin1String("none")) return tx("None", "无");
    if (type == QLatin1String("status")) return tx("Status value condition", "状态值条件");
    if (type == QLatin1String("prompt")) return tx("Prompt recognition", "提示词识别");
    return QString();
}

QString EventBook::operatorLabel(const QString& op) { return EventChecker::operatorLabel(op); }

// These two operators test the value by itself; any other text, even an unknown operator, counts
// as needing a value to compare with.
bool EventBook::operatorTakesValue(const QString& op) { return op != QLatin1String("empty") && op != QLatin1String("notempty"); }
