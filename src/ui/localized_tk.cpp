/*
 * Builds Tk widgets whose texts follow the interface language. Options pass through Ui::Impl,
 * which converts them to Tcl words and keeps the messages among them in a record for each widget
 * path. On a language change Ui::rerender() first renders the variables and then the records again
 * from these sources. A record goes when its widget is destroyed, and callbacks hold the Ui
 * weakly, so a late one finds nothing to do. Distances are scaled for the display before they
 * reach Tk.
 */
#include "ui/localized_tk.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/app_paths.h"
#include "app/branding.h"
#include "core/i18n.h"
#include "ui/display_scaling.h"
#include "ui/ui_fonts.h"

namespace bf::ui {

// A Tcl variable with the text it was set from. `shown` is the string last written by this code,
// so a different value in Tcl means that the user or a widget has changed it since.
struct VariableState {
    std::weak_ptr<Ui> ui;
    TkSession* tk = nullptr;
    std::string name;
    Text source = std::string();
    std::string shown;
    // An opaque variable holds the canonical form of its text instead of the rendered one, so its
    // value stays the same in every language.
    bool opaque = false;
    std::vector<Text> choices;
    // Runs parallel to `choices`: the element at index i is the rendering of the choice at index
    // i.
    std::vector<std::string> shown_choices;

    ~VariableState() {
        // The raw session pointer is used only while the Ui lives. The error is caught below
        // because an exception leaving a destructor would end the program.
        if (!ui.lock()) return;
        try {
            tk->call({"unset", "-nocomplain", name});
        } catch (const TclError&) {
            // The interpreter is shutting down; the variable goes with it.
        }
    }
};

namespace {

// Messages given to these options are kept for a language change; other options are rendered once,
// when they are set.
const std::set<std::string, std::less<>> TRANSLATABLE = {"-text", "-label", "-values"};
// Tk compares these values with the linked variable as strings, so on check and radio buttons they
// are passed in canonical form.
const std::set<std::string, std::less<>> CHOICE_VALUES = {"-onvalue", "-offvalue", "-value"};
const std::vector<std::string> CONFIGURE_DISTANCES = {"-padx", "-pady", "-padding"};
const std::vector<std::string> LAYOUT_DISTANCES = {"-padx", "-pady", "-ipadx", "-ipady"};
const std::vector<std::string> STYLE_DISTANCES = {"-padding", "-rowheight", "-arrowsize", "-sashthickness"};
const std::vector<int> ICON_SIZES = {16, 24, 32, 48, 64, 128, 256};
constexpr std::string_view STRIPE_TAG = "bf_stripe";

bool is_message(const Text& text) {
    return std::holds_alternative<core::Message>(text.value());
}

bool holds_message(const OptionValue& value) {
    if (value.kind() == OptionValue::Kind::text) return is_message(value.text());
    if (value.kind() != OptionValue::Kind::list) return false;
    // One message is enough, because Tk takes the list as a whole and its elements have to be
    // rendered again together.
    return std::any_of(value.list().begin(), value.list().end(), is_message);
}

std::string shown(const Text& text) {
    return core::render(text);
}

Word list_word(const std::vector<Text>& texts) {
    std::vector<std::string> elements;
    elements.reserve(texts.size());
    for (const auto& text : texts) elements.push_back(shown(text));
    // Passing a real list keeps a text with spaces as one element.
    return Word::list(elements);
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_choice_type(std::string_view type) {
    // Matching the end covers both the classic and the themed type, such as "checkbutton" and
    // "ttk::checkbutton".
    return ends_with(type, "checkbutton") || ends_with(type, "radiobutton");
}

std::string shown_variable_value(const VariableState& state) {
    return state.opaque ? state.source.canonical() : shown(state.source);
}

void render_choices(VariableState& state) {
    state.shown_choices.clear();
    for (const auto& choice : state.choices) state.shown_choices.push_back(shown(choice));
}

constexpr std::size_t NO_CHOICE = static_cast<std::size_t>(-1);

std::size_t shown_choice_index(const VariableState& state, const std::string& current) {
    // When two choices render to the same string, the first one is taken.
    const auto found = std::find(state.shown_choices.begin(), state.shown_choices.end(), current);
    if (found == state.shown_choices.end()) return NO_CHOICE;
    return static_cast<std::size_t>(found - state.shown_choices.begin());
}

std::optional<std::string> current_value(const VariableState& state) {
    try {
        return state.tk->call({"set", state.name});
    } catch (const TclError&) {
        return std::nullopt;
    }
}

void write_value(VariableState& state, const std::string& text) {
    state.tk->call({"set", state.name, text});
}

// The order matters: the current value is looked up among the old renderings before they are
// replaced. If the choices read "Yes" and "No" and the variable holds "No", index 1 is found
// first, and then the new rendering of choice 1 is written.
void rerender_variable(VariableState& state) {
    if (state.opaque) return;
    const auto current = current_value(state);
    const std::size_t choice = current ? shown_choice_index(state, *current) : NO_CHOICE;
    render_choices(state);
    if (choice != NO_CHOICE) {
        state.source = state.choices[choice];
        state.shown = state.shown_choices[choice];
        write_value(state, state.shown);
    } else if (current && *current == state.shown) {
        // Reached only when the value is still the one written last. Text typed by the user
        // matches neither a choice nor `shown` and is left as it is.
        state.shown = shown_variable_value(state);
        write_value(state, state.shown);
    }
}

}  // namespace

struct Ui::Impl {
    struct Row {
        Text text = std::string();
        std::map<std::string, Text> cells;
    };
    struct Piece {
        Text text;
        std::vector<std::string> tags;
    };
    // Holds what is needed to render one widget again. Fields that do not fit the widget's kind
    // stay empty, so rerender_record() can run all its steps on any record.
    struct Record {
        // The name passed to Ui::create(), or the Tk class for a widget first met by its path.
        std::string type;
        Surface surface = Surface::none;
        std::map<std::string, OptionValue, std::less<>> texts;
        // These pointers keep linked variables alive as long as the widget. Without them, dropping
        // the last Variable handle would unset the Tcl variable under the widget.
        std::vector<std::shared_ptr<VariableState>> variables;
        std::optional<Text> title;
        Timer show_timer;
        // Keyed by the entry's position in the menu, so the keys have to be shifted when entries
        // are removed.
        std::map<int, std::map<std::string, OptionValue, std::less<>>> menu_items;
        std::map<std::string, Text> canvas_items;
        std::vector<Piece> pieces;
        std::vector<std::string> columns;
        std::map<std::string, Text> headings;
        std::map<std::string, Row> rows;
        std::map<std::string, Text> tabs;
        Timer restripe;
    };

