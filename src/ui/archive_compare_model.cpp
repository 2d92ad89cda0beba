/*
 * Holds the state behind the comparison window and turns background jobs into results it can show.
 * start_scan checks the folders and the file selection, then dispatch starts the job on the
 * runner. The job only posts events; poll drains them and handle updates the status line, the
 * progress or the results. Results sit in one bundle of rows, counts, summary and scan, and every
 * replacement of it ends by choosing an offered tab and refreshing the table's source. busy_
 * guards the job settings from dispatch until the "finished" event has been polled, so poll must
 * be called repeatedly.
 */
#include "ui/archive_compare_model.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/time_format.h"
#include "base/unicode_text.h"
#include "compare/archive_core.h"
#include "compare/comparison_dashboard.h"
#include "compare/comparison_report.h"
#include "compare/file_type_profiles.h"
#include "core/preferences.h"
#include "ui/dialogs.h"
#include "ui/display_text.h"
#include "ui/preview_layout.h"
#include "ui/result_dashboard.h"
#include "ui/result_files.h"
#include "ui/tk_bridge.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using core::msg;

// These are lookup keys passed to msg, not text to show, so changing a character here changes
// which entry is looked up.
constexpr std::string_view STOPPING = "archive_compare_gui.cancel.6bb99ce133";
constexpr std::string_view ERROR_SUMMARY = "archive_compare_gui.on_error.48f3a96128";
constexpr std::string_view COMPARING = "archive_compare_gui.start_scan.df6fd721e8";
constexpr std::string_view CHECKSUMS = "archive_compare_gui.on_scan_progress.736c077ee6";
constexpr std::string_view SCOPE_LINE = "archive_compare_gui.result_view.c3e52b68ac";
constexpr std::string_view QUICK_CHECK = "archive_compare_gui.start_scan.658b877815";
constexpr std::string_view FULL_CHECK = "archive_compare_gui.start_scan.7ba7644b80";
constexpr std::string_view INDEX_LINE = "archive_compare_gui.on_scan.b6a0fc021d";
constexpr std::string_view NO_SAVED_HASHES = "archive_compare_gui.on_scan.6655bab35d";
constexpr std::string_view READ_LINE = "archive_compare_gui.on_scan.fbc449c80b";
constexpr std::string_view MEGABYTES = "archive_compare_gui.on_scan.5e346958f2";
constexpr std::string_view BYTES = "archive_compare_gui.on_scan.fe7cef5cbb";
constexpr std::string_view INDEX_WARNING = "archive_compare_gui.on_scan.0a039ea871";
constexpr std::string_view ISSUES_LINE = "archive_compare_gui.on_scan.629a47bdbd";
constexpr std::string_view DUPLICATE_READY = "archive_compare_gui.on_scan.3c70e84220";
constexpr std::string_view CANCELLED_LINE = "archive_compare_gui.on_scan.6a859e76f2";
constexpr std::string_view INCOMPLETE_TITLE = "archive_compare_gui.on_scan.674bae6339";
constexpr std::string_view CANCELLED_ISSUE = "archive_core.scan_archives.981ec6abd9";
constexpr std::string_view INCOMPLETE_TEXT = "archive_compare_gui.on_scan.e3361fab73";
constexpr std::int64_t MEGABYTE = 1048576;
constexpr std::size_t ISSUES_IN_WARNING = 4;
constexpr std::string_view SELECTION_ERROR = "file_profiles.selection_error";
constexpr std::string_view NO_ROWS = "archive_compare_gui.export_result_csv.e5ca2ccad8";
constexpr std::string_view RETAINED = "archive_compare_gui.export_result_csv.8639b85dfd";
constexpr std::string_view RELATED_FILE = "archive_compare_gui.export_result_csv.43cb2ed675";
constexpr std::string_view CSV_FILES = "archive_compare_gui.export_result_csv.1c76aa6dec";
constexpr std::string_view EXPORT_TITLE = "archive_compare_gui.export_result_csv.aaeea5a2d9";
constexpr std::string_view ALL_FILES = "archive_compare_gui.refresh_rows.e35a57c343";
constexpr std::string_view SAVE_TITLE = "archive_compare_gui.save_report.3348730f3c";
constexpr std::string_view NO_REPORT = "archive_compare_gui.save_report.bc3f2638a1";
constexpr std::string_view NO_REPORT_HINT = "archive_compare_gui.save_report.15aaa5d64f";
constexpr std::string_view OPEN_FAILED = "archive_compare_gui.open_reports.4851be6bc2";
constexpr std::string_view OPENER_MISSING = "archive_compare_gui.open_reports.6a87a2543d";
constexpr std::string_view FULL_TITLE = "archive_compare_gui.start_full_verification.840e5b92dd";
constexpr std::string_view FULL_QUESTION = "archive_compare_gui.start_full_verification.64ec06662b";
constexpr std::size_t CURRENT_FILE_CHARACTERS = 96;
constexpr std::size_t PROBLEMS_SHOWN = 5;

