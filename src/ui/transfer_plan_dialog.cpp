/*
 * Shows a transfer plan in a modal Tk window with two exchangeable pages, one for the missing and
 * conflicts steps and one for the confirmation. The constructor creates the window, then the
 * model, then the widgets, and draws once before the window appears. From then on most user
 * actions follow one path: a callback changes the model and render() copies the model's state back
 * into the widgets. Callbacks hold the shared State weakly, while a destroy handler on the window
 * holds it strongly, so the State lives at least as long as the window. Confirming takes the plan
 * out of the model, destroys the window and only then calls the execute callback.
 */
#include "ui/transfer_plan_dialog.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode_text.h"
#include "compare/file_type_profiles.h"
#include "ui/display_scaling.h"
#include "ui/display_text.h"
#include "ui/input_aids.h"

namespace bf::ui {
namespace {

using core::Message;
using core::msg;

// These are message keys, not texts; msg() wraps them wherever a widget is filled. The source,
// purpose and scope lines are passed one argument each, so their messages need a place for it.
constexpr std::string_view TITLE = "transfer_plan_gui.init.0770885019";
constexpr std::string_view HEADING = "transfer_plan_gui.build.43eba46116";
constexpr std::string_view DIRECTION_REVERSE = "transfer_plan_gui.build.efd84d3414";
constexpr std::string_view DIRECTION_FORWARD = "transfer_plan_gui.build.d57437a6f7";
constexpr std::string_view SOURCE_LINE = "transfer_plan_gui.build.4ff22ae637";
constexpr std::string_view PURPOSE_LINE = "transfer_plan_gui.build.49eac87ab9";
constexpr std::string_view ALREADY_COMPARED = "transfer_plan_gui.build.ac6b07bfe6";
constexpr std::string_view STEP_1 = "transfer_plan_gui.build.a8c0853142";
constexpr std::string_view STEP_2 = "transfer_plan_gui.build.81557e9e49";
constexpr std::string_view STEP_3 = "transfer_plan_gui.build.d5a1be7b7b";
constexpr std::string_view SEARCH = "transfer_plan_gui.build.798ff068cd";
constexpr std::string_view SELECT_SAFE = "transfer_plan_gui.build.1d1ea59674";
constexpr std::string_view CLEAR_MARKS = "transfer_plan_gui.build.7209031014";
constexpr std::string_view REVIEW_CONFLICT = "transfer_plan_gui.build.db7a4d73b1";
constexpr std::string_view COLUMN_FILE = "transfer_plan_gui.build.d25df52d12";
constexpr std::string_view COLUMN_TARGET = "transfer_plan_gui.build.01ae1511ad";
constexpr std::string_view COLUMN_SIZE = "transfer_plan_gui.build.572095d4a7";
constexpr std::string_view COLUMN_DECISION = "transfer_plan_gui.build.199d6db958";
constexpr std::string_view SHOW_MORE = "transfer_plan_gui.build.f567eadd17";
constexpr std::string_view DETAILS_TITLE = "transfer_plan_gui.build.b643cb5b2a";
constexpr std::string_view SET = "transfer_plan_gui.build.9495bb7fe4";
constexpr std::string_view OPEN_FILE = "transfer_plan_gui.build.f8f8f6ab61";
constexpr std::string_view VIEW_NOTE = "transfer_plan_gui.build.2484550602";
constexpr std::string_view CHECK_WHERE = "transfer_plan_gui.build.57e54660ba";
constexpr std::string_view COLUMN_SOURCE = "transfer_plan_gui.build.65d1da252a";
constexpr std::string_view COLUMN_APPOINTMENT = "transfer_plan_gui.build.2c0beec938";
constexpr std::string_view COLUMN_PERMITS = "transfer_plan_gui.build.fb37945908";
constexpr std::string_view CONFIRM_NOTE = "transfer_plan_gui.build.1e8ea9f75d";
constexpr std::string_view SAVE_FULL_PLAN = "transfer_plan_gui.build.cf50ed62ad";
constexpr std::string_view CLOSE = "transfer_plan_gui.build.a7a4033657";
constexpr std::string_view BACK = "transfer_plan_gui.build.7e59467db9";
constexpr std::string_view NEXT_CONFLICTS = "transfer_plan_gui.show_step.e1d74494c7";
constexpr std::string_view NEXT_CONFIRMATION = "transfer_plan_gui.show_step.ab927e4d47";
constexpr std::string_view EXPORT_CSV = "transfer_plan_gui.build.7886cca4d3";
constexpr std::string_view SCOPE_LINE = "archive_compare_gui.result_view.c3e52b68ac";

constexpr const char* WINDOW_SIZE = "1280x790";
constexpr int MIN_WIDTH = 900;
constexpr int MIN_HEIGHT = 590;
constexpr int WRAP_UNITS = 1100;
constexpr int TABLE_ROWS = 8;
constexpr int CONFIRM_ROWS = 8;
// Row ids are this prefix plus the item's index in the plan. row_id() writes them, item_at() and
// the selection handler read them back, so all three must agree on the form.
constexpr std::string_view ROW_PREFIX = "item-";
constexpr std::string_view CHECKED = "\u2611";
constexpr std::string_view UNCHECKED = "\u2610";

// The anchor does double duty: it aligns heading and cells, and make_table() lets only columns
// anchored "w" stretch.
struct ColumnSpec {
    const char* id;
    std::string_view heading;  // empty: no heading
    int width;
    const char* anchor;
};

// The order matters twice: row_values() lists its cells in this order, and bind_toggle()
// recognises the choice cell by its being column "#1". Moving or inserting a column means changing
// both.
const std::vector<ColumnSpec>& plan_columns() {
    static const std::vector<ColumnSpec> columns = {{"choice", "", 61, "center"},
                                                    {"file", COLUMN_FILE, 310, "w"},
                                                    {"target", COLUMN_TARGET, 365, "w"},
                                                    {"size", COLUMN_SIZE, 110, "e"},
                                                    {"decision", COLUMN_DECISION, 210, "w"}};
    return columns;
}

// The cells inserted by render_confirmation() follow this order: source, target, size, permits.
const std::vector<ColumnSpec>& confirmation_columns() {
    static const std::vector<ColumnSpec> columns = {{"source", COLUMN_SOURCE, 320, "w"},
                                                    {"target", COLUMN_APPOINTMENT, 370, "w"},
                                                    {"size", COLUMN_SIZE, 115, "e"},
                                                    {"permits", COLUMN_PERMITS, 185, "w"}};
    return columns;
}

Table make_table(Ui& ui, const Widget& parent, const std::vector<ColumnSpec>& specs, int rows) {
    std::vector<std::string> ids;
    for (const ColumnSpec& spec : specs) ids.emplace_back(spec.id);
    Table table =
        ui.table(parent, ids, {{"-show", "headings"}, {"-selectmode", "browse"}, {"-height", rows}});
    for (const ColumnSpec& spec : specs) {
        // An empty heading becomes plain empty text, because there is no message key to look up
        // for it.
        table.heading(spec.id,
                      {{"-text", spec.heading.empty() ? Text(std::string()) : Text(msg(spec.heading))},
                       {"-anchor", spec.anchor}});
        // Comparing with a string_view compares the characters, where two `const char*` would
        // compare addresses. Extra width goes to the text columns: in the plan table file, target
        // and decision grow, while choice (61) and size (110) keep their width.
        table.call("column", {spec.id, "-width", distance(ui.tk(), table.path(), spec.width), "-anchor",
                              spec.anchor, "-stretch", spec.anchor == std::string_view("w") ? 1 : 0});
    }
    return table;
}

// A vertical scroll bar beside `view`, both packed into `frame`.
void add_scrollbar(Ui& ui, const Widget& frame, const Widget& view) {
    const Widget scroll = ui.create("ttk::scrollbar", frame, "scroll", {{"-orient", "vertical"}});
    TkSession& tk = ui.tk();
    // The two are tied both ways: moving the bar scrolls the view through `yview`, and a view that
    // scrolls by itself, by wheel or keys, reports its position to the bar through `set`. With
    // only one of them the bar and the view would drift apart.
    scroll.call("configure", {"-command", tk.forward({view.path(), "yview"}, scroll.path())});
    view.call("configure", {"-yscrollcommand", tk.forward({scroll.path(), "set"}, view.path())});
    view.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
    scroll.pack({{"-side", "right"}, {"-fill", "y"}});
}

// A table with its vertical scroll bar in a frame of its own.
Widget scrolled(Ui& ui, const Widget& parent, Table& table, const std::vector<ColumnSpec>& specs, int rows) {
    const Widget frame = ui.create("ttk::frame", parent, "tableframe");
    table = make_table(ui, frame, specs, rows);
    add_scrollbar(ui, frame, table);
    return frame;
}

// One value per entry of plan_columns(), in the same order; used only when a row is inserted.
// Later changes go cell by cell in render_rows().
std::vector<Text> row_values(const PlanRow& row) {
    return {std::string(row.selected ? CHECKED : UNCHECKED), row.relative, row.target, row.size, row.status};
}

}  // namespace

// Everything the callbacks need sits here rather than in the handle, so the handle can be dropped
// while the window is open. The State must already be owned by a shared_ptr when build() runs, or
// weak_from_this() would give empty pointers and the widgets would do nothing.
struct TransferPlanDialog::State : std::enable_shared_from_this<State> {
    Ui* ui = nullptr;
    Widget owner;
    // Set only when the caller passed no dialog service. It is declared before the model that is
    // constructed with it, so it is destroyed after the model.
    std::unique_ptr<DialogService> own_dialogs;
    std::unique_ptr<TransferPlanModel> model;
    // Emptied by confirm(), so the plan can be handed over at most once.
    ExecutePlan on_execute;
    PlanDialogWidgets w;
    Variable search;
    std::vector<std::size_t> rows;  // the items in the table, in order
    // What the table currently shows: while `rows` is filled, row_cache[i] holds the cells last
    // written for item rows[i]. render_rows() compares against it to find the changed cells.
    std::vector<PlanRow> row_cache;

