// Identity-bound handles for the transfer and everything that deletes a
// file it created or verified: the descriptor layer of platform/ with the
// system's own failures and messages.
//
// A file is deleted here only through its pin, after checking that its name
// still denotes the pinned inode; never by path alone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "compare/archive_core.h"
#include "core/cancel_flag.h"
#include "core/errors.h"
#include "platform/file_handles.h"

namespace bf::transfer {

using platform::FileIdentity;
using platform::PinnedDirectory;
using platform::PinnedFile;

// The block size of every copy and hash loop.
inline constexpr std::size_t COPY_BUFFER = 4194304;

// The destination name exists; nothing was replaced.
class AlreadyExists : public core::Error {
public:
    explicit AlreadyExists(const std::filesystem::path& path);
    std::string_view name() const noexcept override { return "AlreadyExists"; }
};

// A path that the transfer refuses to use: a link in it, a file where a
// folder belongs, an unacceptable component, a file that is not regular.
class UnsafePath : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "UnsafePath"; }
};

// A verification that failed (hash, size, dates) or a file that may not be
// removed because its name now denotes another file.
class TransferFailed : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "TransferFailed"; }
};

// Each throws UnsafePath, TransferFailed (a replaced name) or
// std::system_error (a missing file, an operating-system failure).
PinnedFile pinned_file(const std::filesystem::path& path);
PinnedFile pinned_file_at(const PinnedDirectory& folder, const std::string& name);
PinnedDirectory pinned_directory(const std::filesystem::path& path);
void delete_pinned(const PinnedFile& file);
void delete_handle(int dirfd, const std::string& name, const FileIdentity& identity);
// A missing file is success.
void remove_identity(const std::filesystem::path& path, const FileIdentity& identity);
// Access and modification times; Linux cannot set a birth time.
void restore_dates(const PinnedFile& file, const compare::Entry& entry);
// Whether the pinned file, still under its name, is the scanned file with
// its size and modification time; the birth time counts only when both the
// entry and the file system know it. Status-change time is left out: making
// a link or restoring dates changes it.
bool matches_entry(const PinnedFile& file, const compare::Entry& entry);
// Lower-case SHA-256 of the whole pinned file, read from its start in
// COPY_BUFFER blocks; Cancelled before a block once the flag is set.
std::string hash_pinned(const PinnedFile& file, const core::CancelFlag& cancel);

// Reads a pinned file from its start in blocks of up to COPY_BUFFER bytes,
// throwing Cancelled before a block once the flag is set. Every reader of a
// thread fills the same buffer, allocated once and never cleared, so that
// a transfer does not allocate and zero 4 MiB for each pass over each
// file: a block is valid until the next read, and a thread reads one file
// at a time.
class BlockReader {
public:
    BlockReader(const PinnedFile& file, const core::CancelFlag& cancel);
    // Empty at the end of the file.
    std::string_view next();

private:
    const PinnedFile& file_;
    const core::CancelFlag& cancel_;
};

// Named points of a transfer and its undo at which the crash tests stop
// the process, as a power loss or `kill -9` would there. The hook is none
// unless a test sets it (like platform::file_ops()); the run itself never
// sets it.
namespace stop_point {
// The file's journal row is begun (PREPARED), nothing created yet.
inline constexpr std::string_view AFTER_BEGIN = "after_begin";
// A temporary copy exists under its recorded name, still empty.
inline constexpr std::string_view TEMPORARY_CREATED = "temporary_created";
// The temporary holds the verified, synced copy; it has no public name yet.
inline constexpr std::string_view COPY_VERIFIED = "copy_verified";
// The destination name exists (a link or the renamed copy); nothing has
// journaled it yet.
inline constexpr std::string_view PUBLISHED = "published";
// In the run's hook, before and after the journal records the publication.
inline constexpr std::string_view BEFORE_PUBLISHED = "before_published";
inline constexpr std::string_view AFTER_PUBLISHED = "after_published";
// The source's name is removed; the row is not complete yet.
inline constexpr std::string_view SOURCE_REMOVED = "source_removed";
// After the last file, before the session is finished.
inline constexpr std::string_view BEFORE_FINISH = "before_finish";
}  // namespace stop_point

using StopHook = std::function<void(std::string_view point)>;
StopHook& stop_hook();
inline void at_stop_point(std::string_view point) {
    if (const StopHook& hook = stop_hook()) hook(point);
}

namespace detail {
[[noreturn]] void throw_handle_error(const platform::FileHandleError& error);
}

// Runs `action` with the descriptor layer's unsafe paths and replaced names
// turned into UnsafePath and TransferFailed.
template <typename Action>
decltype(auto) with_handle_errors(Action&& action) {
    try {
        return action();
    } catch (const platform::FileHandleError& error) {
        detail::throw_handle_error(error);
    }
}

}  // namespace bf::transfer
