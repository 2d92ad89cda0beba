/*
 * Takes an inventory of a job's roots and explicit files, and holds later work on those files to
 * it. A session builds a snapshot, or adopts one from its source after comparing it with the disk,
 * and numbers the entries into slots. Later requests, by path or by entry, find the slot and check
 * the file again before the entry is handed out; a completeness check lists the roots anew and
 * compares the listing with the snapshot. The free functions reach the session through a
 * thread-local pointer that an ActiveJob sets for its lifetime. Without an active session the
 * per-file checks do nothing and folders are walked on disk.
 */
#include "compare/job_policy.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "base/random_hex.h"
#include "compare/tree_walk.h"
#include "core/operation_timing.h"

namespace bf::compare {
namespace {

namespace fs = std::filesystem;

// Each thread has its own pointer, so a thread started by a job sees no session until an ActiveJob
// is made on that thread.
thread_local Session* active_session = nullptr;

JobDenied changed(const core::MessageValue& detail = std::string()) {
    return JobDenied(JOB_CHANGED, 0, detail);
}

// An empty string is blank too, as the search finds no other character in it.
bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// Mostly references: the roots, files, scope, predicate and flag must outlive the call that this
// is passed to.
struct InventoryInput {
    const std::vector<JobRoot>& roots;
    const std::vector<fs::path>& files;
    const std::optional<ScanScope>& scope;
    std::shared_ptr<const PathKeySet> excluded;
    const PathPredicate& predicate;
    const core::CancelFlag& cancel;
    // Given for a comparison with this earlier inventory: only a listing is
    // taken of each root.
    const RootInventories* listing_against = nullptr;
};

// A file of a listing: what a completeness check compares.
struct Listed {
    std::string path;
    Signature signature;
};

// A folder listed again normally lists its names in the same order, so the
// files are compared with the earlier inventory while they are listed: only
// how many agree in order is kept, and the files from the first difference on.
struct Listing {
    std::size_t in_order = 0;
    std::vector<Listed> rest;
};

// The walked roots fill either `inventories` or, for a comparison, `listings`. Explicit files are
// recorded as full entries in both cases.
struct Inventory {
    std::map<std::string, std::vector<Entry>> inventories;
    std::map<std::string, Listing> listings;  // for listing_against
    std::vector<Entry> explicit_entries;
    std::int64_t total = 0;
    std::vector<std::pair<std::string, std::vector<PathNote>>> notes;
    std::vector<std::pair<std::string, std::int64_t>> excluded_counts;
};

// Links are not followed, so a root that is itself a link is refused like a missing one. A failed
// stat falls through to the same denial.
void require_folder_root(const std::string& key) {
    try {
        if (platform::stat_nofollow(key).kind == platform::FileKind::directory) return;
    } catch (const std::system_error&) {
    }
    throw JobDenied(JOB_INCOMPLETE, 0, key);
}

// The scope judges the path relative to the root, the predicate the full path. A file must pass
// both; one that is not set accepts everything.
bool accepted(const InventoryInput& input, const WalkItem& item) {
    if (input.scope && !input.scope->accepts(item.rel)) return false;
    return !input.predicate || input.predicate(fs::path(item.path));
}

// A negative size is refused before it is added, so the total can never shrink.
void record(std::int64_t& total, std::vector<Entry>& entries, Entry entry) {
    if (entry.size < 0) throw JobDenied(JOB_INVALID, 0, entry.path.fs());
    total += entry.size;
    entries.push_back(std::move(entry));
}

// One root's share of an inventory, or why it could not be taken.
struct RootInventory {
    std::vector<Entry> entries;
    Listing listing;  // for listing_against
    std::vector<PathNote> notes;
    std::int64_t excluded = 0;
    std::int64_t total = 0;
    bool counted = false;  // its files were counted by the job's timing as they were found
    // Set when the walk threw, and the other fields then mean nothing. It carries the exception
    // from the second thread to the job's thread.
    std::exception_ptr failure;
};

// Once one file differs, all later ones go to `rest`, so `in_order` stays the length of a matching
// prefix. With a, b, c, d known and a, b, d found, `in_order` is 2 and `rest` holds d. Without a
// known inventory everything goes to `rest`.
void list(Listing& listing, const std::vector<Entry>* known, std::string path, const Signature& signature) {
    if (listing.rest.empty() && known && listing.in_order < known->size()) {
        const Entry& expected = (*known)[listing.in_order];
        if (expected.path.native() == path && expected.signature() == signature) {
            ++listing.in_order;
            return;
        }
    }
    listing.rest.push_back({std::move(path), signature});
}

// `counted`: the walk runs on the job's thread, whose timing counts each file.
RootInventory inventory_root(const std::string& key, const InventoryInput& input, bool counted) {
    require_folder_root(key);
    TreeWalk walk(key, TreeWalkOptions{input.cancel, input.excluded, true});
    RootInventory part;
    part.counted = counted;
    const std::vector<Entry>* known = nullptr;
    if (input.listing_against) {
        if (auto found = input.listing_against->find(key); found != input.listing_against->end()) {
            known = &found->second;
        }
    }
    while (auto item = walk.next()) {
        switch (item->kind) {
            case WalkItemKind::file:
                // A filtered file leaves only a count behind, with neither an entry nor a note.
                if (!accepted(input, *item)) {
                    ++part.excluded;
                    break;
                }
                if (input.listing_against) {
                    // The same rule as in record(), which is bypassed here because a listing
                    // builds no Entry.
                    if (item->stat.size < 0) throw JobDenied(JOB_INVALID, 0, item->path);
                    part.total += item->stat.size;
                    list(part.listing, known, std::move(item->path), signature_of(item->stat));
                } else {
                    record(part.total, part.entries,
                           entry_from_stat(std::move(item->path), std::move(item->rel), item->stat));
                }
                if (counted) core::timing_step();
                break;
            case WalkItemKind::link:
                // Links and temporary files do not stop the inventory. They become notes, and the
                // snapshot's readers decide whether to report, ignore or refuse them.
                part.notes.push_back({std::move(item->path), "link"});
                break;
            case WalkItemKind::temporary:
                part.notes.push_back({std::move(item->path), "temporary"});
                break;
            // One unreadable item denies the whole root, since a partial list would otherwise pass
            // for the complete one.
            case WalkItemKind::entry_error:
            case WalkItemKind::folder_error:
                throw JobDenied(JOB_INCOMPLETE, 0, describe_walk_error(*item));
            default:
                // Folders are walked; devices, pipes and sockets are no part of an archive.
                break;
        }
    }
    return part;
}

// Everything is caught because an exception that leaves a thread's function ends the program.
// take_inventory() throws it again on the job's thread.
RootInventory guarded_root(const std::string& key, const InventoryInput& input, bool counted) {
    try {
        return inventory_root(key, input, counted);
    } catch (...) {
        RootInventory failed;
        failed.failure = std::current_exception();
        return failed;
    }
}

// Files named explicitly are not put through the scope, the exclusions or the predicate. A file
// given twice, compared by its pathkey, is recorded once. One that is missing or not a regular
// file makes the inventory incomplete instead of being skipped.
void inventory_files(const InventoryInput& input, Inventory& inventory) {
    PathKeySet seen;
    for (const fs::path& file : input.files) {
        std::string key = pathkey(file);
        if (!seen.insert(key).second) continue;
        if (input.cancel.is_set()) throw Cancelled();
        fs::path path(key);
        try {
            record(inventory.total, inventory.explicit_entries, file_info(path, path.parent_path()));
            core::timing_step();
        } catch (const NotRegularFile& error) {
            throw JobDenied(JOB_INCOMPLETE, 0, error.message());
        } catch (const std::system_error& error) {
            throw JobDenied(JOB_INCOMPLETE, 0, error.what());
        }
    }
}

// The roots after the first are walked on a second thread while the job's
// thread walks the first, unless a caller's predicate (which may not be
// safe to call from another thread) filters the files. The inventory is
// assembled in root order, and the first failure in root order is the one
// passed on, as if the roots had been walked one after the other.
Inventory take_inventory(const InventoryInput& input) {
    core::timing_phase("inventory");
    std::vector<std::string> keys;
    // Two spellings of one root have the same key and are refused; the maps below could hold only
    // one of them.
    for (const JobRoot& root : input.roots) {
        std::string key = pathkey(root.path);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) throw JobDenied(JOB_INVALID, 0, key);
        keys.push_back(std::move(key));
    }
    // Sized before the threads start and not resized afterwards, so each thread writes to its own
    // elements and no lock is needed.
    std::vector<RootInventory> parts(keys.size());
    auto walk = [&](std::size_t first, std::size_t end, bool counted) {
        for (std::size_t i = first; i < end; ++i) {
            parts[i] = guarded_root(keys[i], input, counted);
            // The rest of this range stays at its defaults. The assembly below throws at this
            // failure before it gets to them.
            if (parts[i].failure) return;
        }
    };
    // hardware_concurrency() may return 0 when the number is unknown; the roots are then walked
    // one after the other.
    if (keys.size() > 1 && !input.predicate && std::thread::hardware_concurrency() > 1) {
        // With three roots this thread takes the second and third. The jthread joins when the
        // block ends, so all parts are finished before they are read.
        std::jthread others([&] { walk(1, keys.size(), false); });
        walk(0, 1, true);
    } else {
        walk(0, keys.size(), true);
    }
    Inventory inventory;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        RootInventory& part = parts[i];
        if (part.failure) std::rethrow_exception(part.failure);
        // Files found on the second thread are added to the job's timing here in one step. The sum
        // suits both modes, as a part has either entries or a listing and the other is empty.
        if (!part.counted) {
            core::timing_step(static_cast<std::int64_t>(part.entries.size() + part.listing.in_order +
                                                        part.listing.rest.size()));
        }
        inventory.total += part.total;
        if (input.listing_against) {
            inventory.listings.emplace(keys[i], std::move(part.listing));
        } else {
            inventory.inventories.emplace(keys[i], std::move(part.entries));
        }
        inventory.notes.emplace_back(keys[i], std::move(part.notes));
        inventory.excluded_counts.emplace_back(keys[i], part.excluded);
    }
    inventory_files(input, inventory);
    return inventory;
}