    TkSession& tk() const { return ui->tk(); }
    // Asks for the window itself instead of keeping a flag, so it is also right after the window
    // was destroyed from outside close().
    bool open() const { return w.window.exists(); }

    // A user action, then the model's state shown.
    std::function<void()> action(std::function<void(TransferPlanModel&)> act) {
        // The weak pointer keeps a button's command from holding the State alive. Once locked,
        // `self` protects the State while `act` runs, even if the window is destroyed meanwhile;
        // render() checks for that again before it touches a widget.
        return [weak = weak_from_this(), act = std::move(act)] {
            if (const auto self = weak.lock(); self && self->open()) {
                act(*self->model);
                self->render();
            }
        };
    }

    // Creates the button but does not pack it; the callers do, and some buttons are packed only by
    // the render methods because they depend on the step.
    Widget button(const Widget& parent, std::string_view stem, const Text& text,
                  std::function<void(TransferPlanModel&)> act, std::string_view style = {}) {
        Options options = {{"-text", text}, {"-command", action(std::move(act))}};
        // Without a style the option is left out altogether, so the button keeps the default ttk
        // look.
        if (!style.empty()) options.push_back({"-style", std::string(style)});
        return ui->create("ttk::button", parent, stem, options);
    }

    void build(const transfer::TransferPlan& plan);
    void build_header(const Widget& parent, const transfer::TransferPlan& plan);
    void build_steps(const Widget& parent);
    void build_list_page(const Widget& parent);
    void build_toolbar(const Widget& parent);
    void build_details(const Widget& parent);
    void build_confirm_page(const Widget& parent);
    void build_bottom(const Widget& parent);
    void bind_table();
    void bind_toggle(std::string_view sequence, bool on_choice_cell);
    std::optional<std::size_t> item_at(const std::string& x, const std::string& y) const;
    void show_modal();

