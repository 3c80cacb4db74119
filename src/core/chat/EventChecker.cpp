/*
 * Turns a chat record and a list of event books into event progress and into readable condition
 * texts. Both synchronous steps take the record by const reference, resolve the bound book through
 * findBound, edit a working copy of its progress and write it back into a copied record, which the
 * caller must keep. Unlocking sets is_unlocked; activation then picks among unlocked, uncompleted
 * events, so it has to run on the record that unlocking returned. Nothing here sets is_complete:
 * testCondition and the model's judgement only return a bool. The text methods read the same
 * stored conditions but never touch progress.
 */
#include "core/chat/EventChecker.h"

#include "core/chat/MarkdownUtils.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/StatusBarExtractor.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/common/JsonInput.h"

#include <QDebug>

namespace {
// Strings come back without quotes, other values as their JSON text: 5 gives "5", true gives
// "true", null gives "null". Ids and status values of mixed kinds can thus be compared as plain
// text.
QString textForm(const Json& v)
{
    if (v.is_string()) return qs(v.get_ref<const std::string&>());
    return qs(v.dump());
}

// Gives a shared null value when the map is not an object or lacks the key, so lookups can be
// chained through missing levels without throwing or inserting. The result is a reference into the
// map and must not outlive it.
const Json& member(const Json& map, const char* key)
{
    static const Json none;
    if (!map.is_object()) return none;
    auto it = map.find(key);
    return it == map.end() ? none : *it;
}

// The fallback also replaces null and values of another kind, but an empty string that is stored
// is returned as it is. Callers that want a default for empty text test isEmpty() themselves.
QString textOr(const Json& map, const char* key, const QString& fallback)
{
    const Json& v = member(map, key);
    return v.is_string() ? qs(v.get_ref<const std::string&>()) : fallback;
}

// Checks the shape the rules rely on; a book that breaks it ends the event step.
void requireShape(const Json& events)
{
    if (!events.is_array()) throw KivelError(QStringLiteral("event book: events is not a list"));
    for (const Json& e : events) {
        if (!e.is_object()) throw KivelError(QStringLiteral("event book: an event is not a map"));
        if (!member(e, "id").is_string()) throw KivelError(QStringLiteral("event book: an event has no text id"));
        // An absent or null number passes; 1.5 or "3" does not. The activation step counts a
        // missing number as 0.
        const Json& n = member(e, "number");
        if (!n.is_null() && !n.is_number_integer()) throw KivelError(QStringLiteral("event book: an event number is not an integer"));
    }
}

// Holds copies, not references: changes to the progress reach a record only through storeProgress.
struct Bound {
    Json book;
    QString bookId;
    Json progress; // working copy: event id -> progress
};

// Gives the bound book with its progress, or nothing when the feature is off, no book matches or
// the matching book has no events. The first book with the id decides, so a later duplicate is not
// looked at. A matching book of the wrong shape throws from requireShape.
std::optional<Bound> findBound(const Json& record, const Json& books)
{
    const Json& data = member(record, "eventData");
    // Only the boolean true enables events; 1 or "true" leaves them off.
    if (!data.is_object() || member(data, "enabled") != Json(true)) return std::nullopt;
    const Json& id = member(data, "eventBookId");
    if (!id.is_string()) return std::nullopt;
    if (!books.is_array()) return std::nullopt;
    for (const Json& b : books) {
        if (!b.is_object() || member(b, "id") != id) continue;
        const Json& events = member(b, "events");
        // Must come before requireShape, which would reject a null list. A book without events is
        // thus no error, just nothing to do.
        if (events.is_null() || (events.is_array() && events.empty())) return std::nullopt;
        requireShape(events);
        Bound bound{b, qs(id.get<std::string>()), Json::object()};
        // Any missing level ends in null, and the progress then stays the empty map: a chat that
        // has not met this book starts with every event locked.
        const Json& progress = member(member(member(data, "eventBooks"), id.get<std::string>().c_str()), "events");
        if (progress.is_object()) bound.progress = progress;
        return bound;
    }
    return std::nullopt;
}

// Expects eventData to be a map already, which findBound has established for the callers here.
// Only the "events" key of this one book is replaced; the progress of other books in the record
// stays.
void storeProgress(Json& record, const QString& bookId, const Json& progress)
{
    Json& data = record["eventData"];
    // Indexing a list, text or number by a string key throws in the JSON library, so a value of
    // the wrong kind is replaced by an empty map first.
    if (!data.contains("eventBooks") || !data["eventBooks"].is_object()) data["eventBooks"] = Json::object();
    Json& entry = data["eventBooks"][ss(bookId)];
    if (!entry.is_object()) entry = Json::object();
    entry["events"] = progress;
}

// Creates the entry when it is absent and keeps the flags of one that is already a map. The
// reference points into the progress, so use it before inserting further entries.
Json& progressOf(Json& progress, const QString& id)
{
    Json& p = progress[ss(id)];
    if (!p.is_object()) p = Json::object();
    return p;
}

// Surrounding spaces are allowed: " 42 " gives 42 and "3.5" gives 3.5. Text with a unit, such as
// "80%", gives nothing, which makes the ordering operators in testCondition fail.
std::optional<double> numeric(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qlonglong i = t.toLongLong(&ok);
    if (ok) return double(i);
    const double d = t.toDouble(&ok);
    if (ok) return d;
    return std::nullopt;
}

// Merges three sources into one flat map of name to value. Status bar keys keep their own names,
// while the others get a prefix: field hp with value 5 on page home becomes "livepage.home.hp" =
// "5". Later sources overwrite equal names, and among notebook rows with the same key the last one
// wins.
Json statusValuesFor(const Json& messages, const Json& livePageData, const Json& rows)
{
    Json values = Json::object();
    if (messages.is_array() && !messages.empty()) {
        const Json bar = StatusBarExtractor::extractFromMessages(messages);
        for (auto it = bar.begin(); it != bar.end(); ++it) values[it.key()] = it.value();
    }
    if (livePageData.is_object()) {
        for (auto page = livePageData.begin(); page != livePageData.end(); ++page) {
            if (!page.value().is_object()) continue;
            for (auto f = page.value().begin(); f != page.value().end(); ++f)
                values["livepage." + page.key() + "." + f.key()] = ss(textForm(f.value()));
        }
    }
    if (rows.is_array()) {
        for (const Json& r : rows) {
            // The contains() tests must precede the indexing, since reading a missing key through
            // a const JSON value is undefined. A row with a null key or value is left out, so a
            // condition sees it as absent.
            if (!r.is_object() || !r.contains("key") || !r.contains("value") || r["key"].is_null() || r["value"].is_null()) continue;
            values[ss("notebook." + textForm(r["key"]))] = ss(textForm(r["value"]));
        }
    }
    return values;
}

// Gives for example "#3 The duel", or the placeholder when no event in the list has the id.
QString eventName(const QString& id, const Json& events)
{
    if (events.is_array())
        for (const Json& e : events)
            if (e.is_object() && textForm(member(e, "id")) == id)
                return QStringLiteral("#") + textForm(member(e, "number")) + QLatin1Char(' ') + textOr(e, "title", QString());
    return QStringLiteral("#? ") + tx("Unknown event", "未命名事件");
}
}

