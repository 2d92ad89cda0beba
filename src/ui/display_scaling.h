// Layout distances are written once in 96-DPI design units and scaled by
// clamp(DPI / 96, 1, 4) of the X screen; fonts stay in points (Tk scales
// them itself). The arithmetic is separate from the Tk look-ups so it can
// be checked without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/widget_options.h"

namespace bf::ui {

class TkSession;

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// clamp(round(dpi) / 96, 1, 4): the DPI is rounded first so that 143.99
// measured pixels per inch give exactly 1.5.
double factor_for_dpi(double dpi);
int scale_distance(double value, double factor);
std::vector<int> scale_distances(const std::vector<double>& values, double factor);
// Scales every number of a Tk distance list ("10", "10 6"); a text with
// anything but plain numbers (units such as "2c", words) is returned
// unchanged.
std::string scale_distance_text(std::string_view text, double factor);
// "WxH" with up to two signed offsets: width and height scaled and limited
// to max(320, screen width - 32) by max(240, screen height - 100), offsets
// kept; any other text unchanged.
std::string scale_geometry(std::string_view text, double factor, ScreenSize screen);
// A minimum size scaled and limited in the same way.
std::pair<int, int> scale_min_size(int width, int height, double factor, ScreenSize screen);
// The options named in `keys` with distances scaled; others unchanged.
Options scale_options(const Options& values, double factor,
                      const std::vector<std::string>& keys = DISTANCE_OPTIONS);

// The scale factor of the widget's top-level window, measured once per
// top-level and cached until it is destroyed.
double factor(TkSession& tk, std::string_view widget);
int distance(TkSession& tk, std::string_view widget, double value);
std::vector<int> distance(TkSession& tk, std::string_view widget, const std::vector<double>& values);
Options options(TkSession& tk, std::string_view widget, const Options& values,
                const std::vector<std::string>& keys = DISTANCE_OPTIONS);
std::string geometry(TkSession& tk, std::string_view widget, std::string_view text);
ScreenSize screen_size(TkSession& tk, std::string_view widget);
// Forgets every cached factor (after `tk scaling` changed).
void forget_scale_factors();

}  // namespace bf::ui
