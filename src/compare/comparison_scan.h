// The two-archive comparison: which files of the second folder (the old
// copy) have their bytes somewhere in the main archive, which have not, and
// which files of the main archive have no copy, by content (SHA-256) only.
//
// The scan never changes, moves or deletes a file and never transfers
// anything: it reads both archives inside one read-only file job and writes
// only its own reports, hash cache and fast index in the data folder. A
// problem with one file becomes an issue, an error row and an unsafe
// result, never a silent skip; cancelling returns an aborted result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare/archive_core.h"
#include "compare/file_type_profiles.h"
#include "compare/incremental_index.h"
#include "compare/job_policy.h"
#include "core/cancel_flag.h"
#include "core/message.h"
#include "core/scan_progress.h"

namespace bf::compare {

inline constexpr std::size_t PREVIEW_CAP = 50000;
inline constexpr std::size_t MODIFIED_PREVIEW_CAP = 200;

// Status keys; reports and rows keep their canonical texts.
inline constexpr std::string_view STATUS_EXACT = "archive_core.scan_archives.042522e8ad";
inline constexpr std::string_view STATUS_NEW = "archive_core.scan_archives.c1e5de3d70";
inline constexpr std::string_view STATUS_NEW_CONFLICT = "archive_core.scan_archives.71acde1563";
inline constexpr std::string_view STATUS_MAIN_ONLY = "archive_core.scan_archives.bb9ebad8a4";
inline constexpr std::string_view STATUS_ERROR = "archive_core.scan_archives.1bcf13cd76";
inline constexpr std::string_view STATUS_ERROR_IN_MAIN = "archive_core.scan_archives.93e2a0356a";
// A symbolic link of either side in a run that skips links: listed, never
// followed, hashed or transferred.
inline constexpr std::string_view STATUS_LINK_SKIPPED = "archive_core.scan_archives.38a09667c4";

// One row of a result view.
struct PreviewRow {
    core::Message status;
    std::string rel;
    std::string size;       // decimal text; empty for a general problem
    core::Message flags;    // the flag messages joined by "; ", or an error text
    std::string reference;  // relative path of the file on the other side, or empty
};

// A content present on both sides with different instance counts.
struct MultiplicityRow {
    std::string full_hash;
    std::int64_t main_count = 0;
    std::int64_t copy_count = 0;
    std::string main_example;  // relative paths of the first instances seen
    std::string copy_example;
    friend bool operator==(const MultiplicityRow&, const MultiplicityRow&) = default;
};

struct SimilarFile {
    std::string path;
    std::int64_t distance = 0;
};

struct ScanResult {
    std::filesystem::path main_root;  // validated roots
    std::filesystem::path copy_root;
    std::filesystem::path report;            // comparison CSV
    std::filesystem::path main_only_report;  // main-only CSV; empty when it was never created
    std::int64_t main_files = 0;             // in scope
    std::int64_t copy_files = 0;
    std::int64_t duplicates = 0;  // copy files whose content exists in the main archive
    // Set only for a clean scan.
    std::int64_t shared_content_groups = 0;
    std::int64_t extra_in_copy = 0;
    std::int64_t extra_in_main = 0;
    std::vector<MultiplicityRow> multiplicity_rows;
    std::vector<Entry> new_files;
    std::vector<Entry> main_only_files;
    std::int64_t name_differences = 0;
    std::int64_t date_differences = 0;
    std::int64_t path_collisions = 0;
    std::int64_t name_collisions = 0;
    std::vector<core::Message> issues;
    std::vector<PreviewRow> preview;  // new files, then exact copies with differing metadata
    std::vector<PreviewRow> preview_duplicates;
    std::vector<PreviewRow> preview_main_only;
    std::vector<PreviewRow> preview_dates;
    std::vector<PreviewRow> preview_conflicts;
    std::vector<PreviewRow> preview_errors;
    std::map<std::string, std::vector<SimilarFile>> visually_similar;  // filled by the similarity search
    bool visual_checked = false;
    std::optional<IndexDelta> index_main;
    std::optional<IndexDelta> index_copy;
    std::map<std::string, std::int64_t> cache_stats;
    core::Message index_warning;  // why the fast index was not used or not updated
    bool aborted = false;
    std::optional<ScanScope> selection_scope;  // none: the full archive
    std::optional<SessionScopeBinding> scope_binding;
    std::int64_t excluded_main_files = 0;
    std::int64_t excluded_copy_files = 0;
    // The run skipped symbolic links (ScanOptions::skip_links): each link of
    // either side is a row of the comparison report, counted here, and no
    // issue.
    bool skip_links = false;
    std::int64_t links_skipped = 0;
    std::shared_ptr<const JobSnapshot> job_snapshot;

    bool safe_for_transfer() const { return !aborted && issues.empty(); }
    bool duplicate_ready() const { return safe_for_transfer() && new_files.empty(); }
};

// What the file job leaves out of its final completeness check.
std::vector<std::filesystem::path> report_paths(const ScanResult& result);
bool is_aborted(const ScanResult& result);

// Short status lines while the scan runs, on the scan's thread.
using ProgressLine = std::function<void(const core::Message&)>;

struct ScanOptions {
    std::filesystem::path cache_db;    // the hash database
    std::filesystem::path report_dir;  // created when missing
    core::CancelFlag cancel;
    ProgressLine progress;
    bool use_cache = true;
    // Default: incremental_index.sqlite3 beside the hash database.
    std::optional<std::filesystem::path> index_db;
    core::ScanProgressObserver detailed_progress;
    std::optional<ScanScope> selection_scope;  // a "full" scope is no restriction
    // Where a profile scope is checked against its saved profile.
    std::optional<ProfileRepository> profiles;
    // Threads that hash ahead of the scan; 0: one per core, at most two.
    // The result never depends on it.
    unsigned matching_threads = 0;
    // Symbolic links of both sides are listed in the comparison report
    // ("Symbolic link, skipped, not followed") and counted instead of being
    // issues that make the result unsafe. They are never followed either
    // way. Such a run keeps its own fast index.
    bool skip_links = false;
};

// A reports folder inside (or equal to) one of the compared folders: its
// reports would become files of that archive. Refused before anything is
// read or written.
class ReportFolderInsideArchive : public InvalidRoots {
public:
    explicit ReportFolderInsideArchive(const std::filesystem::path& report_dir);
    std::string_view name() const noexcept override { return "ReportFolderInsideArchive"; }
};

// Throws ReportFolderInsideArchive when `report_dir`, with its links
// resolved, is one of the validated `roots` or lies inside one.
void require_report_folder_outside(const std::filesystem::path& report_dir,
                                   const std::vector<std::filesystem::path>& roots);

// Compares the two roots in a read-only file job. Throws InvalidRoots for
// roots that are missing, equal or nested, ReportFolderInsideArchive,
// JobDenied when the job is refused or its input changed during the scan,
// and failures of the report files and state databases; a cancel gives a
// result with `aborted` set.
ScanResult scan_archives(const std::filesystem::path& main_root, const std::filesystem::path& copy_root,
                         const ScanOptions& options);

// The flag messages of a file against its match (none: unmatched). For the
// main archive's side, `checking_main` names the second folder instead.
// Birth times are not compared: Linux cannot give a copy its original's.
std::vector<core::Message> short_reason(const Entry& source, const Entry* match, bool path_collision,
                                        bool same_name_somewhere, bool checking_main = false);

}  // namespace bf::compare
