/*
 * Converts 96-DPI layout distances into pixels for the screen a widget is on. The functions that
 * take a TkSession ask Tk for the scale factor, and geometry() for the screen size too, then hand
 * plain values to the scale_ functions, which make no Tk calls. Those conversions end in
 * scale_distance(), so rounding is the same throughout. The state shared between calls is a map of
 * factors by top-level path: factor() fills it, a destroyed window drops its entry, and
 * forget_scale_factors() empties it.
 */
#include "ui/display_scaling.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "ui/tk_bridge.h"

namespace bf::ui {
namespace {

constexpr double DESIGN_DPI = 96.0;
constexpr double MAX_FACTOR = 4.0;

std::map<std::string, double>& cached_factors() {
    static std::map<std::string, double> factors;
    return factors;
}

// The whole token has to be a number: for "2c" from_chars reads 2 and stops at the "c", short of
// the end, so the result is nothing.
std::optional<double> parse_number(std::string_view token) {
    double value = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec != std::errc() || result.ptr != token.data() + token.size()) return std::nullopt;
    return value;
}

// The 320 is a floor for the limit, not for the width: a 1024-pixel screen caps at 992 and a
// 300-pixel one at 320, while a width of 200 stays 200.
int limit_width(int width, ScreenSize screen) {
    return std::min(width, std::max(320, screen.width - 32));
}
int limit_height(int height, ScreenSize screen) {
    return std::min(height, std::max(240, screen.height - 100));
}

Text scale_text_value(const Text& value, double factor) {
    if (const auto number = value.number()) return scale_distance(number->as_double(), factor);
    if (const auto* text = std::get_if<std::string>(&value.value()))
        return scale_distance_text(*text, factor);
    return value;
}

}  // namespace

// 120.4 DPI rounds to 120 and gives 1.25; 72 DPI would give 0.75 and is raised to 1, so layouts
// don't shrink below their design size.
double factor_for_dpi(double dpi) {
    return std::clamp(std::round(dpi) / DESIGN_DPI, 1.0, MAX_FACTOR);
}

// lround takes halves away from zero: 5 at 1.5 is 7.5 and becomes 8, and -5 becomes -8.
int scale_distance(double value, double factor) {
    return static_cast<int>(std::lround(value * factor));
}

std::vector<int> scale_distances(const std::vector<double>& values, double factor) {
    std::vector<int> scaled;
    scaled.reserve(values.size());
    for (double value : values) scaled.push_back(scale_distance(value, factor));
    return scaled;
}

std::string scale_distance_text(std::string_view text, double factor) {
    std::istringstream words{std::string(text)};
    std::string word;
    std::string scaled;
    while (words >> word) {
        const auto value = parse_number(word);
        // One unreadable word gives back the whole original, so "10 2c" at 1.5 doesn't become a
        // half-scaled "15 2c".
        if (!value) return std::string(text);
        if (!scaled.empty()) scaled += ' ';
        scaled += std::to_string(scale_distance(*value, factor));
    }
    return scaled.empty() ? std::string(text) : scaled;
}

std::string scale_geometry(std::string_view text, double factor, ScreenSize screen) {
    static const std::regex pattern(R"(^(\d+)x(\d+)((?:[+-]-?\d+){0,2})$)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, pattern)) return std::string(text);
    const int width = limit_width(scale_distance(*parse_number(match[1].str()), factor), screen);
    const int height = limit_height(scale_distance(*parse_number(match[2].str()), factor), screen);
    // At factor 2 on a 1920x1080 screen, "800x600+10+-5" becomes "1600x980+10+-5": the height of
    // 1200 is cut to 1080 - 100, and the offsets are copied as text.
    return std::to_string(width) + "x" + std::to_string(height) + match[3].str();
}

std::pair<int, int> scale_min_size(int width, int height, double factor, ScreenSize screen) {
    return {limit_width(scale_distance(width, factor), screen),
            limit_height(scale_distance(height, factor), screen)};
}

Options scale_options(const Options& values, double factor, const std::vector<std::string>& keys) {
    Options scaled;
    scaled.reserve(values.size());
    for (const auto& option : values) {
        const bool distance = std::find(keys.begin(), keys.end(), option.name) != keys.end();
        // Commands and variables hold no distance, so they are copied even when `keys` names them.
        if (!distance || option.value.kind() == OptionValue::Kind::command ||
            option.value.kind() == OptionValue::Kind::variable) {
            scaled.push_back(option);
        } else if (option.value.kind() == OptionValue::Kind::list) {
            std::vector<Text> elements;
            for (const auto& element : option.value.list())
                elements.push_back(scale_text_value(element, factor));
            scaled.push_back({option.name, std::move(elements)});
        } else {
            scaled.push_back({option.name, scale_text_value(option.value.text(), factor)});
        }
    }
    return scaled;
}

double factor(TkSession& tk, std::string_view widget) {
    const std::string top = tk.call({"winfo", "toplevel", widget});
    auto& factors = cached_factors();
    if (const auto found = factors.find(top); found != factors.end()) return found->second;
    const auto dpi = parse_number(tk.call({"winfo", "fpixels", top, "1i"}));
    // An answer that is not a plain number counts as 96 DPI, which gives factor 1.
    const double value = factor_for_dpi(dpi.value_or(DESIGN_DPI));
    factors.emplace(top, value);
    // The handler outlives this call, so it holds its own copy of the path. Without the erase, a
    // later window with the same path would get the old factor.
    tk.on_destroy(top, [top] { cached_factors().erase(top); });
    return value;
}

int distance(TkSession& tk, std::string_view widget, double value) {
    return scale_distance(value, factor(tk, widget));
}

std::vector<int> distance(TkSession& tk, std::string_view widget, const std::vector<double>& values) {
    return scale_distances(values, factor(tk, widget));
}

Options options(TkSession& tk, std::string_view widget, const Options& values,
                const std::vector<std::string>& keys) {
    return scale_options(values, factor(tk, widget), keys);
}

ScreenSize screen_size(TkSession& tk, std::string_view widget) {
    return {std::stoi(tk.call({"winfo", "screenwidth", widget})),
            std::stoi(tk.call({"winfo", "screenheight", widget}))};
}

std::string geometry(TkSession& tk, std::string_view widget, std::string_view text) {
    return scale_geometry(text, factor(tk, widget), screen_size(tk, widget));
}

void forget_scale_factors() {
    // Destroy handlers registered earlier stay in place; erasing a path that is no longer in the
    // map does nothing.
    cached_factors().clear();
}

}  // namespace bf::ui
