// Trees deeper than one system call can name (PATH_MAX, 4,096 bytes), built
// and read one folder at a time through descriptors, as Linux allows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace bf::testing {

// A chain of new folders below the existing folder `root`, each made with
// mkdirat and opened with openat relative to the one above, until the
// chain's absolute path is at least `min_length` bytes long. Returns that
// deepest folder.
std::filesystem::path make_deep_folders(const std::filesystem::path& root, std::size_t min_length,
                                        char fill = 'd');

// Creates (or truncates) the file `path`, at any depth, with `content`.
void write_at_depth(const std::filesystem::path& path, std::string_view content);
std::string read_at_depth(const std::filesystem::path& path);
// Whether the name exists (a link is not followed).
bool exists_at_depth(const std::filesystem::path& path);

// Removes `path` and everything below it, at any depth, making folders
// writable on the way; a missing path is no error.
void remove_tree(const std::filesystem::path& path);

}  // namespace bf::testing
