/*
 * Builds the settings window from Tk widgets and keeps it in step with the models. Each view class
 * keeps its working data in a shared State; bindings and timers use a raw pointer to it, and a
 * destroy handler on the view's frame holds the shared pointer that keeps it alive. Width changes
 * flow from the canvas to the body and then to the label wrapping, whose effect on the height
 * updates the scroll region. The two panes sit in a scroller of their own and poll by timer, since
 * nothing here notifies them when a job starts or ends.
 */
#include "ui/settings_scroller.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "ui/display_scaling.h"

namespace bf::ui {
namespace {

constexpr int MIN_WRAP = 60;
constexpr int WRAP_MARGIN = 8;
constexpr int WHEEL_STEP = 120;

// Tk widget paths are joined by dots, so a plain prefix test is not enough: ".a.body2" starts with
// ".a.body" but is not inside it. The character after the prefix must be a dot.
bool inside(std::string_view path, std::string_view container) {
    return path == container ||
           (path.size() > container.size() && path.substr(0, container.size()) == container &&
            path[container.size()] == '.');
}

int number(TkSession& tk, std::string_view what, const std::string& path) {
    return std::stoi(tk.call({"winfo", what, path}));
}

core::Message general_caption() {
    return core::msg("settings_scroller.general_settings_pane.72e67fb326");
}
core::Message tools_caption() {
    return core::msg("settings_scroller.tools_settings_pane.4e90074f74");
}

Widget page_title(Ui& ui, const Widget& body, const core::Message& caption) {
    const Widget title =
        ui.create("ttk::label", body, "title", {{"-text", caption}, {"-style", "Title.TLabel"}});
    title.pack({{"-anchor", "w"}, {"-pady", "0 12"}});
    return title;
}

// Tcl writes fractions with a decimal point, and from_chars reads them that way whatever the C
// locale. Text that does not parse gives 0.
double fraction(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The scroll bar is shown only while the page is taller than its view.
void show_scrollbar_when_needed(TkSession& tk, const std::string& bar, const CallArgs& view) {
    // The bar is told the new fractions first, whether or not it ends up visible, so its slider is
    // right when it reappears.
    Words words{bar, "set"};
    words.insert(words.end(), view.begin(), view.end());
    tk.call(words);
    const bool everything_visible = view.size() == 2 && fraction(view[0]) <= 0.0 && fraction(view[1]) >= 1.0;
    // "grid remove" keeps the row, column and sticky options, so a bare "grid" puts the bar back
    // in its old place.
    tk.call(everything_visible ? Words{"grid", "remove", bar} : Words{"grid", bar});
}

}  // namespace

// A width of 600 with 28 of padding gives 600 - 28 - 8 = 564. A very narrow page stops at 60,
// because Tk takes a wrap length of zero or less to mean no wrapping at all.
int page_wrap_length(int width, int horizontal_padding) {
    return std::max(MIN_WRAP, width - horizontal_padding - WRAP_MARGIN);
}

// The result goes straight to the canvas "yview scroll", where negative units move up: 240 becomes
// -2. A small delta such as -30 divides to 0 and is raised to 1, so fine-grained wheels still move
// the page.
int wheel_units(int delta) {
    const int units = std::max(1, std::abs(delta) / WHEEL_STEP);
    return delta > 0 ? -units : units;
}

struct SettingsScroller::State {
    Ui* ui = nullptr;
    Widget frame;
    Canvas canvas;
    Widget body;
    std::string item;
    int width = -1;
    Timer wrap_timer;
    std::set<std::string> own_wrap;

    TkSession& tk() const { return ui->tk(); }

    // The canvas reports height changes through the same event, so an unchanged width ends here
    // without another pass over the labels. The initial width of -1 lets the first report through.
    // The rewrap waits for an idle turn, when the body has had a chance to take its new width.
    void width_changed(int new_width) {
        tk().call({canvas.path(), "itemconfigure", item, "-width", new_width});
        if (new_width == width) return;
        width = new_width;
        wrap_timer = tk().when_idle([this] { rewrap(); });
    }

