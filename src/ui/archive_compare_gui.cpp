/*
 * Builds the main window as a tree of Tk widgets and keeps them in step with the state held by
 * MainWindowModel. User input travels one way: a widget callback hands it to the model, and
 * refresh() then copies the model's state back into the widgets, showing or hiding whole panels as
 * needed. Jobs run behind the model, so a repeating timer, tick(), polls it, refreshes the window
 * and opens the plan and result dialogs when they are due. The layout methods react to size
 * changes of the top window and remember in Parts what they last applied, so repeated events cost
 * little. Closing also goes in steps: close_application() tells the model, and close_step() waits
 * on a timer until the job has ended before the window is destroyed.
 */
#include "ui/archive_compare_gui.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <tuple>

#include "app/branding.h"
#include "base/unicode_text.h"
#include "ui/comparison_settings.h"
#include "ui/display_scaling.h"
#include "ui/display_text.h"
#include "ui/elided_label.h"
#include "ui/folder_browser_view.h"
#include "ui/input_aids.h"
#include "ui/preview_layout.h"
#include "ui/result_dashboard.h"
#include "ui/transfer_plan_dialog.h"
#include "ui/transfer_result_dialog.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using core::msg;

// Message keys, not visible text: they pass through msg() where a widget is filled, so the code
// can hand on a message instead of a finished string. The compiler cannot tell a mistyped key from
// a valid one.
constexpr std::string_view TITLE = "archive_compare_gui.init.7dbc4a204d";
constexpr std::string_view MAIN_ARCHIVE = "archive_compare_gui.folder_panel.ab59d27791";
constexpr std::string_view SECOND_FOLDER = "archive_compare_gui.folder_panel.de8631c31d";
constexpr std::string_view BROWSE = "archive_compare_gui.folder_panel.904540ec0b";
constexpr std::string_view HIDE_FOLDERS = "archive_compare_gui.folder_panel.8717159f2f";
constexpr std::string_view SHOW_FOLDERS = "archive_compare_gui.folder_panel.8d7f018013";
constexpr std::string_view BROWSE_FOLDERS = "archive_compare_gui.folder_panel.50ba7651b4";
constexpr std::string_view COMPACT_LINE = "archive_compare_gui.folder_panel.5b5cbeef37";
constexpr std::string_view SELECT_MAIN = "archive_compare_gui.pick_folder.e78e4c18ac";
constexpr std::string_view SELECT_FOLDER = "archive_compare_gui.pick_folder.db98c47166";
constexpr std::string_view SETTINGS = "archive_compare_gui.toolbar.985b5e0f2c";
constexpr std::string_view PLAN_NEW = "archive_compare_gui.toolbar.931ac90c5b";
constexpr std::string_view PLAN_NEW_SHORT = "archive_compare_gui.toolbar.f6fb556a26";
constexpr std::string_view PLAN_BACK = "archive_compare_gui.toolbar.bfff412e89";
constexpr std::string_view PLAN_BACK_SHORT = "archive_compare_gui.toolbar.65afece11a";
constexpr std::string_view CANCEL = "dialogs.confirm_typed.8fbe9b75cb";
constexpr std::string_view NEXT_STEP = "archive_compare_gui.refresh_comparison_dashboard.e7a8cd9f28";
constexpr std::string_view BTN_DETAILS = "archive_compare_gui.result_view.6b3122c6dc";
constexpr std::string_view BTN_EXPORT = "archive_compare_gui.result_view.7886cca4d3";
constexpr std::string_view BTN_SAVE = "archive_compare_gui.result_view.e2d27663ae";
constexpr std::string_view BTN_REPORTS = "archive_compare_gui.result_view.1adae64abf";
constexpr std::string_view BTN_MULTI = "archive_compare_gui.result_view.d90b7bdc20";
constexpr std::string_view BTN_FULL = "archive_compare_gui.result_view.d84d49ff2b";
constexpr std::string_view DETAILS_TITLE_EMPTY = "archive_compare_gui.show_scan_details.a668a09d18";
constexpr std::string_view DETAILS_FIRST = "archive_compare_gui.show_scan_details.98881d0ec7";
constexpr std::string_view DETAILS_WINDOW = "archive_compare_gui.show_scan_details.6724b5d8fc";
constexpr std::string_view COPY_TEXT = "archive_compare_gui.show_scan_details.9363b7f2fd";
constexpr std::string_view CLOSE = "archive_compare_gui.show_scan_details.a7a4033657";
constexpr std::string_view MULTI_TITLE = "archive_compare_gui.show_multiplicity_difference.0e77ce1abc";
constexpr std::string_view MULTI_NOTE = "archive_compare_gui.show_multiplicity_difference.423632fa79";
constexpr std::string_view MULTI_MAIN = "archive_compare_gui.show_multiplicity_difference.bd62a90ac0";
constexpr std::string_view MULTI_COPY = "archive_compare_gui.show_multiplicity_difference.5d1d4fa682";
constexpr std::string_view MULTI_MAIN_EXAMPLE = "archive_compare_gui.show_multiplicity_difference.12440fb757";
constexpr std::string_view MULTI_COPY_EXAMPLE = "archive_compare_gui.show_multiplicity_difference.78aa0d1aa4";
constexpr std::string_view MULTI_HINT = "archive_compare_gui.show_multiplicity_difference.99099e4fea";
constexpr std::string_view SEARCH = "archive_compare_gui.result_view.180f58ab97";
constexpr std::string_view TYPE = "archive_compare_gui.result_view.d4a6795c19";
constexpr std::string_view RESET = "archive_compare_gui.clear_filters.407f871778";
constexpr std::string_view SHOW_MORE = "archive_compare_gui.show_more_rows.75ec5b5244";
constexpr std::string_view PREVIEW = "archive_compare_gui.result_view.f1163738de";
constexpr std::string_view SELECT_ROW = "archive_compare_gui.result_view.b178200ce7";
constexpr std::string_view PREVIEW_WIDTH = "archive_compare_gui.result_view.ea36fe8fbb";
constexpr std::string_view PROBLEMS = "archive_compare_gui.result_view.4da26a408a";
constexpr std::string_view SECTION_COMPARISON = "archive_compare_gui.show_scan_settings.c2a9007bab";

constexpr int LOGO_UNITS = 28;
// Below this height the cards show their counts in the compact size.
constexpr int LOW_WINDOW_HEIGHT = 800;
// Shortens the digest for the table of show_multiplicity_difference(): 14 of the 64 hex digits of
// a SHA-256. It is for display, so two different hashes with the same first 14 digits would look
// alike there.
constexpr std::size_t HASH_DIGITS_SHOWN = 14;
// Pixels taken off the result area's width before the warning text wraps; a width of 1000 gives
// lines of 952.
constexpr int SUMMARY_WRAP_MARGIN = 48;
// The task buttons' padding on each side (the theme's "12, 10").
constexpr int TASK_PADDING_UNITS = 12;
// The table headings' padding on each side (the theme's "8, 8").
constexpr int HEADING_PADDING_UNITS = 8;
// The table's border on both sides, left out of the room its columns share.
constexpr int TABLE_BORDER_PIXELS = 4;

// Joins title and caption with a line break into one message, which makes the two-line face of a
// task button. It stays a message and is not rendered to a string here.
core::Message task_button_text(TaskKey task) {
    const TaskTexts texts = task_texts(task);
    return texts.title + "\n" + texts.caption;
}

// Start folder for pick_folder() when the field names no usable folder. An unset or empty HOME
// falls back to "/", so the result is never an empty path.
fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? fs::path(home) : fs::path("/");
}


}  // namespace

// Widgets and layout memory that the methods in this file share. The fields that hold a last
// applied value start with one that no real layout has, or with an empty optional, so that the
// first layout call always does its work.
struct MainWindow::Parts {
    Widget body;
    Widget content;
    std::string logo;
    // The tab keys in strip order for which buttons exist now. refresh_tabs() rebuilds the buttons
    // when the model's list differs; each key here must have an entry in widgets_.tab_buttons,
    // which layout_tabs() looks up with at().
    std::vector<std::string> tab_keys;
    // Frames the tab buttons are packed into, one per line. The buttons are children of the tab
    // strip and not of these frames, so a frame can be destroyed without taking a button with it.
    std::vector<Widget> tab_rows;
    std::string tab_layout;  // width and captions the rows were laid out for
    Widget table_scroll, paging, next_row;
    int card_columns = 0;
    int card_wrap = 0;
    // The model's row version last drawn. Together with the number of table_items it tells
    // refresh_table() whether to do nothing, append a page or rebuild.
    std::uint64_t rows_version = 0;
    std::uint64_t rows_of_results = 0;  // the results the rows shown belong to
    std::vector<std::string> table_items;                          // in display order
    // The row pointers are borrowed from the model and the map does not keep the rows alive.
    // render_rows() clears it when the row version changes, before it enters the new rows.
    std::map<std::string, const compare::PreviewRow*> table_rows;  // item id -> row
    // Empty until the first refresh_captions(); an empty optional equals neither true nor false,
    // so the first call always sets the captions.
    std::optional<bool> short_captions;
    std::unique_ptr<ElidedLabel> status_line, summary_line;
    Widget transfer_row, tool_row;
    std::optional<bool> actions_in_one_row;
    int task_wrap = 0;
    Variable type_text, preview_width_text;
    // Starts false to match build(), which packs the body and leaves the sorting pane unpacked.
    // refresh_folders() swaps the two when this differs from the chosen task.
    bool sorting_shown = false;
};

// Sets up in an order the later steps need: the dialogs before the model, which takes a reference
// to them; the theme before build(), which measures a font for the logo; the model before build(),
// which reads the folders and the preview share. The timer starts last, since tick() uses all of
// these.
MainWindow::MainWindow(Ui& ui, const Widget& top, MainWindowOptions options)
    : ui_(ui), top_(top), options_(std::move(options)), parts_(std::make_unique<Parts>()) {
    if (options_.dialogs == nullptr) own_dialogs_ = make_tk_dialogs(ui_, top_);
    // dialogs_ points either at the caller's object or at the one own_dialogs_ holds. An injected
    // object stays the caller's and must outlive the window, because the model and the settings
    // window go on using it.
    dialogs_ = options_.dialogs != nullptr ? options_.dialogs : own_dialogs_.get();
    auto watcher = options_.theme_watcher ? options_.theme_watcher : std::make_shared<SystemThemeWatcher>();
    theme_ = std::make_unique<ThemeController>(ui_, options_.paths.settings(), watcher);
    theme_->apply();
    // A reports folder that cannot be created does not stop the window from opening; the error is
    // dropped here.
    std::error_code ignored;
    fs::create_directories(options_.paths.reports(), ignored);
    model_ = std::make_unique<MainWindowModel>(options_.paths, *dialogs_, options_.scan);
    build();
    refresh();
    TkSession& tk = ui_.tk();
    const auto [width, height] =
        initial_window_size(std::stoi(tk.call({"winfo", "screenwidth", top_.path()})),
                            std::stoi(tk.call({"winfo", "screenheight", top_.path()})));
    tk.call({"wm", "geometry", top_.path(), std::to_string(width) + "x" + std::to_string(height)});
    tk.call({"wm", "minsize", top_.path(), MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT});
    Window(ui_, top_.path()).set_title(msg(TITLE, {std::string(app::app_version())}));
    tk.call({"wm", "deiconify", top_.path()});
    // The timer fires once, and tick() arms the next one. The callback holds this, which is why
    // the destructor and close_step() cancel it.
    poll_timer_ = tk.after(POLL_INTERVAL_MS, [this] { tick(); });
}

// Takes things down from the outside in. The timers go first because their callbacks hold this,
// then the windows and dialogs whose callbacks reach into the model, and the model after them. The
// widgets are removed last, and only if the top window is still there.
MainWindow::~MainWindow() {
    poll_timer_.cancel();
    close_timer_.cancel();
    filter_timer_.cancel();
    folder_browser_.reset();
    dual_browser_.reset();
    settings_.reset();
    if (plan_dialog_) plan_dialog_->close();
    if (result_dialog_) result_dialog_->close();
    model_.reset();
    TkSession& tk = ui_.tk();
    // After a normal close the top window is already destroyed by close_step(), and its widgets
    // and bindings with it. What follows is for an owner that drops this object while keeping its
    // top window.
    if (!tk.exists(top_.path())) return;
    // Must name the same sequences as bind_keys(). One that is missing here would stay bound on
    // the surviving top window with a callback into a destroyed object.
    for (const char* sequence : {"<F11>", "<Escape>", "<Configure>", "<Control-f>", "<Control-F>"})
        tk.call({"bind", top_.path(), sequence, ""});
    tk.call({"wm", "protocol", top_.path(), "WM_DELETE_WINDOW", ""});
    widgets_.frame.destroy();
    // Deleted after the frame, so the label that shows the image is gone by then. The name is
    // empty when the header was built without a logo.
    if (!parts_->logo.empty()) tk.call({"image", "delete", parts_->logo});
}

