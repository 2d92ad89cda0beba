#include "compare/comparison_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/flat_table.h"
#include "base/sha256.h"
#include "base/sqlite_db.h"
#include "base/unicode_text.h"
#include "compare/comparison_dashboard.h"
#include "compare/comparison_matching.h"
#include "compare/comparison_report.h"
#include "compare/hash_cache.h"
#include "compare/sqlite_file_identity.h"
#include "core/operation_timing.h"

namespace bf::compare {
namespace {

namespace fs = std::filesystem;
using core::msg;

constexpr std::int64_t MAIN_PROGRESS_EVERY = 1000;
constexpr std::int64_t COPY_PROGRESS_EVERY = 250;
constexpr std::int64_t MAIN_ONLY_PROGRESS_EVERY = 1000;

constexpr std::string_view INDEX_FILE_NAME = "incremental_index.sqlite3";

// The inventory of one side, with the lookups the two passes need: the
// job's own entries, which live as long as the job, and keys that view their
// texts.
class Side {
public:
    void add(const Entry* entry) { entries_.push_back(entry); }

    // Once all entries are added, before any lookup; later calls do nothing.
    void build_lookups() {
        if (std::exchange(built_, true)) return;
        by_rel_.reserve(entries_.size());
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            const Entry& entry = *entries_[index];
            auto [group, added] = by_size_.try_emplace(entry.size);
            if (added) size_order_.push_back(entry.size);
            group->second.push_back(index);
            by_rel_[relkey_view(entry.rel)] = index;
        }
    }

    const std::vector<const Entry*>& entries() const noexcept { return entries_; }
    const Entry& at(std::size_t index) const { return *entries_[index]; }
    std::int64_t count() const noexcept { return static_cast<std::int64_t>(entries_.size()); }
    // Sizes in the order first seen, files of one size in inventory order.
    const std::vector<std::int64_t>& size_order() const noexcept { return size_order_; }
    const std::vector<std::size_t>& of_size(std::int64_t size) const { return by_size_.at(size); }
    // The last file with this relative key, if any.
    const Entry* at_rel(std::string_view rel) const {
        const std::size_t* found = by_rel_.find(relkey_view(rel));
        return found ? entries_[*found] : nullptr;
    }
    // The names are gathered on first use, on whichever thread asks: a file
    // found at its own relative path already has a file of its name.
    bool has_name(std::string_view rel) const {
        std::call_once(names_gathered_, [this] {
            names_.reserve(entries_.size());
            for (const Entry* entry : entries_) names_.insert(namekey_view(name_of(entry->rel)));
        });
        return names_.contains(namekey_view(name_of(rel)));
    }

private:
    // relkey and namekey are the identity on Linux, so the entries' texts
    // serve as keys without copies.
    static std::string_view relkey_view(std::string_view rel) { return rel; }
    static std::string_view namekey_view(std::string_view name) { return name; }
    static std::string_view name_of(std::string_view rel) {
        std::size_t slash = rel.rfind('/');
        return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    }

    std::vector<const Entry*> entries_;
    std::vector<std::int64_t> size_order_;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> by_size_;
    base::FlatTable<std::string_view, std::size_t, std::hash<std::string_view>> by_rel_;
    mutable std::once_flag names_gathered_;
    mutable std::unordered_set<std::string_view> names_;
    bool built_ = false;
};

// One worker per core, at most two: the machines this runs on hash with
// one core each; a third worker would only wait for the disk.
int matching_workers(unsigned requested) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(requested == 0 ? cores : requested, 1u, 2u));
}

// The flag messages joined by "; ", after `first` when it is not empty.
core::Message join_flags(const core::Message& first, const std::vector<core::Message>& flags) {
    std::vector<core::MessageValue> parts;
    if (!first.empty()) parts.emplace_back(first);
    for (const core::Message& flag : flags) parts.emplace_back(flag);
    return core::join_messages("; ", std::move(parts));
}

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// What decides the flags of a row: rows with equal keys have equal flags.
struct ReasonKey {
    bool path_collision = false;
    bool same_name = false;  // counted only for a file without a match
    bool checking_main = false;
    bool matched = false;
    bool other_name = false;
    bool other_path = false;
    // The modification time's difference in whole seconds, or 1 ns with
    // its sign under a second; 0 when the times are equal.
    std::int64_t modified_gap_ns = 0;
    bool other_attributes = false;
    bool other_permissions = false;
    friend bool operator==(const ReasonKey&, const ReasonKey&) = default;
};

struct ReasonKeyHash {
    std::size_t operator()(const ReasonKey& key) const noexcept {
        const std::size_t bits = (std::size_t{key.path_collision} << 0) | (std::size_t{key.same_name} << 1) |
                                 (std::size_t{key.checking_main} << 2) | (std::size_t{key.matched} << 3) |
                                 (std::size_t{key.other_name} << 4) | (std::size_t{key.other_path} << 5) |
                                 (std::size_t{key.other_attributes} << 6) |
                                 (std::size_t{key.other_permissions} << 7);
        return std::hash<std::int64_t>{}(key.modified_gap_ns) * 31 + bits;
    }
};

