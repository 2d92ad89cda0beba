// File jobs: every operation that reads or changes archive files runs as a
// job over one immutable inventory of its input (JobSnapshot).
//
// A job never runs on a partial inventory: an unreadable folder, a root
// that is a link or not a folder, any operating-system error while walking
// refuses the job. While it runs, every file it touches must be in the
// inventory and unchanged; a read-only job re-inventories its input at the
// end and refuses to return a result that describes a state that no longer
// exists. A mutating job may start from the snapshot of the analysis it was
// planned from, which it re-validates before its operation runs.
//
// The active job is a per-thread value: a job's operation that calls
// another job's operation runs that one inside the same job, and jobs on
// different threads never see each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "compare/archive_core.h"
#include "compare/file_type_profiles.h"
#include "core/cancel_flag.h"
#include "core/errors.h"
#include "core/message.h"
#include "platform/file_stat.h"

namespace bf::compare {

inline constexpr std::string_view JOB_INVALID = "invalid";
inline constexpr std::string_view JOB_INCOMPLETE = "incomplete";
inline constexpr std::string_view JOB_CHANGED = "changed";

// A refused job. Its text is the message "jobs.<code>" with `total` and
// `detail` as values.
class JobDenied : public core::Error {
public:
    // `detail` may be a text or a message (rendered in the user's language).
    explicit JobDenied(std::string_view code, std::int64_t total = 0,
                       const core::MessageValue& detail = std::string());
    const std::string& code() const noexcept { return code_; }
    std::int64_t total() const noexcept { return total_; }
    const std::string& detail() const noexcept { return detail_; }
    std::string_view name() const noexcept override { return "JobDenied"; }

private:
    std::string code_;
    std::int64_t total_;
    std::string detail_;
};

struct JobRoot {
    std::string label;
    std::filesystem::path path;
    friend bool operator==(const JobRoot&, const JobRoot&) = default;
};

// An object skipped under a root: a link ("link"); a junction ("junction")
// does not exist on Linux.
struct PathNote {
    std::string path;
    std::string kind;
    friend bool operator==(const PathNote&, const PathNote&) = default;
};

// A further filter of the caller on absolute paths: false leaves a file out.
using PathPredicate = std::function<bool(const std::filesystem::path&)>;

// The entries of each root of a snapshot (root key -> entries in walk
// order). They never change once taken, so copies of a snapshot share them.
class RootInventories {
public:
    using Map = std::map<std::string, std::vector<Entry>>;
    RootInventories() : map_(std::make_shared<const Map>()) {}
    RootInventories(Map map)  // NOLINT(google-explicit-constructor)
        : map_(std::make_shared<const Map>(std::move(map))) {}

    const std::vector<Entry>& at(const std::string& key) const { return map_->at(key); }
    Map::const_iterator find(const std::string& key) const { return map_->find(key); }
    bool contains(const std::string& key) const { return map_->contains(key); }
    Map::const_iterator begin() const { return map_->begin(); }
    Map::const_iterator end() const { return map_->end(); }

private:
    std::shared_ptr<const Map> map_;
};

// One immutable inventory of a job's input. Root keys and path keys are
// pathkey() values.
struct JobSnapshot {
    std::string ident;                         // 32 random hexadecimal digits
    std::vector<JobRoot> roots;                // absolute, in the caller's order
    std::vector<std::filesystem::path> files;  // explicitly chosen single files
    std::optional<ScanScope> scope;
    RootInventories inventories;
    std::vector<Entry> explicit_entries;
    PathKeySet excluded;
    PathPredicate predicate;
    std::int64_t total = 0;                                             // bytes of every inventoried file
    std::vector<std::pair<std::string, std::vector<PathNote>>> notes;   // per root, in root order
    std::vector<std::pair<std::string, std::int64_t>> excluded_counts;  // per root: scope or predicate
    bool skip_links = false;                                            // JobSpec::skip_links
};

// What a job reads.
struct JobSpec {
    std::vector<JobRoot> roots;
    std::vector<std::filesystem::path> files;
    std::optional<ScanScope> scope;
    std::vector<std::filesystem::path> excluded;  // skipped silently
    PathPredicate predicate;
    bool mutation = false;
    // Symbolic links under the roots are the caller's to list: they are
    // recorded (and re-checked) as always, never followed, but no longer
    // issues of the inventory's replay, and a replay by folders does not
    // refuse a root that holds some.
    bool skip_links = false;
    core::CancelFlag cancel;
    // Where a profile scope is checked against its saved profile; required
    // with a scope of kind "profile".
    std::optional<ProfileRepository> profiles;
};

// Where a job's inventory comes from: a fresh walk, or the snapshot of an
// earlier result, re-validated before the operation runs. Every job names
// its source, so a mutating job cannot skip the re-validation by leaving an
// argument out.
class JobSource {
public:
    static JobSource fresh() { return JobSource(false, nullptr); }
    // A null snapshot is refused as "changed".
    static JobSource from(std::shared_ptr<const JobSnapshot> snapshot) {
        return JobSource(true, std::move(snapshot));
    }

