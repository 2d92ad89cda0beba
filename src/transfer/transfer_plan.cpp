/*
 * Turns a finished archive scan into a list of files to bring from one root to the other, each
 * with a destination path that was free when last looked up. build_transfer_plan indexes the
 * destination tree, makes one item per candidate, links items that belong together in the source
 * and then settles the destination names. Items refer to each other by their index in `items`, so
 * that order has to stay as built. Selections and approvals may change afterwards, and
 * refresh_destinations must then run again, because targets, name matches and selection depend on
 * the items before them. validate and export_csv do this themselves, and validate also looks at
 * the disk again.
 */
#include "transfer/transfer_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/csv_writer.h"
#include "base/file_io.h"
#include "base/unicode_text.h"
#include "compare/tree_walk.h"
#include "duplicates/related_media.h"
#include "platform/file_stat.h"
#include "transfer/verified_move.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using compare::Entry;
using compare::ScanScope;

// Counted from the first candidate, so progress is reported at candidates 1, 2001, 4001 and so on.
constexpr std::size_t PROGRESS_EVERY_CANDIDATES = 2000;
constexpr int REFRESH_PASSES = 3;

// "a/b/c.jpg" gives "a/b"; a name without a slash gives an empty view, which stands for the root
// itself. The result points into the argument's characters and must not outlive them.
std::string_view parent_folder(std::string_view rel) {
    std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// An empty folder gives no components, but empty parts inside a path are kept: "a//b" gives "a",
// "" and "b". walk_folder relies on this to refuse such a path instead of quietly reading it as
// "a/b".
std::vector<std::string> split_components(std::string_view folder) {
    std::vector<std::string> components;
    if (folder.empty()) return components;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = folder.find('/', start);
        // On the last part `slash` is npos, and the oversized length is cut by substr to what
        // remains.
        components.emplace_back(folder.substr(start, slash - start));
        if (slash == std::string_view::npos) return components;
        start = slash + 1;
    }
}

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// The destination folder of one item, reached from the root one component
// at a time without following a link. `fd` is open only when every
// component exists as a real folder; a missing component is no obstacle.
struct FolderWalk {
    // A closed `fd` with an empty `obstruction` means that a component is missing; a closed `fd`
    // with a message means that the path cannot be used.
    base::UniqueFd fd;
    core::Message obstruction;
};

core::Message inspect_failure(int error) {
    return core::msg("transfer_plan.obstruction.e6df1d1bf6", {error_text(error)});
}

// One step down: the open sub-folder, none when it is missing, or the
// obstruction it is.
std::optional<base::UniqueFd> open_component(int dirfd, const std::string& name, const fs::path& folder,
                                             core::Message& obstruction) {
    // The type is read without following a link before anything is opened, so that a link and a
    // plain file each get their own message. A return of none with `obstruction` untouched tells
    // the caller that the component is merely missing.
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) obstruction = inspect_failure(errno);
        return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
        obstruction = core::msg("transfer_plan.obstruction.a1a42b68ff", {folder});
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        obstruction = core::msg("transfer_plan.obstruction.e66a2bc166", {folder});
        return std::nullopt;
    }
    // The flags repeat the check made above, because the entry can be replaced after fstatat;
    // without O_NOFOLLOW a link put there in between would lead the walk out of the root.
    base::UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Swapped between the two calls.
        if (errno == ELOOP)
            obstruction = core::msg("transfer_plan.obstruction.a1a42b68ff", {folder});
        else if (errno == ENOTDIR)
            obstruction = core::msg("transfer_plan.obstruction.e66a2bc166", {folder});
        else if (errno != ENOENT)
            obstruction = inspect_failure(errno);
        return std::nullopt;
    }
    return fd;
}

