/*
 * Draws check boxes, radio buttons and switches as pixel images, registers them with ttk and
 * creates the widgets that show them. draw_indicator turns design units into pixels and lets one
 * painter stack shapes on a Raster, back to front, before the result is read out as RGBA.
 * install_default_choices makes a photo for each state and ties the photos to elements and
 * layouts. It must run before a file_switch is shown as a switch, because ttk falls back to the
 * plain TCheckbutton layout while Switch.TCheckbutton has none.
 */
#include "ui/choice_indicators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "ui/display_scaling.h"

namespace bf::ui {
namespace {

constexpr std::string_view UNSELECTED = "#929da7";
constexpr std::string_view SELECTED = "#d5af72";
constexpr std::string_view TRACK_OFF = "#66717b";
constexpr std::string_view KNOB = "#f7f7f7";
constexpr std::string_view CHECK_MARK = "#ffffff";

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};

// Expects the form "#rrggbb" and reads two hex digits at offsets 1, 3 and 5: "#d5af72" gives 213,
// 175 and 114, each divided by 255. std::stoi throws if a pair does not start with a hex digit.
Colour colour(std::string_view hex) {
    const auto channel = [&](std::size_t offset) {
        return std::stoi(std::string(hex.substr(offset, 2)), nullptr, 16) / 255.0;
    };
    return {channel(1), channel(3), channel(5), 1.0};
}

struct Point {
    double x = 0, y = 0;
};

double length(double x, double y) {
    return std::sqrt(x * x + y * y);
}

// Signed distance to the edge. For half sizes of 10 and a radius of 4.5, the point 10 to the right
// of the centre has qx 4.5 and qy -5.5, which gives 4.5 + 0 - 4.5 = 0, on the edge; the centre
// itself gives -10.
double rounded_box(Point p, Point centre, double half_width, double half_height, double radius) {
    const double qx = std::abs(p.x - centre.x) - (half_width - radius);
    const double qy = std::abs(p.y - centre.y) - (half_height - radius);
    return length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

double circle(Point p, Point centre, double radius) {
    return length(p.x - centre.x, p.y - centre.y) - radius;
}

// Projects the point onto the line and clamps the position to the two ends. The ends must differ,
// or the division is 0 by 0.
double segment(Point p, Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return length(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Premultiplied floating-point canvas; shapes are signed distance functions
// (negative inside) covered by one pixel of anti-aliasing.
class Raster {
public:
    // The vector starts with zeros, so the canvas is fully transparent until the first fill.
    Raster(int width, int height, double unit)
        : width_(width), height_(height), unit_(unit), pixels_(static_cast<std::size_t>(width * height)) {}

    template <typename Shape>
    void fill(const Shape& distance_in_units, Colour paint) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                // Samples at the pixel's centre: with a factor of 2, the first pixel stands for
                // 0.25 units.
                const Point p{(x + 0.5) / unit_, (y + 0.5) / unit_};
                // The distance is scaled back to pixels, so the soft edge is one pixel wide at
                // every factor: half a pixel inside gives 1, the edge 0.5, half a pixel outside 0.
                const double coverage = std::clamp(0.5 - distance_in_units(p) * unit_, 0.0, 1.0) * paint.a;
                if (coverage <= 0) continue;
                auto& pixel = pixels_[static_cast<std::size_t>(y * width_ + x)];
                // The new paint goes over what is already there, so the order of the fill calls
                // decides what lies on top.
                pixel = {paint.r * coverage + pixel[0] * (1 - coverage),
                         paint.g * coverage + pixel[1] * (1 - coverage),
                         paint.b * coverage + pixel[2] * (1 - coverage),
                         coverage + pixel[3] * (1 - coverage)};
            }
        }
    }

    base::RgbaImage image() const {
        base::RgbaImage image{width_, height_, {}};
        image.pixels.reserve(pixels_.size() * 4);
        for (const auto& [r, g, b, a] : pixels_) {
            // Divides the alpha out again, as the image holds straight colours. An untouched pixel
            // has alpha 0 and yields 0 without a division. A stored 0.25 at alpha 0.5 becomes 0.5,
            // written as 128.
            const auto straight = [a](double value) {
                return static_cast<std::uint8_t>(
                    std::lround(a > 0 ? std::clamp(value / a, 0.0, 1.0) * 255 : 0));
            };
            image.pixels.insert(image.pixels.end(), {straight(r), straight(g), straight(b),
                                                     static_cast<std::uint8_t>(std::lround(a * 255))});
        }
        return image;
    }

private:
    int width_;
    int height_;
    double unit_;
    std::vector<std::array<double, 4>> pixels_;
};

// Each shape is faded by itself, so overlapping ones add up: a disabled check mark over its box
// reaches an alpha of 0.5 + 0.5 x 0.5 = 0.75.
Colour faded(Colour paint, bool disabled) {
    if (disabled) paint.a *= 0.5;
    return paint;
}

void draw_checkbox(Raster& raster, bool selected, bool disabled) {
    const Point centre{15, 15};
    if (!selected) {
        raster.fill([&](Point p) { return std::abs(rounded_box(p, centre, 9, 9, 4)) - 1.0; },
                    faded(colour(UNSELECTED), disabled));
        return;
    }
    raster.fill([&](Point p) { return rounded_box(p, centre, 10, 10, 4.5); },
                faded(colour(SELECTED), disabled));
    const Point a{10, 15.4};
    const Point b{13.4, 19};
    const Point c{20.2, 11.4};
    // The smaller of the two distances joins both strokes, and taking off 1.25 makes them 2.5
    // units thick with round ends.
    raster.fill([&](Point p) { return std::min(segment(p, a, b), segment(p, b, c)) - 1.25; },
                faded(colour(CHECK_MARK), disabled));
}

void draw_radio(Raster& raster, bool selected, bool disabled) {
    const Point centre{15, 15};
    const Colour paint = faded(colour(selected ? SELECTED : UNSELECTED), disabled);
    // The ring covers radii 8 to 10 and the dot ends at 5, which leaves a gap of 3 units between
    // them.
    raster.fill([&](Point p) { return std::abs(circle(p, centre, 9)) - 1.0; }, paint);
    if (selected) raster.fill([&](Point p) { return circle(p, centre, 5); }, paint);
}

void draw_switch(Raster& raster, bool on, bool disabled) {
    const Point centre{SWITCH_WIDTH_UNITS / 2.0, SWITCH_HEIGHT_UNITS / 2.0};
    // The radius equals half the height, so both ends of the track are half circles.
    raster.fill([&](Point p) { return rounded_box(p, centre, 24, 13, 13); },
                faded(colour(on ? SELECTED : TRACK_OFF), disabled));
    const Point knob{on ? SWITCH_WIDTH_UNITS - 13.0 : 13.0, centre.y};
    raster.fill([&](Point p) { return circle(p, knob, 10); }, faded(colour(KNOB), disabled));
}

std::string indicator_photo(Ui& ui, const IndicatorLook& look, double factor) {
    return ui.tk().create_photo(draw_indicator(look, factor));
}

// The image spec of an element: default picture, then state -> picture.
Words element_images(Ui& ui, Indicator off, Indicator on, double factor) {
    // A switch carries its state in the kind, while a check box or radio button uses the same kind
    // twice and differs in the selected flag.
    const std::string off_image = indicator_photo(ui, {off, false, false}, factor);
    const std::string on_image = indicator_photo(ui, {on, on != Indicator::switch_on, false}, factor);
    const std::string off_disabled = indicator_photo(ui, {off, false, true}, factor);
    const std::string on_disabled = indicator_photo(ui, {on, on != Indicator::switch_on, true}, factor);
    // ttk takes the first entry whose states all match, so "disabled selected" must come before
    // the single states; otherwise a disabled, selected box would show the unselected picture.
    return {Word::list(
        {off_image, "disabled selected", on_disabled, "disabled", off_disabled, "selected", on_image})};
}

void create_element(Ui& ui, const std::string& name, Indicator off, Indicator on, double factor) {
    Words call_words{"ttk::style", "element", "create", name, "image"};
    const Words images = element_images(ui, off, on, factor);
    call_words.insert(call_words.end(), images.begin(), images.end());
    // The empty sticky value keeps ttk from stretching the picture over the space it is given.
    call_words.insert(call_words.end(), {"-sticky", ""});
    ui.tk().call(call_words);
}

std::string choice_layout(std::string_view widget_class, std::string_view indicator) {
    const std::string prefix(widget_class);
    return prefix + ".padding -sticky nswe -children {" + std::string(indicator) + " -side left -sticky {} " +
           prefix + ".focus -side left -sticky w -children {" + prefix + ".label -sticky nswe}}";
}

}  // namespace