// Returns the whole summary, not the cut text the label may be showing at the current width.
std::string MainWindow::summary_text() const {
    return parts_->summary_line->full_text();
}

// Returns the whole status text, even when the label has cut it to make room for the progress
// line.
std::string MainWindow::status_text() const {
    return parts_->status_line->full_text();
}

// Creates the widgets, many of them without placing them; refresh() decides what is shown. The
// body is a grid: row 0 holds the folder panel or its compact bar, row 1 the tabs, row 2 the
// content and row 3 the actions. Row 2 alone has weight, so it takes the height that is left. The
// body is packed after header, tasks and status bar, so in a low window those get their room
// first.
void MainWindow::build() {
    widgets_.frame = ui_.create("ttk::frame", top_, "main");
    widgets_.frame.pack({{"-fill", "both"}, {"-expand", 1}});
    build_header();
    build_tasks();
    build_status();
    parts_->body = ui_.create("ttk::frame", widgets_.frame, "body");
    parts_->body.pack({{"-fill", "both"}, {"-expand", 1}});
    TkSession& tk = ui_.tk();
    tk.call({"grid", "columnconfigure", parts_->body.path(), 0, "-weight", 1});
    tk.call({"grid", "rowconfigure", parts_->body.path(), 2, "-weight", 1});
    build_folders();
    widgets_.tab_strip = ui_.create("ttk::frame", parts_->body, "tabs", {{"-padding", "12 2 12 0"}});
    widgets_.tab_strip.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}});
    parts_->content = ui_.create("ttk::frame", parts_->body, "content", {{"-padding", "12 6 12 6"}});
    parts_->content.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "nsew"}});
    tk.call({"grid", "columnconfigure", parts_->content.path(), 0, "-weight", 1});
    tk.call({"grid", "rowconfigure", parts_->content.path(), 0, "-weight", 1});
    build_welcome();
    build_results();
    build_actions();
    build_sorting();
    bind_keys();
}

void MainWindow::build_header() {
    const Widget header = ui_.create("ttk::frame", widgets_.frame, "header", {{"-padding", "12 10 12 6"}});
    header.pack({{"-side", "top"}, {"-fill", "x"}});
    TkSession& tk = ui_.tk();
    const int line = std::stoi(tk.call({"font", "metrics", "BfTitle", "-linespace"}));
    // The logo is as high as the title line, but at most LOGO_UNITS and at least 16 pixels. With
    // 28 units measuring 28 pixels, a line of 22 gives 22, a line of 40 gives 28 and a line of 12
    // gives 16.
    const int size = std::max(16, std::min(distance(tk, header.path(), LOGO_UNITS), line));
    // The leading space keeps the name off the logo, which stands to the left of the text.
    Options logo_options{{"-text", std::string(" ") + std::string(app::PRODUCT_NAME)},
                         {"-style", "Title.TLabel"}};
    try {
        parts_->logo = tk.create_photo(app::photo_logo(size));
        logo_options.push_back({"-image", parts_->logo});
        logo_options.push_back({"-compound", "left"});
    } catch (const std::exception&) {
        // Without the brand image the header shows the name alone.
    }
    ui_.create("ttk::label", header, "logo", logo_options).pack({{"-side", "left"}});
    // The hint is looked up when the button is pressed, so it belongs to the task chosen then and
    // not to the one at build time.
    widgets_.info_button = ui_.create(
        "ttk::button", header, "info",
        {{"-text", "ⓘ"}, {"-style", "Info.TButton"}, {"-command", [this] {
                                                          dialogs_->show_info(
                                                              product_title(),
                                                              task_texts(model_->task()).info_hint);
                                                      }}});
    widgets_.info_button.pack({{"-side", "right"}});
    widgets_.settings_button =
        ui_.create("ttk::button", header, "settings",
                   {{"-text", msg(SETTINGS)}, {"-command", [this] { show_scan_settings("general"); }}});
    widgets_.settings_button.pack({{"-side", "right"}, {"-padx", "0 8"}});
}

// Lays the task buttons out in one row of equally weighted columns. wrap_task_buttons() computes
// the caption width from the same numbers, 12 units at each end and 6 between buttons, so a change
// of padding here must be made there too.
void MainWindow::build_tasks() {
    const Widget bar = ui_.create("ttk::frame", widgets_.frame, "tasks", {{"-padding", "12 0 12 6"}});
    bar.pack({{"-side", "top"}, {"-fill", "x"}});
    int column = 0;
    for (TaskKey task : TASK_ORDER) {
        const Widget button = ui_.create("ttk::button", bar, "task",
                                         {{"-text", task_button_text(task)},
                                          {"-style", "Task.TButton"},
                                          {"-command", [this, task] { choose_task(task); }}});
        button.grid(
            {{"-row", 0}, {"-column", column}, {"-sticky", "nsew"}, {"-padx", column == 0 ? "0 0" : "6 0"}});
        ui_.tk().call({"grid", "columnconfigure", bar.path(), column, "-weight", 1});
        widgets_.task_buttons[task] = button;
        ++column;
    }
}

void MainWindow::build_status() {
    const Widget bar = ui_.create("ttk::frame", widgets_.frame, "status", {{"-padding", "12 4 12 8"}});
    bar.pack({{"-side", "bottom"}, {"-fill", "x"}});
    // Packed before the status text on purpose: the packer serves widgets in order, so the
    // progress line gets its full width and the status label takes what is left.
    widgets_.progress_line =
        ui_.create("ttk::label", bar, "progress", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    widgets_.progress_line.pack({{"-side", "right"}});
    // The left text gives way to the progress line: it is cut with "…"
    // instead of running into it.
    parts_->status_line = std::make_unique<ElidedLabel>(ui_, bar, "line", Options{{"-style", "Muted.TLabel"}});
    widgets_.status_label = parts_->status_line->widget();
    widgets_.status_label.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", 1}, {"-padx", "0 12"}});
}

// Adds caption, entry and browse button as one row of the folder panel. The entry is returned for
// the caller to store, while the button goes straight into main_browse or second_browse, chosen by
// the main flag.
Widget MainWindow::folder_row(const Widget& panel, int row, std::string_view caption, bool main) {
    ui_.create("ttk::label", panel, "caption", {{"-text", msg(caption)}})
        .grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-padx", "0 10"}, {"-pady", "3 3"}});
    const Widget entry = ui_.create("ttk::entry", panel, "folder");
    entry.grid({{"-row", row}, {"-column", 1}, {"-sticky", "ew"}, {"-pady", "3 3"}});
    attach(ui_, entry);
    // Typed text reaches the model when the field loses the focus, not with each key. Leaving a
    // field unchanged costs nothing more, since apply_folder_fields() stops when the model reports
    // no change.
    entry.bind("<FocusOut>", [this](const CallArgs&) {
        apply_folder_fields();
        return false;
    });
    entry.bind("<Return>", [this](const CallArgs&) {
        enter_in_folder_field();
        return false;
    });
    const Widget browse =
        ui_.create("ttk::button", panel, "browse",
                   {{"-text", msg(BROWSE)}, {"-command", [this, main] { pick_folder(main); }}});
    browse.grid({{"-row", row}, {"-column", 2}, {"-sticky", "ew"}, {"-padx", "8 0"}, {"-pady", "3 3"}});
    (main ? widgets_.main_browse : widgets_.second_browse) = browse;
    return entry;
}

// Builds both forms of the folder area, the full panel and the one-line compact bar. They share
// row 0 of the body and refresh_folders() shows one at a time. Row 4 of the panel stays free for
// the two-pane browser.
void MainWindow::build_folders() {
    const Widget panel = ui_.create("ttk::frame", parts_->body, "folders", {{"-padding", "12 4 12 6"}});
    widgets_.folder_panel = panel;
    panel.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    ui_.tk().call({"grid", "columnconfigure", panel.path(), 1, "-weight", 1});
    widgets_.instruction =
        ui_.create("ttk::label", panel, "instruction", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    widgets_.instruction.grid(
        {{"-row", 0}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "w"}, {"-pady", "0 4"}});
    widgets_.main_entry = folder_row(panel, 1, MAIN_ARCHIVE, true);
    widgets_.second_entry = folder_row(panel, 2, SECOND_FOLDER, false);
    const Widget start_row = ui_.create("ttk::frame", panel, "start");
    start_row.grid({{"-row", 3}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "ew"}, {"-pady", "8 0"}});
    widgets_.start_button =
        ui_.create("ttk::button", start_row, "run",
                   {{"-style", "Accent.TButton"}, {"-command", [this] { run_selected_task(); }}});
    widgets_.start_button.pack({{"-side", "left"}});
    // Left unpacked here; refresh_folders() puts it directly after the start button while a job
    // runs.
    widgets_.start_cancel = ui_.create("ttk::button", start_row, "cancel",
                                       {{"-text", msg(CANCEL)}, {"-command", [this] { cancel(); }}});
    widgets_.start_hint =
        ui_.create("ttk::label", start_row, "hint", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    widgets_.start_hint.pack({{"-side", "left"}, {"-padx", "12 0"}});
    widgets_.fold_button = ui_.create("ttk::button", start_row, "fold",
                                      {{"-text", msg(HIDE_FOLDERS)}, {"-command", [this] {
                                                                          model_->set_compact(true);
                                                                          refresh();
                                                                      }}});
    widgets_.fold_button.pack({{"-side", "right"}});
    widgets_.browser_toggle = ui_.create("ttk::button", start_row, "browser",
                                         {{"-text", msg(BROWSE_FOLDERS)}, {"-command", [this] { toggle_folder_browser(); }}});
    widgets_.browser_toggle.pack({{"-side", "right"}, {"-padx", "0 8"}});
    // Has no grid call here: it would lie over the folder panel in the same cell.
    // refresh_folders() places it once the model is compact.
    widgets_.compact_bar = ui_.create("ttk::frame", parts_->body, "compact", {{"-padding", "12 2 12 4"}});
    widgets_.compact_label =
        ui_.create("ttk::label", widgets_.compact_bar, "line", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    widgets_.compact_label.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", 1}});
    widgets_.unfold_button = ui_.create("ttk::button", widgets_.compact_bar, "unfold",
                                        {{"-text", msg(SHOW_FOLDERS)}, {"-command", [this] {
                                                                            model_->set_compact(false);
                                                                            refresh();
                                                                        }}});
    widgets_.unfold_button.pack({{"-side", "right"}});
    // Copies the folders the model already knows into the new entries, so the window does not open
    // with blank fields over known folders.
    sync_folder_fields();
}

// Fills the same grid cell as the results and doubles as the busy screen. The progress bar, its
// text and the cancel button are created but not packed; refresh_content() adds them below the
// hint while a job runs.
void MainWindow::build_welcome() {
    widgets_.welcome = ui_.create("ttk::frame", parts_->content, "welcome", {{"-style", "Panel.TFrame"}});
    widgets_.welcome.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    const Widget inner = ui_.create("ttk::frame", widgets_.welcome, "inner", {{"-style", "Panel.TFrame"}});
    // Centred across the width but a little above the middle, with its centre at 42 percent of the
    // height. Being placed and not packed, it does not ask the panel for any size.
    ui_.tk().call({"place", inner.path(), "-relx", 0.5, "-rely", 0.42, "-anchor", "center"});
    widgets_.welcome_title =
        ui_.create("ttk::label", inner, "title", {{"-text", ""}, {"-style", "EmptyTitle.TLabel"}});
    widgets_.welcome_title.pack({{"-pady", "0 6"}});
    widgets_.welcome_hint = ui_.create(
        "ttk::label", inner, "hint",
        {{"-text", ""}, {"-style", "EmptyHint.TLabel"}, {"-wraplength", 620}, {"-justify", "center"}});
    widgets_.welcome_hint.pack();
    widgets_.progress_bar = ui_.create("ttk::progressbar", inner, "bar",
                                       {{"-orient", "horizontal"},
                                        {"-maximum", 100},
                                        {"-mode", "determinate"},
                                        {"-length", distance(ui_.tk(), inner.path(), 520)}});
    widgets_.progress_text =
        ui_.create("ttk::label", inner, "line", {{"-text", ""}, {"-style", "EmptyHint.TLabel"}});
    widgets_.progress_cancel = ui_.create("ttk::button", inner, "cancel",
                                          {{"-text", msg(CANCEL)}, {"-command", [this] { cancel(); }}});
}

// The order of the calls matters. build_cards() also creates the row of the advice, which
// build_summary_line() then fills, and table and preview must exist before they are added to the
// pane.
void MainWindow::build_results() {
    widgets_.results = ui_.create("ttk::frame", parts_->content, "results");
    widgets_.results.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    widgets_.heading =
        ui_.create("ttk::label", widgets_.results, "heading", {{"-text", ""}, {"-style", "Heading.TLabel"}});
    widgets_.heading.pack({{"-side", "top"}, {"-anchor", "w"}});
    widgets_.heading_detail =
        ui_.create("ttk::label", widgets_.results, "detail", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    widgets_.heading_detail.pack({{"-side", "top"}, {"-anchor", "w"}});
    build_cards();
    build_summary_line();
    // Stays unpacked until there are problems to report; refresh_content() then packs it just
    // above the pane.
    widgets_.warning = ui_.create("ttk::label", widgets_.results, "warning",
                                  {{"-text", ""}, {"-style", "Notice.TLabel"}, {"-justify", "left"}});
    widgets_.pane = ui_.create("ttk::panedwindow", widgets_.results, "pane", {{"-orient", "horizontal"}});
    widgets_.pane.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}});
    build_table();
    build_preview();
    widgets_.pane.call("add", {widgets_.table_frame.path(), "-weight", 1});
    widgets_.pane.call("add", {widgets_.preview.path(), "-weight", 1});
    // Tk shares the pane anew by the panes' weights whenever a pane asks
    // for another size, without a <Configure> when the width stays: the
    // panes ask for none, and the sash stays where place_sash puts it.
    ui_.tk().call({"grid", "propagate", widgets_.table_frame.path(), 0});
    ui_.tk().call({"pack", "propagate", widgets_.preview.path(), 0});
    // Fires when the pane changes size; place_sash() then moves the sash so that the preview keeps
    // its stored share of the new width.
    widgets_.pane.bind("<Configure>", [this](const CallArgs&) {
        place_sash();
        return false;
    });
    widgets_.pane.bind("<ButtonRelease-1>", [this](const CallArgs&) {
        keep_dragged_sash();
        return false;
    });
    widgets_.results.bind("<Configure>",
                          [this](const CallArgs& args) {
                              // Wrapped text needs a width in pixels, so it follows the result
                              // area. At 1000 pixels the warning wraps at 952 and the advice at
                              // 476; at 300 they get 252 and 200, the lower bound.
                              const int wrap = std::max(200, std::stoi(args.at(0)) - SUMMARY_WRAP_MARGIN);
                              widgets_.warning.configure({{"-wraplength", wrap}});
                              widgets_.advice.configure({{"-wraplength", std::max(200, wrap / 2)}});
                              return false;
                          },
                          {"%w"});
}

