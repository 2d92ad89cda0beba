/*
 * Opens files and folders by descriptor and keeps the parent's descriptor beside them, so that
 * later steps act on what was opened and not on a path looked up anew. pinned_directory walks down
 * from the root with descend, one component at a time and without following links, and the other
 * functions build on the handles this gives. Every removal goes through unlink_checked, which
 * compares the inode before the name goes. Linking, renaming, syncing, unlinking and leasing run
 * through the one table behind file_ops. System errors arrive as std::system_error, and unexpected
 * states of a path as its subclass FileHandleError.
 */
#include "platform/file_handles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace bf::platform {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW covers only the last component of a path, which is enough here because descend opens
// a single component each time. O_CLOEXEC keeps the descriptors out of programs started with exec.
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Gives each fault an errno value, so a caller that looks only at the code of a std::system_error
// still gets a meaningful one. Faults without a case, such as bad_component and not_regular,
// become EINVAL.
int fault_errno(HandleFault fault) {
    switch (fault) {
        case HandleFault::link_in_path:
            return ELOOP;
        case HandleFault::not_directory:
            return ENOTDIR;
        case HandleFault::replaced:
            return ESTALE;
        default:
            return EINVAL;
    }
}

// Reads errno, so it must directly follow the system call whose result it receives.
std::error_code last_error(int result) {
    return result == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

FileOps real_ops() {
    FileOps ops;
    ops.link = [](int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
        return last_error(::linkat(from_dirfd, from, to_dirfd, to, flags));
    };
    ops.rename = [](int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned flags) {
        return last_error(::renameat2(from_dirfd, from, to_dirfd, to, flags));
    };
    ops.fsync = [](int fd) { return last_error(::fsync(fd)); };
    ops.unlink = [](int dirfd, const char* name, int flags) {
        return last_error(::unlinkat(dirfd, name, flags));
    };
    ops.read_lease = [](int fd) { return last_error(::fcntl(fd, F_SETLEASE, F_RDLCK)); };
    return ops;
}

// File systems whose every writer is a process of this machine, which a
// lease therefore holds off. On a network or user-space file system another
// machine, or the daemon that serves it, writes without opening the file
// here.
bool only_local_writers(int fd) {
    constexpr unsigned long NTFS3_SUPER_MAGIC = 0x7366746e;
    struct statfs info {};
    // A file system that cannot be identified counts as one with outside writers, so no lease is
    // tried on it.
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case NTFS3_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void throw_errno(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Allows exactly one path component. A slash would make the *at calls walk through folders that
// were never checked, and ".." would leave the pinned folder.
void check_name(const std::string& name, const fs::path& path) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw FileHandleError(HandleFault::bad_component, path);
    }
}

// The name under which the system opens a descriptor's own file again.
std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A negative descriptor gives an empty handle and no error, because the root folder has no parent
// to copy. The lower bound of 3 keeps the copy off the numbers of the standard streams.
base::UniqueFd duplicate(int fd) {
    if (fd < 0) return {};
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw_errno(errno, descriptor_path(fd));
    return base::UniqueFd(copy);
}

// None when the name does not exist.
std::optional<FileStat> stat_name(int dirfd, const std::string& name, const fs::path& path) {
    try {
        return stat_at(dirfd, name.c_str());
    } catch (const std::system_error& error) {
        // Only a missing name becomes none. Any other failure, such as a denied access, is thrown
        // again with the full path in place of the bare name.
        if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw std::system_error(error.code(), path.string());
    }
}

FileIdentity fd_identity(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(errno, path);
    return {static_cast<std::uint64_t>(st.st_dev), st.st_ino};
}

// The full metadata comes from the name (statx reports the birth time),
// the identity from the descriptor: together they prove that the metadata
// describes the open inode.
FileStat stat_of_open(int fd, int dirfd, const std::string& name, const fs::path& path) {
    std::optional<FileStat> stat = stat_name(dirfd, name, path);
    // If the open returned inode 7 and the name meanwhile denotes inode 9, the two differ and the
    // file counts as replaced. A name that has vanished is treated the same way.
    if (!stat || FileIdentity{stat->dev, stat->ino} != fd_identity(fd, path)) {
        throw FileHandleError(HandleFault::replaced, path);
    }
    return *stat;
}

// The two codes alone do not tell a link from an ordinary file, so the name is looked at once
// more. If it is gone or is a directory by then, the original error is thrown. That error comes in
// as a parameter because the lookup can overwrite errno.
[[noreturn]] void throw_open_failure(int error, int dirfd, const std::string& name, const fs::path& path) {
    if (error == ELOOP || error == ENOTDIR) {
        std::optional<FileStat> stat = stat_name(dirfd, name, path);
        if (stat && stat->kind == FileKind::symlink) throw FileHandleError(HandleFault::link_in_path, path);
        if (stat && stat->kind != FileKind::directory)
            throw FileHandleError(HandleFault::not_directory, path);
    }
    throw_errno(error, path);
}

base::UniqueFd open_directory_at(int dirfd, const std::string& name, const fs::path& path) {
    check_name(name, path);
    int fd = ::openat(dirfd, name.c_str(), DIRECTORY_FLAGS);
    if (fd < 0) throw_open_failure(errno, dirfd, name, path);
    return base::UniqueFd(fd);
}

// Moves one level down: the current folder becomes the parent.
void descend(PinnedDirectory& folder, const std::string& name) {
    // Opening and checking the child come first, while folder still describes the parent, so a
    // failure in either leaves folder as it was.
    fs::path path = folder.path / name;
    base::UniqueFd child = open_directory_at(folder.fd.get(), name, path);
    folder.stat = stat_of_open(child.get(), folder.fd.get(), name, path);
    // The old descriptor must move to parent before fd takes the child, or the parent's handle
    // would be lost.
    folder.parent = std::move(folder.fd);
    folder.fd = std::move(child);
    folder.name = name;
    folder.path = std::move(path);
}

// The result has no parent and no name, which is how delete_pinned recognises that it must refuse
// it.
PinnedDirectory open_root() {
    PinnedDirectory root;
    root.fd.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.fd) throw_errno(errno, "/");
    root.path = "/";
    root.stat = stat_nofollow("/");
    return root;
}

