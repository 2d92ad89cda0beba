// The Tk dialogs, answered by driving their widgets from a timer while the
// dialog's own event loop runs.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/gui_fixture.h"
#include "ui/dialogs.h"

namespace bf::ui::testing {
namespace {

// Opens real modal dialogs and answers them from timers that fire inside the dialog's own event
// loop. A test therefore arms its answer first, with when_shown() or answer_with(), and then makes
// the blocking DialogService call. The helpers find widgets by walking Tk's window tree by class
// and text. FileDialogsTest adds a working folder of its own and drives Tk's file choosers through
// their inner widget paths.
class DialogsGuiTest : public GuiTest {
protected:
    void SetUp() override {
        // The base fixture comes first: ui() and top, which the dialogs are built on, belong to
        // it.
        GuiTest::SetUp();
        dialogs = make_tk_dialogs(ui(), top);
    }

    // The newest top-level window that holds a dialog body.
    static std::string dialog_window() {
        std::string found;
        // Looks only at direct children of the root whose path begins with ".window" and which are
        // mapped. The last match wins; none gives an empty string, which when_shown() takes as
        // "not yet".
        for (const auto& child : session().call_list({"winfo", "children", "."})) {
            if (child.rfind(".window", 0) == 0 && session().call({"winfo", "ismapped", child}) == "1")
                found = child;
        }
        return found;
    }

    // Lists a widget before its own children, depth first, and leaves out the starting window
    // itself.
    static std::vector<std::string> descendants(const std::string& path) {
        std::vector<std::string> all;
        for (const auto& child : session().call_list({"winfo", "children", path})) {
            all.push_back(child);
            const auto below = descendants(child);
            all.insert(all.end(), below.begin(), below.end());
        }
        return all;
    }

    static std::string find(const std::string& window, const std::string& widget_class,
                            const std::string& text = {}) {
        for (const auto& path : descendants(window)) {
            // The class is compared first because not every widget class has a -text option, and
            // cget fails on an unknown one. An empty text accepts the first widget of the class;
            // no match returns an empty path.
            if (session().call({"winfo", "class", path}) != widget_class) continue;
            if (text.empty() || session().call({path, "cget", "-text"}) == text) return path;
        }
        return {};
    }

    // Runs `action` on the dialog once it is shown.
    void when_shown(std::function<void(const std::string& window)> action) {
        poll = session().after(20, [this, action] {
            const std::string window = dialog_window();
            if (window.empty() || find(window, "TButton").empty()) {
                when_shown(action);
                return;
            }
            action(window);
        });
    }

