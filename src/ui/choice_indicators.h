// Large, accessible choice indicators and the preview's two-position
// switch, rasterised in C++ (anti-aliased) and installed as ttk image
// elements, so every check box and radio button of the program has the
// same 30-unit indicator in both themes.
#pragma once

#include <functional>

#include "base/rgba_image.h"
#include "ui/localized_tk.h"

namespace bf::ui {

enum class Indicator { checkbox, radio, switch_off, switch_on };

inline constexpr int INDICATOR_UNITS = 30;
inline constexpr int SWITCH_WIDTH_UNITS = 48;
inline constexpr int SWITCH_HEIGHT_UNITS = 26;

struct IndicatorLook {
    Indicator kind = Indicator::checkbox;
    bool selected = false;
    bool disabled = false;
};

// The picture of an indicator for a scale factor: a check box is a rounded
// square ("#929da7" outline when unselected, filled "#d5af72" with a check
// mark when selected), a radio button a ring with a filled dot when
// selected; the switch a 48 x 26 pill, track "#66717b" off and "#d5af72" on,
// white knob left when off and right when on. Disabled looks are drawn at
// half opacity.
base::RgbaImage draw_indicator(const IndicatorLook& look, double factor);

// Creates the indicator images and elements once and gives TCheckbutton,
// TRadiobutton (and their Choice.* variants) and Switch.TCheckbutton the
// large indicators.
void install_default_choices(Ui& ui);

// A large review choice (12 pt, padding 8, 7) with the indicator on the
// left: a check box when `checkbox`, else a radio button.
Widget choice(Ui& ui, const Widget& parent, bool checkbox, const Options& options);

// The preview's switch between "copy" (off) and "original" (on); keyboard
// focusable; `command` runs after every change.
Widget file_switch(Ui& ui, const Widget& master, const Variable& variable, std::function<void()> command);

}  // namespace bf::ui