// Splits "/a//b/./c" into a, b and c, and "/" into nothing. ".." is refused and not resolved, and
// so is a relative path, because the walk has to start at the root and only go down.
std::vector<std::string> absolute_components(const fs::path& path) {
    if (!path.is_absolute()) throw FileHandleError(HandleFault::bad_component, path);
    std::vector<std::string> components;
    std::string_view rest(path.native());
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") throw FileHandleError(HandleFault::bad_component, path);
        components.emplace_back(part);
    }
    return components;
}

// Copies the descriptors as well, so the copy and the original can be closed independently.
PinnedDirectory copy_of(const PinnedDirectory& folder) {
    PinnedDirectory copy;
    copy.fd = duplicate(folder.fd.get());
    copy.parent = duplicate(folder.parent.get());
    copy.name = folder.name;
    copy.path = folder.path;
    copy.stat = folder.stat;
    return copy;
}

void sync_fd(int fd, const fs::path& path) {
    if (std::error_code error = file_ops().fsync(fd)) throw std::system_error(error, path.string());
}

// Removes the name only if it still denotes the expected inode. A missing name counts as replaced,
// and inode 0 on either side means the identity is unknown and never matches. With directory set,
// the folder has to be empty.
void unlink_checked(int dirfd, const std::string& name, const FileIdentity& identity, bool directory,
                    const fs::path& path) {
    std::optional<FileStat> stat = stat_name(dirfd, name, path);
    if (!stat || stat->ino == 0 || identity.ino == 0 || FileIdentity{stat->dev, stat->ino} != identity) {
        throw FileHandleError(HandleFault::replaced, path);
    }
    if (std::error_code error = file_ops().unlink(dirfd, name.c_str(), directory ? AT_REMOVEDIR : 0)) {
        throw std::system_error(error, path.string());
    }
}