    void rewrap() {
        // The idle call may arrive after the page has been destroyed.
        if (!body.exists()) return;
        // The padding applies to the left and the right side, hence twice.
        const int padding = 2 * distance(tk(), body.path(), SCROLLER_PADDING_UNITS);
        const int wrap = page_wrap_length(width, padding);
        // Walks the whole widget tree below the body with an explicit stack. Children are pushed
        // whatever their class, so labels nested in frames are reached too.
        std::vector<std::string> pending{body.path()};
        while (!pending.empty()) {
            const std::string path = pending.back();
            pending.pop_back();
            for (const auto& child : tk().call_list({"winfo", "children", path})) {
                pending.push_back(child);
                const std::string type = tk().call({"winfo", "class", child});
                // TLabel is the class of themed labels, Label that of the classic ones.
                if ((type == "TLabel" || type == "Label") && own_wrap.count(child) == 0) {
                    tk().call({child, "configure", "-wraplength", wrap});
                }
            }
        }
    }

    // The body is the canvas's one item, so the box of "all" is the page's full extent. It has to
    // be set again whenever the body changes size, or the end of a page that grew could not be
    // reached.
    void update_region() {
        const auto box = tk().call({canvas.path(), "bbox", "all"});
        tk().call({canvas.path(), "configure", "-scrollregion", box});
    }

    void scroll_into_view(const std::string& path) {
        // Focus events arrive from the entire window, so widgets of other pages are turned away
        // here. The body itself is skipped as well, since it is the page and not a control on it.
        if (!inside(path, body.path()) || path == body.path() || !tk().exists(path)) return;
        const int body_height = number(tk(), "height", body.path());
        const int visible = number(tk(), "height", canvas.path());
        // A page that fits needs no scrolling, and a height of zero would be a divisor further
        // down.
        if (body_height <= 0 || body_height <= visible) return;
        // Both screen positions shift together when the page scrolls, so their difference is the
        // widget's place within the body at any scroll position.
        const int top_of_widget = number(tk(), "rooty", path) - number(tk(), "rooty", body.path());
        const int bottom_of_widget = top_of_widget + number(tk(), "height", path);
        const auto view = tk().call_list({canvas.path(), "yview"});
        const int top = static_cast<int>(fraction(view.at(0)) * body_height);
        // The canvas scrolls in whole increments: round away from the widget.
        const int step = std::max(1, std::stoi(tk().call({canvas.path(), "cget", "-yscrollincrement"})));
        // With an increment of 20 and 300 visible pixels from 0, a widget ending at 430 gives (430
        // - 300 + 19) / 20 * 20 = 140, so 140 to 440 is shown. Going up, a widget starting at 95
        // gives 80. When a widget overflows both edges, the second test decides and its bottom is
        // shown.
        int target = top;
        if (top_of_widget < top) target = top_of_widget / step * step;
        if (bottom_of_widget > top + visible) target = (bottom_of_widget - visible + step - 1) / step * step;
        if (target != top) {
            tk().call({canvas.path(), "yview", "moveto", static_cast<double>(target) / body_height});
        }
    }

