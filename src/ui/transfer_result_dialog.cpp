/*
 * Shows the outcome of a transfer in a Tk window with a table of counts, a note, links to the
 * report files and the full report text. Plain functions turn the TransferResult into rows, a
 * heading and a note, and State places them in widgets. The window's destroy handler holds State
 * while the window exists, whereas the button and key callbacks hold weak references and do
 * nothing once it is gone. The constructor creates the window, fills it, shows it and only then
 * takes the input grab. Footer buttons close the window first and run their action afterwards.
 */
#include "ui/transfer_result_dialog.h"

#include <filesystem>
#include <string>
#include <utility>

#include "base/unicode_text.h"
#include "transfer/transfer_plan.h"
#include "ui/display_scaling.h"
#include "ui/display_text.h"
#include "ui/elided_label.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using core::Message;
using core::msg;
using transfer::TransferResult;

constexpr std::string_view R_TITLE = "transfer_result_gui.init.ef0ccfc311";
constexpr std::string_view R_COPY_REMARKS = "transfer_result_gui.init.16112230dc";
constexpr std::string_view R_MOVE_REMARKS = "transfer_result_gui.init.0b057018d3";
constexpr std::string_view R_COPY_DONE = "transfer_result_gui.init.6669562094";
constexpr std::string_view R_MOVE_DONE = "transfer_result_gui.init.d2adad5e6c";
constexpr std::string_view R_INTRO_REVERSE = "transfer_result_gui.init.055de9ad62";
constexpr std::string_view R_INTRO_FORWARD = "transfer_result_gui.init.a2f4e79804";
constexpr std::string_view R_TAB_SUMMARY = "transfer_result_gui.init.75540f306e";
constexpr std::string_view R_TAB_REPORTS = "transfer_result_gui.init.1b872344d8";
constexpr std::string_view R_WHAT = "transfer_result_gui.init.1a02d63d94";
constexpr std::string_view R_FILES = "transfer_result_gui.init.87c8c0ca1f";
constexpr std::string_view R_COPIED = "transfer_result_gui.init.d2d08c715e";
constexpr std::string_view R_MOVED = "transfer_result_gui.init.bb53171b3f";
constexpr std::string_view R_COPIED_KEPT = "transfer_result_gui.init.5c32cabb94";
constexpr std::string_view R_ALREADY = "transfer_result_gui.init.6138b0b45f";
constexpr std::string_view R_SKIPPED_NAMES = "transfer_result_gui.init.163353f0af";
constexpr std::string_view R_SKIPPED_VISUAL = "transfer_result_gui.init.dc1a24c4da";
constexpr std::string_view R_LEFT_OUT_BLOCKED = "transfer_result_gui.init.6244ac7a4a";
constexpr std::string_view R_LEFT_OUT_UNSELECTED = "transfer_result_gui.init.cafa573730";
constexpr std::string_view R_ERRORS = "transfer_result_gui.init.bb095483d8";
constexpr std::string_view R_CANCELLED_NOTE = "transfer_result_gui.init.4c3dc613f3";
constexpr std::string_view R_FAILED_NOTE = "transfer_result_gui.init.5566de6ebe";
constexpr std::string_view R_NEXT_NOTE = "transfer_result_gui.init.b8c5487481";
constexpr std::string_view R_FIRST_ISSUE = "transfer_result_gui.init.9454500416";
constexpr std::string_view R_REPORT = "transfer_result_gui.init.c2e2633915";
constexpr std::string_view R_PLAN = "transfer_result_gui.init.d05179a6a9";
constexpr std::string_view R_JOURNAL = "transfer_result_gui.init.c9e23684c4";
constexpr std::string_view R_OPEN = "transfer_result_gui.init.ea1f408246";
constexpr std::string_view R_NO_REPORT = "transfer_result_gui.open_path.ba73ab2cce";
constexpr std::string_view R_NOT_FOUND = "transfer_result_gui.open_path.caee7cea32";
constexpr std::string_view R_OPEN_TITLE = "transfer_result_gui.open_path.910bfd8eef";
constexpr std::string_view R_OPEN_FAILED = "transfer_result_gui.open_path.a252ba4d5b";
constexpr std::string_view R_REPORTS_NOTE = "transfer_result_gui.init.d4d2d62ae4";
constexpr std::string_view R_HISTORY = "transfer_result_gui.init.67f5894054";
constexpr std::string_view R_REPEAT = "transfer_result_gui.init.2daa006daa";
constexpr std::string_view R_CLOSE = "transfer_result_gui.init.a7a4033657";

