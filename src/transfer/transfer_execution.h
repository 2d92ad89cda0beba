// The transfer run: the files of a comparison that exist only in the old
// copy are moved into the main archive (`transfer_new`), or the files that
// exist only in the main archive are copied back into the old copy
// (`copy_main_only`), one verified file at a time.
//
// A run is a mutating file job over the comparison's own snapshot, which it
// re-validates before anything is touched. It never overwrites a file: a
// destination name that exists fails that file or gets a numbered suffix.
// Every file is journaled before it is touched and again when its copy is
// published and when it is complete, so an undo can always find what the
// run did. A copy back never deletes anything. A problem with one file is
// counted, reported and journaled, and the run goes on with the next file;
// only a refused job, a journal that cannot be written or an unreadable
// receiving archive ends a run early (journal INTERRUPTED).
//
// The report row of the file that was being processed when Stop arrived
// says "error, file left" with the cancel text "Stopped by the user. Check
// the log" as its details; it is not counted as a failure. When Stop
// arrives between two files, no row is written for the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compare/archive_core.h"
#include "compare/comparison_scan.h"
#include "compare/file_type_profiles.h"
#include "core/cancel_flag.h"
#include "core/errors.h"
#include "core/message.h"

namespace bf::transfer {

// The run may not start or go on as a whole: an unsafe comparison, an
// unreadable receiving archive, nothing to copy back, a changed review.
class TransferRefused : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "TransferRefused"; }
};

// What a confirmation callback decides for one file.
enum class Answer { add, skip, cancel };

// A file whose name already exists in the receiving root: the file, the
// same-named files there, the planned destination.
using ConfirmCollision =
    std::function<Answer(const compare::Entry& source, const std::vector<compare::Entry>& same_named,
                         const std::filesystem::path& planned)>;
// A file visually similar to photos of the receiving root.
using ConfirmVisual =
    std::function<Answer(const compare::Entry& source, const std::vector<compare::SimilarFile>& matches,
                         const std::filesystem::path& planned)>;
using TransferProgress = std::function<void(const core::Message&)>;
// Called before each file with the number of files already processed.
using BeforeFile = std::function<void(std::int64_t processed, const compare::Entry& next)>;

// Why a reviewed plan left a candidate out of the run.
enum class LeftOutReason { name_conflict, visual_similarity, blocked, not_selected };

// A candidate of the plan that the run does not process: it is counted
// under its reason, journaled SKIPPED and reported like a file the run
// skipped itself.
struct LeftOut {
    compare::Entry entry;
    LeftOutReason reason = LeftOutReason::not_selected;
    std::filesystem::path dest;  // the planned destination
    core::Message detail;        // why it was blocked
};

struct TransferOptions {
    std::filesystem::path cache_db;    // the hash database
    std::filesystem::path report_dir;  // reports, and journals in its `journals`
    core::CancelFlag cancel;
    TransferProgress progress;
    bool use_cache = true;
    // Both run on the run's thread; none means "skip".
    ConfirmCollision confirm_collision;
    ConfirmVisual confirm_visual;
    // Copy and keep every source (transfer_new only; copy_main_only always
    // copies).
    bool copy_only = false;
    // Path key of a source -> its approved target. When given, a file not
    // listed, or whose target is no longer the approved one, fails.
    std::optional<std::map<std::string, std::filesystem::path>> expected_destinations;
    // Path key of a source -> path keys of the same-named destination files
    // the user approved. When given, any other set fails the file.
    std::optional<std::map<std::string, std::set<std::string>>> expected_name_matches;
    BeforeFile before_file;
    // Recorded before the first file.
    std::vector<LeftOut> left_out;
    // Where a profile scope of the comparison is checked against its saved
    // profile.
    std::optional<compare::ProfileRepository> profiles;
};

struct TransferResult {
    std::filesystem::path report;
    std::int64_t moved = 0;
    std::int64_t skipped_conflicts = 0;
    std::int64_t skipped_visual = 0;
    std::int64_t already_present = 0;
    std::int64_t copied_and_kept = 0;
    std::int64_t failed = 0;
    std::int64_t skipped_blocked = 0;  // left out by the plan: destination or source unusable
    std::int64_t not_selected = 0;     // left out by the plan: not selected
    bool canceled = false;
    // One per failed file (relative path, ": ", the failure) and the cancel
    // note.
    std::vector<core::Message> issues;
    std::filesystem::path journal_path;
    std::string direction;              // OLD_TO_MAIN, or MAIN_TO_OLD for a copy back
    std::filesystem::path plan_report;  // set by the caller
};

// Moves (or with copy_only copies) the scan's new files into its main root.
// Throws TransferRefused, compare::InvalidRoots, compare::JobDenied (the job
// was refused, or a source changed while the run went on), JournalError and
// the failures of the journal or the report; a cancel returns a result with
// `canceled` set.
TransferResult transfer_new(const compare::ScanResult& scan, const TransferOptions& options);

// Removes the temporary copies that earlier runs or undos between the same
// two folders (in either order) recorded in their journals under
// `report_dir` and a crash left unpublished: each only while its name still
// denotes the recorded inode. Journals whose writer is alive, that cannot
// be read, temporaries without a recorded identity or outside the two
// folders are left alone. A run does this before it starts; a front end
// may do it before it compares, so that such a file is not even listed.
void remove_leftover_temporaries(const std::filesystem::path& report_dir, const std::filesystem::path& main,
                                 const std::filesystem::path& second);

// Copies the scan's main-only files into its old copy, keeping every source
// ("__from_main_" on name conflicts). Visual similarity is not asked about.
// Throws as transfer_new.
TransferResult copy_main_only(const compare::ScanResult& scan, const TransferOptions& options);

}  // namespace bf::transfer
