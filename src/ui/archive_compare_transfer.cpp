// The main window's transfer entry: the read-only plan job, the hand-over
// of a reviewed plan to the run, the run's result and the transfer history.
//
// The comparison a plan was built from describes files that a run may have
// moved, so it is dropped when a run's job ends, whatever the outcome: a
// refusal in the middle of a run leaves earlier files moved, and restoring
// the comparison shown before would offer them again.
#include <algorithm>

#include "base/unicode_text.h"
#include "compare/archive_core.h"
#include "compare/file_type_profiles.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_journal.h"
#include "ui/archive_compare_model.h"
#include "ui/dialogs.h"
#include "ui/display_text.h"
#include "ui/transfer_flow.h"
#include "ui/transfer_result_dialog.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using core::msg;

// This text also answers execute_transfer_plan when the plan handed in is no longer the one the
// model holds.
constexpr std::string_view FOLDERS_CHANGED = "archive_compare_gui.open_transfer_plan.7eb1eb9b08";
constexpr std::string_view PREPARING = "archive_compare_gui.open_transfer_plan.e5a44eec95";
constexpr std::string_view EXECUTING = "archive_compare_gui.execute_transfer_plan.1dda150810";
constexpr std::string_view SELECTION_ERROR = "file_profiles.selection_error";
constexpr std::string_view ERROR_SUMMARY = "archive_compare_gui.on_error.48f3a96128";
constexpr std::string_view TO_MAIN = "transfer_plan_gui.build.d57437a6f7";
constexpr std::string_view TO_COPY = "transfer_plan_gui.build.efd84d3414";
constexpr std::string_view SOURCE = "transfer_plan_gui.build.4ff22ae637";
constexpr std::string_view PURPOSE = "transfer_plan_gui.build.49eac87ab9";
constexpr std::string_view REPORT = "transfer_command.print_result.638820cd4f";
constexpr std::string_view PLAN_CSV = "transfer_result_gui.init.d05179a6a9";
constexpr std::string_view JOURNAL = "transfer_command.print_result.9c709a9ba9";
constexpr std::string_view HISTORY_TITLE = "transfer_result_gui.init.67f5894054";
constexpr std::string_view HISTORY_HEADER = "archive_compare_gui.show_transfer_history.b40485cbd3";
constexpr std::string_view HISTORY_LINE = "archive_compare_gui.show_transfer_history.f2281d176e";
constexpr std::string_view HISTORY_OLDER = "archive_compare_gui.show_transfer_history.c9902f8dcb";
constexpr std::string_view NO_JOURNALS = "journal_commands.print_history.ffeb07848b";
constexpr std::size_t JOURNALS_SHOWN = 10;

core::Message shown_path(const fs::path& path) {
    return core::literal(shown_name(path.string()));
}

// Whether a folder field, as typed now, names the scanned root.
bool names_root(std::string_view field, const fs::path& root) {
    // Blanks around the typed path are ignored, so a field of blanks alone counts as empty and
    // names no root.
    const fs::path named(base::trim_blanks(field));
    if (named.empty()) return false;
    try {
        // Only the typed side is normalized here; the root is expected in the form the scan stored
        // it. Comparing keys instead of the raw text lets two spellings of one folder match.
        return compare::pathkey(compare::normalized(named)) == compare::pathkey(root);
    } catch (const std::exception&) {
        // A path that cannot be normalized counts as a mismatch, so the user gets the warning
        // about changed folders instead of an exception leaving the click handler.
        return false;
    }
}

// The file-type selection in force now. Throws core::Error when the
// stored selection or its profile cannot be read.
std::optional<compare::ScanScope> current_scope(const WindowPaths& paths) {
    // The repository and the selection are built anew on each call and not kept in the model, so a
    // choice made after the scan is noticed.
    compare::ProfileRepository profiles(paths.profiles());
    return compare::ProfileSelection(paths.selection(), profiles).current();
}

// The pointer form of dynamic_cast gives null for a foreign exception, which then gets a general
// description; a core::Error brings its own message.
core::Message failure_text(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const core::Error*>(&failure)) return error->message();
    return failure_description(failure);
}

// The read-only plan on the worker; a failure to build it is the plan's
// own error, not the job's, so the comparison stays.
void build_plan(JobContext& job, const compare::ScanResult& scan, const std::string& direction) {
    // The progress callback holds a reference to the job, which is valid because the options live
    // no longer than this call.
    transfer::PlanOptions options{job.cancel(),
                                  [&job](const core::Message& line) { job.post("progress", line); }};
    std::shared_ptr<transfer::TransferPlan> plan;
    try {
        plan =
            std::make_shared<transfer::TransferPlan>(transfer::build_transfer_plan(scan, direction, options));
    } catch (const compare::Cancelled&) {
        // This handler stands before the general one, so that a cancelled build leaves the job as
        // a cancel and does not turn into an error box.
        throw;
    } catch (const std::exception& failure) {
        job.post("plan_error", failure_text(failure));
        return;
    }
    // Posted outside the try block, so a failure of the post itself is not reported as a failure
    // to build the plan.
    job.post("transfer_plan", std::move(plan));
}