    void scroll(const std::string& path, int units) {
        // Tested against the frame and not the body, so events on the canvas and the scroll bar
        // count too, while those from other pages of the window do not.
        if (inside(path, frame.path())) tk().call({canvas.path(), "yview", "scroll", units, "units"});
    }
};

// Puts the body frame into a canvas as a window item, because Tk frames cannot scroll by
// themselves. The canvas and the bar are linked in both directions: the bar drives yview, and the
// canvas reports its view back.
SettingsScroller::SettingsScroller(Ui& ui, const Widget& parent) : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.ui = &ui;
    frame_ = ui.create("ttk::frame", parent, "page");
    state.frame = frame_;
    // The increment makes one scroll unit 20 pixels, and it is also the step scroll_into_view
    // rounds to.
    state.canvas = ui.canvas(frame_, {{"-yscrollincrement", 20}});
    ui.set_surface(state.canvas, Surface::window);
    const Widget scrollbar = ui.create("ttk::scrollbar", frame_, "scroll", {{"-orient", "vertical"}});
    body_ = ui.create("ttk::frame", state.canvas, "body", {{"-padding", SCROLLER_PADDING_UNITS}});
    state.body = body_;
    TkSession& tk = ui.tk();
    const std::string canvas = state.canvas.path();
    scrollbar.call("configure", {"-command", tk.forward({canvas, "yview"}, scrollbar.path())});
    state.canvas.call("configure",
                      {"-yscrollcommand",
                       tk.command([&tk, bar = scrollbar.path()](
                                      const CallArgs& args) { show_scrollbar_when_needed(tk, bar, args); },
                                  canvas)});
    // The northwest anchor at 0,0 makes body and canvas coordinates agree. Only the item's width
    // is set later; its height stays the one the body asks for.
    state.item = state.canvas.create("window", {0, 0}, {{"-anchor", "nw"}, {"-window", body_.path()}});
    state.canvas.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    scrollbar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
    tk.call({"grid", "columnconfigure", frame_.path(), 0, "-weight", 1});
    tk.call({"grid", "rowconfigure", frame_.path(), 0, "-weight", 1});
    State* raw = state_.get();
    state.canvas.bind("<Configure>",
                      [raw](const CallArgs& args) {
                          raw->width_changed(std::stoi(args.at(0)));
                          return false;
                      },
                      {"%w"});
    body_.bind("<Configure>", [raw](const CallArgs&) {
        raw->update_region();
        return false;
    });
    // Tk also offers a widget's events to the bindings of its toplevel. Binding there covers
    // controls added to the body later, with no binding on each of them, and the path tests in
    // State pick out this page's events.
    const std::string top = tk.call({"winfo", "toplevel", frame_.path()});
    const std::string owner = frame_.path();
    tk.bind(
        top, "<FocusIn>",
        [raw](const CallArgs& args) {
            raw->scroll_into_view(args.at(0));
            return false;
        },
        {"%W"}, owner, true);
    tk.bind(
        top, "<MouseWheel>",
        [raw](const CallArgs& args) {
            raw->scroll(args.at(0), wheel_units(std::stoi(args.at(1))));
            return false;
        },
        {"%W", "%D"}, owner, true);
    // X11 traditionally reports the wheel as presses of buttons 4 (up) and 5 (down), without a
    // delta, so each press is one unit.
    tk.bind(
        top, "<Button-4>",
        [raw](const CallArgs& args) {
            raw->scroll(args.at(0), -1);
            return false;
        },
        {"%W"}, owner, true);
    tk.bind(
        top, "<Button-5>",
        [raw](const CallArgs& args) {
            raw->scroll(args.at(0), 1);
            return false;
        },
        {"%W"}, owner, true);
    // The bindings above hold a raw pointer: the state lives as long as the
    // frame whose destruction deletes them.
    tk.on_destroy(owner, [keep = state_] {});
}

void SettingsScroller::manage_own_wrap(const Widget& label) {
    // Counts from the next rewrap on. A wrap length set by an earlier pass is not undone.
    state_->own_wrap.insert(label.path());
}

void SettingsScroller::scroll_into_view(const std::string& path) {
    state_->scroll_into_view(path);
}

// A section's index in the vector is also its sidebar row and the number its button captured, so
// sections may only be appended, not removed or reordered. The current index is -1 until the first
// section is added.
struct SettingsNotebook::State {
    struct Section {
        std::string key;
        Widget button;
        Widget page;
    };

    Ui* ui = nullptr;
    Widget sidebar;
    Notebook book;
    std::vector<Section> sections;
    int current = -1;

    // An index out of range is ignored, including the -1 of a notebook without sections. Every
    // button is restyled, so exactly one is left marked as selected. Focus moves only on request:
    // keyboard moves ask for it, so that the next arrow key reaches the newly selected button.
    void select_index(int index, bool focus) {
        if (index < 0 || index >= static_cast<int>(sections.size())) return;
        current = index;
        book.select(sections[static_cast<std::size_t>(index)].page);
        for (int i = 0; i < static_cast<int>(sections.size()); ++i) {
            const Widget& button = sections[static_cast<std::size_t>(i)].button;
            button.configure({{"-style", i == index ? "ActiveSection.TButton" : "Section.TButton"}});
            button.call("state", {i == index ? "selected" : "!selected"});
        }
        if (focus) ui->tk().call({"focus", sections[static_cast<std::size_t>(index)].button.path()});
    }