    explicit Impl(TkSession& session) : tk(session) {}

    TkSession& tk;
    std::weak_ptr<Ui> self;
    // A std::map keeps references to a record valid while others are added or erased, so a method
    // can hold one across further calls.
    std::map<std::string, Record, std::less<>> records;
    // Weak, because the handles and the records own the variables; rerender() drops the expired
    // entries.
    std::vector<std::weak_ptr<VariableState>> variables;
    // No value means that loading has not been tried; an empty list means that it failed and is
    // not tried again.
    std::optional<std::vector<std::string>> icons;
    std::uint64_t variable_counter = 0;
    SurfacePainter painter;

    void set_surface(const std::string& path, Surface surface) {
        Record& target = record(path);
        target.surface = surface;
        // The surface is stored above even when there is no painter yet, so plain_widgets() can
        // list the widget for painting later.
        if (!painter || surface == Surface::none) return;
        try {
            painter(tk, {path, target.type, surface});
        } catch (const TclError&) {
            // A widget on its way out keeps its colours.
        }
    }

    // A widget that did not come from Ui::create(), such as the root, gets its record on first
    // use. Tk is asked for the class before anything is stored, so a path that does not exist
    // raises an error and leaves no record behind.
    Record& record(const std::string& path) {
        auto found = records.find(path);
        if (found != records.end()) return found->second;
        Record fresh;
        fresh.type = tk.call({"winfo", "class", path});
        auto& added = records.emplace(path, std::move(fresh)).first->second;
        track(path);
        return added;
    }

    void track(const std::string& path) {
        // The hook is held by the session, not by the Ui, hence the weak pointer.
        tk.on_destroy(path, [weak = self, path] {
            if (const auto ui = weak.lock()) ui->impl_->records.erase(path);
        });
    }

    Record& add_record(const std::string& path, std::string type, Surface surface = Surface::none) {
        Record fresh;
        fresh.type = std::move(type);
        fresh.surface = surface;
        // A record left under the same path is replaced, so a new widget does not inherit the
        // texts of an old one.
        auto& added = records.insert_or_assign(path, std::move(fresh)).first->second;
        track(path);
        return added;
    }

    Word word(const std::string& owner, const Option& option, bool opaque_values) {
        const OptionValue& value = option.value;
        switch (value.kind()) {
            case OptionValue::Kind::list:
                return list_word(value.list());
            case OptionValue::Kind::command:
                return tk.command([command = value.command()](const CallArgs&) { command(); }, owner);
            case OptionValue::Kind::variable:
                // Linking a variable to a check or radio button makes it opaque for good, so that
                // it holds the same canonical form as the button's own values.
                if (opaque_values) Variable(value.variable()).make_opaque();
                return value.variable()->name;
            case OptionValue::Kind::text:
                break;
        }
        // Only the choice values are canonical; the label of the same button is still rendered in
        // the current language.
        if (opaque_values && CHOICE_VALUES.count(option.name) != 0) return value.text().canonical();
        return shown(value.text());
    }