// For "2019/may" this opens the root, then "2019" relative to the root, then "may" relative to
// "2019". Each step starts from a descriptor already held, so a folder renamed or replaced higher
// up cannot redirect the rest of the walk.
FolderWalk walk_folder(const fs::path& root, std::string_view relative_folder) {
    FolderWalk walk;
    std::vector<std::string> components = split_components(relative_folder);
    // All components are checked before the first open, so "a/../b" is refused even when "a" does
    // not exist. A ".." would otherwise climb out of the root, since O_NOFOLLOW does not stop it.
    for (const std::string& component : components) {
        if (component.empty() || component == "." || component == "..") {
            walk.obstruction = core::msg("transfer_plan.obstruction.8987f50ca2");
            return walk;
        }
    }
    base::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Unlike a missing sub-folder, a missing root is an obstruction, and so is a root that is
        // itself a link.
        walk.obstruction = inspect_failure(errno);
        return walk;
    }
    fs::path folder = root;
    for (const std::string& component : components) {
        folder /= component;
        std::optional<base::UniqueFd> next = open_component(fd.get(), component, folder, walk.obstruction);
        if (!next) return walk;
        fd = std::move(*next);
    }
    // Set only after the last component, so an open descriptor is proof that the whole folder path
    // exists. With no components it is the root's own descriptor.
    walk.fd = std::move(fd);
    return walk;
}

// Whether anything (a file, a folder, a link) holds `name` in the walked
// folder. A name that cannot be inspected counts as taken.
bool taken_on_disk(const FolderWalk& folder, const std::string& name) {
    // A missing folder holds no names. An obstructed folder also ends up here as not taken; the
    // obstruction itself reaches the user through `blocked` and validate, not through this answer.
    if (!folder.fd) return false;
    struct stat st {};
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    return errno != ENOENT;
}

// At any depth: a path longer than the system takes in one call is looked
// up through its folders.
bool exists_without_following(const fs::path& path) {
    try {
        platform::stat_nofollow(path);
        return true;
    } catch (const std::system_error& error) {
        // ENOTDIR means absent as well: some parent in the path is a plain file, so nothing can
        // exist below it. Other errors, such as a folder without search permission, count as
        // existing, so an unknown path is not taken for a free one.
        return error.code() != std::errc::no_such_file_or_directory && error.code() != std::errc::not_a_directory;
    }
}

// A "full" scope is the whole archive, the same as none.
std::optional<ScanScope> restriction(const std::optional<ScanScope>& scope) {
    // Both sides of a scope comparison pass through here, so that a missing scope and a full one
    // compare as equal.
    if (!scope || scope->kind() == compare::ScopeKind::full) return std::nullopt;
    return scope;
}

bool scope_accepts(const ScanScope& scope, std::string_view rel) {
    try {
        return scope.accepts(rel);
    } catch (const compare::ScopeValueError&) {
        // A path the scope cannot judge is treated as not accepted, so callers report it as a
        // scope mismatch like any other path outside the scope.
        return false;
    }
}

// The added slash keeps siblings out: with the root key "/a/main", "/a/main/x" is inside, while
// "/a/main2/x" and "/a/main" itself are not.
bool strictly_inside(const fs::path& root, const fs::path& path) {
    return path.native().starts_with(compare::pathkey(root) + "/");
}

