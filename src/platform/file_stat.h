// File metadata read with statx, never following a symbolic link.
//
// This is the one place that reads file metadata for the inventory and the
// identity checks; it knows nothing about archives or jobs. The birth time
// is taken only where the file system reports one: it is never guessed from
// another time.
//
// Linux allows trees deeper than one call can name (PATH_MAX, 4,096 bytes).
// A longer path is resolved in pieces, each folder opened relative to the
// one before, so these calls work on a file at any depth; the last
// component is never followed, the folders above it are resolved as one
// call would resolve them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace bf::platform {

// A file identity number: st_ino on Linux, held as wide as the widest file
// identity the program stores (128 bits).
using FileIno = unsigned __int128;

enum class FileKind { regular, directory, symlink, other };

struct FileStat {
    FileKind kind = FileKind::other;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::int64_t atime_ns = 0;
    std::optional<std::int64_t> btime_ns;  // absent where not reported
    std::uint64_t dev = 0;
    FileIno ino = 0;
    std::uint32_t mode = 0;  // permission bits only, without the type bits
};

// Both throw std::system_error (with the path in its text) when the
// metadata cannot be read. A symbolic link is described, not followed.
FileStat stat_nofollow(const std::filesystem::path& path);
FileStat stat_nofollow(const char* path);
// `name` relative to the open folder `dirfd`; automounts are not triggered.
FileStat stat_at(int dirfd, const char* name);

// open(2) of an absolute path of any length; `flags` apply to the last
// component. Returns the descriptor, or -1 with errno set.
int open_path(const char* path, int flags);

}  // namespace bf::platform
