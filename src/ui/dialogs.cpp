/*
 * Shows modal message, question and typed-confirmation windows, wraps Tk's own file and folder
 * choosers, and hands files to the desktop's opener. The modal kinds share one pattern: build a
 * ModalDialog on the stack, add the message and rows, add the buttons, then call run(), which
 * processes events until finish() has recorded an answer. The destructor removes the window. File
 * choosers are run by Tk itself and return a path or nothing. Opening a file starts a separate
 * process and does not wait for it.
 */
#include "ui/dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "app/branding.h"
#include "core/i18n.h"
#include "ui/input_aids.h"

// POSIX leaves the declaration of this variable to the program; it passes the current environment
// on to the spawned opener.
extern char** environ;

namespace bf::ui {

core::Message product_title() {
    return core::literal(app::PRODUCT_NAME);
}
namespace {

constexpr int MESSAGE_WRAP_UNITS = 420;

core::Message ok_text() {
    return core::msg("dialogs.show_message.dc0de6b1dc");
}
core::Message cancel_text() {
    return core::msg("dialogs.confirm_typed.8fbe9b75cb");
}

// Returns the names of Tk's stock dialog images. The info case leaves the switch, so it shares the
// final return with a value outside the enumeration.
std::string_view icon_image(MessageKind kind) {
    switch (kind) {
        case MessageKind::warning:
            return "::tk::icons::warning";
        case MessageKind::error:
            return "::tk::icons::error";
        case MessageKind::info:
            break;
    }
    return "::tk::icons::information";
}

// `answer` is the number run() returns when this button is pressed.
struct ButtonSpec {
    core::Message label;
    int answer = 0;
};

// One modal dialog: a window with an icon, a message, optional extra rows
// and a row of buttons; run() returns the answer of the button pressed, or
// `cancel_answer` for Escape and closing the window.
class ModalDialog {
public:
    // Only builds the window and its padded body; run() shows it. Rows are added in between, so
    // that the size is known before the window is placed.
    ModalDialog(Ui& ui, const Widget& parent, const Text& title, int cancel_answer)
        : ui_(ui), parent_(parent), cancel_answer_(cancel_answer) {
        window_ = ui.window({dialog_source(title), {}, std::nullopt, true});
        body_ = ui.create("ttk::frame", window_, "body", {{"-padding", 16}});
        body_.pack({{"-fill", "both"}, {"-expand", 1}});
    }

    // The button commands and bindings point at this object, so the window goes away with it.
    // Copying is disabled, since two objects would then destroy the same window.
    ~ModalDialog() { window_.destroy(); }
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

    const Widget& body() const { return body_; }
    Ui& ui() const { return ui_; }

