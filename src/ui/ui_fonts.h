// The interface fonts. The design names Windows fonts; Debian ships
// DejaVu for them, and fontconfig falls back to Symbola for symbols and to
// Noto CJK for Japanese, Korean and Chinese. Sizes are points, which Tk
// scales with the screen's DPI by itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bf::ui {

class TkSession;

// "Segoe UI" -> "DejaVu Sans", "Consolas" -> "DejaVu Sans Mono",
// "Segoe UI Symbol" -> "Symbola"; any other family as it stands.
std::string font_family(std::string_view design_family);

struct NamedFont {
    std::string name;
    std::string design_family;
    int points = 10;
    bool bold = false;
};

// The named fonts styles refer to (BfText, BfTitle, BfMono, ...).
const std::vector<NamedFont>& named_fonts();

// Creates the named fonts (or updates them) and points Tk's standard fonts
// at the ordinary text and mono fonts.
void install_fonts(TkSession& tk);

}  // namespace bf::ui