struct timespec to_timespec(std::int64_t ns) {
    constexpr std::int64_t BILLION = 1'000'000'000;
    std::int64_t seconds = ns / BILLION;
    std::int64_t rest = ns % BILLION;
    // Division rounds towards zero, but the nanoseconds of a timespec must not be negative. For -1
    // ns the quotient is 0 and the rest -1, which become -1 s and 999,999,999 ns.
    if (rest < 0) {
        rest += BILLION;
        --seconds;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

}  // namespace

// The base class is built before the members, so path is read for the message before it is moved
// into path_.
FileHandleError::FileHandleError(HandleFault fault, std::filesystem::path path)
    : std::system_error(fault_errno(fault), std::generic_category(), path.string()),
      fault_(fault),
      path_(std::move(path)) {}

// Every component has to be a real folder: a link anywhere in the path ends in an exception. The
// path "/" gives the root itself.
PinnedDirectory pinned_directory(const std::filesystem::path& path) {
    PinnedDirectory folder = open_root();
    for (const std::string& name : absolute_components(path)) descend(folder, name);
    return folder;
}

// The pinned folder is a temporary, which works because pinned_file_at keeps its own duplicate of
// the folder's descriptor.
PinnedFile pinned_file(const std::filesystem::path& path) {
    return pinned_file_at(pinned_directory(path.parent_path()), path.filename().string());
}

PinnedFile pinned_file_at(const PinnedDirectory& folder, const std::string& name) {
    fs::path path = folder.path / name;
    check_name(name, path);
    // The kind is checked before the open, since opening a pipe or a device can have effects of
    // its own. The name can change before the open, so O_NONBLOCK avoids waiting on a pipe, and
    // the kind is checked again on the opened file.
    std::optional<FileStat> before = stat_name(folder.fd.get(), name, path);
    if (!before) throw_errno(ENOENT, path);
    if (before->kind != FileKind::regular) throw FileHandleError(HandleFault::not_regular, path);
    int fd =
        ::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW this code means that the name has become a link since the check above.
        if (errno == ELOOP) throw FileHandleError(HandleFault::not_regular, path);
        throw_errno(errno, path);
    }
    PinnedFile file;
    file.fd.reset(fd);
    file.stat = stat_of_open(fd, folder.fd.get(), name, path);
    if (file.stat.kind != FileKind::regular) throw FileHandleError(HandleFault::not_regular, path);
    file.parent = duplicate(folder.fd.get());
    file.name = name;
    file.path = std::move(path);
    return file;
}