std::int64_t modified_gap(const Entry& source, const Entry& match) {
    std::int64_t delta = 0;
    if (__builtin_sub_overflow(source.mtime_ns, match.mtime_ns, &delta)) {
        return source.mtime_ns > match.mtime_ns ? std::numeric_limits<std::int64_t>::max()
                                                : std::numeric_limits<std::int64_t>::min();
    }
    const std::int64_t whole = delta / NS_PER_SECOND * NS_PER_SECOND;
    return whole != 0 ? whole : (delta > 0) - (delta < 0);
}

ReasonKey reason_key(const Entry& source, const Entry* match, bool path_collision, bool same_name_somewhere,
                     bool checking_main) {
    ReasonKey key;
    key.path_collision = path_collision;
    key.checking_main = checking_main;
    if (!match) {
        key.same_name = same_name_somewhere;
        return key;
    }
    key.matched = true;
    key.other_name = source.name_view() != match->name_view();
    key.other_path = !same_relkey(source.rel, match->rel);
    key.modified_gap_ns = modified_gap(source, *match);
    key.other_attributes = source.os_attrs != match->os_attrs;
    key.other_permissions = source.mode != match->mode;
    return key;
}

// Whether reason_flags(key) gives any flag.
bool has_flags(const ReasonKey& key) {
    if (key.path_collision) return true;
    if (!key.matched) return key.same_name;
    return key.other_name || key.other_path || key.modified_gap_ns != 0 || key.other_attributes ||
           key.other_permissions;
}

std::vector<core::Message> reason_flags(const ReasonKey& key) {
    std::vector<core::Message> flags;
    if (key.path_collision) {
        flags.push_back(
            msg(key.checking_main ? "compare.results.collision_second" : "compare.results.collision_main"));
    }
    if (!key.matched) {
        if (key.same_name) {
            flags.push_back(msg(key.checking_main ? "compare.results.same_name_second"
                                                  : "compare.results.same_name_main"));
        }
        return flags;
    }
    if (key.other_name) flags.push_back(msg("compare.results.name"));
    if (key.other_path) flags.push_back(msg("compare.results.path"));
    if (key.modified_gap_ns != 0) {
        flags.push_back(describe_date_difference(key.modified_gap_ns, 0, DateKind::modified));
    }
    if (key.other_attributes) flags.push_back(msg("compare.results.attributes"));
    if (key.other_permissions) flags.push_back(msg("compare.results.permissions"));
    return flags;
}

// Rows with equal flags share one message, built once, so that the
// previews of many files hold one text and the reports render it once.
class SharedFlags {
public:
    // The flags of the key. Rows of the main archive's side are rows of
    // files only in the main archive, whose flags say so first.
    const core::Message& share(const ReasonKey& key) {
        if (const auto found = texts_.find(key); found != texts_.end()) return found->second;
        if (texts_.size() >= KEPT) texts_.clear();
        const core::Message first = key.checking_main ? msg("compare.results.no_match") : core::Message();
        return texts_.emplace(key, join_flags(first, reason_flags(key))).first->second;
    }

private:
    static constexpr std::size_t KEPT = 4096;
    std::unordered_map<ReasonKey, core::Message, ReasonKeyHash> texts_;
};

// The rows of the second folder's files are formatted on the workers that
// matched them, each with its own shared texts.
struct WorkerRows {
    SharedFlags flags;
    ReportRows report;
};

// The status texts of the second folder's rows, each made once.
class StatusTexts {
public:
    const core::Message& of(std::string_view status) const {
        return status == STATUS_EXACT ? exact_ : status == STATUS_NEW ? new_ : conflict_;
    }

private:
    core::Message exact_ = msg(STATUS_EXACT);
    core::Message new_ = msg(STATUS_NEW);
    core::Message conflict_ = msg(STATUS_NEW_CONFLICT);
};

std::string_view copy_status(const MatchOutcome& outcome) {
    return outcome.match ? STATUS_EXACT : outcome.path_collision ? STATUS_NEW_CONFLICT : STATUS_NEW;
}

std::string size_text(std::int64_t size) {
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
}

// Birth times are never compared: Linux cannot set one, so every copy is
// born after its original, and counting that would bury the modification
// differences that a transfer can actually repair under one per copy.
bool dates_differ(const Entry& copy, const Entry& main) {
    return copy.mtime_ns != main.mtime_ns;
}