// The progress may be null or lack the name; both read as false.
bool EventChecker::flag(const Json& progress, const char* name)
{
    return member(progress, name) == Json(true);
}

// Applies the same checks as the event steps: none for a disabled or empty book, and a KivelError
// for one of the wrong shape.
std::optional<Json> EventChecker::boundBook(const Json& record, const Json& books)
{
    const auto b = findBound(record, books);
    if (!b) return std::nullopt;
    return b->book;
}

// Compares as text except for gt, lt, gte and lte. With "5.0" stored and 5 as the value, eq fails
// but gte holds.
bool EventChecker::testCondition(const Json& condition, const Json& statusValues)
{
    const QString key = textOr(condition, "key", QString());
    const QString op = textOr(condition, "op", QStringLiteral("eq"));
    std::optional<QString> actual;
    const Json& raw = member(statusValues, ss(key).c_str());
    if (!raw.is_null()) {
        actual = textForm(raw);
        // A value with bars is reduced to its second part, trimmed: "80|75|red" is tested as "75".
        // A value without a bar is not trimmed, so its spaces count in eq.
        if (actual->contains(QLatin1Char('|'))) {
            const QStringList parts = actual->split(QLatin1Char('|'));
            if (parts.size() >= 2) actual = parts[1].trimmed();
        }
    }
    // With no value under the key only "empty" holds. Even neq, notcontains and notempty fail, so
    // a condition on an unknown name does not pass by accident of negation.
    if (!actual) return op == QLatin1String("empty");
    const Json& v = member(condition, "value");
    // A missing value and a stored null both compare as the text "null"; the number 5 compares as
    // "5".
    const QString value = v.is_null() && !(condition.is_object() && condition.contains("value")) ? QStringLiteral("null") : textForm(v);
    if (op == QLatin1String("eq")) return *actual == value;
    if (op == QLatin1String("neq")) return *actual != value;
    if (op == QLatin1String("gt") || op == QLatin1String("lt") || op == QLatin1String("gte") || op == QLatin1String("lte")) {
        const auto a = numeric(*actual);
        const auto b = numeric(value);
        // When either side is not a number all four ordering operators fail, so a false gt does
        // not mean that lte is true.
        if (!a || !b) return false;
        if (op == QLatin1String("gt")) return *a > *b;
        if (op == QLatin1String("lt")) return *a < *b;
        if (op == QLatin1String("gte")) return *a >= *b;
        return *a <= *b;
    }
    if (op == QLatin1String("contains")) return actual->contains(value);
    if (op == QLatin1String("notcontains")) return !actual->contains(value);
    if (op == QLatin1String("empty")) return actual->isEmpty();
    if (op == QLatin1String("notempty")) return !actual->isEmpty();
    // An unknown operator fails the condition, which keeps a status event locked.
    return false;
}

