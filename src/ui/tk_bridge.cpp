/*
 * Runs Tk commands for the rest of the interface and brings Tk's events back into C++ callbacks.
 * Outgoing words become Tcl objects and are evaluated as one command; incoming calls arrive at
 * static functions that find their C++ handler through a raw pointer given to Tcl. Much of the
 * code settles who frees what: a Tcl command owns its entry, a pending timer owns a reference to
 * its state, and the session owns the destroy hooks of each widget. One counter feeds the
 * generated names of commands, images and widgets.
 */
#include "ui/tk_bridge.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "base/unicode_text.h"
#include "ui/error_reporting.h"

namespace bf::ui {

// Shared by the Timer and by Tcl, so that either may let go first. `pending` starts true because
// both makers register the call at once; `token` is set only for timed calls, as idle calls are
// cancelled by function and data.
struct Timer::State {
    bool idle = false;
    bool pending = true;
    Tcl_TimerToken token = nullptr;
    // The strong reference Tcl holds while the call is pending.
    std::shared_ptr<State>* holder = nullptr;
    std::function<void()> action;
};

namespace {

CallbackErrorHandler& installed_handler() {
    static CallbackErrorHandler handler;
    return handler;
}

// Set once Tcl and Tk have both initialised and cleared by the session's destructor, so a failed
// initialisation leaves it false.
bool& session_alive() {
    static bool alive = false;
    return alive;
}

// The new object has a reference count of zero; the caller must take a reference or put it into a
// list. The length is passed explicitly because a string_view need not end in a null byte.
Tcl_Obj* text_obj(std::string_view text) {
    if (base::is_valid_utf8(text)) return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    const std::string repaired = base::to_valid_utf8(text);
    return Tcl_NewStringObj(repaired.data(), static_cast<int>(repaired.size()));
}

// A list word is built as a Tcl list object, so Tcl does the quoting: the elements "a b" and "c"
// stay two elements instead of turning into three.
Tcl_Obj* word_obj(const Word& word) {
    if (!word.is_list()) return text_obj(word.text());
    std::vector<Tcl_Obj*> elements;
    elements.reserve(word.elements().size());
    for (const auto& element : word.elements()) elements.push_back(text_obj(element));
    return Tcl_NewListObj(static_cast<int>(elements.size()), elements.data());
}

std::string obj_text(Tcl_Obj* obj) {
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(obj, &length);
    return std::string(bytes, static_cast<std::size_t>(length));
}

// Tcl is C code that an exception must not unwind through, so everything Tcl calls back runs its
// C++ part in here.
void run_guarded(const std::function<void()>& action) noexcept {
    try {
        action();
    } catch (...) {
        report_callback_error(std::current_exception());
    }
}

void timer_fired(ClientData data) {
    // Takes over the reference Tcl held; it is freed on return. `pending` and `holder` are cleared
    // before the action runs, so an action that cancels or destroys its own Timer finds nothing
    // left to cancel and the holder is not deleted twice.
    std::unique_ptr<std::shared_ptr<Timer::State>> holder(static_cast<std::shared_ptr<Timer::State>*>(data));
    const std::shared_ptr<Timer::State> state = *holder;
    state->pending = false;
    state->holder = nullptr;
    const std::function<void()> action = std::move(state->action);
    if (action) run_guarded(action);
}

// Accepts "%W" or "%#" but not "%%", "W" or "%W x". Fields become part of a script that Tcl
// parses, hence the strict form.
bool valid_field(const std::string& field) {
    return field.size() == 2 && field[0] == '%' &&
           (std::isalpha(static_cast<unsigned char>(field[1])) != 0 || field[1] == '#');
}

// Digits are refused because new_path appends a number: "row1" with 2 and "row" with 12 would both
// give "row12". A dot would be read as a path separator.
bool valid_stem(std::string_view stem) {
    if (stem.empty()) return false;
    for (char c : stem) {
        if (!(c >= 'a' && c <= 'z') && c != '_') return false;
    }
    return true;
}

}  // namespace

Word::Word(double value) {
    char buffer[64];
    // Writes the shortest text that reads back as the same value, with a point in every locale,
    // such as "0.5". No null byte is written, so result.ptr marks the end; 64 bytes are ample for
    // this form.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.assign(buffer, result.ptr);
}

Word Word::list(const std::vector<std::string>& elements) {
    Word word;
    word.is_list_ = true;
    word.elements_ = elements;
    return word;
}

void set_callback_error_handler(CallbackErrorHandler handler) {
    installed_handler() = std::move(handler);
}

void report_callback_error(std::exception_ptr error) noexcept {
    try {
        if (installed_handler()) {
            installed_handler()(error);
            return;
        }
    } catch (...) {
        // A failing handler must not take the interface down; start-up's
        // handler still records the original failure.
    }
    report_to_start_up(error);
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // Without this the replaced call would stay queued in Tcl, which holds its own reference,
        // and would still run.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer::~Timer() {
    cancel();
}

bool Timer::pending() const {
    return state_ && state_->pending;
}

// Does nothing after the call has run or been cancelled. The call is withdrawn from Tcl before the
// holder is deleted, since Tcl would otherwise keep a dangling pointer. Clearing the action
// releases whatever it captured even if the Timer lives on.
void Timer::cancel() {
    if (!state_ || !state_->pending) return;
    if (state_->idle) {
        Tcl_CancelIdleCall(timer_fired, state_->holder);
    } else {
        Tcl_DeleteTimerHandler(state_->token);
    }
    delete state_->holder;
    state_->holder = nullptr;
    state_->pending = false;
    state_->action = nullptr;
}

struct TkSession::Impl {
    // Owned by its Tcl command and freed in forget(); the `commands` map only points to it.
    struct CommandEntry {
        Impl* impl = nullptr;
        std::string name;
        std::shared_ptr<EventHandler> handler;
    };
    struct DestroyHooks {
        Impl* impl = nullptr;
        std::string path;
        std::vector<std::function<void()>> hooks;
    };