    void render();
    void render_steps();
    void render_list();
    void render_rows();
    void render_confirmation();
    void render_buttons();
    void keep_grab();

    void confirm();
    void close();
};

// Needs the model to exist, since build_details() already asks it for a label. Pack gives out
// space in call order, so header, steps and bottom bar come before the pages: in a small window
// the pages shrink and the buttons stay visible. Both pages are created here but left unpacked
// until render() picks one.
void TransferPlanDialog::State::build(const transfer::TransferPlan& plan) {
    const Widget body = ui->create("ttk::frame", w.window, "body", {{"-padding", "16 12"}});
    body.pack({{"-fill", "both"}, {"-expand", 1}});
    build_header(body, plan);
    build_steps(body);
    build_bottom(body);
    const Widget pages = ui->create("ttk::frame", body, "pages");
    pages.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}, {"-pady", "8 0"}});
    build_list_page(pages);
    build_confirm_page(pages);
    // The title bar's close button takes the same way as the Close button, so the grab is released
    // there too.
    tk().call({"wm", "protocol", w.window.path(), "WM_DELETE_WINDOW",
               tk().command(
                   [weak = weak_from_this()](const CallArgs&) {
                       if (const auto self = weak.lock()) self->close();
                   },
                   w.window.path())});
}

// These lines are written once from the plan and are not refreshed by render(), so they suit only
// facts that stay fixed while the dialog is open.
void TransferPlanDialog::State::build_header(const Widget& parent, const transfer::TransferPlan& plan) {
    // Each label is packed at the top, so the order of the calls below is the order on screen.
    const auto line = [&](std::string_view stem, const Text& text, std::string_view style) {
        const Widget label =
            ui->create("ttk::label", parent, stem,
                       {{"-text", text}, {"-style", std::string(style)}, {"-justify", "left"}});
        label.pack({{"-side", "top"}, {"-anchor", "w"}});
        return label;
    };
    w.heading = line("heading", msg(HEADING), "Title.TLabel");
    w.direction =
        line("direction", msg(plan.reverse() ? DIRECTION_REVERSE : DIRECTION_FORWARD), "Heading.TLabel");
    w.source = line("source", msg(SOURCE_LINE, {shown_name(plan.source_root.string())}), "TLabel");
    w.purpose = line("purpose", msg(PURPOSE_LINE, {shown_name(plan.dest_root.string())}), "TLabel");
    w.note = line("note", msg(ALREADY_COMPARED), "Muted.TLabel");
    // Without a selection scope the label stays, but empty; scope_label() is asked only when there
    // is a scope to name.
    w.scope = line("scope",
                   plan.selection_scope ? Text(msg(SCOPE_LINE, {compare::scope_label(plan.selection_scope)}))
                                        : Text(std::string()),
                   "Muted.TLabel");
    if (!plan.selection_scope) w.scope.call("configure", {"-text", ""});
}

