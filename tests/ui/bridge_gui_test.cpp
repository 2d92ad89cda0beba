// The Tk bridge against a real interpreter and X server: data stays data,
// failures in callbacks are contained, timers and lifetime hooks keep their
// promises, and pictures reach Tk's photo images.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/gui_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/error_reporting.h"

namespace bf::ui::testing {
namespace {

// Passes values to Tk through ui() and session(), lets the event loop work in settle() or pump(),
// and compares what the interpreter reports back. The hostile string is a Tcl command substitution
// that would create the marker file if it were evaluated, so a missing marker shows it stayed
// text. Failures in callbacks go to one handler shared by the whole program, which tests replace
// through set_callback_error_handler().
class BridgeTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        marker = dir / "PWNED";
        hostile = "[exec touch " + marker.string() + "]";
    }
    // Handlers installed by the tests capture local variables by reference, so the handler is
    // cleared before the base class takes the window down.
    void TearDown() override {
        set_callback_error_handler({});
        GuiTest::TearDown();
    }

    bf::testing::TempDir dir;
    std::filesystem::path marker;
    std::string hostile;
};

TEST_F(BridgeTest, ScriptTextInDataIsNeverEvaluated) {
    // Combines a bracketed command, a variable reference and an unbalanced brace, which would
    // respectively run, be substituted or break list parsing if the text were treated as a script.
    const std::string folder = "/archive/" + hostile + "/$env(HOME)/{unbalanced";
    const Widget label = ui().create("ttk::label", top, "label", {{"-text", folder}});
    const Widget entry = ui().create("ttk::entry", top, "entry");
    entry.call("insert", {0, folder});
    const Table table = ui().table(top, {"path"});
    const std::string item = table.insert("", folder, {folder});
    top.set_title(folder);
    label.pack();
    entry.pack();
    table.pack();
    settle();

    EXPECT_EQ(label.cget("-text"), folder);
    EXPECT_EQ(entry.call("get"), folder);
    EXPECT_EQ(table.call("set", {item, "path"}), folder);
    EXPECT_EQ(table.call("item", {item, "-text"}), folder);
    EXPECT_EQ(session().call({"wm", "title", top.path()}), folder);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(BridgeTest, BindingFieldsReachCallbacksAsPlainWords) {
    std::string received;
    const Widget entry = ui().create("ttk::entry", top, "entry");
    entry.pack();
    // Tk replaces %d with the event's -data text while building the call, the moment at which
    // brackets in it could be evaluated. The result arrives as the first argument.
    entry.bind("<<Probe>>",
               [&](const CallArgs& args) {
                   received = args.at(0);
                   return false;
               },
               {"%d"});
    session().call({"event", "generate", entry.path(), "<<Probe>>", "-data", hostile});
    settle();
    EXPECT_EQ(received, hostile);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(BridgeTest, ExceptionInCallbackReachesHandlerAndProgramContinues) {
    std::vector<std::string> failures;
    // An exception_ptr reveals its message only when it is rethrown and caught.
    set_callback_error_handler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            failures.emplace_back(failure.what());
        }
    });
    int calls = 0;
    const Widget button = ui().create("ttk::button", top, "button",
                                      {{"-text", "Go"}, {"-command", [&] {
                                                             ++calls;
                                                             throw std::runtime_error("broken handler");
                                                         }}});
    button.pack();
    button.call("invoke");
    // A second click shows that the first failure did not disable the command.
    button.call("invoke");
    // The timer is held in a variable because dropping it would cancel it before pump() runs.
    const Timer timer = session().after(0, [] { throw std::logic_error("broken timer"); });
    pump(std::chrono::milliseconds(50));

    EXPECT_EQ(calls, 2);
    EXPECT_EQ(failures, (std::vector<std::string>{"broken handler", "broken handler", "broken timer"}));
    EXPECT_EQ(session().call({"expr", "1 + 1"}), "2");
}

TEST_F(BridgeTest, StartUpHandlerWritesACrashLogAndShowsAnAlert) {
    ScriptedDialogs dialogs;
    // Kept as a named object so that it is still alive when the button fails below; the test
    // installs no handler of its own.
    const ErrorAlerts alerts(dialogs);
    const auto log = home() / ".brindlefold" / "diagnostics" / "last_error.txt";
    // Removes any earlier log, so the text read below must come from this failure.
    std::filesystem::remove(log);
    const Widget button = ui().create("ttk::button", top, "button",
                                      {{"-command", [] { throw std::runtime_error("broken handler"); }}});
    button.call("invoke");

    const std::string crash_log = bf::testing::read_text(log);
    EXPECT_NE(crash_log.find(" -- GUI callback\n"), std::string::npos);
    EXPECT_NE(crash_log.find("broken handler"), std::string::npos);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Brindlefold error");
    EXPECT_EQ(dialogs.shown[0].message, "An error occurred during the operation. Details:\n" + log.string());
    EXPECT_TRUE(button.exists());
}

