/*
 * Builds the Tk widgets for one or two folder panes and keeps them in step with a
 * FolderBrowserModel. A widget callback changes the model through Panel::act(), which then redraws
 * the panes and starts a timer while work is in progress; each timer tick polls the model, redraws
 * and arms the next tick. The embedded two-pane browser and the single-pane window share the same
 * Panel and differ in the sides they build and in what choosing a folder or pressing Escape does.
 * The callbacks made here hold the Panel weakly, so it has to be owned by a shared_ptr before its
 * widgets are built. Closing ends the model's work and the timer, and may happen more than once.
 */
#include "ui/folder_browser_view.h"

#include <limits>
#include <map>
#include <vector>

#include "ui/display_text.h"
#include "ui/input_aids.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;

// Start value for the versions a view has seen. The model's counters start at 0, so the first
// show_pane() finds a difference and fills the path field and the list even if the model has not
// changed yet.
constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
constexpr int LIST_ROWS = 7;
// Wrap length of the long labels until the pane's first <Configure> event replaces it with one
// taken from the real width.
constexpr int WRAP_UNITS = 300;
constexpr int WINDOW_WIDTH_UNITS = 520;
constexpr int WINDOW_HEIGHT_UNITS = 560;

// Reads the drives anew on each call; build_rows() fills the chooser with them and the Refresh
// button fetches them again.
std::vector<Text> drive_choices() {
    std::vector<Text> choices;
    for (const auto& drive : available_drives()) choices.emplace_back(drive.string());
    return choices;
}

// What one pane's widgets show of its model.
struct PaneView {
    FolderPaneWidgets widgets;
    Variable path_text;
    Variable drive_text;
    std::uint64_t field_version = NEVER;
    std::uint64_t rows_epoch = NEVER;
    // Index of the first model row not yet in the list widget; rows before it are already
    // inserted.
    std::size_t rows_shown = 0;
    // List item -> the model's row id.
    std::map<std::string, std::string, std::less<>> rows;

    // Gives an empty string for an unknown item. That covers the empty item Tk reports when no row
    // has the focus or a click lands below the last row.
    std::string row_of(std::string_view item) const {
        const auto found = rows.find(item);
        return found == rows.end() ? std::string() : found->second;
    }
};

// Brings the list up to date by appending only, so rows already shown keep their selection and
// scroll position. With 400 folders and batches of 150, the model's rows grow to 150, 300 and 400,
// and each call inserts just the new ones. A changed epoch means the model cleared its rows, so
// the widget starts over from zero.
void show_rows(PaneView& view, const FolderPaneModel& pane) {
    if (pane.rows_epoch() != view.rows_epoch) {
        // The list, the item map and the count have to be reset together: a stale map entry would
        // lead to a row id of the previous listing, and a stale count would skip the first new
        // rows.
        view.widgets.list.clear();
        view.rows.clear();
        view.rows_epoch = pane.rows_epoch();
        view.rows_shown = 0;
    }
    const auto& rows = pane.rows();
    for (; view.rows_shown < rows.size(); ++view.rows_shown) {
        const FolderRow& row = rows[view.rows_shown];
        // The map ties Tk's item to the model's row id because the text shown is a display form of
        // the name and is not used to find the folder again.
        view.rows.emplace(view.widgets.list.insert("", shown_name(row.name), {}), row.id);
    }
}

void show_pane(PaneView& view, const FolderPaneModel& pane) {
    // Runs on every tick, so the fields are written only when the model has set them; otherwise a
    // poll every 20 ms would erase what the user is typing.
    if (pane.field_version() != view.field_version) {
        view.path_text.set(pane.field().string());
        view.drive_text.set(pane.drive());
        view.field_version = pane.field_version();
    }
    show_rows(view, pane);
    const FolderPaneWidgets& w = view.widgets;
    w.status.configure({{"-text", pane.status_text()}});
    w.capacity.configure({{"-text", pane.capacity_text()}});
    w.selected.configure({{"-text", pane.selected_text()}});
    // In ttk, "!disabled" clears the disabled flag and leaves the widget's other state flags
    // alone.
    w.apply.call("state", {pane.apply_enabled() ? "!disabled" : "disabled"});
}

// The text of a path field: the source that was set while it is still
// shown (a path that is not valid UTF-8 keeps its bytes), else what the
// user typed.
fs::path entered_path(const Variable& variable) {
    return fs::path(variable.get().canonical());
}

}  // namespace