using SignatureMap = std::unordered_map<std::string, Signature>;

SignatureMap signatures(const std::vector<Entry>& entries) {
    SignatureMap map;
    for (const Entry& entry : entries) map.emplace(entry.path.native(), entry.signature());
    return map;
}

// Past the files that agree in order, the rest of each are compared as sets
// of paths.
bool same_files(const Listing& fresh, const std::vector<Entry>& known) {
    // With equal counts and nothing left over, every known file was matched in order. Otherwise,
    // if 5 files are known and 2 agreed in order, the 3 left over are compared with known files 2
    // to 4 regardless of order.
    if (fresh.in_order + fresh.rest.size() != known.size()) return false;
    if (fresh.rest.empty()) return true;
    SignatureMap listed;
    for (const Listed& file : fresh.rest) listed.emplace(file.path, file.signature);
    SignatureMap expected;
    for (std::size_t i = fresh.in_order; i < known.size(); ++i) {
        expected.emplace(known[i].path.native(), known[i].signature());
    }
    return listed == expected;
}

// Both maps are sorted by root key, so equal sets of roots line up pair by pair. Given both ends,
// std::equal also returns false when the number of roots differs.
bool same_signatures(const std::map<std::string, Listing>& fresh, const RootInventories& known) {
    return std::equal(
        fresh.begin(), fresh.end(), known.begin(), known.end(),
        [](const auto& x, const auto& y) { return x.first == y.first && same_files(x.second, y.second); });
}

