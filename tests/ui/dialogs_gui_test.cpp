// The Tk dialogs, answered by driving their widgets from a timer while the
// dialog's own event loop runs.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/gui_fixture.h"
#include "ui/dialogs.h"

namespace bf::ui::testing {
namespace {

class DialogsGuiTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        dialogs = make_tk_dialogs(ui(), top);
    }

    // The newest top-level window that holds a dialog body.
    static std::string dialog_window() {
        std::string found;
        for (const auto& child : session().call_list({"winfo", "children", "."})) {
            if (child.rfind(".window", 0) == 0 && session().call({"winfo", "ismapped", child}) == "1")
                found = child;
        }
        return found;
    }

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
        const std::string focused = session().call({"focus"});
        EXPECT_EQ(session().call({focused, "cget", "-text"}), "No");
        session().call({"event", "generate", focused, "<KeyPress-Return>"});
    });
    EXPECT_FALSE(dialogs->ask_yes_no("Brindlefold", core::msg("settings_model.guarded.a4175b2d47")));

    when_shown([](const std::string& window) { session().call({find(window, "TButton", "Yes"), "invoke"}); });
    EXPECT_TRUE(dialogs->ask_yes_no("Brindlefold", "Delete?"));

    when_shown([](const std::string&) {
        session().call({"event", "generate", session().call({"focus"}), "<KeyPress-Escape>"});
    });
    EXPECT_FALSE(dialogs->ask_yes_no("Brindlefold", "Delete?"));
}

TEST_F(DialogsGuiTest, MessageDialogShowsCanonicalTextsInTheCurrentLanguage) {
    std::string shown;
    when_shown([&](const std::string& window) {
        for (const auto& path : descendants(window)) {
            if (session().call({"winfo", "class", path}) == "TLabel" &&
                session().call({path, "cget", "-image"}).empty()) {
                shown = session().call({path, "cget", "-text"});
            }
        }
        session().call({find(window, "TButton", "OK"), "invoke"});
    });
    dialogs->show_error("Brindlefold", "Неизвестная тема");
    EXPECT_EQ(shown, "Unknown theme");
}

TEST_F(DialogsGuiTest, TypedConfirmationNeedsTheExactToken) {
    bool disabled_on_near_miss = false;
    when_shown([&](const std::string& window) {
        const std::string entry = find(window, "TEntry");
        const std::string ok = find(window, "TButton", "OK");
        session().call({entry, "insert", 0, "delete 3 files "});
        disabled_on_near_miss = session().call({ok, "instate", "disabled"}) == "1";
        session().call({entry, "delete", 0, "end"});
        session().call({entry, "insert", 0, "delete 3 files"});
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
        session().call({session().call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
    });
    EXPECT_FALSE(dialogs->ask_yes_no("Brindlefold", "Delete?"));
    ASSERT_FALSE(closed.empty());
    EXPECT_FALSE(session().exists(closed));
}

TEST_F(DialogsGuiTest, HostileTextsInDialogsStayText) {
    bf::testing::TempDir dir;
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

}  // namespace
}  // namespace bf::ui::testing
