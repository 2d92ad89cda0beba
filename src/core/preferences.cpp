/*
 * Reads, merges and replaces small state files so that the target name holds either the old or the
 * complete new content. update_settings holds the process lock while it backs up a damaged file,
 * reads the stored object, merges the changes and passes the result to write_json. That goes
 * through write_text_atomic, which writes a synced temporary file beside the target and renames it
 * into place. The rename and delete are replaceable operations that return error codes, which the
 * retry loop inspects.
 */
#include "core/preferences.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "base/file_io.h"
#include "base/random_hex.h"

namespace bf::core {
namespace fs = std::filesystem;

namespace {

constexpr int SHARING_ATTEMPTS = 6;
constexpr int TEMP_NAME_ATTEMPTS = 16;
constexpr std::size_t TEMP_RANDOM_DIGITS = 12;

class WindowsErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return "Windows error " + std::to_string(code); }
};

std::error_code errno_code() { return {errno, std::system_category()}; }

AtomicWriteOps real_ops() {
    return {
        [](const fs::path& from, const fs::path& to) {
            return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : errno_code();
        },
        [](const fs::path& path) {
            return ::unlink(path.c_str()) == 0 ? std::error_code{} : errno_code();
        },
    };
}

// Creates a new file beside `target` named target's name + infix + random
// digits + suffix; never opens an existing file.
base::UniqueFd create_sibling(const fs::path& target, std::string_view infix, std::string_view suffix,
                              fs::path& created) {
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        fs::path candidate = target;
        candidate += std::string(infix) + base::random_hex(TEMP_RANDOM_DIGITS) + std::string(suffix);
        // O_EXCL makes open fail with EEXIST when the name is taken, and only then is another name
        // tried. Mode 0600 limits the file to its owner, and a temporary file carries that mode to
        // the target when renamed.
        base::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd) {
            // Set only once the file exists, so an empty path tells write_text_atomic that there
            // is nothing to delete.
            created = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            throw std::system_error(errno_code(), "cannot create " + candidate.string());
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no free name beside " + target.string());
}

// Written, flushed and forced to disk before the caller goes on.
void write_synced_sibling(const fs::path& target, std::string_view infix, std::string_view suffix,
                          std::string_view bytes, fs::path& created) {
    base::UniqueFd fd = create_sibling(target, infix, suffix, created);
    base::write_all(fd.get(), bytes, created);
    base::fsync_fd(fd.get(), created);
    // release() gives up ownership first, so the descriptor is not closed twice; close is checked
    // because it can report a late write error.
    if (::close(fd.release()) != 0) throw std::system_error(errno_code(), "cannot close " + created.string());
}

fs::path parent_or_dot(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Why a stored settings text is not a usable object, or nothing when it is.
bool is_settings_object(std::string_view bytes) {
    try {
        // The same tests as in read_settings: a text which that function would turn into an empty
        // object is one update_settings must back up.
        Json value = base::parse_json_strict(bytes);
        return value.is_object() && !base::json_has_non_finite(value);
    } catch (const base::JsonError&) {
        return false;
    }
}

std::recursive_mutex& settings_lock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace

const std::error_category& windows_error_category() {
    // Error categories compare by address, so the check in is_sharing_violation needs this single
    // object.
    static const WindowsErrorCategory category;
    return category;
}

bool is_sharing_violation(const std::error_code& error) {
    // The number means nothing without its category: 32 is a sharing violation here but EPIPE in
    // the system category on Linux.
    if (error.category() == windows_error_category()) return error.value() == 32 || error.value() == 33;
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.value() == EBUSY || error.value() == ETXTBSY;
    return false;
}

std::error_code with_sharing_retry(const std::function<std::error_code()>& attempt) {
    std::error_code error;
    for (int n = 0; n < SHARING_ATTEMPTS; ++n) {
        error = attempt();
        if (!error || !is_sharing_violation(error) || n == SHARING_ATTEMPTS - 1) return error;
        // The pauses are 0.02, 0.04, 0.08, 0.16 and 0.2 s (0.32 capped), so six failures sleep
        // about 0.5 s in all.
        double pause = std::min(0.02 * std::pow(2.0, n), 0.2);
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
    return error;
}

AtomicWriteOps& atomic_write_ops() {
    static AtomicWriteOps ops = real_ops();
    return ops;
}

void reset_atomic_write_ops() { atomic_write_ops() = real_ops(); }

Json read_settings(const fs::path& path) {
    try {
        Json value = base::parse_json_strict(base::read_file(path));
        if (value.is_object() && !base::json_has_non_finite(value)) return value;
    } catch (...) {
        // Unreadable or damaged settings never stop anything: defaults apply.
    }
    return Json::object();
}

void write_json(const fs::path& path, const Json& value) {
    // Serialised first, so a value that cannot be written touches no file.
    write_text_atomic(path, base::dump_json_pretty(value) + "\n");
}

void write_text_atomic(const fs::path& path, std::string_view text) {
    fs::path directory = parent_or_dot(path);
    fs::create_directories(directory);

    fs::path temporary;
    // The failure is held back so that the temporary file is removed on both paths, then rethrown;
    // an error code from that removal is ignored.
    std::exception_ptr failure;
    try {
        write_synced_sibling(path, ".", ".tmp", text, temporary);
        // The content is on disk before it gets the target's name, so a crash
        // leaves either the old file or the complete new one.
        std::error_code renamed = with_sharing_retry([&] { return atomic_write_ops().rename(temporary, path); });
        if (renamed) throw std::system_error(renamed, "cannot replace " + path.string());
        // Syncing the folder makes the rename itself last through a crash, which syncing the file
        // does not cover.
        base::fsync_directory(directory);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!temporary.empty()) {
        // After a successful rename the temporary name no longer exists.
        with_sharing_retry([&] { return atomic_write_ops().remove(temporary); });
    }
    if (failure) std::rethrow_exception(failure);
}

fs::path write_backup_copy(const fs::path& target, std::string_view bytes, std::string_view infix) {
    fs::path backup;
    write_synced_sibling(target, infix, ".bak", bytes, backup);
    base::fsync_directory(parent_or_dot(target));
    return backup;
}

Json update_settings(const fs::path& path, const Json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("settings changes must be a JSON object");
    std::lock_guard guard(settings_lock());

    std::error_code status_error;
    // symlink_status does not follow links, so a dangling link also counts as existing. If
    // read_file throws, the update ends with the file not replaced.
    if (fs::exists(fs::symlink_status(path, status_error))) {
        std::string raw = base::read_file(path);
        if (!is_settings_object(raw)) {
            // A damaged file is kept byte for byte before it is replaced.
            write_backup_copy(path, raw, ".invalid.");
        }
    }

    Json settings = read_settings(path);
    // A key's whole value is replaced, with no deeper merge: {"b":{"x":1}} changed by
    // {"b":{"y":2}} gives {"b":{"y":2}}, and a null is stored as null.
    for (const auto& [key, value] : changes.items()) settings[key] = value;
    write_json(path, settings);
    return settings;
}

}  // namespace bf::core