void TransferPlanDialog::State::build_steps(const Widget& parent) {
    const Widget row = ui->create("ttk::frame", parent, "steps");
    row.pack({{"-side", "top"}, {"-fill", "x"}, {"-pady", "10 4"}});
    // Labels and steps are paired by position, and render_steps() uses the same position to
    // highlight the current button. The three orders must match.
    const std::array<std::string_view, 3> labels = {STEP_1, STEP_2, STEP_3};
    const std::array<PlanStep, 3> steps = {PlanStep::missing, PlanStep::conflicts, PlanStep::confirmation};
    for (std::size_t index = 0; index < labels.size(); ++index) {
        // The step is captured by value because the loop variables are gone by the time of a
        // click. The button only asks the model for the step; which page appears follows from what
        // the model's step() says afterwards.
        w.steps[index] = button(row, "step", msg(labels[index]),
                                [step = steps[index]](TransferPlanModel& model) { model.show_step(step); });
        w.steps[index].pack({{"-side", "left"}, {"-padx", "0 6"}});
    }
    // The hint and the review line start empty and get their text from render_steps().
    w.hint = ui->create("ttk::label", parent, "hint",
                        {{"-text", ""}, {"-justify", "left"}, {"-wraplength", WRAP_UNITS}});
    w.hint.pack({{"-side", "top"}, {"-anchor", "w"}, {"-fill", "x"}});
    w.review = ui->create("ttk::label", parent, "review", {{"-text", ""}, {"-font", "BfBold"}});
    w.review.pack({{"-side", "top"}, {"-anchor", "w"}, {"-pady", "4 0"}});
}

void TransferPlanDialog::State::build_list_page(const Widget& parent) {
    w.list_page = ui->create("ttk::frame", parent, "list");
    // The details and the paging row are packed before the table, so a
    // small window shrinks the table and never hides them.
    build_toolbar(w.list_page);
    build_details(w.list_page);
    const Widget paging = ui->create("ttk::frame", w.list_page, "paging");
    paging.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-pady", "4 0"}});
    w.paging = ui->create("ttk::label", paging, "shown", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    w.paging.pack({{"-side", "left"}});
    // Not packed here: render_list() shows it only while the model reports hidden rows.
    w.show_more = button(paging, "more", msg(SHOW_MORE), [](TransferPlanModel& model) { model.show_more(); });
    scrolled(*ui, w.list_page, w.table, plan_columns(), TABLE_ROWS)
        .pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}, {"-pady", "6 0"}});
    // Has to come after scrolled(), which is what assigns `w.table`; before that there is no table
    // to bind to.
    bind_table();
}

void TransferPlanDialog::State::build_toolbar(const Widget& parent) {
    const Widget bar = ui->create("ttk::frame", parent, "toolbar");
    bar.pack({{"-side", "top"}, {"-fill", "x"}});
    ui->create("ttk::label", bar, "search_label", {{"-text", msg(SEARCH)}}).pack({{"-side", "left"}});
    // Linked to the entry below, so the handler can read what was typed from the variable and
    // render_list() can write it back.
    search = ui->variable();
    w.search = ui->create("ttk::entry", bar, "search", {{"-textvariable", search}, {"-width", 28}});
    w.search.pack({{"-side", "left"}, {"-padx", "6 12"}});
    attach(*ui, w.search);
    // The key release comes after the entry has taken the key, so the variable already holds the
    // new text. On the press it would still be one character behind.
    w.search.bind("<KeyRelease>", [weak = weak_from_this()](const CallArgs&) {
        if (const auto self = weak.lock()) {
            self->model->set_search(self->search.shown());
            self->render();
        }
        return false;
    });
    // This button and the next two are left unpacked; render_list() places the ones that belong to
    // the current step.
    w.select_safe =
        button(bar, "safe", msg(SELECT_SAFE), [](TransferPlanModel& model) { model.select_safe(); });
    w.clear_marks =
        button(bar, "clear", msg(CLEAR_MARKS), [](TransferPlanModel& model) { model.clear_marks(); });
    // Goes through the same toggle as the mark button and the choice cell. With no current item it
    // changes nothing.
    w.review_conflict = button(bar, "review", msg(REVIEW_CONFLICT), [](TransferPlanModel& model) {
        if (model.current()) model.toggle(*model.current());
    });
    w.export_csv =
        button(bar, "export", msg(EXPORT_CSV), [](TransferPlanModel& model) { model.export_csv(); });
    // Packed once, at the right, because it belongs to both steps of the list page and is left
    // alone when the left buttons are exchanged.
    w.export_csv.pack({{"-side", "right"}});
}