// The summary shares the row of the advice and the next step: the table
// keeps the height.
void MainWindow::build_summary_line() {
    // Needs the row that build_next_step() made, so build_cards() must have run before.
    const Widget& row = parts_->next_row;
    widgets_.summary_details = ui_.create(
        "ttk::button", row, "details", {{"-text", msg(BTN_DETAILS)}, {"-command", [this] { show_scan_details(); }}});
    // Packed before the summary line, so the button keeps its width and the summary is shortened
    // in its place.
    widgets_.summary_details.pack({{"-side", "right"}, {"-padx", "8 0"}});
    parts_->summary_line = std::make_unique<ElidedLabel>(ui_, row, "line");
    widgets_.summary = parts_->summary_line->widget();
    widgets_.summary.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", 1}, {"-padx", "10 0"}});
}

// Creates the cards from the view for "no comparison yet". Their number and order are fixed from
// here on: refresh_cards() fills values and hints by index, so comparison_cards() must return as
// many cards with an overview as without one.
void MainWindow::build_cards() {
    widgets_.cards = ui_.create("ttk::frame", widgets_.results, "cards");
    widgets_.cards.pack({{"-side", "top"}, {"-fill", "x"}, {"-pady", "6 2"}});
    for (const CardView& card : comparison_cards(nullptr)) {
        const Widget frame = ui_.create("ttk::frame", widgets_.cards, "card",
                                        {{"-style", "Card.TFrame"}, {"-padding", "12 8 12 8"}});
        ui_.create("ttk::label", frame, "title", {{"-text", card.heading}, {"-style", "CardTitle.TLabel"}})
            .pack({{"-anchor", "w"}});
        const Widget value =
            ui_.create("ttk::label", frame, "value", {{"-text", card.value}, {"-style", "CardCount.TLabel"}});
        value.pack({{"-anchor", "w"}});
        const Widget hint =
            ui_.create("ttk::label", frame, "hint", {{"-text", card.hint}, {"-style", "CardHint.TLabel"}});
        hint.pack({{"-anchor", "w"}});
        widgets_.card_frames.push_back(frame);
        widgets_.card_values.push_back(value);
        widgets_.card_hints.push_back(hint);
    }
    build_next_step(widgets_.results);
    layout_cards();
}

// Creates the row with the advice and the next step. Button and caption are left unpacked, because
// refresh_cards() shows them only when the view asks for a button.
void MainWindow::build_next_step(const Widget& parent) {
    const Widget row = ui_.create("ttk::frame", parent, "next");
    parts_->next_row = row;
    row.pack({{"-side", "top"}, {"-fill", "x"}, {"-pady", "4 2"}});
    widgets_.advice = ui_.create("ttk::label", row, "advice",
                                 {{"-text", ""}, {"-style", "Recommend.TLabel"}, {"-justify", "left"}});
    widgets_.advice.pack({{"-side", "left"}});
    widgets_.next_button =
        ui_.create("ttk::button", row, "action",
                   {{"-text", ""}, {"-command", [this] { run_comparison_next_action(); }}});
    widgets_.next_caption =
        ui_.create("ttk::label", row, "caption", {{"-text", msg(NEXT_STEP)}, {"-style", "Muted.TLabel"}});
}

// Four cards in a row on a wide window, two rows of two on a narrow one.
void MainWindow::layout_cards() {
    TkSession& tk = ui_.tk();
    const int width = std::stoi(tk.call({"winfo", "width", top_.path()}));
    // Tk reports a width of 1 for a window that has not been laid out; four columns are assumed
    // until the real width is known.
    const int columns = width > 1 ? cards_per_row(width) : 4;
    // The hint wraps inside its card: the window's width divided by the columns, less 48 units for
    // gaps and padding, and not under 120 pixels. With unscaled units, 1200 pixels and four
    // columns give 300 - 48 = 252.
    const int wrap =
        std::max(120, (width > 1 ? width : MIN_WINDOW_WIDTH) / columns - distance(tk, top_.path(), 48));
    if (wrap != parts_->card_wrap) {
        parts_->card_wrap = wrap;
        for (const Widget& hint : widgets_.card_hints) hint.configure({{"-wraplength", wrap}});
    }
    // The wrap width above follows every change of width; the grid below changes only when the
    // number of columns does.
    if (columns == parts_->card_columns) return;
    parts_->card_columns = columns;
    // Places the cards row by row. With two columns, card 2 gets row 2 / 2 = 1 and column 2 % 2 =
    // 0, the start of the second line; cards past the first line get the upper gap.
    for (std::size_t index = 0; index < widgets_.card_frames.size(); ++index) {
        const int column = static_cast<int>(index) % columns;
        widgets_.card_frames[index].grid(
            {{"-row", static_cast<int>(index) / columns},
             {"-column", column},
             {"-sticky", "nsew"},
             {"-padx", column == 0 ? "0 0" : "8 0"},
             {"-pady", index < static_cast<std::size_t>(columns) ? "0 0" : "8 0"}});
    }
    // Runs over all four columns, not just those in use. After a change from four to two, columns
    // 2 and 3 would otherwise keep their weight and go on taking an equal part of the width while
    // empty.
    for (int column = 0; column < 4; ++column) {
        tk.call({"grid", "columnconfigure", widgets_.cards.path(), column, "-weight",
                 column < columns ? 1 : 0, "-uniform", column < columns ? "card" : ""});
    }
}

// A low window shows the cards' counts in the compact size, at once when
// it is resized.
void MainWindow::size_card_counts(int window_height) {
    const std::string style = window_height < LOW_WINDOW_HEIGHT ? "CardCountCompact.TLabel" : "CardCount.TLabel";
    for (const Widget& value : widgets_.card_values) {
        // Configures a label only when its style really differs, since this runs on every size
        // change of the window.
        if (value.cget("-style") != style) value.configure({{"-style", style}});
    }
}

// Fills the heading, the cards and the next step from the model. refresh_content() calls it only
// while results are shown; without an overview the cards fall back to the view for "no comparison
// yet".
void MainWindow::refresh_cards() {
    const WorkflowHeading heading = scan_summary(model_->scan_result().get());
    widgets_.heading.configure({{"-text", heading.title}});
    widgets_.heading_detail.configure({{"-text", heading.detail}});
    const auto& overview = model_->overview();
    const std::vector<CardView> cards = comparison_cards(overview ? &*overview : nullptr);
    for (std::size_t index = 0; index < cards.size(); ++index) {
        widgets_.card_values[index].configure({{"-text", cards[index].value}});
        widgets_.card_hints[index].configure({{"-text", cards[index].hint}});
    }
    size_card_counts(std::stoi(ui_.tk().call({"winfo", "height", top_.path()})));
    const auto& scan = model_->scan_result();
    // A next step needs both the scan and the overview built from it. With either missing, an
    // empty view is used and the texts of an earlier comparison do not remain.
    const bool step = overview && scan;
    const NextStepView view = step ? next_step(*scan, *overview) : NextStepView{};
    widgets_.advice.configure({{"-text", view.advice}});
    widgets_.next_button.configure({{"-text", view.label}});
    for (const Widget* part : {&widgets_.next_button, &widgets_.next_caption}) {
        if (view.button_visible) {
            part->pack({{"-side", "right"}, {"-padx", "8 0"}});
        } else {
            ui_.tk().call({"pack", "forget", part->path()});
        }
    }
    widgets_.next_button.call("state", {model_->busy() ? "disabled" : "!disabled"});
}