// Counts that stay absent until their own analysis runs.
constexpr std::string_view UNCHECKED_TABS[] = {"similar",  "quality", "integrity",
                                               "internal", "related", "catalog"};

// A static object lets tab_rows return a reference that stays valid when a tab has no rows.
const Rows& no_rows() {
    static const Rows empty;
    return empty;
}

// The last characters of a path for the status line, as display text.
std::string path_tail(std::string_view path) {
    // The cut is made on code points, not bytes, so a multi-byte character is never split. A name
    // of 100 code points loses its first 4 and keeps the last 96, which hold the file name.
    const std::u32string points = base::to_code_points(shown_name(path));
    if (points.size() <= CURRENT_FILE_CHARACTERS) return base::from_code_points(points);
    return base::from_code_points(
        std::u32string_view(points).substr(points.size() - CURRENT_FILE_CHARACTERS));
}

// Rows are immutable once shared, so copying the results into job_view_ or giving them to the
// table copies pointers rather than rows.
std::shared_ptr<const Rows> shared_rows(Rows rows) {
    return std::make_shared<const Rows>(std::move(rows));
}

// The new files among the preview rows (the rest are exact copies whose
// metadata differ).
Rows new_rows(const compare::ScanResult& result) {
    Rows rows;
    for (const compare::PreviewRow& row : result.preview) {
        if (row.status == msg(compare::STATUS_NEW) || row.status == msg(compare::STATUS_NEW_CONFLICT)) {
            rows.push_back(row);
        }
    }
    return rows;
}

// From 1048576 bytes up the figure is a fraction of megabytes, so 1572864 gives 1.5, while 1048575
// is still given in bytes. The casts keep the division from dropping the fraction.
core::Message bytes_text(std::int64_t bytes) {
    if (bytes >= MEGABYTE)
        return msg(MEGABYTES, {static_cast<double>(bytes) / static_cast<double>(MEGABYTE)});
    return msg(BYTES, {bytes});
}

// A statistic the scan did not record counts as 0, so callers can add several without checking
// each one.
std::int64_t stat_of(const compare::ScanResult& result, const std::string& name) {
    const auto found = result.cache_stats.find(name);
    return found == result.cache_stats.end() ? 0 : found->second;
}

// How the comparison was made: the fast index or a full check, what was
// read, and what keeps the result from being trusted.
core::Message scan_summary(const compare::ScanResult& result, bool used_cache) {
    core::Message summary;
    // The scope line comes first and only for a restricted selection, so the figures after it are
    // read as covering part of the files.
    if (compare::is_restricted(result))
        summary = msg(SCOPE_LINE, {compare::scope_label(result.selection_scope)}) + "\n";
    summary += compare::describe_scan(result);
    // Index figures need both folders' deltas and are added together: 10 unchanged in one and 7 in
    // the other are shown as 17.
    if (result.index_main && result.index_copy) {
        const compare::IndexDelta& main = *result.index_main;
        const compare::IndexDelta& copy = *result.index_copy;
        summary += msg(INDEX_LINE, {main.unchanged + copy.unchanged, main.added + copy.added,
                                    main.changed + copy.changed, main.removed + copy.removed});
    } else if (!used_cache) {
        // Written only when there are no deltas and the index was switched off. With the index on
        // but a delta absent, neither line appears.
        summary += msg(NO_SAVED_HASHES);
    }
    if (!result.cache_stats.empty()) {
        // Files opened for a quick and for a full read are added into one number.
        summary += msg(READ_LINE, {bytes_text(stat_of(result, "bytes_read")),
                                   stat_of(result, "quick_opened") + stat_of(result, "full_opened"),
                                   stat_of(result, "prefetched")});
    }
    if (!result.index_warning.empty()) summary += msg(INDEX_WARNING, {result.index_warning});
    // The line gives the number of issues but quotes only the first. The duplicate-ready note is
    // in the other branch, so it never appears beside an issue.
    if (!result.issues.empty()) {
        summary +=
            msg(ISSUES_LINE, {static_cast<std::int64_t>(result.issues.size())}) + result.issues.front();
    } else if (result.duplicate_ready()) {
        summary += msg(DUPLICATE_READY);
    }
    if (result.aborted) summary += msg(CANCELLED_LINE);
    return summary;
}

