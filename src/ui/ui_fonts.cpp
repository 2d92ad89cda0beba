/*
 * Registers the interface fonts with Tk, translating the Windows families of the design table to
 * the ones used here. install_fonts() walks named_fonts(), turns each entry into Tk options
 * through font_options() and font_family(), and hands them to define(). Because define() updates
 * fonts that exist, installing twice is harmless.
 */
#include "ui/ui_fonts.h"

#include <algorithm>

#include "ui/tk_bridge.h"

namespace bf::ui {
namespace {

constexpr std::string_view TEXT_FAMILY = "Segoe UI";
constexpr std::string_view MONO_FAMILY = "Consolas";

Words font_options(const NamedFont& font) {
    return {"-family", font_family(font.design_family), "-size", font.points,
            "-weight", font.bold ? "bold" : "normal"};
}

// Tk refuses to create a font whose name is taken and to configure one it does not know, so the
// name list decides: "BfText" is created on the first run and configured on the second, while
// "TkDefaultFont" normally exists from the start.
void define(TkSession& tk, const std::string& name, const Words& options) {
    const auto existing = tk.call_list({"font", "names"});
    Words call_words{
        "font", std::find(existing.begin(), existing.end(), name) == existing.end() ? "create" : "configure",
        name};
    call_words.insert(call_words.end(), options.begin(), options.end());
    tk.call(call_words);
}

}  // namespace

std::string font_family(std::string_view design_family) {
    if (design_family == "Segoe UI") return "DejaVu Sans";
    if (design_family == "Consolas") return "DejaVu Sans Mono";
    if (design_family == "Segoe UI Symbol") return "Symbola";
    return std::string(design_family);
}

const std::vector<NamedFont>& named_fonts() {
    static const std::vector<NamedFont> fonts = {
        {"BfText", std::string(TEXT_FAMILY), 10, false},
        {"BfBold", std::string(TEXT_FAMILY), 10, true},
        {"BfSmall", std::string(TEXT_FAMILY), 9, false},
        {"BfTitle", std::string(TEXT_FAMILY), 17, true},
        {"BfHeading", std::string(TEXT_FAMILY), 11, true},
        {"BfHint", std::string(TEXT_FAMILY), 11, false},
        {"BfCardCount", std::string(TEXT_FAMILY), 19, true},
        {"BfCardCountCompact", std::string(TEXT_FAMILY), 15, true},
        {"BfChoice", std::string(TEXT_FAMILY), 12, false},
        {"BfMono", std::string(MONO_FAMILY), 10, false},
        {"BfSymbol", "Segoe UI Symbol", 12, false},
    };
    return fonts;
}

void install_fonts(TkSession& tk) {
    for (const auto& font : named_fonts()) define(tk, font.name, font_options(font));
    // The name stays empty because font_options() reads just family, size and weight.
    const Words text = font_options({"", std::string(TEXT_FAMILY), 10, false});
    for (const char* standard : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont",
                                 "TkCaptionFont", "TkTooltipFont", "TkIconFont", "TkSmallCaptionFont"}) {
        define(tk, standard, text);
    }
    define(tk, "TkFixedFont", font_options({"", std::string(MONO_FAMILY), 10, false}));
}

}  // namespace bf::ui
