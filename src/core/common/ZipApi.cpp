#include "core/common/ZipApi.h"

// KIVEL_ZIP_SONAME comes from the build (the library it found), for this file alone.
const ZipApi& ZipApi::get()
{
    static const DeferredApi<ZipApi> table(KIVEL_ZIP_SONAME, [](DeferredLibrary& library, ZipApi& api) {
        KIVEL_ZIP_FUNCTIONS(KIVEL_DEFERRED_RESOLVE)
    });
    return table.get();
}