const std::vector<PathNote>& notes_of(const JobSnapshot& snapshot, const std::string& root_key) {
    // Static, so that a root without notes can also be answered with a reference.
    static const std::vector<PathNote> none;
    for (const auto& [key, notes] : snapshot.notes) {
        if (key == root_key) return notes;
    }
    return none;
}

// The inventory of `root` in the active job; "changed" for a root the job
// did not inventory.
const std::vector<Entry>& root_inventory(const JobSnapshot& snapshot, const fs::path& root) {
    auto found = snapshot.inventories.find(pathkey(root));
    if (found == snapshot.inventories.end()) throw changed(root);
    // The reference points into the snapshot, so whoever keeps it must keep the snapshot alive as
    // well.
    return found->second;
}

// None means that no profile has this name, and callers judge that differently:
// check_profile_at_start() lets it pass, check_access() denies it. Profiles that cannot be loaded
// count as changed.
std::optional<ScanScope> saved_profile_scope(const ProfileRepository& profiles, const std::string& name) {
    try {
        for (const FileTypeProfile& profile : profiles.load()) {
            if (profile.name() == name) return ScanScope::from_profile(profile);
        }
        return std::nullopt;
    } catch (const ProfileRepositoryError&) {
        throw changed();
    }
}

// Copies the spec into a snapshot with all paths turned into pathkeys, then takes the inventory
// from those copies. Empty file paths are dropped here, and check_nested() skips them in the same
// way.
std::shared_ptr<const JobSnapshot> fresh_snapshot(const JobSpec& spec, const core::CancelFlag& cancel) {
    auto snapshot = std::make_shared<JobSnapshot>();
    snapshot->ident = base::random_hex(32);
    for (const JobRoot& root : spec.roots)
        snapshot->roots.push_back({root.label, fs::path(pathkey(root.path))});
    for (const fs::path& file : spec.files) {
        if (!file.empty()) snapshot->files.emplace_back(pathkey(file));
    }
    snapshot->scope = spec.scope;
    for (const fs::path& path : spec.excluded) snapshot->excluded.insert(pathkey(path));
    snapshot->predicate = spec.predicate;
    Inventory inventory =
        take_inventory({snapshot->roots, snapshot->files, snapshot->scope,
                        std::make_shared<const PathKeySet>(snapshot->excluded), snapshot->predicate, cancel});
    snapshot->inventories = std::move(inventory.inventories);
    snapshot->explicit_entries = std::move(inventory.explicit_entries);
    snapshot->total = inventory.total;
    snapshot->notes = std::move(inventory.notes);
    snapshot->excluded_counts = std::move(inventory.excluded_counts);
    snapshot->skip_links = spec.skip_links;
    return snapshot;
}

