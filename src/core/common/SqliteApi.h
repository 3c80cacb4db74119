#pragma once
// SQLite, opened at its first use (see DeferredLibrary.h): the first database read comes after
// the first window is painted. Its header stays the source of types and constants.
#include "core/common/DeferredLibrary.h"

#include <sqlite3.h>

#define KIVEL_SQLITE_FUNCTIONS(X) \
    X(sqlite3_backup_finish) \
    X(sqlite3_backup_init) \
    X(sqlite3_backup_step) \
    X(sqlite3_bind_blob64) \
    X(sqlite3_bind_double) \
    X(sqlite3_bind_int64) \
    X(sqlite3_bind_null) \
    X(sqlite3_bind_parameter_count) \
    X(sqlite3_bind_text64) \
    X(sqlite3_busy_handler) \
    X(sqlite3_changes) \
    X(sqlite3_clear_bindings) \
    X(sqlite3_close_v2) \
    X(sqlite3_column_bytes) \
    X(sqlite3_column_count) \
    X(sqlite3_column_double) \
    X(sqlite3_column_int64) \
    X(sqlite3_column_name) \
    X(sqlite3_column_text) \
    X(sqlite3_column_type) \
    X(sqlite3_db_config) \
    X(sqlite3_db_filename) \
    X(sqlite3_errmsg) \
    X(sqlite3_errstr) \
    X(sqlite3_exec) \
    X(sqlite3_extended_result_codes) \
    X(sqlite3_finalize) \
    X(sqlite3_free) \
    X(sqlite3_get_autocommit) \
    X(sqlite3_interrupt) \
    X(sqlite3_last_insert_rowid) \
    X(sqlite3_open_v2) \
    X(sqlite3_prepare_v2) \
    X(sqlite3_reset) \
    X(sqlite3_step)

struct SqliteApi {
    KIVEL_SQLITE_FUNCTIONS(KIVEL_DEFERRED_FIELD)
    // The table, SQLite opened on the first call; throws KivelError when it cannot be.
    static const SqliteApi& get();
};
