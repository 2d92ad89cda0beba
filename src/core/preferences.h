// The settings store: a forgiving read, an atomic write of any small JSON
// state file, and a locked read-merge-write of settings.json that never
// loses a damaged file without keeping a copy of it.
//
// It never keeps settings in memory: every read goes to the file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "base/strict_json.h"

namespace bf::core {

using base::Json;

// The JSON object in the file; an empty object when the file is missing,
// unreadable, not valid UTF-8 JSON, holds a non-finite number or holds
// anything but an object. Never throws.
Json read_settings(const std::filesystem::path& path);

// Atomically replaces the file with the JSON text of `value` (2-space
// indent, UTF-8 as is, one final line feed). Throws base::JsonError for a
// value that cannot be represented and std::system_error when the file
// system refuses; the previous file is then untouched and no temporary
// file is left behind.
void write_json(const std::filesystem::path& path, const Json& value);

// The same atomic replacement for a small text file (the crash log).
void write_text_atomic(const std::filesystem::path& path, std::string_view text);

// Saves `bytes` unchanged to a new file beside `target` named the target's
// name + `infix` + random digits + ".bak", written, forced to disk and
// with its folder synced before it returns; never opens an existing file.
// Throws std::system_error. Returns the backup's path.
std::filesystem::path write_backup_copy(const std::filesystem::path& target, std::string_view bytes,
                                        std::string_view infix = ".");

// Merges the top-level keys of `changes` (an object) into the stored
// settings object, writes it and returns the result. A damaged file is
// first saved byte for byte as "<name>.invalid.<random>.bak" beside it.
// Serialised process-wide by one re-entrant lock.
Json update_settings(const std::filesystem::path& path, const Json& changes);

// A sharing violation: Windows errors 32 and 33 (kept for injected faults)
// and, on Linux, EBUSY and ETXTBSY.
const std::error_category& windows_error_category();
bool is_sharing_violation(const std::error_code& error);

// Runs `attempt` up to 6 times while it fails with a sharing violation,
// pausing min(0.02 * 2^n, 0.2) s after failed attempt n. Any other error,
// and the sixth failure, is returned.
std::error_code with_sharing_retry(const std::function<std::error_code()>& attempt);

// Fault-injection seam for the atomic writer's rename and delete; tests
// replace these and restore them with reset_atomic_write_ops().
struct AtomicWriteOps {
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<std::error_code(const std::filesystem::path& path)> remove;
};
AtomicWriteOps& atomic_write_ops();
void reset_atomic_write_ops();

}  // namespace bf::core