std::string folder_name(const std::string& path) {
    return fs::path(path).filename().string();
}

// Rebuilds folders from the recorded files instead of reading the disk. Folders that hold no
// recorded file do not appear, and the lists of subfolders stay empty. A note denies the replay,
// unless it is a link and the job skips links.
Sequence<WalkFolder> replay_folders(const JobSnapshot& snapshot, const fs::path& root) {
    const std::vector<Entry>& entries = root_inventory(snapshot, root);
    std::string detail;
    for (const PathNote& note : notes_of(snapshot, pathkey(root))) {
        if (snapshot.skip_links && note.kind == "link") continue;
        detail += (detail.empty() ? "" : "; ") + note.path;
    }
    if (!detail.empty()) throw JobDenied(JOB_INCOMPLETE, 0, detail);
    auto folders = std::make_shared<std::vector<WalkFolder>>();
    // Maps a folder to its index, as the vector may move its elements while it grows. Entries x/a,
    // y/b, x/c give x with a and c, then y with b.
    std::unordered_map<std::string, std::size_t> position;
    for (const Entry& entry : entries) {
        fs::path folder = entry.path.parent_path();
        auto [at, added] = position.emplace(folder.native(), folders->size());
        if (added) folders->push_back({folder, {}, {}});
        (*folders)[at->second].files.push_back(entry.name());
    }
    return Sequence<WalkFolder>([folders, next = std::size_t{0}]() mutable -> std::optional<WalkFolder> {
        if (next == folders->size()) return std::nullopt;
        // Each folder is moved out, so the sequence can be run through only once.
        return std::move((*folders)[next++]);
    });
}