    void add_message(MessageKind kind, const Text& message) {
        // Naming an image that does not exist would be a Tcl error, so the icon is left out when
        // Tk does not list it. The message stays in column 1 either way.
        const auto images = ui_.tk().call_list({"image", "names"});
        if (std::find(images.begin(), images.end(), icon_image(kind)) != images.end()) {
            ui_.create("ttk::label", body_, "icon", {{"-image", icon_image(kind)}})
                .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "n"}, {"-padx", "0 12"}});
        }
        ui_.create(
               "ttk::label", body_, "message",
               {{"-text", dialog_source(message)}, {"-wraplength", MESSAGE_WRAP_UNITS}, {"-justify", "left"}})
            .grid({{"-row", 0}, {"-column", 1}, {"-sticky", "nw"}});
    }

    // Adds the buttons; the one whose answer is `default_answer` gets the
    // focus and answers Return.
    std::vector<Widget> add_buttons(const std::vector<ButtonSpec>& buttons, int default_answer) {
        const Widget row = ui_.create("ttk::frame", body_, "buttons");
        // Row 10 leaves rows 1 to 9 free for extra content; confirm_typed() uses 1 and 2. Grid
        // rows without content take no space.
        row.grid({{"-row", 10}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "e"}, {"-pady", "16 0"}});
        std::vector<Widget> created;
        for (const auto& spec : buttons) {
            // Copied so that the command keeps its own number after the loop variable is gone.
            const int answer = spec.answer;
            const Widget button =
                ui_.create("ttk::button", row, "button",
                           {{"-text", spec.label}, {"-command", [this, answer] { finish(answer); }}});
            button.pack({{"-side", "left"}, {"-padx", "8 0"}});
            if (answer == default_answer) {
                button.configure({{"-default", "active"}});
                default_button_ = button;
            }
            created.push_back(button);
        }
        return created;
    }

    // Connects the ways to answer, shows and places the window, takes the grab, and waits. The
    // grab and the earlier focus are given back before the answer is returned, while the window
    // still exists until the destructor runs.
    int run() {
        TkSession& tk = ui_.tk();
        // Replaces the window manager's default of destroying the window: closing only records the
        // cancel answer, and the window stays until the destructor.
        tk.call({"wm", "protocol", window_.path(), "WM_DELETE_WINDOW",
                 tk.command([this](const CallArgs&) { finish(cancel_answer_); }, window_.path())});
        window_.bind("<KeyPress-Escape>", [this](const CallArgs&) {
            finish(cancel_answer_);
            return true;
        });
        window_.bind("<KeyPress-Return>", [this, &tk](const CallArgs&) {
            const std::string focused = tk.call({"focus"});
            // Return presses the focused button if there is one, and otherwise the default button.
            // After tabbing to Yes in a question, Return therefore answers Yes although No is the
            // default.
            const bool button = !focused.empty() && tk.call({"winfo", "class", focused}) == "TButton";
            tk.call({button ? focused : default_button_.path(), "invoke"});
            return true;
        });
        // Tk hides a transient window together with its master, so tying the dialog to a withdrawn
        // parent would leave the user waiting for an invisible window.
        if (parent_.exists() && tk.call({"winfo", "viewable", parent_.path()}) == "1") {
            window_.make_transient(parent_);
        }
        // Read before the window is shown, because the dialog takes the focus afterwards. The
        // result is empty when no window of the program had it.
        const std::string previous_focus = tk.call({"focus"});
        window_.show();
        // Lets Tk finish its layout first; place_over_parent() reads the requested size, which is
        // not settled before that.
        tk.call({"update", "idletasks"});
        place_over_parent();
        tk.call({"focus", "-force", default_button_.exists() ? default_button_.path() : window_.path()});
        try {
            tk.call({"grab", "set", window_.path()});
        } catch (const TclError&) {
            // Another application holds the grab; the dialog still works.
        }
        // The second condition ends the wait when the window is destroyed from elsewhere without
        // an answer; run() then returns the cancel answer.
        tk.run_until([this] { return answered_ || !window_.exists(); });
        if (window_.exists()) tk.call({"grab", "release", window_.path()});
        if (!previous_focus.empty() && tk.exists(previous_focus)) tk.call({"focus", previous_focus});
        return answered_ ? answer_ : cancel_answer_;
    }

    void finish(int answer) {
        // The first answer counts. A second click or key press handled before the loop ends cannot
        // replace it.
        if (answered_) return;
        answered_ = true;
        answer_ = answer;
    }

private:
    void place_over_parent() {
        TkSession& tk = ui_.tk();
        const std::string anchor = parent_.exists() && tk.call({"winfo", "viewable", parent_.path()}) == "1"
                                       ? parent_.path()
                                       : std::string(".");
        const auto number = [&](std::string_view what, const std::string& path) {
            return std::stoi(tk.call({"winfo", what, path}));
        };
        // Centred across the anchor and a third of the free height down. For an anchor at 100, 50
        // of size 800 x 600 and a dialog of 400 x 300, x is 100 + 400 / 2 = 300 and y is 50 + 300
        // / 3 = 150.
        int x = number("rootx", anchor) + (number("width", anchor) - number("reqwidth", window_.path())) / 2;
        int y =
            number("rooty", anchor) + (number("height", anchor) - number("reqheight", window_.path())) / 3;
        // With a hidden anchor the screen is used instead: on 1920 x 1080 the same dialog lands at
        // 760, 260.
        if (tk.call({"winfo", "viewable", anchor}) != "1") {
            x = (number("screenwidth", anchor) - number("reqwidth", window_.path())) / 2;
            y = (number("screenheight", anchor) - number("reqheight", window_.path())) / 3;
        }
        // A dialog wider than its anchor can give a negative position, such as 10 + (300 - 500) /
        // 2 = -90; it is raised to 0 to keep the left and top edges on the screen.
        tk.call({"wm", "geometry", window_.path(),
                 "+" + std::to_string(std::max(0, x)) + "+" + std::to_string(std::max(0, y))});
    }

    Ui& ui_;
    Widget parent_;
    Window window_;
    Widget body_;
    Widget default_button_;
    int cancel_answer_;
    bool answered_ = false;
    int answer_ = 0;
};