    bool move(SectionMove step) {
        // Without sections move_section answers 0, which select_index then rejects.
        select_index(move_section(current, static_cast<int>(sections.size()), step), true);
        return true;
    }
};

SettingsNotebook::SettingsNotebook(Ui& ui, const Widget& parent) : state_(std::make_shared<State>()) {
    state_->ui = &ui;
    frame_ = ui.create("ttk::frame", parent, "settings");
    state_->sidebar =
        ui.create("ttk::frame", frame_, "sidebar", {{"-style", "Sidebar.TFrame"}, {"-padding", 8}});
    // With no focus of its own, the notebook is left out of Tab traversal, which goes from the
    // section buttons to the controls of the page.
    state_->book = ui.notebook(frame_, {{"-style", "Plain.TNotebook"}, {"-takefocus", 0}});
    state_->sidebar.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ns"}});
    state_->book.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "nsew"}});
    TkSession& tk = ui.tk();
    tk.call({"grid", "columnconfigure", frame_.path(), 1, "-weight", 1});
    tk.call({"grid", "rowconfigure", frame_.path(), 0, "-weight", 1});
    const std::string top = tk.call({"winfo", "toplevel", frame_.path()});
    State* raw = state_.get();
    for (const char* sequence : {"<Control-Key-Tab>"}) {
        tk.bind(
            top, sequence, [raw](const CallArgs&) { return raw->move(SectionMove::next_cycle); }, {},
            frame_.path(), true);
    }
    // X11 keyboards commonly send Shift+Tab as the keysym ISO_Left_Tab, so the backward move needs
    // both sequences.
    for (const char* sequence : {"<Control-Shift-Key-Tab>", "<Control-Key-ISO_Left_Tab>"}) {
        tk.bind(
            top, sequence, [raw](const CallArgs&) { return raw->move(SectionMove::previous_cycle); }, {},
            frame_.path(), true);
    }
    tk.on_destroy(frame_.path(), [keep = state_] {});
}

const Widget& SettingsNotebook::pages() const {
    return state_->book;
}

// The row is taken before the section is stored, so it equals the index the section is about to
// get. The page must be in the notebook before select_index can show it, which is why the
// selection of the first section comes last.
void SettingsNotebook::add_section(std::string key, const Text& caption, const Widget& page) {
    Ui& ui = *state_->ui;
    const int row = static_cast<int>(state_->sections.size());
    State* raw = state_.get();
    const Widget button = ui.create("ttk::button", state_->sidebar, "section",
                                    {{"-text", caption},
                                     {"-style", "Section.TButton"},
                                     {"-takefocus", 1},
                                     {"-command", [raw, row] { raw->select_index(row, false); }}});
    button.grid({{"-row", row}, {"-column", 0}, {"-sticky", "nsew"}, {"-pady", "0 2"}});
    // Rows in the same uniform group get the same height, so a caption that needs more room
    // enlarges all the buttons.
    ui.tk().call({"grid", "rowconfigure", state_->sidebar.path(), row, "-uniform", "section"});
    const std::pair<const char*, SectionMove> moves[] = {{"<KeyPress-Up>", SectionMove::up},
                                                         {"<KeyPress-Down>", SectionMove::down},
                                                         {"<KeyPress-Home>", SectionMove::home},
                                                         {"<KeyPress-End>", SectionMove::end}};
    // These keys are bound to the buttons and not to the window, so the controls on a page keep
    // their own use of the arrows, Home and End.
    for (const auto& [sequence, step] : moves) {
        button.bind(sequence, [raw, step = step](const CallArgs&) { return raw->move(step); });
    }
    state_->book.add(page, {{"-text", caption}, {"-sticky", "nsew"}});
    state_->sections.push_back({std::move(key), button, page});
    if (state_->current < 0) state_->select_index(0, false);
}

// An unknown key leaves the selection as it is. The keyboard focus stays where it was.
void SettingsNotebook::select(std::string_view key) {
    for (std::size_t i = 0; i < state_->sections.size(); ++i) {
        if (state_->sections[i].key == key) state_->select_index(static_cast<int>(i), false);
    }
}

std::string SettingsNotebook::selected() const {
    if (state_->current < 0) return {};
    return state_->sections[static_cast<std::size_t>(state_->current)].key;
}

std::vector<std::string> SettingsNotebook::keys() const {
    std::vector<std::string> keys;
    for (const auto& section : state_->sections) keys.push_back(section.key);
    return keys;
}

// Selects the pages directly in the notebook, which leaves the current index untouched, and has Tk
// finish the pending layout for each. The last call brings the original page back, and does
// nothing when there are no sections.
void SettingsNotebook::prepare_pages() {
    const int current = state_->current;
    for (const auto& section : state_->sections) {
        state_->book.select(section.page);
        state_->ui->tk().call({"update", "idletasks"});
    }
    state_->select_index(current, false);
}

