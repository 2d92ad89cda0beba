// Scaling against the X screen: run once at 96 DPI and, for the tests named
// At144Dpi, under a 144 DPI server.
#include <gtest/gtest.h>

#include "support/gui_fixture.h"
#include "ui/display_scaling.h"

namespace bf::ui::testing {
namespace {

using ScalingGuiTest = GuiTest;

// `what` is "width" or "height". winfo reports the size the window really has on screen, in
// pixels, not the size that was asked for.
int window_size(const Window& window, const char* what) {
    return std::stoi(session().call({"winfo", what, window.path()}));
}

TEST_F(ScalingGuiTest, DistancesAt144DpiAreOneAndAHalfTimesLarger) {
    EXPECT_DOUBLE_EQ(factor(session(), top.path()), 1.5);
    EXPECT_EQ(distance(session(), top.path(), 10), 15);
    const Widget frame = ui().create("ttk::frame", top, "frame", {{"-padding", 10}});
    EXPECT_EQ(frame.cget("-padding"), "15");
    // Both numbers of a two-sided padding are scaled on their own: 10 × 1.5 = 15 and 4 × 1.5 = 6.
    frame.pack({{"-padx", "10 4"}});
    EXPECT_EQ(session().call({"dict", "get", session().call({"pack", "info", frame.path()}), "-padx"}),
              "15 6");
}

TEST_F(ScalingGuiTest, DesignUnitsAreScreenPixelsAt96Dpi) {
    EXPECT_DOUBLE_EQ(factor(session(), top.path()), 1.0);
    // Creating and configuring a widget are separate calls, and at factor 1 both have to pass the
    // number on unchanged.
    const Widget label = ui().create("ttk::label", top, "label", {{"-wraplength", 300}});
    EXPECT_EQ(label.cget("-wraplength"), "300");
    label.configure({{"-wraplength", 250}});
    EXPECT_EQ(label.cget("-wraplength"), "250");
}

TEST_F(ScalingGuiTest, FactorStopsAtFourAt600Dpi) {
    const std::string saved = session().call({"tk", "scaling"});
    // Tk's scaling is in pixels per point with 72 points to the inch, so this imitates 600 DPI.
    // Measured against 96 DPI the factor would be 6.25; the limit makes it 4.
    session().call({"tk", "scaling", 600.0 / 72.0});
    // Factors are remembered once measured, so they have to be dropped after the change and again
    // after the old scaling is restored. The check comes last, when the session is already back to
    // normal for later tests.
    forget_scale_factors();
    const double measured = factor(session(), top.path());
    session().call({"tk", "scaling", saved});
    forget_scale_factors();
    EXPECT_DOUBLE_EQ(measured, 4.0);
}

// Used at both resolutions, with the same size limit of 992 by 668. The minimum size has to be
// limited too: at 1.5 the asked 700 by 600 becomes 1050 by 900, more than the screen allows, so
// 992 by 668 is expected; at 1.0 it stays 700 by 600.
void expect_limited_to_screen() {
    const Window window = ui().window({core::literal("Large"), "1000x740+0+0", std::pair{700, 600}, false});
    ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "ismapped", window.path()}) == "1"; }));
    settle();
    EXPECT_EQ(window_size(window, "width"), 992);
    EXPECT_EQ(window_size(window, "height"), 668);
    const auto minimum = session().call_list({"wm", "minsize", window.path()});
    const double scale = factor(session(), window.path());
    EXPECT_EQ(std::stoi(minimum.at(0)), std::min(992, scale_distance(700, scale)));
    EXPECT_EQ(std::stoi(minimum.at(1)), std::min(668, scale_distance(600, scale)));
}

TEST_F(ScalingGuiTest, LargeWindowIsLimitedToTheScreen) {
    expect_limited_to_screen();
}

TEST_F(ScalingGuiTest, LargeWindowAt144DpiIsLimitedToTheScreen) {
    expect_limited_to_screen();
}

TEST_F(ScalingGuiTest, SecondaryWindowAppearsOnTheNextTurnUnlessHidden) {
    const Window shown = ui().window({core::literal("Shown"), "200x100", std::nullopt, false});
    const Window hidden = ui().window({core::literal("Hidden"), "200x100", std::nullopt, true});
    // Both windows start withdrawn, and showing is left to a later turn of the event loop. pump()
    // supplies that turn, and the hidden window has to stay withdrawn through it even though it
    // was made transient.
    EXPECT_EQ(session().call({"wm", "state", shown.path()}), "withdrawn");
    hidden.make_transient(top);
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(session().call({"wm", "state", shown.path()}), "normal");
    EXPECT_EQ(session().call({"wm", "state", hidden.path()}), "withdrawn");
    EXPECT_EQ(session().call({"wm", "transient", hidden.path()}), top.path());
}

}  // namespace
}  // namespace bf::ui::testing
