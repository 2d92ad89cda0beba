/*
 * Opens the state databases and maps a Signature to six consecutive parameters or columns. Both
 * directions go through StoredSignature, so their column offsets must stay in step.
 */
#include "compare/state_database.h"

#include "compare/sqlite_file_identity.h"

namespace bf::compare {

base::SqliteDatabase open_state_database(const std::filesystem::path& path, std::string_view synchronous) {
    // A bare file name has an empty parent path; making it absolute first yields the working
    // directory.
    std::filesystem::create_directories(std::filesystem::absolute(path).parent_path());
    base::SqliteOpenOptions options;
    options.wal = true;
    options.busy_timeout_ms = STATE_BUSY_TIMEOUT_MS;
    base::SqliteDatabase database(path, options);
    database.set_pragma("synchronous", synchronous);
    return database;
}

void bind_signature(base::SqliteStatement& statement, int first, const Signature& signature) {
    const StoredSignature stored = encode_signature(signature);
    statement.bind(first, stored.size);
    statement.bind(first + 1, stored.mtime_ns);
    statement.bind(first + 2, stored.change_ns);
    if (stored.created_ns) {
        statement.bind(first + 3, *stored.created_ns);
    } else {
        // Bound explicitly, so that a reused statement cannot keep the creation time of an earlier
        // row.
        statement.bind_null(first + 3);
    }
    bind_stored(statement, first + 4, stored.dev);
    bind_stored(statement, first + 5, stored.ino);
}

std::optional<Signature> column_signature(const base::SqliteStatement& statement, int first) {
    StoredSignature stored;
    stored.size = statement.column_int64(first);
    stored.mtime_ns = statement.column_int64(first + 1);
    stored.change_ns = statement.column_int64(first + 2);
    // An unknown creation time must stay none; read as a number, NULL would become 0, a real time
    // stamp.
    if (!statement.column_is_null(first + 3)) stored.created_ns = statement.column_int64(first + 3);
    stored.dev = column_stored(statement, first + 4);
    stored.ino = column_stored(statement, first + 5);
    return decode_signature(stored);
}

}  // namespace bf::compare