core::Message incomplete_warning(const compare::ScanResult& result) {
    core::Message text = msg(INCOMPLETE_TEXT);
    // At most four issues are listed, so with six the last two are left out. The first follows the
    // introduction directly, and each later one starts a new line.
    const std::size_t shown = std::min(result.issues.size(), ISSUES_IN_WARNING);
    for (std::size_t index = 0; index < shown; ++index) {
        text += (index == 0 ? "" : "\n") + result.issues[index];
    }
    return text;
}

// Whether a result has problems besides the note that the user stopped it:
// a stopped comparison warns only about what went wrong before the stop.
bool has_problems_to_warn(const compare::ScanResult& result) {
    // Issues are compared as messages, not as rendered text, so the test does not depend on the
    // language shown. A list holding only the stop note gives false, as does an empty one.
    const core::Message stopped = msg(CANCELLED_ISSUE);
    return std::any_of(result.issues.begin(), result.issues.end(),
                       [&](const core::Message& issue) { return issue != stopped; });
}

// The tab a finished comparison opens on: its first non-empty finding.
std::string first_finding_tab(const compare::ScanResult& scan) {
    // The order of these tests is the priority of the tabs. "dates" is the fallback even when
    // there are no date differences, and conflicts or errors are never opened from here.
    if (!scan.new_files.empty()) return "new";
    if (!scan.main_only_files.empty()) return "main_only";
    if (scan.duplicates > 0) return "exact";
    return "dates";
}

// A file-system failure as it stands: its text names a path, which is
// never looked up in a catalogue.
core::Message failure_text(const std::exception& failure) {
    // The text from what() may hold bytes that are not valid UTF-8, so it is repaired before it
    // becomes a message.
    return core::literal(base::to_valid_utf8(failure.what()));
}

std::int64_t count_of(std::size_t size) {
    return static_cast<std::int64_t>(size);
}

}  // namespace

// Takes 65 pixels off each screen side, then holds the size within 1024 to 1500 by 700 to 960. A
// 1366x768 screen gives 1301x703 and a 1920x1080 one gives 1500x960. On a screen below the minimum
// the window is larger than the screen.
std::pair<int, int> initial_window_size(int screen_width, int screen_height) {
    return {std::min(1500, std::max(1024, screen_width - 65)),
            std::min(960, std::max(700, screen_height - 65))};
}

bool use_short_captions(int window_width) {
    return window_width < SHORT_CAPTION_WIDTH;
}

// An empty scan function falls back to compare::scan_archives, so a caller can supply its own. The
// preview fraction is loaded through paths_, as the parameter has been moved from by then; paths_
// must therefore be declared before preview_fraction_.
MainWindowModel::MainWindowModel(WindowPaths paths, DialogService& dialogs, ScanFunction scan)
    : paths_(std::move(paths)),
      dialogs_(dialogs),
      scan_(scan ? std::move(scan) : ScanFunction(compare::scan_archives)),
      preview_fraction_(load_preview_fraction(paths_.preview_layout())) {
    const core::Json settings = core::read_settings(paths_.settings());
    const auto sharing = settings.find(core::SHARE_TASK_FOLDERS_KEY);
    // A missing setting is passed on as a null JSON value, leaving the default to from_setting.
    folders_ = core::TaskFolders::from_setting(sharing == settings.end() ? core::Json() : *sharing);
    // A full reset gives every tab its starting count and picks the first active tab.
    reset_tabs(false);
}

MainWindowModel::~MainWindowModel() = default;

// Saves the old task's tab and folders, loads those of the new one and then settles on an offered
// tab. Returns false only while a job runs; choosing the current task again succeeds and changes
// nothing.
bool MainWindowModel::choose_task(TaskKey task) {
    if (busy_) return false;
    if (task == task_) return true;
    // The tab and folders must be saved before task_ changes, because both are stored under the
    // old task.
    remembered_tabs_[task_] = active_tab_;
    if (const auto old_task = folder_task(task_)) folders_.remember(*old_task, main_, second_);
    if (const auto new_task = folder_task(task)) {
        const core::FolderPair& pair = folders_.for_task(*new_task);
        main_ = pair.main;
        second_ = pair.other;
        // Recording the trimmed pair makes a later edit_folders call with these same folders count
        // as no change, so it does not drop the results.
        stored_pair_ = {base::trim_blanks(main_), base::trim_blanks(second_)};
    }
    task_ = task;
    wide_preview_ = false;
    const auto remembered = remembered_tabs_.find(task);
    active_tab_ = remembered != remembered_tabs_.end() ? remembered->second : initial_tab(task).value_or("");
    // The remembered tab may no longer be offered, as conflicts and errors depend on current
    // counts, so it is checked again here.
    select_offered_tab();
    return true;
}