// O_EXCL makes the call fail with EEXIST when the name is taken, even by a link that leads
// nowhere. The mode is reduced by the process's umask, and set_mode can set the exact bits later.
PinnedFile create_exclusive(const PinnedDirectory& folder, const std::string& name, unsigned mode) {
    fs::path path = folder.path / name;
    check_name(name, path);
    int fd =
        ::openat(folder.fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw_errno(errno, path);
    PinnedFile file;
    file.fd.reset(fd);
    file.stat = stat_of_open(fd, folder.fd.get(), name, path);
    file.parent = duplicate(folder.fd.get());
    file.name = name;
    file.path = std::move(path);
    return file;
}

// Reads the metadata afresh through the name. None means that the name is gone or denotes another
// inode, while other failures throw.
std::optional<FileStat> pinned_stat(const PinnedFile& file) {
    std::optional<FileStat> stat = stat_name(file.parent.get(), file.name, file.path);
    if (!stat || FileIdentity{stat->dev, stat->ino} != fd_identity(file.fd.get(), file.path))
        return std::nullopt;
    return stat;
}

// AT_EMPTY_PATH asks the descriptor itself, so the answer is right even after a rename. The result
// is in nanoseconds since the epoch: 2 s and 5 ns give 2,000,000,005.
std::int64_t change_time(const PinnedFile& file) {
    struct statx info {};
    if (::statx(file.fd.get(), "", AT_EMPTY_PATH, STATX_CTIME, &info) != 0) throw_errno(errno, file.path);
    return static_cast<std::int64_t>(info.stx_ctime.tv_sec) * 1'000'000'000 + info.stx_ctime.tv_nsec;
}

// A name that now belongs to another file is not gone, so this can be false while pinned_stat
// gives none.
bool pinned_name_gone(const PinnedFile& file) {
    struct stat st {};
    if (::fstatat(file.parent.get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (errno == ENOENT) return true;
    throw_errno(errno, file.path);
}

// Answers from permissions alone and changes nothing. Removing a name needs write and search
// rights on the folder, not on the file, and AT_EACCESS tests them for the effective user. Any
// failing call counts as no.
bool may_remove(const PinnedFile& file) {
    if (::faccessat(file.parent.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
    struct stat folder {};
    struct stat own {};
    if (::fstat(file.parent.get(), &folder) != 0 || ::fstat(file.fd.get(), &own) != 0) return false;
    // In a folder with the sticky bit, such as /tmp, only root, the folder's owner or the file's
    // owner may remove a name.
    if ((folder.st_mode & S_ISVTX) == 0) return true;
    const uid_t user = ::geteuid();
    return user == 0 || user == folder.st_uid || user == own.st_uid;
}

bool name_exists(const PinnedDirectory& folder, const std::string& name) {
    check_name(name, folder.path / name);
    return stat_name(folder.fd.get(), name, folder.path / name).has_value();
}

PinnedDirectory open_or_create_directories(
    const PinnedDirectory& root, const std::vector<std::string>& components,
    const std::function<void(const std::filesystem::path&)>& on_created) {
    // Works on a copy, so the caller's root handle stays where it is while this one moves down.
    PinnedDirectory folder = copy_of(root);
    for (const std::string& name : components) {
        check_name(name, folder.path / name);
        bool created = ::mkdirat(folder.fd.get(), name.c_str(), 0777) == 0;
        // An existing name is accepted for now; descend then fails if it is a link or a file and
        // not a folder.
        if (!created && errno != EEXIST) throw_errno(errno, folder.path / name);
        descend(folder, name);
        // Folders that were already there are neither synced nor reported, so on_created hears
        // only of those made here, the outermost first.
        if (!created) continue;
        // The new folder and its entry in the parent reach the disk before
        // anyone is told it exists, so a journal never names a folder that
        // a crash could take back.
        sync_fd(folder.fd.get(), folder.path);
        sync_fd(folder.parent.get(), folder.path.parent_path());
        if (on_created) on_created(folder.path);
    }
    return folder;
}

// futimens expects the access time first and the modification time second. It sets the change time
// to the present, so change_time gives a new value afterwards.
void restore_dates(const PinnedFile& file, std::int64_t atime_ns, std::int64_t mtime_ns) {
    const struct timespec times[2] = {to_timespec(atime_ns), to_timespec(mtime_ns)};
    if (::futimens(file.fd.get(), times) != 0) throw_errno(errno, file.path);
}

// Links the open inode through its /proc entry, so the right file gets the new name even if its
// old name has been taken over. AT_SYMLINK_FOLLOW is needed because that entry is itself a link.
// An existing target is an error, and both names must be on one file system.
void link_pinned(const PinnedFile& file, const PinnedDirectory& folder, const std::string& name) {
    fs::path path = folder.path / name;
    check_name(name, path);
    const std::string self = descriptor_path(file.fd.get());
    if (std::error_code error =
            file_ops().link(AT_FDCWD, self.c_str(), folder.fd.get(), name.c_str(), AT_SYMLINK_FOLLOW)) {
        throw std::system_error(error, path.string());
    }
}

void rename_without_replace(const PinnedDirectory& from_folder, const std::string& from,
                            const PinnedDirectory& to_folder, const std::string& to) {
    fs::path from_path = from_folder.path / from;
    fs::path to_path = to_folder.path / to;
    check_name(from, from_path);
    check_name(to, to_path);
    FileOps& ops = file_ops();
    std::error_code error =
        ops.rename(from_folder.fd.get(), from.c_str(), to_folder.fd.get(), to.c_str(), RENAME_NOREPLACE);
    if (!error) return;
    // Only EINVAL leads to the fallback below. A target that already exists gives EEXIST and is
    // thrown from here.
    if (error != std::errc::invalid_argument) throw std::system_error(error, to_path.string());
    // A file system without RENAME_NOREPLACE: linkat never replaces either,
    // and the old name goes only while both names denote one inode.
    if ((error = ops.link(from_folder.fd.get(), from.c_str(), to_folder.fd.get(), to.c_str(), 0))) {
        throw std::system_error(error, to_path.string());
    }
    // The inode is read back from the new name and is what the old name must still match. If it
    // does not, the old name stays and the new one remains beside it. Folders cannot take this
    // way, since they cannot be hard-linked.
    std::optional<FileStat> published = stat_name(to_folder.fd.get(), to, to_path);
    if (!published) throw FileHandleError(HandleFault::replaced, to_path);
    unlink_checked(from_folder.fd.get(), from, {published->dev, published->ino}, false, from_path);
}

// Only a descriptor and a name are known here, so error messages carry the bare name as the path.
void delete_handle(int dirfd, const std::string& name, const FileIdentity& identity, bool directory) {
    check_name(name, name);
    unlink_checked(dirfd, name, identity, directory, name);
}

void delete_pinned(const PinnedFile& file) {
    unlink_checked(file.parent.get(), file.name, file.identity(), false, file.path);
}

void delete_pinned(const PinnedDirectory& folder) {
    if (!folder.parent) throw FileHandleError(HandleFault::bad_component, folder.path);
    // The identity is the one recorded when the folder was pinned, so a new folder under the same
    // name is not removed.
    unlink_checked(folder.parent.get(), folder.name, {folder.stat.dev, folder.stat.ino}, true, folder.path);
}

// A missing file or parent folder counts as done, so the call can be repeated after an
// interruption. Another file under the name is left alone and reported as replaced.
void remove_identity(const std::filesystem::path& path, const FileIdentity& identity) {
    PinnedDirectory folder;
    try {
        folder = pinned_directory(path.parent_path());
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return;
        throw;
    }
    std::string name = path.filename().string();
    check_name(name, path);
    if (!stat_name(folder.fd.get(), name, path)) return;
    unlink_checked(folder.fd.get(), name, identity, false, path);
}

// The mask drops the file type bits, so a whole st_mode can be passed: 0100644 becomes 0644.
void set_mode(const PinnedFile& file, unsigned mode) {
    if (::fchmod(file.fd.get(), mode & 07777) != 0) throw_errno(errno, file.path);
}

void sync_file(const PinnedFile& file) {
    sync_fd(file.fd.get(), file.path);
}

// Syncing a file does not cover its entry in the folder, so a new or changed name needs this call
// as well.
void sync_parent(const PinnedFile& file) {
    sync_fd(file.parent.get(), file.path.parent_path());
}

void sync_directory(const PinnedDirectory& folder) {
    sync_fd(folder.fd.get(), folder.path);
}

// Tries to take a read lease and returns false when there is none to be had. From the reopening
// on, file.fd is a new read-only descriptor, even if a later step returns false, so a number taken
// from it earlier must not be used again.
bool hold_off_writers(PinnedFile& file) {
    if (!only_local_writers(file.fd.get())) return false;
    // Reopened through /proc, the new descriptor is the very inode pinned,
    // whatever became of its name.
    const std::string self = descriptor_path(file.fd.get());
    base::UniqueFd reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader) return false;
    if (fd_identity(reader.get(), file.path) != file.identity()) {
        throw FileHandleError(HandleFault::replaced, file.path);
    }
    // The kernel grants a read lease only on a read-only descriptor and only while nobody has the
    // file open for writing. Replacing the handle also gives up the read-write one that
    // create_exclusive opened.
    file.fd = std::move(reader);
    // A broken lease signals its holder, and SIGIO, the default signal,
    // ends a process that does not handle it. SIGURG is ignored unless
    // handled, and nothing here handles it; once the lease is granted the
    // descriptor is given no owner, so no signal is sent at all. The
    // holder learns of a break by asking (writers_held_off).
    if (::fcntl(file.fd.get(), F_SETSIG, SIGURG) != 0) return false;
    // An error code that is set means the lease was refused.
    if (file_ops().read_lease(file.fd.get())) return false;
    ::fcntl(file.fd.get(), F_SETOWN, 0);
    return true;
}

// As soon as someone's open for writing begins to break the lease, the kernel no longer reports
// F_RDLCK. A failing call also gives false.
bool writers_held_off(const PinnedFile& file) {
    return ::fcntl(file.fd.get(), F_GETLEASE) == F_RDLCK;
}

// The table is filled on the first call and shared by the whole process. The reference is
// writable, so replacing a member changes the operation for every function here.
FileOps& file_ops() {
    static FileOps ops = real_ops();
    return ops;
}

// Assigns into the existing table, so references obtained earlier stay valid.
void reset_file_ops() {
    file_ops() = real_ops();
}

}  // namespace bf::platform