constexpr const char* WINDOW_SIZE = "900x590";
constexpr int MIN_WIDTH = 720;
constexpr int MIN_HEIGHT = 500;
constexpr int WRAP_UNITS = 820;
// Has to match the number of rows from result_rows(), which is eight. A smaller value would hide
// rows until the user scrolls, a larger one would leave empty lines.
constexpr int COUNT_ROWS = 8;

// Decides the wording in the whole dialog: a reverse result is described as copying, any other as
// moving.
bool is_reverse(const TransferResult& outcome) {
    return outcome.direction == transfer::MAIN_TO_OLD;
}

// The label is a view of one of the constants above, which last as long as the program. A view of
// a temporary string would dangle.
struct ReportLink {
    std::string_view label;
    fs::path path;
};

std::vector<ReportLink> report_links(const TransferResult& outcome) {
    std::vector<ReportLink> links;
    // Each link is taken by value because the elements of an initializer list are const, and only
    // a copy can be moved into the vector.
    for (ReportLink link : {ReportLink{R_REPORT, outcome.report}, ReportLink{R_PLAN, outcome.plan_report},
                            ReportLink{R_JOURNAL, outcome.journal_path}}) {
        // An empty path gets no link. If only the plan report is missing, the result is the report
        // and the journal, in that order.
        if (!link.path.empty()) links.push_back(std::move(link));
    }
    return links;
}

}  // namespace

std::vector<ResultRow> result_rows(const TransferResult& outcome) {
    const bool reverse = is_reverse(outcome);
    // In reverse, copied_and_kept is the main result and moves up to the first row, while the
    // second shows 0, so the files are not listed twice. A reverse result with 12 kept copies
    // starts with 12 and 0; a forward one with 10 moved and 2 kept starts with 10 and 2.
    return {{msg(reverse ? R_COPIED : R_MOVED), reverse ? outcome.copied_and_kept : outcome.moved},
            {msg(R_COPIED_KEPT), reverse ? 0 : outcome.copied_and_kept},
            {msg(R_ALREADY), outcome.already_present},
            {msg(R_SKIPPED_NAMES), outcome.skipped_conflicts},
            {msg(R_SKIPPED_VISUAL), outcome.skipped_visual},
            {msg(R_LEFT_OUT_BLOCKED), outcome.skipped_blocked},
            {msg(R_LEFT_OUT_UNSELECTED), outcome.not_selected},
            {msg(R_ERRORS), outcome.failed}};
}

Message result_heading(const TransferResult& outcome) {
    const bool reverse = is_reverse(outcome);
    // Only a failure or a cancellation changes the heading; skipped files alone do not.
    if (outcome.failed > 0 || outcome.canceled) return msg(reverse ? R_COPY_REMARKS : R_MOVE_REMARKS);
    return msg(reverse ? R_COPY_DONE : R_MOVE_DONE);
}

Message result_note(const TransferResult& outcome) {
    Message note;
    // Both this note and the next can appear, since a cancelled run may also have failures.
    // R_NEXT_NOTE follows in every case.
    if (outcome.canceled) note += msg(R_CANCELLED_NOTE);
    if (outcome.failed > 0) note += msg(R_FAILED_NOTE);
    note += msg(R_NEXT_NOTE);
    // Only the first issue is quoted, on a line of its own. front() must not be called on an empty
    // list, hence the check.
    if (!outcome.issues.empty()) note += "\n" + msg(R_FIRST_ISSUE, {outcome.issues.front()});
    return note;
}

