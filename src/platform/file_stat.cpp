#include "platform/file_stat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <string>
#include <system_error>

namespace bf::platform {
namespace {

constexpr unsigned REQUESTED = STATX_BASIC_STATS | STATX_BTIME;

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
    return stat_or_throw(AT_FDCWD, path.c_str(), path.c_str());
}

FileStat stat_nofollow(const char* path) {
    return stat_or_throw(AT_FDCWD, path, path);
}

FileStat stat_at(int dirfd, const char* name) {
    return stat_or_throw(dirfd, name, name);
}

}  // namespace bf::platform