void TransferPlanDialog::State::build_details(const Widget& parent) {
    const Widget frame = ui->create("ttk::labelframe", parent, "details",
                                    {{"-text", msg(DETAILS_TITLE)}, {"-padding", "8 6"}});
    frame.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-pady", "8 0"}});
    const Widget text = ui->create("ttk::frame", frame, "text");
    text.pack({{"-side", "top"}, {"-fill", "x"}});
    w.details =
        ui->document(text, {{"-height", 3}, {"-wrap", "word"}, {"-font", "BfText"}, {"-relief", "flat"}});
    add_scrollbar(*ui, text, w.details);
    // Set once against typing by the user; render_list() and the selection handler go on replacing
    // the text without lifting it.
    w.details.set_read_only(true);
    const Widget buttons = ui->create("ttk::frame", frame, "buttons");
    buttons.pack({{"-side", "top"}, {"-fill", "x"}, {"-pady", "6 0"}});
    // The label given here is only the first one. It depends on the model's state, so
    // render_list() asks for it again on each draw of the list page.
    w.mark = button(buttons, "mark", model->mark_label(), [](TransferPlanModel& model) {
        if (model.current()) model.toggle(*model.current());
    });
    w.set = button(buttons, "set", msg(SET), [](TransferPlanModel& model) { model.toggle_set(); });
    w.open = button(buttons, "open", msg(OPEN_FILE), [](TransferPlanModel& model) { model.open_current(); });
    for (const Widget& widget : {w.mark, w.set, w.open}) widget.pack({{"-side", "left"}, {"-padx", "0 6"}});
    w.view_note =
        ui->create("ttk::label", buttons, "note", {{"-text", msg(VIEW_NOTE)}, {"-style", "Muted.TLabel"}});
    w.view_note.pack({{"-side", "left"}, {"-padx", "6 0"}});
}

// Packed like the list page: the bottom row and the note are placed before the table, so the table
// is what gives way in a small window.
void TransferPlanDialog::State::build_confirm_page(const Widget& parent) {
    w.confirm_page = ui->create("ttk::frame", parent, "confirmation");
    ui->create("ttk::label", w.confirm_page, "title",
               {{"-text", msg(CHECK_WHERE)}, {"-style", "Heading.TLabel"}})
        .pack({{"-side", "top"}, {"-anchor", "w"}});
    w.summary = ui->create("ttk::label", w.confirm_page, "summary",
                           {{"-text", ""}, {"-justify", "left"}, {"-wraplength", WRAP_UNITS}});
    w.summary.pack({{"-side", "top"}, {"-anchor", "w"}, {"-pady", "6 0"}});
    w.warning = ui->create(
        "ttk::label", w.confirm_page, "warning",
        {{"-text", ""}, {"-style", "Notice.TLabel"}, {"-justify", "left"}, {"-wraplength", WRAP_UNITS}});
    w.warning.pack({{"-side", "top"}, {"-anchor", "w"}, {"-pady", "6 0"}});
    const Widget row = ui->create("ttk::frame", w.confirm_page, "row");
    row.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-pady", "4 0"}});
    w.table_note = ui->create("ttk::label", row, "shown", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    w.table_note.pack({{"-side", "left"}});
    // Runs the same export as the toolbar's button, which is out of sight while this page is
    // shown.
    w.save_plan =
        button(row, "save", msg(SAVE_FULL_PLAN), [](TransferPlanModel& model) { model.export_csv(); });
    w.save_plan.pack({{"-side", "right"}});
    // Also packed at the bottom, but after the row above, so it stands over that row and under the
    // table.
    ui->create("ttk::label", w.confirm_page, "note",
               {{"-text", msg(CONFIRM_NOTE)},
                {"-style", "Muted.TLabel"},
                {"-justify", "left"},
                {"-wraplength", WRAP_UNITS}})
        .pack({{"-side", "bottom"}, {"-anchor", "w"}, {"-pady", "6 0"}});
    scrolled(*ui, w.confirm_page, w.confirm_table, confirmation_columns(), CONFIRM_ROWS)
        .pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}, {"-pady", "6 0"}});
}

void TransferPlanDialog::State::build_bottom(const Widget& parent) {
    const Widget bar = ui->create("ttk::frame", parent, "bottom");
    bar.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-pady", "10 0"}});
    const Widget texts = ui->create("ttk::frame", bar, "texts");
    texts.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", 1}});
    w.counter = ui->create("ttk::label", texts, "counter", {{"-text", ""}, {"-font", "BfBold"}});
    w.counter.pack({{"-side", "top"}, {"-anchor", "w"}});
    w.message = ui->create("ttk::label", texts, "message", {{"-text", ""}, {"-style", "Muted.TLabel"}});
    w.message.pack({{"-side", "top"}, {"-anchor", "w"}});
    // Does not use action(), which would render after every call: a successful confirm() destroys
    // the window, so confirm() decides itself when to render.
    w.confirm = ui->create(
        "ttk::button", bar, "confirm",
        {{"-text", std::string()}, {"-style", "Accent.TButton"}, {"-command", [weak = weak_from_this()] {
                                                                      if (const auto self = weak.lock())
                                                                          self->confirm();
                                                                  }}});
    w.next = button(bar, "next", msg(NEXT_CONFLICTS), [](TransferPlanModel& model) { model.next(); });
    w.back = button(bar, "back", msg(BACK), [](TransferPlanModel& model) { model.back(); });
    w.close = ui->create("ttk::button", bar, "close",
                         {{"-text", msg(CLOSE)}, {"-command", [weak = weak_from_this()] {
                                                      if (const auto self = weak.lock()) self->close();
                                                  }}});
    // Packing to the right fills from the edge inwards, so the user sees Close, Back, Next,
    // Confirm from left to right. Next and Confirm are both packed at first; the first
    // render_buttons() takes one of them away.
    for (const Widget& widget : {w.confirm, w.next, w.back, w.close}) {
        widget.pack({{"-side", "right"}, {"-padx", "6 0"}});
    }
}

