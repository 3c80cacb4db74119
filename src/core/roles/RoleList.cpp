/*
 * Orders, searches and updates the JSON array of roles, and picks the newest chat of a role.
 * Saving treats the name as the key: the first role with that name is replaced in place, and
 * dropNamedAlike then removes the others that share it. The save functions change the array
 * directly and return a Placement whose index fits the changed array, so indexes obtained before a
 * save may no longer hold.
 */
#include "core/roles/RoleList.h"

#include "core/roles/RoleConfig.h"

#include <algorithm>
#include <vector>

// Pinned roles come first, then names in code-unit order, so "Zoe" sorts before "adam".
bool RoleList::lessThan(const Json& a, const Json& b)
{
    const bool pa = RoleConfig::isPinned(a);
    const bool pb = RoleConfig::isPinned(b);
    if (pa != pb) return pa;
    // QString's operator< compares UTF-16 code units.
    return RoleConfig::text(a, RoleConfig::kName) < RoleConfig::text(b, RoleConfig::kName);
}

void RoleList::sortRoles(Json& roles)
{
    if (!roles.is_array()) return;
    // The order of lessThan, with each role's key read once rather than at every comparison,
    // and the roles moved, never copied: ten thousand roles sort in a few milliseconds.
    auto& items = roles.get_ref<Json::array_t&>();
    // `at` is the role's position before sorting, which lets the small keys be sorted while the
    // roles stay put.
    struct Key {
        bool pinned;
        QString name;
        size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keys.push_back({RoleConfig::isPinned(items[i]), RoleConfig::text(items[i], RoleConfig::kName), i});
    // Must agree with lessThan. The stable sort keeps roles with equal pin and name in their
    // previous order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.name < b.name;
    });
    Json::array_t sorted;
    sorted.reserve(items.size());
    // Each position occurs in exactly one key, so no role is moved from twice.
    for (const Key& k : keys) sorted.push_back(std::move(items[k.at]));
    items = std::move(sorted);
}

Json RoleList::filterRoles(const Json& roles, const QString& searchText)
{
    if (!roles.is_array()) return Json::array();
    // An empty search returns the list in its given order, nameless roles included. A search of
    // only spaces trims to an empty query instead: it matches every role that has a name, and the
    // result is sorted.
    if (searchText.isEmpty()) return roles;
    const QString query = searchText.trimmed().toLower();
    Json out = Json::array();
    for (const Json& r : roles) {
        if (!r.is_object() || !r.contains(RoleConfig::kName)) continue;
        if (RoleConfig::text(r, RoleConfig::kName).toLower().contains(query)) out.push_back(r);
    }
    sortRoles(out);
    return out;
}

int RoleList::indexOfId(const Json& roles, const QString& id)
{
    if (!roles.is_array()) return -1;
    // The key must exist, since a missing id reads as empty text and would otherwise match an
    // empty `id`.
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i].is_object() && roles[i].contains(RoleConfig::kId) && RoleConfig::text(roles[i], RoleConfig::kId) == id)
            return int(i);
    return -1;
}

int RoleList::indexOfName(const Json& roles, const QString& name)
{
    if (!roles.is_array()) return -1;
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i].is_object() && roles[i].contains(RoleConfig::kName) &&
            RoleConfig::text(roles[i], RoleConfig::kName) == name)
            return int(i);
    return -1;
}

namespace {
// Drops every role but the one at `keep` whose name is `name`; gives the new index of `keep`.
int dropNamedAlike(Json& roles, int keep, const QString& name, int& removed)
{
    // With names A, B, A, A and `keep` 2, the result is B, A: the kept role moves to index 1 and
    // `removed` grows by 2. The answer stays -1 if `keep` is no valid index.
    Json out = Json::array();
    int newIndex = -1;
    for (size_t i = 0; i < roles.size(); ++i) {
        if (int(i) != keep && roles[i].is_object() && roles[i].contains(RoleConfig::kName) &&
            RoleConfig::text(roles[i], RoleConfig::kName) == name) {
            ++removed;
            continue;
        }
        // Taken before the push, when the size of `out` is the slot the role is about to get.
        if (int(i) == keep) newIndex = int(out.size());
        out.push_back(roles[i]);
    }
    roles = std::move(out);
    return newIndex;
}
}

RoleList::Placement RoleList::saveByName(Json& roles, Json role)
{
    if (!roles.is_array()) roles = Json::array();
    Placement p;
    const QString name = RoleConfig::text(role, RoleConfig::kName);
    const int at = indexOfName(roles, name);
    // A new name goes to the front of the list; saveByNameAppending differs only in putting it at
    // the end.
    if (at < 0) {
        roles.insert(roles.begin(), std::move(role));
        p.index = 0;
        p.inserted = true;
        return p;
    }
    const Json& old = roles[size_t(at)];
    // The stored id wins over the one the new record brings, so chats that newestChatFor finds by
    // role id still belong to this role. The pin is likewise kept. Missing or null values leave
    // the new record's own in place.
    for (const char* key : {RoleConfig::kId, RoleConfig::kIsPinned, RoleConfig::kHeaderImage}) {
        if (!old.contains(key) || old[key].is_null()) continue;
        // The conversion to std::string makes this compare the text rather than two pointers.
        if (std::string(key) == RoleConfig::kHeaderImage && role.contains(key) && !RoleConfig::text(role, key).isEmpty())
            continue; // a header picture the new record brings wins
        role[key] = old[key];
    }
    // `old` refers to this same element, so everything taken from it has to be copied before this
    // assignment.
    roles[size_t(at)] = std::move(role);
    p.index = dropNamedAlike(roles, at, name, p.removed);
    return p;
}

RoleList::Placement RoleList::saveByNameAppending(Json& roles, Json role)
{
    if (!roles.is_array()) roles = Json::array();
    // Looking the name up first means saveByName takes its replacing path here and not its
    // insertion at the front.
    if (indexOfName(roles, RoleConfig::text(role, RoleConfig::kName)) >= 0) return saveByName(roles, std::move(role));
    roles.push_back(std::move(role));
    Placement p;
    p.index = int(roles.size()) - 1;
    p.inserted = true;
    return p;
}

RoleList::Placement RoleList::replaceAt(Json& roles, int index, const Json& role, bool dropOthersNamedAlike)
{
    Placement p;
    // An index outside the list changes nothing and returns the Placement as initialized.
    if (!roles.is_array() || index < 0 || index >= int(roles.size())) return p;
    // The record is taken whole: unlike saveByName, no id, pin or header picture is carried over
    // from the old one.
    roles[size_t(index)] = role;
    p.index = index;
    if (dropOthersNamedAlike) p.index = dropNamedAlike(roles, index, RoleConfig::text(role, RoleConfig::kName), p.removed);
    return p;
}

std::optional<Json> RoleList::newestChatFor(const Json& chatSummaries, const QString& roleId)
{
    if (!chatSummaries.is_array()) return std::nullopt;
    std::optional<Json> best;
    QString bestTime;
    for (const Json& c : chatSummaries) {
        if (!c.is_object()) continue;
        auto it = c.find("role");
        if (it == c.end() || !it->is_object()) continue;
        // Requiring the key keeps a chat whose role has no id from matching an empty `roleId`.
        if (jsonString(*it, "id") != roleId || !it->contains("id")) continue;
        const QString t = jsonString(c, "updated_at");
        // Times are compared as text, which gives the right order only when they share one
        // sortable format. On a tie the earlier entry in the list stays. Testing `best` first lets
        // a chat without a time be chosen when nothing better follows.
        if (!best || t > bestTime) {
            best = c;
            bestTime = t;
        }
    }
    return best;
}