// Tk's own file dialogs take their button texts from msgcat.
void use_dialog_language(TkSession& tk) {
    std::string locale = core::current_language();
    // Turns a language tag into msgcat's form: "pt-BR" becomes "pt_BR", then "pt_br", and the
    // special case below makes it "pt".
    std::replace(locale.begin(), locale.end(), '-', '_');
    std::transform(locale.begin(), locale.end(), locale.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (locale == "pt_br") locale = "pt";
    try {
        tk.call({"::msgcat::mclocale", locale});
    } catch (const TclError&) {
        // Without msgcat the dialogs speak English.
    }
}

// A list of {label {patterns}} entries; each entry is quoted by Tcl itself.
Word file_types(TkSession& tk, const std::vector<FileType>& types) {
    std::vector<std::string> entries;
    for (const auto& type : types) {
        // Tcl's own `list` command does the quoting, so a label with spaces or braces stays one
        // element of the entry.
        entries.push_back(tk.call({"list", core::render(type.label), Word::list(type.patterns)}));
    }
    return Word::list(entries);
}

// Each modal question creates its own dialog object, so no answer carries over to the next. The Ui
// is held by reference and must outlive this service.
class TkDialogs : public DialogService {
public:
    TkDialogs(Ui& ui, Widget parent) : ui_(ui), parent_(std::move(parent)) {}

    void show_message(MessageKind kind, const Text& title, const Text& message) override {
        ModalDialog dialog(ui_, parent_, title, 0);
        dialog.add_message(kind, message);
        // The only button and the cancel answer are both 0, so there is nothing to tell apart and
        // the result of run() is dropped.
        dialog.add_buttons({{ok_text(), 0}}, 0);
        dialog.run();
    }

    bool ask_yes_no(const Text& title, const Text& message) override {
        ModalDialog dialog(ui_, parent_, title, 0);
        dialog.add_message(MessageKind::warning, message);
        // Yes is 1; No, Escape and closing the window are 0. No is also the default button, so an
        // unthinking Return does not confirm.
        dialog.add_buttons({{core::msg("dialogs.ask_yes_no.93e6073f90"), 1},
                            {core::msg("dialogs.ask_yes_no.43e5ab70f6"), 0}},
                           0);
        return dialog.run() == 1;
    }

    bool confirm_typed(const Text& title, const Text& message, const std::string& token) override {
        ModalDialog dialog(ui_, parent_, title, 0);
        dialog.add_message(MessageKind::warning, message);
        ui_.create("ttk::label", dialog.body(), "prompt",
                   {{"-text", core::msg("dialogs.confirm_typed.6c3bdefda3", {token})}})
            .grid({{"-row", 1}, {"-column", 1}, {"-sticky", "w"}, {"-pady", "12 4"}});
        Variable typed = ui_.variable();
        const Widget entry = ui_.create("ttk::entry", dialog.body(), "token", {{"-textvariable", typed}});
        entry.grid({{"-row", 2}, {"-column", 1}, {"-sticky", "we"}});
        attach(ui_, entry);
        // Cancel is the default, so Return pressed in the entry cancels; OK has to be pressed
        // itself, and refresh() enables it only for a matching text.
        const auto buttons = dialog.add_buttons({{ok_text(), 1}, {cancel_text(), 0}}, 0);
        const Widget confirm = buttons.front();
        // Captures copies, because the trace command registered below is called by Tcl later and
        // must not refer to locals of this function.
        const auto refresh = [confirm, typed, token] {
            const bool matches = typed_confirmation_matches(typed.shown(), token);
            confirm.call("state", {matches ? "!disabled" : "disabled"});
        };
        // Sets the starting state; the trace reacts only to later writes, so without this call OK
        // would be enabled before anything was typed.
        refresh();
        ui_.tk().call({"trace", "add", "variable", typed.name(), "write",
                       ui_.tk().command([refresh](const CallArgs&) { refresh(); }, entry.path())});
        const bool confirmed = dialog.run() == 1;
        // The text is compared again after the dialog, so the result rests on what was entered and
        // not only on the state of the button.
        return confirmed && typed_confirmation_matches(typed.shown(), token);
    }

    std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) override {
        Words call_words{"tk_getSaveFile", "-title", core::render(request.title), "-confirmoverwrite", 1};
        // Options with an empty value are left out of the command, which leaves Tk's defaults in
        // force.
        if (!request.initial_name.empty())
            call_words.insert(call_words.end(), {"-initialfile", request.initial_name});
        if (!request.types.empty()) {
            call_words.insert(call_words.end(), {"-filetypes", file_types(ui_.tk(), request.types)});
        }
        if (!request.default_extension.empty()) {
            call_words.insert(call_words.end(), {"-defaultextension", request.default_extension});
        }
        return run_file_dialog(std::move(call_words), request.initial_folder);
    }

    std::optional<std::filesystem::path> choose_folder(const ChooseFolderRequest& request) override {
        return run_file_dialog({"tk_chooseDirectory", "-title", core::render(request.title), "-mustexist", 1},
                               request.initial_folder);
    }

    bool open_with_default_app(const std::filesystem::path& path) override { return open_with_desktop(path); }

private:
    // Tk's own dialogs; the answer is the path as Tk gives it, nothing when
    // cancelled.
    std::optional<std::filesystem::path> run_file_dialog(Words call_words,
                                                         const std::filesystem::path& initial_folder) {
        TkSession& tk = ui_.tk();
        // Done before each chooser, so a language changed since the last one takes effect.
        use_dialog_language(tk);
        if (parent_.exists() && tk.call({"winfo", "viewable", parent_.path()}) == "1") {
            call_words.insert(call_words.end(), {"-parent", parent_.path()});
        }
        if (!initial_folder.empty())
            call_words.insert(call_words.end(), {"-initialdir", initial_folder.string()});
        const std::string answer = tk.call(call_words);
        if (answer.empty()) return std::nullopt;
        return std::filesystem::path(answer);
    }

    Ui& ui_;
    Widget parent_;
};

}  // namespace