// A click on the choice cell toggles its item, as does a double-click on
// any other cell; selecting a row makes its item the current one.
void TransferPlanDialog::State::bind_table() {
    // The cell check in bind_toggle() keeps the two bindings apart. A double-click on the file
    // cell gives two releases that are ignored and one <Double-1> that toggles; on the choice cell
    // both releases toggle and the <Double-1> is ignored.
    bind_toggle("<ButtonRelease-1>", true);
    bind_toggle("<Double-1>", false);
    // Refreshes only the details. render_rows() sets the selection itself, which raises this event
    // again, so a full render from here could keep setting itself off.
    w.table.bind("<<TreeviewSelect>>", [weak = weak_from_this()](const CallArgs&) {
        const auto self = weak.lock();
        if (!self) return false;
        const std::string row = self->w.table.call("focus");
        // With no row focused the answer is empty. The prefix check stops that from reaching
        // std::stoul, which throws when there is no number.
        if (row.starts_with(ROW_PREFIX)) {
            self->model->set_current(std::stoul(row.substr(ROW_PREFIX.size())));
            self->w.details.clear();
            self->w.details.insert(self->model->details());
        }
        return false;
    });
}

// Turns a position inside the table into a plan index: over row "item-12" it gives 12. Over the
// heading or the empty area Tk names no row, and the result is nullopt.
std::optional<std::size_t> TransferPlanDialog::State::item_at(const std::string& x,
                                                              const std::string& y) const {
    const std::string row = w.table.call("identify", {"row", x, y});
    if (!row.starts_with(ROW_PREFIX)) return std::nullopt;
    return static_cast<std::size_t>(std::stoul(row.substr(ROW_PREFIX.size())));
}

void TransferPlanDialog::State::bind_toggle(std::string_view sequence, bool on_choice_cell) {
    w.table.bind(sequence,
                 [weak = weak_from_this(), on_choice_cell](const CallArgs& args) {
                     const auto self = weak.lock();
                     if (!self) return false;
                     // `args` are the pointer's x and y within the table, from the `%x` and `%y`
                     // asked for below. Tk numbers the displayed columns from "#1", the choice
                     // cell; a click on the file name gives "#2".
                     const bool choice_cell =
                         self->w.table.call("identify", {"column", args.at(0), args.at(1)}) == "#1";
                     if (choice_cell != on_choice_cell) return false;
                     if (const auto index = self->item_at(args.at(0), args.at(1))) {
                         // Made current before the toggle, so that the render afterwards selects
                         // this row and shows its details.
                         self->model->set_current(*index);
                         self->model->toggle(*index);
                         self->render();
                     }
                     return true;
                 },
                 {"%x", "%y"});
}

// The grab alone makes the window modal. The steps build on each other: the window must be shown
// before it can take the grab, and it gets the focus last.
void TransferPlanDialog::State::show_modal() {
    // A transient window takes over the state of its owner, so tied to a hidden or minimised one
    // it would not appear either. In that case it opens as a window of its own.
    if (owner.exists() && tk().call({"winfo", "viewable", owner.path()}) == "1")
        w.window.make_transient(owner);
    w.window.show();
    // Lets Tk finish its pending layout before keep_grab() looks at the window. If the window is
    // still not viewable then, the next render() tries the grab again.
    tk().call({"update", "idletasks"});
    keep_grab();
    tk().call({"focus", "-force", w.window.path()});
}

// The message dialogs take the grab while they are open and release it
// when they close; the plan dialog takes it back.
void TransferPlanDialog::State::keep_grab() {
    // Tk refuses a grab on a window that is not viewable, so that case is left out before trying.
    if (!open() || tk().call({"winfo", "viewable", w.window.path()}) != "1") return;
    try {
        tk().call({"grab", "set", w.window.path()});
    } catch (const TclError&) {
        // Another application holds the grab; the dialog still works.
    }
}

// Safe to repeat, since it only copies the model's state into the widgets. The check comes first
// because the action before it may have ended with the window destroyed.
void TransferPlanDialog::State::render() {
    if (!open()) return;
    render_steps();
    if (model->step() == PlanStep::confirmation) {
        render_confirmation();
    } else {
        render_list();
    }
    render_buttons();
    // Repeated on each render, because the action just done may have opened a message dialog that
    // took the grab.
    keep_grab();
}

