// The main window without widgets: the current task, the result tabs and
// their counts, the folder fields, the job dispatch with its generations,
// the busy state, the progress panel's state, and the layout rules. The Tk
// view (archive_compare_gui) shows what this model says and forwards the
// user's actions to it, so every rule here is tested without a display.
//
// Nothing here changes an archive by itself: the comparison and the
// transfer plan are read-only, and a transfer runs only from a plan the
// user reviewed and confirmed in its dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data_folder.h"
#include "compare/comparison_dashboard.h"
#include "compare/comparison_scan.h"
#include "core/cancel_flag.h"
#include "core/message.h"
#include "core/task_folders.h"
#include "ui/file_table_model.h"
#include "ui/job_dispatch.h"
#include "ui/progress_panel.h"
#include "ui/settings_model.h"
#include "ui/workflow_navigation.h"

namespace bf::ui {

class DialogService;

// The window's files in the per-user data folder.
using WindowPaths = app::DataFolder;

// How a comparison runs; tests wrap the real scan to slow it down or to
// change a folder while it runs.
using ScanFunction =
    std::function<compare::ScanResult(const std::filesystem::path& main, const std::filesystem::path& copy,
                                      const compare::ScanOptions& options)>;

struct TabView {
    std::string key;
    core::Message text;
    bool active = false;
};

struct StartView {
    core::Message caption;
    bool enabled = false;
    std::optional<core::Message> hint;  // why it is disabled
};

inline constexpr int MIN_WINDOW_WIDTH = 980;
inline constexpr int MIN_WINDOW_HEIGHT = 680;
inline constexpr int SHORT_CAPTION_WIDTH = 1200;
inline constexpr int COMPACT_MIN_HEIGHT = 500;
inline constexpr int COMPACT_MAX_HEIGHT = 834;
inline constexpr int POLL_INTERVAL_MS = 125;
inline constexpr int CLOSE_STEP_MS = 100;

// min(1500, max(1024, screen width - 65)) x min(960, max(700, screen
// height - 65)) pixels.
std::pair<int, int> initial_window_size(int screen_width, int screen_height);
// Toolbar buttons switch to short captions below 1200 pixels of width.
bool use_short_captions(int window_width);

class MainWindowModel {
public:
    MainWindowModel(WindowPaths paths, DialogService& dialogs, ScanFunction scan = {});
    // Cancels a running job and waits for its thread.
    ~MainWindowModel();
    MainWindowModel(const MainWindowModel&) = delete;
    MainWindowModel& operator=(const MainWindowModel&) = delete;

    const WindowPaths& paths() const { return paths_; }

    TaskKey task() const { return task_; }
    // Ignored (false) while busy.
    bool choose_task(TaskKey task);
    // Starts the current task's main operation.
    void run_selected_task();
    StartView start_view() const;

    const std::string& active_tab() const { return active_tab_; }
    bool switch_tab(std::string_view key);
    // The tabs of the current task in display order, with their captions.
    std::vector<TabView> tab_views() const;
    // Hidden with one tab or less.
    bool tab_strip_visible() const { return tab_views().size() > 1; }
    // Absent: that analysis has not been run.
    std::optional<std::int64_t> tab_count(std::string_view key) const;
    const Rows& tab_rows(std::string_view key) const;
    // The file table of the active tab; it follows every change of the
    // tab or of the results.
    FileTableModel& table() { return table_; }
    const FileTableModel& table() const { return table_; }
    // Changes whenever the results are replaced, restored or dropped.
    std::uint64_t results_version() const { return results_version_; }

    const std::string& main_folder() const { return main_; }
    const std::string& second_folder() const { return second_; }
    // The folder fields as typed. When the trimmed pair differs from the
    // stored one and no job runs, the pair is remembered for the task and
    // every folder-dependent result is dropped; returns whether it was.
    bool edit_folders(std::string main, std::string second);
    bool share_folders() const { return folders_.shared(); }
    // Applies a stored sharing choice; false while busy.
    bool apply_share_folders(bool shared);

    // The compare task's start button: validates the roots (an error
    // dialog on failure), reads the file-type scope and dispatches the
    // read-only comparison. Ignored while busy.
    void start_scan();
    // Sets the running job's cancel flag.
    void cancel();
    bool busy() const { return busy_; }
    std::int64_t generation() const { return generation_; }
    // Takes every queued event and handles those of the current job, in
    // order; true when there were any.
    bool poll();

    // Whether the current task has something to show instead of its
    // welcome panel.
    bool has_results() const;
    const std::shared_ptr<const compare::ScanResult>& scan_result() const { return results_.scan; }
    const core::Message& summary() const { return results_.summary; }
    // The first problems of an unsafe comparison; empty for a safe one.
    std::vector<core::Message> problems() const;
    bool transfer_new_enabled() const;
    bool transfer_back_enabled() const;
    // The overview behind the cards and the next step; none before a
    // comparison.
    const std::optional<compare::ComparisonOverview>& overview() const { return results_.overview; }

    // Writes the table's rows, filtered and in the order shown, to a CSV
    // file the user picks.
    void export_result_csv();
    // Copies the tab's report to a place the user picks.
    void save_report();
    // Opens the reports folder in the file manager.
    void open_reports();
    // After the user agrees: all files, no cache, a new comparison.
    void start_full_verification();
    // The detailed report; none before a comparison.
    std::optional<core::Message> scan_details() const;