void MainWindowModel::run_selected_task() {
    if (task_ == TaskKey::compare) start_scan();
}

// An unavailable task gets a disabled button with a hint; an available one is disabled without a
// hint while a job runs.
StartView MainWindowModel::start_view() const {
    const TaskTexts texts = task_texts(task_);
    if (!task_available(task_)) return {texts.start_caption, false, unavailable_hint()};
    return {texts.start_caption, !busy_, std::nullopt};
}

bool MainWindowModel::switch_tab(std::string_view key) {
    const auto views = tab_views();
    // A key that is not among the tabs now offered is refused and leaves the active tab as it was.
    if (std::none_of(views.begin(), views.end(), [key](const TabView& view) { return view.key == key; })) {
        return false;
    }
    active_tab_ = std::string(key);
    sync_table();
    return true;
}

std::vector<TabView> MainWindowModel::tab_views() const {
    std::vector<TabView> views;
    // The offered tabs are worked out from the current conflict and error counts on each call, so
    // a list kept from before a result change can be out of date.
    for (const std::string& key : offered_tabs(task_, tab_count("conflicts"), tab_count("errors"))) {
        views.push_back({key, tab_button_text(key, tab_count(key)), key == active_tab_});
    }
    return views;
}

// An absent value covers both an unknown key and an analysis that has not run, which is different
// from a count of 0.
std::optional<std::int64_t> MainWindowModel::tab_count(std::string_view key) const {
    const auto found = results_.counts.find(key);
    return found == results_.counts.end() ? std::nullopt : found->second;
}

// The reference points into the current results, so it should not be kept across a reset or a new
// result.
const Rows& MainWindowModel::tab_rows(std::string_view key) const {
    const auto found = results_.rows.find(key);
    return found == results_.rows.end() || !found->second ? no_rows() : *found->second;
}

// The text is stored exactly as typed, but only a change in the trimmed pair drops results. Adding
// a trailing blank to a folder therefore keeps the comparison, and the call returns false.
bool MainWindowModel::edit_folders(std::string main, std::string second) {
    main_ = std::move(main);
    second_ = std::move(second);
    core::FolderPair pair{base::trim_blanks(main_), base::trim_blanks(second_)};
    if (busy_ || pair == stored_pair_) return false;
    stored_pair_ = std::move(pair);
    if (const auto task = folder_task(task_)) folders_.remember(*task, main_, second_);
    reset_tabs(false);
    return true;
}

// The current task's folder texts go along with the new setting, so text just typed takes part in
// the switch. A task without folders leaves the setting alone but still returns true.
bool MainWindowModel::apply_share_folders(bool shared) {
    if (busy_) return false;
    if (const auto task = folder_task(task_)) folders_.set_shared(shared, *task, main_, second_);
    return true;
}

void MainWindowModel::start_scan() {
    if (busy_) return;
    const fs::path main = base::trim_blanks(main_);
    const fs::path second = base::trim_blanks(second_);
    // Both checks come before anything is changed, so a refused start leaves the previous results
    // on screen.
    try {
        compare::validate_roots(main, second);
    } catch (const core::Error& refused) {
        show_error(refused.message());
        return;
    }
    compare::ProfileRepository profiles(paths_.profiles());
    std::optional<compare::ScanScope> scope;
    try {
        // Any selection failure is shown as one general message, and no scan is started with a
        // guessed scope.
        scope = compare::ProfileSelection(paths_.selection(), profiles).current();
    } catch (const core::Error&) {
        show_error(msg(SELECTION_ERROR));
        return;
    }
    compare::ScanOptions options;
    options.cache_db = paths_.hash_cache();
    options.report_dir = paths_.reports();
    options.use_cache = use_cache_;
    options.skip_links = skip_links_;
    options.selection_scope = scope;
    options.profiles = profiles;
    // The job works on its own copies of the folders, options and scan function, so later edits in
    // the window do not reach a running scan. It is mutable because the cancel flag and callbacks
    // are put into its options once the job exists.
    dispatch(
        [scan = scan_, main, second, options](JobContext& job) mutable {
            options.cancel = job.cancel();
            // The callbacks hold the job by reference, which is valid because the scan that calls
            // them runs inside this same function call.
            options.progress = [&job](const core::Message& line) { job.post("progress", line); };
            options.detailed_progress = [&job](const core::ScanProgress& snapshot) {
                job.post("scan_progress", snapshot);
            };
            // The result is shared as const, so the window can keep it without copying its file
            // lists.
            auto result = std::make_shared<const compare::ScanResult>(scan(main, second, options));
            job.post("scan_result", std::move(result));
        },
        msg(COMPARING), true);
    // This must follow dispatch, which saves the current results for on_failure to put back;
    // resetting first would save an empty view. The note is set afterwards too, since dispatch
    // clears it.
    reset_tabs(true);
    job_note_ = msg(use_cache_ ? QUICK_CHECK : FULL_CHECK);
}

