/*
 * Brings stored prompt records to the current form, reads their fields with defaults, and picks
 * those that go into a request. load() migrates the list and writes it back when something
 * changed. For a request, the ids enabled in a chat record go with the prompts through takesPart,
 * and the accepted ones become messages, either relative or placed at a depth in the chat history.
 * The functions keep no state between calls; they work on the JSON they are given.
 */
#include "core/prompt/InjectedPrompt.h"

#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"

#include <QDebug>
#include <cmath>

namespace {
// An empty result means the value is not an old one, and migrate() then leaves it alone. The same
// holds for legacyPosition.
QString legacyStatus(const QString& v)
{
    if (v == QString::fromUtf8("全局启用")) return QStringLiteral("global");
    if (v == QString::fromUtf8("手动启用")) return QStringLiteral("manual");
    if (v == QString::fromUtf8("停用")) return QStringLiteral("disabled");
    return QString();
}

QString legacyPosition(const QString& v)
{
    if (v == QString::fromUtf8("相对")) return QStringLiteral("relative");
    if (v == QString::fromUtf8("绝对")) return QStringLiteral("absolute");
    // Older versions wrote the chat history both ways; one migration serves every reader.
    if (v == QString::fromUtf8("聊天记录") || v == QString::fromUtf8("聊天历史")) return QStringLiteral("chat_history");
    return QString();
}

// A record that is no object, a missing key and a null all give the default.
QString text(const Json& p, const char* key, const char* def)
{
    if (!p.is_object()) return QString::fromLatin1(def);
    auto it = p.find(key);
    if (it == p.end() || it->is_null()) return QString::fromLatin1(def);
    return jsonToString(*it, QString::fromLatin1(def));
}
}

QString InjectedPrompt::allName() { return tx("All", "全部"); }

// Running it on an already migrated record changes nothing, which lets load() detect by comparison
// whether a save is needed.
Json InjectedPrompt::migrate(const Json& record)
{
    Json out = record;
    if (!out.is_object()) return out;
    if (auto it = out.find("enableStatus"); it != out.end() && it->is_string()) {
        const QString m = legacyStatus(qs(it->get<std::string>()));
        if (!m.isEmpty()) *it = ss(m);
    }
    if (auto it = out.find("position"); it != out.end() && it->is_string()) {
        const QString m = legacyPosition(qs(it->get<std::string>()));
        if (!m.isEmpty()) *it = ss(m);
    }
    // A missing value is what the page shows and the editor starts from; stored, it is also
    // what the request carries, so the three agree.
    for (const auto& [key, def] : {std::pair{"enableStatus", "global"}, {"position", "relative"}, {"role", "system"}}) {
        auto it = out.find(key);
        // Only a missing or null value is filled in; an unknown one stays as stored.
        if (it == out.end() || it->is_null()) out[key] = def;
    }
    auto d = out.find("depth");
    if (d == out.end() || d->is_null()) {
        // Depth 1 is the end of the history, as insertionIndex shows.
        out["depth"] = 1;
    } else if (d->is_string()) {
        bool ok = false;
        const int v = qs(d->get<std::string>()).trimmed().toInt(&ok);
        // " 3 " becomes the number 3. A text that is no integer stays, and depth() then finds
        // none, so such a chat history prompt is not sent.
        if (ok) *d = v;
    }
    return out;
}

Json InjectedPrompt::load(StorageService& storage)
{
    const Json stored = storage.getInjectedPrompts();
    Json migrated = Json::array();
    bool changed = false;
    for (const Json& p : stored) {
        Json m = migrate(p);
        changed = changed || m != p;
        migrated.push_back(std::move(m));
    }
    // A failed save is only logged: the caller still gets the migrated list, and the next load
    // tries again.
    if (changed && !storage.saveInjectedPrompts(migrated))
        qWarning() << "InjectedPrompt - saving the migrated prompts failed";
    return migrated;
}

QString InjectedPrompt::status(const Json& p) { return text(p, "enableStatus", "global"); }
QString InjectedPrompt::role(const Json& p) { return text(p, "role", "system"); }
QString InjectedPrompt::position(const Json& p) { return text(p, "position", "relative"); }
QString InjectedPrompt::group(const Json& p) { return text(p, "group", "").trimmed(); }

std::optional<int> InjectedPrompt::depth(const Json& p)
{
    if (!p.is_object()) return std::nullopt;
    auto it = p.find("depth");
    if (it == p.end()) return std::nullopt;
    // Integers beyond the int range become the nearest limit instead of wrapping.
    if (it->is_number_integer()) return int(std::clamp<long long>(it->get<long long>(), INT_MIN, INT_MAX));
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        // The fraction is cut toward zero, so 2.9 gives 2 and 0.5 gives 0. The clamp comes before
        // the cast because converting an out-of-range double to int is undefined.
        return int(std::clamp(std::trunc(v), double(INT_MIN), double(INT_MAX)));
    }
    return std::nullopt;
}

// Cycles global, manual, disabled and back; an unknown status also goes to global, so the cycle
// can always be entered.
QString InjectedPrompt::nextStatus(const QString& s)
{
    if (s == QLatin1String("global")) return QStringLiteral("manual");
    if (s == QLatin1String("manual")) return QStringLiteral("disabled");
    return QStringLiteral("global");
}