// Puts the table into a frame with four grid rows: 0 the filters, 1 the table with its vertical
// scrollbar, 2 the horizontal scrollbar and 3 the paging row. Row 1 has the weight. The hint for
// an empty tab uses row 1 as well and replaces the table there.
void MainWindow::build_table() {
    widgets_.table_frame = ui_.create("ttk::frame", widgets_.pane, "files");
    build_filter_row();
    widgets_.table = ui_.table(widgets_.table_frame, {"state", "rel", "size", "note"},
                               {{"-show", "headings"}, {"-selectmode", "browse"}});
    TkSession& tk = ui_.tk();
    const std::string& path = widgets_.table.path();
    for (const ColumnSpec& spec : table_columns()) {
        // A copy for the heading's callback, which runs long after this loop has ended.
        const Column column = spec.column;
        widgets_.table.heading(spec.id, {{"-text", column_heading(column, "new")},
                                         {"-anchor", spec.right_aligned ? "e" : "w"},
                                         {"-command", [this, column] { sort_table(column); }}});
        // The widths are the view's to set (fit_table_columns): Tk's own
        // stretching never gives room back once a column has taken it.
        widgets_.table.call("column", {spec.id, "-width", distance(tk, path, spec.width), "-minwidth",
                                       distance(tk, path, spec.min_width), "-stretch", 0, "-anchor",
                                       spec.right_aligned ? "e" : "w"});
    }
    const Widget scroll =
        ui_.create("ttk::scrollbar", widgets_.table_frame, "scroll", {{"-orient", "vertical"}});
    parts_->table_scroll = scroll;
    // Table and scrollbar are tied in both directions: the bar moves the table's view, and the
    // table reports its position back to the bar. The horizontal pair below works the same way.
    scroll.call("configure", {"-command", tk.forward({path, "yview"}, scroll.path())});
    widgets_.table.call("configure", {"-yscrollcommand", tk.forward({scroll.path(), "set"}, path)});
    // Not placed here; fit_table_columns() shows it when the columns do not fit.
    widgets_.table_xscroll =
        ui_.create("ttk::scrollbar", widgets_.table_frame, "xscroll", {{"-orient", "horizontal"}});
    widgets_.table_xscroll.call("configure", {"-command", tk.forward({path, "xview"}, widgets_.table_xscroll.path())});
    widgets_.table.call("configure",
                        {"-xscrollcommand", tk.forward({widgets_.table_xscroll.path(), "set"}, path)});
    widgets_.table.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    scroll.grid({{"-row", 1}, {"-column", 1}, {"-sticky", "ns"}});
    widgets_.table.bind("<Configure>", [this](const CallArgs& args) {
        fit_table_columns(std::stoi(args.at(0)));
        return false;
    }, {"%w"});
    widgets_.empty_hint = ui_.create("ttk::label", widgets_.table_frame, "empty",
                                     {{"-text", ""},
                                      {"-style", "EmptyHint.TLabel"},
                                      {"-justify", "center"},
                                      {"-anchor", "center"},
                                      {"-wraplength", 420}});
    build_paging_row();
    tk.call({"grid", "columnconfigure", widgets_.table_frame.path(), 0, "-weight", 1});
    tk.call({"grid", "rowconfigure", widgets_.table_frame.path(), 1, "-weight", 1});
    widgets_.table.bind("<<TreeviewSelect>>", [this](const CallArgs&) {
        show_row_details();
        return false;
    });
}

// The columns fill the table's width and shrink toward their minimums;
// below the sum of the minimums the table scrolls sideways.
void MainWindow::fit_table_columns(int width) {
    // A width of 1 means the table has not been laid out yet. Fitting to it would push the columns
    // to their minimums for nothing.
    if (width <= 1) return;
    TkSession& tk = ui_.tk();
    const std::string& path = widgets_.table.path();
    std::vector<ColumnFit> fits;
    for (const ColumnSpec& spec : table_columns())
        fits.push_back({distance(tk, path, spec.width), distance(tk, path, spec.min_width), spec.stretch});
    // The scrollbar is decided by the result, not by the wish: a table 800 pixels wide offers 796,
    // and columns that still add up to 850 after fitting bring the bar up.
    const int available = width - TABLE_BORDER_PIXELS;
    const std::vector<int> widths = fit_column_widths(fits, available);
    int total = 0;
    for (std::size_t index = 0; index < widths.size(); ++index) {
        widgets_.table.call("column", {table_columns()[index].id, "-width", widths[index]});
        total += widths[index];
    }
    if (total > available) {
        widgets_.table_xscroll.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "ew"}});
    } else {
        tk.call({"grid", "remove", widgets_.table_xscroll.path()});
        // Scrolls back to the left edge. Otherwise a table that was scrolled sideways would keep
        // its first column out of sight with no bar to bring it back.
        widgets_.table.call("xview", {"moveto", 0});
    }
}

void MainWindow::build_filter_row() {
    const Widget row = ui_.create("ttk::frame", widgets_.table_frame, "filters");
    row.grid({{"-row", 0}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}, {"-pady", "0 4"}});
    ui_.create("ttk::label", row, "search", {{"-text", msg(SEARCH)}}).pack({{"-side", "left"}});
    widgets_.search_entry = ui_.create("ttk::entry", row, "text", {{"-width", 12}});
    widgets_.search_entry.pack({{"-side", "left"}, {"-padx", "6 12"}, {"-fill", "x"}, {"-expand", 1}});
    attach(ui_, widgets_.search_entry);
    // Paste and cut are bound as well, as both can change the text without a key press. The
    // handler does not read the field; refresh_rows() does that after the delay, when the edit has
    // arrived in it.
    for (const char* sequence : {"<KeyPress>", "<<Paste>>", "<<Cut>>"}) {
        widgets_.search_entry.bind(
            sequence,
            [this](const CallArgs&) {
                schedule_filter_refresh();
                return false;
            },
            {}, true);
    }
    ui_.create("ttk::label", row, "type", {{"-text", msg(TYPE)}}).pack({{"-side", "left"}});
    // Drop-downs show their value through a text variable, so the value
    // shown follows a language change like the list does.
    parts_->type_text = ui_.variable();
    widgets_.type_filter = ui_.create("ttk::combobox", row, "types",
                                      {{"-state", "readonly"}, {"-width", 14}, {"-textvariable", parts_->type_text}});
    widgets_.type_filter.pack({{"-side", "left"}, {"-padx", "6 12"}});
    widgets_.type_filter.bind("<<ComboboxSelected>>", [this](const CallArgs&) {
        schedule_filter_refresh();
        return false;
    });
    widgets_.reset_filters = ui_.create("ttk::button", row, "reset",
                                        {{"-text", msg(RESET)}, {"-command", [this] { clear_filters(); }}});
    widgets_.reset_filters.pack({{"-side", "left"}});
}

// Holds the count line and the button for the next page. refresh_table() hides the whole row on an
// empty tab and disables the button when there are no more rows.
void MainWindow::build_paging_row() {
    const Widget row = ui_.create("ttk::frame", widgets_.table_frame, "paging");
    parts_->paging = row;
    row.grid({{"-row", 3}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}, {"-pady", "4 0"}});
    widgets_.table_note = ui_.create("ttk::label", row, "note", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    widgets_.table_note.pack({{"-side", "left"}});
    widgets_.more_button = ui_.create(
        "ttk::button", row, "more", {{"-text", msg(SHOW_MORE)}, {"-command", [this] { show_more_rows(); }}});
    widgets_.more_button.pack({{"-side", "right"}});
}

void MainWindow::build_preview() {
    widgets_.preview =
        ui_.create("ttk::frame", widgets_.pane, "preview", {{"-style", "Preview.TFrame"}, {"-padding", 12}});
    const Widget header =
        ui_.create("ttk::frame", widgets_.preview, "header", {{"-style", "Preview.TFrame"}});
    header.pack({{"-side", "top"}, {"-fill", "x"}});
    ui_.create("ttk::label", header, "title",
               {{"-text", msg(PREVIEW)}, {"-style", "Preview.TLabel"}, {"-font", "BfHeading"}})
        .pack({{"-side", "left"}});
    std::vector<Text> choices;
    // The list is built in the order of PREVIEW_CHOICES, so the index of a chosen entry is also
    // the index into that array.
    for (int percent : PREVIEW_CHOICES) choices.emplace_back(msg(PREVIEW_WIDTH, {percent}));
    parts_->preview_width_text = ui_.variable();
    widgets_.preview_width = ui_.create(
        "ttk::combobox", header, "width",
        {{"-values", choices}, {"-state", "readonly"}, {"-width", 22}, {"-textvariable", parts_->preview_width_text}});
    widgets_.preview_width.pack({{"-side", "right"}});
    widgets_.preview_width.bind("<<ComboboxSelected>>", [this](const CallArgs&) {
        const int index = std::stoi(widgets_.preview_width.call("current"));
        // The combobox answers -1 when its text is not in the list. That is an ordinary state
        // here: after the sash was dragged, the text may show a share such as 37 percent.
        if (index < 0 || index >= static_cast<int>(PREVIEW_CHOICES.size())) return false;
        // Dividing by 100.0 keeps the fraction: 40 becomes 0.4, where a whole-number division
        // would give 0.
        model_->set_preview_fraction(PREVIEW_CHOICES[static_cast<std::size_t>(index)] / 100.0);
        place_sash();
        return false;
    });
    widgets_.preview_details =
        ui_.create("ttk::label", widgets_.preview, "details",
                   {{"-text", msg(SELECT_ROW)}, {"-style", "Preview.TLabel"}, {"-justify", "left"}});
    widgets_.preview_details.pack({{"-side", "top"}, {"-fill", "x"}, {"-pady", "12 0"}});
    widgets_.preview.bind(
        "<Configure>",
        [this](const CallArgs& args) {
            // The text follows the pane's width with a margin of 32 pixels: 400 gives lines of
            // 368, and from 152 downward it stays at 120.
            widgets_.preview_details.configure({{"-wraplength", std::max(120, std::stoi(args.at(0)) - 32)}});
            return false;
        },
        {"%w"});
    show_preview_choice();
}

// Creates the action bar in two groups. The transfer buttons are left unpacked for
// refresh_actions(), and the two group frames are placed by layout_actions(), side by side or one
// above the other.
void MainWindow::build_actions() {
    widgets_.actions = ui_.create("ttk::frame", parts_->body, "actions", {{"-padding", "12 4 12 4"}});
    parts_->transfer_row = ui_.create("ttk::frame", widgets_.actions, "transfer");
    parts_->tool_row = ui_.create("ttk::frame", widgets_.actions, "tools");
    // The free width goes to column 1, which keeps the transfer buttons at the left edge and lets
    // the tools stand at the right one.
    ui_.tk().call({"grid", "columnconfigure", widgets_.actions.path(), 1, "-weight", 1});
    widgets_.transfer_new = ui_.create("ttk::button", parts_->transfer_row, "new",
                                       {{"-text", msg(PLAN_NEW)},
                                        {"-style", "Accent.TButton"},
                                        {"-command", [this] { request_transfer(transfer::OLD_TO_MAIN); }}});
    widgets_.transfer_back = ui_.create(
        "ttk::button", parts_->transfer_row, "back",
        {{"-text", msg(PLAN_BACK)}, {"-command", [this] { request_transfer(transfer::MAIN_TO_OLD); }}});
    // Each entry names the member that receives the button. The buttons are packed from the right,
    // so the list reads backwards on screen: reports ends up at the far right and full
    // verification at the left.
    const std::tuple<Widget*, std::string_view, std::function<void()>> tools[] = {
        {&widgets_.reports_button, BTN_REPORTS, [this] { open_reports(); }},
        {&widgets_.save_button, BTN_SAVE, [this] { save_report(); }},
        {&widgets_.export_button, BTN_EXPORT, [this] { export_result_csv(); }},
        {&widgets_.details_button, BTN_DETAILS, [this] { show_scan_details(); }},
        {&widgets_.multiplicity_button, BTN_MULTI, [this] { show_multiplicity_difference(); }},
        {&widgets_.verify_button, BTN_FULL, [this] { start_full_verification(); }},
    };
    for (const auto& [widget, caption, action] : tools) {
        *widget = ui_.create("ttk::button", parts_->tool_row, "tool",
                             {{"-text", msg(caption)}, {"-command", action}});
        widget->pack({{"-side", "right"}, {"-padx", "8 0"}});
    }
}

// The pane for the sorting task is a sibling of the body and not part of it, because it replaces
// folders, tabs and results together. refresh_folders() swaps the two; the texts are set once
// here.
void MainWindow::build_sorting() {
    widgets_.sorting_pane = ui_.create("ttk::frame", widgets_.frame, "sorting", {{"-style", "Panel.TFrame"}});
    const Widget inner =
        ui_.create("ttk::frame", widgets_.sorting_pane, "inner", {{"-style", "Panel.TFrame"}});
    ui_.tk().call({"place", inner.path(), "-relx", 0.5, "-rely", 0.42, "-anchor", "center"});
    const TaskTexts texts = task_texts(TaskKey::sorting);
    ui_.create("ttk::label", inner, "title",
               {{"-text", texts.welcome_title}, {"-style", "EmptyTitle.TLabel"}})
        .pack({{"-pady", "0 6"}});
    for (const core::Message& line : {texts.welcome_hint, unavailable_hint()}) {
        ui_.create("ttk::label", inner, "hint",
                   {{"-text", line},
                    {"-style", "EmptyHint.TLabel"},
                    {"-wraplength", 620},
                    {"-justify", "center"}})
            .pack();
    }
}