// The widgets, model and timer of one browser. It must be created with make_shared before any
// build or bind method runs: weak_from_this() gives an empty pointer otherwise, and the callbacks
// would do nothing.
struct DualFolderBrowser::Panel : std::enable_shared_from_this<Panel> {
    Ui* ui = nullptr;
    Widget frame;
    std::unique_ptr<FolderBrowserModel> model;
    // Callbacks keep references to these PaneView objects. A std::map does not move its elements
    // when another is added, so building the second pane leaves the first one's references valid;
    // a vector could break them.
    std::map<Side, PaneView> panes;
    Timer poll_timer;
    std::function<void()> on_escape;

    TkSession& tk() const { return ui->tk(); }

    // Redraws all panes built. A closed model or a destroyed frame ends it early, since an action
    // such as applying a folder may have closed the window before act() gets here.
    void refresh() {
        if (model->closed() || !frame.exists()) return;
        for (auto& [side, view] : panes) show_pane(view, model->pane(side));
    }

    // Arms a one-shot timer if the model has work and none is waiting. The pending check keeps
    // several quick user actions from starting parallel chains of ticks.
    void schedule() {
        if (!model->polling() || poll_timer.pending()) return;
        poll_timer = tk().after(POLL_MS, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->tick();
        });
    }

    // The order matters: poll() takes results and renders a batch, refresh() shows it, and
    // schedule() then decides from the new state whether another tick is needed. The chain ends by
    // itself once the model is idle.
    void tick() {
        model->poll();
        refresh();
        schedule();
    }

    // A user action on one pane, then its state shown.
    void act(Side side, const std::function<void(FolderPaneModel&)>& action) {
        // The action may submit a listing, which is why the timer is started again afterwards. The
        // local references used by some actions are fine because the action runs before act()
        // returns.
        action(model->pane(side));
        refresh();
        schedule();
    }

    // Also the way back from pause(): the model un-pauses here, and schedule() restarts the timer
    // that the pause cancelled.
    void sync_paths(const fs::path& main_path, const fs::path& copy_path) {
        model->sync_paths(main_path, copy_path);
        refresh();
        schedule();
    }

    void pause() {
        model->pause();
        poll_timer.cancel();
        refresh();
    }

    // Does not redraw, because it also runs while the frame is being destroyed. A single teardown
    // can reach it twice: once directly and once through the frame's destroy hook.
    void close() {
        model->close();
        poll_timer.cancel();
    }

    // Binds `sequence` on a widget of the panel to `action`; the event
    // goes no further.
    void on_key(const Widget& widget, std::string_view sequence, std::function<void()> action,
                const std::vector<std::string>& fields = {}) {
        widget.bind(
            sequence,
            [weak = weak_from_this(), action = std::move(action)](const CallArgs&) {
                // The lock holds the panel for the whole action, even if the action closes the
                // window.
                if (const auto self = weak.lock()) action();
                return true;
            },
            fields);
    }

    // Wraps a model action for use as a button command or key handler. It does nothing once the
    // panel is gone; otherwise the panel stays alive until act() has finished redrawing.
    std::function<void()> pane_action(Side side, std::function<void(FolderPaneModel&)> action) {
        return [weak = weak_from_this(), side, action = std::move(action)] {
            if (const auto self = weak.lock()) self->act(side, action);
        };
    }

    Widget build_pane(const Widget& parent, Side side);
    void build_rows(PaneView& view, Side side);
    void build_list(PaneView& view, Side side);
    void bind_pane_keys(PaneView& view, Side side);
    void bind_escape(const Widget& widget);
};

// Needs the model, which supplies the title. The text variables are created before build_rows()
// hands them to the entry and the chooser, and keys are bound last because they need the list,
// path field, chooser and Go button to exist.
Widget DualFolderBrowser::Panel::build_pane(const Widget& parent, Side side) {
    PaneView& view = panes[side];
    FolderPaneWidgets& w = view.widgets;
    const FolderPaneModel& pane = model->pane(side);
    w.frame = ui->create("ttk::frame", parent, "pane", {{"-padding", "6 4"}});
    w.title =
        ui->create("ttk::label", w.frame, "title", {{"-text", pane.title()}, {"-style", "Heading.TLabel"}});
    w.title.grid({{"-row", 0}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "w"}, {"-pady", "0 6"}});
    view.path_text = ui->variable();
    view.drive_text = ui->variable();
    build_rows(view, side);
    build_list(view, side);
    bind_pane_keys(view, side);
    // Column 1 holds the path field and row 4 the list, so these two take up the extra space when
    // the pane grows.
    tk().call({"grid", "columnconfigure", w.frame.path(), 1, "-weight", 1});
    tk().call({"grid", "rowconfigure", w.frame.path(), 4, "-weight", 1});
    return w.frame;
}