    Tcl_Interp* interp = nullptr;
    std::uint64_t counter = 0;
    std::map<std::string, CommandEntry*> commands;
    std::map<std::string, std::unique_ptr<DestroyHooks>> destroy_hooks;

    static int invoke(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
        // The handler may destroy the widget that owns this command, which frees the entry during
        // the call. This copy keeps the handler alive until it returns.
        const std::shared_ptr<EventHandler> handler = static_cast<CommandEntry*>(data)->handler;
        CallArgs args;
        args.reserve(objc > 0 ? static_cast<std::size_t>(objc - 1) : 0);
        // objv[0] is the command's own name, so the arguments start at 1.
        for (int i = 1; i < objc; ++i) args.push_back(obj_text(objv[i]));
        bool stop = false;
        // If the handler throws, `stop` stays false and the event's remaining bindings still run.
        run_guarded([&] { stop = (*handler)(args); });
        Tcl_ResetResult(interp);
        return stop ? TCL_BREAK : TCL_OK;
    }

    // Tcl calls this whenever the command goes away, by delete_command or with the interpreter. A
    // null `impl` means the session is being torn down and its map must not be touched.
    static void forget(ClientData data) {
        auto* entry = static_cast<CommandEntry*>(data);
        if (entry->impl) entry->impl->commands.erase(entry->name);
        delete entry;
    }

    static void structure_event(ClientData data, XEvent* event) {
        // The structure mask also delivers moves, resizes and mapping.
        if (event->type != DestroyNotify) return;
        auto* record = static_cast<DestroyHooks*>(data);
        Impl* impl = record->impl;
        const auto found = impl->destroy_hooks.find(record->path);
        if (found == impl->destroy_hooks.end()) return;
        // The record leaves the map before its hooks run, so a hook that changes the map cannot
        // disturb the loop. Hooks run in the order they were added, and a failing one does not
        // stop the next.
        const std::unique_ptr<DestroyHooks> owned = std::move(found->second);
        impl->destroy_hooks.erase(found);
        for (const auto& hook : owned->hooks) run_guarded(hook);
    }

    std::string next_name(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }

    // Reads the interpreter's current result, so it must come before any other Tcl call replaces
    // the message.
    [[noreturn]] void fail() const { throw TclError(Tcl_GetStringResult(interp)); }
};

TkSession::TkSession(const TkSessionOptions& options) : impl_(std::make_unique<Impl>()) {
    if (session_alive()) throw TclError("A Tk session already exists in this process");
    Tcl_FindExecutable(options.argv0.c_str());
    impl_->interp = Tcl_CreateInterp();
    Tcl_Interp* interp = impl_->interp;
    // Tk_Init reads its options from the global argv, so the class name has to be there first:
    // argv is "-class Brindlefold" by default and argc is 2.
    Tcl_Obj* argv = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, argv, Tcl_NewStringObj("-class", -1));
    Tcl_ListObjAppendElement(interp, argv, text_obj(options.class_name));
    Tcl_SetVar2Ex(interp, "argv", nullptr, argv, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(2), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argv0", nullptr, text_obj(options.argv0), TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        // Copied first, because the message belongs to the interpreter deleted next.
        const std::string reason = Tcl_GetStringResult(interp);
        Tcl_DeleteInterp(interp);
        impl_->interp = nullptr;
        throw TclError(reason);
    }
    session_alive() = true;
    // Tk's "send" lets any client of the display run scripts in this
    // interpreter; deleting the command also withdraws its registration.
    call({"rename", "send", ""});
    call({"namespace", "eval", "::bf", ""});
    // Throws on purpose: invoke() catches it and passes it on, which brings Tcl's background
    // errors into the same reporting path as failed callbacks. The first argument is Tcl's
    // message.
    const std::string background = command([](const CallArgs& args) {
        throw TclError(args.empty() ? std::string("Tk background error") : args.front());
    });
    call({"interp", "bgerror", "", background});
}