    Words words(const std::string& owner, const Options& options, bool opaque_values) {
        Words result;
        for (const auto& option : options) {
            result.emplace_back(option.name);
            result.push_back(word(owner, option, opaque_values));
        }
        return result;
    }

    // Runs `head` followed by the converted options; commands are owned by
    // `owner`.
    std::string run(Words head, const std::string& owner, const Options& options, bool opaque_values) {
        const Words converted = words(owner, options, opaque_values);
        head.insert(head.end(), converted.begin(), converted.end());
        return tk.call(head);
    }

    static void remember(std::map<std::string, OptionValue, std::less<>>& into, const Options& options) {
        for (const auto& option : options) {
            if (TRANSLATABLE.count(option.name) == 0) continue;
            if (holds_message(option.value)) {
                into.insert_or_assign(option.name, option.value);
            } else {
                // A plain string has replaced the message. If the entry stayed, the next language
                // change would bring the old message back.
                into.erase(option.name);
            }
        }
    }

    static void keep_variables(Record& record, const Options& options) {
        for (const auto& option : options) {
            if (option.value.kind() == OptionValue::Kind::variable)
                record.variables.push_back(option.value.variable());
        }
    }

    // Tells the variable of a combobox which texts it can show, so that a picked one is known as a
    // choice after a language change. Both options have to be in the same call, since the variable
    // is looked for only among these options.
    static void link_choices(const Options& options) {
        const auto values = std::find_if(options.begin(), options.end(), [](const Option& o) {
            return o.name == "-values" && o.value.kind() == OptionValue::Kind::list;
        });
        const auto variable = std::find_if(options.begin(), options.end(), [](const Option& o) {
            return o.name == "-textvariable" && o.value.kind() == OptionValue::Kind::variable;
        });
        if (values == options.end() || variable == options.end()) return;
        Variable(variable->value.variable()).set_choices(values->value.list());
    }

    // Applies options to an existing widget and remembers their sources.
    void apply(const std::string& path, const Options& options) {
        Record& target = record(path);
        run({path, "configure"}, path, options, is_choice_type(target.type));
        // The sources are stored only after Tk has accepted the options; if the call above throws,
        // the former ones stay in force.
        remember(target.texts, options);
        keep_variables(target, options);
        if (ends_with(target.type, "combobox")) link_choices(options);
    }

    void apply_icon(const std::string& path) {
        const auto& photos = icon_photos();
        if (photos.empty()) return;
        Words call_words{"wm", "iconphoto", path};
        call_words.insert(call_words.end(), photos.begin(), photos.end());
        tk.call(call_words);
    }

    const std::vector<std::string>& icon_photos() {
        if (icons) return *icons;
        icons.emplace();
        try {
            const auto branding = app::resource_root() / "branding";
            for (int size : ICON_SIZES) icons->push_back(tk.create_photo(app::photo_logo(size, branding)));
        } catch (const std::exception&) {
            // Windows work without an icon when the brand images are missing.
            icons->clear();
        }
        return *icons;
    }

    void restripe(const std::string& path) {
        // This runs as an idle task, and the table may have been destroyed in the meantime.
        if (!tk.exists(path)) return;
        const auto items = tk.call_list({path, "children", ""});
        std::vector<std::string> odd;
        // Takes every second top-level row: of five rows, those at index 1 and 3 get the tag.
        for (std::size_t i = 1; i < items.size(); i += 2) odd.push_back(items[i]);
        // Without named items the tag is removed from all rows. This is needed because an
        // insertion or removal turns odd rows into even ones.
        tk.call({path, "tag", "remove", STRIPE_TAG});
        if (!odd.empty()) tk.call({path, "tag", "add", STRIPE_TAG, Word::list(odd)});
    }

    void schedule_restripe(const std::string& path) {
        Record& target = record(path);
        // One pass is enough for many changes in a row: filling a table with a thousand rows
        // restripes it once.
        if (target.restripe.pending()) return;
        target.restripe = tk.when_idle([weak = self, path] {
            if (const auto ui = weak.lock()) ui->impl_->restripe(path);
        });
    }

    void rerender_options(const std::string& path, const Record& target) {
        if (target.texts.empty()) return;
        Options options;
        // None of the remembered options is a distance, so they go to Tk without being scaled
        // again.
        for (const auto& [name, value] : target.texts) options.push_back({name, value});
        run({path, "configure"}, path, options, is_choice_type(target.type));
    }

    void rerender_menu(const std::string& path, const Record& target) {
        for (const auto& [index, texts] : target.menu_items) {
            Options options;
            for (const auto& [name, value] : texts) options.push_back({name, value});
            run({path, "entryconfigure", index}, path, options, true);
        }
    }

    void rerender_canvas(const std::string& path, Record& target) {
        for (auto item = target.canvas_items.begin(); item != target.canvas_items.end();) {
            // Tk answers with an empty string for an item that no longer exists, and its source is
            // dropped then.
            if (tk.call({path, "type", item->first}).empty()) {
                item = target.canvas_items.erase(item);
                continue;
            }
            tk.call({path, "itemconfigure", item->first, "-text", shown(item->second)});
            ++item;
        }
    }