void DualFolderBrowser::Panel::build_rows(PaneView& view, Side side) {
    FolderPaneWidgets& w = view.widgets;
    const Widget drive_label = ui->create("ttk::label", w.frame, "drive_label",
                                          {{"-text", core::msg("folder_browser.folder_pane.cd9bad6b5a")}});
    w.drive = ui->create("ttk::combobox", w.frame, "drive",
                         {{"-textvariable", view.drive_text},
                          {"-values", drive_choices()},
                          {"-state", "readonly"},
                          {"-width", 6}});
    w.capacity = ui->create("ttk::label", w.frame, "capacity", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    const Widget path_label = ui->create("ttk::label", w.frame, "path_label",
                                         {{"-text", core::msg("folder_browser.folder_pane.f538dd191e")}});
    w.path_entry = ui->create("ttk::entry", w.frame, "path", {{"-textvariable", view.path_text}});
    attach(*ui, w.path_entry);
    // Reads the path field when the button is pressed, not when the command is made.
    const auto go =
        pane_action(side, [&view](FolderPaneModel& pane) { pane.go(entered_path(view.path_text)); });
    w.go = ui->create("ttk::button", w.frame, "go",
                      {{"-text", core::msg("folder_browser.folder_pane.91f7bab064")}, {"-command", go}});
    const Widget buttons = ui->create("ttk::frame", w.frame, "buttons");
    w.up = ui->create("ttk::button", buttons, "up",
                      {{"-text", core::msg("folder_browser.folder_pane.3f151d9764")},
                       {"-command", pane_action(side, [](FolderPaneModel& pane) { pane.up(); })}});
    w.refresh = ui->create("ttk::button", buttons, "refresh",
                           {{"-text", core::msg("folder_browser.folder_pane.603e460bf5")},
                            {"-command", pane_action(side, [drive = w.drive](FolderPaneModel& pane) {
                                 // The chooser's values are renewed before the folder is listed
                                 // again, so Refresh covers both.
                                 drive.configure({{"-values", drive_choices()}});
                                 pane.refresh();
                             })}});
    drive_label.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "w"}, {"-padx", "0 6"}});
    w.drive.grid({{"-row", 1}, {"-column", 1}, {"-sticky", "w"}});
    // Shares the chooser's cell: the chooser sits at the left edge and the capacity at the right.
    w.capacity.grid({{"-row", 1}, {"-column", 1}, {"-columnspan", 2}, {"-sticky", "e"}});
    path_label.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-padx", "0 6"}, {"-pady", "6 0"}});
    w.path_entry.grid({{"-row", 2}, {"-column", 1}, {"-sticky", "ew"}, {"-pady", "6 0"}});
    w.go.grid({{"-row", 2}, {"-column", 2}, {"-sticky", "e"}, {"-padx", "6 0"}, {"-pady", "6 0"}});
    // These two buttons are packed inside their own frame because Tk does not allow pack and grid
    // to manage children of the same parent; the pane itself uses grid.
    w.up.pack({{"-side", "left"}});
    w.refresh.pack({{"-side", "left"}, {"-padx", "6 0"}});
    buttons.grid({{"-row", 3}, {"-column", 1}, {"-columnspan", 2}, {"-sticky", "w"}, {"-pady", "6"}});
}