// A Message passes through unchanged; plain text is first turned into one by legacy_message(), so
// the callers deal with a single type.
core::Message dialog_source(const Text& value) {
    if (const auto* message = std::get_if<core::Message>(&value.value())) return *message;
    return core::legacy_message(value.canonical());
}

std::string dialog_text(const Text& value) {
    return core::render(dialog_source(value));
}

// An exact comparison: letter case and surrounding spaces count, so "delete" or "DELETE " does not
// match "DELETE".
bool typed_confirmation_matches(std::string_view typed, std::string_view token) {
    return typed == token;
}

// True means that the opener was started, not that it managed to open the file; its exit status is
// discarded.
bool open_with_desktop(const std::filesystem::path& path) {
    std::error_code error;
    // An absolute path begins with a slash, so a file called "-x.txt" cannot be taken for an
    // option. It also no longer depends on the working directory.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return false;
    const std::string argument = absolute.string();
    // The array points into `argument`, which must live until the spawn call returns, and ends
    // with the null pointer that call requires. No shell is involved, so spaces in the path need
    // no quoting.
    std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(argument.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener gets /dev/null for its standard streams and so neither reads from nor writes to
    // the program's terminal.
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                         descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own keeps signals from the program's terminal, such as Ctrl+C, away from
    // the opened application.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // The spawn call returns its error number instead of setting errno. The result is kept and
    // both structures are released before it is checked, so the failure path releases them too.
    const int status = posix_spawnp(&child, "xdg-open", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (status != 0) return false;
    // The opener may run as long as the application it starts; it is
    // reaped in the background so it never becomes a zombie.
    std::thread([child] {
        int ignored = 0;
        // A signal can interrupt the wait before the child has ended; only that case is retried.
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::unique_ptr<DialogService> make_tk_dialogs(Ui& ui, Widget parent) {
    return std::make_unique<TkDialogs>(ui, std::move(parent));
}

}  // namespace bf::ui