// Items of one folder arrive together, after its "folder" item.
Sequence<WalkFolder> walk_folders(const fs::path& root, WalkErrorHandler onerror) {
    // A folder is complete only when the next one starts, so it waits in `pending` while its items
    // are collected.
    auto walk = std::make_shared<TreeWalk>(pathkey(root), TreeWalkOptions{});
    auto pending = std::make_shared<std::optional<WalkFolder>>();
    return Sequence<WalkFolder>([walk, pending, onerror = std::move(onerror)]() -> std::optional<WalkFolder> {
        while (auto item = walk->next()) {
            switch (item->kind) {
                case WalkItemKind::folder:
                    // Stores the new folder and returns the one before it. At the first folder
                    // nothing was pending, so the loop goes on.
                    if (auto done = std::exchange(*pending, WalkFolder{item->path, {}, {}})) return done;
                    break;
                case WalkItemKind::folder_error:
                    // Without a handler the unreadable folder is passed over and the walk
                    // continues.
                    if (onerror) onerror(std::system_error(item->error, item->path));
                    break;
                case WalkItemKind::directory:
                    (*pending)->folders.push_back(folder_name(item->path));
                    break;
                default:
                    (*pending)->files.push_back(folder_name(item->path));
            }
        }
        // No further folder item pushes out the last folder, so it is handed over here and
        // `pending` is left empty.
        return std::exchange(*pending, std::nullopt);
    });
}

// SQLite keeps its write-ahead log, shared memory and rollback journal beside the database, under
// its full name plus a suffix: "x.sqlite3" has "x.sqlite3-wal".
void add_with_companions(std::vector<fs::path>& paths, const fs::path& database) {
    paths.push_back(database);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) paths.emplace_back(database.native() + suffix);
}

}  // namespace

// The code selects the message "jobs.<code>", and code, total and detail are also kept apart so
// that callers need not parse the text.
JobDenied::JobDenied(std::string_view code, std::int64_t total, const core::MessageValue& detail)
    : Error(core::msg(std::string("jobs.") + std::string(code),
                      {{"total", core::display_number(total)}, {"detail", detail}})),
      code_(code),
      total_(total),
      detail_(detail.canonical()) {}

// Blank roots and an outdated profile are refused before any folder is read. A reused snapshot is
// accepted only if check_complete() finds the disk unchanged, while a fresh one needs no such
// check. The slots are numbered last, once `indexed_` is settled.
Session::Session(const JobSpec& spec, const JobSource& source)
    : cancel_(spec.cancel), mutation_(spec.mutation), scope_(spec.scope), profiles_(spec.profiles) {
    for (const JobRoot& root : spec.roots) {
        if (is_blank(root.path.native())) throw JobDenied(JOB_INCOMPLETE, 0, root.path);
    }
    check_profile_at_start();
    if (source.reuses()) {
        // A source that promises reuse but has no snapshot is refused; no new inventory replaces
        // it silently.
        if (!source.snapshot()) throw changed();
        indexed_ = snapshot_ = source.snapshot();
        check_complete();
    } else {
        indexed_ = snapshot_ = fresh_snapshot(spec, cancel_);
    }
    index_entries();
}

void Session::check_profile_at_start() {
    if (!scope_ || scope_->kind() != ScopeKind::profile) return;
    if (!profiles_)
        throw std::invalid_argument("a profile scope needs the saved profiles to check it against");
    // Setting the name is what makes check_access() compare the saved profile again later on.
    profile_name_ = scope_->profile_name();
    std::optional<ScanScope> saved = saved_profile_scope(*profiles_, *profile_name_);
    if (saved && *saved != *scope_) throw changed();
}