// Prepares all per-job state before the runner starts, as the job may post events at once. A call
// while another job runs is ignored.
void MainWindowModel::dispatch(JobFunction function, const core::Message& label, bool determinate) {
    if (busy_) return;
    job_view_ = results_;
    // The new number lets poll recognise and drop events still queued from an earlier job.
    ++generation_;
    // A fresh flag is needed because a stop requested for the previous job would otherwise cancel
    // this one too.
    cancel_ = core::CancelFlag();
    progress_ = ProgressState{};
    progress_.determinate = determinate;
    if (determinate) progress_.scan.stage = "main";
    started_ns_ = base::monotonic_ns();
    // With no end time set, progress measures the elapsed time up to now.
    ended_ns_.reset();
    busy_ = true;
    status_ = label;
    job_note_ = core::Message();
    runner_.start(generation_, cancel_, std::move(function));
}

// Only asks the job to stop. busy_ stays true until its "finished" event arrives, so no new job
// can start before that.
void MainWindowModel::cancel() {
    if (!busy_) return;
    cancel_.request();
    status_ = msg(STOPPING);
}

bool MainWindowModel::poll() {
    // A handler can open a dialog, and a poll made while it is open returns here instead of
    // handling later events in the middle of an earlier one.
    if (polling_) return false;
    polling_ = true;
    auto events = runner_.drain();
    for (const auto& event : events) {
        if (!core::is_current(event, generation_)) continue;
        // A failure in one event must not stop the loop, because the "finished" event behind it is
        // what clears busy_.
        try {
            handle(event.item);
        } catch (...) {
            // Marking the failure keeps on_finished from reporting the job as done.
            progress_.failed = true;
            cancel_.request();
            report_callback_error(std::current_exception());
        }
    }
    polling_ = false;
    // Events dropped as belonging to an earlier job count here as well.
    return !events.empty();
}

// The kind decides which type is read from the data. A mismatch makes std::get throw, which poll
// catches, and an unknown kind is ignored.
void MainWindowModel::handle(const WindowEvent& event) {
    if (event.kind == "progress") {
        status_ = std::get<core::Message>(event.data);
    } else if (event.kind == "operation_timing") {
        progress_.timing = std::get<core::TimingEvent>(event.data);
    } else if (event.kind == "scan_progress") {
        progress_.scan = std::get<core::ScanProgress>(event.data);
        // A snapshot without a file name updates the progress but leaves the last status line
        // standing.
        if (!progress_.scan.current_file.empty()) {
            status_ = msg(CHECKSUMS, {{"file", path_tail(progress_.scan.current_file)},
                                      {"bytes_read", progress_.scan.bytes_read}});
        }
    } else if (event.kind == "scan_result") {
        on_scan(std::get<std::shared_ptr<const compare::ScanResult>>(event.data));
    } else if (event.kind == "transfer_plan" || event.kind == "plan_error" ||
               event.kind == "transfer_result") {
        on_transfer_event(event);
    } else if (event.kind == "job_denied" || event.kind == "job_cancelled" || event.kind == "error") {
        on_failure(event);
    } else if (event.kind == "finished") {
        on_finished();
    }
}