    // Writes the whole document again from its pieces. Only a read-only document is rebuilt,
    // because doing so in an editable one would discard what the user typed.
    void rebuild_document(const std::string& path, const Record& target) {
        if (target.pieces.empty() || tk.call({path, "cget", "-state"}) != "disabled") return;
        const std::string top = tk.call({path, "index", "@0,0"});
        // A disabled text widget ignores inserts and deletes, even those made by the program.
        tk.call({path, "configure", "-state", "normal"});
        tk.call({path, "delete", "1.0", "end"});
        for (const auto& piece : target.pieces) {
            tk.call({path, "insert", "end", shown(piece.text), Word::list(piece.tags)});
        }
        tk.call({path, "configure", "-state", "disabled"});
        // The index looks like "12.7", line and character. Only the line is restored, as "12.0",
        // because the character position means nothing in the translated line.
        tk.call({path, "yview", top.substr(0, top.find('.')) + ".0"});
    }

    void rerender_table(const std::string& path, Record& target) {
        for (const auto& [column, heading] : target.headings) {
            tk.call({path, "heading", column, "-text", shown(heading)});
        }
        for (auto row = target.rows.begin(); row != target.rows.end();) {
            if (tk.call({path, "exists", row->first}) != "1") {
                row = target.rows.erase(row);
                continue;
            }
            // -values replaces all cells of the row at once, so plain cells have to be written
            // along with the translated ones.
            tk.call({path, "item", row->first, "-text", shown(row->second.text), "-values",
                     row_values(target, row->second)});
            ++row;
        }
    }

    static Word row_values(const Record& target, const Row& row) {
        std::vector<Text> values;
        for (const auto& column : target.columns) {
            const auto cell = row.cells.find(column);
            // A missing cell becomes an empty string, or the later values would move to the left.
            // With columns a, b and c and only a and c known, the list is a's value, an empty
            // string and c's value.
            values.push_back(cell != row.cells.end() ? cell->second : Text(std::string()));
        }
        return list_word(values);
    }

    void rerender_tabs(const std::string& path, Record& target) {
        for (auto tab = target.tabs.begin(); tab != target.tabs.end();) {
            // Asking for the tab of a destroyed page would raise an error and end the work on this
            // notebook.
            if (!tk.exists(tab->first)) {
                tab = target.tabs.erase(tab);
                continue;
            }
            tk.call({path, "tab", tab->first, "-text", shown(tab->second)});
            ++tab;
        }
    }