// Counts files, not bytes. For a plan of 3 files the run posts 0 of 3 before it starts and 3 of 3
// once it has returned, with the counts from before_file in between.
core::ScanProgress run_progress(std::int64_t processed, std::int64_t files) {
    core::ScanProgress progress;
    progress.stage = "transfer";
    progress.completed = processed;
    progress.total = files;
    return progress;
}

// The detailed summary of a run for its result dialog.
core::Message full_report(const transfer::TransferResult& outcome, const transfer::TransferPlan& plan) {
    core::Message text = result_heading(outcome) + "\n" + msg(plan.reverse() ? TO_COPY : TO_MAIN);
    text += "\n" + msg(SOURCE, {shown_path(plan.source_root)}) + "\n" +
            msg(PURPOSE, {shown_path(plan.dest_root)});
    text += "\n";
    for (const ResultRow& row : result_rows(outcome))
        text += "\n" + row.what + ": " + std::to_string(row.files);
    // The blank line belongs to the issues; without any, the report paths follow the counts
    // directly.
    if (!outcome.issues.empty()) text += "\n";
    for (const core::Message& issue : outcome.issues) text += "\n" + issue;
    text += "\n\n" + msg(REPORT, {shown_path(outcome.report)});
    if (!outcome.plan_report.empty()) text += "\n" + msg(PLAN_CSV) + ": " + shown_path(outcome.plan_report);
    text += "\n" + msg(JOURNAL, {shown_path(outcome.journal_path)});
    return text;
}

// A journal that cannot be read is listed with its path and the reason.
core::Message journal_line(const transfer::HistoryEntry& journal) {
    // The summary of a damaged journal is left alone: its counts and time are not shown, only the
    // state text and the path.
    if (journal.state == transfer::JournalState::damaged) {
        return transfer::status_text(journal) + "\n" + shown_path(journal.path);
    }
    const transfer::JournalSummary& summary = journal.summary;
    return msg(HISTORY_LINE, {core::display_timestamp(summary.created_at), transfer::status_text(journal),
                              summary.planned, summary.transferred, summary.undone, summary.blocked}) +
           "\n" + shown_path(journal.path);
}

// Takes entries from the front, so it relies on the history being sorted newest first.
core::Message journal_lines(const std::vector<transfer::HistoryEntry>& journals, const fs::path& folder) {
    if (journals.empty()) return msg(NO_JOURNALS);
    core::Message text = msg(HISTORY_HEADER);
    const std::size_t shown = std::min(journals.size(), JOURNALS_SHOWN);
    for (std::size_t index = 0; index < shown; ++index) text += "\n\n" + journal_line(journals[index]);
    // With 13 journals the text lists 10 and ends with a line that names the 3 older ones and
    // their folder; with exactly 10 that line is left out.
    if (journals.size() > shown) {
        text += "\n\n" +
                msg(HISTORY_OLDER, {static_cast<std::int64_t>(journals.size() - shown), shown_path(folder)});
    }
    return text;
}

}  // namespace

// Runs its checks on the interface thread and then hands the slow part to a job. The plan comes
// back as an event to on_transfer_event, and the window fetches it with take_ready_plan.
void MainWindowModel::open_transfer_plan(std::string_view direction, const core::FolderPair& fields) {
    if (busy_ || !results_.scan || !results_.scan->safe_for_transfer()) return;
    // This own reference keeps the scan alive for the worker, even if the model drops its results
    // while the plan is being built.
    const std::shared_ptr<const compare::ScanResult> scan = results_.scan;
    // Each field is compared with its own root, so the right two folders in swapped order are
    // refused as well.
    if (!names_root(fields.main, scan->main_root) || !names_root(fields.other, scan->copy_root)) {
        if (!closing_) dialogs_.show_warning(product_title(), msg(FOLDERS_CHANGED));
        return;
    }
    std::optional<compare::ScanScope> scope;
    try {
        scope = current_scope(paths_);
    } catch (const core::Error&) {
        show_error(msg(SELECTION_ERROR));
        return;
    }
    try {
        transfer::require_scan_scope(*scan, scope);
    } catch (const transfer::ScopeMismatch& mismatch) {
        show_error(mismatch.message());
        return;
    }
    // Every direction other than MAIN_TO_OLD counts as the way to the main folder. An empty list
    // for the chosen way ends the call without a message.
    const bool reverse = direction == transfer::MAIN_TO_OLD;
    if ((reverse ? scan->main_only_files : scan->new_files).empty()) return;
    // The old plan goes before the new job starts. If that job fails, a dialog still holding the
    // old plan no longer matches transfer_plan_, and execute_transfer_plan turns it down.
    transfer_plan_.reset();
    plan_ready_ = false;
    // The direction is copied into a string because the view may point to text that is gone by the
    // time the worker reads it.
    dispatch(
        [scan, direction = std::string(direction)](JobContext& job) { build_plan(job, *scan, direction); },
        msg(PREPARING), false);
}