// Kept apart from the dialog object so that it can outlive it. A shared_ptr must own it before
// build() runs, because weak_from_this() would otherwise give an empty reference and the buttons
// would do nothing.
struct TransferResultDialog::State : std::enable_shared_from_this<State> {
    Ui* ui = nullptr;
    // Filled only if the caller passes no dialog service. dialogs then points to this object, so
    // the two must live and change together.
    std::unique_ptr<DialogService> own_dialogs;
    DialogService* dialogs = nullptr;
    ResultActions actions;
    ResultDialogWidgets w;

    TkSession& tk() const { return ui->tk(); }
    // Derived from the window and not from a flag, so the answer also holds when the window was
    // destroyed by something other than close().
    bool open() const { return w.window.exists(); }

    std::function<void()> closing(std::function<void()> then) {
        // self keeps State alive through close(), which destroys the window whose handler holds a
        // reference. Closing comes first so that the grab is released before the action opens
        // anything of its own; an empty action just closes.
        return [weak = weak_from_this(), then = std::move(then)] {
            const auto self = weak.lock();
            if (!self) return;
            self->close();
            if (then) then();
        };
    }

    void build(const TransferResult& outcome, const Text& full_report);
    void build_summary(const TransferResult& outcome);
    void build_reports(const TransferResult& outcome, const Text& full_report);
    void build_footer(const Widget& parent);
    void open_path(const fs::path& path);
    void close();
};

void TransferResultDialog::State::build(const TransferResult& outcome, const Text& full_report) {
    const Widget body = ui->create("ttk::frame", w.window, "body", {{"-padding", "16 12"}});
    body.pack({{"-fill", "both"}, {"-expand", 1}});
    w.heading = ui->create("ttk::label", body, "heading",
                           {{"-text", result_heading(outcome)}, {"-style", "Title.TLabel"}});
    w.heading.pack({{"-side", "top"}, {"-anchor", "w"}});
    w.intro = ui->create("ttk::label", body, "intro",
                         {{"-text", msg(is_reverse(outcome) ? R_INTRO_REVERSE : R_INTRO_FORWARD)},
                          {"-style", "Muted.TLabel"},
                          {"-wraplength", WRAP_UNITS}});
    w.intro.pack({{"-side", "top"}, {"-anchor", "w"}, {"-pady", "4 8"}});
    // Packed before the notebook because Tk hands out space in packing order. When the window gets
    // smaller, the notebook gives way and the buttons stay visible.
    build_footer(body);
    w.notebook = ui->notebook(body);
    w.notebook.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}});
    // Tabs appear in the order they are added, and a ttk notebook selects the first one, so the
    // dialog opens on the summary.
    build_summary(outcome);
    build_reports(outcome, full_report);
}

void TransferResultDialog::State::build_summary(const TransferResult& outcome) {
    w.summary_page = ui->create("ttk::frame", w.notebook, "summary", {{"-padding", "10 8"}});
    w.notebook.add(w.summary_page, {{"-text", msg(R_TAB_SUMMARY)}});
    // Showing only the headings hides the tree column, and selection is off because the rows are
    // there to be read, not acted on.
    w.counts = ui->table(w.summary_page, {"what", "files"},
                         {{"-show", "headings"}, {"-selectmode", "none"}, {"-height", COUNT_ROWS}});
    w.counts.heading("what", {{"-text", msg(R_WHAT)}, {"-anchor", "w"}});
    w.counts.heading("files", {{"-text", msg(R_FILES)}, {"-anchor", "e"}});
    // The count column keeps its width, so the column with the descriptions takes the extra space
    // when the window grows.
    w.counts.call("column",
                  {"files", "-anchor", "e", "-width", distance(tk(), w.counts.path(), 140), "-stretch", 0});
    for (const ResultRow& row : result_rows(outcome)) {
        // The empty parent puts the row at the top level of the table.
        w.counts.insert("", std::string(), {row.what, core::display_number(row.files)});
    }
    w.counts.pack({{"-side", "top"}, {"-fill", "x"}});
    w.note = ui->create("ttk::label", w.summary_page, "note",
                        {{"-text", result_note(outcome)}, {"-justify", "left"}, {"-wraplength", WRAP_UNITS}});
    w.note.pack({{"-side", "top"}, {"-anchor", "w"}, {"-pady", "10 0"}});
}