// The language and theme lists are read once and also fill the boxes, so a box index is valid for
// the list too. The enabled flag starts as true to match newly created boxes.
struct GeneralSettingsPane::State {
    State(Ui& owner, const Widget& parent, GeneralSettingsModel general)
        : ui(&owner), model(std::move(general)), scroller(owner, parent) {}

    Ui* ui;
    GeneralSettingsModel model;
    SettingsScroller scroller;
    std::vector<LanguageChoice> languages;
    std::vector<std::pair<core::Message, std::string>> themes;
    Variable language_variable;
    Variable theme_variable;
    Widget language_box;
    Widget theme_box;
    Widget notice;
    bool enabled = true;
    Timer job_timer;

    std::string language_name(const std::string& code) const {
        for (const auto& language : languages) {
            if (language.code == code) return language.native_name;
        }
        return code;
    }

    // A stored mode that is not in the list shows as the first theme. The list must not be empty,
    // since front() is read without a check.
    core::Message theme_label(const std::string& mode) const {
        for (const auto& [label, value] : themes) {
            if (value == mode) return label;
        }
        return themes.front().first;
    }

    // Both boxes are set from the model and not from what was picked, so a refused choice jumps
    // back to the value in force. A success clears the notice left by an earlier failure.
    void show_outcome(const ChoiceOutcome& outcome) {
        notice.configure({{"-text", outcome.notice ? Text(*outcome.notice) : Text(std::string())}});
        language_variable.set(language_name(model.language()));
        theme_variable.set(theme_label(model.theme()));
    }

    void language_chosen() {
        // The combobox answers -1 when its text matches none of its values.
        const int index = std::stoi(language_box.call("current"));
        if (index < 0 || index >= static_cast<int>(languages.size())) return;
        show_outcome(model.choose_language(languages[static_cast<std::size_t>(index)].code));
    }

    void theme_chosen() {
        const Text chosen = theme_variable.get();
        for (const auto& [label, mode] : themes) {
            // Matches the label's text and not the box index; if no label fits, nothing is
            // changed.
            if (chosen.canonical() == label.canonical()) {
                show_outcome(model.choose_theme(mode));
                return;
            }
        }
    }

    // Polls the model and re-arms itself, touching the boxes only when the answer changes. Once
    // the box is gone it returns without re-arming, which ends the chain.
    void check_job() {
        if (!language_box.exists()) return;
        const bool now = model.choices_enabled();
        if (now != enabled) {
            enabled = now;
            for (const Widget* box : {&language_box, &theme_box})
                box->call("state", {now ? "!disabled" : "disabled"});
        }
        job_timer = ui->tk().after(JOB_CHECK_MS, [this] { check_job(); });
    }
};

GeneralSettingsPane::GeneralSettingsPane(Ui& ui, const Widget& parent, GeneralSettingsModel model)
    : state_(std::make_shared<State>(ui, parent, std::move(model))) {
    State& state = *state_;
    const Widget& body = state.scroller.body();
    page_title(ui, body, general_caption());
    // Both lists must be filled before the variables are created, because the starting texts are
    // looked up in them.
    state.languages = state.model.languages();
    state.themes = state.model.themes();
    std::vector<Text> language_names;
    for (const auto& language : state.languages) language_names.emplace_back(language.native_name);
    std::vector<Text> theme_labels;
    for (const auto& [label, mode] : state.themes) theme_labels.emplace_back(label);
    state.language_variable = ui.variable(state.language_name(state.model.language()));
    state.theme_variable = ui.variable(state.theme_label(state.model.theme()));
    const auto field = [&](std::string_view key, const Variable& variable, const std::vector<Text>& values) {
        ui.create("ttk::label", body, "caption", {{"-text", core::msg(key)}, {"-style", "Heading.TLabel"}})
            .pack({{"-anchor", "w"}, {"-pady", "8 4"}});
        const Widget box = ui.create(
            "ttk::combobox", body, "choice",
            {{"-textvariable", variable}, {"-values", values}, {"-state", "readonly"}, {"-width", 30}});
        box.pack({{"-anchor", "w"}});
        return box;
    };
    state.language_box =
        field("settings_scroller.general_settings_pane.9089a73112", state.language_variable, language_names);
    state.theme_box =
        field("settings_scroller.general_settings_pane.682f961a07", state.theme_variable, theme_labels);
    state.notice = ui.create("ttk::label", body, "notice", {{"-text", ""}, {"-style", "Notice.TLabel"}});
    state.notice.pack({{"-anchor", "w"}, {"-pady", "12 0"}, {"-fill", "x"}});
    State* raw = state_.get();
    // Tk sends this event when the user picks a value, not when the variable is written, so
    // show_outcome does not trigger another change.
    state.language_box.bind("<<ComboboxSelected>>", [raw](const CallArgs&) {
        raw->language_chosen();
        return false;
    });
    state.theme_box.bind("<<ComboboxSelected>>", [raw](const CallArgs&) {
        raw->theme_chosen();
        return false;
    });
    // Has to follow the creation of the boxes, since a missing language box would end the polling
    // at once.
    state.check_job();
    // The pending timer holds a plain pointer to the state, so it is cancelled before this last
    // handler lets the state go.
    ui.tk().on_destroy(state.scroller.frame().path(), [keep = state_] { keep->job_timer.cancel(); });
}

