#include "core/common/CryptoApi.h"

// KIVEL_CRYPTO_SONAME comes from the build (the library it found), for this file alone.
const CryptoApi& CryptoApi::get()
{
    static const DeferredApi<CryptoApi> table(KIVEL_CRYPTO_SONAME, [](DeferredLibrary& library, CryptoApi& api) {
        KIVEL_CRYPTO_FUNCTIONS(KIVEL_DEFERRED_RESOLVE)
        library.resolve("SHA1_Transform", api.SHA1_Transform);
    });
    return table.get();
}