    bool reuses() const noexcept { return reuses_; }
    const std::shared_ptr<const JobSnapshot>& snapshot() const noexcept { return snapshot_; }

private:
    JobSource(bool reuses, std::shared_ptr<const JobSnapshot> snapshot)
        : reuses_(reuses), snapshot_(std::move(snapshot)) {}
    bool reuses_;
    std::shared_ptr<const JobSnapshot> snapshot_;
};

// One running job. Its thread and the workers that read on its behalf
// share it; apart from the marks of files found unchanged (atomic), they
// only read it.
class Session {
public:
    // Takes or re-validates the inventory; throws JobDenied or Cancelled.
    Session(const JobSpec& spec, const JobSource& source);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const core::CancelFlag& cancel() const noexcept { return cancel_; }
    bool mutation() const noexcept { return mutation_; }
    const std::shared_ptr<const JobSnapshot>& snapshot() const noexcept { return snapshot_; }
    // The profile the scope came from, checked again by check_access().
    const std::optional<std::string>& profile_name() const noexcept { return profile_name_; }
    bool has_root(const std::filesystem::path& root) const;

    // The inventoried entry of `path`, after check_access() in a mutating
    // job or when `mutation` is asked for; "changed" when the path is not
    // in the inventory or no longer has its signature. The reference stays
    // valid while this session lives.
    const Entry& checked_entry(const std::filesystem::path& path, bool mutation = false) const;
    // Returns when `entry` is the inventoried file, with its signature, and
    // a check of this job has already found it unchanged; otherwise checks
    // it now as checked_entry() does.
    void confirm_entry(const Entry& entry) const;
    Entry entry(const std::filesystem::path& path, bool mutation = false) const {
        return checked_entry(path, mutation);
    }
    // The inventory of one root, each entry checked with entry() just
    // before it is handed out; unless the job skips links, one note per
    // skipped link is appended to `issues` first. Valid while this session
    // lives.
    FileSequence entries(const std::filesystem::path& root, const PathKeySet& ignored = {},
                         std::vector<core::Message>* issues = nullptr) const;
    // The same sequence without copies: the entries the session holds.
    Sequence<const Entry*> checked_entries(const std::filesystem::path& root, const PathKeySet& ignored = {},
                                           std::vector<core::Message>* issues = nullptr) const;
    // The absolute paths of the symbolic links skipped under `root`, in walk
    // order. In a job that skips links these are no issues (see entries()).
    std::vector<std::string> skipped_links(const std::filesystem::path& root) const;
    // A fresh inventory must equal the snapshot (notes, and path -> signature
    // per root and for the explicit files), else "changed". The extra paths
    // are left out of the fresh inventory and join the snapshot's excluded.
    void check_complete(const std::vector<std::filesystem::path>& extra_excluded = {});
    // Cancelled when the flag is set; "changed" when a profile scope no
    // longer matches its saved profile.
    void check_access() const;

private:
    void check_profile_at_start();
    void index_entries();
    std::optional<std::size_t> slot_of(const std::filesystem::path& path) const;
    const std::unordered_map<std::string_view, std::size_t>& by_path() const;
    // The slot of an entry this session holds, found by its address.
    std::optional<std::size_t> held_slot(const Entry& entry) const;
    const Entry& check_slot(std::size_t slot, const EntryPath& asked) const;