    // After a change of the file-type scope: drops the comparison tabs.
    void reset_comparison();

    ProgressView progress() const;
    // Whether a job has run since the window opened (its progress line
    // stays in the status bar).
    bool progress_known() const { return generation_ > 0; }
    const core::Message& status() const { return status_; }
    // How the running job goes about its work, shown while it runs.
    const core::Message& job_note() const { return job_note_; }

    // The cache option: on at every start, not stored; refused while busy.
    bool use_cache() const { return use_cache_; }
    bool set_use_cache(bool enabled);
    // Whether comparisons skip symbolic links (list them, never follow
    // them): off at every start, not stored, like the cache option; refused
    // while busy.
    bool skip_links() const { return skip_links_; }
    bool set_skip_links(bool skip);
    ToolState tool_state() const;

    bool compact() const { return compact_; }
    // The user's own choice; automatic collapsing stops for good.
    void set_compact(bool compact);
    // Collapses the folder panel once, when results exist and the window
    // is 500 to 834 pixels high; true when it did.
    bool auto_compact(int window_height);
    bool wide_preview() const { return wide_preview_; }
    void set_wide_preview(bool wide) { wide_preview_ = wide; }
    double preview_fraction() const { return preview_fraction_; }
    // Bounded and stored in preview_layout.json.
    void set_preview_fraction(double fraction);

    // Closing: every cancel flag is set and dialogs are no longer shown.
    void begin_close();
    bool closing() const { return closing_; }
    // Waits at most `step` for the running job to end; true when none runs.
    bool close_step(std::chrono::milliseconds step);

    // The transfer entry ("Plan to add new files": OLD_TO_MAIN, "Backup
    // plan": MAIN_TO_OLD), for a safe comparison and not while busy. The
    // folder fields as they stand now must still name the scanned roots and
    // the scope must be the scanned one; then a job builds the read-only
    // plan. The window owns the plan from then on.
    void open_transfer_plan(std::string_view direction, const core::FolderPair& fields);
    // The plan of the last plan job, handed out once after that job ended.
    std::shared_ptr<transfer::TransferPlan> take_ready_plan();
    // The plan dialog's `on_execute`: dispatches the reviewed run. The
    // comparison is dropped when the run's job ends, however it ended.
    void execute_transfer_plan(std::shared_ptr<transfer::TransferPlan> plan);
    struct TransferOutcome {
        std::shared_ptr<const transfer::TransferResult> result;
        core::Message report;  // the detailed summary for the result dialog
    };
    // The last run's result, handed out once after its job ended.
    std::optional<TransferOutcome> take_transfer_outcome();
    // "History and recovery", until a history window exists: the transfer
    // journals, newest first, with the way to undo one.
    void show_transfer_history();

private:
    void on_transfer_event(const WindowEvent& event);
    void end_transfer_job();

    std::shared_ptr<transfer::TransferPlan> transfer_plan_;
    bool plan_ready_ = false;
    bool transfer_running_ = false;
    std::optional<TransferOutcome> transfer_outcome_;

private:
    struct Results {
        std::shared_ptr<const compare::ScanResult> scan;
        std::map<std::string, std::shared_ptr<const Rows>, std::less<>> rows;
        std::map<std::string, std::optional<std::int64_t>, std::less<>> counts;
        core::Message summary;
        std::optional<compare::ComparisonOverview> overview;
    };

    void dispatch(JobFunction function, const core::Message& label, bool determinate);
    void handle(const WindowEvent& event);
    void on_scan(std::shared_ptr<const compare::ScanResult> result);
    void on_failure(const WindowEvent& event);
    void on_finished();
    void reset_tabs(bool comparison_only);
    void select_offered_tab();
    void sync_table();
    void show_error(const core::Message& text);
    void show_info(const core::Message& text);
    std::filesystem::path report_for_tab() const;

    WindowPaths paths_;
    DialogService& dialogs_;
    ScanFunction scan_;
    TaskKey task_ = TaskKey::compare;
    std::string active_tab_ = "new";
    std::map<TaskKey, std::string> remembered_tabs_;
    std::string main_;
    std::string second_;
    core::FolderPair stored_pair_;
    core::TaskFolders folders_;
    bool use_cache_ = true;
    bool skip_links_ = false;
    Results results_;
    Results job_view_;
    FileTableModel table_;
    std::uint64_t results_version_ = 0;
    bool busy_ = false;
    core::CancelFlag cancel_;
    std::int64_t generation_ = 0;
    ProgressState progress_;
    std::int64_t started_ns_ = 0;
    std::optional<std::int64_t> ended_ns_;
    core::Message status_;
    core::Message job_note_;
    bool compact_ = false;
    bool compact_chosen_ = false;
    bool auto_compacted_ = false;
    bool wide_preview_ = false;
    double preview_fraction_;
    bool closing_ = false;
    bool polling_ = false;
    // Declared last, so it is destroyed first: the worker stops before
    // anything else of the window goes away.
    JobRunner runner_;
};

}  // namespace bf::ui
