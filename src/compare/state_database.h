// The comparison's own SQLite state files (the hash cache and the
// incremental index): write-ahead logging, a 30-second busy time-out and the
// requested synchronous level, with the folder created when missing, and
// the one column layout of a stat signature in them. Other processes may
// open the same files at the same time; WAL and the time-out arbitrate
// between them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/sqlite_db.h"
#include "compare/archive_core.h"

namespace bf::compare {

inline constexpr int STATE_BUSY_TIMEOUT_MS = 30000;

// `synchronous` is "NORMAL" or "FULL". Throws base::SqliteError or
// std::filesystem::filesystem_error.
base::SqliteDatabase open_state_database(const std::filesystem::path& path, std::string_view synchronous);

// The six columns size, mtime_ns, change_ns, created_ns (nullable), dev and
// ino (identity-encoded), bound from parameter `first` or read from column
// `first` on. Reading throws InvalidIdentity for a stored value that is not
// a valid identity, and gives none for a signature no file can have (see
// decode_signature), which therefore matches no file.
void bind_signature(base::SqliteStatement& statement, int first, const Signature& signature);
std::optional<Signature> column_signature(const base::SqliteStatement& statement, int first);

}  // namespace bf::compare