// Binds on the top window, so the keys work wherever the focus is inside it. A sequence added here
// must also be added to the list in the destructor, which unbinds them.
void MainWindow::bind_keys() {
    TkSession& tk = ui_.tk();
    const std::string owner = widgets_.frame.path();
    tk.bind(
        top_.path(), "<F11>",
        [this](const CallArgs&) {
            // Without results there is no pane to widen, so the key then changes nothing.
            if (model_->has_results()) set_wide_preview(!model_->wide_preview());
            return true;
        },
        {}, owner);
    tk.bind(
        top_.path(), "<Escape>",
        [this](const CallArgs&) {
            if (model_->wide_preview()) set_wide_preview(false);
            return false;
        },
        {}, owner);
    tk.bind(
        top_.path(), "<Configure>",
        [this](const CallArgs& args) {
            // A binding on a top window also receives the events of the widgets inside it. Without
            // this test, each resized label would start the whole layout, with its own height
            // taken for the window's.
            if (args.at(0) != top_.path()) return false;
            // Captions come before the layout: layout_actions() adds up the widths the buttons ask
            // for, and these depend on whether the short or the long captions are set.
            refresh_captions();
            layout_tabs();
            layout_cards();
            layout_actions();
            wrap_task_buttons();
            size_card_counts(std::stoi(args.at(1)));
            // The model decides from the height whether the folder panel should fold or unfold; a
            // full refresh follows only if that changed something.
            if (model_->auto_compact(std::stoi(args.at(1)))) refresh();
            return false;
        },
        {"%W", "%h"}, owner);
    // With Shift or Caps Lock the key arrives as a capital F, which Tk treats as another key, so
    // both are bound.
    for (const char* sequence : {"<Control-f>", "<Control-F>"}) {
        tk.bind(
            top_.path(), sequence,
            [this](const CallArgs&) {
                focus_search();
                return true;
            },
            {}, owner);
    }
    // The close button goes through close_application() instead of Tk's default, which would
    // destroy the window at once, even with a job still running.
    tk.call({"wm", "protocol", top_.path(), "WM_DELETE_WINDOW",
             tk.command([this](const CallArgs&) { close_application(); }, owner)});
}

// Brings the window in line with the model and is called after every action that may have changed
// it. It can be repeated freely, and tick() does so at each poll while a job runs, so the parts it
// calls must stay cheap and must not disturb what the user is typing or has selected.
void MainWindow::refresh() {
    refresh_tasks();
    refresh_folders();
    refresh_tabs();
    refresh_content();
    refresh_progress();
    parts_->status_line->set(model_->status());
    refresh_captions();
}

void MainWindow::refresh_tasks() {
    const bool busy = model_->busy();
    for (const auto& [task, button] : widgets_.task_buttons) {
        button.configure({{"-style", task == model_->task() ? "ActiveTask.TButton" : "Task.TButton"}});
        button.call("state", {busy ? "disabled" : "!disabled"});
    }
    // The settings stay open to the user during a job. The settings window learns about the job
    // through its job_running hook.
    widgets_.settings_button.call("state", {"!disabled"});
}

void MainWindow::refresh_folders() {
    const bool sorting = model_->task() == TaskKey::sorting;
    if (sorting != parts_->sorting_shown) {
        parts_->sorting_shown = sorting;
        // The old pane is removed before the new one is packed, since both are set to fill all
        // that header, tasks and status bar leave free.
        ui_.tk().call({"pack", "forget", (sorting ? parts_->body : widgets_.sorting_pane).path()});
        (sorting ? widgets_.sorting_pane : parts_->body).pack({{"-fill", "both"}, {"-expand", 1}});
    }
    const TaskTexts texts = task_texts(model_->task());
    widgets_.instruction.configure({{"-text", texts.instruction}});
    const bool busy = model_->busy();
    for (const Widget* field : {&widgets_.main_entry, &widgets_.second_entry, &widgets_.main_browse,
                                &widgets_.second_browse, &widgets_.fold_button, &widgets_.browser_toggle}) {
        field->call("state", {busy ? "disabled" : "!disabled"});
    }
    const StartView start = model_->start_view();
    widgets_.start_button.configure({{"-text", start.caption}});
    widgets_.start_button.call("state", {start.enabled ? "!disabled" : "disabled"});
    widgets_.start_hint.configure({{"-text", start.hint ? Text(*start.hint) : Text(std::string())}});
    // The cancel button is put in by name after the start button; packed without that, it would
    // land behind the hint. When it is already there, the call leaves it in place.
    if (busy) {
        widgets_.start_cancel.pack(
            {{"-side", "left"}, {"-padx", "8 0"}, {"-after", widgets_.start_button.path()}});
    } else {
        ui_.tk().call({"pack", "forget", widgets_.start_cancel.path()});
    }
    // A running job shows the full panel even if the user has folded it, because the cancel button
    // beside the start button lives in that panel.
    const bool compact = model_->compact() && !busy;
    if (compact || busy || model_->task() != TaskKey::compare) hide_dual_browser();
    // Has to follow the loop above, which has just enabled this button for every task that is not
    // busy.
    if (model_->task() != TaskKey::compare) widgets_.browser_toggle.call("state", {"disabled"});
    ui_.tk().call({"grid", "remove", (compact ? widgets_.folder_panel : widgets_.compact_bar).path()});
    (compact ? widgets_.compact_bar : widgets_.folder_panel)
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    widgets_.compact_label.configure(
        {{"-text", msg(COMPACT_LINE, {shown_name(model_->main_folder()), shown_name(model_->second_folder())})}});
}

// Buttons are rebuilt only when the list of tabs changes; otherwise just their text and style are
// set, so a refresh during use does not destroy the button being clicked.
void MainWindow::refresh_tabs() {
    const std::vector<TabView> views = model_->tab_views();
    std::vector<std::string> keys;
    for (const TabView& view : views) keys.push_back(view.key);
    if (keys != parts_->tab_keys) {
        for (auto& [key, button] : widgets_.tab_buttons) button.destroy();
        widgets_.tab_buttons.clear();
        for (const std::string& key : keys) {
            const Widget button =
                ui_.create("ttk::button", widgets_.tab_strip, "tab", {{"-command", [this, key] {
                                                                           model_->switch_tab(key);
                                                                           refresh();
                                                                       }}});
            widgets_.tab_buttons.emplace(key, button);
        }
        parts_->tab_keys = keys;
    }
    for (const TabView& view : views) {
        widgets_.tab_buttons.at(view.key).configure(
            {{"-text", view.text},
             {"-style", view.active ? "ActiveResultTab.TButton" : "ResultTab.TButton"}});
    }
    // Comes after the texts and styles are set, because the line breaks depend on the widths the
    // buttons ask for now.
    layout_tabs();
    if (model_->tab_strip_visible() && !model_->busy()) {
        widgets_.tab_strip.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}});
    } else {
        ui_.tk().call({"grid", "remove", widgets_.tab_strip.path()});
    }
}

// The tab buttons flow onto a second row when the window is too narrow
// for all of them, so no category is ever cut off.
void MainWindow::layout_tabs() {
    TkSession& tk = ui_.tk();
    const int window_width = std::stoi(tk.call({"winfo", "width", top_.path()}));
    // Before the window has a real width the limit is set as high as an int goes, which puts every
    // tab on the first line. Later it is the window's width less 12 units on both sides.
    const int width =
        window_width > 1 ? window_width - 2 * distance(tk, top_.path(), 12) : std::numeric_limits<int>::max();
    // Everything that can move a tab goes into one string: the width, the active tab, whose style
    // differs, and the captions. If it equals the last one, the layout still holds and nothing is
    // packed again.
    std::string signature = std::to_string(width) + " " + model_->active_tab();
    for (const std::string& key : parts_->tab_keys)
        signature += "\n" + widgets_.tab_buttons.at(key).cget("-text");
    if (signature == parts_->tab_layout) return;
    parts_->tab_layout = signature;
    std::size_t row = 0;
    int used = 0;
    for (const std::string& key : parts_->tab_keys) {
        const Widget& button = widgets_.tab_buttons.at(key);
        const int needed =
            std::stoi(tk.call({"winfo", "reqwidth", button.path()})) + distance(tk, top_.path(), 2);
        // Starts a new line when the next button does not fit. With a width of 500 and buttons of
        // 200, the third finds 400 used and moves down. The test for used > 0 keeps a button wider
        // than the window from leaving an empty line above itself.
        if (used > 0 && used + needed > width) {
            ++row;
            used = 0;
        }
        if (row == parts_->tab_rows.size()) {
            parts_->tab_rows.push_back(ui_.create("ttk::frame", widgets_.tab_strip, "row"));
            parts_->tab_rows.back().pack({{"-side", "top"}, {"-fill", "x"}});
        }
        tk.call({"pack", button.path(), "-in", parts_->tab_rows[row].path(), "-side", "left", "-padx", 0});
        // The line frames are siblings of the buttons and may be newer, which puts them on top in
        // Tk's stacking order. Without raising it, a button would be hidden behind its own line.
        tk.call({"raise", button.path()});
        used += needed;
    }
    // Drops the lines that a wider window no longer needs. This comes last, when every button has
    // been packed into one of the lines that stay.
    while (parts_->tab_rows.size() > row + 1) {
        parts_->tab_rows.back().destroy();
        parts_->tab_rows.pop_back();
    }
}

// Switches between the welcome panel, which also serves as the busy screen, and the results, then
// updates the parts in view. Table and actions are refreshed in every case, because they must also
// be disabled or hidden when a job starts.
void MainWindow::refresh_content() {
    const bool busy = model_->busy();
    const bool results = !busy && model_->has_results();
    // "grid remove" takes the other panel out of the shared cell first, so the two never lie on
    // top of each other.
    ui_.tk().call({"grid", "remove", (results ? widgets_.welcome : widgets_.results).path()});
    (results ? widgets_.results : widgets_.welcome).grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    const TaskTexts texts = task_texts(model_->task());
    widgets_.welcome_title.configure({{"-text", busy ? busy_title() : texts.welcome_title}});
    core::Message hint = busy ? busy_hint() : texts.welcome_hint;
    if (busy && !model_->job_note().empty()) hint += "\n" + model_->job_note();
    widgets_.welcome_hint.configure({{"-text", hint}});
    for (const Widget* part : {&widgets_.progress_bar, &widgets_.progress_text, &widgets_.progress_cancel}) {
        if (busy) {
            part->pack({{"-pady", "12 0"}});
        } else {
            ui_.tk().call({"pack", "forget", part->path()});
        }
    }
    if (results) {
        // The summary repeats much of the cards: one line of it stays, the
        // rest is one click away in the detailed report.
        parts_->summary_line->set(model_->summary().replace("\n", " "));
        const std::vector<core::Message> problems = model_->problems();
        core::Message warning;
        if (!problems.empty()) warning = msg(PROBLEMS);
        for (const core::Message& problem : problems) warning += "\n" + problem;
        widgets_.warning.configure({{"-text", warning}});
        if (problems.empty()) {
            ui_.tk().call({"pack", "forget", widgets_.warning.path()});
        } else {
            // Named to go before the pane: the pane was packed earlier and expands, so a plain
            // pack would put the warning below the table.
            widgets_.warning.pack(
                {{"-side", "top"}, {"-fill", "x"}, {"-pady", "0 4"}, {"-before", widgets_.pane.path()}});
        }
    }
    if (results) refresh_cards();
    refresh_table();
    refresh_actions();
}

// Shows a transfer button only when its direction is possible, while the tools stay visible and
// are merely greyed out. The layout runs at the end because it counts the buttons that are packed
// at that moment.
void MainWindow::refresh_actions() {
    const std::pair<const Widget*, bool> buttons[] = {
        {&widgets_.transfer_new, model_->transfer_new_enabled()},
        {&widgets_.transfer_back, model_->transfer_back_enabled()}};
    for (const auto& [button, enabled] : buttons) {
        button->call("state", {enabled ? "!disabled" : "disabled"});
        if (enabled) {
            button->pack({{"-side", "left"}, {"-padx", "0 8"}});
        } else {
            ui_.tk().call({"pack", "forget", button->path()});
        }
    }
    const bool scanned = model_->scan_result() != nullptr;
    const std::pair<const Widget*, bool> tools[] = {
        {&widgets_.details_button, scanned},
        {&widgets_.multiplicity_button, model_->tool_state().comparison_safe_with_multiplicity},
        {&widgets_.verify_button, scanned},
        {&widgets_.export_button, scanned},
        {&widgets_.save_button, scanned},
        {&widgets_.reports_button, true},
    };
    for (const auto& [button, enabled] : tools) button->call("state", {enabled ? "!disabled" : "disabled"});
    if (model_->task() == TaskKey::compare && model_->has_results() && !model_->busy()) {
        widgets_.actions.grid({{"-row", 3}, {"-column", 0}, {"-sticky", "ew"}});
    } else {
        ui_.tk().call({"grid", "remove", widgets_.actions.path()});
    }
    layout_actions();
}