// Builds the lower half of a pane: the list with its scrollbar, the selection and status texts and
// the apply button.
void DualFolderBrowser::Panel::build_list(PaneView& view, Side side) {
    FolderPaneWidgets& w = view.widgets;
    const Widget box = ui->create("ttk::frame", w.frame, "list_box");
    w.list = ui->table(box, {}, {{"-show", "tree"}, {"-height", LIST_ROWS}, {"-selectmode", "browse"}});
    const Widget scroll = ui->create("ttk::scrollbar", box, "scroll", {{"-orient", "vertical"}});
    TkSession& session = tk();
    const std::string list = w.list.path();
    // List and scrollbar drive each other. Here the scrollbar's arguments are appended to the
    // list's yview command: dragging to the middle sends "moveto 0.5", which becomes "<list> yview
    // moveto 0.5".
    scroll.call("configure", {"-command", session.command(
                                              [&session, list](const CallArgs& args) {
                                                  Words words{list, "yview"};
                                                  words.insert(words.end(), args.begin(), args.end());
                                                  session.call(words);
                                              },
                                              scroll.path())});
    // The other direction: the list reports the visible part as two fractions, for example "0.0
    // 0.25" when the first quarter is in view, and the bar is set to them.
    w.list.configure({{"-yscrollcommand", session.command(
                                              [&session, bar = scroll.path()](const CallArgs& args) {
                                                  Words words{bar, "set"};
                                                  words.insert(words.end(), args.begin(), args.end());
                                                  session.call(words);
                                              },
                                              list)}});
    w.list.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    scroll.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    session.call({"grid", "columnconfigure", box.path(), 0, "-weight", 1});
    session.call({"grid", "rowconfigure", box.path(), 0, "-weight", 1});
    box.grid({{"-row", 4}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "nsew"}});
    w.selected = ui->create("ttk::label", w.frame, "selected", {{"-text", ""}, {"-wraplength", WRAP_UNITS}});
    w.status = ui->create("ttk::label", w.frame, "status",
                          {{"-text", ""}, {"-style", "Muted.TLabel"}, {"-wraplength", WRAP_UNITS}});
    w.apply = ui->create("ttk::button", w.frame, "apply",
                         {{"-text", core::msg("folder_browser.folder_pane.68d827ad67")},
                          {"-style", "Accent.TButton"},
                          {"-command", pane_action(side, [](FolderPaneModel& pane) { pane.apply(); })}});
    w.selected.grid({{"-row", 5}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "w"}, {"-pady", "6 0"}});
    w.status.grid({{"-row", 6}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "w"}, {"-pady", "2 0"}});
    w.apply.grid({{"-row", 7}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "e"}, {"-pady", "8 0"}});
    // Long paths and texts wrap at the pane's width instead of widening it.
    w.frame.bind("<Configure>",
                 [&session, selected = w.selected.path(), status = w.status.path()](const CallArgs& args) {
                     // The wrap length follows the pane's width in pixels with a floor of 60: a
                     // width of 400 gives 384, while 50 would give 34 and is raised to 60. The
                     // floor also keeps it above zero, which Tk takes as no wrapping.
                     const int width = std::max(60, std::stoi(args.at(0)) - 16);
                     session.call({selected, "configure", "-wraplength", width});
                     session.call({status, "configure", "-wraplength", width});
                     return false;
                 },
                 {"%w"});
}

// Connects the keyboard and mouse to the same model actions as the buttons. Handlers returning
// true end the event there; the selection handler returns false and lets it go on.
void DualFolderBrowser::Panel::bind_pane_keys(PaneView& view, Side side) {
    const FolderPaneWidgets& w = view.widgets;
    const auto up = pane_action(side, [](FolderPaneModel& pane) { pane.up(); });
    // The model has no back or forward step, so Alt-Left and Alt-Right are consumed without effect
    // instead of reaching other bindings.
    const auto swallow = [] {};
    for (const Widget& widget : std::initializer_list<Widget>{w.list, w.path_entry, w.drive}) {
        on_key(widget, "<Alt-Up>", up);
        on_key(widget, "<Alt-Left>", swallow);
        on_key(widget, "<Alt-Right>", swallow);
    }
    on_key(w.list, "<BackSpace>", up);
    // Goes through the button, so Return and a click run the same command.
    on_key(w.path_entry, "<Return>", [go = w.go] { go.call("invoke"); });
    // Opens the row with the keyboard focus, which the list tracks separately from the selection.
    on_key(w.list, "<Return>", pane_action(side, [&view](FolderPaneModel& pane) {
               pane.enter(view.row_of(view.widgets.list.call("focus")));
           }));
    std::weak_ptr<Panel> weak = weak_from_this();
    w.list.bind("<Double-1>",
                [weak, side, &view](const CallArgs& args) {
                    // Uses the row under the pointer, not the selected one. A double-click on the
                    // empty area below the rows gives an empty id and is ignored.
                    const std::string row =
                        view.row_of(view.widgets.list.call("identify", {"item", args.at(0), args.at(1)}));
                    if (const auto self = weak.lock(); self && !row.empty()) {
                        self->act(side, [&row](FolderPaneModel& pane) { pane.enter(row); });
                    }
                    return true;
                },
                {"%x", "%y"});
    w.list.bind("<<TreeviewSelect>>", [weak, side, &view](const CallArgs&) {
        // The "browse" mode allows at most one selected item, so the first is the whole selection;
        // an empty list clears the model's selection.
        const auto chosen = view.widgets.list.tk().call_list({view.widgets.list.path(), "selection"});
        if (const auto self = weak.lock()) {
            self->act(side, [&](FolderPaneModel& pane) {
                pane.select(chosen.empty() ? std::nullopt
                                           : std::optional<std::string>(view.row_of(chosen.front())));
            });
        }
        return false;
    });
    // Choosing a drive navigates at once, without the Go button.
    on_key(w.drive, "<<ComboboxSelected>>",
           pane_action(side, [drive = view.drive_text](FolderPaneModel& pane) {
               pane.navigate(fs::path(drive.get().canonical()));
           }));
}