void TransferPlanDialog::State::render_steps() {
    // Uses the enum value as a position in `w.steps`, so the values of PlanStep must run 0, 1, 2
    // in the order of the buttons.
    const std::size_t current = static_cast<std::size_t>(model->step());
    for (std::size_t index = 0; index < w.steps.size(); ++index) {
        w.steps[index].configure(
            {{"-style", index == current ? "ActiveSection.TButton" : "Section.TButton"}});
    }
    w.hint.configure({{"-text", model->hint()}});
    w.review.configure({{"-text", model->review_header()}});
    w.counter.configure({{"-text", model->counter()}});
    w.message.configure({{"-text", model->message()}});
}

// Serves both the missing and the conflicts step; they differ here in the toolbar buttons and in
// what the model returns.
void TransferPlanDialog::State::render_list() {
    // Forgetting a widget that is not packed does nothing, so the pages can be exchanged without
    // knowing which one was visible.
    tk().call({"pack", "forget", w.confirm_page.path()});
    w.list_page.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}});
    const bool first = model->step() == PlanStep::missing;
    // All three go first and the wanted ones are packed afresh, which keeps their order the same
    // however often the step changes.
    for (const Widget& widget : {w.select_safe, w.clear_marks, w.review_conflict}) {
        tk().call({"pack", "forget", widget.path()});
    }
    for (const Widget& widget :
         first ? std::vector<Widget>{w.select_safe, w.clear_marks} : std::vector<Widget>{w.review_conflict}) {
        widget.pack({{"-side", "left"}, {"-padx", "0 6"}});
    }
    // Written only when the model's search text differs, for instance after the model changed it
    // itself. While the user types the two are equal and the entry is left undisturbed.
    if (search.shown() != model->search()) search.set(model->search());
    render_rows();
    w.paging.configure({{"-text", model->paging()}});
    if (model->rows_hidden()) {
        w.show_more.pack({{"-side", "left"}, {"-padx", "12 0"}});
    } else {
        tk().call({"pack", "forget", w.show_more.path()});
    }
    w.mark.configure({{"-text", model->mark_label()}});
    w.details.clear();
    w.details.insert(model->details());
}

// The table is rebuilt only when other items are shown; otherwise only the
// cells that changed are set again.
void TransferPlanDialog::State::render_rows() {
    const std::vector<std::size_t>& shown = model->shown();
    // Compares the items and their order, so a changed filter, another page length or a new order
    // each cause a rebuild. A changed mark alone does not, which keeps the scroll position.
    if (shown != rows) {
        w.table.clear();
        row_cache.clear();
        for (std::size_t index : shown) {
            row_cache.push_back(model->row(index));
            // The row gets its id from us instead of one made up by Tk; clicks are traced back to
            // the plan item through it.
            w.table.insert("", std::string(), row_values(row_cache.back()), row_id(index));
        }
        // A copy, because `shown` refers to the model's own list, which may change before the next
        // render.
        rows = shown;
    } else {
        for (std::size_t position = 0; position < rows.size(); ++position) {
            // Only the mark, the target and the decision are compared. The file name and size
            // cells stay as inserted, so if those could change for a shown item they would need a
            // check here too.
            PlanRow now = model->row(rows[position]);
            PlanRow& before = row_cache[position];
            const std::string id = row_id(rows[position]);
            if (now.selected != before.selected)
                w.table.set(id, "choice", std::string(now.selected ? CHECKED : UNCHECKED));
            if (now.target != before.target) w.table.set(id, "target", now.target);
            if (!(now.status == before.status)) w.table.set(id, "decision", now.status);
            before = std::move(now);
        }
    }
    // The current item has to be among the rows shown, since Tk raises an error for an unknown row
    // id. Selection and focus are set together because the selection handler reads the focused
    // row; `see` scrolls it into view.
    if (const auto current = model->current()) {
        const std::string id = row_id(*current);
        w.table.call("selection", {"set", id});
        w.table.call("focus", {id});
        w.table.call("see", {id});
    }
}

// Fills the table anew on each render, without the cell comparison of the list page.
void TransferPlanDialog::State::render_confirmation() {
    tk().call({"pack", "forget", w.list_page.path()});
    w.confirm_page.pack({{"-side", "top"}, {"-fill", "both"}, {"-expand", 1}});
    w.summary.configure({{"-text", model->confirmation_summary()}});
    w.warning.configure({{"-text", model->confirmation_warning()}});
    w.confirm_table.clear();
    for (const ConfirmationRow& row : model->confirmation_rows()) {
        w.confirm_table.insert("", std::string(), {row.source, row.target, row.size, row.permits});
    }
    w.table_note.configure({{"-text", model->confirmation_table_note()}});
    // Makes the next non-empty list differ from `rows`, so render_rows() then refills the plan
    // table instead of comparing cells.
    rows.clear();
}