// Goes through the events once and tests those still locked. The result is the record unchanged
// when there is no bound book or nothing unlocks. A condition on other events looks at
// is_complete, which this pass does not set, so one unlock cannot trigger another within the same
// call.
EventChecker::UnlockResult EventChecker::autoUnlockEventsSync(const Json& record, const Json& books, const Json& livePageData,
                                                              const Json& messages, const Json& notebookRows)
{
    UnlockResult result{record, {}};
    auto bound = findBound(record, books);
    if (!bound) return result;
    // Built when the first locked status event is reached and reused for the rest, since its
    // inputs do not change during the loop. Books without such events skip the extraction
    // altogether.
    std::optional<Json> statusValues;
    for (const Json& event : bound->book["events"]) {
        const QString id = textForm(event["id"]);
        const Json current = member(bound->progress, ss(id).c_str());
        if (flag(current, "is_unlocked")) continue;
        const QString type = textOr(event, "unlockType", QStringLiteral("none"));
        bool unlock = false;
        // The try block covers one event, so a condition that cannot be read keeps only that event
        // locked and the others are still tested. A wrong book shape, by contrast, has already
        // thrown in findBound and leaves the method.
        try {
            if (type == QLatin1String("none")) {
                unlock = true;
            } else if (type == QLatin1String("events")) {
                // The condition is a JSON list stored as text, such as ["e1","e2"], and all the
                // events named must be complete. An absent condition reads as an empty list, which
                // unlocks at once.
                const Json list = JsonInput::parse(ss(textOr(event, "unlockCondition", QStringLiteral("[]"))));
                if (!list.is_array()) throw KivelError(QStringLiteral("not a list"));
                unlock = true;
                for (const Json& other : list) {
                    if (!flag(member(bound->progress, ss(textForm(other)).c_str()), "is_complete")) {
                        unlock = false;
                        break;
                    }
                }
            } else if (type == QLatin1String("status")) {
                if (!statusValues) statusValues = statusValuesFor(messages, livePageData, notebookRows);
                // Without any status values the event stays locked, even when its list is empty or
                // asks for "empty"; the condition is not parsed in that case.
                if (!statusValues->empty()) {
                    const Json list = JsonInput::parse(ss(textOr(event, "unlockCondition", QStringLiteral("[]"))));
                    if (!list.is_array()) throw KivelError(QStringLiteral("not a list"));
                    unlock = true;
                    for (const Json& c : list) {
                        if (!c.is_object()) throw KivelError(QStringLiteral("a condition is not a map"));
                        if (!testCondition(c, *statusValues)) {
                            unlock = false;
                            break;
                        }
                    }
                }
            } else if (type == QLatin1String("keywords")) {
                const QString keyword = textOr(event, "unlockCondition", QString());
                // Only the last message is searched, whoever wrote it, and case matters. The empty
                // keyword is excluded because every text contains it.
                if (messages.is_array() && !messages.empty() && !keyword.isEmpty())
                    unlock = textOr(messages.back(), "content", QString()).contains(keyword);
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << "Event" << id << "keeps locked, its unlock condition cannot be read:" << e.what();
            unlock = false;
        }
        // A type that matches no branch also ends here with unlock still false.
        if (!unlock) continue;
        progressOf(bound->progress, id)["is_unlocked"] = true;
        result.unlocked << id;
    }
    // Written back only after a change, so an idle call does not add an eventBooks entry to the
    // record.
    if (!result.unlocked.isEmpty()) storeProgress(result.record, bound->bookId, bound->progress);
    return result;
}

// Keeps the active event when there is exactly one; with none or several it chooses again. Nothing
// is unlocked here, so events must have been unlocked beforehand to be candidates.
EventChecker::ActivationResult EventChecker::autoActivateEventSync(const Json& record, const Json& books)
{
    ActivationResult result{record, std::nullopt};
    auto bound = findBound(record, books);
    if (!bound) return result;
    QStringList active;
    for (auto it = bound->progress.begin(); it != bound->progress.end(); ++it)
        if (it.value().is_object() && flag(it.value(), "is_active")) active << qs(it.key());
    // The single flag is trusted without a look at is_complete or at the book's events. Another
    // event is chosen only once this flag is no longer set.
    if (active.size() == 1) {
        result.activated = active.front();
        return result;
    }
    std::optional<QString> chosen;
    long long lowest = 0;
    for (const Json& event : bound->book["events"]) {
        const QString id = textForm(event["id"]);
        const Json p = member(bound->progress, ss(id).c_str());
        if (!flag(p, "is_unlocked") || flag(p, "is_complete")) continue;
        // An event without a number counts as 0 and so comes before number 1.
        const long long number = member(event, "number").is_number_integer() ? event["number"].get<long long>() : 0;
        // The strict comparison lets the earlier event win a tie: with numbers 3, 1, 1 the second
        // event is chosen.
        if (!chosen || number < lowest) {
            chosen = id;
            lowest = number;
        }
    }
    // With no candidate the record is returned as it was, including several active flags if it had
    // them.
    if (!chosen) return result;
    // Sets the flag on every progress map, true for the chosen one and false for the rest, which
    // restores the rule of one active event. The chosen event surely has an entry, because its
    // is_unlocked flag was read from there.
    for (auto it = bound->progress.begin(); it != bound->progress.end(); ++it)
        if (it.value().is_object()) it.value()["is_active"] = qs(it.key()) == *chosen;
    storeProgress(result.record, bound->bookId, bound->progress);
    result.activated = chosen;
    return result;
}

// The parameters are taken by value because the coroutine suspends at the model call: the copies
// live in its frame, while references could dangle once the caller goes on. The reference to the
// api map below points into the frame's own record.
QCoro::Task<bool> EventChecker::checkPromptTypeEventCompletion(Json record, QString condition, Json event, Json messages,
                                                               std::shared_ptr<AIService> service)
{
    try {
        const Json& api = member(record, "api");
        if (!messages.is_array() || messages.empty() || !api.is_object() || !service) co_return false;
        QString roleName = textOr(member(record, "role"), "name", QString());
        if (roleName.isEmpty()) roleName = tx("Assistant", "助手");
        QString userName = textOr(member(record, "mask"), "name", QString());
        if (userName.isEmpty()) userName = tx("User", "用户");
        condition.replace(QLatin1String("{{char}}"), roleName).replace(QLatin1String("{{user}}"), userName);
        QStringList lines;
        // Takes the last ten messages: 13 give a start of 3. The size test comes first because the
        // unsigned subtraction would wrap around for shorter chats.
        const size_t from = messages.size() > 10 ? messages.size() - 10 : 0;
        for (size_t i = from; i < messages.size(); ++i) {
            const Json& m = messages[i];
            // Every role other than "user" is shown under the character's name, system messages
            // included.
            const QString speaker = textOr(m, "role", QString()) == QLatin1String("user") ? userName : roleName;
            lines << speaker + QStringLiteral(": ") + textOr(m, "content", QString());
        }
        QString title = textOr(event, "title", QString());
        if (title.isEmpty()) title = tx("Unknown event", "未命名事件");
        const QString prompt = PromptTemplates::evalWithTime(PromptTemplates::eventCompletePrompt(),
                                                             {{QStringLiteral("event_title"), title},
                                                              {QStringLiteral("event_desp"), textOr(event, "desp", QString())},
                                                              {QStringLiteral("complete_condition"), condition},
                                                              {QStringLiteral("chat_history"), lines.join(QStringLiteral("\n\n"))}});
        // The summary model is preferred, then the chat model, then a fixed name; an empty text
        // counts as not set.
        QString model = textOr(api, "summaryModel", QString());
        if (model.isEmpty()) model = textOr(api, "chatModel", QString());
        if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");
        AIChatRequest request;
        request.model = model;
        request.messages.push_back(AIMessage{AIMessageRole::system, prompt, std::nullopt});
        auto call = service->createChatCompletion(std::move(request));
        const AIChatResponse reply = co_await std::move(call);
        const Json parsed = JsonInput::tryParse(ss(MarkdownUtils::cleanCodeBlocks(reply.content)));
        // A reply that is not a JSON map with this key counts as not met and leaves no entry in
        // the thinking log.
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("completion_status")) co_return false;
        // Only the boolean true counts; a reply with the text "true" is not met.
        const bool met = parsed["completion_status"] == Json(true);
        const QString reasoning = textOr(parsed, "reasoning", QString());
        ThinkingLog::log(UiLanguage::isChinese()
                                        ? QStringLiteral("事件") + title + QStringLiteral("完成状态: ") + (met ? "true" : "false") + QStringLiteral(", 原因: ") + reasoning
                                        : QStringLiteral("Event ") + title + QStringLiteral(" completed status: ") + (met ? "true" : "false")
                                              + QStringLiteral(", reasoning: ") + reasoning);
        co_return met;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Event completion judgement failed:" << errorText(e);
        co_return false;
    }
}

