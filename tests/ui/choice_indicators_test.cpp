// The rasterised indicators: their size per scale factor and the colours
// where the shapes are.
#include <gtest/gtest.h>

#include <cstdio>

#include "ui/choice_indicators.h"

namespace bf::ui {
namespace {

// Draws each indicator kind with draw_indicator and samples single pixels of the RGBA result.
// pixel() formats one as "#rrggbb/alpha" and alpha() reads the opacity byte alone, both from the
// same row-major offset with four bytes per pixel. The sample points lie on a stroke, a fill or an
// empty area, so a change of geometry breaks these tests as readily as a change of colour.
std::string pixel(const base::RgbaImage& image, int x, int y) {
    const auto* p = &image.pixels.at(static_cast<std::size_t>((y * image.width + x) * 4));
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x/%d", p[0], p[1], p[2], p[3]);
    return text;
}

int alpha(const base::RgbaImage& image, int x, int y) {
    return image.pixels.at(static_cast<std::size_t>((y * image.width + x) * 4 + 3));
}

TEST(ChoiceIndicators, IndicatorsAreThirtyDesignUnits) {
    // Width and height are the design size times the factor: 30 * 1.5 = 45 for the radio button,
    // 48 x 26 doubled to 96 x 52 for the switch.
    const std::tuple<Indicator, double, int, int> cases[] = {
        {Indicator::checkbox, 1.0, 30, 30},
        {Indicator::radio, 1.5, 45, 45},
        {Indicator::switch_off, 1.0, 48, 26},
        {Indicator::switch_on, 2.0, 96, 52},
    };
    for (const auto& [kind, factor, width, height] : cases) {
        const auto image = draw_indicator({kind, false, false}, factor);
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(width * height * 4));
    }
}

TEST(ChoiceIndicators, CheckBoxIsAnOutlineUntilSelected) {
    const auto off = draw_indicator({Indicator::checkbox, false, false}, 1.0);
    const auto on = draw_indicator({Indicator::checkbox, true, false}, 1.0);
    EXPECT_EQ(alpha(off, 0, 0), 0);
    EXPECT_EQ(alpha(off, 15, 15), 0);
    EXPECT_EQ(pixel(off, 6, 15), "#929da7/255");
    EXPECT_EQ(pixel(on, 8, 22), "#d5af72/255");
    EXPECT_EQ(pixel(on, 13, 19), "#ffffff/255");
    EXPECT_EQ(alpha(on, 0, 0), 0);
}

TEST(ChoiceIndicators, RadioButtonGetsADotWhenSelected) {
    const auto off = draw_indicator({Indicator::radio, false, false}, 1.0);
    const auto on = draw_indicator({Indicator::radio, true, false}, 1.0);
    EXPECT_EQ(alpha(off, 15, 15), 0);
    EXPECT_EQ(pixel(off, 23, 14), "#929da7/255");
    EXPECT_EQ(pixel(on, 15, 15), "#d5af72/255");
    EXPECT_EQ(pixel(on, 23, 14), "#d5af72/255");
}

TEST(ChoiceIndicators, SwitchKnobMovesAndTrackChangesColour) {
    // The kind alone decides the switch position; the selected flag stays false in both calls.
    const auto off = draw_indicator({Indicator::switch_off, false, false}, 1.0);
    const auto on = draw_indicator({Indicator::switch_on, false, false}, 1.0);
    EXPECT_EQ(pixel(off, 13, 13), "#f7f7f7/255");
    EXPECT_EQ(pixel(off, 38, 13), "#66717b/255");
    EXPECT_EQ(pixel(on, 35, 13), "#f7f7f7/255");
    // Cutting the text to seven characters compares the colour and leaves the opacity open.
    EXPECT_EQ(pixel(on, 9, 13).substr(0, 7), "#d5af72");
    EXPECT_EQ(alpha(on, 0, 0), 0);
}

TEST(ChoiceIndicators, DisabledIndicatorsAreHalfTransparent) {
    const auto disabled = draw_indicator({Indicator::radio, true, true}, 1.0);
    // Half of 255 is 127.5, so the tolerance of 1 admits either rounding.
    EXPECT_NEAR(alpha(disabled, 15, 15), 128, 1);
}

}  // namespace
}  // namespace bf::ui