    // A TclError in one step skips the remaining steps for this widget; Ui::rerender() catches it
    // and goes on with the next record.
    void rerender_record(const std::string& path, Record& target) {
        rerender_options(path, target);
        if (target.title) tk.call({"wm", "title", path, shown(*target.title)});
        rerender_menu(path, target);
        rerender_canvas(path, target);
        rebuild_document(path, target);
        rerender_table(path, target);
        rerender_tabs(path, target);
    }
};

TkSession& Widget::tk() const {
    return ui_->tk();
}

bool Widget::exists() const {
    // A default-made Widget has no Ui and counts as not existing.
    return ui_ != nullptr && tk().exists(path_);
}

void Widget::configure(const Options& options) const {
    // Distances are scaled on each call, while cget() returns what Tk holds. A distance read there
    // and passed back here would be scaled twice.
    ui_->impl_->apply(path_, scale_options(options, factor(tk(), path_), CONFIGURE_DISTANCES));
}

std::string Widget::cget(std::string_view option) const {
    return tk().call({path_, "cget", option});
}

// Returns the message behind an option, and nothing for a plain string, a list or a widget without
// a record. The lookup goes to the map directly, so that asking does not create a record.
std::optional<Text> Widget::source(std::string_view option) const {
    const auto& records = ui_->impl_->records;
    const auto found = records.find(path_);
    if (found == records.end()) return std::nullopt;
    const auto text = found->second.texts.find(option);
    if (text == found->second.texts.end() || text->second.kind() != OptionValue::Kind::text)
        return std::nullopt;
    return text->second.text();
}

std::string Widget::call(std::string_view subcommand, Words arguments) const {
    arguments.insert(arguments.begin(), {Word(path_), Word(subcommand)});
    return tk().call(arguments);
}

void Widget::pack(const Options& options) const {
    ui_->impl_->run({"pack", path_}, path_, scale_options(options, factor(tk(), path_), LAYOUT_DISTANCES),
                    false);
}

void Widget::grid(const Options& options) const {
    ui_->impl_->run({"grid", path_}, path_, scale_options(options, factor(tk(), path_), LAYOUT_DISTANCES),
                    false);
}

void Widget::bind(std::string_view sequence, EventHandler handler, const std::vector<std::string>& fields,
                  bool add) const {
    tk().bind(path_, sequence, std::move(handler), fields, path_, add);
}

void Widget::destroy() const {
    if (exists()) tk().call({"destroy", path_});
}

// The source, the shown string and the Tcl value change together; get() relies on this to tell a
// user's change from a value set here.
void Variable::set(const Text& value) {
    state_->source = value;
    state_->shown = shown_variable_value(*state_);
    write_value(*state_, state_->shown);
}

// Prefers a source over the visible string: first a matching choice, then the text last set if the
// value is unchanged. Anything else, such as a path typed by the user, comes back as a plain
// string.
Text Variable::get() const {
    const auto current = current_value(*state_);
    if (!current) return state_->source;
    if (const std::size_t choice = shown_choice_index(*state_, *current); choice != NO_CHOICE) {
        return state_->choices[choice];
    }
    if (*current == state_->shown) return state_->source;
    return *current;
}

std::string Variable::shown() const {
    return current_value(*state_).value_or(std::string());
}

const std::string& Variable::name() const {
    return state_->name;
}

void Variable::set_choices(std::vector<Text> choices) {
    // The value in Tcl is not touched; if it already equals one of the renderings, it counts as
    // that choice from now on.
    state_->choices = std::move(choices);
    render_choices(*state_);
}

void Variable::make_opaque() {
    // Linking the variable to a second button must not write the source again, as that would undo
    // a choice the user has made since.
    if (state_->opaque) return;
    state_->opaque = true;
    state_->shown = shown_variable_value(*state_);
    write_value(*state_, state_->shown);
}

void Window::set_title(const Text& title) const {
    ui_->impl_->record(path_).title = title;
    tk().call({"wm", "title", path_, shown(title)});
}

void Window::set_geometry(std::string_view design_geometry) const {
    tk().call({"wm", "geometry", path_, geometry(tk(), path_, design_geometry)});
}

void Window::set_min_size(int width, int height) const {
    const auto [scaled_width, scaled_height] =
        scale_min_size(width, height, factor(tk(), path_), screen_size(tk(), path_));
    tk().call({"wm", "minsize", path_, scaled_width, scaled_height});
}

void Window::make_transient(const Widget& master) const {
    tk().call({"wm", "transient", path_, master.path()});
    ui_->impl_->apply_icon(path_);
}

void Window::show() const {
    // The window is shown right now, so the delayed showing set up by Ui::window() is no longer
    // needed.
    ui_->impl_->record(path_).show_timer.cancel();
    tk().call({"wm", "deiconify", path_});
}

void Window::hide() const {
    // Without this, a window hidden right after its creation would be shown again by the pending
    // timer.
    ui_->impl_->record(path_).show_timer.cancel();
    tk().call({"wm", "withdraw", path_});
}

void Menu::add(std::string_view type, const Options& options) const {
    const bool opaque = type == "checkbutton" || type == "radiobutton";
    ui_->impl_->run({path_, "add", type}, path_, options, opaque);
    // The new entry is the last one, so "end" gives the index under which its texts are kept.
    const int index = std::stoi(tk().call({path_, "index", "end"}));
    auto& record = ui_->impl_->record(path_);
    Ui::Impl::remember(record.menu_items[index], options);
    Ui::Impl::keep_variables(record, options);
}

void Menu::entryconfigure(int index, const Options& options) const {
    // The entry's type is not looked up, so a variable or choice value is treated as that of a
    // check or radio entry. Labels are rendered as usual.
    ui_->impl_->run({path_, "entryconfigure", index}, path_, options, true);
    auto& record = ui_->impl_->record(path_);
    Ui::Impl::remember(record.menu_items[index], options);
    Ui::Impl::keep_variables(record, options);
}

// Both ends are included. Removing 1 to 2 from the entries 0 to 4 keeps 0 and moves 3 and 4 to 1
// and 2; the remembered texts move the same way, or a language change would label the wrong
// entries.
void Menu::remove(int first, int last) const {
    tk().call({path_, "delete", first, last});
    auto& items = ui_->impl_->record(path_).menu_items;
    std::map<int, std::map<std::string, OptionValue, std::less<>>> shifted;
    const int removed = last - first + 1;
    for (auto& [index, texts] : items) {
        if (index < first) {
            shifted.emplace(index, std::move(texts));
        } else if (index > last) {
            shifted.emplace(index - removed, std::move(texts));
        }
    }
    items = std::move(shifted);
}

std::string Canvas::create(std::string_view type, const std::vector<double>& coordinates,
                           const Options& options) const {
    Words head{path_, "create", type};
    for (double coordinate : coordinates) head.emplace_back(coordinate);
    const std::string id = ui_->impl_->run(std::move(head), path_, options, false);
    for (const auto& option : options) {
        if (option.name == "-text" && option.value.kind() == OptionValue::Kind::text &&
            is_message(option.value.text())) {
            // The item's own id is the key, which Tk does not reuse within a canvas.
            ui_->impl_->record(path_).canvas_items.insert_or_assign(id, option.value.text());
        }
    }
    return id;
}

void Canvas::itemconfigure(std::string_view item, const Options& options) const {
    // Without options Tk would take the command as a query.
    if (options.empty()) return;
    ui_->impl_->run({path_, "itemconfigure", item}, path_, options, false);
    auto& items = ui_->impl_->record(path_).canvas_items;
    for (const auto& option : options) {
        if (option.name != "-text" || option.value.kind() != OptionValue::Kind::text) continue;
        // `item` can be a tag that covers several items, while the sources are kept per id, so
        // each match is updated.
        for (const auto& id : tk().call_list({path_, "find", "withtag", item})) {
            if (is_message(option.value.text())) {
                items.insert_or_assign(id, option.value.text());
            } else {
                items.erase(id);
            }
        }
    }
}

void Canvas::remove(std::string_view item) const {
    auto& items = ui_->impl_->record(path_).canvas_items;
    // The ids have to be collected before the deletion, after which the tag no longer matches
    // anything.
    for (const auto& id : tk().call_list({path_, "find", "withtag", item})) items.erase(id);
    tk().call({path_, "delete", item});
}

void Document::insert(const Text& piece, const std::vector<std::string>& tags) const {
    // A disabled text widget ignores insertions, so the state is lifted for the moment and then
    // put back as it was.
    const bool read_only = cget("-state") == "disabled";
    if (read_only) tk().call({path_, "configure", "-state", "normal"});
    tk().call({path_, "insert", "end", shown(piece), Word::list(tags)});
    if (read_only) tk().call({path_, "configure", "-state", "disabled"});
    // Plain pieces are kept too, because a rebuild starts from an empty document and needs all of
    // them in order.
    ui_->impl_->record(path_).pieces.push_back({piece, tags});
}

void Document::clear() const {
    const bool read_only = cget("-state") == "disabled";
    if (read_only) tk().call({path_, "configure", "-state", "normal"});
    tk().call({path_, "delete", "1.0", "end"});
    if (read_only) tk().call({path_, "configure", "-state", "disabled"});
    // Otherwise the next language change would write the removed text back into a read-only
    // document.
    ui_->impl_->record(path_).pieces.clear();
}

// The state also decides about translation: a document that is writable when the language changes
// keeps its text.
void Document::set_read_only(bool read_only) const {
    tk().call({path_, "configure", "-state", read_only ? "disabled" : "normal"});
}

void Table::heading(std::string_view column, const Options& options) const {
    ui_->impl_->run({path_, "heading", column}, path_, options, false);
    auto& headings = ui_->impl_->record(path_).headings;
    for (const auto& option : options) {
        if (option.name != "-text" || option.value.kind() != OptionValue::Kind::text) continue;
        if (is_message(option.value.text())) {
            headings.insert_or_assign(std::string(column), option.value.text());
        } else {
            headings.erase(std::string(column));
        }
    }
}

std::string Table::insert(std::string_view parent, const Text& text, const std::vector<Text>& values,
                          const std::string& id) const {
    // Tk reads "-id" only directly after the index.
    Words call_words{path_, "insert", parent, "end"};
    if (!id.empty()) {
        call_words.emplace_back("-id");
        call_words.emplace_back(id);
    }
    call_words.insert(call_words.end(), {"-text", shown(text), "-values", list_word(values)});
    const std::string item = tk().call(call_words);
    auto& record = ui_->impl_->record(path_);
    Ui::Impl::Row row{text, {}};
    // Values are matched to columns by position. Surplus values are not remembered, and columns
    // without a value have no cell in the record.
    for (std::size_t i = 0; i < values.size() && i < record.columns.size(); ++i) {
        row.cells.insert_or_assign(record.columns[i], values[i]);
    }
    record.rows.insert_or_assign(item, std::move(row));
    ui_->impl_->schedule_restripe(path_);
    return item;
}

void Table::set(std::string_view item, std::string_view column, const Text& value) const {
    tk().call({path_, "set", item, column, shown(value)});
    ui_->impl_->record(path_).rows[std::string(item)].cells.insert_or_assign(std::string(column), value);
}

// The remembered source comes first, so a message is returned as a message and not as its current
// rendering. Tk is asked only about rows without a record.
Text Table::item_text(std::string_view item) const {
    const auto& rows = ui_->impl_->record(path_).rows;
    const auto row = rows.find(std::string(item));
    if (row != rows.end()) return row->second.text;
    return tk().call({path_, "item", item, "-text"});
}

Text Table::cell(std::string_view item, std::string_view column) const {
    const auto& rows = ui_->impl_->record(path_).rows;
    if (const auto row = rows.find(std::string(item)); row != rows.end()) {
        if (const auto found = row->second.cells.find(std::string(column));
            found != row->second.cells.end()) {
            return found->second;
        }
    }
    // Called without a value, Tk's "set" returns the cell's current string.
    return tk().call({path_, "set", item, column});
}

void Table::remove(const std::vector<std::string>& items) const {
    tk().call({path_, "delete", Word::list(items)});
    auto& rows = ui_->impl_->record(path_).rows;
    // Deleting a row in Tk also deletes its descendants, which `items` need not name. Each
    // remembered row is therefore checked against Tk.
    for (auto row = rows.begin(); row != rows.end();) {
        row = tk().call({path_, "exists", row->first}) == "1" ? std::next(row) : rows.erase(row);
    }
    ui_->impl_->schedule_restripe(path_);
}

void Table::clear() const {
    remove(children());
}

std::vector<std::string> Table::children(std::string_view parent) const {
    return tk().call_list({path_, "children", parent});
}

void Notebook::add(const Widget& page, const Options& options) const {
    ui_->impl_->run({path_, "add", page.path()}, path_, options, false);
    for (const auto& option : options) {
        if (option.name == "-text" && option.value.kind() == OptionValue::Kind::text &&
            is_message(option.value.text())) {
            ui_->impl_->record(path_).tabs.insert_or_assign(page.path(), option.value.text());
        }
    }
}

void Notebook::tab(const Widget& page, const Options& options) const {
    // Without options the Tk command would only report the tab's settings.
    if (options.empty()) return;
    ui_->impl_->run({path_, "tab", page.path()}, path_, options, false);
    auto& tabs = ui_->impl_->record(path_).tabs;
    for (const auto& option : options) {
        if (option.name != "-text" || option.value.kind() != OptionValue::Kind::text) continue;
        if (is_message(option.value.text())) {
            tabs.insert_or_assign(page.path(), option.value.text());
        } else {
            tabs.erase(page.path());
        }
    }
}

void Notebook::select(const Widget& page) const {
    tk().call({path_, "select", page.path()});
}

Ui::Ui(TkSession& tk) : impl_(std::make_unique<Impl>(tk)) {}

Ui::~Ui() = default;

std::shared_ptr<Ui> Ui::create(TkSession& tk) {
    std::shared_ptr<Ui> ui(new Ui(tk));
    // Variables and destroy hooks copy this pointer, so it has to be set before the first widget
    // is made; with an empty one they would take the Ui as gone.
    ui->impl_->self = ui;
    install_fonts(tk);
    core::subscribe(ui, &Ui::rerender);
    return ui;
}

TkSession& Ui::tk() const {
    return impl_->tk;
}

Widget Ui::root() {
    return Widget(*this, ".");
}

Widget Ui::create(std::string_view type, const Widget& parent, std::string_view stem,
                  const Options& options) {
    const std::string path = tk().new_path(parent.path(), stem);
    // The widget does not exist yet, so the scale factor is taken from its parent.
    const Options scaled = scale_options(options, factor(tk(), parent.path()));
    Options creation;
    Options commands;
    for (const auto& option : scaled) {
        (option.value.kind() == OptionValue::Kind::command ? commands : creation).push_back(option);
    }
    impl_->run({type, path}, path, creation, is_choice_type(type));
    // The record is added only after Tk has made the widget, so a failed creation leaves none
    // behind.
    Impl::Record& record = impl_->add_record(path, std::string(type));
    Impl::remember(record.texts, creation);
    Impl::keep_variables(record, creation);
    if (ends_with(type, "combobox")) Impl::link_choices(creation);
    // The options are already scaled, and apply() does not scale them again as Widget::configure()
    // would.
    if (!commands.empty()) impl_->apply(path, commands);
    return Widget(*this, path);
}

Variable Ui::variable(const Text& initial) {
    auto state = std::make_shared<VariableState>();
    state->ui = impl_->self;
    state->tk = &tk();
    // The counter only grows, so a variable that is unset late cannot take a newer one with it.
    state->name = "::bf::var" + std::to_string(++impl_->variable_counter);
    impl_->variables.push_back(state);
    Variable variable(state);
    variable.set(initial);
    return variable;
}

Window Ui::window(const WindowOptions& options) {
    const std::string path = tk().new_path(".", "window");
    tk().call({"toplevel", path});
    // The window is hidden at once, so its title, size and colours are set before it can be seen.
    tk().call({"wm", "withdraw", path});
    Impl::Record& record = impl_->add_record(path, "toplevel");
    impl_->set_surface(path, Surface::window);
    Window window(*this, path);
    window.set_title(options.title);
    if (!options.geometry.empty()) window.set_geometry(options.geometry);
    if (options.min_size) window.set_min_size(options.min_size->first, options.min_size->second);
    impl_->apply_icon(path);
    if (!options.initially_hidden) {
        // The timer fires only when control is back in the event loop, which gives the caller time
        // to fill the window first. The window may be gone by then, hence the check.
        record.show_timer = tk().after(0, [&session = tk(), path] {
            if (session.exists(path)) session.call({"wm", "deiconify", path});
        });
    }
    return window;
}

Menu Ui::menu(const Widget& parent, const Options& options) {
    // Without a tear-off line the first entry has index 0, which code that addresses entries by
    // number counts on. The caller's options follow the defaults, and for a repeated option Tk
    // uses the last one.
    Options with_defaults{{"-tearoff", 0}};
    with_defaults.insert(with_defaults.end(), options.begin(), options.end());
    const Widget widget = create("menu", parent, "menu", with_defaults);
    impl_->set_surface(widget.path(), Surface::panel);
    return Menu(*this, widget.path());
}

Canvas Ui::canvas(const Widget& parent, const Options& options) {
    Options with_defaults{{"-highlightthickness", 0}, {"-borderwidth", 0}};
    with_defaults.insert(with_defaults.end(), options.begin(), options.end());
    const Widget widget = create("canvas", parent, "canvas", with_defaults);
    impl_->set_surface(widget.path(), Surface::panel);
    return Canvas(*this, widget.path());
}

Document Ui::document(const Widget& parent, const Options& options) {
    Options with_defaults{{"-font", "BfMono"}, {"-relief", "flat"}, {"-highlightthickness", 0}};
    with_defaults.insert(with_defaults.end(), options.begin(), options.end());
    const Widget widget = create("text", parent, "text", with_defaults);
    impl_->set_surface(widget.path(), Surface::panel);
    return Document(*this, widget.path());
}

Table Ui::table(const Widget& parent, const std::vector<std::string>& columns, const Options& options) {
    // The column names become plain texts, not messages: they are identifiers that stay the same
    // in every language, and only the headings are translated.
    std::vector<Text> column_words(columns.begin(), columns.end());
    Options with_columns{{"-columns", column_words}};
    with_columns.insert(with_columns.end(), options.begin(), options.end());
    const Widget widget = create("ttk::treeview", parent, "table", with_columns);
    // Has to be set before the first insert, which uses it to match values to columns.
    impl_->record(widget.path()).columns = columns;
    impl_->set_surface(widget.path(), Surface::panel);
    return Table(*this, widget.path());
}

Notebook Ui::notebook(const Widget& parent, const Options& options) {
    return Notebook(*this, create("ttk::notebook", parent, "notebook", options).path());
}

void Ui::style_configure(std::string_view style, const Options& options) {
    // A style belongs to no single widget, so its distances are scaled by the root window's
    // factor.
    impl_->run({"ttk::style", "configure", style}, ".",
               scale_options(options, factor(tk(), "."), STYLE_DISTANCES), false);
}

const std::vector<std::string>& Ui::icon_photos() {
    return impl_->icon_photos();
}

void Ui::install_window_icons() {
    const auto& photos = icon_photos();
    if (photos.empty()) return;
    // With -default the icon also serves toplevels created later, not only the root.
    Words call_words{"wm", "iconphoto", ".", "-default"};
    call_words.insert(call_words.end(), photos.begin(), photos.end());
    tk().call(call_words);
}

void Ui::set_surface(const Widget& widget, Surface surface) {
    impl_->set_surface(widget.path(), surface);
}

void Ui::set_surface_painter(SurfacePainter painter) {
    // Widgets that already exist are not painted by this call; plain_widgets() lists them for that
    // purpose.
    impl_->painter = std::move(painter);
}

std::vector<PlainWidget> Ui::plain_widgets() const {
    std::vector<PlainWidget> widgets;
    for (const auto& [path, record] : impl_->records) {
        if (record.surface != Surface::none) widgets.push_back({path, record.type, record.surface});
    }
    return widgets;
}

void Ui::rerender() {
    auto& variables = impl_->variables;
    variables.erase(std::remove_if(variables.begin(), variables.end(),
                                   [](const std::weak_ptr<VariableState>& weak) { return weak.expired(); }),
                    variables.end());
    // Works on a copy, because writing a variable can run code that adds another one and moves the
    // vector's contents.
    for (const auto& weak : std::vector<std::weak_ptr<VariableState>>(variables)) {
        if (const auto state = weak.lock()) {
            try {
                rerender_variable(*state);
            } catch (const TclError&) {
                // A variable of a window being destroyed.
            }
        }
    }
    // The paths are copied and each record is looked up again, because the Tcl calls below can
    // lead to records being erased while the loop runs.
    std::vector<std::string> paths;
    for (const auto& [path, record] : impl_->records) paths.push_back(path);
    for (const auto& path : paths) {
        const auto found = impl_->records.find(path);
        if (found == impl_->records.end()) continue;
        if (!tk().exists(path)) {
            impl_->records.erase(found);
            continue;
        }
        try {
            impl_->rerender_record(path, found->second);
        } catch (const TclError&) {
            // A widget destroyed while the language changed is skipped.
        }
    }
}

}  // namespace bf::ui
