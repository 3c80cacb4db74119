#pragma once
// libzip, opened at its first use (see DeferredLibrary.h): what reading a backup archive calls.
// Its header stays the source of types and constants.
#include "core/common/DeferredLibrary.h"

#include <zip.h>

#define KIVEL_ZIP_FUNCTIONS(X) \
    X(zip_discard) \
    X(zip_error_fini) \
    X(zip_error_init_with_code) \
    X(zip_error_strerror) \
    X(zip_fclose) \
    X(zip_file_get_external_attributes) \
    X(zip_file_strerror) \
    X(zip_fopen_index) \
    X(zip_fopen_index_encrypted) \
    X(zip_fread) \
    X(zip_get_name) \
    X(zip_get_num_entries) \
    X(zip_open) \
    X(zip_stat_index) \
    X(zip_stat_init) \
    X(zip_strerror)

struct ZipApi {
    KIVEL_ZIP_FUNCTIONS(KIVEL_DEFERRED_FIELD)
    // The table, libzip opened on the first call; throws KivelError when it cannot be.
    static const ZipApi& get();
};