void TransferResultDialog::State::build_reports(const TransferResult& outcome, const Text& full_report) {
    w.reports_page = ui->create("ttk::frame", w.notebook, "reports", {{"-padding", "10 8"}});
    w.notebook.add(w.reports_page, {{"-text", msg(R_TAB_REPORTS)}});
    const Widget links = ui->create("ttk::frame", w.reports_page, "links");
    links.pack({{"-side", "top"}, {"-fill", "x"}});
    // Counts only the links that are present, so an absent report leaves no gap in the grid.
    int row = 0;
    for (const ReportLink& link : report_links(outcome)) {
        ui->create("ttk::label", links, "label", {{"-text", msg(link.label)}, {"-font", "BfBold"}})
            .grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-padx", "0 10"}});
        // A long path gives way to its Open button, keeping its file name;
        // the whole path is in the report below.
        auto path = std::make_shared<ElidedLabel>(*ui, links, "path", Options{}, Elide::start);
        path->set(shown_name(link.path.string()));
        path->widget().grid({{"-row", row}, {"-column", 1}, {"-sticky", "ew"}, {"-padx", "0 8"}});
        // The copy in w.paths keeps the label object alive when the local pointer goes at the end
        // of the loop body.
        w.paths.push_back(path);
        // The command carries its own copy of the path, because link refers to a temporary list
        // that is gone long before a click. The weak reference keeps the button from owning State.
        const Widget open =
            ui->create("ttk::button", links, "open",
                       {{"-text", msg(R_OPEN)}, {"-command", [weak = weak_from_this(), path = link.path] {
                                                     if (const auto self = weak.lock()) self->open_path(path);
                                                 }}});
        open.grid({{"-row", row++}, {"-column", 2}, {"-sticky", "e"}, {"-pady", 2}});
        w.open_buttons.push_back(open);
    }
    // Only the path column has weight, so it alone takes or gives up width, while the labels and
    // buttons keep theirs.
    tk().call({"grid", "columnconfigure", links.path(), 1, "-weight", 1});
    ui->create("ttk::label", w.reports_page, "note",
               {{"-text", msg(R_REPORTS_NOTE)}, {"-style", "Muted.TLabel"}, {"-wraplength", WRAP_UNITS}})
        .pack({{"-side", "top"}, {"-anchor", "w"}, {"-pady", "8 6"}});
    w.report = ui->document(w.reports_page, {{"-height", 8}, {"-wrap", "word"}, {"-font", "BfMono"}});
    // Filled before it is made read-only, since a disabled Tk text widget ignores inserts.
    w.report.insert(full_report);
    w.report.set_read_only(true);
    w.report.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}});
}

void TransferResultDialog::State::build_footer(const Widget& parent) {
    const Widget bar = ui->create("ttk::frame", parent, "footer");
    bar.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-pady", "10 0"}});
    w.close =
        ui->create("ttk::button", bar, "close", {{"-text", msg(R_CLOSE)}, {"-command", closing(nullptr)}});
    // If the caller left start_scan or show_history empty, the button still closes the window.
    w.repeat = ui->create(
        "ttk::button", bar, "repeat",
        {{"-text", msg(R_REPEAT)}, {"-style", "Accent.TButton"}, {"-command", closing(actions.start_scan)}});
    w.history = ui->create("ttk::button", bar, "history",
                           {{"-text", msg(R_HISTORY)}, {"-command", closing(actions.show_history)}});
    // With -side right the widget packed first gets the edge, so the close button is rightmost and
    // the repeat button sits to its left.
    w.close.pack({{"-side", "right"}});
    w.repeat.pack({{"-side", "right"}, {"-padx", "0 6"}});
    w.history.pack({{"-side", "left"}});
}

