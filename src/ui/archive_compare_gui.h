// The main window: the task bar, the folder fields with their start
// button, the result tabs with the file table and the preview pane, the
// progress panel, the status bar and the settings dialog. It is the thin
// Tk view of MainWindowModel: every decision is the model's; this file
// only builds widgets, forwards actions and shows the model's state.
//
// Only the interface thread touches it. A worker reaches it only through
// the model's event queue, drained every 125 ms; another process reaches
// it only through raise_request().
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/archive_compare_model.h"
#include "ui/comparison_settings.h"
#include "ui/dialogs.h"
#include "ui/localized_tk.h"
#include "ui/settings_window.h"
#include "ui/ui_theme.h"

namespace bf::ui {

class DualFolderBrowser;
class FolderBrowserWindow;
enum class Side;
class TransferPlanDialog;
class TransferResultDialog;

struct MainWindowOptions {
    WindowPaths paths;
    ScanFunction scan;
    // None: modal Tk dialogs over the window.
    DialogService* dialogs = nullptr;
    // None: the desktop's own preference.
    std::shared_ptr<SystemThemeWatcher> theme_watcher;
};

// The widgets tests drive and read back.
struct MainWindowWidgets {
    Widget frame;
    std::map<TaskKey, Widget> task_buttons;
    Widget settings_button, info_button;
    Widget folder_panel, instruction, main_entry, second_entry, main_browse, second_browse;
    Widget start_button, start_cancel, start_hint, fold_button, browser_toggle;
    Widget compact_bar, compact_label, unfold_button;
    Widget tab_strip;
    std::map<std::string, Widget, std::less<>> tab_buttons;
    Widget welcome, welcome_title, welcome_hint, progress_bar, progress_text, progress_cancel;
    Widget results, summary, summary_details, warning, pane, table_frame, table_note, preview, preview_width, preview_details;
    Widget search_entry, type_filter, reset_filters, more_button, empty_hint, table_xscroll;
    Table table;
    Widget heading, heading_detail, cards, advice, next_caption, next_button;
    // new, main_only, matches, extras
    std::vector<Widget> card_frames, card_values, card_hints;
    Widget actions, transfer_new, transfer_back;
    Widget details_button, multiplicity_button, verify_button, export_button, save_button, reports_button;
    Widget status_label, progress_line;
    Widget sorting_pane;
};

class MainWindow {
public:
    // Builds the window inside `top` (the program's root window, or a
    // top-level window of a test), sized by the screen, and shows it.
    MainWindow(Ui& ui, const Widget& top, MainWindowOptions options);
    // Stops the timers, waits for a running job and removes the window's
    // widgets if they still exist.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    MainWindowModel& model() { return *model_; }
    const MainWindowWidgets& widgets() const { return widgets_; }
    // The whole texts of the lines that are cut to their width.
    std::string summary_text() const;
    std::string status_text() const;
    SettingsWindow* settings_window() { return settings_.get(); }
    // The comparison section of the open settings window, if any.
    ComparisonSettingsPane* comparison_settings_pane() const { return comparison_pane_.lock().get(); }

    void choose_task(TaskKey task);
    void run_selected_task();
    void cancel();
    // "Browse…": a folder browser window for that side, starting in the
    // field's folder (else the home folder); its "Use this folder" fills
    // the field. A comparison that starts closes it.
    void pick_folder(bool main);
    FolderBrowserWindow* folder_browser() const { return folder_browser_.get(); }
    // The two-pane folder browser under the folder fields (compare task
    // only): shown or hidden; a job, another task or collapsing the folder
    // panel hides it.
    void toggle_folder_browser();
    bool dual_browser_shown() const;
    DualFolderBrowser* dual_browser() const { return dual_browser_.get(); }
    // Opens the settings on `section`, or raises the open settings window
    // there.
    void show_scan_settings(std::string_view section = "general");
    // Asks a running job to stop and closes once it has, checking every
    // 100 ms; then destroys the window.
    void close_application();
    bool closed() const { return closed_; }
    // Safe from any thread: the window comes forward on its next timer turn.
    std::function<void()> raise_request() const;
    // How often the window was brought forward on request.
    int raised_count() const { return raised_; }
    // The transfer dialogs opened last; each keeps itself alive while its
    // window is open.
    TransferPlanDialog* plan_dialog() const { return plan_dialog_.get(); }
    TransferResultDialog* result_dialog() const { return result_dialog_.get(); }

