#pragma once
#include "core/common/Json.h"

#include <QString>
#include <optional>

// The rules of the Roles tab's list of `RoleConfig`s: order, search, and how a role handed
// back by the editor takes its place. Kept apart from the page so every caller that stores
// roles by name follows the same rules.
class RoleList {
public:
    // Pinned roles (`is_pinned` exactly "true") first, then by `name` in UTF-16 code-unit
    // order (case-sensitive; a missing name counts as ""). Stable.
    static void sortRoles(Json& roles);
    static bool lessThan(const Json& a, const Json& b);
    // The roles whose name holds the trimmed, lower-cased query, sorted; a copy of the list
    // in its order when the search text is empty. Roles without a name never match a search.
    static Json filterRoles(const Json& roles, const QString& searchText);

    // Position of the first role with that id / name, or -1.
    static int indexOfId(const Json& roles, const QString& id);
    static int indexOfName(const Json& roles, const QString& name);

    struct Placement {
        int index = -1;       // where the role now stands
        bool inserted = false; // true when it went to the front as a new role
        int removed = 0;       // other roles of the same name dropped
    };
    // A created or imported role: it replaces the first stored role of the same name in place,
    // keeping that role's `id`, pin and moments header picture so that its chats and moments
    // stay attached; further roles of that name are dropped. Otherwise it goes to the front.
    static Placement saveByName(Json& roles, Json role);
    // The picture-to-role page's rule: like saveByName, but a role of a new name goes to the end.
    static Placement saveByNameAppending(Json& roles, Json role);
    // An edited role goes back to its own position. When `dropOthersNamedAlike` (the user
    // confirmed overwriting another role of that name), every other role with the same name
    // leaves the list, so no two roles share a name. Nothing happens when `index` is out of range.
    static Placement replaceAt(Json& roles, int index, const Json& role, bool dropOthersNamedAlike);

    // The one-to-one chat to open for a role: among the chat summaries whose `role` is a map
    // with that `id`, the one with the latest `updated_at` (ISO texts compared as they are).
    static std::optional<Json> newestChatFor(const Json& chatSummaries, const QString& roleId);
};
