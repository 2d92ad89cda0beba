// Design units to pixels: the factor, distances, option lists and window
// sizes limited to the screen.
#include <gtest/gtest.h>

#include "ui/display_scaling.h"

namespace bf::ui {
namespace {

TEST(DisplayScaling, FactorFollowsTheRoundedDpiBetweenOneAndFour) {
    // 96 DPI is factor 1. 143.99 is rounded to 144 before the division, so it gives exactly 1.5
    // and not 1.4999. 72 would give 0.75 and is raised to 1; 600 would give 6.25 and is held at 4.
    const std::pair<double, double> cases[] = {{96, 1.0},  {72, 1.0},  {120, 1.25}, {143.99, 1.5},
                                               {144, 1.5}, {192, 2.0}, {384, 4.0},  {600, 4.0}};
    for (const auto& [dpi, expected] : cases) EXPECT_DOUBLE_EQ(factor_for_dpi(dpi), expected) << dpi;
}

TEST(DisplayScaling, DistancesAreRoundedAfterScaling) {
    EXPECT_EQ(scale_distance(10, 1.5), 15);
    // 7 * 1.25 is 8.75, so a truncating conversion would give 8 here.
    EXPECT_EQ(scale_distance(7, 1.25), 9);
    // Both products end in a half, 16.5 and 10.5, and both go up; rounding halves to even would
    // give 16 and 10.
    EXPECT_EQ(scale_distances({11, 7}, 1.5), (std::vector<int>{17, 11}));
}

TEST(DisplayScaling, DistanceTextsScaleEveryNumberAndLeaveOtherTextsAlone) {
    // A text is scaled as a whole or not at all: in "10 auto" the second word is no number, so the
    // 10 stays 10 too.
    const std::pair<std::string, std::string> cases[] = {{"10", "15"}, {"10 6", "15 9"},       {"0", "0"},
                                                         {"2c", "2c"}, {"10 auto", "10 auto"}, {"", ""}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(scale_distance_text(text, 1.5), expected) << text;
}

TEST(DisplayScaling, GeometryIsScaledAndLimitedToTheScreen) {
    const ScreenSize screen{1024, 768};
    // The limit is the screen less 32 pixels in width and 100 in height: 1024x768 leaves 992x668.
    // Offsets are positions and are not scaled, even a negative "+-20". A text without a size or
    // with a malformed offset comes back unchanged.
    const std::tuple<std::string, double, std::string> cases[] = {
        {"1000x740", 1.0, "992x668"},
        {"1000x740", 1.5, "992x668"},
        {"400x300+10+-20", 1.5, "600x450+10+-20"},
        {"400x300-5", 1.0, "400x300-5"},
        {"+10+10", 1.5, "+10+10"},
        {"400x300+1+2+3", 1.5, "400x300+1+2+3"},
        {"wide", 1.5, "wide"},
    };
    for (const auto& [text, factor, expected] : cases)
        EXPECT_EQ(scale_geometry(text, factor, screen), expected) << text;
}

TEST(DisplayScaling, SmallScreensStillAllowTheMinimumWindow) {
    // A 300x200 screen leaves 268x100, which is below the floor of 320x240. The floor wins, even
    // though the window is then larger than the screen.
    EXPECT_EQ(scale_geometry("500x400", 1.0, {300, 200}), "320x240");
    // 700x600 scales to 1050x900 and is cut to the same limit as a geometry; the next case,
    // 450x300, fits and is kept.
    EXPECT_EQ(scale_min_size(700, 600, 1.5, {1024, 768}), (std::pair<int, int>{992, 668}));
    EXPECT_EQ(scale_min_size(300, 200, 1.5, {1024, 768}), (std::pair<int, int>{450, 300}));
}

TEST(DisplayScaling, OnlyTheNamedOptionsAreScaled) {
    bool ran = false;
    // "-width" and "-text" hold values that look like distances and must still pass through
    // unchanged. The other values cover a text of two numbers, a plain number and a list, whose
    // items are scaled one by one.
    const Options scaled = scale_options({{"-padding", "10 6"},
                                          {"-padx", 4},
                                          {"-width", 20},
                                          {"-wraplength", std::vector<Text>{100}},
                                          {"-text", "10"},
                                          {"-command", [&] { ran = true; }}},
                                         2.0);
    ASSERT_EQ(scaled.size(), 6u);
    EXPECT_EQ(scaled[0].value.text().canonical(), "20 12");
    EXPECT_EQ(scaled[1].value.text().canonical(), "8");
    EXPECT_EQ(scaled[2].value.text().canonical(), "20");
    EXPECT_EQ(scaled[3].value.list().at(0).canonical(), "200");
    EXPECT_EQ(scaled[4].value.text().canonical(), "10");
    // The callable has to survive the copy into the scaled options, so it is run and not just
    // compared.
    scaled[5].value.command()();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace bf::ui