// On a narrow window the task buttons' captions wrap inside their fifth
// of the width instead of being cut; the theme's padding is 12 units.
void MainWindow::wrap_task_buttons() {
    TkSession& tk = ui_.tk();
    const int window_width = std::stoi(tk.call({"winfo", "width", top_.path()}));
    // Leaves the style alone until the window has a real width.
    if (window_width <= 1) return;
    const int count = static_cast<int>(TASK_ORDER.size());
    const int gaps = 2 * distance(tk, top_.path(), 12) + (count - 1) * distance(tk, top_.path(), 6);
    // Each caption gets its button's share without the padding. With five buttons, unscaled units
    // and a window of 1000: the gaps are 24 + 24 = 48, the share is 952 / 5 = 190, and less 24 of
    // padding and 4 more it is 162. It does not go below 60.
    const int wrap =
        std::max(60, (window_width - gaps) / count - 2 * distance(tk, top_.path(), TASK_PADDING_UNITS) - 4);
    if (wrap == parts_->task_wrap) return;
    parts_->task_wrap = wrap;
    // The wrap width is set on both styles, not on the buttons, so it holds when a button changes
    // between the active and the ordinary look.
    for (const char* style : {"Task.TButton", "ActiveTask.TButton"})
        tk.call({"ttk::style", "configure", style, "-wraplength", wrap, "-justify", "center"});
}

// The tools share the row with the transfer buttons when both fit; on a
// narrow window they move to a row of their own, so no button is squeezed
// until its caption is cut.
void MainWindow::layout_actions() {
    TkSession& tk = ui_.tk();
    const int window_width = std::stoi(tk.call({"winfo", "width", top_.path()}));
    const int width = window_width > 1 ? window_width - 2 * distance(tk, top_.path(), 12) : MIN_WINDOW_WIDTH;
    int needed = 0;
    // Adds up the requested widths of the packed buttons plus 8 units of gap each, so a transfer
    // button that is hidden takes no room. A window of 1000 offers 976 with unscaled units;
    // buttons needing 1010 lead to two rows.
    for (const Widget& row : {parts_->transfer_row, parts_->tool_row}) {
        for (const std::string& child : tk.call_list({"pack", "slaves", row.path()})) {
            needed += std::stoi(tk.call({"winfo", "reqwidth", child})) + distance(tk, top_.path(), 8);
        }
    }
    const bool one_row = needed <= width;
    // An empty optional is not equal to either answer, so the first call always places the two
    // frames; later ones act only when the answer changes.
    if (parts_->actions_in_one_row == one_row) return;
    parts_->actions_in_one_row = one_row;
    // On one row the groups take columns 0 and 1. On two rows each spans both columns, and the
    // tools move to row 1, still at the right edge.
    parts_->transfer_row.grid({{"-row", 0}, {"-column", 0}, {"-columnspan", one_row ? 1 : 2}, {"-sticky", "w"}});
    parts_->tool_row.grid({{"-row", one_row ? 0 : 1},
                           {"-column", one_row ? 1 : 0},
                           {"-columnspan", one_row ? 1 : 2},
                           {"-sticky", "e"},
                           {"-pady", one_row ? "0 0" : "4 0"}});
}

// Redraws the table when the model's rows have moved on, and otherwise returns after setting the
// state of the filter controls. That early return keeps the user's selection and scroll position
// through the refreshes of every poll.
void MainWindow::refresh_table() {
    const FileTableModel& table = model_->table();
    const bool busy = model_->busy();
    for (const Widget* control : {&widgets_.search_entry, &widgets_.type_filter, &widgets_.reset_filters})
        control->call("state", {busy ? "disabled" : "!disabled"});
    // Enabling the drop-down must leave it read-only, so that a value can be picked but not typed.
    if (!busy) widgets_.type_filter.call("state", {"readonly"});
    if (table.rows_version() == parts_->rows_version && table.shown_count() == parts_->table_items.size())
        return;
    // A new version means other rows or another order. With the same version only the number of
    // rows shown has changed, and the rows already in the table can stay.
    const bool rebuild = table.rows_version() != parts_->rows_version;
    parts_->rows_version = table.rows_version();
    TkSession& tk = ui_.tk();
    widgets_.table.heading("rel", {{"-text", column_heading(Column::rel, table.tab())}});
    const std::vector<core::Message> choices = table.type_choices();
    const std::vector<Text> shown_choices(choices.begin(), choices.end());
    widgets_.type_filter.configure({{"-values", shown_choices}});
    parts_->type_text.set_choices(shown_choices);
    // The choice is limited to the last entry in case the list has become shorter. The list needs
    // at least one entry, because at() throws on an empty one.
    parts_->type_text.set(shown_choices.at(std::min(table.type_choice(), shown_choices.size() - 1)));
    const bool empty = table.tab_empty();
    const std::array<const Widget*, 3> parts = {&widgets_.table, &parts_->table_scroll, &parts_->paging};
    // "grid remove" keeps the placement of a widget, so a bare "grid configure" later brings it
    // back to the same cell with the same options.
    for (const Widget* part : parts) tk.call({"grid", empty ? "remove" : "configure", part->path()});
    if (empty) {
        widgets_.empty_hint.configure({{"-text", empty_table_hint(table.tab())}});
        widgets_.empty_hint.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "nsew"}});
    } else {
        tk.call({"grid", "remove", widgets_.empty_hint.path()});
    }
    render_rows(rebuild);
    widgets_.table_note.configure({{"-text", table.count_line()}});
    widgets_.more_button.call("state", {table.more_available() ? "!disabled" : "disabled"});
}

// A new page is appended to the rows already shown, so the selection and
// the scroll position stay; anything else rebuilds the table.
void MainWindow::render_rows(bool rebuild) {
    const FileTableModel& table = model_->table();
    // A row that stays in view (a re-sort, a narrower filter) stays
    // selected.
    const compare::PreviewRow* kept = nullptr;
    if (rebuild) {
        const auto selected = ui_.tk().call_list({widgets_.table.path(), "selection"});
        const auto found = selected.empty() ? parts_->table_rows.end() : parts_->table_rows.find(selected.front());
        // The selection is kept only within the same results. The old pointer is compared with the
        // new rows by address and not followed, and across two sets of results an equal address
        // would say nothing about the file.
        if (found != parts_->table_rows.end() && parts_->rows_of_results == model_->results_version())
            kept = found->second;
        parts_->rows_of_results = model_->results_version();
        widgets_.table.clear();
        parts_->table_items.clear();
        parts_->table_rows.clear();
        widgets_.preview_details.configure({{"-text", msg(SELECT_ROW)}});
    }
    const auto& displayed = table.displayed();
    // Starts behind the rows already in the table. With 500 shown and a new count of 1000, rows
    // 500 to 999 are added; after a rebuild the list is empty and it starts at 0. The count must
    // not exceed the size of displayed().
    for (std::size_t index = parts_->table_items.size(); index < table.shown_count(); ++index) {
        const compare::PreviewRow& row = *displayed[index];
        const std::string item = widgets_.table.insert(
            "", std::string(), {rendered_status(row), shown_name(row.rel), size_cell(row.size), row.flags});
        parts_->table_items.push_back(item);
        // Remembers which row an item stands for, so show_row_details() can find it from the
        // selection.
        parts_->table_rows.emplace(item, &row);
        if (&row == kept) {
            widgets_.table.call("selection", {"set", item});
            widgets_.table.call("see", {item});
        }
    }
    // With no selection left, the first row is chosen, which also fills the preview through the
    // selection event. This covers a fresh result and a filter that removed the selected row.
    if (!parts_->table_items.empty() && ui_.tk().call_list({widgets_.table.path(), "selection"}).empty()) {
        widgets_.table.call("selection", {"set", parts_->table_items.front()});
        widgets_.table.call("see", {parts_->table_items.front()});
    }
}

// Delays the filter by FILTER_DEBOUNCE_MS so that typing does not rebuild the table at once. The
// texts are read when the timer fires, not now.
void MainWindow::schedule_filter_refresh() {
    filter_timer_ = ui_.tk().after(FILTER_DEBOUNCE_MS, [this] { refresh_rows(); });
}

// Carries the search text and the type choice into the table model and redraws. Cancelling the
// timer first means that a direct call is not followed by a second, delayed one.
void MainWindow::refresh_rows() {
    filter_timer_.cancel();
    FileTableModel& table = model_->table();
    table.set_search(widgets_.search_entry.call("get"));
    const int choice = std::stoi(widgets_.type_filter.call("current"));
    // The combobox gives -1 when nothing is selected, which is taken as the first choice.
    table.set_type_choice(choice < 0 ? 0 : static_cast<std::size_t>(choice));
    ++filter_refreshes_.count;
    filter_refreshes_.last = std::chrono::steady_clock::now();
    refresh_table();
}

// Relies on sort_by() raising the row version. The number of rows stays the same, so
// refresh_table() would otherwise see no change and keep the old order on screen.
void MainWindow::sort_table(Column column) {
    model_->table().sort_by(column);
    refresh_table();
}

void MainWindow::show_more_rows() {
    // More rows under the same version make refresh_table() append a page instead of rebuilding.
    if (model_->table().show_more()) refresh_table();
}

// Drops a waiting filter refresh, empties the field and resets the model. The drop-down needs no
// line of its own, as refresh_table() sets its text from the model when the rows are redrawn.
void MainWindow::clear_filters() {
    filter_timer_.cancel();
    widgets_.search_entry.call("delete", {0, "end"});
    model_->table().clear_filters();
    refresh_table();
}

void MainWindow::refresh_progress() {
    const ProgressView view = model_->progress();
    widgets_.progress_bar.configure({{"-value", view.percent}});
    widgets_.progress_text.configure({{"-text", view.text}});
    // Cancelling is offered while a job runs, but not once the window is closing and waits for
    // that job to end.
    widgets_.progress_cancel.call("state", {model_->busy() && !model_->closing() ? "!disabled" : "disabled"});
    // The line in the status bar stays empty until the progress is known, which leaves its width
    // to the status text.
    widgets_.progress_line.configure(
        {{"-text", model_->progress_known() ? Text(view.text) : Text(std::string())}});
}

void MainWindow::refresh_captions() {
    const int width = std::stoi(ui_.tk().call({"winfo", "width", top_.path()}));
    // At a width of 1 the window is not laid out yet, and the long captions are used.
    const bool short_captions = width > 1 && use_short_captions(width);
    if (parts_->short_captions == short_captions) return;
    parts_->short_captions = short_captions;
    widgets_.transfer_new.configure({{"-text", msg(short_captions ? PLAN_NEW_SHORT : PLAN_NEW)}});
    widgets_.transfer_back.configure({{"-text", msg(short_captions ? PLAN_BACK_SHORT : PLAN_BACK)}});
    // New captions change the widths the buttons ask for, so it has to be decided again whether
    // one row is enough.
    layout_actions();
}

// Until the preview panel exists, the preview pane shows what the row
// says about its file.
void MainWindow::show_row_details() {
    const auto selected = ui_.tk().call_list({widgets_.table.path(), "selection"});
    const auto found =
        selected.empty() ? parts_->table_rows.end() : parts_->table_rows.find(selected.front());
    const auto& scan = model_->scan_result();
    // Keeps the pane as it is when nothing is selected, when the item is not in the map or when
    // there is no scan.
    if (found == parts_->table_rows.end() || !scan) return;
    const compare::PreviewRow& row = *found->second;
    const RowDetails details = row_details(row, model_->active_tab(), *scan);
    // For a row with an error title, that title and its line are all that is shown; path,
    // recommendation and destination are left out.
    if (details.error_title) {
        widgets_.preview_details.configure({{"-text", *details.error_title + "\n" + details.line}});
        return;
    }
    core::Message text = core::literal(shown_name(row.rel)) + "\n" + details.line;
    // Recommendation and destination form paragraphs of their own, and an empty one is skipped so
    // that no gap remains.
    for (const core::Message* line : {&details.recommendation, &details.destination}) {
        if (!line->empty()) text += "\n\n" + *line;
    }
    widgets_.preview_details.configure({{"-text", text}});
}