TEST_F(BridgeTest, TclBackgroundErrorsReachTheSameHandler) {
    std::vector<std::string> failures;
    set_callback_error_handler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const TclError& failure) {
            failures.emplace_back(failure.what());
        }
    });
    // The script fails later, inside the event loop, where no C++ caller is left to catch it; the
    // error therefore arrives at the handler, as a TclError.
    session().call({"after", "0", "error {from an after script}"});
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(failures, std::vector<std::string>{"from an after script"});
}

TEST_F(BridgeTest, OtherDisplayClientsCannotSendScripts) {
    // Tk's send command lets programs on the same display run scripts in each other. An empty
    // answer means the interpreter has no command of that name.
    EXPECT_EQ(session().call({"info", "commands", "send"}), "");
}

TEST_F(BridgeTest, FailingTkCommandThrowsTclError) {
    EXPECT_THROW(session().call({"winfo", "width", ".no_such_widget"}), TclError);
}

TEST_F(BridgeTest, CancelledOrDroppedTimersNeverRun) {
    int runs = 0;
    Timer cancelled = session().after(0, [&] { ++runs; });
    cancelled.cancel();
    {
        // Leaves scope before the event loop runs, which cancels it just as cancel() does.
        const Timer dropped = session().when_idle([&] { ++runs; });
    }
    // Adds 10 where the others add 1, so the total tells which ones ran: 10 is this timer alone,
    // 11 or 12 would include a cancelled one.
    const Timer kept = session().after(0, [&] { runs += 10; });
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(runs, 10);
    EXPECT_FALSE(kept.pending());
}

TEST_F(BridgeTest, DestroyingAWidgetDeletesItsCommandsAndRunsItsHooks) {
    const Widget frame = ui().create("ttk::frame", top, "frame");
    int hooks = 0;
    // Passing the frame's path ties the command's lifetime to that widget.
    const std::string command = session().command([](const CallArgs&) {}, frame.path());
    session().on_destroy(frame.path(), [&] { ++hooks; });
    // The query echoes the name while the command exists and returns an empty string once it is
    // gone.
    EXPECT_EQ(session().call({"info", "commands", command}), command);
    frame.destroy();
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(session().call({"info", "commands", command}), "");
}

TEST_F(BridgeTest, ACallbackMayDestroyTheWidgetThatOwnsIt) {
    const Widget button = ui().create("ttk::button", top, "button");
    bool ran = false;
    // Destroying the button deletes the very command that is running, so the closure has to stay
    // alive until it returns: ran is written through a captured reference after the destroy.
    button.configure({{"-command", [&, path = button.path()] {
                           session().call({"destroy", path});
                           ran = true;
                       }}});
    session().call({button.path(), "invoke"});
    EXPECT_TRUE(ran);
    EXPECT_FALSE(button.exists());
}

TEST_F(BridgeTest, PhotoImagesReceiveRgbaPixels) {
    // Two pixels of four bytes each: opaque red, then blue with alpha 128.
    base::RgbaImage picture{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    const std::string photo = session().create_photo(picture);
    EXPECT_EQ(session().call({photo, "get", 0, 0}), "255 0 0");
    EXPECT_EQ(session().call({photo, "get", 1, 0}), "0 0 255");
    // Only the fully transparent pixel further down reports 1; half-transparent blue still counts
    // as visible.
    EXPECT_EQ(session().call({photo, "transparency", "get", 1, 0}), "0");
    // Putting a smaller picture shrinks the existing image from width 2 to 1 under the same name.
    session().put_photo(photo, {1, 1, {0, 255, 0, 0}});
    EXPECT_EQ(session().call({"image", "width", photo}), "1");
    EXPECT_EQ(session().call({photo, "transparency", "get", 0, 0}), "1");
    // A photo belongs to the interpreter and not to a widget, so it is deleted explicitly.
    session().call({"image", "delete", photo});
}

}  // namespace
}  // namespace bf::ui::testing