void MainWindowModel::on_scan(std::shared_ptr<const compare::ScanResult> result) {
    // The reference stays valid after the pointer is moved into results_.scan, because the object
    // itself does not move.
    const compare::ScanResult& scan = *result;
    results_.rows["new"] = shared_rows(new_rows(scan));
    results_.rows["main_only"] = shared_rows(scan.preview_main_only);
    results_.rows["exact"] = shared_rows(scan.preview_duplicates);
    results_.rows["dates"] = shared_rows(scan.preview_dates);
    results_.rows["conflicts"] = shared_rows(scan.preview_conflicts);
    results_.rows["errors"] = shared_rows(scan.preview_errors);
    // Most counts come from the full lists or totals of the scan while rows come from its
    // previews, so the two need not agree. The errors count is the number of issues, not of error
    // rows.
    results_.counts["new"] = count_of(scan.new_files.size());
    results_.counts["main_only"] = count_of(scan.main_only_files.size());
    results_.counts["exact"] = scan.duplicates;
    results_.counts["dates"] = scan.date_differences;
    results_.counts["conflicts"] = count_of(scan.preview_conflicts.size());
    results_.counts["errors"] = count_of(scan.issues.size());
    results_.summary = scan_summary(scan, use_cache_);
    results_.overview = compare::build_overview(scan, use_cache_);
    results_.scan = std::move(result);
    ++results_version_;
    // The tab jumps to the first finding only while the comparison task is showing; another task
    // keeps its own tab.
    if (task_ == TaskKey::compare) active_tab_ = first_finding_tab(scan);
    // Needed even if the tab stays the same, since this also gives the table its new rows.
    select_offered_tab();
    status_ = compare::describe_status(scan);
    // The dialog comes last, so anything the window reads while it is open already belongs to the
    // new result.
    if (has_problems_to_warn(scan) && !closing_) {
        dialogs_.show_warning(msg(INCOMPLETE_TITLE), incomplete_warning(scan));
    }
}

// Refusals and cancellations put back what was shown before the job;
// any other failure drops the comparison, which must be made again.
void MainWindowModel::on_failure(const WindowEvent& event) {
    // Set for refusals and cancellations too, so none of them ends as done.
    progress_.failed = true;
    if (event.kind == "error") {
        // The reset clears the summary, so the error summary has to be written after it.
        reset_tabs(true);
        results_.summary = msg(ERROR_SUMMARY);
        show_error(std::get<core::Message>(event.data));
        return;
    }
    results_ = job_view_;
    ++results_version_;
    // The active tab is not part of the saved view, so it is checked against the restored counts
    // and the table is refreshed.
    select_offered_tab();
    // A cancellation was asked for by the user and gets no dialog; a refusal has a reason to show.
    if (event.kind == "job_denied" && !closing_) {
        dialogs_.show_warning(product_title(), std::get<core::Message>(event.data));
    }
}

void MainWindowModel::on_finished() {
    // Fixing the end time stops the elapsed time from growing after the job.
    ended_ns_ = base::monotonic_ns();
    progress_.done = !progress_.failed && !cancel_.is_set();
    busy_ = false;
    if (transfer_running_) {
        end_transfer_job();
    } else if (results_.scan) {
        // The status line tells the window's state, not the last step of
        // a job that is over (a plan's "Looking for linked companions...").
        status_ = compare::describe_status(*results_.scan);
    }
}

bool MainWindowModel::has_results() const {
    // The summary is tested as well because a failed comparison leaves a text but no scan.
    return task_ == TaskKey::compare && (results_.scan || !results_.summary.empty());
}

// Gives at most the first five issues, so eight become five and three stay three. The list is
// empty without a scan or when the scan permits transfers.
std::vector<core::Message> MainWindowModel::problems() const {
    if (!results_.scan || results_.scan->safe_for_transfer()) return {};
    const auto& issues = results_.scan->issues;
    return {issues.begin(),
            issues.begin() + static_cast<std::ptrdiff_t>(std::min(issues.size(), PROBLEMS_SHOWN))};
}

// Needs a finished scan that permits transfers and at least one new file. The opposite direction
// applies the same conditions to the files found only in the main folder.
bool MainWindowModel::transfer_new_enabled() const {
    return !busy_ && results_.scan && results_.scan->safe_for_transfer() && !results_.scan->new_files.empty();
}

bool MainWindowModel::transfer_back_enabled() const {
    return !busy_ && results_.scan && results_.scan->safe_for_transfer() &&
           !results_.scan->main_only_files.empty();
}

void MainWindowModel::reset_comparison() {
    if (!busy_) reset_tabs(true);
}

