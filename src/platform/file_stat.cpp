/*
 * Reads file metadata and opens files by path, whatever the path's length. A short path goes to
 * the kernel in one call; a longer one is split by locate, which opens the folder above the last
 * component and leaves that name for a final relative call. The metadata reads share one statx
 * request and one conversion, so callers get the same fields and units by either route. The
 * Located that owns the folder descriptor must outlive the final call.
 */
#include "platform/file_stat.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file_io.h"

namespace bf::platform {
namespace {

// The longest piece of a path handed to one call, well below PATH_MAX.
constexpr std::size_t PIECE_BYTES = 3072;

// Strictly less, because PATH_MAX counts the ending zero byte: with 4,096, a path of 4,095 bytes
// still fits.
bool fits_one_call(std::string_view path) {
    return path.size() < PATH_MAX;
}

// A long absolute path as the folder that holds its last component, opened
// piece by piece (O_PATH: nothing is read), and that component's name.
struct Located {
    base::UniqueFd folder;
    std::string name;
};

// Opens `folder` into `held`; false, with errno set, when a piece fails.
bool open_in_pieces(std::string_view folder, base::UniqueFd& held) {
    int at_fd = AT_FDCWD;
    std::size_t at = 0;
    while (at < folder.size()) {
        std::size_t end = folder.size();
        if (end - at > PIECE_BYTES) {
            // Cuts at the last slash within the limit. In a folder of 5,000 bytes with slashes at
            // 3,000 and 3,100, the first piece is bytes 0 to 2,999 and the next starts at 3,001.
            end = folder.rfind('/', at + PIECE_BYTES);
            if (end == std::string_view::npos || end <= at) {
                errno = ENAMETOOLONG;
                return false;
            }
        }
        const std::string piece(folder.substr(at, end - at));
        const int fd = ::openat(at_fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        held.reset(fd);
        at_fd = fd;
        at = end;
        while (at < folder.size() && folder[at] == '/') ++at;  // the next piece stays relative
    }
    return true;
}

bool locate(std::string_view path, Located& located) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    // Only an absolute path can be split; a long relative one gets the error a single call would
    // give.
    if (path.empty() || path.front() != '/' || slash == std::string_view::npos) {
        errno = ENAMETOOLONG;
        return false;
    }
    located.name = std::string(path.substr(slash + 1));
    // In "/name" the slash is at 0, and the folder must stay "/" rather than become empty.
    return open_in_pieces(path.substr(0, slash == 0 ? 1 : slash), located.folder);
}

constexpr unsigned REQUESTED = STATX_BASIC_STATS | STATX_BTIME;

// Also holds before 1970, as tv_nsec counts forward from tv_sec: -1 s and 500,000,000 ns give
// -500,000,000.
std::int64_t to_ns(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileKind kind_of(std::uint16_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::symlink;
    return FileKind::other;
}

FileStat from_statx(const struct statx& sx) {
    FileStat st;
    st.kind = kind_of(sx.stx_mode);
    st.size = static_cast<std::int64_t>(sx.stx_size);
    st.mtime_ns = to_ns(sx.stx_mtime);
    st.ctime_ns = to_ns(sx.stx_ctime);
    st.atime_ns = to_ns(sx.stx_atime);
    // statx can succeed without filling every field asked for; stx_mask tells which ones it did.
    if (sx.stx_mask & STATX_BTIME) st.btime_ns = to_ns(sx.stx_btime);
    st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.ino = sx.stx_ino;
    st.mode = sx.stx_mode & 07777;
    return st;
}

FileStat stat_or_throw(int dirfd, const char* name, const char* path_for_errors) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, REQUESTED, &sx) != 0) {
        throw std::system_error(errno, std::generic_category(), path_for_errors);
    }
    return from_statx(sx);
}

}  // namespace

FileStat stat_nofollow(const std::filesystem::path& path) {
    return stat_nofollow(path.c_str());
}

FileStat stat_nofollow(const char* path) {
    if (fits_one_call(path)) return stat_or_throw(AT_FDCWD, path, path);
    Located located;
    if (!locate(path, located)) throw std::system_error(errno, std::generic_category(), path);
    return stat_or_throw(located.folder.get(), located.name.c_str(), path);
}

FileStat stat_at(int dirfd, const char* name) {
    return stat_or_throw(dirfd, name, name);
}

// No creation mode is passed on, so `flags` must not contain O_CREAT or O_TMPFILE.
int open_path(const char* path, int flags) {
    if (fits_one_call(path)) return ::open(path, flags);
    Located located;
    if (!locate(path, located)) return -1;
    return ::openat(located.folder.get(), located.name.c_str(), flags);
}

}  // namespace bf::platform