// Binds Escape on the widget and, by recursion, on everything below it. Tk sends a key to the
// focused widget, whose default binding tags include its toplevel but not the frames around it, so
// a binding on the panel's frame alone would miss it. Only widgets that already exist are reached,
// so this has to follow the building of the panes.
void DualFolderBrowser::Panel::bind_escape(const Widget& widget) {
    on_key(widget, "<Escape>", [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // Work stops before the owner is told, since on_escape may destroy the window; the local
        // pointer keeps the panel alive through both steps.
        self->pause();
        if (self->on_escape) self->on_escape();
    });
    for (const auto& child : tk().call_list({"winfo", "children", widget.path()}))
        bind_escape(Widget(*ui, child));
}

namespace {

// What the two uses of a panel choose differently. The sides are laid out from left to right in
// the order given.
struct PanelOptions {
    std::vector<Side> sides;
    bool hint = false;
    FolderSelected on_select;
    std::function<void()> on_escape;
};

// Creates the panel in the order its parts depend on: shared ownership first, then the model, the
// frame and the panes, and the Escape bindings once all widgets exist. Starting a listing is left
// to the caller's sync_paths().
std::shared_ptr<DualFolderBrowser::Panel> make_panel(Ui& ui, const Widget& parent, PanelOptions options) {
    auto panel = std::make_shared<DualFolderBrowser::Panel>();
    panel->ui = &ui;
    panel->model = std::make_unique<FolderBrowserModel>(std::move(options.on_select));
    panel->on_escape = std::move(options.on_escape);
    panel->frame = ui.create("ttk::frame", parent, "folder_browser", {{"-padding", 8}});
    int column = 0;
    if (options.hint) {
        const Widget hint = ui.create("ttk::label", panel->frame, "hint",
                                      {{"-text", core::msg("folder_browser.dual_folder_browser.7fbf4b1c1c")},
                                       {"-style", "Muted.TLabel"}});
        hint.grid({{"-row", 0}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "w"}, {"-pady", "0 4"}});
    }
    for (const Side side : options.sides) {
        panel->build_pane(panel->frame, side).grid({{"-row", 1}, {"-column", column}, {"-sticky", "nsew"}});
        // The shared "uniform" group with equal weights keeps two panes equally wide. The column
        // moves on only here, after the pane was placed: main goes to 0 and copy to 1.
        ui.tk().call(
            {"grid", "columnconfigure", panel->frame.path(), column++, "-weight", 1, "-uniform", "panes"});
    }
    ui.tk().call({"grid", "rowconfigure", panel->frame.path(), 1, "-weight", 1});
    panel->bind_escape(panel->frame);
    // Covers a frame destroyed from outside, for example together with its parent window. The weak
    // pointer keeps the hook from owning the panel.
    ui.tk().on_destroy(panel->frame.path(), [weak = std::weak_ptr(panel)] {
        if (const auto self = weak.lock()) self->close();
    });
    return panel;
}

}  // namespace

DualFolderBrowser::DualFolderBrowser(Ui& ui, const Widget& parent, const std::filesystem::path& main_path,
                                     const std::filesystem::path& copy_path, FolderSelected on_select,
                                     std::function<void()> on_close)
    : panel_(make_panel(ui, parent,
                        {{Side::main, Side::copy}, true, std::move(on_select), std::move(on_close)})) {
    // Comes after the panel is complete, because it redraws the panes at once and starts the timer
    // if listings are under way.
    panel_->sync_paths(main_path, copy_path);
}

DualFolderBrowser::~DualFolderBrowser() {
    destroy();
}

const Widget& DualFolderBrowser::frame() const {
    return panel_->frame;
}

void DualFolderBrowser::sync_paths(const std::filesystem::path& main_path,
                                   const std::filesystem::path& copy_path) {
    panel_->sync_paths(main_path, copy_path);
}