// A set, so that neither the order of the conflicts nor a path listed twice affects the comparison
// with the approved ones.
std::set<std::string> conflict_keys(const PlanItem& item) {
    std::set<std::string> keys;
    for (const std::string& path : item.name_conflicts()) keys.insert(compare::pathkey(path));
    return keys;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// Every file of a tree, or the plan's refusal: an object that cannot be
// read makes the index incomplete. Links and special objects are not files
// and are left out.
template <typename OnFile>
void walk_files(const fs::path& root, const core::CancelFlag& cancel, std::string_view refusal_key,
                OnFile&& on_file) {
    compare::TreeWalk walk(compare::pathkey(root), {cancel, nullptr, true});
    while (std::optional<compare::WalkItem> item = walk.next()) {
        if (item->kind == compare::WalkItemKind::entry_error ||
            item->kind == compare::WalkItemKind::folder_error) {
            // Stops at the first error, leaving whatever `on_file` has collected so far
            // incomplete. build_transfer_plan lets the exception pass, and its unfinished plan
            // goes with it.
            throw PlanError(core::msg(refusal_key, {compare::describe_walk_error(*item)}));
        }
        if (item->kind == compare::WalkItemKind::file) on_file(*item);
    }
}

using NameIndex = std::map<std::string, std::vector<std::string>>;

// Fills two indexes in one walk: the returned one finds files of the same name in any folder of
// the destination, and `occupied_paths` holds the exact paths that a target may not use.
NameIndex index_destination(TransferPlan& plan, const core::CancelFlag& cancel) {
    NameIndex names;
    walk_files(plan.dest_root, cancel, "transfer_plan.build_transfer_plan.4e65ff289a",
               [&](const compare::WalkItem& item) {
                   names[plan_name_key(fs::path(item.path).filename().native())].push_back(item.path);
                   plan.occupied_paths.insert(item.path);
               });
    // Sorted so that the conflicts of an item are listed in the same order whatever order the walk
    // delivered them in.
    for (auto& [key, paths] : names) std::sort(paths.begin(), paths.end());
    return names;
}

PlanItem make_item(const TransferPlan& plan, const Entry& entry, const compare::ScanResult& scan,
                   const NameIndex& names) {
    PlanItem item;
    item.entry = entry;
    item.desired_path = plan.dest_root / entry.rel;
    item.target_path = item.desired_path;
    // Visual matches are looked up by the path of the incoming file and only towards the main
    // archive; in the other direction the list stays empty, and so does its part in the selection
    // below.
    if (!plan.reverse()) {
        auto similar = scan.visually_similar.find(compare::pathkey(entry.path));
        if (similar != scan.visually_similar.end()) item.visual_matches = similar->second;
    }
    auto same_name = names.find(plan_name_key(entry.name()));
    if (same_name != names.end()) item.existing_names = same_name->second;
    // An obstructed folder is reported first; the source file is compared with its scanned state
    // only when the way is clear, so `blocked` holds a single reason.
    item.blocked = obstruction(plan.dest_root, entry.rel);
    if (item.blocked.empty() && !compare::same_snapshot(entry)) {
        item.blocked = core::msg("transfer_plan.build_transfer_plan.991d333a26");
    }
    // Items start selected only when nothing speaks against them. Names shared with other
    // candidates are not known yet; refresh_pass adds those and may take the selection back.
    item.selected = item.existing_names.empty() && item.visual_matches.empty() && item.blocked.empty();
    return item;
}

void plan_candidates(TransferPlan& plan, const compare::ScanResult& scan,
                     const std::vector<Entry>& candidates, const PlanOptions& options,
                     std::map<std::string, std::size_t>& by_path) {
    NameIndex names = index_destination(plan, options.cancel);
    std::size_t number = 0;
    for (const Entry& entry : candidates) {
        if (options.cancel.is_set()) throw compare::Cancelled();
        ++number;
        if (options.progress && (number - 1) % PROGRESS_EVERY_CANDIDATES == 0) {
            options.progress(
                core::msg("transfer_plan.build_transfer_plan.328701049e", {number, candidates.size()}));
        }
        // A candidate outside the scope means that scan and scope do not belong together, so the
        // whole plan is refused. A candidate outside the source root, below, is only left out and
        // noted in `issues`, which validate then returns as a problem.
        if (plan.selection_scope && !scope_accepts(*plan.selection_scope, entry.rel)) {
            throw ScopeMismatch(core::msg("transfer_plan.build_transfer_plan.aa8b36ab74", {entry.rel}));
        }
        if (!strictly_inside(plan.source_root, entry.path)) {
            plan.issues.push_back(core::msg("transfer_plan.build_transfer_plan.3de9bb0c70", {entry.path.fs()}));
            continue;
        }
        // The index lists files only. This adds a folder, a link or another object that sits
        // exactly where the file would go.
        if (exists_without_following(plan.dest_root / entry.rel)) {
            plan.occupied_paths.insert(compare::pathkey(plan.dest_root / entry.rel));
        }
        plan.items.push_back(make_item(plan, entry, scan, names));
        // The index stored here is what link_related writes into `linked_groups`, so items must
        // not be removed or reordered later.
        by_path[compare::pathkey(entry.path)] = plan.items.size() - 1;
    }
}

void link_related(TransferPlan& plan, const std::map<std::string, std::size_t>& by_path,
                  const core::CancelFlag& cancel) {
    std::vector<Entry> entries;
    // Walks the whole source tree and not just the candidates, because a companion file may
    // already be at the destination and so not be a candidate.
    walk_files(plan.source_root, cancel, "transfer_plan.build_transfer_plan.9cb2864fab",
               [&](const compare::WalkItem& item) {
                   entries.push_back(compare::entry_from_stat(item.path, item.rel, item.stat));
               });
    duplicates::LinkedGrouping grouping =
        duplicates::group_entries(entries, plan.source_root.native(), "source");
    for (const duplicates::LinkedGroup& group : grouping.groups) {
        std::vector<std::size_t> members;
        std::vector<std::string> rels;
        for (const Entry& member : group.members) {
            rels.push_back(member.rel);
            // Only members that became items get an index, while `rels` names them all. If a photo
            // is planned and its companion is not, `linked_members` has two entries and the group
            // has one.
            auto candidate = by_path.find(member.path.native());
            if (candidate != by_path.end()) members.push_back(candidate->second);
        }
        // A group without any planned file is not stored, so each stored group has at least one
        // index; incomplete_linked_groups relies on this when it calls front().
        if (members.empty()) continue;
        for (std::size_t index : members) {
            PlanItem& item = plan.items[index];
            item.linked_id = group.id;
            item.linked_kind = group.kind;
            item.linked_members = rels;
        }
        plan.linked_groups[group.id] = std::move(members);
    }
}

core::Message item_status(const PlanItem& item) {
    // The first match decides: a blocked item shows its obstruction even if it also waits for
    // approval, and the selection matters only when neither applies.
    if (!item.blocked.empty()) {
        return core::msg("transfer_plan.export_csv.78157ae0c5") + ": " + item.blocked;
    }
    if (item.needs_approval()) return core::msg("transfer_plan.export_csv.0bae0ed9ce");
    if (item.selected) return core::msg("transfer_plan.export_csv.8948928553");
    return core::msg("transfer_plan.export_csv.d77dfdcd17");
}

// Eleven titles whose order must match the eleven cells of export_row; a column added to one has
// to be added to the other at the same place.
std::vector<base::CsvCell> export_header() {
    std::vector<base::CsvCell> row;
    for (std::string_view hash :
         {"954fea1716", "bc0c405814", "65d1da252a", "ec7febb550", "2ff6203830", "fdc565b6ea", "225077c6d4",
          "09f0612ed3", "998611e745", "b902e9d828", "19f1baca62"}) {
        row.emplace_back(core::msg("transfer_plan.export_csv." + std::string(hash)).canonical());
    }
    return row;
}

std::vector<base::CsvCell> export_row(const TransferPlan& plan, const PlanItem& item) {
    std::vector<std::string> visual;
    for (const compare::SimilarFile& match : item.visual_matches) {
        visual.push_back(match.path + ": " + std::to_string(match.distance));
    }
    std::string selected = core::msg(item.selected ? "transfer_plan.export_csv.6e782106d7"
                                                   : "transfer_plan.export_csv.73766e6851")
                               .canonical();
    return {selected,
            plan.direction,
            item.entry.path.string(),
            item.entry.rel,
            item.target_path.string(),
            item.entry.size,
            item_status(item).canonical(),
            joined(item.name_conflicts(), " | "),
            joined(visual, " | "),
            item.linked_kind.canonical(),
            joined(item.linked_members, " | ")};
}

// Needs `selection_scope` to be set, which export_csv checks. The row has eight cells of its own
// instead of the eleven item columns, and readers can tell it by its first cell.
std::vector<base::CsvCell> scope_row(const TransferPlan& plan) {
    const ScanScope& scope = *plan.selection_scope;
    bool forward = !plan.reverse();
    std::string main = (forward ? plan.dest_root : plan.source_root).string();
    std::string copy = (forward ? plan.source_root : plan.dest_root).string();
    // The binding holds its roots in the order main, copy, whatever the direction, and they take
    // precedence over the plan's own roots.
    if (plan.scope_binding) {
        main = plan.scope_binding->roots()[0];
        copy = plan.scope_binding->roots()[1];
    }
    return {std::string("SELECTION_SCOPE"),
            std::string(compare::scope_kind_text(scope.kind())),
            scope.profile_name().value_or(""),
            joined(scope.extensions(), ", "),
            scope.fingerprint(),
            main,
            copy,
            core::msg("archive_core.scan_archives.e2e4bb8593").canonical()};
}

core::Message item_problem(const PlanItem& item, const core::Message& problem) {
    return core::literal(item.entry.rel) + ": " + problem;
}

}  // namespace