// Ctrl+F and the settings' "Go to the search": the search field of the
// result view, with its text selected for typing over.
void MainWindow::focus_search() {
    // The search field exists from the start but is out of view without results and disabled
    // during a job, so there would be nothing to focus.
    if (!model_->has_results() || model_->busy()) return;
    TkSession& tk = ui_.tk();
    // The call can also come from the settings window while the main window is minimised, so it is
    // brought back before it gets the focus.
    tk.call({"wm", "deiconify", top_.path()});
    tk.call({"focus", "-force", widgets_.search_entry.path()});
    widgets_.search_entry.call("selection", {"range", 0, "end"});
    widgets_.search_entry.call("icursor", {"end"});
}

// Does what the next-step button offers, chosen by the overview's action word. "new", "main_only"
// and "errors" are at the same time the keys of the tabs to open; a word that is not handled here
// does nothing.
void MainWindow::run_comparison_next_action() {
    const auto& overview = model_->overview();
    if (!overview || model_->busy()) return;
    // A copy, so the comparisons and the call below do not depend on the overview staying in place
    // while the tab is switched.
    const std::string action = overview->action;
    if (action == "new" || action == "main_only" || action == "errors") {
        model_->switch_tab(action);
        refresh();
    } else if (action == "multiplicity") {
        show_multiplicity_difference();
    } else if (action == "verify") {
        start_full_verification();
    } else if (action == "details") {
        show_scan_details();
    } else if (action == "folders") {
        // A folded panel is opened and drawn first, because its entry cannot take the focus while
        // it is out of the layout.
        if (model_->compact()) model_->set_compact(false);
        refresh();
        ui_.tk().call({"focus", widgets_.main_entry.path()});
    }
}

void MainWindow::start_full_verification() {
    start_job(&MainWindowModel::start_full_verification);
}

void MainWindow::show_scan_details() {
    const auto report = model_->scan_details();
    if (!report) {
        dialogs_->show_info(msg(DETAILS_TITLE_EMPTY), msg(DETAILS_FIRST));
        return;
    }
    // There is one details window at a time. An open one is replaced, so the text always comes
    // from the report just fetched.
    if (details_window_.exists()) details_window_.destroy();
    details_window_ = ui_.window({msg(DETAILS_WINDOW), "760x540", std::pair{480, 320}});
    details_window_.make_transient(top_);
    const Widget buttons = ui_.create("ttk::frame", details_window_, "buttons", {{"-padding", "12 0 12 12"}});
    buttons.pack({{"-side", "bottom"}, {"-fill", "x"}});
    const Widget text = ui_.create("text", details_window_, "text", {{"-wrap", "word"}, {"-font", "BfMono"}});
    text.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}, {"-padx", 12}, {"-pady", 12}});
    // Rendered once to plain text. The window and the copy button use the same string, so what is
    // copied is what is shown, even if the model moves on meanwhile.
    const std::string rendered = core::render(*report);
    text.call("insert", {"1.0", rendered});
    // Comes after the insert: a disabled text widget ignores changes, including those made by the
    // program.
    text.call("configure", {"-state", "disabled"});
    // The close button keeps its own copy of the handle and not the member, which may name a newer
    // window by the time it is pressed.
    const Window window = details_window_;
    ui_.create("ttk::button", buttons, "close",
               {{"-text", msg(CLOSE)}, {"-command", [window] { window.destroy(); }}})
        .pack({{"-side", "right"}});
    ui_.create("ttk::button", buttons, "copy",
               {{"-text", msg(COPY_TEXT)},
                {"-command",
                 [this, rendered] {
                     ui_.tk().call({"clipboard", "clear", "-displayof", top_.path()});
                     // Appending needs the clear before it, or the text would be added to what was
                     // copied last. The "--" ends the options, so a report that begins with a dash
                     // is still taken as text.
                     ui_.tk().call({"clipboard", "append", "-displayof", top_.path(), "--", rendered});
                 }}})
        .pack({{"-side", "right"}, {"-padx", "0 8"}});
}

void MainWindow::show_multiplicity_difference() {
    const auto& scan = model_->scan_result();
    // Repeats the condition of the tool button, because the next-step button and the settings
    // window reach this method too.
    if (!model_->tool_state().comparison_safe_with_multiplicity || !scan) return;
    if (multiplicity_window_.exists()) multiplicity_window_.destroy();
    TkSession& tk = ui_.tk();
    const int screen = std::stoi(tk.call({"winfo", "screenwidth", top_.path()}));
    multiplicity_window_ = ui_.window({msg(MULTI_TITLE), "", std::pair{760, 400}});
    tk.call({"wm", "geometry", multiplicity_window_.path(),
             std::to_string(std::min(1150, screen - 120)) + "x" +
                 std::to_string(distance(tk, top_.path(), 520))});
    multiplicity_window_.make_transient(top_);
    const Widget frame = ui_.create("ttk::frame", multiplicity_window_, "body", {{"-padding", 12}});
    frame.pack({{"-fill", "both"}, {"-expand", 1}});
    ui_.create("ttk::label", frame, "note", {{"-text", msg(MULTI_NOTE)}, {"-style", "Notice.TLabel"}})
        .pack({{"-side", "top"}, {"-anchor", "w"}, {"-pady", "0 8"}});
    // Buttons and hint are packed at the bottom before the table is packed at all. The table then
    // takes the rest, and in a small window it shrinks instead of pushing the buttons out.
    const Widget buttons = ui_.create("ttk::frame", frame, "buttons");
    buttons.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-pady", "8 0"}});
    ui_.create("ttk::label", frame, "hint", {{"-text", msg(MULTI_HINT)}, {"-style", "Muted.TLabel"}})
        .pack({{"-side", "bottom"}, {"-anchor", "w"}, {"-pady", "8 0"}});
    const Table table = ui_.table(frame, {"hash", "main", "copy", "main_example", "copy_example"},
                                  {{"-show", "headings"}, {"-selectmode", "browse"}});
    const std::tuple<const char*, Text, int, const char*> columns[] = {
        {"hash", std::string("SHA-256"), 110, "w"},
        {"main", msg(MULTI_MAIN), 100, "center"},
        {"copy", msg(MULTI_COPY), 95, "center"},
        {"main_example", msg(MULTI_MAIN_EXAMPLE), 330, "w"},
        {"copy_example", msg(MULTI_COPY_EXAMPLE), 330, "w"},
    };
    // A column is never narrower than its heading, which a table cannot
    // wrap: "Count in the main archive" and its translations are long.
    std::string heading_font = tk.call({"ttk::style", "lookup", "Treeview.Heading", "-font"});
    // The theme may set no font for headings; measuring then uses Tk's standard heading font.
    if (heading_font.empty()) heading_font = "TkHeadingFont";
    for (const auto& [column, heading, width, anchor] : columns) {
        table.heading(column, {{"-text", heading}, {"-anchor", anchor}});
        // The heading is measured as rendered text plus 8 units on each side. A heading of 180
        // pixels needs 196 with unscaled units and so overrules a planned width of 100; a short
        // one leaves the planned width.
        const int needed = std::stoi(tk.call({"font", "measure", heading_font, "-displayof", table.path(),
                                              core::render(heading)})) +
                           distance(tk, table.path(), 2 * HEADING_PADDING_UNITS);
        table.call("column", {column, "-width", std::max(distance(tk, table.path(), width), needed), "-minwidth",
                              distance(tk, table.path(), 65), "-anchor", anchor});
    }
    for (const compare::MultiplicityRow& row : scan->multiplicity_rows) {
        table.insert(
            "", std::string(),
            {row.full_hash.substr(0, HASH_DIGITS_SHOWN), core::display_number(row.main_count),
             core::display_number(row.copy_count), shown_name(row.main_example), shown_name(row.copy_example)});
    }
    table.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}});
    const Window window = multiplicity_window_;
    ui_.create("ttk::button", buttons, "close",
               {{"-text", msg(CLOSE)}, {"-command", [window] { window.destroy(); }}})
        .pack({{"-side", "right"}});
}

void MainWindow::export_result_csv() {
    model_->export_result_csv();
}

void MainWindow::save_report() {
    model_->save_report();
}

void MainWindow::open_reports() {
    model_->open_reports();
}

// The preview takes the stored share of the result area. The sash is put
// back whenever the pane is laid out: Tk shares a changed width by the
// panes' weights, which would let the share drift from the stored one.
void MainWindow::place_sash() {
    // In the wide preview, or with the table out of the pane, only one pane is left and there is
    // no sash 0 to ask about.
    if (model_->wide_preview() || !table_shown()) return;
    const int width = std::stoi(ui_.tk().call({"winfo", "width", widgets_.pane.path()}));
    if (width <= 1) return;
    // The sash stands at the table's share of the width. A pane of 1000 and a preview share of 0.4
    // put it at 600.
    const int target = static_cast<int>(std::lround(width * (1.0 - model_->preview_fraction())));
    // One pixel of difference is accepted as rounding, so repeated layouts do not keep moving the
    // sash.
    if (std::abs(std::stoi(widgets_.pane.call("sashpos", {0})) - target) > 1)
        widgets_.pane.call("sashpos", {0, target});
    show_preview_choice();
}

// A sash dragged by hand becomes the stored share (within its bounds).
void MainWindow::keep_dragged_sash() {
    if (model_->wide_preview() || !table_shown()) return;
    const int width = std::stoi(ui_.tk().call({"winfo", "width", widgets_.pane.path()}));
    if (width <= 1) return;
    const int position = std::stoi(widgets_.pane.call("sashpos", {0}));
    // Turns the position back into the preview's share: 700 of 1000 gives 0.3. The cast avoids a
    // whole-number division, which would give 0. place_sash() then moves the sash to the share the
    // model has accepted.
    model_->set_preview_fraction(1.0 - static_cast<double>(position) / width);
    place_sash();
}

// Shows the stored share as a percentage, even one that is not in the list, such as 37 after a
// drag.
void MainWindow::show_preview_choice() {
    const int percent = static_cast<int>(std::lround(model_->preview_fraction() * 100));
    parts_->preview_width_text.set(msg(PREVIEW_WIDTH, {percent}));
}

void MainWindow::set_wide_preview(bool wide) {
    // The model is told first, since place_sash() at the end asks it: it does nothing while the
    // preview is wide and restores the stored share on the way back.
    model_->set_wide_preview(wide);
    const bool shown = table_shown();
    // Tests what the pane really holds, so calling this twice with the same value neither removes
    // nor inserts the table a second time. Index 0 puts the table back on the left.
    if (wide && shown) widgets_.pane.call("forget", {widgets_.table_frame.path()});
    if (!wide && !shown) widgets_.pane.call("insert", {0, widgets_.table_frame.path(), "-weight", 1});
    place_sash();
}

bool MainWindow::table_shown() const {
    const auto panes = ui_.tk().call_list({widgets_.pane.path(), "panes"});
    return std::find(panes.begin(), panes.end(), widgets_.table_frame.path()) != panes.end();
}

void MainWindow::choose_task(TaskKey task) {
    // The model may refuse the change; everything then stays as it is.
    if (!model_->choose_task(task)) return;
    if (task != TaskKey::compare) close_folder_browser();
    // Ends a wide preview, so the next task does not start with its table missing. The folder
    // fields are filled after that, because the model may hold other folders for the new task.
    if (!table_shown()) set_wide_preview(false);
    sync_folder_fields();
    refresh();
}

void MainWindow::run_selected_task() {
    start_job(&MainWindowModel::run_selected_task);
}

// A job that starts closes the folder browser, as every busy state does.
void MainWindow::start_job(void (MainWindowModel::*start)()) {
    // The fields are read first: a job can be started while the caret is still in one of them,
    // before its text has reached the model.
    apply_folder_fields();
    (model_.get()->*start)();
    // Asks the model whether the job really began, because a start can also be turned down; the
    // folder browser then stays open.
    if (model_->busy()) close_folder_browser();
    refresh();
}

void MainWindow::cancel() {
    model_->cancel();
    refresh();
}

