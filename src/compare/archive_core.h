// The file inventory: one Entry per regular file of a tree, the stat
// signature that proves a file is still the file that was inventoried, the
// keys through which paths are compared, and the validation of the two
// roots of a comparison.
//
// Nothing here reads file contents or changes a file, and no walk ever
// follows a symbolic link: links and special objects are reported as notes,
// never entered or yielded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_flag.h"
#include "core/errors.h"
#include "core/message.h"
#include "platform/file_stat.h"

namespace bf::compare {

// The user stopped the operation (core::CancelFlag::throw_if_set).
using Cancelled = core::Cancelled;

// A file changed while it was being read, copied or about to be changed.
class ChangedFile : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "ChangedFile"; }
};

// file_info's refusal of a path that is not a regular file (a link, a
// folder, a device, a pipe): an operating-system failure about that path.
class NotRegularFile : public core::Error {
public:
    explicit NotRegularFile(const std::filesystem::path& path);
    std::string_view name() const noexcept override { return "NotRegularFile"; }
};

// validate_roots' refusal, with the text to show.
class InvalidRoots : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "InvalidRoots"; }
};

// The values that prove a file unchanged; compared as a whole.
struct Signature {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t change_ns = 0;
    std::optional<std::int64_t> created_ns;
    std::uint64_t dev = 0;
    platform::FileIno ino = 0;

    friend bool operator==(const Signature&, const Signature&) = default;
};

// The absolute path of an inventoried file, kept as one string. A path
// object also keeps each of its components apart, several hundred bytes
// more for each of the hundreds of thousands of files of an inventory; the
// path object is made where one is needed.
class EntryPath {
public:
    EntryPath() = default;
    EntryPath(std::string path) : text_(std::move(path)) {}  // NOLINT(google-explicit-constructor)
    EntryPath(const char* path) : text_(path) {}             // NOLINT(google-explicit-constructor)
    EntryPath(const std::filesystem::path& path)             // NOLINT(google-explicit-constructor)
        : text_(path.native()) {}

    operator std::filesystem::path() const { return text_; }  // NOLINT(google-explicit-constructor)
    std::filesystem::path fs() const { return text_; }
    const std::string& native() const noexcept { return text_; }
    const std::string& string() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    bool empty() const noexcept { return text_.empty(); }
    std::filesystem::path filename() const { return fs().filename(); }
    std::filesystem::path parent_path() const { return fs().parent_path(); }

    friend bool operator==(const EntryPath&, const EntryPath&) = default;
    friend bool operator==(const EntryPath& a, const std::filesystem::path& b) { return a.fs() == b; }
    friend std::filesystem::path operator/(const EntryPath& a, const std::filesystem::path& b) {
        return a.fs() / b;
    }
    friend std::ostream& operator<<(std::ostream& out, const EntryPath& path) { return out << path.fs(); }

private:
    std::string text_;
};

// One regular file of an inventory. Times are nanoseconds since the epoch.
struct Entry {
    EntryPath path;   // absolute
    std::string rel;  // "/"-separated, relative to the walked root
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t change_ns = 0;
    std::optional<std::int64_t> created_ns;  // the birth time, where reported
    std::uint64_t dev = 0;
    platform::FileIno ino = 0;
    std::int64_t atime_ns = 0;
    std::uint32_t os_attrs = 0;  // always 0 on Linux
    std::uint32_t mode = 0;      // permission bits

    std::string name() const { return std::string(name_view()); }
    // The file name within the path, valid while the entry lives.
    std::string_view name_view() const {
        const std::string& text = path.native();
        return std::string_view(text).substr(text.rfind('/') + 1);
    }
    Signature signature() const { return {size, mtime_ns, change_ns, created_ns, dev, ino}; }
};

// The signature of a file whose metadata was read as `stat`.
Signature signature_of(const platform::FileStat& stat);
// The entry of a file whose metadata was read as `stat`.
Entry entry_from_stat(EntryPath path, std::string rel, const platform::FileStat& stat);

// The Entry of one file, without following links. Throws NotRegularFile
// when the path is not a regular file and std::system_error when its
// metadata cannot be read.
Entry file_info(const std::filesystem::path& path, const std::filesystem::path& root);
// Whether the file still has the entry's signature; false on any
// operating-system failure (missing, now a link, no access).
bool same_snapshot(const Entry& entry);
// Linux has no junctions.
bool is_junction(const std::filesystem::path& path);

// Path keys. Linux compares names byte for byte, so none of them folds case.
using PathKeySet = std::set<std::string>;
// Absolute, with every existing link resolved; the identity of a root.
std::filesystem::path normalized(const std::filesystem::path& path);
// Absolute and lexically normalised, links not resolved, no trailing "/".
std::string pathkey(const std::filesystem::path& path);
// A relative path: "/" is the only separator ("\" is a name character).
std::string relkey(std::string_view rel);
// relkey(a) == relkey(b), without building either.
bool same_relkey(std::string_view a, std::string_view b);
std::string namekey(std::string_view name);

// Local "%Y-%m-%d %H:%M:%S", or "unknown" for an absent time.
core::Message human_time(std::optional<std::int64_t> timestamp_ns);

// The normalised (main, copy) pair; throws InvalidRoots when either is not
// an existing folder or when they are the same folder or nested in each
// other (compared component by component: "/a" and "/ab" are not nested).
std::pair<std::filesystem::path, std::filesystem::path> validate_roots(
    const std::filesystem::path& main_root, const std::filesystem::path& copy_root);

// A lazy sequence: next() until it gives none, or a range-for. The values
// are produced one by one as the sequence is read.
template <typename T>
class Sequence {
public:
    using Generator = std::function<std::optional<T>()>;
    explicit Sequence(Generator generator) : generator_(std::move(generator)) {}
    std::optional<T> next() { return generator_(); }

    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Sequence* owner) : owner_(owner) { ++*this; }
        const T& operator*() const { return *current_; }
        const T* operator->() const { return &*current_; }
        iterator& operator++() {
            current_ = owner_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

    private:
        Sequence* owner_ = nullptr;
        std::optional<T> current_;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    Generator generator_;
};

using FileSequence = Sequence<Entry>;

struct WalkOptions {
    core::CancelFlag cancel;
    PathKeySet ignore_paths;  // pathkey values skipped silently
    // When given, symbolic links are listed here (absolute paths) instead
    // of being notes in `issues`. Inside a file job the job's choice
    // (JobSpec::skip_links) decides, and the job's links are listed here.
    std::vector<std::string>* skipped_links = nullptr;
};

// The regular files under `root`, depth first. Skipped links and special
// objects, unreadable entries and folders become notes appended to
// `issues`, which must outlive the sequence (links may be listed apart, see
// WalkOptions). Inside a file job the job's recorded inventory of `root` is
// replayed instead, each entry re-checked. Throws Cancelled at the next
// folder or entry once the flag is set.
FileSequence iter_files(const std::filesystem::path& root, std::vector<core::Message>& issues,
                        WalkOptions options = {});

}  // namespace bf::compare