std::string plan_name_key(std::string_view name) {
    std::string key = compare::namekey(name);
    // Case is folded only in valid UTF-8, so "IMG.JPG" and "img.jpg" share a key. Any other name
    // keeps its key unfolded.
    return base::is_valid_utf8(key) ? base::case_fold(key) : key;
}

std::vector<std::string> PlanItem::name_conflicts() const {
    std::vector<std::string> conflicts = existing_names;
    conflicts.insert(conflicts.end(), planned_name_matches.begin(), planned_name_matches.end());
    return conflicts;
}

// Asks same_snapshot anew instead of relying on the check made at planning. It does not look at
// `selected`.
bool PlanItem::actionable() const {
    return blocked.empty() && !needs_approval() && compare::same_snapshot(entry);
}

// Looks at the folders above the file, not at the file name itself. An empty message covers both
// an existing folder and one that is still missing.
core::Message obstruction(const std::filesystem::path& root, std::string_view relative) {
    return walk_folder(root, parent_folder(relative)).obstruction;
}

// Without a restriction there must be no binding either; with one, the binding must equal the one
// built from this scan's roots and scope. build_transfer_plan passes the scan's own scope, so
// there the first comparison holds by itself and the binding is what gets tested.
void require_scan_scope(const compare::ScanResult& scan, const std::optional<compare::ScanScope>& scope) {
    std::optional<ScanScope> expected = restriction(scope);
    if (restriction(scan.selection_scope) != expected) {
        throw ScopeMismatch(core::msg("transfer_plan.require_scan_scope.af84fbd741"));
    }
    if (!expected) {
        if (scan.scope_binding) throw ScopeMismatch(core::msg("transfer_plan.require_scan_scope.ede9ecc539"));
        return;
    }
    if (!scan.scope_binding ||
        *scan.scope_binding != compare::SessionScopeBinding({scan.main_root, scan.copy_root}, *expected)) {
        throw ScopeMismatch(core::msg("transfer_plan.require_scan_scope.0ce74db206"));
    }
}