void MainWindow::sync_folder_fields() {
    for (const auto& [entry, value] : {std::pair{&widgets_.main_entry, &model_->main_folder()},
                                       std::pair{&widgets_.second_entry, &model_->second_folder()}}) {
        // A field that already shows the right text is not touched, so its caret and selection
        // survive.
        if (entry->call("get") == *value) continue;
        entry->call("delete", {0, "end"});
        entry->call("insert", {0, *value});
    }
}

// Enter starts the task once both fields name a folder; with one still
// empty it applies the edit and moves on to that field.
void MainWindow::enter_in_folder_field() {
    // Looks at the main folder first and stops at the first field that is empty or holds only
    // blanks. With the main folder filled and the second blank, the edit is applied and the focus
    // goes to the second.
    for (const Widget* entry : {&widgets_.main_entry, &widgets_.second_entry}) {
        if (!base::trim_blanks(entry->call("get")).empty()) continue;
        apply_folder_fields();
        ui_.tk().call({"focus", entry->path()});
        return;
    }
    run_selected_task();
}

void MainWindow::apply_folder_fields() {
    // The single way from the fields into the model. Typing, both browsers and a starting job all
    // pass here, and without a change nothing is redrawn.
    if (!model_->edit_folders(widgets_.main_entry.call("get"), widgets_.second_entry.call("get"))) return;
    // An open two-pane browser follows the new folders; a hidden one is brought up to date when it
    // is opened.
    if (dual_browser_shown()) dual_browser_->sync_paths(model_->main_folder(), model_->second_folder());
    refresh();
}

void MainWindow::pick_folder(bool main) {
    if (model_->busy()) return;
    const std::string current = main ? model_->main_folder() : model_->second_folder();
    std::error_code error;
    // The field may hold an unfinished or missing path. With the error code, is_directory()
    // answers false instead of throwing, and the browser opens in the home folder.
    const fs::path start =
        !current.empty() && fs::is_directory(current, error) ? fs::path(current) : home_folder();
    const FolderBrowserRequest request{main ? Side::main : Side::copy, start};
    // The window is only replaced here, never from its own callback, which
    // runs inside the window's apply button.
    folder_browser_ = open_folder_browser(ui_, top_, request, [this, main](const fs::path& chosen) {
        // A folder may be chosen long after the window was opened, so it is checked again that no
        // job is running.
        if (model_->busy()) return;
        const Widget& entry = main ? widgets_.main_entry : widgets_.second_entry;
        entry.call("delete", {0, "end"});
        entry.call("insert", {0, chosen.string()});
        apply_folder_fields();
    });
    folder_browser_->window().set_title(msg(main ? SELECT_MAIN : SELECT_FOLDER));
}

// Every job, another task and the collapsed folder panel close both the
// one-pane window and the two-pane panel.
void MainWindow::close_folder_browser() {
    if (folder_browser_) folder_browser_->close();
    hide_dual_browser();
}

// The two-pane panel under the folder fields, on the compare task only.
// Its panes browse on their own; only their "Use this folder" fills a
// field.
void MainWindow::toggle_folder_browser() {
    if (dual_browser_shown()) {
        hide_dual_browser();
        return;
    }
    if (model_->busy() || model_->task() != TaskKey::compare || model_->compact()) return;
    // Created at the first use and then kept; hiding merely takes it out of the grid, so it is
    // there for the next time.
    if (!dual_browser_) {
        dual_browser_ = std::make_unique<DualFolderBrowser>(
            ui_, widgets_.folder_panel, fs::path(), fs::path(),
            [this](Side side, const fs::path& chosen) { use_browsed_folder(side, chosen); },
            [this] { hide_dual_browser(); });
    }
    dual_browser_->frame().grid({{"-row", 4}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "nsew"}, {"-pady", "6 0"}});
    // Done at every opening, since the fields may have changed while the panel was hidden.
    dual_browser_->sync_paths(model_->main_folder(), model_->second_folder());
}

bool MainWindow::dual_browser_shown() const {
    // A widget taken out with "grid remove" has no manager, so this tells a hidden panel from a
    // shown one without a flag that could go stale.
    return dual_browser_ && ui_.tk().call({"winfo", "manager", dual_browser_->frame().path()}) == "grid";
}

void MainWindow::hide_dual_browser() {
    // refresh_folders() calls this on every refresh during a job, so a hidden panel has to return
    // at once.
    if (!dual_browser_shown()) return;
    dual_browser_->pause();
    ui_.tk().call({"grid", "remove", dual_browser_->frame().path()});
}

void MainWindow::use_browsed_folder(Side side, const fs::path& chosen) {
    // The panes' counterpart of the callback in pick_folder(): the chosen path is written into the
    // field and applied as if it had been typed.
    if (model_->busy()) return;
    const Widget& entry = side == Side::main ? widgets_.main_entry : widgets_.second_entry;
    entry.call("delete", {0, "end"});
    entry.call("insert", {0, chosen.string()});
    apply_folder_fields();
}

void MainWindow::request_transfer(std::string_view direction) {
    // Passes on the text the fields show right now along with the direction, which can differ from
    // the folders the model last accepted.
    model_->open_transfer_plan(direction,
                               {widgets_.main_entry.call("get"), widgets_.second_entry.call("get")});
    refresh();
}

// Both dialogs call back only after their window is gone; the plan dialog
// gets the plan the model owns, which a later event cannot free.
void MainWindow::open_transfer_windows() {
    // Called from tick() after each refresh there, so the model must hand out a finished plan or
    // result just once, or the dialog would open again at the next poll.
    if (auto plan = model_->take_ready_plan()) {
        // Runs when the user accepts the plan. The reviewed plan is moved on to the model, and the
        // refresh shows the busy state without waiting for the next poll.
        auto execute = [this](std::shared_ptr<transfer::TransferPlan> reviewed) {
            model_->execute_transfer_plan(std::move(reviewed));
            refresh();
        };
        // Without injected dialogs each dialog asks over its own window: a
        // save dialog under the main window could open behind the modal
        // plan dialog while it holds the grab.
        plan_dialog_ = open_transfer_plan_dialog(ui_, top_, std::move(plan), execute, {options_.dialogs});
    }
    if (auto outcome = model_->take_transfer_outcome()) {
        // What the result dialog can start: the history, or a new scan that shows the archive as
        // it is after the transfer.
        ResultActions actions{[this] { model_->show_transfer_history(); },
                              [this] {
                                  model_->start_scan();
                                  refresh();
                              }};
        result_dialog_ = show_transfer_result(ui_, top_, *outcome->result, outcome->report,
                                              std::move(actions), {options_.dialogs});
    }
}

void MainWindow::show_scan_settings(std::string_view section) {
    // A second call brings the open window to the front and turns to the wanted section instead of
    // opening another one.
    if (settings_ && settings_->open()) {
        ui_.tk().call({"wm", "deiconify", settings_->window().path()});
        ui_.tk().call({"raise", settings_->window().path()});
        settings_->notebook().select(section);
        return;
    }
    SettingsWindowHost host;
    host.settings_path = options_.paths.settings();
    host.reports_dir = options_.paths.reports();
    // The host gets functions and not values, so the settings window sees the state at the moment
    // it asks, also when a job starts while it is open.
    host.job_running = [this] { return model_->busy(); };
    host.tool_state = [this] { return model_->tool_state(); };
    // A borrowed pointer. The destructor closes the settings window before the theme controller
    // goes.
    host.theme = theme_.get();
    host.dialogs = dialogs_;
    MainWindowTools tools;
    tools.verify = [this] { start_full_verification(); };
    tools.details = [this] { show_scan_details(); };
    tools.multiplicity = [this] { show_multiplicity_difference(); };
    tools.save = [this] { save_report(); };
    tools.search = [this] { focus_search(); };
    tools.history = [this] { model_->show_transfer_history(); };
    host.tools = main_window_tool_actions(std::move(tools));
    // Adds a section of this window's own to the settings. The builder returns the pane's frame
    // together with a shared pointer to the pane, so whoever holds the pair also keeps the pane
    // alive.
    host.sections.push_back({"comparison", msg(SECTION_COMPARISON), [this](Ui& ui, const Widget& parent) {
                                 auto pane = std::make_shared<ComparisonSettingsPane>(ui, parent,
                                                                                      comparison_settings());
                                 comparison_pane_ = pane;
                                 return std::pair<Widget, std::shared_ptr<void>>{pane->frame(), pane};
                             }});
    settings_ = open_settings_window(ui_, std::move(host));
    settings_->window().make_transient(top_);
    settings_->notebook().select(section);
}

// Connects the comparison settings to the model through hooks that read and write it directly, so
// no second copy of a setting is kept here. The hooks hold this, so they must not be called after
// the window is gone.
ComparisonSettingsModel MainWindow::comparison_settings() {
    ComparisonSettingsModel::Hooks hooks;
    hooks.job_running = [this] { return model_->busy(); };
    hooks.shared = [this] { return model_->share_folders(); };
    hooks.apply_sharing = [this](bool shared) { return model_->apply_share_folders(shared); };
    hooks.use_cache = [this] { return model_->use_cache(); };
    hooks.set_use_cache = [this](bool enabled) { return model_->set_use_cache(enabled); };
    hooks.skip_links = [this] { return model_->skip_links(); };
    hooks.set_skip_links = [this](bool skip) { return model_->set_skip_links(skip); };
    // A changed scope makes the shown comparison out of date, so it is reset and the window
    // redrawn.
    hooks.scope_changed = [this] {
        model_->reset_comparison();
        refresh();
    };
    return ComparisonSettingsModel(options_.paths, std::move(hooks));
}

void MainWindow::close_application() {
    // A second click on the close button while the job is still ending must not start a second
    // chain of close steps.
    if (model_->closing()) return;
    model_->begin_close();
    // The settings and folder windows go at once, so nothing can be changed from them during the
    // wait. The refresh then shows the closing state, with the cancel button disabled.
    settings_.reset();
    folder_browser_.reset();
    refresh();
    close_step();
}

// The job's thread is never left running into the end of the process: the
// window waits for the job to reach its next cancel check, in steps that
// keep the interface responsive.
void MainWindow::close_step() {
    // A wait of zero only asks whether the job has ended. If not, the same question is put again
    // after CLOSE_STEP_MS, and Tk handles its events in between.
    if (!model_->close_step(std::chrono::milliseconds(0))) {
        close_timer_ = ui_.tk().after(CLOSE_STEP_MS, [this] { close_step(); });
        return;
    }
    // The poll timer is stopped before the window is destroyed, as tick() would otherwise call
    // into a window that no longer exists.
    poll_timer_.cancel();
    closed_ = true;
    ui_.tk().call({"destroy", top_.path()});
}

// The window's heartbeat. It answers requests to come to the front, carries the progress and
// results of jobs into the window, and arms itself again as its last step, so two runs never
// overlap.
void MainWindow::tick() {
    // Reads and clears the request in one atomic step. Several requests before a tick raise the
    // window once, and one that comes later is kept for the next tick.
    if (raise_wanted_->exchange(false)) {
        TkSession& tk = ui_.tk();
        // A window unmapped behind Tk's back still counts as shown for
        // Tk; withdrawing it first makes the deiconify map it again.
        if (tk.call({"winfo", "ismapped", top_.path()}) == "0") tk.call({"wm", "withdraw", top_.path()});
        tk.call({"wm", "deiconify", top_.path()});
        tk.call({"raise", top_.path()});
        tk.call({"focus", "-force", top_.path()});
        ++raised_;
    }
    // During a job it refreshes even without news from poll(), so the progress keeps moving.
    if (model_->poll() || model_->busy()) {
        refresh();
        // The refresh may have brought up the results, which need more height, so folding is
        // decided after it and drawn by a second refresh.
        if (model_->auto_compact(std::stoi(ui_.tk().call({"winfo", "height", top_.path()})))) refresh();
        open_transfer_windows();
    }
    poll_timer_ = ui_.tk().after(POLL_INTERVAL_MS, [this] { tick(); });
}

// Returns a function that may be called from another thread. It sets the shared flag and makes no
// Tk call; tick() does the raising. It holds the flag and not this, so it does not reach into the
// window object.
std::function<void()> MainWindow::raise_request() const {
    return [wanted = raise_wanted_] { wanted->store(true); };
}

}  // namespace bf::ui