const Widget& GeneralSettingsPane::frame() const {
    return state_->scroller.frame();
}
const Widget& GeneralSettingsPane::language_box() const {
    return state_->language_box;
}
const Widget& GeneralSettingsPane::theme_box() const {
    return state_->theme_box;
}
const Variable& GeneralSettingsPane::theme_variable() const {
    return state_->theme_variable;
}
const Widget& GeneralSettingsPane::notice() const {
    return state_->notice;
}

// The model is fixed once the pane is built, so refresh can expect a button for each view. Actions
// therefore have to be registered before the model is passed in. The transparent comparison of the
// map allows lookup by string_view.
struct ToolsSettingsPane::State {
    State(Ui& owner, const Widget& parent, ToolsSettingsModel tools, std::function<ToolState()> read_state)
        : ui(&owner), model(std::move(tools)), state(std::move(read_state)), scroller(owner, parent) {}

    Ui* ui;
    ToolsSettingsModel model;
    std::function<ToolState()> state;
    SettingsScroller scroller;
    std::map<std::string, Widget, std::less<>> buttons;
    Timer timer;

    // Hidden buttons are taken out of the grid but not destroyed, and their row and padding come
    // back with the bare "grid" call.
    void refresh() {
        const ToolState now = state();
        for (const auto& view : model.evaluate(now)) {
            const Widget& button = buttons.at(view.key);
            if (view.shown) {
                ui->tk().call({"grid", button.path()});
            } else {
                ui->tk().call({"grid", "remove", button.path()});
            }
            button.call("state", {view.enabled ? "!disabled" : "disabled"});
        }
    }

    void tick() {
        if (!scroller.frame().exists()) return;
        refresh();
        timer = ui->tk().after(TOOLS_CHECK_MS, [this] { tick(); });
    }
};

ToolsSettingsPane::ToolsSettingsPane(Ui& ui, const Widget& parent, ToolsSettingsModel model,
                                     std::function<ToolState()> state)
    : state_(std::make_shared<State>(ui, parent, std::move(model), std::move(state))) {
    State& pane = *state_;
    const Widget& body = pane.scroller.body();
    page_title(ui, body, tools_caption());
    const Widget list = ui.create("ttk::frame", body, "actions");
    list.pack({{"-anchor", "w"}, {"-fill", "x"}});
    State* raw = state_.get();
    int row = 0;
    // Hidden actions are part of the evaluation too, so they get a button and a row now and can
    // appear later without moving the others.
    for (const auto& view : pane.model.evaluate(pane.state())) {
        const Widget button =
            ui.create("ttk::button", list, "tool",
                      {{"-text", view.caption},
                       {"-command", [raw, key = view.key] { raw->model.run(key, raw->state()); }}});
        button.grid({{"-row", row++}, {"-column", 0}, {"-sticky", "w"}, {"-pady", "0 6"}});
        pane.buttons.emplace(view.key, button);
    }
    // The first tick runs at once, so the buttons have their proper state before the constructor
    // returns.
    pane.tick();
    ui.tk().on_destroy(pane.scroller.frame().path(), [keep = state_] { keep->timer.cancel(); });
}

const Widget& ToolsSettingsPane::frame() const {
    return state_->scroller.frame();
}

// Also finds the button of an action that is hidden at the moment.
Widget ToolsSettingsPane::button(std::string_view key) const {
    const auto found = state_->buttons.find(key);
    return found == state_->buttons.end() ? Widget() : found->second;
}

// Applies a change of state without waiting for the next tick, and leaves the timer running.
void ToolsSettingsPane::refresh() {
    state_->refresh();
}

}  // namespace bf::ui