// The pointers lead into `items` and last only as long as that vector is not changed.
std::vector<const PlanItem*> TransferPlan::selected() const {
    std::vector<const PlanItem*> result;
    for (const PlanItem& item : items) {
        if (item.selected) result.push_back(&item);
    }
    return result;
}

std::int64_t TransferPlan::total_bytes() const {
    std::int64_t total = 0;
    for (const PlanItem* item : selected()) total += item->entry.size;
    return total;
}

void TransferPlan::require_scope(const std::optional<compare::ScanScope>& scope) const {
    std::optional<ScanScope> expected = restriction(scope);
    if (restriction(selection_scope) != expected) {
        throw ScopeMismatch(core::msg("transfer_plan.require_scope.f5d1130209"));
    }
    if (!expected && scope_binding) throw ScopeMismatch(core::msg("transfer_plan.require_scope.b72c9c8733"));
    if (expected) {
        // The binding was made with main first, so source and destination are put back into these
        // roles before comparing; otherwise a plan towards the copy would not match its own scan.
        const fs::path& main = reverse() ? source_root : dest_root;
        const fs::path& copy = reverse() ? dest_root : source_root;
        if (!scope_binding || *scope_binding != compare::SessionScopeBinding({main, copy}, *expected)) {
            throw ScopeMismatch(core::msg("transfer_plan.require_scope.0941ad1696"));
        }
    }
    // Each item must also lie where its relative path says: with the source root "/old", "a/x.jpg"
    // has to be "/old/a/x.jpg". This catches an item that came from another root.
    for (const PlanItem& item : items) {
        bool accepted = !expected || scope_accepts(*expected, item.entry.rel);
        if (!accepted ||
            compare::pathkey(item.entry.path) != compare::pathkey(source_root / item.entry.rel)) {
            throw ScopeMismatch(core::msg("transfer_plan.require_scope.d327267bee", {item.entry.rel}));
        }
    }
}

