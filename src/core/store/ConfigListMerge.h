#pragma once
#include "core/common/Json.h"

// A page that keeps a configuration list (roles, API configurations, masks) or map (prompt
// overrides) in memory and writes it back whole would put back what it loaded over what
// another process stored meanwhile. These merges keep both: `base` is what the page loaded,
// `mine` what it holds now, `theirs` what is stored now. The page's own changes (entries it
// added, edited, removed or moved) win, field by field in an entry edited on both sides; an
// entry the page did not touch comes as stored now, and one added there (or removed there)
// stays added (or removed).
class ConfigListMerge {
public:
    ConfigListMerge() = delete;
    // Lists of objects told apart by their "id" text; entries without one are taken from `mine`.
    // `exclusiveFlag` (e.g. "isActive"): when `mine` turned it "true" on an entry, the other
    // entries of the result hold "false", so at most one is set as before.
    static Json byId(const Json& base, const Json& mine, const Json& theirs, const char* exclusiveFlag = nullptr);
    // Objects, key by key.
    static Json byKey(const Json& base, const Json& mine, const Json& theirs);
};