// Every result of the affected tabs is dropped: the rows emptied, the
// counts of analyses of their own absent and all others 0.
void MainWindowModel::reset_tabs(bool comparison_only) {
    for (const TabSpec& tab : tabs()) {
        // Limiting the reset spares the rows and counts of other tasks' tabs, but the scan,
        // overview and summary below are dropped either way.
        if (comparison_only && tab.owner != TaskKey::compare) continue;
        const std::string key(tab.key);
        results_.rows.erase(key);
        const bool unchecked = std::find(std::begin(UNCHECKED_TABS), std::end(UNCHECKED_TABS), tab.key) !=
                               std::end(UNCHECKED_TABS);
        // The explicit optional gives both branches a common type, so an absent count is not
        // turned into 0.
        results_.counts[key] = unchecked ? std::nullopt : std::optional<std::int64_t>(0);
    }
    results_.scan.reset();
    results_.overview.reset();
    results_.summary = core::Message();
    ++results_version_;
    select_offered_tab();
}

// Keeps the active tab if it is still offered, otherwise takes the task's initial one, or an empty
// key if it has none. The table is refreshed in both cases.
void MainWindowModel::select_offered_tab() {
    const auto views = tab_views();
    if (std::none_of(views.begin(), views.end(),
                     [this](const TabView& view) { return view.key == active_tab_; })) {
        active_tab_ = initial_tab(task_).value_or("");
    }
    sync_table();
}

void MainWindowModel::sync_table() {
    const auto rows = results_.rows.find(active_tab_);
    // The table gets a null pointer when the tab has no rows and an absent count when its analysis
    // has not run. The last value is true only for a scan that ran to its end.
    table_.set_source({active_tab_, rows == results_.rows.end() ? nullptr : rows->second,
                       tab_count(active_tab_), results_.scan && !results_.scan->aborted});
}

std::optional<core::Message> MainWindowModel::scan_details() const {
    if (!results_.scan) return std::nullopt;
    // The namespace is needed because the unqualified name would find this member function instead
    // of the free one.
    return ui::scan_details(*results_.scan, results_.summary);
}

// Writes the rows the table is displaying, unlike save_report, which copies a report file the scan
// produced.
void MainWindowModel::export_result_csv() {
    const auto& rows = table_.displayed();
    if (busy_ || rows.empty()) {
        show_info(msg(NO_ROWS));
        return;
    }
    SaveFileRequest request;
    request.title = msg(EXPORT_TITLE);
    request.initial_folder = paths_.reports();
    request.initial_name = "Brindlefold_" + active_tab_ + ".csv";
    request.types = {{msg(CSV_FILES), {"*.csv"}}, {msg(ALL_FILES), {"*"}}};
    request.default_extension = ".csv";
    const auto target = dialogs_.save_file(request);
    if (!target) return;
    std::vector<std::string> headings;
    // Headings follow the table's column order and can depend on the active tab. They are rendered
    // to plain text here, with the related file as one extra column at the end.
    for (const ColumnSpec& spec : table_columns())
        headings.push_back(core::render(column_heading(spec.column, active_tab_)));
    headings.push_back(core::render(msg(RELATED_FILE)));
    try {
        write_result_csv(*target, rows, headings);
    } catch (const std::exception& failure) {
        show_error(failure_text(failure));
        return;
    }
    show_info(msg(RETAINED, {target->string()}));
}

// The "main_only" tab uses its own report if the scan named one; every other case falls back to
// the general report. Without a scan the path is empty.
fs::path MainWindowModel::report_for_tab() const {
    if (!results_.scan) return {};
    if (active_tab_ == "main_only" && !results_.scan->main_only_report.empty())
        return results_.scan->main_only_report;
    return results_.scan->report;
}

void MainWindowModel::save_report() {
    const fs::path source = report_for_tab();
    std::error_code error;
    // The error_code form does not throw, so a report that was deleted or cannot be reached ends
    // in the same hint as having none.
    if (source.empty() || !fs::is_regular_file(source, error)) {
        dialogs_.show_info(msg(NO_REPORT), msg(NO_REPORT_HINT));
        return;
    }
    SaveFileRequest request;
    request.title = msg(SAVE_TITLE);
    request.initial_folder = paths_.reports();
    request.initial_name = source.filename().string();
    request.types = {{msg(CSV_FILES), {"*.csv"}}, {msg(ALL_FILES), {"*"}}};
    request.default_extension = ".csv";
    const auto target = dialogs_.save_file(request);
    if (!target) return;
    try {
        copy_report(source, *target);
    } catch (const std::exception& failure) {
        show_error(failure_text(failure));
        return;
    }
    show_info(msg(RETAINED, {target->string()}));
}