    // The result view's actions.
    void run_comparison_next_action();
    // Ctrl+F: the search field, when a result is shown.
    void focus_search();
    void start_full_verification();
    void show_scan_details();
    void show_multiplicity_difference();
    void export_result_csv();
    void save_report();
    void open_reports();
    // The open detail and multiplicity windows, if any.
    const Window& details_window() const { return details_window_; }
    const Window& multiplicity_window() const { return multiplicity_window_; }

    // The table's own actions.
    void sort_table(Column column);
    void show_more_rows();
    void clear_filters();
    // How often the search field or the type filter refreshed the table,
    // and when it last did.
    struct FilterRefreshes {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    };
    const FilterRefreshes& filter_refreshes() const { return filter_refreshes_; }

    struct Parts;

private:
    void build();
    void build_header();
    void build_tasks();
    void build_status();
    Widget folder_row(const Widget& panel, int row, std::string_view caption, bool main);
    void build_folders();
    void build_welcome();
    void build_results();
    void build_table();
    void build_filter_row();
    void fit_table_columns(int width);
    void build_paging_row();
    void build_preview();
    void build_actions();
    void build_summary_line();
    void build_cards();
    void build_next_step(const Widget& parent);
    void build_sorting();
    void bind_keys();
    void refresh();
    void refresh_tasks();
    void refresh_folders();
    void refresh_tabs();
    void layout_tabs();
    void refresh_content();
    void refresh_actions();
    void layout_actions();
    void wrap_task_buttons();
    void refresh_cards();
    void layout_cards();
    void size_card_counts(int window_height);
    void refresh_table();
    void render_rows(bool rebuild);
    void schedule_filter_refresh();
    void refresh_rows();
    void refresh_progress();
    void refresh_captions();
    void sync_folder_fields();
    void apply_folder_fields();
    void enter_in_folder_field();
    void show_row_details();
    void place_sash();
    void keep_dragged_sash();
    void show_preview_choice();
    void set_wide_preview(bool wide);
    bool table_shown() const;
    // OLD_TO_MAIN or MAIN_TO_OLD, checked against the folder fields as
    // they stand, applied or not.
    void request_transfer(std::string_view direction);
    // Opens the plan or the result dialog the model has ready.
    void open_transfer_windows();
    ComparisonSettingsModel comparison_settings();
    void tick();
    void close_step();
    void close_folder_browser();
    void hide_dual_browser();
    void use_browsed_folder(Side side, const std::filesystem::path& chosen);
    void start_job(void (MainWindowModel::*start)());

    Ui& ui_;
    Widget top_;
    MainWindowOptions options_;
    std::unique_ptr<DialogService> own_dialogs_;
    DialogService* dialogs_ = nullptr;
    std::unique_ptr<ThemeController> theme_;
    std::unique_ptr<MainWindowModel> model_;
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<FolderBrowserWindow> folder_browser_;
    std::unique_ptr<DualFolderBrowser> dual_browser_;
    std::weak_ptr<ComparisonSettingsPane> comparison_pane_;
    MainWindowWidgets widgets_;
    std::unique_ptr<Parts> parts_;
    std::shared_ptr<std::atomic<bool>> raise_wanted_ = std::make_shared<std::atomic<bool>>(false);
    Timer poll_timer_;
    Timer close_timer_;
    Timer filter_timer_;
    std::shared_ptr<TransferPlanDialog> plan_dialog_;
    std::shared_ptr<TransferResultDialog> result_dialog_;
    Window details_window_;
    Window multiplicity_window_;
    FilterRefreshes filter_refreshes_;
    int raised_ = 0;
    bool closed_ = false;
};

}  // namespace bf::ui