bool inside(const fs::path& path, const fs::path& root) {
    auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

std::map<std::string, std::int64_t> stats_map(const HashCacheStats& stats) {
    return {{"quick_reused", stats.quick_reused},
            {"full_reused", stats.full_reused},
            {"disk_cache_quick_hits", stats.disk_cache_quick_hits},
            {"disk_cache_full_hits", stats.disk_cache_full_hits},
            {"quick_opened", stats.quick_opened},
            {"full_opened", stats.full_opened},
            {"bytes_read", stats.bytes_read},
            {"prefetched", stats.prefetched}};
}

void add_capped(std::vector<PreviewRow>& rows, const PreviewRow& row, std::size_t cap = PREVIEW_CAP) {
    if (rows.size() < cap) rows.push_back(row);
}

// The same for a row built by `make`, only when the preview has room for it:
// most files of a large comparison appear in no preview.
template <std::invocable Make>
void add_capped(std::vector<PreviewRow>& rows, const Make& make, std::size_t cap = PREVIEW_CAP) {
    if (rows.size() < cap) rows.push_back(make());
}

// Sorted by case-folded relative path; equal keys keep their scan order.
void sort_by_path(std::vector<PreviewRow>& rows) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(base::case_fold(rows[i].rel), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PreviewRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
    rows = std::move(sorted);
}

// The stores a comparison keeps beside its hash database.
struct Stores {
    fs::path full_index;
    std::optional<fs::path> index_in_use;  // none: the fast index is disabled
    core::Message index_warning;
};

ComparisonStores store_settings(const ScanOptions& options, const std::optional<ScanScope>& scope) {
    return {options.cache_db, options.index_db, scope, options.skip_links};
}

// The index of a run with other settings (a restriction, skipped links)
// is a file of its own beside the full archive's.
Stores locate_stores(const ScanOptions& options, const std::optional<ScanScope>& scope, const fs::path& main,
                     const fs::path& copy) {
    Stores stores;
    stores.full_index = options.index_db.value_or(options.cache_db.parent_path() / INDEX_FILE_NAME);
    fs::path in_use = comparison_index(store_settings(options, scope));
    if (!scope) {
        stores.index_in_use = std::move(in_use);
        return stores;
    }
    fs::path resolved = normalized(in_use);
    if (inside(resolved, main) || inside(resolved, copy)) {
        stores.index_warning = msg("archive_core.scan_archives.4beaf2f95c");
    } else {
        stores.index_in_use = std::move(in_use);
    }
    return stores;
}

PathKeySet ignore_set(const ScanOptions& options, const Stores& stores) {
    PathKeySet keys;
    auto add = [&keys](const fs::path& path, bool with_journal) {
        keys.insert(pathkey(path));
        for (const char* suffix : {"-wal", "-shm"}) keys.insert(pathkey(path.native() + suffix));
        if (with_journal) keys.insert(pathkey(path.native() + "-journal"));
    };
    add(options.cache_db, false);
    add(stores.full_index, false);
    if (stores.index_in_use) add(*stores.index_in_use, *stores.index_in_use != stores.full_index);
    return keys;
}

// One root's inventory as the job's replay checked it, up to a failure.
struct CheckedFiles {
    std::vector<const Entry*> entries;
    std::vector<core::Message> notes;
    std::exception_ptr failure;
};

class ComparisonScan {
public:
    ComparisonScan(Session& session, const fs::path& main_root, const fs::path& copy_root,
                   const ScanOptions& options, const std::optional<ScanScope>& scope);

    ScanResult run();

private:
    void walk_main();
    void walk_copy();
    void collect_skipped_links();
    void write_skipped_links();
    template <typename Next>
    void walk(Next next, Side& side, core::ScanSide which, std::int64_t& excluded);
    void prepare();
    void open_index();
    void start_matching();
    void forward();
    void forward_one(std::size_t index);
    void prepare_copy_row(WorkerRows& rows, std::size_t index, MatchOutcome& outcome) const;
    void classify(const Entry& file, MatchOutcome outcome);
    void record_copy_error(const Entry& file, const core::Message& error);
    void note_copy_problem(const Entry& file, const core::Message& error);
    void reverse();
    void reverse_one(std::size_t position);
    void record_main_only(const Entry& file, const MatchOutcome& outcome);
    void record_main_error(const Entry& file, const core::Message& error);
    void note_bytes_read(const Entry& file);
    void finalise();
    void mark_cancelled();
    void clean_up(bool failing);
    void close_reports(bool failing);
    void summarise_multiplicity();
    void build_previews();
    void build_error_preview();
    void say(const core::Message& line) const;
    const core::CancelFlag& cancel() const { return session_.cancel(); }

    Session& session_;
    const ScanOptions& options_;
    ScanResult result_;
    Stores stores_;
    PathKeySet ignored_;
    core::ScanProgressReporter reporter_;
    std::optional<SnapshotIndex> index_;
    Side main_;
    Side copy_;
    std::vector<std::pair<base::Sha256Digest, ContentCount>> contents_;  // for the multiplicity
    SharedFlags shared_flags_;
    StatusTexts status_texts_;
    std::vector<WorkerRows> worker_rows_;
    std::vector<PreviewRow> new_preview_;
    std::vector<PreviewRow> modified_preview_;
    std::optional<ComparisonReport> comparison_report_;
    std::optional<ComparisonReport> main_only_report_;
    std::vector<std::size_t> reverse_order_;  // positions in main_, in the reverse pass's order
    std::optional<ComparisonMatching> matching_;
    std::int64_t new_count_ = 0;
    // Main archive files that could not be read as candidates of the
    // forward pass, and second-folder files already reported.
    std::unordered_map<const Entry*, core::Message> unreadable_main_;
    std::unordered_set<const Entry*> troubled_copy_;
    std::vector<std::string> copy_links_;  // relative paths of skipped links
    std::vector<std::string> main_links_;
    CheckedFiles checked_copy_;
    std::jthread copy_check_;  // last: joined before anything it uses goes
};

ComparisonScan::ComparisonScan(Session& session, const fs::path& main_root, const fs::path& copy_root,
                               const ScanOptions& options, const std::optional<ScanScope>& scope)
    : session_(session),
      options_(options),
      stores_(locate_stores(options, scope, main_root, copy_root)),
      ignored_(ignore_set(options, stores_)),
      reporter_(options.detailed_progress) {
    result_.main_root = main_root;
    result_.copy_root = copy_root;
    result_.selection_scope = scope;
    result_.skip_links = options.skip_links;
    result_.index_warning = stores_.index_warning;
    for (const auto& [root_key, count] : session.snapshot()->excluded_counts) {
        if (root_key == pathkey(main_root)) result_.excluded_main_files += count;
        if (root_key == pathkey(copy_root)) result_.excluded_copy_files += count;
    }
    if (scope) result_.scope_binding.emplace(std::vector<fs::path>{main_root, copy_root}, *scope);
}

ScanResult ComparisonScan::run() {
    try {
        walk_main();
        walk_copy();
        collect_skipped_links();
        prepare();
        forward();
        reverse();
        finalise();
    } catch (const Cancelled&) {
        mark_cancelled();
    } catch (...) {
        clean_up(true);
        throw;
    }
    clean_up(false);
    if (result_.safe_for_transfer()) summarise_multiplicity();
    build_previews();
    build_error_preview();
    if (!result_.aborted) {
        const bool troubled = !result_.issues.empty();
        reporter_.phase(troubled ? "complete_issues" : "complete");
        core::timing_phase(troubled ? "compare_complete_issues" : "compare_complete");
    }
    return std::move(result_);
}

void ComparisonScan::say(const core::Message& line) const {
    if (options_.progress) options_.progress(line);
}

// The second folder's inventory is checked on a thread of its own while the
// main archive's is checked here; the scan takes it afterwards as if it
// had been checked then, stopping where the check stopped.
void ComparisonScan::walk_main() {
    reporter_.phase("main");
    core::timing_phase("compare_main");
    say(msg("archive_core.scan_archives.94582bbf2e"));
    copy_check_ = std::jthread([this] {
        try {
            Sequence<const Entry*> files =
                session_.checked_entries(result_.copy_root, ignored_, &checked_copy_.notes);
            while (std::optional<const Entry*> entry = files.next()) {
                if (cancel().is_set()) throw Cancelled();
                checked_copy_.entries.push_back(*entry);
            }
        } catch (...) {
            checked_copy_.failure = std::current_exception();
        }
    });
    Sequence<const Entry*> files = session_.checked_entries(result_.main_root, ignored_, &result_.issues);
    walk([&] { return files.next(); }, main_, core::ScanSide::main, result_.excluded_main_files);
    main_.build_lookups();
    result_.main_files = main_.count();
}

// In a run that skips links the job recorded them without making them
// issues; they are listed here, second folder first.
void ComparisonScan::collect_skipped_links() {
    if (!options_.skip_links) return;
    for (const auto& [root, links] : {std::pair{&result_.copy_root, &copy_links_},
                                      std::pair{&result_.main_root, &main_links_}}) {
        const std::string prefix = pathkey(*root) + "/";
        for (std::string& link : session_.skipped_links(*root)) {
            links->push_back(link.starts_with(prefix) ? link.substr(prefix.size()) : std::move(link));
        }
    }
    result_.links_skipped = static_cast<std::int64_t>(copy_links_.size() + main_links_.size());
}

void ComparisonScan::write_skipped_links() {
    for (const std::string& rel : copy_links_) comparison_report_->write_skipped_link(rel, false);
    for (const std::string& rel : main_links_) comparison_report_->write_skipped_link(rel, true);
}

void ComparisonScan::walk_copy() {
    reporter_.phase("copy");
    core::timing_phase("compare_copy");
    say(msg("archive_core.scan_archives.6baa88d468"));
    copy_check_.join();
    result_.issues.insert(result_.issues.end(), checked_copy_.notes.begin(), checked_copy_.notes.end());
    std::size_t next = 0;
    const auto files = [&]() -> std::optional<const Entry*> {
        if (next < checked_copy_.entries.size()) return checked_copy_.entries[next++];
        if (checked_copy_.failure) std::rethrow_exception(checked_copy_.failure);
        return std::nullopt;
    };
    walk(files, copy_, core::ScanSide::copy, result_.excluded_copy_files);
    checked_copy_ = {};
}

template <typename Next>
void ComparisonScan::walk(Next next, Side& side, core::ScanSide which, std::int64_t& excluded) {
    const std::optional<ScanScope>& scope = result_.selection_scope;
    while (true) {
        if (cancel().is_set()) throw Cancelled();
        const std::optional<const Entry*> entry = next();
        if (!entry) break;
        if (scope && !scope->accepts((*entry)->rel)) {
            ++excluded;
            continue;
        }
        side.add(*entry);
        reporter_.discovered(which);
        core::timing_step();
        if (which == core::ScanSide::main && side.count() % MAIN_PROGRESS_EVERY == 0) {
            say(msg("archive_core.scan_archives.479c617b66", {side.count()}));
        }
    }
}

void ComparisonScan::prepare() {
    reporter_.phase("prepare");
    core::timing_phase("compare_prepare");
    reporter_.set_total(main_.count() + copy_.count());
    start_matching();
    if (options_.use_cache && result_.issues.empty() && stores_.index_in_use) open_index();
    matching_->wait_primed();
}

void ComparisonScan::open_index() {
    try {
        index_.emplace(*stores_.index_in_use);
        result_.index_main = index_->compare(result_.main_root, main_.entries(), cancel());
        result_.index_copy = index_->compare(result_.copy_root, copy_.entries(), cancel());
        say(msg("archive_core.scan_archives.7a3028abb9",
                {result_.index_main->unchanged + result_.index_copy->unchanged,
                 msg("archive_core.scan_archives.5eacdd0340")}));
        return;
    } catch (const IndexInterrupted&) {
        throw Cancelled();
    } catch (const base::SqliteError& error) {
        result_.index_warning = msg("archive_core.scan_archives.481ff77851", {error_text(error)});
    } catch (const std::system_error& error) {
        result_.index_warning = msg("archive_core.scan_archives.481ff77851", {error_text(error)});
    }
    index_.reset();
    result_.index_main.reset();
    result_.index_copy.reset();
}

// The workers' caches are primed from here on, while the fast index is
// compared; the workers start matching with the forward pass.
void ComparisonScan::start_matching() {
    for (std::int64_t size : main_.size_order()) {
        for (std::size_t index : main_.of_size(size)) reverse_order_.push_back(index);
    }
    MatchingSetup setup;
    setup.main = &main_.entries();
    setup.copy = &copy_.entries();
    setup.main_at_rel = [this](std::string_view rel) { return main_.at_rel(rel); };
    setup.reverse_order = reverse_order_;
    setup.cache_db = options_.cache_db;
    setup.use_cache = options_.use_cache;
    setup.cancel = cancel();
    setup.session = &session_;
    setup.workers = matching_workers(options_.matching_threads);
    worker_rows_.resize(static_cast<std::size_t>(setup.workers));
    setup.prepare_copy = [this](std::size_t worker, std::size_t index, MatchOutcome& outcome) {
        prepare_copy_row(worker_rows_.at(worker), index, outcome);
    };
    matching_.emplace(std::move(setup));
}

void ComparisonScan::forward() {
    reporter_.phase("forward");
    core::timing_phase("compare_forward", copy_.count());
    say(msg("archive_core.scan_archives.adf27e7325", {result_.main_files}));
    comparison_report_.emplace(options_.report_dir, ReportKind::comparison, is_restricted(result_));
    result_.report = comparison_report_->path();
    matching_->start();
    for (std::size_t index = 0; index < copy_.entries().size(); ++index) forward_one(index);
    write_skipped_links();
    comparison_report_->close();
    comparison_report_.reset();
}

// A copy folder whose sizes never collide with the main archive reads no
// content at all, so the cancel flag is checked here for every file and
// not only between hashed blocks.
void ComparisonScan::forward_one(std::size_t index) {
    if (cancel().is_set()) throw Cancelled();
    const Entry& file = copy_.at(index);
    ++result_.copy_files;
    MatchOutcome outcome = matching_->forward(index);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    note_bytes_read(file);
    for (UnreadableFile& other : outcome.unreadable) unreadable_main_.try_emplace(other.entry, other.error);
    if (outcome.error) {
        record_copy_error(file, *outcome.error);
    } else {
        classify(file, std::move(outcome));
    }
    reporter_.advance();
    core::timing_step();
    if (result_.copy_files % COPY_PROGRESS_EVERY == 0) {
        say(msg("archive_core.scan_archives.3874a8735b",
                {result_.copy_files, result_.duplicates, new_count_}));
    }
}

// The hashes were read by the workers; their bytes count for the file the
// scan has reached.
void ComparisonScan::note_bytes_read(const Entry& file) {
    const std::int64_t bytes = matching_->take_bytes_read();
    if (bytes == 0) return;
    reporter_.read(file.rel, bytes);
    core::timing_bytes(bytes);
}

// Runs on a matching worker: reads only the inventories, which no longer
// change, and the worker's own texts.
void ComparisonScan::prepare_copy_row(WorkerRows& rows, std::size_t index, MatchOutcome& outcome) const {
    const Entry& file = copy_.at(index);
    // A file at the same relative path has the same name.
    outcome.same_name = outcome.counterpart || main_.has_name(file.rel);
    const Entry* reference = outcome.match            ? outcome.match
                             : outcome.path_collision ? outcome.counterpart
                                                      : nullptr;
    const core::Message& flags =
        rows.flags.share(reason_key(file, outcome.match, outcome.path_collision, outcome.same_name, false));
    outcome.report_row = rows.report.copy_row(copy_status(outcome), file, reference, flags, outcome.full);
}

// The outcome's report row and name flag were prepared on its worker; the
// texts of the previews are built here, only for rows they have room for.
void ComparisonScan::classify(const Entry& file, MatchOutcome outcome) {
    const Entry* matched = outcome.match;
    const bool collision = outcome.path_collision;
    const bool same_name = outcome.same_name;
    const ReasonKey key = reason_key(file, matched, collision, same_name, false);
    // Built once, for the first preview with room for it.
    std::optional<PreviewRow> preview_row;
    const auto row = [&] {
        if (!preview_row) {
            const Entry* reference = matched ? matched : collision ? outcome.counterpart : nullptr;
            preview_row.emplace(status_texts_.of(copy_status(outcome)), file.rel, size_text(file.size),
                                shared_flags_.share(key), reference ? reference->rel : "");
        }
        return *preview_row;
    };
    if (collision) ++result_.path_collisions;
    if (matched) {
        ++result_.duplicates;
        if (file.name_view() != matched->name_view()) ++result_.name_differences;
        const bool dated = dates_differ(file, *matched);
        if (dated) ++result_.date_differences;
        add_capped(result_.preview_duplicates, row);
        if (dated) add_capped(result_.preview_dates, row);
        if (has_flags(key)) add_capped(modified_preview_, row, MODIFIED_PREVIEW_CAP);
    } else {
        ++new_count_;
        result_.new_files.push_back(file);
        new_preview_.push_back(row());
        if (collision || same_name) {
            if (same_name) ++result_.name_collisions;
            add_capped(result_.preview_conflicts, row);
        }
    }
    comparison_report_->write_formatted(outcome.report_row);
}

void ComparisonScan::record_copy_error(const Entry& file, const core::Message& error) {
    note_copy_problem(file, error);
    comparison_report_->write_copy_error(file, error);
}

// Once per file, whichever pass met the problem.
void ComparisonScan::note_copy_problem(const Entry& file, const core::Message& error) {
    if (!troubled_copy_.insert(&file).second) return;
    result_.issues.push_back(msg("archive_core.scan_archives.5b8e03a4f6", {file.path.fs(), error}));
    add_capped(result_.preview_errors, {msg(STATUS_ERROR), file.rel, size_text(file.size), error, ""});
}

void ComparisonScan::reverse() {
    reporter_.phase("reverse");
    core::timing_phase("compare_reverse", main_.count());
    say(msg("archive_core.scan_archives.303e58c8a4"));
    main_only_report_.emplace(options_.report_dir, ReportKind::main_only, is_restricted(result_));
    result_.main_only_report = main_only_report_->path();
    std::size_t position = 0;
    for (std::int64_t size : main_.size_order()) {
        const std::size_t before = result_.main_only_files.size();
        for (std::size_t end = position + main_.of_size(size).size(); position < end; ++position) {
            reverse_one(position);
        }
        const auto count = static_cast<std::int64_t>(result_.main_only_files.size());
        if (result_.main_only_files.size() != before && count % MAIN_ONLY_PROGRESS_EVERY == 0) {
            say(msg("archive_core.scan_archives.0e1f3dd841", {count}));
        }
    }
    main_only_report_->close();
    main_only_report_.reset();
}

void ComparisonScan::reverse_one(std::size_t position) {
    if (cancel().is_set()) throw Cancelled();
    const std::size_t index = reverse_order_[position];
    const Entry& file = main_.at(index);
    MatchOutcome outcome = matching_->reverse(position);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    note_bytes_read(file);
    // The second folder's files were read here as candidates: one that
    // failed is its own problem, never this main file's. A main file that
    // failed as a candidate of the forward pass is reported here, with its
    // other rows, even when it could be read now.
    for (const UnreadableFile& other : outcome.unreadable) note_copy_problem(*other.entry, other.error);
    if (const auto earlier = unreadable_main_.find(&file); earlier != unreadable_main_.end() && !outcome.error) {
        outcome.error = earlier->second;
    }
    if (outcome.error) {
        record_main_error(file, *outcome.error);
    } else if (!outcome.match) {
        record_main_only(file, outcome);
    }
    reporter_.advance();
    core::timing_step();
}

// The second folder's lookups are needed only here: most comparisons of a
// backup find few files only in the main archive.
void ComparisonScan::record_main_only(const Entry& file, const MatchOutcome& outcome) {
    copy_.build_lookups();
    const Entry* counterpart = copy_.at_rel(file.rel);
    const core::Message& flags = shared_flags_.share(
        reason_key(file, nullptr, counterpart != nullptr, counterpart || copy_.has_name(file.rel), true));
    result_.main_only_files.push_back(file);
    add_capped(result_.preview_main_only, {msg(STATUS_MAIN_ONLY), file.rel, size_text(file.size), flags,
                                           counterpart ? counterpart->rel : ""});
    main_only_report_->write_main_only(file, flags, outcome.full);
}

void ComparisonScan::record_main_error(const Entry& file, const core::Message& error) {
    const core::Message issue = msg("archive_core.scan_archives.dd51c994ee", {file.path.fs(), error});
    result_.issues.push_back(issue);
    add_capped(result_.preview_errors, {msg(STATUS_ERROR), file.rel, size_text(file.size), issue, ""});
    main_only_report_->write_main_error(file, error);
}

void ComparisonScan::finalise() {
    reporter_.phase("finalize");
    core::timing_phase("compare_finalize");
    if (index_ && result_.issues.empty()) {
        try {
            index_->commit(cancel());
        } catch (const IndexInterrupted&) {
            throw Cancelled();
        } catch (const base::SqliteError& error) {
            result_.index_warning = msg("archive_core.scan_archives.9d3d0e665f", {error_text(error)});
        } catch (const std::system_error& error) {
            result_.index_warning = msg("archive_core.scan_archives.9d3d0e665f", {error_text(error)});
        }
    }
    say(msg("archive_core.scan_archives.ae4b676275"));
}

void ComparisonScan::mark_cancelled() {
    result_.aborted = true;
    reporter_.phase("cancelled");
    core::timing_phase("compare_cancelled");
    result_.issues.push_back(msg("archive_core.scan_archives.981ec6abd9"));
    say(msg("archive_core.scan_archives.50a77ff02e"));
}

// Runs whatever happened. When the scan is already failing, a failure here
// is dropped so that the first one reaches the caller.
void ComparisonScan::clean_up(bool failing) {
    if (matching_) {
        if (failing) {
            matching_->abandon();
        } else {
            matching_->finish();
        }
    }
    result_.cache_stats = stats_map(matching_ ? matching_->stats() : HashCacheStats{});
    if (matching_ && !failing) contents_ = matching_->take_contents();
    matching_.reset();
    if (index_) index_->close();
    index_.reset();
    close_reports(failing);
    if (!is_restricted(result_)) return;
    for (const fs::path& report : {result_.report, result_.main_only_report}) {
        if (report.empty()) continue;
        try {
            append_scope_row(report, result_);
        } catch (const std::exception&) {
            if (!failing) throw;
        }
    }
}

// A report still open (after a cancel or a failure) is closed before the
// scope row is appended behind its last buffered row.
void ComparisonScan::close_reports(bool failing) {
    for (std::optional<ComparisonReport>* report : {&comparison_report_, &main_only_report_}) {
        if (!*report) continue;
        try {
            (*report)->close();
        } catch (const std::exception&) {
            report->reset();
            if (!failing) throw;
        }
        report->reset();
    }
}

void ComparisonScan::summarise_multiplicity() {
    for (const auto& [digest, count] : contents_) {
        ++result_.shared_content_groups;
        result_.extra_in_copy += std::max<std::int64_t>(0, count.copy_count - count.main_count);
        result_.extra_in_main += std::max<std::int64_t>(0, count.main_count - count.copy_count);
        if (count.main_count != count.copy_count) {
            result_.multiplicity_rows.push_back({base::to_hex(digest), count.main_count, count.copy_count,
                                                 main_.at(count.main_example).rel,
                                                 copy_.at(count.copy_example).rel});
        }
    }
    struct Key {
        std::int64_t difference;
        std::string main_example;
        std::string copy_example;
    };
    std::vector<std::pair<Key, MultiplicityRow>> keyed;
    for (MultiplicityRow& row : result_.multiplicity_rows) {
        Key key{std::llabs(row.main_count - row.copy_count), base::case_fold(row.main_example),
                base::case_fold(row.copy_example)};
        keyed.emplace_back(std::move(key), std::move(row));
    }
    // The hash breaks the last ties, so the order never depends on the map.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::tie(b.first.difference, a.first.main_example, a.first.copy_example, a.second.full_hash) <
               std::tie(a.first.difference, b.first.main_example, b.first.copy_example, b.second.full_hash);
    });
    result_.multiplicity_rows.clear();
    for (auto& item : keyed) result_.multiplicity_rows.push_back(std::move(item.second));
}

