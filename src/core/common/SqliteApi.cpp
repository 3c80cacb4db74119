#include "core/common/SqliteApi.h"

// KIVEL_SQLITE_SONAME comes from the build (the library it found), for this file alone.
const SqliteApi& SqliteApi::get()
{
    static const DeferredApi<SqliteApi> table(KIVEL_SQLITE_SONAME, [](DeferredLibrary& library, SqliteApi& api) {
        KIVEL_SQLITE_FUNCTIONS(KIVEL_DEFERRED_RESOLVE)
    });
    return table.get();
}