void TransferResultDialog::State::open_path(const fs::path& path) {
    std::error_code error;
    const std::string shown = shown_name(path.string());
    // Checked at the click, because a report may have been moved or deleted since the window
    // opened. A file that is gone gets its own message, apart from the case where no application
    // could open it.
    if (!fs::exists(fs::symlink_status(path, error))) {
        dialogs->show_error(msg(R_NOT_FOUND), msg(R_NO_REPORT, {shown}));
    } else if (!dialogs->open_with_default_app(path)) {
        dialogs->show_error(msg(R_OPEN_TITLE), msg(R_OPEN_FAILED, {shown}));
    }
}

void TransferResultDialog::State::close() {
    // Escape, the buttons and the owner of the dialog can all end up here, so a call after the
    // window is gone must do nothing. The grab is released before the window is destroyed.
    if (!open()) return;
    tk().call({"grab", "release", w.window.path()});
    w.window.destroy();
}

TransferResultDialog::TransferResultDialog(Ui& ui, const Widget& owner, const TransferResult& outcome,
                                           const Text& full_report, ResultActions actions,
                                           ResultDialogOptions options)
    : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.ui = &ui;
    state.actions = std::move(actions);
    state.w.window = ui.window({msg(R_TITLE), WINDOW_SIZE, std::pair{MIN_WIDTH, MIN_HEIGHT}, true});
    state.dialogs = options.dialogs;
    // Comes after the window is created, because the fallback service takes the window as an
    // argument. A service passed by the caller is used without being owned and must last as long
    // as the dialog.
    if (state.dialogs == nullptr) {
        state.own_dialogs = make_tk_dialogs(ui, state.w.window);
        state.dialogs = state.own_dialogs.get();
    }
    state.build(outcome, full_report);
    state.w.window.bind("<KeyPress-Escape>", [weak = std::weak_ptr(state_)](const CallArgs&) {
        if (const auto self = weak.lock()) self->close();
        return true;
    });
    // The handler does nothing when called; its captured pointer keeps State alive while the
    // window exists, even if the caller drops the dialog object. With weak references alone the
    // buttons would then stop working.
    ui.tk().on_destroy(state.w.window.path(), [keep = state_] {});
    // A window that is transient for a hidden owner is hidden with it, so the link is made only
    // when the owner is on screen. Existence is tested first because "winfo viewable" raises an
    // error for an unknown window.
    if (owner.exists() && ui.tk().call({"winfo", "viewable", owner.path()}) == "1")
        state.w.window.make_transient(owner);
    state.w.window.show();
    // Lets Tk finish pending layout and drawing first, because a grab fails on a window that is
    // not yet viewable.
    ui.tk().call({"update", "idletasks"});
    try {
        ui.tk().call({"grab", "set", state.w.window.path()});
    } catch (const TclError&) {
        // Another application holds the grab; the dialog still works.
    }
    // Moves the keyboard focus into the window, so that Escape works without a click.
    ui.tk().call({"focus", "-force", state.w.window.path()});
}

bool TransferResultDialog::open() const {
    return state_->open();
}

void TransferResultDialog::close() {
    state_->close();
}

// The reference points into State. After closing, the handles remain, but the widgets they name
// are gone.
const ResultDialogWidgets& TransferResultDialog::widgets() const {
    return state_->w;
}

std::shared_ptr<TransferResultDialog> show_transfer_result(Ui& ui, const Widget& owner,
                                                           const TransferResult& outcome,
                                                           const Text& full_report, ResultActions actions,
                                                           ResultDialogOptions options) {
    // Returns once the window is up, without waiting for it to close, so the caller learns of the
    // user's choice only through the actions.
    return std::make_shared<TransferResultDialog>(ui, owner, outcome, full_report, std::move(actions),
                                                  options);
}

}  // namespace bf::ui