void ComparisonScan::build_previews() {
    sort_by_path(new_preview_);
    result_.preview = std::move(new_preview_);
    result_.preview.insert(result_.preview.end(), modified_preview_.begin(), modified_preview_.end());
    sort_by_path(result_.preview_main_only);
}

// Every issue not already shown by an error row, including the rows this
// loop adds, becomes a general row.
void ComparisonScan::build_error_preview() {
    std::unordered_set<std::string> shown;
    std::vector<std::string> row_texts;
    const auto show = [&](const std::string& text) {
        if (shown.insert(text).second) row_texts.push_back(text);
    };
    for (const PreviewRow& row : result_.preview_errors) show(row.flags.canonical());
    auto contained = [&](const std::string& text) {
        if (shown.contains(text)) return true;
        return std::any_of(row_texts.begin(), row_texts.end(), [&](const std::string& row) {
            return row.size() > text.size() && row.find(text) != std::string::npos;
        });
    };
    for (const core::Message& issue : result_.issues) {
        if (result_.preview_errors.size() >= PREVIEW_CAP) break;
        if (contained(issue.canonical())) continue;
        result_.preview_errors.push_back({msg(STATUS_ERROR), "", "", issue, ""});
        show(issue.canonical());
    }
}

ScanResult cancelled_outside_scan(const fs::path& main, const fs::path& copy,
                                  const std::optional<ScanScope>& scope, const ScanOptions& options) {
    ScanResult result;
    result.main_root = main;
    result.copy_root = copy;
    result.selection_scope = scope;
    result.skip_links = options.skip_links;
    if (scope) result.scope_binding.emplace(std::vector<fs::path>{main, copy}, *scope);
    result.aborted = true;
    result.issues.push_back(msg("archive_core.scan_archives.981ec6abd9"));
    core::ScanProgressReporter(options.detailed_progress).phase("cancelled");
    if (options.progress) options.progress(msg("archive_core.scan_archives.50a77ff02e"));
    return result;
}