base::RgbaImage draw_indicator(const IndicatorLook& look, double factor) {
    const bool is_switch = look.kind == Indicator::switch_off || look.kind == Indicator::switch_on;
    const int width = scale_distance(is_switch ? SWITCH_WIDTH_UNITS : INDICATOR_UNITS, factor);
    const int height = scale_distance(is_switch ? SWITCH_HEIGHT_UNITS : INDICATOR_UNITS, factor);
    // The canvas has whole pixels, but the shapes are scaled by the factor itself.
    Raster raster(width, height, factor);
    switch (look.kind) {
        case Indicator::checkbox:
            draw_checkbox(raster, look.selected, look.disabled);
            break;
        case Indicator::radio:
            draw_radio(raster, look.selected, look.disabled);
            break;
        case Indicator::switch_off:
        case Indicator::switch_on:
            draw_switch(raster, look.kind == Indicator::switch_on, look.disabled);
            break;
    }
    return raster.image();
}

void install_default_choices(Ui& ui) {
    TkSession& tk = ui.tk();
    const auto elements = tk.call_list({"ttk::style", "element", "names"});
    // ttk refuses to create an element twice, so a repeated call must stop here. The first name
    // stands for all three, and a later change of the scale does not redraw the pictures.
    if (std::find(elements.begin(), elements.end(), "Bf.Checkbutton.indicator") != elements.end()) return;
    const double scale = factor(tk, ".");
    create_element(ui, "Bf.Checkbutton.indicator", Indicator::checkbox, Indicator::checkbox, scale);
    create_element(ui, "Bf.Radiobutton.indicator", Indicator::radio, Indicator::radio, scale);
    create_element(ui, "Bf.Switch.indicator", Indicator::switch_off, Indicator::switch_on, scale);
    tk.call(
        {"ttk::style", "layout", "TCheckbutton", choice_layout("Checkbutton", "Bf.Checkbutton.indicator")});
    tk.call(
        {"ttk::style", "layout", "TRadiobutton", choice_layout("Radiobutton", "Bf.Radiobutton.indicator")});
    // This layout has no label element, so text set on a switch is not shown; the focus ring goes
    // around the picture instead.
    tk.call({"ttk::style", "layout", "Switch.TCheckbutton",
             "Checkbutton.padding -sticky nswe -children {Checkbutton.focus -sticky nswe -children "
             "{Bf.Switch.indicator -sticky {}}}"});
}

Widget choice(Ui& ui, const Widget& parent, bool checkbox, const Options& options) {
    Options with_style{{"-style", checkbox ? "Choice.TCheckbutton" : "Choice.TRadiobutton"}};
    // The caller's options follow the default style. Tk lets the last of a repeated option win, so
    // keep this order for callers that bring their own -style.
    with_style.insert(with_style.end(), options.begin(), options.end());
    return ui.create(checkbox ? "ttk::checkbutton" : "ttk::radiobutton", parent, "choice", with_style);
}

Widget file_switch(Ui& ui, const Widget& master, const Variable& variable, std::function<void()> command) {
    // The variable holds the word "original" or "copy" instead of a number; a value other than
    // "original" shows the switch as off.
    Options options{{"-style", "Switch.TCheckbutton"},
                    {"-variable", variable},
                    {"-onvalue", "original"},
                    {"-offvalue", "copy"},
                    {"-takefocus", 1}};
    if (command) options.push_back({"-command", std::move(command)});
    return ui.create("ttk::checkbutton", master, "switch", options);
}

}  // namespace bf::ui
