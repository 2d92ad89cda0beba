// The only door to Tcl/Tk. Every Tk call is a vector of words run as one
// command (Tcl_EvalObjv): a word is passed to Tk as it is and is never
// parsed as script, so a folder named "[exec rm -rf ~]" stays a name.
// C++ callbacks are registered as Tcl commands with generated names; Tk
// calls them with the event fields it substitutes, never with script text of
// ours that contains data.
//
// No C++ exception crosses into Tcl: every callback, timer and idle call
// catches what it throws and hands it to the callback-error handler, and the
// program keeps running. Tcl's own background errors go to the same handler.
//
// Only the interface thread may use a TkSession. There is one per process.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/rgba_image.h"

namespace bf::ui {

// A Tk command that failed; the text is Tcl's error message.
class TclError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One word of a Tk command. Texts that are not valid UTF-8 reach Tk as
// display copies (invalid bytes shown as U+FFFD).
class Word {
public:
    Word(std::string text) : text_(std::move(text)) {}
    Word(std::string_view text) : text_(text) {}
    Word(const char* text) : text_(text) {}
    template <typename T>
    requires std::is_integral_v<T> Word(T value) : text_(std::to_string(value)) {}
    Word(double value);
    // A Tcl list of the given elements, each one an element as it stands.
    static Word list(const std::vector<std::string>& elements);

    const std::string& text() const noexcept { return text_; }
    bool is_list() const noexcept { return is_list_; }
    const std::vector<std::string>& elements() const noexcept { return elements_; }

private:
    Word() = default;
    std::string text_;
    bool is_list_ = false;
    std::vector<std::string> elements_;
};
using Words = std::vector<Word>;

// The words Tk substituted for a callback (the percent fields of a binding,
// or the arguments Tk appends to a -command).
using CallArgs = std::vector<std::string>;
using Callback = std::function<void(const CallArgs&)>;
// Returns true to stop the remaining bindings of the event ("break").
using EventHandler = std::function<bool(const CallArgs&)>;

// Receives every failure that escaped a callback, a timer, an idle call or
// Tk's own event handling. Without one installed (an empty handler), the
// failure goes to start-up's callback-error handler: a crash log of
// category "GUI callback" and an alert.
using CallbackErrorHandler = std::function<void(std::exception_ptr)>;
void set_callback_error_handler(CallbackErrorHandler handler);
// Hands a failure to the handler; never throws.
void report_callback_error(std::exception_ptr error) noexcept;

class TkSession;

// A pending timer or idle call; destroying or cancelling it before it runs
// means it never runs.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void cancel();
    bool pending() const;

    struct State;

private:
    friend class TkSession;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

struct TkSessionOptions {
    std::string class_name = "Brindlefold";
    // The program name Tcl uses to find its own library.
    std::string argv0 = "brindlefold";
};

class TkSession {
public:
    // Creates the interpreter and Tk's main window "."; throws TclError when
    // Tcl or Tk cannot start (for example without a display).
    explicit TkSession(const TkSessionOptions& options = {});
    ~TkSession();
    TkSession(const TkSession&) = delete;
    TkSession& operator=(const TkSession&) = delete;

    // Runs one Tk command; returns its result, throws TclError.
    std::string call(const Words& words);
    // The same, with the result read as a Tcl list.
    std::vector<std::string> call_list(const Words& words);

    // Registers a callback as a Tcl command and returns its name. With an
    // owner widget the command is deleted when that widget is destroyed.
    std::string command(Callback callback, std::string_view owner = {});
    std::string event_command(EventHandler handler, std::string_view owner = {});
    void delete_command(const std::string& name);
    // A command that runs `prefix` followed by the words Tk passes to it:
    // a scroll bar's -command forwarded as "<canvas> yview moveto 0.5".
    std::string forward(Words prefix, std::string_view owner = {});

    // Binds `handler` to `sequence` on a widget or bind tag, replacing the
    // tag's binding for that sequence or, with `add`, after it. The binding
    // runs the handler's command with the given percent fields (for example
    // {"%W", "%K"}); nothing else is in the binding's script.
    void bind(std::string_view tag, std::string_view sequence, EventHandler handler,
              const std::vector<std::string>& fields = {}, std::string_view owner = {}, bool add = false);

    // Runs `hook` once when the widget is destroyed (before Tk forgets it).
    void on_destroy(std::string_view path, std::function<void()> hook);
    bool exists(std::string_view path);
    // A new, never reused widget path below `parent` ("." for the root).
    std::string new_path(std::string_view parent, std::string_view stem);

    Timer after(int milliseconds, std::function<void()> action);
    Timer when_idle(std::function<void()> action);

    // Creates a photo image holding the picture; returns its name.
    std::string create_photo(const base::RgbaImage& image);
    // Replaces the picture of an existing photo image.
    void put_photo(const std::string& name, const base::RgbaImage& image);

    // Handles one event; returns false when none was waiting (and `wait` is
    // false).
    bool do_one_event(bool wait);
    // Handles every waiting event and idle call.
    void update();
    // Handles events until `done` is true or the main window is gone.
    void run_until(const std::function<bool()>& done);
    // Handles events until the main window "." is destroyed.
    void main_loop();

    // For the bridge's own .cpp files: the Tcl_Interp*.
    void* native_interp() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bf::ui