std::optional<ScanScope> effective_scope(const std::optional<ScanScope>& scope) {
    if (scope && scope->kind() == ScopeKind::full) return std::nullopt;
    return scope;
}

}  // namespace

ReportFolderInsideArchive::ReportFolderInsideArchive(const std::filesystem::path& report_dir)
    : InvalidRoots(msg("archive_core.check_report_folder.2d0c83f8c1", {report_dir}), report_dir) {}

void require_report_folder_outside(const std::filesystem::path& report_dir,
                                   const std::vector<std::filesystem::path>& roots) {
    const fs::path resolved = normalized(report_dir);
    for (const fs::path& root : roots) {
        if (inside(resolved, root)) throw ReportFolderInsideArchive(report_dir);
    }
}

std::vector<std::filesystem::path> report_paths(const ScanResult& result) {
    std::vector<fs::path> paths;
    for (const fs::path& path : {result.report, result.main_only_report}) {
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

bool is_aborted(const ScanResult& result) {
    return result.aborted;
}

// The roots are validated before the job starts, so a missing or nested
// folder is refused with its own message, and the job inventories exactly
// the folders that the scan walks. A cancel while the job takes or checks
// its inventory also gives an aborted result, never a failure.
ScanResult scan_archives(const std::filesystem::path& main_root, const std::filesystem::path& copy_root,
                         const ScanOptions& options) {
    auto [main, copy] = validate_roots(main_root, copy_root);
    require_report_folder_outside(options.report_dir, {main, copy});
    const std::optional<ScanScope> scope = effective_scope(options.selection_scope);
    JobSpec spec;
    spec.roots = {{"main", main}, {"copy", copy}};
    spec.scope = scope;
    spec.excluded = comparison_excluded(store_settings(options, scope));
    spec.skip_links = options.skip_links;
    spec.cancel = options.cancel;
    spec.profiles = options.profiles;
    try {
        auto outcome = run_job(spec, JobSource::fresh(), [&](Session& session) {
            return ComparisonScan(session, main, copy, options, scope).run();
        });
        outcome.result.job_snapshot = outcome.snapshot;
        return std::move(outcome.result);
    } catch (const Cancelled&) {
        return cancelled_outside_scan(main, copy, scope, options);
    }
}

std::vector<core::Message> short_reason(const Entry& source, const Entry* match, bool path_collision,
                                        bool same_name_somewhere, bool checking_main) {
    return reason_flags(reason_key(source, match, path_collision, same_name_somewhere, checking_main));
}

}  // namespace bf::compare