// Gives every entry a slot, one contiguous run of slots for each vector of entries. Vectors of 3
// and 2 entries give runs that start at slots 0 and 3. The pointers refer into `indexed_`, which
// must therefore stay alive and unchanged.
void Session::index_entries() {
    const auto add_run = [this](const std::vector<Entry>& entries) {
        runs_.push_back({entries.data(), entries.size(), listed_.size()});
        for (const Entry& entry : entries) listed_.push_back(&entry);
    };
    for (const auto& [key, entries] : indexed_->inventories) add_run(entries);
    add_run(indexed_->explicit_entries);
    // make_unique value-initialises the array, so every slot starts as not confirmed.
    confirmed_ = std::make_unique<std::atomic<bool>[]>(listed_.size());
}

// Most jobs find their entries by address alone, so the lookup by path is
// built when a path is first asked for.
const std::unordered_map<std::string_view, std::size_t>& Session::by_path() const {
    // Several threads may ask for the first path at once; call_once lets one build the map while
    // the others wait.
    std::call_once(by_path_built_, [this] {
        by_path_.reserve(listed_.size());
        for (std::size_t slot = 0; slot < listed_.size(); ++slot)
            by_path_[listed_[slot]->path.native()] = slot;
    });
    return by_path_;
}

// The keys are pathkeys, so a path found as it stands needs no normalising.
std::optional<std::size_t> Session::slot_of(const std::filesystem::path& path) const {
    const auto& by_path = this->by_path();
    auto found = by_path.find(path.native());
    if (found == by_path.end()) {
        const std::string key = pathkey(path);
        // When the key equals the path as given, a second lookup could only fail again.
        if (key != path.native()) found = by_path.find(key);
    }
    if (found == by_path.end()) return std::nullopt;
    return found->second;
}

// Finds the slot of an entry from its address alone: the second entry of a run that starts at slot
// 3 has slot 4. A copy of an entry lies in no run and gives none.
std::optional<std::size_t> Session::held_slot(const Entry& entry) const {
    // std::less orders pointers into different arrays consistently, which the built-in < does not
    // guarantee.
    const std::less<const Entry*> before;
    for (const Run& run : runs_) {
        if (!before(&entry, run.entries) && before(&entry, run.entries + run.count)) {
            return run.first + static_cast<std::size_t>(&entry - run.entries);
        }
    }
    return std::nullopt;
}

bool Session::has_root(const std::filesystem::path& root) const {
    return snapshot_->inventories.contains(pathkey(root));
}

// Access is checked for every file when the session mutates, or when the caller is about to. A
// path outside the inventory is denied as changed.
const Entry& Session::checked_entry(const std::filesystem::path& path, bool mutation) const {
    if (mutation_ || mutation) check_access();
    const std::optional<std::size_t> slot = slot_of(path);
    if (!slot) throw changed(path);
    return check_slot(*slot, path);
}

const Entry& Session::check_slot(std::size_t slot, const EntryPath& asked) const {
    if (!same_snapshot(*listed_[slot])) throw changed(asked.fs());
    // Set only after the check passed. Relaxed order is enough, as the flag announces no other
    // data: the entries were complete before it existed.
    confirmed_[slot].store(true, std::memory_order_relaxed);
    return *listed_[slot];
}

// The entries the scans pass around are mostly the session's own, whose
// slot their address gives without a lookup by path.
void Session::confirm_entry(const Entry& entry) const {
    std::optional<std::size_t> slot = held_slot(entry);
    if (!slot) slot = slot_of(entry.path);
    // A confirmed slot spares another look at the disk, but only if the given entry has the
    // recorded signature. A copy with other values goes through the full check.
    if (slot && confirmed_[*slot].load(std::memory_order_relaxed) &&
        listed_[*slot]->signature() == entry.signature()) {
        return;
    }
    checked_entry(entry.path);
}

// Hands out copies of what checked_entries() yields, so the caller may keep them after the session
// is gone.
FileSequence Session::entries(const std::filesystem::path& root, const PathKeySet& ignored,
                              std::vector<core::Message>* issues) const {
    auto checked = std::make_shared<Sequence<const Entry*>>(checked_entries(root, ignored, issues));
    return FileSequence([checked]() -> std::optional<Entry> {
        if (std::optional<const Entry*> entry = checked->next()) return **entry;
        return std::nullopt;
    });
}