// Works through the items in order, so an item sees the names and targets of the selected items
// before it, not of those after it. Returns whether an approval or a selection was withdrawn; a
// changed target alone does not count.
bool TransferPlan::refresh_pass() {
    bool changed = false;
    std::set<std::string> reserved;
    std::map<std::string, std::vector<std::string>> planned;
    std::string_view suffix = reverse() ? MAIN_SUFFIX : DEFAULT_SUFFIX;
    for (PlanItem& item : items) {
        std::string key = plan_name_key(item.entry.name());
        auto earlier = planned.find(key);
        // The first selected file of a name has no planned match; a later one with the same name
        // lists the targets of the earlier ones.
        item.planned_name_matches = earlier == planned.end() ? std::vector<std::string>() : earlier->second;
        // An approval holds only for exactly the conflicts it was given for. If it was given for
        // {A} and an earlier item now adds B, the set {A, B} differs, and approval and selection
        // are both withdrawn. A conflict that has gone withdraws them too.
        if (item.approved_name &&
            conflict_keys(item) !=
                std::set<std::string>(item.approved_name_for.begin(), item.approved_name_for.end())) {
            item.approved_name = false;
            item.approved_name_for.clear();
            item.selected = false;
            changed = true;
        }
        if (item.selected && item.needs_approval()) {
            item.selected = false;
            changed = true;
        }
        // A name is free only when no planned file, no selected item and
        // nothing on disk (a folder or a link the index does not list) holds it.
        FolderWalk folder = walk_folder(dest_root, parent_folder(item.entry.rel));
        // All names tried for an item share one parent folder, so the single walk above serves the
        // desired name and each numbered one.
        auto is_free = [&](const fs::path& path) {
            std::string path_key = compare::pathkey(path);
            return !occupied_paths.contains(path_key) && !reserved.contains(path_key) &&
                   !taken_on_disk(folder, path.filename().native());
        };
        item.target_path.clear();
        if (is_free(item.desired_path)) item.target_path = item.desired_path;
        std::string name = item.desired_path.filename().native();
        // Each number is applied to the desired name, so suffixes do not pile up. If the desired
        // name and number 1 are taken and number 2 is free, the loop ends with number 2.
        for (int number = 1; item.target_path.empty() && number <= MAX_SUFFIX_NUMBER; ++number) {
            fs::path candidate = item.desired_path.parent_path() / numbered_name(name, suffix, number);
            if (is_free(candidate)) item.target_path = candidate;
        }
        // Unselected items need a target as well, so running out of numbers ends the refresh for
        // them too. Items further down then keep their previous state.
        if (item.target_path.empty())
            throw PlanError(core::msg("transfer_plan.refresh_destinations.65182dec2f"));
        // Only selected items hold on to their target. Selecting an item can therefore move a
        // later one to another name at the next refresh.
        if (item.selected) {
            reserved.insert(compare::pathkey(item.target_path));
            planned[key].push_back(item.target_path.string());
        }
    }
    return changed;
}

// Ends at the first pass that withdraws nothing, so a settled plan costs one pass.
void TransferPlan::refresh_destinations() {
    for (int pass = 0; pass < REFRESH_PASSES; ++pass) {
        if (!refresh_pass()) return;
    }
}