    std::unique_ptr<DialogService> dialogs;
    Timer poll;
};

TEST_F(DialogsGuiTest, YesNoQuestionDefaultsToNo) {
    when_shown([](const std::string&) {
        // The focused widget is the default button, so pressing Return there shows what a hasty
        // Enter would answer.
        const std::string focused = session().call({"focus"});
        EXPECT_EQ(session().call({focused, "cget", "-text"}), "No");
        session().call({"event", "generate", focused, "<KeyPress-Return>"});
    });
    EXPECT_FALSE(dialogs->ask_yes_no("Brindlefold", core::msg("settings_model.guarded.a4175b2d47")));

    when_shown([](const std::string& window) { session().call({find(window, "TButton", "Yes"), "invoke"}); });
    EXPECT_TRUE(dialogs->ask_yes_no("Brindlefold", "Delete?"));

    // Escape has to count as No, whichever button has the focus.
    when_shown([](const std::string&) {
        session().call({"event", "generate", session().call({"focus"}), "<KeyPress-Escape>"});
    });
    EXPECT_FALSE(dialogs->ask_yes_no("Brindlefold", "Delete?"));
}

TEST_F(DialogsGuiTest, MessageDialogShowsCanonicalTextsInTheCurrentLanguage) {
    std::string shown;
    when_shown([&](const std::string& window) {
        for (const auto& path : descendants(window)) {
            // A label with an image is the icon; the one without carries the message.
            if (session().call({"winfo", "class", path}) == "TLabel" &&
                session().call({path, "cget", "-image"}).empty()) {
                shown = session().call({path, "cget", "-text"});
            }
        }
        session().call({find(window, "TButton", "OK"), "invoke"});
    });
    // The Russian text is passed in as it stands and has to appear in English.
    dialogs->show_error("Brindlefold", "Неизвестная тема");
    EXPECT_EQ(shown, "Unknown theme");
}

TEST_F(DialogsGuiTest, TypedConfirmationNeedsTheExactToken) {
    bool disabled_on_near_miss = false;
    when_shown([&](const std::string& window) {
        const std::string entry = find(window, "TEntry");
        const std::string ok = find(window, "TButton", "OK");
        // The trailing space is the near miss: everything else matches the token, yet OK has to
        // stay disabled.
        session().call({entry, "insert", 0, "delete 3 files "});
        disabled_on_near_miss = session().call({ok, "instate", "disabled"}) == "1";
        // Empties the entry first, since inserting at 0 would otherwise put the token in front of
        // the old text.
        session().call({entry, "delete", 0, "end"});
        session().call({entry, "insert", 0, "delete 3 files"});
        // ttk ignores invoke on a disabled button, so this confirms only if the exact token has
        // enabled OK.
        session().call({ok, "invoke"});
    });
    EXPECT_TRUE(dialogs->confirm_typed("Brindlefold", "Remove the quarantine?", "delete 3 files"));
    EXPECT_TRUE(disabled_on_near_miss);

    when_shown([](const std::string& window) {
        session().call({find(window, "TButton", "Cancel"), "invoke"});
    });
    EXPECT_FALSE(dialogs->confirm_typed("Brindlefold", "Remove the quarantine?", "delete 3 files"));
}

TEST_F(DialogsGuiTest, ClosingTheWindowCancelsAndRemovesTheDialog) {
    std::string closed;
    when_shown([&](const std::string& window) {
        closed = window;
        // Without a command argument, "wm protocol" returns the registered handler. Calling it
        // does what the window's close button would do.
        session().call({session().call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
    });
    EXPECT_FALSE(dialogs->ask_yes_no("Brindlefold", "Delete?"));
    ASSERT_FALSE(closed.empty());
    // The window must be destroyed, not just hidden.
    EXPECT_FALSE(session().exists(closed));
}

TEST_F(DialogsGuiTest, HostileTextsInDialogsStayText) {
    bf::testing::TempDir dir;
    // If the title or message were evaluated as Tcl instead of passed as a value, the bracketed
    // command would run and create the file checked below.
    const std::string hostile = "[exec touch " + (dir / "PWNED").string() + "]";
    std::string title;
    when_shown([&](const std::string& window) {
        title = session().call({"wm", "title", window});
        session().call({find(window, "TButton", "OK"), "invoke"});
    });
    dialogs->show_info(hostile, hostile);
    EXPECT_EQ(title, hostile);
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

class FileDialogsTest : public DialogsGuiTest {
protected:
    void SetUp() override {
        DialogsGuiTest::SetUp();
        // A file name cannot hold "/", so the marker is made relative to a
        // working folder of the test's own.
        saved_cwd = std::filesystem::current_path();
        // "touch PWNED" names a relative path, so a command that did run would leave its file in
        // dir, where the tests look.
        std::filesystem::current_path(dir.path());
        hostile = "[exec touch PWNED]";
        std::filesystem::create_directories(dir / "archive" / hostile);
    }
    void TearDown() override {
        // Leaves dir before the member is destroyed, so the process does not stay in a removed
        // folder.
        std::filesystem::current_path(saved_cwd);
        DialogsGuiTest::TearDown();
    }

    // Answers Tk's own dialog `dialog` (a child of its parent window; it is
    // hidden, not destroyed, when done): each text is typed into its entry
    // and confirmed with OK, one per turn while the dialog stays open. After five seconds it is cancelled, so
    // that a stuck dialog fails the test instead of hanging it.
    void answer_with(const std::string& dialog, std::vector<std::string> texts, int round = 0) {
        poll = session().after(50, [this, dialog, texts, round] {
            // Existence is asked first, because "winfo ismapped" fails on a path that does not
            // exist.
            const bool shown =
                session().exists(dialog) && session().call({"winfo", "ismapped", dialog}) == "1";
            // A dialog still open after its last text is cancelled too, and the caller then gets
            // no choice.
            if (shown && (round >= 100 || texts.empty())) {
                session().call({dialog + ".contents.f2.cancel", "invoke"});
                return;
            }
            // Works on a copy, as values captured by a lambda that is not mutable are const.
            std::vector<std::string> rest = texts;
            if (shown) {
                const std::string entry = dialog + ".contents.f2.ent";
                session().call({entry, "delete", 0, "end"});
                session().call({entry, "insert", 0, rest.front()});
                rest.erase(rest.begin());
                session().call({dialog + ".contents.f2.ok", "invoke"});
            }
            answer_with(dialog, rest, round + 1);
        });
    }

    bf::testing::TempDir dir;
    std::filesystem::path saved_cwd;
    std::string hostile;
};

TEST_F(FileDialogsTest, FolderNamedLikeAScriptIsChosenAsText) {
    // The same path is queued twice because the first OK may only move the chooser into the
    // folder; the second is typed only if the dialog is still open.
    answer_with(top.path() + ".__tk_choosedir",
                {(dir / "archive" / hostile).string(), (dir / "archive" / hostile).string()});
    const auto chosen =
        dialogs->choose_folder({core::msg("settings_window.open_reports.1adae64abf"), dir / "archive"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, dir / "archive" / hostile);
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

TEST_F(FileDialogsTest, SaveDialogStartsInAScriptNamedFolder) {
    // Only a file name is typed, so the folder in the result can come from initial_folder alone.
    answer_with(top.path() + ".__tk_filedialog", {hostile + ".csv"});
    SaveFileRequest request;
    request.title = core::msg("settings_window.open_reports.1adae64abf");
    request.initial_folder = dir / "archive" / hostile;
    request.initial_name = hostile + ".csv";
    request.types = {{core::literal("CSV"), {"*.csv"}}};
    const auto chosen = dialogs->save_file(request);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, dir / "archive" / hostile / (hostile + ".csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

}  // namespace
}  // namespace bf::ui::testing