TkSession::~TkSession() {
    if (!impl_->interp) return;
    // The widgets go first, while the interpreter and the maps still work, so that destroy hooks
    // can run and delete their commands. Entries left over are then cut off from Impl before the
    // interpreter frees them.
    if (exists(".")) {
        try {
            call({"destroy", "."});
        } catch (const TclError&) {
            // Tk is going away with the interpreter either way.
        }
    }
    for (auto& [name, entry] : impl_->commands) entry->impl = nullptr;
    Tcl_DeleteInterp(impl_->interp);
    session_alive() = false;
}

void* TkSession::native_interp() const noexcept {
    return impl_->interp;
}

std::string TkSession::call(const Words& words) {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(words.size());
    for (const auto& word : words) {
        Tcl_Obj* obj = word_obj(word);
        // New objects have no owner, so each needs a reference during the evaluation. The
        // references are dropped before the result code is checked, so a failed command releases
        // them too.
        Tcl_IncrRefCount(obj);
        objs.push_back(obj);
    }
    const int code = Tcl_EvalObjv(impl_->interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
    if (code != TCL_OK) impl_->fail();
    return obj_text(Tcl_GetObjResult(impl_->interp));
}

std::vector<std::string> TkSession::call_list(const Words& words) {
    // The returned text is ignored; the result object is still in the interpreter and is read as a
    // list, so "a {b c}" gives "a" and "b c". The element pointers belong to that object and are
    // copied before anything else runs.
    call(words);
    Tcl_Obj* result = Tcl_GetObjResult(impl_->interp);
    int count = 0;
    Tcl_Obj** elements = nullptr;
    if (Tcl_ListObjGetElements(impl_->interp, result, &count, &elements) != TCL_OK) impl_->fail();
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) texts.push_back(obj_text(elements[i]));
    return texts;
}

std::string TkSession::command(Callback callback, std::string_view owner) {
    return event_command(
        [callback = std::move(callback)](const CallArgs& args) {
            callback(args);
            return false;
        },
        owner);
}

std::string TkSession::event_command(EventHandler handler, std::string_view owner) {
    auto* entry = new Impl::CommandEntry{impl_.get(), impl_->next_name("::bf::cb"),
                                         std::make_shared<EventHandler>(std::move(handler))};
    // From here on Tcl owns the entry and frees it through forget().
    Tcl_CreateObjCommand(impl_->interp, entry->name.c_str(), Impl::invoke, entry, Impl::forget);
    impl_->commands.emplace(entry->name, entry);
    const std::string name = entry->name;
    if (!owner.empty()) on_destroy(owner, [this, name] { delete_command(name); });
    return name;
}

std::string TkSession::forward(Words prefix, std::string_view owner) {
    return command(
        [this, prefix = std::move(prefix)](const CallArgs& args) {
            // Each call extends a fresh copy, so words from earlier calls do not pile up. The
            // added words stay separate and are not parsed.
            Words words = prefix;
            words.insert(words.end(), args.begin(), args.end());
            call(words);
        },
        owner);
}

void TkSession::delete_command(const std::string& name) {
    // An unknown or already deleted name is ignored, so the owner's hook may follow an explicit
    // deletion. forget() removes the map entry.
    if (impl_->commands.count(name) != 0) Tcl_DeleteCommand(impl_->interp, name.c_str());
}

void TkSession::bind(std::string_view tag, std::string_view sequence, EventHandler handler,
                     const std::vector<std::string>& fields, std::string_view owner, bool add) {
    std::string effective_owner(owner);
    // A tag starting with a dot is a widget path, so that widget becomes the owner. For a class
    // tag such as "Entry" the command stays until it is deleted or the session ends.
    if (effective_owner.empty() && !tag.empty() && tag.front() == '.') effective_owner = tag;
    std::string script = event_command(std::move(handler), effective_owner);
    for (const auto& field : fields) {
        if (!valid_field(field)) throw std::invalid_argument("Not a binding field: " + field);
        script += ' ' + field;
    }
    // The script looks like "::bf::cb7 %W %K"; a leading "+" makes Tk append it to the existing
    // binding.
    call({"bind", tag, sequence, add ? "+" + script : script});
}