std::shared_ptr<transfer::TransferPlan> MainWindowModel::take_ready_plan() {
    if (busy_ || closing_ || !plan_ready_) return nullptr;
    // Only the flag is cleared. The model keeps its pointer, since execute_transfer_plan compares
    // the confirmed plan with it and on_transfer_event needs it for the report.
    plan_ready_ = false;
    return transfer_plan_;
}

void MainWindowModel::execute_transfer_plan(std::shared_ptr<transfer::TransferPlan> plan) {
    if (busy_ || !plan) return;
    // Compares pointers, not contents: the plan must be the very object the last plan job
    // delivered. After a newer plan job has started or a run has ended, an older plan fails here.
    if (!results_.scan || plan != transfer_plan_) {
        show_error(msg(FOLDERS_CHANGED));
        return;
    }
    ReviewedRun run{results_.scan, std::move(plan), {}, {}};
    try {
        // The scope is read again because it may have changed while the plan dialog was open; the
        // run gets the value in force at the confirmation.
        run.context.current_scope = current_scope(paths_);
    } catch (const core::Error&) {
        show_error(msg(SELECTION_ERROR));
        return;
    }
    // Folders, paths and options are copied into the run here, so the worker does not read members
    // that the interface thread may change.
    run.context.main_folder = main_;
    run.context.second_folder = second_;
    run.context.report_dir = paths_.reports();
    run.options.cache_db = paths_.hash_cache();
    run.options.report_dir = paths_.reports();
    run.options.use_cache = use_cache_;
    run.options.profiles = compare::ProfileRepository(paths_.profiles());
    const auto files = static_cast<std::int64_t>(run.plan->selected().size());
    // An outcome nobody fetched must go before the new run: end_transfer_job takes a present
    // outcome as proof that this run delivered a result.
    transfer_outcome_.reset();
    dispatch(
        [run = std::move(run), files](JobContext& job) mutable {
            // The hooks are set on the worker because the job context exists only there, which is
            // also why the lambda is mutable. They refer to the job and are used while this
            // function is still running.
            run.options.cancel = job.cancel();
            run.options.progress = [&job](const core::Message& line) { job.post("progress", line); };
            run.options.before_file = [&job, files](std::int64_t processed, const compare::Entry&) {
                job.post("scan_progress", run_progress(processed, files));
            };
            job.post("scan_progress", run_progress(0, files));
            auto result = std::make_shared<const transfer::TransferResult>(run_reviewed_plan(run));
            job.post("scan_progress", run_progress(files, files));
            // Reached only when the run returns. An exception skips this post, so no outcome is
            // stored and end_transfer_job shows the error summary.
            job.post("transfer_result", std::move(result));
        },
        msg(EXECUTING), true);
    // Follows busy_ instead of being set to true, so the flag stays off if no job is running after
    // the dispatch.
    transfer_running_ = busy_;
}

std::optional<MainWindowModel::TransferOutcome> MainWindowModel::take_transfer_outcome() {
    if (busy_ || closing_ || !transfer_outcome_) return std::nullopt;
    std::optional<TransferOutcome> outcome = std::move(transfer_outcome_);
    // Moving from an optional leaves it engaged, so without this reset a second call would hand
    // out an emptied outcome.
    transfer_outcome_.reset();
    return outcome;
}

// Any kind other than the first two is treated as a run's result, so the caller must pass only
// these three; std::get throws if the payload has another type.
void MainWindowModel::on_transfer_event(const WindowEvent& event) {
    if (event.kind == "transfer_plan") {
        transfer_plan_ = std::get<std::shared_ptr<transfer::TransferPlan>>(event.data);
        plan_ready_ = true;
    } else if (event.kind == "plan_error") {
        show_error(std::get<core::Message>(event.data));
    } else {
        auto result = std::get<std::shared_ptr<const transfer::TransferResult>>(event.data);
        // The report reads the plan through transfer_plan_, so this event must be handled before
        // end_transfer_job releases it.
        transfer_outcome_ = TransferOutcome{result, full_report(*result, *transfer_plan_)};
    }
}

void MainWindowModel::end_transfer_job() {
    transfer_running_ = false;
    transfer_plan_.reset();
    reset_tabs(true);
    // A result has its own dialog, and the window invites a new comparison;
    // a run that ended without one says that files may have moved.
    if (!transfer_outcome_) results_.summary = msg(ERROR_SUMMARY);
}

// Reads the journals directly on the calling thread, without a job, and so also works while one is
// running. The history is given the reports folder itself; the subfolder is only named in the
// text.
void MainWindowModel::show_transfer_history() {
    const fs::path folder = paths_.reports() / "journals";
    const core::Message text = journal_lines(transfer::history(paths_.reports()), folder);
    if (!closing_) dialogs_.show_info(msg(HISTORY_TITLE), text);
}

}  // namespace bf::ui
