/*
 * Turns file metadata into Entry records and path text into comparable keys, and checks the two
 * roots before they are compared. A listing takes one of two routes: outside a file job iter_files
 * walks the disk, inside one it replays the session's recorded entries. Both routes hand back a
 * lazy sequence, so walk notes and cancellation surface while the caller reads, not when the
 * sequence is made. The signature built here from fresh metadata is what later decides whether a
 * listed file is unchanged, and it has to be filled the same way as Entry::signature().
 */
#include "compare/archive_core.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "base/time_format.h"
#include "compare/job_policy.h"
#include "compare/tree_walk.h"

namespace bf::compare {
namespace {

namespace fs = std::filesystem;

// True for an empty path too, since the search then finds nothing. A folder whose whole name is
// whitespace counts as blank, while " a" does not.
bool is_blank(const fs::path& path) {
    return path.native().find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// Whether `path` is already its own pathkey (absolute, no empty, "." or
// ".." component, no trailing "/"), so that it can be examined as it stands.
bool pathkey_form(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.size() > 1 && path.back() == '/') return false;
    for (std::size_t at = 0; at < path.size();) {
        // The last component has no "/" after it, so find gives npos and min cuts that to the end
        // of the text.
        const std::size_t end = std::min(path.find('/', at + 1), path.size());
        const std::string_view part = path.substr(at + 1, end - at - 1);
        // In "/a//b" the second round starts at index 2 and ends at 3, which leaves an empty part
        // and refuses the path. The size test lets the bare root "/" through, whose single part is
        // also empty.
        if ((part.empty() && path.size() > 1) || part == "." || part == "..") return false;
        at = end;
    }
    return true;
}

core::Message roots_must_exist() {
    return core::msg("archive_core.validate_roots.12bb4a701a");
}

// Component by component, so that "/a" does not contain "/ab".
bool contains_or_equals(const fs::path& outer, const fs::path& inner) {
    // The outer path contains the inner one, or equals it, when it runs out of components without
    // a mismatch. Both must be normalised: a trailing "/" on the outer path would add an empty
    // last component and spoil the match.
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end();
}

fs::path existing_folder(const fs::path& root) {
    fs::path resolved;
    try {
        resolved = normalized(root);
    } catch (const fs::filesystem_error&) {
        // Resolving can itself fail, for instance on a loop of links. The failure becomes
        // InvalidRoots so that callers of validate_roots meet one kind of refusal.
        throw InvalidRoots(roots_must_exist());
    }
    // The error code overload keeps a missing folder from throwing. Its status then fails both
    // tests below and reaches the last throw.
    std::error_code error;
    const fs::file_status status = fs::status(resolved, error);
    if (fs::is_directory(status)) return resolved;
    if (fs::exists(status)) {
        throw InvalidRoots(core::msg("archive_core.validate_roots.8702eb7b2a", {{"path", root}}), root);
    }
    throw InvalidRoots(roots_must_exist(), root);
}

core::Message walk_note(const WalkItem& item) {
    switch (item.kind) {
        case WalkItemKind::link:
            return core::msg("archive_core.iter_files.5889c60ae7", {item.path});
        case WalkItemKind::special:
            return core::msg("archive_core.iter_files.de3901e442", {item.path});
        case WalkItemKind::temporary:
            return core::msg("tree_walk.walk.cb09f9e96c", {item.path});
        case WalkItemKind::entry_error:
            return core::msg("archive_core.iter_files.20688dcc8b", {item.path, item.error.message()});
        default:
            return core::msg("archive_core.iter_files.c9bf51e7c3", {item.path, item.error.message()});
    }
}

// The walk is held by a shared pointer because std::function needs a copyable callable, so copies
// of the sequence advance one common walk. The generator keeps a reference to the notes and the
// bare pointer to the link list, and both must outlive it.
FileSequence walk_disk(const fs::path& root, std::vector<core::Message>& issues, WalkOptions options) {
    auto walk = std::make_shared<TreeWalk>(
        pathkey(root),
        TreeWalkOptions{options.cancel, std::make_shared<const PathKeySet>(std::move(options.ignore_paths))});
    return FileSequence([walk, &issues, links = options.skipped_links]() -> std::optional<Entry> {
        // One call may pass over many items before it reaches a file, adding their notes on the
        // way. A reader that stops early therefore has only the notes met so far.
        while (auto item = walk->next()) {
            switch (item->kind) {
                case WalkItemKind::file:
                    return entry_from_stat(std::move(item->path), std::move(item->rel), item->stat);
                case WalkItemKind::folder:
                case WalkItemKind::directory:
                    break;
                case WalkItemKind::link:
                    if (links) {
                        links->push_back(std::move(item->path));
                        break;
                    }
                    issues.push_back(walk_note(*item));
                    break;
                default:
                    issues.push_back(walk_note(*item));
            }
        }
        return std::nullopt;
    });
}

}  // namespace

NotRegularFile::NotRegularFile(const std::filesystem::path& path)
    : Error(core::msg("archive_core.file_info.4140e08e1d") + ": " + path.string(), path) {}

Signature signature_of(const platform::FileStat& stat) {
    // The values are matched by position, so their order must follow the fields of Signature.
    // Access time and mode are left out, so merely reading a file does not make it look changed.
    return {stat.size, stat.mtime_ns, stat.ctime_ns, stat.btime_ns, stat.dev, stat.ino};
}

Entry entry_from_stat(EntryPath path, std::string rel, const platform::FileStat& stat) {
    Entry entry;
    entry.path = std::move(path);
    entry.rel = std::move(rel);
    entry.size = stat.size;
    entry.mtime_ns = stat.mtime_ns;
    entry.change_ns = stat.ctime_ns;
    entry.created_ns = stat.btime_ns;
    entry.dev = stat.dev;
    entry.ino = stat.ino;
    entry.atime_ns = stat.atime_ns;
    entry.mode = stat.mode;
    return entry;
}

Entry file_info(const std::filesystem::path& path, const std::filesystem::path& root) {
    // The key leaves links unresolved, so a link is examined as itself and refused below instead
    // of being replaced by its target.
    fs::path absolute(pathkey(path));
    platform::FileStat stat = platform::stat_nofollow(absolute);
    if (stat.kind != platform::FileKind::regular) throw NotRegularFile(absolute);
    // Both sides are keys because the relative path is worked out from the text alone: "/r/a/b"
    // under "/r" gives "a/b".
    std::string rel = absolute.lexically_relative(pathkey(root)).string();
    return entry_from_stat(std::move(absolute), std::move(rel), stat);
}

bool same_snapshot(const Entry& entry) {
    try {
        const std::string& path = entry.path.native();
        // A path already in key form is examined directly, which spares building path objects for
        // each entry checked. Other paths take the longer way through file_info, where the parent
        // folder only serves to fill `rel`, which the signature ignores.
        if (pathkey_form(path)) {
            const platform::FileStat stat = platform::stat_nofollow(path.c_str());
            return stat.kind == platform::FileKind::regular && signature_of(stat) == entry.signature();
        }
        return file_info(entry.path, entry.path.parent_path()).signature() == entry.signature();
    } catch (const std::system_error&) {
        return false;
    } catch (const NotRegularFile&) {
        return false;
    }
}

bool is_junction(const std::filesystem::path&) {
    return false;
}

std::filesystem::path normalized(const std::filesystem::path& path) {
    // weakly_canonical resolves the leading part that exists and treats the rest as text, so a
    // missing path does not fail here. That is why existing_folder still asks for the status.
    return fs::path(pathkey(fs::weakly_canonical(fs::absolute(path))));
}

std::string pathkey(const std::filesystem::path& path) {
    // Normalising keeps a final "/", so "/a/./b/../c/" becomes "/a/c/" and the loop then trims it
    // to "/a/c"; the size test preserves "/". Because ".." is removed as text, the result can name
    // another place when the component before it is a link.
    std::string key = fs::absolute(path).lexically_normal().native();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

std::string relkey(std::string_view rel) {
    return std::string(rel);
}

bool same_relkey(std::string_view a, std::string_view b) {
    // Valid only while relkey returns its input unchanged; a rule added to one must be added to
    // the other.
    return a == b;
}

std::string namekey(std::string_view name) {
    return std::string(name);
}

core::Message human_time(std::optional<std::int64_t> timestamp_ns) {
    if (!timestamp_ns) return core::msg("archive_core.human_time.222b4bc59f");
    return core::literal(base::local_time_text(*timestamp_ns));
}

std::pair<std::filesystem::path, std::filesystem::path> validate_roots(
    const std::filesystem::path& main_root, const std::filesystem::path& copy_root) {
    if (is_blank(main_root) || is_blank(copy_root)) {
        throw InvalidRoots(roots_must_exist());
    }
    fs::path main = existing_folder(main_root);
    fs::path copy = existing_folder(copy_root);
    // Containment is tested both ways because it is one-sided: "/data" contains "/data/old" but
    // not the reverse. The roots have their links resolved by now, so a link leading into the
    // other root is caught too.
    if (contains_or_equals(main, copy) || contains_or_equals(copy, main)) {
        throw InvalidRoots(core::msg("archive_core.validate_roots.b46951cb78"));
    }
    return {main, copy};
}

FileSequence iter_files(const std::filesystem::path& root, std::vector<core::Message>& issues,
                        WalkOptions options) {
    Session* session = current_session();
    if (!session) return walk_disk(root, issues, std::move(options));
    auto replay = std::make_shared<FileSequence>(session->entries(root, options.ignore_paths, &issues));
    // Here the links are listed at once, before any entry is read, while a disk walk lists each
    // link as it meets it.
    if (options.skipped_links && session->snapshot()->skip_links) {
        for (std::string& link : session->skipped_links(root)) options.skipped_links->push_back(std::move(link));
    }
    return FileSequence([replay, cancel = options.cancel]() -> std::optional<Entry> {
        // The replay is not given the cancel flag, so it is tested here before each entry.
        if (cancel.is_set()) throw Cancelled();
        return replay->next();
    });
}

}  // namespace bf::compare