Sequence<const Entry*> Session::checked_entries(const std::filesystem::path& root, const PathKeySet& ignored,
                                                std::vector<core::Message>* issues) const {
    const std::vector<Entry>& inventory = root_inventory(*snapshot_, root);
    // The issues are added during this call, before the first entry is asked for. Temporary files
    // are reported in any case, links only when the job does not skip them.
    if (issues) {
        for (const PathNote& note : notes_of(*snapshot_, pathkey(root))) {
            if (note.kind == "temporary") {
                issues->push_back(core::msg("tree_walk.walk.cb09f9e96c", {note.path}));
            } else if (!snapshot_->skip_links) {
                issues->push_back(core::msg("job_policy.entries.9384967bc4", {note.path}));
            }
        }
    }
    // The captured snapshot keeps `inventory` alive even if check_complete() replaces `snapshot_`
    // meanwhile. The session is captured as a bare pointer and must outlive the sequence.
    return Sequence<const Entry*>([this, snapshot = snapshot_, &inventory, ignored,
                                   next = std::size_t{0}]() mutable -> std::optional<const Entry*> {
        while (next < inventory.size()) {
            const Entry& listed = inventory[next++];
            if (ignored.contains(listed.path.native())) continue;
            const std::optional<std::size_t> slot = held_slot(listed);
            // After check_complete() has adopted extra exclusions, the current snapshot is a copy
            // whose entries lie at other addresses than the numbered ones, so they are found by
            // path.
            if (!slot) return &checked_entry(listed.path);
            // Repeated for every entry, so a cancelled job or an edited profile stops a mutating
            // run between two files.
            if (mutation_) check_access();
            return &check_slot(*slot, listed.path);
        }
        return std::nullopt;
    });
}

std::vector<std::string> Session::skipped_links(const std::filesystem::path& root) const {
    std::vector<std::string> links;
    for (const PathNote& note : notes_of(*snapshot_, pathkey(root))) {
        if (note.kind == "link") links.push_back(note.path);
    }
    return links;
}

// Lists everything again under the same rules, plus the extra exclusions, and denies the job if
// anything differs. The extra paths let a caller keep files out of the comparison that the first
// inventory did not exclude.
void Session::check_complete(const std::vector<std::filesystem::path>& extra_excluded) {
    check_access();
    auto excluded = std::make_shared<PathKeySet>(snapshot_->excluded);
    for (const fs::path& path : extra_excluded) excluded->insert(pathkey(path));
    Inventory fresh = take_inventory({snapshot_->roots, snapshot_->files, snapshot_->scope, excluded,
                                      snapshot_->predicate, cancel_, &snapshot_->inventories});
    // Notes must match in order and kind, so a link that appeared since is a change too. Root
    // files and explicit files are compared by path and signature.
    bool unchanged = fresh.notes == snapshot_->notes &&
                     same_signatures(fresh.listings, snapshot_->inventories) &&
                     signatures(fresh.explicit_entries) == signatures(snapshot_->explicit_entries);
    if (!unchanged) throw changed();
    if (extra_excluded.empty()) return;
    // The extra exclusions are adopted only after the check passed, and in a new snapshot, because
    // running sequences may share the old one. `indexed_` stays as it is, so slots and
    // confirmations remain valid.
    auto updated = std::make_shared<JobSnapshot>(*snapshot_);
    updated->excluded = std::move(*excluded);
    snapshot_ = std::move(updated);
}

// Cancelling takes precedence over a changed profile. The saved profile is loaded on each call,
// and one that has been deleted or renamed counts as changed.
void Session::check_access() const {
    if (cancel_.is_set()) throw Cancelled();
    if (!profile_name_) return;
    std::optional<ScanScope> saved = saved_profile_scope(*profiles_, *profile_name_);
    if (!saved || *saved != *scope_) throw changed();
}

Session* current_session() {
    return active_session;
}