void DualFolderBrowser::pause() {
    panel_->pause();
}

// Uses the same redraw as a tick: the status, capacity and selection texts are set again, while
// path fields and rows stay untouched unless the model changed them.
void DualFolderBrowser::refresh_labels() {
    panel_->refresh();
}

// Also called by the destructor, so it may run a second time; the exists() check then skips the
// frame. Closing first means that no tick is left waiting for widgets about to go.
void DualFolderBrowser::destroy() {
    panel_->close();
    if (panel_->frame.exists()) panel_->frame.destroy();
}

FolderBrowserModel& DualFolderBrowser::model() {
    return *panel_->model;
}

// Uses at(), which throws for a side without widgets; this browser builds both sides.
const FolderPaneWidgets& DualFolderBrowser::pane(Side side) const {
    return panel_->panes.at(side).widgets;
}

// Shows a single pane in a window of its own. The model still has both sides, but only the
// requested one gets widgets and a folder.
FolderBrowserWindow::FolderBrowserWindow(Ui& ui, const Widget& parent, const FolderBrowserRequest& request,
                                         std::function<void(const std::filesystem::path&)> on_chosen)
    : side_(request.side) {
    const core::Message title =
        core::msg(side_ == Side::main ? "folder_browser.main" : "folder_browser.copy");
    window_ =
        ui.window({title, std::to_string(WINDOW_WIDTH_UNITS) + "x" + std::to_string(WINDOW_HEIGHT_UNITS),
                   std::pair{360, 400}, false});
    // Tk wants a toplevel as the master of a transient window, so the one containing the parent
    // widget is looked up.
    window_.make_transient(Widget(ui, ui.tk().call({"winfo", "toplevel", parent.path()})));
    // The callbacks capture this handle by value rather than the object, so they do not depend on
    // the FolderBrowserWindow still existing.
    const Window window = window_;
    // Shared by choosing a folder, Escape and the window's close button. The check makes a second
    // call harmless after the window is gone.
    const auto close_window = [window] {
        if (window.exists()) window.destroy();
    };
    PanelOptions options;
    options.sides = {side_};
    // The window is closed before the choice is reported, so the receiver runs with the browser
    // already off the screen. The command that led here still holds the panel, and its later
    // redraw stops at the closed model.
    options.on_select = [close_window, on_chosen = std::move(on_chosen)](Side, const fs::path& path) {
        close_window();
        if (on_chosen) on_chosen(path);
    };
    options.on_escape = close_window;
    panel_ = make_panel(ui, window_, std::move(options));
    panel_->frame.pack({{"-fill", "both"}, {"-expand", 1}});
    // Replaces Tk's default handling of the close button so that it takes the same path as Escape
    // and a choice.
    ui.tk().call({"wm", "protocol", window_.path(), "WM_DELETE_WINDOW",
                  ui.tk().command([close_window](const CallArgs&) { close_window(); }, window_.path())});
    const fs::path none;
    // The unused side gets an empty path and therefore lists nothing. An empty initial folder
    // leaves the visible pane waiting for a choice in the same way.
    panel_->sync_paths(side_ == Side::main ? request.initial : none,
                       side_ == Side::copy ? request.initial : none);
    // The path field gets the focus, so a path can be typed and confirmed with Return straight
    // away.
    ui.tk().call({"focus", panel_->panes.at(side_).widgets.path_entry.path()});
}

FolderBrowserWindow::~FolderBrowserWindow() {
    close();
}

// Follows the window itself, not the object: it turns false as soon as the user chooses a folder,
// presses Escape or closes the window.
bool FolderBrowserWindow::open() const {
    return window_.exists();
}

// Can be repeated and also works after the user has closed the window; the destructor relies on
// both.
void FolderBrowserWindow::close() {
    panel_->close();
    if (window_.exists()) window_.destroy();
}

FolderBrowserModel& FolderBrowserWindow::model() {
    return *panel_->model;
}

const FolderPaneWidgets& FolderBrowserWindow::pane() const {
    return panel_->panes.at(side_).widgets;
}

// The caller owns the result and has to keep it while the window is in use, since destroying the
// object closes the window.
std::unique_ptr<FolderBrowserWindow> open_folder_browser(
    Ui& ui, const Widget& parent, const FolderBrowserRequest& request,
    std::function<void(const std::filesystem::path&)> on_chosen) {
    return std::make_unique<FolderBrowserWindow>(ui, parent, request, std::move(on_chosen));
}

}  // namespace bf::ui
