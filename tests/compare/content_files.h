// Files with known contents for the hashing, matching and index tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "base/sha256.h"
#include "compare/archive_core.h"
#include "support/temp_dir.h"

namespace bf::compare::testing {

// Reproducible bytes that differ from seed to seed.
inline std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Writes `content` and takes the file's inventory entry.
inline Entry write_entry(const std::filesystem::path& root, const std::string& rel,
                         const std::string& content) {
    bf::testing::write_text(root / rel, content);
    return file_info(root / rel, root);
}

// Moves the modification time by whole seconds, so the signature changes
// whatever the file system's clock resolution.
inline void shift_mtime(const std::filesystem::path& path, int seconds) {
    struct stat current {};
    if (::stat(path.c_str(), &current) != 0) throw std::runtime_error("stat " + path.string());
    struct timespec times[2] = {current.st_atim, current.st_mtim};
    times[1].tv_sec += seconds;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

inline std::string sha256_of(const std::string& bytes) {
    return base::sha256_hex(bytes);
}

}  // namespace bf::compare::testing
