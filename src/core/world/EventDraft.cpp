#include "core/world/EventDraft.h"

#include "core/l10n/Tx.h"
#include "core/world/EventBook.h"

#include <QRegularExpression>

namespace {
QString idOf(const Json& e) { return jsonString(e, "id"); }

// A stored condition list: a JSON text (as the editor writes it) or, in hand-made files, the
// array itself. Anything undecodable gives an empty list.
Json decodedList(const Json& event, const char* key)
{
    if (!event.is_object() || !event.contains(key)) return Json::array();
    const Json& v = event[key];
    Json list = v.is_string() ? parseJsonOr(qs(v.get_ref<const std::string&>()), Json()) : v;
    return list.is_array() ? list : Json::array();
}

Json pickedFrom(const Json& event, const char* key, const Json& events)
{
    Json picked = Json::array();
    for (const Json& id : decodedList(event, key)) {
        if (!id.is_string()) continue;
        for (const Json& e : events) {
            if (idOf(e) == qs(id.get_ref<const std::string&>())) {
                picked.push_back(e);
                break;
            }
        }
    }
    return picked;
}

Json conditionsFrom(const Json& event, const char* key)
{
    Json out = Json::array();
    for (const Json& c : decodedList(event, key))
        if (c.is_object()) out.push_back(c);
    return out;
}

QString stored(const Json* event, const char* key, const QString& def = QString())
{
    if (!event || !event->is_object() || !event->contains(key) || (*event)[key].is_null()) return def;
    return jsonToString((*event)[key], def);
}
}

EventDraft EventDraft::forEvent(const Json* event, const Json& events)
{
    EventDraft d;
    if (event) d.edited = *event;
    d.numberText = QString::number(event ? EventBook::numberOf(*event) : EventBook::nextEventNumber(events));
    d.title = stored(event, "title");
    d.scene = stored(event, "desp");
    d.processPrompt = stored(event, "processPrompt");
    d.backgroundImage = stored(event, "backgroundImage");
    d.keywords = stored(event, "unlockCondition");
    d.completionPrompt = stored(event, "compeletCondition", EventBook::defaultCompletionText());
    d.unlockType = stored(event, "unlockType", QStringLiteral("none"));
    d.completeType = stored(event, "completeType", QStringLiteral("prompt"));
    if (event) {
        if (d.unlockType == QLatin1String("events")) d.pickedUnlockEvents = pickedFrom(*event, "unlockCondition", events);
        if (d.unlockType == QLatin1String("status")) d.unlockConditions = conditionsFrom(*event, "unlockCondition");
        if (d.completeType == QLatin1String("events")) d.pickedCompleteEvents = pickedFrom(*event, "compeletCondition", events);
        if (d.completeType == QLatin1String("status")) d.completeConditions = conditionsFrom(*event, "compeletCondition");
    }
    return d;
}

bool EventDraft::pickerMatches(const Json& event, const QString& query)
{
    if (query.isEmpty()) return true;
    const QString q = query.toLower();
    return jsonString(event, "title").toLower().contains(q) || jsonString(event, "desp").toLower().contains(q)
        || QString::number(EventBook::numberOf(event)).contains(query);
}

std::vector<int> EventDraft::pickerRows(const Json& events, const QString& query) const
{
    std::vector<int> rows;
    const QString editedId = edited ? idOf(*edited) : QString();
    for (size_t i = 0; i < events.size(); ++i) {
        if (edited && idOf(events[i]) == editedId) continue;
        if (pickerMatches(events[i], query)) rows.push_back(int(i));
    }
    return rows;
}

bool EventDraft::hasOtherEvents(const Json& events) const
{
    const QString editedId = edited ? idOf(*edited) : QString();
    for (const Json& e : events)
        if (!edited || idOf(e) != editedId) return true;
    return false;
}

bool EventDraft::isPicked(const Json& picked, const Json& event)
{
    for (const Json& p : picked)
        if (idOf(p) == idOf(event)) return true;
    return false;
}

void EventDraft::setPicked(Json& picked, const Json& event, bool on)
{
    if (on) {
        picked.push_back(event);
        return;
    }
    Json kept = Json::array();
    for (const Json& p : picked)
        if (idOf(p) != idOf(event)) kept.push_back(p);
    picked = std::move(kept);
}

Json EventDraft::newCondition() { return Json{{"key", ""}, {"op", "eq"}, {"value", ""}}; }

Json EventDraft::build(const Json& events) const
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString n = numberText.trimmed();
    bool ok = integer.match(n).hasMatch();
    const long long number = ok ? n.toLongLong(&ok) : 0;
    if (!ok)
        throw EventDraftRefused(EventDraftRefused::Kind::NumberNotInteger, tx("Event number must be an integer", "事件编号必须是整数"));
    if (title.isEmpty())
        throw EventDraftRefused(EventDraftRefused::Kind::EmptyTitle, tx("Event title cannot be empty", "事件标题不能为空"));
    const std::optional<QString> editedId = edited ? std::optional<QString>(idOf(*edited)) : std::nullopt;
    const int conflict = EventBook::conflictingEvent(events, number, editedId);
    if (conflict >= 0) {
        const QString other = jsonString(events[size_t(conflict)], "title");
        throw EventDraftRefused(EventDraftRefused::Kind::NumberConflict,
                                tx("Number ", "编号 ") + QString::number(number)
                                    + tx(" is used by the following event: ", " 已被以下事件使用: ") + other,
                                other);
    }

    QString unlock = unlockType;
    if (!QStringList{"none", "events", "status", "keywords"}.contains(unlock)) unlock = QStringLiteral("none");
    QString complete = completeType;
    if (!QStringList{"none", "status", "prompt"}.contains(complete)) complete = QStringLiteral("none");

    QString unlockCondition;
    if (unlock == QLatin1String("events")) {
        Json ids = Json::array();
        for (const Json& e : pickedUnlockEvents) ids.push_back(ss(idOf(e)));
        unlockCondition = dumpJson(ids);
    } else if (unlock == QLatin1String("status")) {
        unlockCondition = dumpJson(unlockConditions);
    } else if (unlock == QLatin1String("keywords")) {
        unlockCondition = keywords;
    }
    QString completeCondition;
    if (complete == QLatin1String("status")) completeCondition = dumpJson(completeConditions);
    else if (complete == QLatin1String("prompt")) completeCondition = completionPrompt;

    QString id = edited ? jsonString(*edited, "id") : QString();
    if (id.isEmpty()) id = EventBook::newId();
    Json e = Json::object();
    e["id"] = ss(id);
    e["number"] = number;
    e["title"] = ss(title);
    e["desp"] = ss(scene);
    e["processPrompt"] = ss(processPrompt);
    e["unlockType"] = ss(unlock);
    e["unlockCondition"] = ss(unlockCondition);
    e["completeType"] = ss(complete);
    e["compeletCondition"] = ss(completeCondition);
    e["backgroundImage"] = ss(backgroundImage.trimmed());
    return e;
}

void EventDraft::applyTo(Json& events, const Json& built) const
{
    if (!edited) {
        events.push_back(built);
        return;
    }
    const QString id = idOf(*edited);
    for (Json& e : events) {
        if (idOf(e) == id) {
            e = built;
            return;
        }
    }
}
