// The localised widget layer every window uses instead of raw Tk widgets.
//
// Widgets remember the source values of their translatable options (-text,
// -label, -values, window titles, menu labels, canvas texts, table cells,
// notebook tabs, document pieces) and re-render them in place when the
// language changes; nothing walks the widget tree and destroyed widgets are
// forgotten. Only Message values are translated: paths, entry contents and
// model values are shown as they stand. Distances given at creation and in
// layout calls are 96-DPI design units and are scaled to the screen.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/tk_bridge.h"
#include "ui/widget_options.h"

namespace bf::ui {

class Ui;

// A Tk text variable holding a source value.
class Variable {
public:
    Variable() = default;
    // Remembers the source and shows its rendering (the canonical text in
    // opaque mode).
    void set(const Text& value);
    // The last value set while its rendering is still shown; for a variable
    // with a choice list, the choice whose rendering is shown; otherwise the
    // text shown (what the user typed).
    Text get() const;
    std::string shown() const;
    const std::string& name() const;
    // The choices of a drop-down: a shown choice maps back to its source.
    void set_choices(std::vector<Text> choices);
    // For check boxes, radio buttons and menu items: the value is kept as
    // canonical text and never rendered.
    void make_opaque();
    operator OptionValue() const { return OptionValue(state_); }

private:
    friend class Ui;
    explicit Variable(std::shared_ptr<VariableState> state) : state_(std::move(state)) {}
    std::shared_ptr<VariableState> state_;
};

class Widget {
public:
    Widget() = default;
    Widget(Ui& ui, std::string path) : ui_(&ui), path_(std::move(path)) {}

    Ui& ui() const { return *ui_; }
    TkSession& tk() const;
    const std::string& path() const { return path_; }
    bool exists() const;

    // Translatable options are rendered and remembered; -padx, -pady and
    // -padding are design units; a later -wraplength is in pixels.
    void configure(const Options& options) const;
    std::string cget(std::string_view option) const;
    // The source last given for a translatable option.
    std::optional<Text> source(std::string_view option) const;
    // Runs "<path> <subcommand> <arguments...>".
    std::string call(std::string_view subcommand, Words arguments = {}) const;
    // Geometry managers; -padx, -pady, -ipadx and -ipady are design units.
    void pack(const Options& options = {}) const;
    void grid(const Options& options = {}) const;
    // Replaces the widget's binding for `sequence`, or adds to it.
    void bind(std::string_view sequence, EventHandler handler, const std::vector<std::string>& fields = {},
              bool add = false) const;
    void destroy() const;

protected:
    Ui* ui_ = nullptr;
    std::string path_;
};

struct WindowOptions {
    Text title = std::string();
    // "WxH" in design units, optionally followed by offsets.
    std::string geometry;
    std::optional<std::pair<int, int>> min_size;
    // Left hidden until show() instead of appearing on the next turn of the
    // event loop.
    bool initially_hidden = false;
};

// A secondary top-level window.
class Window : public Widget {
public:
    using Widget::Widget;
    void set_title(const Text& title) const;
    void set_geometry(std::string_view design_geometry) const;
    void set_min_size(int width, int height) const;
    // Transient for `master`; re-applies the icon and keeps a pending show.
    void make_transient(const Widget& master) const;
    void show() const;
    void hide() const;
};

class Menu : public Widget {
public:
    using Widget::Widget;
    // Adds an item ("command", "checkbutton", "radiobutton", "cascade",
    // "separator"); its -label is rendered and re-rendered by index.
    void add(std::string_view type, const Options& options) const;
    void entryconfigure(int index, const Options& options) const;
    void remove(int first, int last) const;
};

class Canvas : public Widget {
public:
    using Widget::Widget;
    // Creates an item; a text item's -text is re-rendered. Returns its id.
    std::string create(std::string_view type, const std::vector<double>& coordinates,
                       const Options& options) const;
    void itemconfigure(std::string_view item, const Options& options) const;
    // Deletes the items with this id or tag and forgets them.
    void remove(std::string_view item) const;
};

// A text widget built from remembered pieces. A read-only document is
// rebuilt from its pieces on a language change, keeping its scroll
// position.
class Document : public Widget {
public:
    using Widget::Widget;
    void insert(const Text& piece, const std::vector<std::string>& tags = {}) const;
    void clear() const;
    void set_read_only(bool read_only) const;
};

// A ttk::treeview with striped rows.
class Table : public Widget {
public:
    using Widget::Widget;
    void heading(std::string_view column, const Options& options) const;
    // Returns the item id (`id` when given).
    std::string insert(std::string_view parent, const Text& text, const std::vector<Text>& values,
                       const std::string& id = {}) const;
    void set(std::string_view item, std::string_view column, const Text& value) const;
    // Sources: a cell that was given a Message gives that Message back.
    Text item_text(std::string_view item) const;
    Text cell(std::string_view item, std::string_view column) const;
    void remove(const std::vector<std::string>& items) const;
    void clear() const;
    std::vector<std::string> children(std::string_view parent = {}) const;
};

class Notebook : public Widget {
public:
    using Widget::Widget;
    void add(const Widget& page, const Options& options) const;
    void tab(const Widget& page, const Options& options) const;
    void select(const Widget& page) const;
};

// Which colour role paints a widget that ttk does not style (tables get
// their stripe colour).
enum class Surface { window, panel, preview, none };

struct PlainWidget {
    std::string path;
    std::string type;
    Surface surface = Surface::none;
};

class Ui : public std::enable_shared_from_this<Ui> {
public:
    // The layer of one Tk session; it re-renders on every language change
    // for as long as it lives. It must not outlive the session.
    static std::shared_ptr<Ui> create(TkSession& tk);
    ~Ui();

    TkSession& tk() const;
    Widget root();

    // Creates a widget of a Tk class ("ttk::label", "text", ...) below
    // `parent`, with translatable and design-unit options handled.
    Widget create(std::string_view type, const Widget& parent, std::string_view stem,
                  const Options& options = {});
    Variable variable(const Text& initial = std::string());
    Window window(const WindowOptions& options);
    Menu menu(const Widget& parent, const Options& options = {});
    Canvas canvas(const Widget& parent, const Options& options = {});
    Document document(const Widget& parent, const Options& options = {});
    Table table(const Widget& parent, const std::vector<std::string>& columns, const Options& options = {});
    Notebook notebook(const Widget& parent, const Options& options = {});
    // ttk style settings; -padding, -rowheight, -arrowsize and
    // -sashthickness are design units.
    void style_configure(std::string_view style, const Options& options);

    // The photo images of the application icon; none when the branding
    // folder cannot be read.
    const std::vector<std::string>& icon_photos();
    // Makes the icon the default of every window.
    void install_window_icons();
    void set_surface(const Widget& widget, Surface surface);
    // Paints a plain widget when it gets its surface, so that windows made
    // after the theme was applied match it; the theme installs it.
    using SurfacePainter = std::function<void(TkSession&, const PlainWidget&)>;
    void set_surface_painter(SurfacePainter painter);
    // Widgets outside ttk's styling (windows, texts, canvases, menus) and
    // tables, whose row stripes are a tag colour.
    std::vector<PlainWidget> plain_widgets() const;

    // Re-renders every live adapter from its sources.
    void rerender();

    struct Impl;

private:
    friend class Widget;
    friend class Variable;
    friend class Window;
    friend class Menu;
    friend class Canvas;
    friend class Document;
    friend class Table;
    friend class Notebook;
    explicit Ui(TkSession& tk);
    std::unique_ptr<Impl> impl_;
};

}  // namespace bf::ui