// Passing true forces the access check even in a session that is not marked as mutating.
void before_mutation(const std::filesystem::path& path) {
    if (Session* session = current_session()) session->checked_entry(path, true);
}

// A mutating session is left out here; its files are checked through before_mutation().
void check_analysis_entry(const std::filesystem::path& path) {
    Session* session = current_session();
    if (session && !session->mutation()) session->checked_entry(path);
}

void confirm_analysis_entry(const Entry& entry) {
    Session* session = current_session();
    if (session && !session->mutation()) session->confirm_entry(entry);
}

// With a session, `onerror` is not used: an unreadable folder has already denied the inventory.
Sequence<WalkFolder> snapshot_walk(const std::filesystem::path& root, WalkErrorHandler onerror) {
    if (Session* session = current_session()) return replay_folders(*session->snapshot(), root);
    return walk_folders(root, std::move(onerror));
}

std::optional<Sequence<CatalogEntry>> catalog_entries(const std::filesystem::path& root,
                                                      std::int64_t& skipped_links) {
    Session* session = current_session();
    // None tells the caller that no job is active, which differs from a root without files.
    if (!session) return std::nullopt;
    std::shared_ptr<const JobSnapshot> snapshot = session->snapshot();
    const std::vector<Entry>& inventory = root_inventory(*snapshot, root);
    // Added to the caller's number, not assigned, so it can be summed over several roots.
    skipped_links += static_cast<std::int64_t>(notes_of(*snapshot, pathkey(root)).size());
    return Sequence<CatalogEntry>(
        [snapshot, &inventory, next = std::size_t{0}]() mutable -> std::optional<CatalogEntry> {
            if (next == inventory.size()) return std::nullopt;
            const fs::path& path = inventory[next++].path;
            // The stat is taken when the entry is asked for, so it shows the file as it is now,
            // not as inventoried.
            return CatalogEntry{path, platform::stat_nofollow(path)};
        });
}

// A comparison with a narrower view needs an index of its own, or the files it leaves out would be
// taken for removed. With links skipped, "incremental_index.sqlite3" becomes
// "incremental_index.links-skipped.sqlite3".
fs::path comparison_index(const ComparisonStores& stores) {
    const fs::path full =
        stores.incremental_index.value_or(stores.hash_database.parent_path() / "incremental_index.sqlite3");
    std::string variant;
    if (stores.scope && stores.scope->kind() != ScopeKind::full) variant += ".scope-" + stores.scope->fingerprint();
    if (stores.skip_links) variant += ".links-skipped";
    if (variant.empty()) return full;
    return full.parent_path() / (full.stem().string() + variant + full.extension().string());
}

// Each database brings three companion files, so this gives 8 paths, or 12 when a variant index is
// in use. The full index is listed even then, as it may lie inside a compared root.
std::vector<std::filesystem::path> comparison_excluded(const ComparisonStores& stores) {
    std::vector<fs::path> paths;
    add_with_companions(paths, stores.hash_database);
    const fs::path full =
        stores.incremental_index.value_or(stores.hash_database.parent_path() / "incremental_index.sqlite3");
    add_with_companions(paths, full);
    const fs::path in_use = comparison_index(stores);
    if (in_use != full) add_with_companions(paths, in_use);
    return paths;
}

// Remembers the session that was active before, so a nested job hands it back at its end. Jobs
// must therefore end in reverse order, on the thread they began on.
ActiveJob::ActiveJob(Session& session) : previous_(active_session) {
    active_session = &session;
}

ActiveJob::~ActiveJob() {
    active_session = previous_;
}

namespace detail {

// A nested job may use only what its parent inventoried. Its roots must be roots of the parent,
// not just folders below one, and each of its files is checked against the disk again.
void check_nested(const Session& parent, const JobSpec& spec) {
    parent.check_access();
    for (const JobRoot& root : spec.roots) {
        if (!parent.has_root(root.path)) throw changed(root.path);
    }
    for (const fs::path& file : spec.files) {
        if (!file.empty()) parent.checked_entry(file);
    }
}

}  // namespace detail

}  // namespace bf::compare
