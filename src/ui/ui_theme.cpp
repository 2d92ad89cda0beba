/*
 * Resolves the chosen theme mode to a light or dark palette and paints the Tk interface with it.
 * The desktop's preference comes from helper programs that can be slow, so SystemThemeWatcher runs
 * its reader on a thread of its own and keeps the last answer under a mutex.
 * ThemeController::apply() loads the stored mode, combines it with that answer, sets the ttk
 * styles and the option database, repaints the existing plain widgets and then calls the
 * listeners. It also starts the timer for poll(), which applies again when the mode is "system"
 * and the watcher's value has changed. Nothing is painted or polled before the first apply().
 */
#include "ui/ui_theme.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "base/subprocess.h"
#include "core/preferences.h"
#include "ui/choice_indicators.h"
#include "ui/localized_tk.h"

namespace bf::ui {

// The state shared between the watcher's thread and its readers. `mutex` guards `stopping` and
// `value`; `reader` and `interval` are set before the thread starts and are not changed
// afterwards, so run() uses them without the lock. `value` is light until the first read has
// finished.
struct SystemThemeWatcher::Impl {
    Reader reader;
    std::chrono::milliseconds interval{};
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::string value = std::string(THEME_LIGHT);
    std::thread thread;

    // Reads at once, then again after each interval, until `stopping` is set. The lock is held
    // except while the reader runs, so current() and the destructor can get in during a slow read.
    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            lock.unlock();
            std::string read = std::string(THEME_LIGHT);
            try {
                read = reader();
            } catch (...) {
                // An unreadable preference counts as light, like a missing one.
            }
            lock.lock();
            // Readers of `value` can count on it being exactly light or dark: an empty or unknown
            // answer is stored as light.
            value = read == THEME_DARK ? std::string(THEME_DARK) : std::string(THEME_LIGHT);
            // The predicate is checked before waiting, so a stop requested during the read ends
            // the loop without another interval. It also keeps a spurious wake-up from causing an
            // early read.
            wake.wait_for(lock, interval, [this] { return stopping; });
        }
    }
};