// Collects the problems instead of stopping at the first, and an empty list means that none was
// found. A PlanError from the refresh still passes through to the caller.
std::vector<core::Message> TransferPlan::validate() {
    std::optional<core::Message> scope_problem;
    try {
        require_scope(selection_scope);
    } catch (const core::Error& error) {
        // Kept until after the refresh, so that a scope mismatch does not hide the other problems.
        scope_problem = error.message();
    }
    refresh_destinations();
    std::vector<core::Message> problems = issues;
    if (scope_problem) problems.push_back(*scope_problem);
    // Taken after the refresh, which may have withdrawn selections.
    std::vector<const PlanItem*> chosen = selected();
    if (chosen.empty()) problems.push_back(core::msg("transfer_plan.validate.fbedcfb6e2"));
    for (const PlanItem* item : chosen) {
        if (!item->blocked.empty()) problems.push_back(item_problem(*item, item->blocked));
        if (item->needs_approval())
            problems.push_back(item_problem(*item, core::msg("transfer_plan.validate.ee6f7d8053")));
        if (!compare::same_snapshot(item->entry)) {
            problems.push_back(item_problem(*item, core::msg("transfer_plan.validate.a1090995af")));
        }
        // `blocked` dates from planning; this walks the folders again and finds a link or file
        // that has been put in the way since.
        core::Message now = obstruction(dest_root, item->entry.rel);
        if (!now.empty()) problems.push_back(item_problem(*item, now));
        if (!item->target_path.native().starts_with(dest_root.native() + "/")) {
            problems.push_back(item_problem(*item, core::msg("transfer_plan.validate.c22b607598")));
        }
        // A second look by full path, for anything that appeared after the refresh chose the name.
        if (exists_without_following(item->target_path)) {
            problems.push_back(item_problem(*item, core::msg("transfer_plan.validate.f045733dca")));
        }
    }
    return problems;
}

void TransferPlan::approve_name(std::size_t index) {
    // The refresh comes first so that the conflicts recorded below are the current ones; with
    // outdated ones the next refresh would withdraw the approval at once. The item is not selected
    // here, and an index out of range throws std::out_of_range.
    refresh_destinations();
    PlanItem& item = items.at(index);
    item.approved_name = true;
    std::set<std::string> keys = conflict_keys(item);
    item.approved_name_for.assign(keys.begin(), keys.end());
}

void TransferPlan::approve_visual(std::size_t index) {
    // No set of matches is stored with this approval, and refresh_pass does not withdraw it as it
    // does a name approval.
    items.at(index).approved_visual = true;
}

// The result includes the item itself, and leaves out group members that are not in the plan. The
// pointers lead into `items`.
std::vector<const PlanItem*> TransferPlan::linked_items(const PlanItem& item) const {
    std::vector<const PlanItem*> result;
    auto group = linked_groups.find(item.linked_id);
    if (item.linked_id.empty() || group == linked_groups.end()) return result;
    for (std::size_t index : group->second) result.push_back(&items[index]);
    return result;
}

std::vector<TransferPlan::IncompleteGroup> TransferPlan::incomplete_linked_groups() const {
    std::vector<IncompleteGroup> result;
    for (const auto& [id, members] : linked_groups) {
        std::size_t chosen = std::count_if(members.begin(), members.end(),
                                           [&](std::size_t index) { return items[index].selected; });
        // With three planned members, one or two selected make the group incomplete; none or all
        // three do not. Members outside the plan are not counted.
        if (chosen > 0 && chosen < members.size()) {
            result.push_back({items[members.front()].linked_kind, chosen, members.size()});
        }
    }
    return result;
}

void TransferPlan::export_csv(const std::filesystem::path& path) {
    // Scope and destinations are checked before the file is created, so a plan that fails here
    // leaves no empty export behind.
    require_scope(selection_scope);
    refresh_destinations();
    // O_EXCL: an export never replaces an existing file.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    base::CsvWriter writer(fd.release(), path);
    base::write_csv_row(writer, export_header());
    for (const PlanItem& item : items) base::write_csv_row(writer, export_row(*this, item));
    if (selection_scope) base::write_csv_row(writer, scope_row(*this));
    writer.close();
}