// A new operator needs a row here as well as a branch in testCondition. An operator without a row
// gets the label of eq, the default used when a condition names none.
QString EventChecker::operatorLabel(const QString& op)
{
    struct Label {
        const char* op;
        const char* en;
        const char* zh;
    };
    static const Label labels[] = {
        {"eq", "Equal to", "等于"},
        {"neq", "Not equal to", "不等于"},
        {"gt", "Greater than", "大于"},
        {"lt", "Less than", "小于"},
        {"gte", "Greater than or equal to", "大于等于"},
        {"lte", "Less than or equal to", "小于等于"},
        {"contains", "Contains", "包含"},
        {"notcontains", "Not contains", "不包含"},
        {"empty", "Empty", "为空"},
        {"notempty", "Not empty", "不为空"},
    };
    for (const Label& l : labels)
        if (op == QLatin1String(l.op)) return tx(l.en, l.zh);
    return tx("Equal to", "等于");
}

// The keyword dragon gives "Unlock Condition: dragon: Keywords match: dragon".
QString EventChecker::unlockConditionLine(const Json& event, const Json& events)
{
    const QString stored = jsonString(event, "unlockCondition");
    return tx("Unlock Condition: ", "解锁条件: ") + (stored.isEmpty() ? QString() : stored + QStringLiteral(": "))
        + getUnlockConditionText(event, events);
}

