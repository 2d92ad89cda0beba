/*
 * Walks a tree without recursion, handing out one item per call of next. The state is a stack of
 * folders still to open and at most one folder being listed. Listing a folder pushes its
 * sub-folders, and the stack is touched again only when that listing has ended. A failure becomes
 * an item and the walk goes on; only cancellation and unexpected exceptions leave next by
 * throwing.
 */
#include "compare/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace bf::compare {
namespace {

using DirHandle = std::shared_ptr<DIR>;

// A folder waiting to be walked. It keeps its parent's listing open: the
// folder is opened relative to that descriptor, never by its full path.
struct PendingFolder {
    // Null only for the root, which is opened by its path.
    DirHandle parent;
    std::string name;
    std::string path;
    std::string rel;
};

struct OpenFolder {
    DirHandle dir;
    std::string path;
    std::string rel;
    bool holds_ignored = false;  // some path to ignore lies directly in this folder
};

// Worked out once per opened folder, so that entries of a folder without ignored paths skip the
// set lookup.
bool holds_any(const std::string& folder, const PathKeySet* paths) {
    if (!paths) return false;
    return std::any_of(paths->begin(), paths->end(), [&](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        // The parent of "/a/b" is "/a"; for "/a" the slash is at 0 and must be kept, giving "/".
        return std::string_view(path).substr(0, slash == 0 ? 1 : slash) == folder;
    });
}

// An empty base, the root's relative path, gives the bare name; a base of "/" gets no second
// slash.
std::string child_text(const std::string& base, const char* name) {
    if (base.empty()) return name;
    std::string text = base;
    if (text.back() != '/') text += '/';
    text += name;
    return text;
}

WalkItemKind kind_of(platform::FileKind kind) {
    switch (kind) {
        case platform::FileKind::regular:
            return WalkItemKind::file;
        case platform::FileKind::directory:
            return WalkItemKind::directory;
        case platform::FileKind::symlink:
            return WalkItemKind::link;
        case platform::FileKind::other:
            break;
    }
    return WalkItemKind::special;
}

WalkItem error_item(WalkItemKind kind, std::string path, std::string rel, int error) {
    WalkItem item;
    item.kind = kind;
    item.path = std::move(path);
    item.rel = std::move(rel);
    item.error = std::error_code(error, std::generic_category());
    return item;
}

}  // namespace

struct TreeWalk::State {
    TreeWalkOptions options;
    std::vector<PendingFolder> stack;
    std::optional<OpenFolder> current;

    void check_cancel() const {
        if (options.cancel.is_set()) throw Cancelled();
    }
    WalkItem open_next_folder();
    std::optional<WalkItem> read_next_entry();
};

// Needs a non-empty stack. The folder pushed last is opened first, so sub-folders are walked in
// the reverse of their listing order. On failure `current` stays empty and the next call takes the
// next pending folder.
WalkItem TreeWalk::State::open_next_folder() {
    check_cancel();
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (folder.parent || options.refuse_root_link) flags |= O_NOFOLLOW;
    int fd = folder.parent ? ::openat(::dirfd(folder.parent.get()), folder.name.c_str(), flags)
                           : platform::open_path(folder.path.c_str(), flags);
    if (fd < 0) return error_item(WalkItemKind::folder_error, folder.path, folder.rel, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved at once, since close may overwrite errno. The descriptor is still ours here; after
        // a successful fdopendir it belongs to the DIR and closedir releases it.
        int error = errno;
        ::close(fd);
        return error_item(WalkItemKind::folder_error, folder.path, folder.rel, error);
    }
    current = OpenFolder{DirHandle(dir, ::closedir), folder.path, folder.rel,
                         holds_any(folder.path, options.ignore.get())};
    WalkItem item;
    item.kind = WalkItemKind::folder;
    item.path = std::move(folder.path);
    item.rel = std::move(folder.rel);
    return item;
}

std::optional<WalkItem> TreeWalk::State::read_next_entry() {
    for (;;) {
        check_cancel();
        // readdir returns null both at the end and on failure, and leaves errno alone at the end;
        // only a cleared errno tells the two apart.
        errno = 0;
        const dirent* found = ::readdir(current->dir.get());
        if (!found) {
            int error = errno;
            OpenFolder done = std::move(*current);
            // Cleared in both cases, so the walk moves on. Sub-folders found before a listing
            // error are already on the stack and are still walked.
            current.reset();
            if (error == 0) return std::nullopt;
            return error_item(WalkItemKind::folder_error, std::move(done.path), std::move(done.rel), error);
        }
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        std::string path = child_text(current->path, name);
        // Skipped before the push below, so an ignored folder drops out with everything under it.
        if (current->holds_ignored && options.ignore->contains(path)) continue;
        std::string rel = child_text(current->rel, name);
        WalkItem item;
        try {
            item.stat = platform::stat_at(::dirfd(current->dir.get()), name);
        } catch (const std::system_error& error) {
            // The listing stays open, so the next call continues with the following entry.
            return error_item(WalkItemKind::entry_error, std::move(path), std::move(rel),
                              error.code().value());
        }
        item.kind = kind_of(item.stat.kind);
        if (item.kind == WalkItemKind::file && is_transfer_temporary(name)) item.kind = WalkItemKind::temporary;
        // Shares the open listing, which closes only when the last pending child has let go of it.
        // Path and rel are copied here because the item takes them over next.
        if (item.kind == WalkItemKind::directory) stack.push_back({current->dir, name, path, rel});
        item.path = std::move(path);
        item.rel = std::move(rel);
        return item;
    }
}

TreeWalk::TreeWalk(std::string root, TreeWalkOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->stack.push_back({nullptr, {}, std::move(root), {}});
}

TreeWalk::~TreeWalk() = default;

// A finished listing gives no item, so the loop goes round to open the next folder. Once the stack
// is empty, further calls keep returning none.
std::optional<WalkItem> TreeWalk::next() {
    for (;;) {
        if (state_->current) {
            if (auto item = state_->read_next_entry()) return item;
            continue;
        }
        if (state_->stack.empty()) return std::nullopt;
        return state_->open_next_folder();
    }
}

bool is_transfer_temporary(std::string_view name) {
    constexpr std::string_view PREFIX = ".arc_tmp_";
    constexpr std::size_t DIGITS = 32;
    // The length must be exactly 9 + 32 = 41, which also keeps the iterator offset below within
    // the name.
    if (name.size() != PREFIX.size() + DIGITS || !name.starts_with(PREFIX)) return false;
    return std::all_of(name.begin() + PREFIX.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string describe_walk_error(const WalkItem& item) {
    return item.path + ": " + item.error.message();
}

}  // namespace bf::compare