QString InjectedPrompt::nextRole(const QString& r)
{
    if (r == QLatin1String("system")) return QStringLiteral("user");
    if (r == QLatin1String("user")) return QStringLiteral("assistant");
    return QStringLiteral("system");
}

QString InjectedPrompt::statusLabel(const QString& s)
{
    if (s == QLatin1String("global")) return tx("Global", "全局启用");
    if (s == QLatin1String("manual")) return tx("Manual", "手动启用");
    if (s == QLatin1String("disabled")) return tx("Disabled", "停用");
    return s;
}

QString InjectedPrompt::roleLabel(const QString& r)
{
    if (r == QLatin1String("system")) return QStringLiteral("System");
    if (r == QLatin1String("user")) return QStringLiteral("User");
    if (r == QLatin1String("assistant")) return QStringLiteral("Assistant");
    return r;
}

// A position without a label here, such as "absolute", is shown as its stored value.
QString InjectedPrompt::positionLabel(const QString& p)
{
    if (p == QLatin1String("relative")) return tx("Relative", "相对");
    if (p == QLatin1String("chat_history")) return tx("Chat History", "聊天记录");
    return p;
}

// Any missing or wrongly typed level gives an empty list, so no manual prompt is enabled by a
// damaged record.
QStringList InjectedPrompt::enabledIds(const Json& chatRecord)
{
    QStringList out;
    if (!chatRecord.is_object()) return out;
    auto config = chatRecord.find("config");
    if (config == chatRecord.end() || !config->is_object()) return out;
    auto ids = config->find("enabledPromptIds");
    if (ids == config->end() || !ids->is_array()) return out;
    for (const Json& id : *ids)
        if (!id.is_null()) out << jsonToString(id);
    return out;
}

Json InjectedPrompt::withEnabledIds(const Json& chatRecord, const QStringList& ids)
{
    // Other keys of the record and its config are kept. A record or config that is no object is
    // replaced by an empty one, as a key lookup on, say, an array would throw.
    Json out = chatRecord.is_object() ? chatRecord : Json::object();
    if (!out.contains("config") || !out["config"].is_object()) out["config"] = Json::object();
    Json list = Json::array();
    for (const QString& id : ids) list.push_back(ss(id));
    out["config"]["enabledPromptIds"] = std::move(list);
    return out;
}

// Reads the field directly and not through status(), whose default "global" would let a record
// without a status in.
bool InjectedPrompt::takesPart(const Json& p, const QStringList& enabledIds)
{
    if (!p.is_object()) return false;
    auto it = p.find("enableStatus");
    if (it == p.end() || !it->is_string()) return false; // a missing status never takes part
    const QString s = qs(it->get<std::string>());
    if (s == QLatin1String("global")) return true;
    if (s != QLatin1String("manual")) return false;
    auto id = p.find("id");
    // Ids on both sides pass through jsonToString, so they are compared in the same text form.
    return id != p.end() && !id->is_null() && enabledIds.contains(jsonToString(*id));
}

namespace {
// Keeps the order of the prompt list. A position other than the two tested below, such as
// "absolute", matches neither call and yields no message.
QList<InjectedPrompt::Message> messagesAt(const Json& prompts, const QStringList& enabledIds, bool history)
{
    QList<InjectedPrompt::Message> out;
    if (!prompts.is_array()) return out;
    for (const Json& p : prompts) {
        if (!InjectedPrompt::takesPart(p, enabledIds)) continue;
        const QString content = jsonString(p, "content");
        if (content.isEmpty()) continue;
        auto pos = p.find("position");
        if (pos == p.end() || !pos->is_string()) continue; // no position: never sent
        const QString position = qs(pos->get<std::string>());
        // A missing role becomes "system"; the depth stays 0 for relative messages, which do not
        // use it.
        InjectedPrompt::Message m{InjectedPrompt::role(p), content, 0};
        if (!history && position == QLatin1String("relative")) {
            out << m;
        } else if (history && position == QLatin1String("chat_history")) {
            const auto d = InjectedPrompt::depth(p);
            // Depth counts from 1, so a prompt without a usable depth, or with 0 or less, is left
            // out.
            if (!d || *d < 1) continue;
            m.depth = *d;
            out << m;
        }
    }
    return out;
}
}

QList<InjectedPrompt::Message> InjectedPrompt::relativeMessages(const Json& prompts, const QStringList& enabledIds)
{
    return messagesAt(prompts, enabledIds, false);
}

QList<InjectedPrompt::Message> InjectedPrompt::chatHistoryMessages(const Json& prompts, const QStringList& enabledIds)
{
    return messagesAt(prompts, enabledIds, true);
}

int InjectedPrompt::insertionIndex(int historySize, int depth)
{
    // With 10 history messages, depth 1 gives 10 (after the last), depth 3 gives 8, and depth 20
    // gives -9, raised to 0. The max keeps the upper limit from falling below the lower one, which
    // std::clamp requires.
    return std::clamp(historySize - (depth - 1), 0, std::max(historySize, 0));
}