void MainWindowModel::open_reports() {
    std::error_code ignored;
    // The folder may not exist before the first report. A failure here is ignored because the
    // result of opening it decides what the user is told.
    fs::create_directories(paths_.reports(), ignored);
    if (!dialogs_.open_with_default_app(paths_.reports()))
        show_error(msg(OPEN_FAILED, {paths_.reports().string(), msg(OPENER_MISSING)}));
}

void MainWindowModel::start_full_verification() {
    // busy_ is tested first, so the question is not asked while a job runs.
    if (busy_ || !dialogs_.ask_yes_no(msg(FULL_TITLE), msg(FULL_QUESTION))) return;
    try {
        compare::ProfileRepository profiles(paths_.profiles());
        compare::ProfileSelection selection(paths_.selection(), profiles);
        // The scope is not handed over directly: start_scan reads the selection again from the
        // same path. Results are reset only when the scope really changes, as they then describe a
        // narrower selection.
        if (selection.current().kind() != compare::ScopeKind::full) {
            selection.choose_all();
            reset_tabs(true);
        }
    } catch (const core::Error&) {
        show_error(msg(SELECTION_ERROR));
        return;
    }
    // Changed only once the selection has been read. It is not put back here, so later comparisons
    // are full checks too until set_use_cache turns the index on again.
    use_cache_ = false;
    start_scan();
}

// Once closing has begun no dialog is opened, as it would hold up the shutdown; show_error follows
// the same rule.
void MainWindowModel::show_info(const core::Message& text) {
    if (!closing_) dialogs_.show_info(product_title(), text);
}

void MainWindowModel::show_error(const core::Message& text) {
    if (!closing_) dialogs_.show_error(product_title(), text);
}

ProgressView MainWindowModel::progress() const {
    ProgressState state = progress_;
    state.busy = busy_;
    state.cancel_requested = cancel_.is_set();
    // Nanoseconds become seconds: a start at 2000000000 and an end at 5500000000 give 3.5. While
    // the job runs the current time stands in for the end.
    state.elapsed_seconds = static_cast<double>(ended_ns_.value_or(base::monotonic_ns()) - started_ns_) / 1e9;
    return progress_view(state);
}

bool MainWindowModel::set_use_cache(bool enabled) {
    // on_scan describes the result using this setting, so changing it during a job would label the
    // comparison wrongly.
    if (busy_) return false;
    use_cache_ = enabled;
    return true;
}

bool MainWindowModel::set_skip_links(bool skip) {
    if (busy_) return false;
    skip_links_ = skip;
    return true;
}

ToolState MainWindowModel::tool_state() const {
    ToolState state;
    state.job_running = busy_;
    state.sorting = task_ == TaskKey::sorting;
    state.catalogue_task = task_ == TaskKey::catalog;
    state.has_comparison = results_.scan != nullptr;
    // Having rows is not enough: the scan must also permit transfers.
    state.comparison_safe_with_multiplicity =
        results_.scan && results_.scan->safe_for_transfer() && !results_.scan->multiplicity_rows.empty();
    return state;
}

// Records that the user made a choice, in either direction, which keeps auto_compact from changing
// it later.
void MainWindowModel::set_compact(bool compact) {
    compact_ = compact;
    compact_chosen_ = true;
}

// Acts at most once, only with results to show and a window height within the two limits, both
// included. An earlier choice by the user always wins.
bool MainWindowModel::auto_compact(int window_height) {
    if (compact_ || compact_chosen_ || auto_compacted_ || !has_results()) return false;
    if (window_height < COMPACT_MIN_HEIGHT || window_height > COMPACT_MAX_HEIGHT) return false;
    compact_ = true;
    auto_compacted_ = true;
    return true;
}

void MainWindowModel::set_preview_fraction(double fraction) {
    // The value is bounded before it is stored, so the file and the window hold the same fraction.
    preview_fraction_ = bounded_preview_fraction(fraction);
    store_preview_fraction(paths_.preview_layout(), preview_fraction_);
}

void MainWindowModel::begin_close() {
    // Set before the stop request so that events handled during shutdown open no dialogs.
    closing_ = true;
    cancel();
}

// begin_close only requests the stop, so the end of the job is waited for here, one step per call.
bool MainWindowModel::close_step(std::chrono::milliseconds step) {
    return runner_.wait_for_end(step);
}

}  // namespace bf::ui
