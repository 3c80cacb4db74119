#include "core/store/ConfigListMerge.h"

#include <QHash>
#include <QSet>

namespace {
QString idOf(const Json& e)
{
    if (!e.is_object()) return QString();
    const auto it = e.find("id");
    return it != e.end() && it->is_string() ? qs(it->get_ref<const std::string&>()) : QString();
}

QHash<QString, const Json*> index(const Json& list)
{
    QHash<QString, const Json*> out;
    if (!list.is_array()) return out;
    for (const Json& e : list) {
        const QString id = idOf(e);
        if (!id.isEmpty() && !out.contains(id)) out.insert(id, &e);
    }
    return out;
}

bool flagOn(const Json* e, const char* flag)
{
    if (!e || !e->is_object()) return false;
    const auto it = e->find(flag);
    return it != e->end() && it->is_string() && it->get_ref<const std::string&>() == "true";
}
}

Json ConfigListMerge::byId(const Json& base, const Json& mine, const Json& theirs, const char* exclusiveFlag)
{
    const QHash<QString, const Json*> baseIds = index(base), theirIds = index(theirs);
    Json out = Json::array();
    QSet<QString> placed;
    QString flagged; // the entry `mine` turned the flag on
    if (mine.is_array()) {
        for (const Json& e : mine) {
            const QString id = idOf(e);
            if (id.isEmpty()) {
                out.push_back(e);
                continue;
            }
            if (placed.contains(id)) continue;
            const Json* was = baseIds.value(id);
            const Json* now = theirIds.value(id);
            const bool untouched = was && *was == e;
            if (untouched && !now) continue; // removed there
            placed.insert(id);
            // Changed on both sides: the fields changed here win, the others come as stored.
            out.push_back(untouched ? *now : (was && now && was->is_object() && now->is_object()) ? byKey(*was, e, *now) : e);
            if (exclusiveFlag && flagOn(&e, exclusiveFlag) && !flagOn(was, exclusiveFlag)) flagged = id;
        }
    }
    // Added there since the page loaded: kept, after the entry they follow there.
    if (theirs.is_array()) {
        QString previous;
        for (const Json& e : theirs) {
            const QString id = idOf(e);
            if (id.isEmpty()) continue;
            if (!baseIds.contains(id) && !placed.contains(id)) {
                size_t at = 0;
                if (!previous.isEmpty()) {
                    for (size_t i = 0; i < out.size(); ++i)
                        if (idOf(out[i]) == previous) at = i + 1;
                }
                out.insert(out.begin() + std::ptrdiff_t(at), e);
                placed.insert(id);
            }
            if (placed.contains(id)) previous = id;
        }
    }
    if (!flagged.isEmpty()) {
        for (Json& e : out)
            if (flagOn(&e, exclusiveFlag) && idOf(e) != flagged) e[exclusiveFlag] = "false";
    }
    return out;
}

Json ConfigListMerge::byKey(const Json& base, const Json& mine, const Json& theirs)
{
    Json out = theirs.is_object() ? theirs : Json::object();
    const Json empty = Json::object();
    const Json& was = base.is_object() ? base : empty;
    const Json& now = mine.is_object() ? mine : empty;
    for (auto it = now.begin(); it != now.end(); ++it) {
        const auto before = was.find(it.key());
        if (before == was.end() || *before != it.value()) out[it.key()] = it.value();
    }
    for (auto it = was.begin(); it != was.end(); ++it)
        if (!now.contains(it.key())) out.erase(it.key());
    return out;
}