void TransferPlanDialog::State::render_buttons() {
    const PlanStep step = model->step();
    // In ttk "!disabled" clears the flag, so this both locks Back on the first step and frees it
    // again later.
    w.back.call("state", {step == PlanStep::missing ? "disabled" : "!disabled"});
    // Next and Confirm share one place at the right: exactly one of them is packed after each
    // render.
    const Widget& shown = step == PlanStep::confirmation ? w.confirm : w.next;
    const Widget& hidden = step == PlanStep::confirmation ? w.next : w.confirm;
    tk().call({"pack", "forget", hidden.path()});
    // An empty manager means the button is not packed. Only then is it packed, before Back in the
    // packing order and thus to its right; from the confirmation back to conflicts, Confirm goes
    // and Next returns to that place.
    if (tk().call({"winfo", "manager", shown.path()}).empty()) {
        tk().call({"pack", shown.path(), "-side", "right", "-before", w.back.path(), "-padx",
                   distance(tk(), shown.path(), 6), "-pady", 0});
    }
    w.next.configure({{"-text", msg(step == PlanStep::missing ? NEXT_CONFLICTS : NEXT_CONFIRMATION)}});
    w.confirm.configure({{"-text", model->confirm_label()}});
    w.confirm.call("state", {model->confirm_enabled() ? "!disabled" : "disabled"});
}

// The plan goes to `on_execute` only after the window is gone, so that
// whatever the main window starts never runs under the dialog's grab.
void TransferPlanDialog::State::confirm() {
    // When the model refuses, the dialog stays open and the render shows its current state and
    // message. If the window is already gone, render() returns at once.
    if (!open() || !model->confirm()) {
        render();
        return;
    }
    // Destroying the window drops the reference held by its destroy handler, and the handle may be
    // gone already. This one keeps the State alive to the end of the method.
    const auto keep = shared_from_this();
    std::shared_ptr<transfer::TransferPlan> plan = model->shared_plan();
    // Taken out before the window closes, which also leaves on_execute empty: a second confirm
    // would find nothing to run.
    ExecutePlan execute = std::exchange(on_execute, nullptr);
    close();
    if (execute) execute(std::move(plan));
}

void TransferPlanDialog::State::close() {
    // Makes a second call harmless, for example when the handle is closed after the user has
    // closed the window.
    if (!open()) return;
    tk().call({"grab", "release", w.window.path()});
    // Nothing may touch the members after this line, since destroying the window can release the
    // State. Callers hold a reference of their own across the call.
    w.window.destroy();
}

// The plan must not be null; it is dereferenced below. The window comes first because the default
// dialogs are made over it and build() puts its widgets into it.
TransferPlanDialog::TransferPlanDialog(Ui& ui, const Widget& owner,
                                       std::shared_ptr<transfer::TransferPlan> plan, ExecutePlan on_execute,
                                       PlanDialogOptions options)
    : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.ui = &ui;
    state.owner = owner;
    state.on_execute = std::move(on_execute);
    state.w.window = ui.window({msg(TITLE), WINDOW_SIZE, std::pair{MIN_WIDTH, MIN_HEIGHT}, true});
    DialogService* dialogs = options.dialogs;
    // A service passed by the caller is only borrowed, so it must last as long as the dialog uses
    // it.
    if (dialogs == nullptr) {
        state.own_dialogs = make_tk_dialogs(ui, state.w.window);
        dialogs = state.own_dialogs.get();
    }
    // Taken before the pointer is moved into the model. The move passes on the ownership and
    // leaves the plan where it is, so the reference stays good for build().
    const transfer::TransferPlan& shown = *plan;
    state.model = std::make_unique<TransferPlanModel>(std::move(plan), *dialogs);
    state.build(shown);
    // The open window keeps the dialog alive; destroying it lets go.
    ui.tk().on_destroy(state.w.window.path(), [keep = state_] {});
    // Draws before showing, so the window does not appear with empty labels and both Next and
    // Confirm in the bar.
    state.render();
    state.show_modal();
}

bool TransferPlanDialog::open() const {
    return state_->open();
}

void TransferPlanDialog::close() {
    state_->close();
}

// The reference is into the State, so it lasts only while this handle or the open window holds
// that State.
TransferPlanModel& TransferPlanDialog::model() {
    return *state_->model;
}

const PlanDialogWidgets& TransferPlanDialog::widgets() const {
    return state_->w;
}

// The inverse of item_at(): index 7 gives "item-7". The index is the item's place in the plan, not
// its position in the table, so it stays the same under a search.
std::string TransferPlanDialog::row_id(std::size_t index) {
    return std::string(ROW_PREFIX) + std::to_string(index);
}

std::shared_ptr<TransferPlanDialog> open_transfer_plan_dialog(Ui& ui, const Widget& owner,
                                                              std::shared_ptr<transfer::TransferPlan> plan,
                                                              ExecutePlan on_execute,
                                                              PlanDialogOptions options) {
    return std::make_shared<TransferPlanDialog>(ui, owner, std::move(plan), std::move(on_execute), options);
}

}  // namespace bf::ui