TransferPlan build_transfer_plan(const compare::ScanResult& scan, std::string_view direction,
                                 const PlanOptions& options) {
    if (!scan.safe_for_transfer()) throw PlanError(core::msg("transfer_plan.build_transfer_plan.5768f5e700"));
    // Tests the scan against its own scope, which leaves the check that its binding fits its
    // roots.
    require_scan_scope(scan, scan.selection_scope);
    if (direction != OLD_TO_MAIN && direction != MAIN_TO_OLD) {
        throw PlanError(core::msg("transfer_plan.build_transfer_plan.7e9b0ceee9"));
    }
    auto [main_root, copy_root] = compare::validate_roots(scan.main_root, scan.copy_root);
    TransferPlan plan;
    // The direction comes first, because reverse() decides below which root is the source and
    // which list of files is used.
    plan.direction = std::string(direction);
    plan.source_root = plan.reverse() ? main_root : copy_root;
    plan.dest_root = plan.reverse() ? copy_root : main_root;
    plan.selection_scope = restriction(scan.selection_scope);
    plan.scope_binding = scan.scope_binding;
    const std::vector<Entry>& candidates = plan.reverse() ? scan.main_only_files : scan.new_files;
    if (candidates.empty()) throw PlanError(core::msg("transfer_plan.build_transfer_plan.9b46e641f4"));

    if (options.progress) options.progress(core::msg("transfer_plan.build_transfer_plan.00b21b6a75"));
    std::map<std::string, std::size_t> by_path;
    // The order matters: this fills `by_path`, which link_related needs to turn paths into item
    // indexes, and the names can be settled only once all items exist.
    plan_candidates(plan, scan, candidates, options, by_path);
    if (options.progress) options.progress(core::msg("transfer_plan.build_transfer_plan.f9c885a55a"));
    link_related(plan, by_path, options.cancel);
    plan.refresh_destinations();
    plan.require_scope(plan.selection_scope);
    return plan;
}

// The counts overlap: a blocked, unselected item adds to conflicts, blocked and excluded alike.
// Only selected and excluded together add up to the candidates.
ReviewCounts review_counts(const TransferPlan& plan) {
    ReviewCounts counts;
    counts.candidates = plan.items.size();
    for (const PlanItem& item : plan.items) {
        bool consent = item.needs_name_approval() || item.needs_visual_approval();
        counts.selected += item.selected;
        counts.selected_bytes += item.selected ? item.entry.size : 0;
        counts.conflicts += is_conflict(item);
        counts.blocked += !item.blocked.empty();
        // Blocked items are left out, so an item counts as blocked or as awaiting consent, not as
        // both.
        counts.awaiting_consent += item.blocked.empty() && item.needs_approval();
        counts.excluded += !item.selected;
        counts.selected_with_consent += item.selected && consent;
    }
    counts.incomplete_bundles = plan.incomplete_linked_groups().size();
    return counts;
}

bool is_conflict(const PlanItem& item) {
    return !item.blocked.empty() || item.needs_name_approval() || item.needs_visual_approval();
}

core::Message human_size(std::int64_t bytes) {
    struct Unit {
        std::int64_t size;
        std::string_view key;
    };
    // Largest first, since the first unit that fits is used: 1536 bytes skip three units and give
    // 1.5 in the 1024 unit, while 1023 bytes fit none and are shown as a whole number of bytes.
    static constexpr Unit UNITS[] = {{std::int64_t(1) << 40, "transfer_review.human_size.4b51d28e42"},
                                     {std::int64_t(1) << 30, "transfer_review.human_size.abaa60be2d"},
                                     {std::int64_t(1) << 20, "transfer_review.human_size.5e346958f2"},
                                     {std::int64_t(1) << 10, "transfer_review.human_size.1a69690c65"}};
    for (const Unit& unit : UNITS) {
        if (bytes >= unit.size) {
            return core::msg(unit.key, {static_cast<double>(bytes) / static_cast<double>(unit.size)});
        }
    }
    return core::msg("transfer_review.human_size.6594a429d7", {bytes});
}

}  // namespace bf::transfer