namespace {

// The colours are assigned by position, so their order must match the fields of Palette. Inserting
// a field there without a value at the same place in both tables shifts the colours after it to
// the wrong roles.
constexpr Palette LIGHT{"#F7F7F5", "#FFFFFF", "#F0F0EE", "#E7E7E5", "#272727", "#676764", "#D5D5D1",
                        "#FFFFFF", "#F7F7F6", "#AC161E", "#90151C", "#FFFFFF", "#E5E5E2", "#242424",
                        "#A0A09C", "#EFEFED", "#535353", "#F2EFEA", "#514744", "#E2E2DF", "#E8E8E6",
                        "#AC161E", "#E5E5E2", "#DADAD6", "#232323", "#BBBBB8", "#CECAC6", "#AC161E"};
constexpr Palette DARK{"#202020", "#262626", "#2C2C2C", "#383838", "#F1F1F0", "#B0B0AE", "#454545",
                       "#292929", "#2A2A2A", "#FED38F", "#EAC27F", "#252525", "#414141", "#F7F7F5",
                       "#858585", "#171717", "#DEDEDC", "#302F2C", "#E9E5DA", "#393939", "#383838",
                       "#FED38F", "#3C3C3C", "#454545", "#F7F7F5", "#656157", "#4E4A44", "#D8B276"};

// This limit applies to one helper run. A desktop read that tries both helpers can therefore take
// about four seconds.
constexpr std::chrono::milliseconds HELPER_TIMEOUT{2000};
// How often the interface compares the watcher's last value with the applied theme. It starts no
// helper; the desktop is read at the watcher's own interval.
constexpr int POLL_MS = 500;
constexpr std::string_view MARKER_IMAGE = "bf_marker";

std::mutex& watcher_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Lets system_theme() find the watcher constructed last without being handed one. The pointer is
// weak so that this global does not keep a destroyed watcher's state alive; access it only under
// watcher_mutex().
std::weak_ptr<SystemThemeWatcher::Impl>& newest_watcher() {
    static std::weak_ptr<SystemThemeWatcher::Impl> watcher;
    return watcher;
}

bool known_mode(std::string_view mode) {
    return mode == THEME_SYSTEM || mode == THEME_LIGHT || mode == THEME_DARK;
}

// Returns the helper's standard output, or nothing when it cannot be run or does not succeed.
// Failures are folded into one empty result so that the caller can go on to the next source.
std::optional<std::string> run_helper(const std::vector<std::string>& argv) {
    base::SubprocessOptions options;
    // Both helpers talk to the user's session, so they need the variables that locate its bus,
    // runtime directory and installed schemas.
    options.inherit_env = {"PATH",          "HOME",   "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                           "XDG_DATA_DIRS", "DISPLAY"};
    options.timeout = HELPER_TIMEOUT;
    options.output_cap = 4096;
    try {
        const auto result = base::run_subprocess(argv, options);
        if (!result.ok()) return std::nullopt;
        return result.out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Accepts either a non-empty bus address or the conventional socket in the runtime directory: with
// XDG_RUNTIME_DIR=/run/user/1000 it looks for /run/user/1000/bus.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // With an error code, exists() reports an unreadable path as false instead of throwing.
    std::error_code ignored;
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// An empty result means "no answer", not "light"; read_desktop_theme() then asks gsettings.
std::optional<std::string> portal_theme() {
    // Without a known session bus gdbus would try to start one.
    if (!session_bus_known()) return std::nullopt;
    const auto output =
        run_helper({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                    "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.portal.Settings.Read",
                    "org.freedesktop.appearance", "color-scheme"});
    return output ? parse_portal_color_scheme(*output) : std::nullopt;
}

std::optional<std::string> gsettings_theme() {
    const auto output = run_helper({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"});
    return output ? parse_gsettings_color_scheme(*output) : std::nullopt;
}

// A word that Tk reads as a list: the elements joined by blanks. Only used
// for our own fixed colour and state names.
Word states(std::initializer_list<std::string_view> elements) {
    std::vector<std::string> list;
    for (auto element : elements) list.emplace_back(element);
    return Word::list(list);
}

// Sets the colours of one option by widget state. Tk takes the first state that matches, so with
// several pairs the order is the priority, and a mapped value wins over the one from
// style_configure().
void style_map(TkSession& tk, std::string_view style, std::string_view option, Word state_colours) {
    tk.call({"ttk::style", "map", style, option, std::move(state_colours)});
}

// Expects "#RRGGBB" and reads two hex digits at offsets 1, 3 and 5: "#AC161E" gives 172, 22 and
// 30, with alpha fixed at 255. A colour name or the short "#RGB" form would fail in substr() or
// stoi() or give wrong channels.
base::RgbaImage solid_image(std::string_view colour, int width, int height) {
    base::RgbaImage image{width, height, {}};
    const auto channel = [&](std::size_t offset) {
        return static_cast<std::uint8_t>(std::stoi(std::string(colour.substr(offset, 2)), nullptr, 16));
    };
    for (int i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), {channel(1), channel(3), channel(5), 255});
    }
    return image;
}

// Builds the coloured strip at the left edge of the active task and section buttons. A ttk element
// belongs to the theme in use when it is created, so "clam" must be selected before this runs.
void install_marker(TkSession& tk, const Palette& palette) {
    const auto images = tk.call_list({"image", "names"});
    // The image's existence also stands for the element's. Both are created once, because Tk
    // rejects a second element of the same name in a theme.
    if (std::find(images.begin(), images.end(), MARKER_IMAGE) == images.end()) {
        tk.call({"image", "create", "photo", MARKER_IMAGE});
        tk.call({"ttk::style", "element", "create", "Bf.marker", "image", MARKER_IMAGE, "-border", 1,
                 "-sticky", "ns"});
    }
    // This runs on each call: the element keeps referring to the same image, so replacing its
    // pixels is enough to change the marker's colour.
    tk.put_photo(std::string(MARKER_IMAGE), solid_image(palette.active_mark, 3, 3));
    // The marker comes first among the border's children and takes its strip on the left; focus
    // ring, padding and label share what remains. "-sticky ns" stretches the small image to the
    // button's height.
    const std::string marked_layout =
        "Button.border -sticky nswe -border 1 -children {Bf.marker -side left -sticky ns Button.focus "
        "-sticky nswe "
        "-children {Button.padding -sticky nswe -children {Button.label -sticky nswe}}}";
    tk.call({"ttk::style", "layout", "ActiveTask.TButton", marked_layout});
    tk.call({"ttk::style", "layout", "ActiveSection.TButton", marked_layout});
}

// The style "." is the root that the others fall back to, so the functions after this one state
// only what differs from it.
void style_base(Ui& ui, const Palette& p) {
    ui.style_configure(".", {{"-background", p.bg},
                             {"-foreground", p.text},
                             {"-font", "BfText"},
                             {"-bordercolor", p.border},
                             {"-darkcolor", p.surface},
                             {"-lightcolor", p.surface},
                             {"-troughcolor", p.surface},
                             {"-fieldbackground", p.input},
                             {"-selectbackground", p.selection},
                             {"-selectforeground", p.selection_text},
                             {"-insertcolor", p.text},
                             {"-focuscolor", p.active_mark}});
    style_map(ui.tk(), ".", "-foreground", states({"disabled", p.disabled}));
    ui.style_configure("TFrame", {{"-background", p.bg}});
    ui.style_configure("Panel.TFrame", {{"-background", p.panel}});
    ui.style_configure("Sidebar.TFrame", {{"-background", p.surface}});
    ui.style_configure("Preview.TFrame", {{"-background", p.preview}});
    ui.style_configure(
        "Card.TFrame",
        {{"-background", p.surface}, {"-borderwidth", 1}, {"-relief", "solid"}, {"-bordercolor", p.border}});
    ui.style_configure("TSeparator", {{"-background", p.separator}});
    ui.style_configure("TLabelframe", {{"-background", p.bg}, {"-bordercolor", p.border}});
    ui.style_configure("TLabelframe.Label", {{"-background", p.bg}, {"-foreground", p.text}});
}

// A dotted name inherits from the part after the dot: "Title.TLabel" sets just its font and takes
// both colours from "TLabel". Labels that lie on a panel or card must therefore name that
// background themselves.
void style_labels(Ui& ui, const Palette& p) {
    ui.style_configure("TLabel", {{"-background", p.bg}, {"-foreground", p.text}});
    ui.style_configure("Muted.TLabel", {{"-foreground", p.muted}});
    ui.style_configure("Notice.TLabel", {{"-foreground", p.accent}});
    ui.style_configure("Title.TLabel", {{"-font", "BfTitle"}});
    ui.style_configure("Heading.TLabel", {{"-font", "BfHeading"}});
    ui.style_configure("EmptyTitle.TLabel", {{"-font", "BfTitle"}, {"-background", p.panel}});
    ui.style_configure(
        "EmptyHint.TLabel",
        {{"-font", "BfHint"}, {"-foreground", p.muted}, {"-background", p.panel}, {"-padding", "5 8"}});
    ui.style_configure(
        "Recommend.TLabel",
        {{"-background", p.recommend}, {"-foreground", p.recommend_text}, {"-padding", "10 8"}});
    ui.style_configure("Hint.TLabel", {{"-background", p.surface},
                                       {"-foreground", p.text},
                                       {"-padding", 10},
                                       {"-relief", "solid"},
                                       {"-borderwidth", 1},
                                       {"-bordercolor", p.border}});
    ui.style_configure("Preview.TLabel", {{"-background", p.preview}, {"-foreground", p.preview_text}});
    ui.style_configure("CardCount.TLabel", {{"-font", "BfCardCount"}, {"-background", p.surface}});
    ui.style_configure("CardCountCompact.TLabel",
                       {{"-font", "BfCardCountCompact"}, {"-background", p.surface}});
    ui.style_configure("CardTitle.TLabel", {{"-font", "BfBold"}, {"-background", p.surface}});
    ui.style_configure("CardHint.TLabel",
                       {{"-font", "BfSmall"}, {"-foreground", p.muted}, {"-background", p.surface}});
}

// Configures a button style and its colour under the pointer. The two bevel colours follow the
// background, otherwise an edge in the resting colour would show on hover. Passing the resting
// background as `hover` gives a button that does not react, as the active tabs do.
void style_button(Ui& ui, std::string_view style, const Options& options, std::string_view hover) {
    ui.style_configure(style, options);
    for (const char* option : {"-background", "-lightcolor", "-darkcolor"}) {
        style_map(ui.tk(), style, option, states({"pressed", hover, "active", hover}));
    }
}

void style_buttons(Ui& ui, const Palette& p) {
    // The options shared by the flat buttons. Bevel colours equal to the background hide clam's
    // raised edge.
    const auto plain = [&](std::string_view background, std::string_view padding) -> Options {
        return {{"-background", background}, {"-foreground", p.text},    {"-bordercolor", p.border},
                {"-lightcolor", background}, {"-darkcolor", background}, {"-padding", padding},
                {"-relief", "flat"},         {"-font", "BfText"}};
    };
    style_button(ui, "TButton", plain(p.surface, "11 7"), p.surface_hover);
    style_map(ui.tk(), "TButton", "-foreground", states({"disabled", p.disabled}));
    style_button(ui, "Accent.TButton",
                 {{"-background", p.action_surface},
                  {"-foreground", p.action_text},
                  {"-bordercolor", p.action_border},
                  {"-lightcolor", p.action_surface},
                  {"-darkcolor", p.action_surface},
                  {"-padding", "13 7"},
                  {"-font", "BfBold"}},
                 p.action_hover);
    style_button(ui, "Task.TButton", plain(p.surface, "12 10"), p.surface_hover);
    Options active = plain(p.active_surface, "12 10");
    // plain() has already set a font, so this is a second "-font" in the same list and relies on
    // the later value winning. The appended tab colours below work the same way.
    active.push_back({"-font", "BfBold"});
    style_button(ui, "ActiveTask.TButton", active, p.active_surface);
    style_button(ui, "Section.TButton", plain(p.surface, "12 10"), p.surface_hover);
    style_button(ui, "ActiveSection.TButton", active, p.active_surface);
    Options tab = plain(p.bg, "10 8");
    tab.push_back({"-foreground", p.muted});
    style_button(ui, "ResultTab.TButton", tab, p.surface_hover);
    Options active_tab = plain(p.active_surface, "10 8");
    active_tab.push_back({"-font", "BfBold"});
    active_tab.push_back({"-bordercolor", p.tab_border});
    style_button(ui, "ActiveResultTab.TButton", active_tab, p.active_surface);
    // Names no colours of its own: the resting ones come from "TButton", and only the hover map is
    // set here.
    style_button(ui, "Info.TButton", {{"-font", "BfSymbol"}, {"-padding", "6 3"}, {"-width", 2}},
                 p.surface_hover);
}

void style_fields(Ui& ui, const Palette& p) {
    ui.style_configure("TEntry", {{"-fieldbackground", p.input},
                                  {"-foreground", p.text},
                                  {"-insertcolor", p.text},
                                  {"-padding", "7 5"}});
    ui.style_configure("TCombobox", {{"-fieldbackground", p.input},
                                     {"-foreground", p.text},
                                     {"-background", p.surface},
                                     {"-arrowcolor", p.text},
                                     {"-padding", 4},
                                     {"-arrowsize", 18}});
    for (const char* style : {"TEntry", "TCombobox"}) {
        style_map(ui.tk(), style, "-bordercolor", states({"focus", p.active_mark}));
        style_map(ui.tk(), style, "-lightcolor", states({"focus", p.active_mark}));
        // Clam maps its own field colour for read-only comboboxes, and a map beats a configured
        // value. Without this entry they would not get the palette's input colour.
        style_map(ui.tk(), style, "-fieldbackground", states({"readonly", p.input, "disabled", p.surface}));
    }
    // "disabled" stands first so that a combobox that is both disabled and read-only is greyed
    // out.
    style_map(ui.tk(), "TCombobox", "-foreground", states({"disabled", p.disabled, "readonly", p.text}));
    // Tk selects the text of a read-only combobox after a choice. Giving the selection the field's
    // own colours, here and in the next line, keeps the value from looking highlighted.
    style_map(ui.tk(), "TCombobox", "-selectbackground", states({"readonly", p.input}));
    style_map(ui.tk(), "TCombobox", "-selectforeground", states({"readonly", p.text}));
    ui.style_configure("TCheckbutton", {{"-background", p.bg}, {"-foreground", p.text}, {"-padding", "6 5"}});
    ui.style_configure("TRadiobutton", {{"-background", p.bg}, {"-foreground", p.text}, {"-padding", "6 5"}});
    for (const char* style : {"TCheckbutton", "TRadiobutton"}) {
        // Keeps the background unchanged under the pointer, where the theme's map could otherwise
        // show a lighter box.
        style_map(ui.tk(), style, "-background", states({"active", p.bg}));
    }
    ui.style_configure("Choice.TCheckbutton", {{"-font", "BfChoice"}, {"-padding", "8 7"}});
    ui.style_configure("Choice.TRadiobutton", {{"-font", "BfChoice"}, {"-padding", "8 7"}});
}

void style_tables_and_bars(Ui& ui, const Palette& p) {
    // "-fieldbackground" colours the area below the last row, so it matches the rows. The row
    // height is in pixels and does not follow the font size by itself.
    ui.style_configure("Treeview", {{"-background", p.panel},
                                    {"-fieldbackground", p.panel},
                                    {"-foreground", p.text},
                                    {"-bordercolor", p.border},
                                    {"-rowheight", 32},
                                    {"-font", "BfText"}});
    style_map(ui.tk(), "Treeview", "-background", states({"selected", p.selection}));
    style_map(ui.tk(), "Treeview", "-foreground", states({"selected", p.selection_text}));
    ui.style_configure("Treeview.Heading", {{"-background", p.surface},
                                            {"-foreground", p.muted},
                                            {"-padding", "8 8"},
                                            {"-relief", "flat"},
                                            {"-font", "BfText"}});
    style_map(ui.tk(), "Treeview.Heading", "-background", states({"active", p.surface_hover}));
    ui.style_configure("Horizontal.TProgressbar", {{"-background", p.progress},
                                                   {"-troughcolor", p.surface},
                                                   {"-bordercolor", p.surface},
                                                   {"-lightcolor", p.progress},
                                                   {"-darkcolor", p.progress},
                                                   {"-thickness", 5}});
    // Changes the thickness alone; the colours come from "Horizontal.TProgressbar" through the
    // name.
    ui.style_configure("Estimate.Horizontal.TProgressbar", {{"-thickness", 3}});
    ui.style_configure("TScrollbar", {{"-background", p.surface},
                                      {"-troughcolor", p.bg},
                                      {"-bordercolor", p.border},
                                      {"-lightcolor", p.surface},
                                      {"-darkcolor", p.surface},
                                      {"-arrowcolor", p.muted}});
    style_map(ui.tk(), "TScrollbar", "-background", states({"active", p.surface_hover}));
    ui.style_configure("TPanedwindow", {{"-background", p.border}});
    ui.style_configure("Sash", {{"-sashthickness", 4}, {"-gripcount", 0}, {"-background", p.border}});
    ui.style_configure("TNotebook", {{"-background", p.bg}, {"-bordercolor", p.border}, {"-tabmargins", 0}});
    ui.style_configure("TNotebook.Tab",
                       {{"-background", p.surface}, {"-foreground", p.muted}, {"-padding", "10 4"}});
    style_map(ui.tk(), "TNotebook.Tab", "-background", states({"selected", p.active_surface}));
    style_map(ui.tk(), "TNotebook.Tab", "-foreground", states({"selected", p.text}));
    ui.style_configure("Plain.TNotebook", {{"-background", p.bg},
                                           {"-borderwidth", 0},
                                           {"-tabmargins", 0},
                                           {"-bordercolor", p.bg},
                                           {"-lightcolor", p.bg},
                                           {"-darkcolor", p.bg}});
    // A layout of one element that does not exist: the tabs take no room.
    ui.tk().call({"ttk::style", "layout", "Plain.TNotebook.Tab", "null"});
}

// Without a priority Tk uses its highest level, and among equal matches the latest entry wins.
// Adding the same pattern again after a theme change therefore overrides the old colour.
void add_option(TkSession& tk, std::string_view pattern, std::string_view value) {
    tk.call({"option", "add", pattern, value});
}

// Classic Tk widgets (menus, texts, the drop-down lists of comboboxes)
// created later read their colours from the option database.
void set_option_database(TkSession& tk, const Palette& p) {
    add_option(tk, "*Toplevel.background", p.bg);
    add_option(tk, "*Menu.background", p.panel);
    add_option(tk, "*Menu.foreground", p.text);
    add_option(tk, "*Menu.activeBackground", p.selection);
    add_option(tk, "*Menu.activeForeground", p.selection_text);
    add_option(tk, "*Menu.disabledForeground", p.disabled);
    add_option(tk, "*Text.background", p.panel);
    add_option(tk, "*Text.foreground", p.text);
    add_option(tk, "*Canvas.background", p.panel);
    add_option(tk, "*TCombobox*Listbox.background", p.input);
    add_option(tk, "*TCombobox*Listbox.foreground", p.text);
    add_option(tk, "*TCombobox*Listbox.selectBackground", p.selection);
    add_option(tk, "*TCombobox*Listbox.selectForeground", p.selection_text);
}

// The switch has no default, so a compiler can warn when a new Surface value is not handled.
// Window and none both end at the window background.
std::string_view surface_colour(Surface surface, const Palette& p) {
    switch (surface) {
        case Surface::panel:
            return p.panel;
        case Surface::preview:
            return p.preview;
        case Surface::window:
        case Surface::none:
            break;
    }
    return p.bg;
}

// Tk rejects an option that a widget type does not know, so each type gets its own list and
// unknown types get only "-background". A listbox ignores its surface and uses the input colour,
// like the field it drops from.
Words recolour_words(const PlainWidget& widget, const Palette& p) {
    const std::string_view background = surface_colour(widget.surface, p);
    if (widget.type == "text") {
        return {"-background",
                background,
                "-foreground",
                p.text,
                "-insertbackground",
                p.text,
                "-selectbackground",
                p.selection,
                "-selectforeground",
                p.selection_text,
                "-inactiveselectbackground",
                p.selection};
    }
    if (widget.type == "menu") {
        return {"-background",         background,  "-foreground",       p.text,
                "-activebackground",   p.selection, "-activeforeground", p.selection_text,
                "-disabledforeground", p.disabled,  "-selectcolor",      p.text};
    }
    if (widget.type == "listbox") {
        return {"-background",       p.input,     "-foreground",       p.text,
                "-selectbackground", p.selection, "-selectforeground", p.selection_text};
    }
    return {"-background", background};
}

// A ttk treeview takes its colours from its style, and "configure" would reject "-background".
// Only the stripe tag is stored in the widget itself and has to be repainted here.
void paint_surface(TkSession& tk, const PlainWidget& widget, const Palette& p) {
    if (widget.type == "ttk::treeview") {
        tk.call({widget.path, "tag", "configure", "bf_stripe", "-background", p.stripe});
        return;
    }
    Words call_words{widget.path, "configure"};
    const Words options = recolour_words(widget, p);
    call_words.insert(call_words.end(), options.begin(), options.end());
    tk.call(call_words);
}

// The drop-down list of a combobox is made by Tk the first time it opens
// and reads the option database only then: lists that exist already are
// recoloured where they are (".../popdown.f.l"), once per theme change.
void recolour_drop_down_lists(TkSession& tk, const std::string& path, const Palette& p) {
    constexpr std::string_view LIST_SUFFIX = ".popdown.f.l";
    for (const std::string& child : tk.call_list({"winfo", "children", path})) {
        // The length check keeps the subtraction from wrapping around for short paths. A match
        // looks like ".form.mode.popdown.f.l".
        if (child.size() > LIST_SUFFIX.size() &&
            std::string_view(child).substr(child.size() - LIST_SUFFIX.size()) == LIST_SUFFIX) {
            paint_surface(tk, {child, "listbox", Surface::none}, p);
        }
        recolour_drop_down_lists(tk, child, p);
    }
}

void recolour_plain_widgets(Ui& ui, const Palette& p) {
    TkSession& tk = ui.tk();
    tk.call({".", "configure", "-background", p.bg});
    try {
        recolour_drop_down_lists(tk, ".", p);
    } catch (const TclError&) {
        // A window on its way out is skipped; its lists go with it.
    }
    // Each widget has its own try block, so one that is being destroyed does not stop the others
    // from being painted.
    for (const auto& widget : ui.plain_widgets()) {
        try {
            paint_surface(tk, widget, p);
        } catch (const TclError&) {
            // A widget on its way out is skipped.
        }
    }
    // The painter captures a copy of the palette, so it does not depend on the reference passed
    // in. Each theme change installs a new one; otherwise it would go on painting in the old
    // colours.
    ui.set_surface_painter(
        [p](TkSession& session, const PlainWidget& widget) { paint_surface(session, widget, p); });
}

}  // namespace

// Names and values are paired by hand, so a colour added to Palette needs a line here as well.
std::vector<std::pair<std::string_view, std::string_view>> palette_roles(const Palette& p) {
    return {{"bg", p.bg},
            {"panel", p.panel},
            {"surface", p.surface},
            {"surface_hover", p.surface_hover},
            {"text", p.text},
            {"muted", p.muted},
            {"border", p.border},
            {"input", p.input},
            {"stripe", p.stripe},
            {"accent", p.accent},
            {"accent_hover", p.accent_hover},
            {"accent_text", p.accent_text},
            {"selection", p.selection},
            {"selection_text", p.selection_text},
            {"disabled", p.disabled},
            {"preview", p.preview},
            {"preview_text", p.preview_text},
            {"recommend", p.recommend},
            {"recommend_text", p.recommend_text},
            {"separator", p.separator},
            {"active_surface", p.active_surface},
            {"active_mark", p.active_mark},
            {"action_surface", p.action_surface},
            {"action_hover", p.action_hover},
            {"action_text", p.action_text},
            {"action_border", p.action_border},
            {"tab_border", p.tab_border},
            {"progress", p.progress}};
}

// There is no entry for "system": resolve a mode with effective_theme() before looking it up.
const std::map<std::string, Palette, std::less<>>& palettes() {
    static const std::map<std::string, Palette, std::less<>> all = {{std::string(THEME_LIGHT), LIGHT},
                                                                    {std::string(THEME_DARK), DARK}};
    return all;
}

std::vector<std::pair<core::Message, std::string>> theme_options() {
    return {{core::msg("ui_theme.theme_options.29e4a4bd7a"), std::string(THEME_SYSTEM)},
            {core::msg("ui_theme.theme_options.f0cd3a6033"), std::string(THEME_LIGHT)},
            {core::msg("ui_theme.theme_options.1eecfcaa7b"), std::string(THEME_DARK)}};
}

// Inverts theme_options(), so the labels are defined in one place.
std::map<std::string, core::Message, std::less<>> theme_names() {
    std::map<std::string, core::Message, std::less<>> names;
    for (auto& [label, mode] : theme_options()) names.emplace(mode, label);
    return names;
}

// A missing key, a value that is not a string and an unknown mode all give "system": {"theme": 3}
// and {"theme": "blue"} are treated like an absent setting.
std::string load_theme(const std::filesystem::path& settings_path) {
    const base::Json settings = core::read_settings(settings_path);
    const auto found = settings.find("theme");
    if (found == settings.end() || !found->is_string()) return std::string(THEME_SYSTEM);
    const auto mode = found->get<std::string>();
    return known_mode(mode) ? mode : std::string(THEME_SYSTEM);
}

// The mode is checked before the settings are touched, so an unknown one throws and leaves the
// stored choice as it was.
void store_theme(const std::filesystem::path& settings_path, std::string_view mode) {
    if (!known_mode(mode)) throw UnknownTheme(core::msg("ui_theme.store_theme.5aadcb997a"));
    core::update_settings(settings_path, base::Json{{"theme", std::string(mode)}});
}

// An explicit light or dark selection wins over the desktop. Otherwise only an exact dark answer
// gives dark: ("system", "") becomes light.
std::string effective_theme(std::string_view selection, std::string_view system) {
    if (selection == THEME_LIGHT || selection == THEME_DARK) return std::string(selection);
    return system == THEME_DARK ? std::string(THEME_DARK) : std::string(THEME_LIGHT);
}

// Uses the newest watcher's last value, so it starts no helper and does not wait for one.
std::string effective_theme(std::string_view selection) {
    return effective_theme(selection, system_theme());
}

// gdbus prints the number inside nested variants, for example "(<<uint32 1>>,)". Here 1 is dark
// and 2 is light; 0, which means no preference, gives no answer, so gsettings is asked next. All
// digits are captured, so 12 is not mistaken for 1.
std::optional<std::string> parse_portal_color_scheme(std::string_view output) {
    static const std::regex value(R"(uint32\s+(\d+))");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(output.begin(), output.end(), match, value)) return std::nullopt;
    if (match[1] == "1") return std::string(THEME_DARK);
    if (match[1] == "2") return std::string(THEME_LIGHT);
    return std::nullopt;
}

// gsettings prints the value in single quotes; searching with the quotes matches the whole value
// and not part of another. Unlike the portal's 0, 'default' counts as a definite light.
std::optional<std::string> parse_gsettings_color_scheme(std::string_view output) {
    if (output.find("'prefer-dark'") != std::string_view::npos) return std::string(THEME_DARK);
    if (output.find("'prefer-light'") != std::string_view::npos ||
        output.find("'default'") != std::string_view::npos) {
        return std::string(THEME_LIGHT);
    }
    return std::nullopt;
}

// The first source with an answer decides, and light is the last resort. This can block for two
// helper runs, so call it from the watcher's thread rather than the interface's.
std::string read_desktop_theme() {
    if (const auto theme = portal_theme()) return *theme;
    if (const auto theme = gsettings_theme()) return *theme;
    return std::string(THEME_LIGHT);
}

// Reader and interval must be in place before the thread starts, since run() reads them without
// the lock. A plain pointer is enough for the thread because the destructor joins it before giving
// up impl_.
SystemThemeWatcher::SystemThemeWatcher(Reader reader, std::chrono::milliseconds interval)
    : impl_(std::make_shared<Impl>()) {
    impl_->reader = std::move(reader);
    impl_->interval = interval;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    std::lock_guard lock(watcher_mutex());
    newest_watcher() = impl_;
}

// Waits for the thread to finish, which can take as long as a read that is already running.
SystemThemeWatcher::~SystemThemeWatcher() {
    {
        // Setting the flag under the mutex prevents a lost wake-up between the thread's check and
        // its wait. The block ends before join(), because run() needs this mutex to see the flag
        // and leave.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->thread.join();
}

// Returns a copy of the last finished read and never starts a new one.
std::string SystemThemeWatcher::current() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->value;
}

std::string system_theme() {
    std::shared_ptr<SystemThemeWatcher::Impl> watcher;
    {
        std::lock_guard lock(watcher_mutex());
        // The shared pointer keeps the state alive while its value is read, even if the watcher is
        // destroyed meanwhile. The global mutex is released before the watcher's own is taken, so
        // the two are not held together.
        watcher = newest_watcher().lock();
    }
    if (!watcher) return std::string(THEME_LIGHT);
    std::lock_guard lock(watcher->mutex);
    return watcher->value;
}

// Selecting the theme must come first: ttk stores styles, maps, layouts and elements per theme, so
// anything set earlier would belong to the previous one.
void apply_ttk_palette(Ui& ui, const Palette& palette) {
    ui.tk().call({"ttk::style", "theme", "use", "clam"});
    install_marker(ui.tk(), palette);
    style_base(ui, palette);
    style_labels(ui, palette);
    style_buttons(ui, palette);
    style_fields(ui, palette);
    style_tables_and_bars(ui, palette);
    set_option_database(ui.tk(), palette);
    install_default_choices(ui);
}

// Only stores its arguments; call apply() to paint and to start polling. `ui` is kept by reference
// and must outlive the controller, and the watcher must not be null because apply() and poll() use
// it unchecked.
ThemeController::ThemeController(Ui& ui, std::filesystem::path settings_path,
                                 std::shared_ptr<SystemThemeWatcher> watcher)
    : ui_(ui), settings_path_(std::move(settings_path)), watcher_(std::move(watcher)) {}

// `applied_` is empty before the first apply() and light or dark after it, so the lookup finds an
// entry. The reference points into a static map and stays valid after a theme change.
const Palette& ThemeController::palette() const {
    return palettes().at(applied_.empty() ? std::string(THEME_LIGHT) : applied_);
}

// Listeners run last, when styles and plain widgets already have the new colours, and those whose
// owner is gone are removed first.
void ThemeController::apply() {
    mode_ = load_theme(settings_path_);
    applied_ = effective_theme(mode_, watcher_->current());
    const Palette& chosen = palette();
    apply_ttk_palette(ui_, chosen);
    recolour_plain_widgets(ui_, chosen);
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [](const auto& listener) { return listener.first.expired(); }),
                     listeners_.end());
    // Iterates over a copy, since a listener may register another one and so move the vector's
    // elements. The owner is checked again because an earlier listener may have destroyed it.
    for (const auto& [owner, listener] : decltype(listeners_)(listeners_)) {
        if (owner.lock()) listener(chosen);
    }
    poll_timer_ = ui_.tk().after(POLL_MS, [this] { poll(); });
}

// Stores first, because apply() reads the mode back from the settings. If storing throws, the
// current theme stays in place.
void ThemeController::set_mode(std::string_view mode) {
    store_theme(settings_path_, mode);
    apply();
}

// Registering does not call the listener; it first hears of a palette at the next apply(). The
// weak owner ends the registration, so there is no call to remove it.
void ThemeController::on_applied(std::weak_ptr<void> owner, std::function<void(const Palette&)> listener) {
    listeners_.emplace_back(std::move(owner), std::move(listener));
}

void ThemeController::poll() {
    // Both sides are exactly light or dark, so a plain comparison is enough. With light applied
    // and the watcher now at dark, the next poll repaints; with a fixed mode the difference is
    // ignored, but polling goes on.
    if (mode_ == THEME_SYSTEM && watcher_->current() != applied_) {
        apply();
        // apply() has already set the next timer; going on would start a second one.
        return;
    }
    poll_timer_ = ui_.tk().after(POLL_MS, [this] { poll(); });
}

}  // namespace bf::ui
