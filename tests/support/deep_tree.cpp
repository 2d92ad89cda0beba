/*
 * Walks, builds and removes folder chains whose full path is too long for one system call, by
 * holding a descriptor of the current folder and passing the kernel a single name relative to it.
 * The public functions open the parent through open_folder, which starts at "/", and then act on
 * the last name alone. Creating, reading and writing throw std::system_error on failure, while the
 * existence check turns it into false and removal ignores it.
 */
#include "support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace bf::testing {
namespace {

namespace fs = std::filesystem;

// Long enough that a few dozen levels pass PATH_MAX, short of NAME_MAX.
constexpr std::size_t LEVEL_NAME_BYTES = 200;

// Takes the reason from errno, so it has to be called before another system call can change it.
// The path is cut to 200 bytes to keep messages about deep trees readable.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string().substr(0, 200));
}

// Owns one descriptor and closes it once; a negative value stands for a failed open and is not
// closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swaps instead of closing: after folder = std::move(next), next holds the parent's descriptor
    // and closes it when it leaves scope.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The folder `path`, opened from "/" one component at a time.
Fd open_folder(const fs::path& path) {
    // A relative path would also be resolved from "/", so callers pass absolute ones.
    Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& part : path.relative_path()) {
        // A trailing slash yields an empty last component.
        if (part.empty()) continue;
        // O_NOFOLLOW makes a symbolic link in any component an error, so the walk stays on the
        // named folders.
        Fd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) fail("open", path);
        folder = std::move(next);
    }
    return folder;
}

// Empties the folder but leaves it in place for the caller to remove. Errors are passed over, and
// what could not be removed stays.
void remove_below(int folder) {
    // closedir closes the descriptor the listing was given, so it gets a duplicate and the
    // caller's stays open.
    DIR* listing = ::fdopendir(::dup(folder));
    if (!listing) return;
    // The names are collected first, so nothing is deleted while the folder is being read and no
    // listing stays open during the recursion.
    std::vector<std::string> names;
    while (const dirent* found = ::readdir(listing)) {
        if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0)
            names.emplace_back(found->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        // Linux answers EISDIR when unlinkat without AT_REMOVEDIR meets a folder; only then is
        // there something to descend into.
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR) continue;
        ::fchmodat(folder, name.c_str(), 0700, 0);
        Fd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() >= 0) remove_below(child.get());
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

std::filesystem::path make_deep_folders(const std::filesystem::path& root, std::size_t min_length, char fill) {
    Fd folder = open_folder(root);
    fs::path path = root;
    // Each level adds a slash, its number, "_" and 200 bytes: 203 bytes for levels 0 to 9, 204 for
    // 10 to 99. From a 6-byte root, a minimum of 5,000 takes 25 levels and ends at 5,096. A root
    // already long enough is returned as it is.
    for (int level = 0; path.native().size() < min_length; ++level) {
        std::string name = std::to_string(level) + "_" + std::string(LEVEL_NAME_BYTES, fill);
        // An existing folder is accepted, so a second call with the same root and fill goes down
        // the same chain.
        if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdirat", path / name);
        Fd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) fail("openat", path / name);
        folder = std::move(next);
        path /= name;
    }
    return path;
}

void write_at_depth(const std::filesystem::path& path, std::string_view content) {
    Fd folder = open_folder(path.parent_path());
    Fd file(::openat(folder.get(), path.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     0644));
    if (file.get() < 0) fail("create", path);
    // write may take only part of the data; the loop goes on with the rest.
    while (!content.empty()) {
        const ssize_t written = ::write(file.get(), content.data(), content.size());
        if (written < 0) fail("write", path);
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string read_at_depth(const std::filesystem::path& path) {
    Fd folder = open_folder(path.parent_path());
    Fd file(::openat(folder.get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) fail("open", path);
    std::string content;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), block, sizeof block);
        if (got < 0) fail("read", path);
        if (got == 0) return content;
        content.append(block, static_cast<std::size_t>(got));
    }
}

bool exists_at_depth(const std::filesystem::path& path) {
    try {
        // A missing parent makes open_folder throw, which counts as not existing.
        Fd folder = open_folder(path.parent_path());
        struct stat st {};
        return ::fstatat(folder.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    } catch (const std::system_error&) {
        return false;
    }
}

void remove_tree(const std::filesystem::path& path) {
    try {
        Fd parent = open_folder(path.parent_path());
        const std::string name = path.filename().string();
        // A file or a link is gone after this call, and a link's target is not touched.
        if (::unlinkat(parent.get(), name.c_str(), 0) == 0 || errno != EISDIR) return;
        ::fchmodat(parent.get(), name.c_str(), 0700, 0);
        Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() >= 0) remove_below(folder.get());
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    } catch (const std::system_error&) {
    }
}

}  // namespace bf::testing