    core::CancelFlag cancel_;
    bool mutation_;
    std::optional<ScanScope> scope_;
    std::optional<std::string> profile_name_;
    std::optional<ProfileRepository> profiles_;
    // listed_ points into indexed_ and by_path_ (built on first use) views
    // its paths; check_complete never replaces it. confirmed_ marks, per listed entry, a check that
    // found the file unchanged.
    std::shared_ptr<const JobSnapshot> indexed_;
    std::shared_ptr<const JobSnapshot> snapshot_;
    std::vector<const Entry*> listed_;
    mutable std::once_flag by_path_built_;
    mutable std::unordered_map<std::string_view, std::size_t> by_path_;
    // Each inventory of listed_ (and the explicit entries) as one run of
    // slots: [first, first + count) holds the entries from `entries` on.
    struct Run {
        const Entry* entries;
        std::size_t count;
        std::size_t first;
    };
    std::vector<Run> runs_;
    std::unique_ptr<std::atomic<bool>[]> confirmed_;
};

// Makes a session the active job of this thread for its lifetime; a worker
// thread that reads on behalf of a job activates the job's session, so that
// every file it touches is checked against the job's inventory.
class ActiveJob {
public:
    explicit ActiveJob(Session& session);
    ~ActiveJob();
    ActiveJob(const ActiveJob&) = delete;
    ActiveJob& operator=(const ActiveJob&) = delete;

private:
    Session* previous_;
};

// The job running on this thread, or none.
Session* current_session();
// In a job: the entry checked with the job's rights re-validated ("changed"
// on any difference). Outside a job: nothing.
void before_mutation(const std::filesystem::path& path);
// In a read-only job: the entry checked ("changed"). Otherwise nothing.
// Hashing calls it before any read.
void check_analysis_entry(const std::filesystem::path& path);
// In a read-only job: Session::confirm_entry. Otherwise nothing. Hashing
// calls it before it serves a hash it already knows.
void confirm_analysis_entry(const Entry& entry);

// One folder of a walk: its sub-folders (real folders only) and every
// other name in it.
struct WalkFolder {
    std::filesystem::path folder;
    std::vector<std::string> folders;
    std::vector<std::string> files;
};
using WalkErrorHandler = std::function<void(const std::system_error&)>;

// In a job: the inventory of `root` replayed per folder, folders in order of
// first appearance, no sub-folders listed ("incomplete" when the root has
// skipped links, unless the job skips links). Outside a job: a top-down
// walk that never follows a link; folders that cannot be read go to
// `onerror` (none: ignored).
Sequence<WalkFolder> snapshot_walk(const std::filesystem::path& root, WalkErrorHandler onerror = {});

struct CatalogEntry {
    std::filesystem::path path;
    platform::FileStat stat;  // read when handed out, without following links
};
// In a job: adds the root's skipped links to `skipped_links` and gives its
// inventory with current metadata (std::system_error when it cannot be
// read). Outside a job: none.
std::optional<Sequence<CatalogEntry>> catalog_entries(const std::filesystem::path& root,
                                                      std::int64_t& skipped_links);

// The files a comparison writes itself and must not inventory.
struct ComparisonStores {
    std::filesystem::path hash_database;
    std::optional<std::filesystem::path> incremental_index;  // default: beside the hash database
    std::optional<ScanScope> scope;
    bool skip_links = false;
};
// The incremental index a comparison with these settings keeps: the given
// (or default) index for the full archive; for a restricted scope the same
// name with ".scope-" and the scope's fingerprint before the extension; a
// run that skips links adds ".links-skipped" there, so that runs with
// other settings never share an index.
std::filesystem::path comparison_index(const ComparisonStores& stores);
// The hash database, the full-archive incremental index and the index in
// use, each with its "-wal", "-shm" and "-journal" files.
std::vector<std::filesystem::path> comparison_excluded(const ComparisonStores& stores);

// What a job returns: the operation's result and the snapshot it ran on
// (the parent's snapshot for a nested call). A void operation gives
// std::monostate.
template <typename R>
struct JobOutcome {
    R result;
    std::shared_ptr<const JobSnapshot> snapshot;
};

namespace detail {

// A nested call must stay inside its parent's inventory.
void check_nested(const Session& parent, const JobSpec& spec);

template <typename Op>
auto call_operation(Op& op, Session& session) {
    auto call = [&]() -> decltype(auto) {
        if constexpr (std::is_invocable_v<Op&, Session&>) {
            return op(session);
        } else if constexpr (std::is_invocable_v<Op&, const core::CancelFlag&>) {
            return op(session.cancel());
        } else {
            return op();
        }
    };
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return std::monostate{};
    } else {
        return call();
    }
}

// A result type tells the job what it wrote itself and whether it stopped
// early through the free functions report_paths(result) and
// is_aborted(result), found by argument-dependent lookup.
template <typename R>
std::vector<std::filesystem::path> result_report_paths(const R& result) {
    if constexpr (requires { report_paths(result); }) {
        return report_paths(result);
    } else {
        return {};
    }
}

template <typename R>
bool result_aborted(const R& result) {
    if constexpr (requires { is_aborted(result); }) {
        return is_aborted(result);
    } else {
        return false;
    }
}

}  // namespace detail

// Runs `op` as a job: with the session (op(Session&)), its cancel flag
// (op(const CancelFlag&)) or nothing. Inside another job the operation runs
// in that job after its roots and files are checked against it. A read-only
// job whose result is not aborted is re-checked with check_complete(), the
// result's report paths left out; a changed input fails "changed" instead of
// returning. The job is deactivated on every exit.
template <typename Op>
auto run_job(const JobSpec& spec, const JobSource& source, Op&& op) {
    using Result = decltype(detail::call_operation(op, std::declval<Session&>()));
    if (Session* parent = current_session()) {
        detail::check_nested(*parent, spec);
        Result result = detail::call_operation(op, *parent);
        return JobOutcome<Result>{std::move(result), parent->snapshot()};
    }
    Session session(spec, source);
    ActiveJob active(session);
    Result result = detail::call_operation(op, session);
    if (!spec.mutation && !detail::result_aborted(result)) {
        session.check_complete(detail::result_report_paths(result));
    }
    return JobOutcome<Result>{std::move(result), session.snapshot()};
}

}  // namespace bf::compare