void TkSession::on_destroy(std::string_view path, std::function<void()> hook) {
    const std::string key(path);
    auto found = impl_->destroy_hooks.find(key);
    // Only the first hook for a path registers with Tk; later ones join the same record. The
    // widget must exist, otherwise TclError is thrown. Tk keeps the record's address, which moving
    // the unique_ptr into the map does not change.
    if (found == impl_->destroy_hooks.end()) {
        const Tk_Window window = Tk_NameToWindow(impl_->interp, key.c_str(), Tk_MainWindow(impl_->interp));
        if (window == nullptr) impl_->fail();
        auto record = std::make_unique<Impl::DestroyHooks>();
        record->impl = impl_.get();
        record->path = key;
        Tk_CreateEventHandler(window, StructureNotifyMask, Impl::structure_event, record.get());
        found = impl_->destroy_hooks.emplace(key, std::move(record)).first;
    }
    found->second->hooks.push_back(std::move(hook));
}

bool TkSession::exists(std::string_view path) {
    // Tk's commands stop working once the main window is gone, so asking winfo would throw instead
    // of answering no.
    if (Tk_MainWindow(impl_->interp) == nullptr) return false;
    return call({"winfo", "exists", path}) == "1";
}

std::string TkSession::new_path(std::string_view parent, std::string_view stem) {
    if (!valid_stem(stem)) throw std::invalid_argument("Not a widget name stem: " + std::string(stem));
    const std::string name = std::string(stem) + std::to_string(++impl_->counter);
    // The root is special because joining with another dot would give "..footer5" instead of
    // ".footer5".
    return parent == "." ? "." + name : std::string(parent) + "." + name;
}

// Negative delays count as zero. The caller must keep the returned Timer: dropping it cancels the
// call.
Timer TkSession::after(int milliseconds, std::function<void()> action) {
    auto state = std::make_shared<Timer::State>();
    state->action = std::move(action);
    state->holder = new std::shared_ptr<Timer::State>(state);
    state->token = Tcl_CreateTimerHandler(std::max(0, milliseconds), timer_fired, state->holder);
    return Timer(state);
}

Timer TkSession::when_idle(std::function<void()> action) {
    auto state = std::make_shared<Timer::State>();
    state->idle = true;
    state->action = std::move(action);
    state->holder = new std::shared_ptr<Timer::State>(state);
    Tcl_DoWhenIdle(timer_fired, state->holder);
    return Timer(state);
}

std::string TkSession::create_photo(const base::RgbaImage& image) {
    const std::string name = impl_->next_name("bf_image");
    call({"image", "create", "photo", name});
    put_photo(name, image);
    return name;
}

void TkSession::put_photo(const std::string& name, const base::RgbaImage& image) {
    // Four bytes per pixel, so a 2 by 3 picture needs exactly 24. The factors are widened first so
    // that the product does not overflow int.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        throw std::invalid_argument("Picture size does not match its pixels");
    }
    const Tk_PhotoHandle photo = Tk_FindPhoto(impl_->interp, name.c_str());
    if (photo == nullptr) throw TclError("No photo image named " + name);
    Tk_PhotoImageBlock block{};
    // Tk only reads the block and copies it, so the cast changes nothing and the picture need not
    // outlive the call.
    block.pixelPtr = const_cast<unsigned char*>(image.pixels.data());
    block.width = image.width;
    block.height = image.height;
    block.pitch = image.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // The size is set first because putting a block can enlarge an image but not shrink it.
    // COMPOSITE_SET replaces the old pixels, transparent ones included, instead of blending over
    // them.
    if (Tk_PhotoSetSize(impl_->interp, photo, image.width, image.height) != TCL_OK ||
        Tk_PhotoPutBlock(impl_->interp, photo, &block, 0, 0, image.width, image.height,
                         TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        impl_->fail();
    }
}

bool TkSession::do_one_event(bool wait) {
    return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0;
}

// Returns only when nothing is waiting, so a callback that keeps queuing idle calls keeps it
// running.
void TkSession::update() {
    while (do_one_event(false)) {
    }
}

// `done` is checked before the first event and after each one, so a change made without an event
// is noticed only when the next event arrives.
void TkSession::run_until(const std::function<bool()>& done) {
    while (!done() && Tk_GetNumMainWindows() > 0) do_one_event(true);
}

void TkSession::main_loop() {
    while (Tk_GetNumMainWindows() > 0) do_one_event(true);
}

}  // namespace bf::ui
