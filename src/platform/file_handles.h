// Identity-bound file handles: folders and files reached through open
// descriptors, walked from "/" one component at a time without ever
// following a symbolic link, and names that are created, published and
// removed only relative to those descriptors.
//
// Nothing here replaces an existing name: publishing is a link of exactly
// the open inode or a rename that fails when the target exists. Nothing
// removes a name without first checking that it still denotes the inode
// that was pinned. Linux cannot stop another process from writing to or
// renaming a pinned file; callers repeat their checks immediately before
// each irreversible step. Failures are std::system_error values (a
// FileHandleError for unsafe paths and replaced names); no text here is
// shown to a user as it stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "platform/file_stat.h"

namespace bf::platform {

struct FileIdentity {
    std::uint64_t dev = 0;
    FileIno ino = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class HandleFault {
    link_in_path,   // a component is a symbolic link (ELOOP)
    not_directory,  // a component that must be a folder is something else (ENOTDIR)
    not_regular,    // the file to pin is not a regular file (EINVAL)
    bad_component,  // an empty, ".", ".." or unnamed component (EINVAL)
    replaced,       // the name no longer denotes the pinned inode (ESTALE)
};

// An unsafe path or a replaced name; `path` is the component or file concerned.
class FileHandleError : public std::system_error {
public:
    FileHandleError(HandleFault fault, std::filesystem::path path);
    HandleFault fault() const noexcept { return fault_; }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    HandleFault fault_;
    std::filesystem::path path_;
};

// An open folder (fd) with the open folder it was reached from (parent,
// closed for "/") and its name there.
struct PinnedDirectory {
    base::UniqueFd fd;
    base::UniqueFd parent;
    std::string name;
    std::filesystem::path path;
    FileStat stat;  // when it was opened
};

// An open regular file with its folder and name.
struct PinnedFile {
    base::UniqueFd fd;
    base::UniqueFd parent;
    std::string name;
    std::filesystem::path path;
    FileStat stat;  // when it was pinned

    FileIdentity identity() const { return {stat.dev, stat.ino}; }
};

// `path` must be absolute. Each component is opened with O_NOFOLLOW: a link
// anywhere gives FileHandleError(link_in_path), a file where a folder is
// expected FileHandleError(not_directory); a missing one std::system_error
// (ENOENT).
PinnedDirectory pinned_directory(const std::filesystem::path& path);
// Opens the file read-only without following a link, after checking that
// the name denotes a regular file (a device or pipe is never opened).
PinnedFile pinned_file(const std::filesystem::path& path);
PinnedFile pinned_file_at(const PinnedDirectory& folder, const std::string& name);
// A new file `name` in `folder`, created exclusively (EEXIST when the name
// exists), opened for reading and writing.
PinnedFile create_exclusive(const PinnedDirectory& folder, const std::string& name, unsigned mode);

// The metadata of the pinned file read through its name; none when the name
// no longer denotes the pinned inode (removed, renamed away or replaced).
std::optional<FileStat> pinned_stat(const PinnedFile& file);
// Whether `name` exists in the folder (a link counts; it is not followed).
bool name_exists(const PinnedDirectory& folder, const std::string& name);
// The status-change time of the pinned inode, read through its descriptor
// (statx), whatever became of its name. Every write, truncation, change of
// mode or of times and every new or removed link moves it, and no call but
// a change of the system clock can put it back.
std::int64_t change_time(const PinnedFile& file);
// Whether the name the file was pinned under no longer exists in its folder
// (removed, renamed away, or its folder removed); false when the name exists,
// whatever inode it denotes now.
bool pinned_name_gone(const PinnedFile& file);
// Whether this process may remove the pinned file's name: write and search
// permission on its folder (as the kernel checks them, for the effective
// user) and, in a folder with the sticky bit, owning the file or the
// folder. An immutable file or a read-only mount still refuse at unlinkat.
bool may_remove(const PinnedFile& file);

// Opens `components` below `root`, creating each missing folder one level at
// a time (mkdirat, then openat without following links). Each created
// folder is synced together with its parent before `on_created` is told
// its path, parent first.
PinnedDirectory open_or_create_directories(
    const PinnedDirectory& root, const std::vector<std::string>& components,
    const std::function<void(const std::filesystem::path&)>& on_created);

// Sets access and modification times through the descriptor. Linux has no
// call that sets a birth time.
void restore_dates(const PinnedFile& file, std::int64_t atime_ns, std::int64_t mtime_ns);

// Both throw std::system_error with EEXIST when `name` exists; neither ever
// replaces it. The link names exactly the pinned inode (through
// /proc/self/fd), whatever happened to its first name meanwhile.
void link_pinned(const PinnedFile& file, const PinnedDirectory& folder, const std::string& name);
// renameat2(RENAME_NOREPLACE); where the file system answers EINVAL, a link
// to the new name followed by removing the old one while both still denote
// the same inode.
void rename_without_replace(const PinnedDirectory& from_folder, const std::string& from,
                            const PinnedDirectory& to_folder, const std::string& to);

// Removes the name only while it still denotes `identity`
// (FileHandleError(replaced) otherwise). There is no unlink by descriptor:
// another process that swaps the name in the moment between the check and
// unlinkat is not detected.
void delete_handle(int dirfd, const std::string& name, const FileIdentity& identity, bool directory = false);
void delete_pinned(const PinnedFile& file);
// The folder must be empty.
void delete_pinned(const PinnedDirectory& folder);
// Removes `path` when it is still the file `identity` denotes; a missing
// name is success; a zero inode on either side is refused as replaced.
void remove_identity(const std::filesystem::path& path, const FileIdentity& identity);

// Permission bits (07777) through the descriptor.
void set_mode(const PinnedFile& file, unsigned mode);

// Holds other writers off a file this process has finished writing: its
// writable descriptor is replaced by a read-only one on the same inode,
// which takes a read lease. The lease is granted only while no descriptor
// anywhere has the file open for writing; from then on the first open for
// writing or truncation of the file, through any name, waits until the
// descriptor is closed (at most the system's lease break time, 45 seconds
// by default) and breaks the lease. Returns false, without a lease, on a
// file system that others can write to without opening the file on this
// machine (network and user-space file systems, and any not known to be
// local), where the lease was refused (a writer has the file open, or the
// file system grants none), and where the file could not be reopened (its
// writable descriptor then stays); the file stays pinned either way.
bool hold_off_writers(PinnedFile& file);
// Whether the lease hold_off_writers took is unbroken: nothing has opened
// the file for writing or truncated it since, so its bytes are the ones it
// had then. False when no lease was taken.
bool writers_held_off(const PinnedFile& file);

void sync_file(const PinnedFile& file);
// The folder the file was pinned in.
void sync_parent(const PinnedFile& file);
void sync_directory(const PinnedDirectory& folder);

// Fault-injection seam for the calls that publish, sync and remove; tests
// replace these (keeping the old ones to call through) and restore them
// with reset_file_ops(). Each returns the error of the call or none.
struct FileOps {
    std::function<std::error_code(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags)>
        link;
    std::function<std::error_code(int from_dirfd, const char* from, int to_dirfd, const char* to,
                                  unsigned flags)>
        rename;
    std::function<std::error_code(int fd)> fsync;
    std::function<std::error_code(int dirfd, const char* name, int flags)> unlink;
    std::function<std::error_code(int fd)> read_lease;
};
FileOps& file_ops();
void reset_file_ops();

}  // namespace bf::platform