QString EventChecker::getUnlockConditionText(const Json& event, const Json& events)
{
    return getConditionText(member(event, "unlockCondition"), textOr(event, "unlockType", QStringLiteral("none")), events);
}

QString EventChecker::getCompleteConditionText(const Json& event, const Json& events)
{
    const QString type = textOr(event, "completeType", QStringLiteral("none"));
    // Handled before getConditionText, whose text for "none" speaks of a direct trigger and would
    // be wrong for completion.
    if (type == QLatin1String("none")) return tx("Manual complete", "手动完成，由用户标记");
    // The key is spelled this way in the stored events; correcting it only here would lose their
    // conditions.
    return getConditionText(member(event, "compeletCondition"), type, events);
}

// A condition that is not a string is treated as empty text. Unreadable lists give a parse error
// text instead of an exception, so this can be called on half-edited events.
QString EventChecker::getConditionText(const Json& condition, const QString& type, const Json& events)
{
    const QString text = condition.is_string() ? qs(condition.get<std::string>()) : QString();
    if (type == QLatin1String("none")) return tx("No condition direct trigger", "无需条件，可直接触发");
    if (type == QLatin1String("keywords") || type == QLatin1String("prompt")) {
        const bool keywords = type == QLatin1String("keywords");
        if (text.isEmpty()) return keywords ? tx("No keywords condition", "无关键词条件") : tx("No prompt condition", "无提示词条件");
        // Cut to its first 20 characters, the cut shown: "Both of the followin" reads as a
        // whole text.
        const QString shown = text.size() > 20 ? text.left(20) + QStringLiteral("…") : text;
        return (keywords ? tx("Keywords match: ", "关键词匹配: ") : tx("Prompt recognition: ", "提示词识别: ")) + shown;
    }
    if (type == QLatin1String("events") || type == QLatin1String("status")) {
        const bool isEvents = type == QLatin1String("events");
        // Empty text is read as an empty list, so it shows as having no condition and not as a
        // parse error.
        const Json list = JsonInput::tryParse(ss(text.isEmpty() ? QStringLiteral("[]") : text));
        if (list.is_discarded() || !list.is_array())
            return isEvents ? tx("Complete other events parse error", "完成其他事件（解析错误）") : tx("Status condition parse error", "状态条件解析错误");
        if (isEvents) {
            if (list.empty()) return tx("No other events to select", "没有可选择的其他事件");
            if (list.size() == 1) return tx("Complete event: ", "完成事件: ") + eventName(textForm(list[0]), events);
            return UiLanguage::isChinese() ? QStringLiteral("完成多个事件: ") + QString::number(list.size()) + QStringLiteral("个")
                                           : QStringLiteral("Complete multiple events: ") + QString::number(list.size()) + QStringLiteral(" events");
        }
        if (list.empty()) return tx("No status condition", "无状态条件");
        // Two or more conditions are only counted; a single one is spelled out below.
        if (list.size() >= 2)
            return UiLanguage::isChinese() ? QStringLiteral("满足") + QString::number(list.size()) + QStringLiteral("个状态条件")
                                           : QStringLiteral("Status condition multiple: ") + QString::number(list.size());
        const Json& c = list[0];
        const QString key = textOr(c, "key", QString());
        const QString op = textOr(c, "op", QStringLiteral("eq"));
        // These two operators take no value, so they get a sentence of their own.
        if (op == QLatin1String("empty"))
            return UiLanguage::isChinese() ? QStringLiteral("键") + key + QStringLiteral("为空") : QStringLiteral("Key ") + key + QStringLiteral(" is empty");
        if (op == QLatin1String("notempty"))
            return UiLanguage::isChinese() ? QStringLiteral("键") + key + QStringLiteral("不为空") : QStringLiteral("Key ") + key + QStringLiteral(" is not empty");
        const Json& v = member(c, "value");
        // For example key hp, operator gte and value 50 read "hp Greater than or equal to 50". A
        // missing value leaves the end blank, without the word null.
        return key + QLatin1Char(' ') + operatorLabel(op) + QLatin1Char(' ') + (v.is_null() ? QString() : textForm(v));
    }
    return tx("Unknown condition", "未知条件");
}
