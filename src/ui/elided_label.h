// A one-line label that never runs into its neighbours: its text is cut
// with "…" at the width the layout gives it, and cut again when that width
// or the language changes. The full text stays available for tests and for
// whoever shows it elsewhere (a tooltip, a detailed report).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/localized_tk.h"

namespace bf::ui {

// Which end of a text the ellipsis replaces: the end of a sentence, the
// start of a path (whose file name matters most).
enum class Elide { end, start };

// The longest prefix of `text` (whole code points) that, followed by "…",
// fits `width` pixels as measured by `measure` (with Elide::start: "…"
// followed by the longest suffix); `text` itself when it fits as it
// stands, and "…" alone when nothing else does.
std::string elide_to_width(std::string_view text, int width, const std::function<int(std::string_view)>& measure,
                           Elide side = Elide::end);

class ElidedLabel {
public:
    // A ttk::label below `parent`; `options` are those of the label (its
    // -text is ignored).
    ElidedLabel(Ui& ui, const Widget& parent, std::string_view stem, const Options& options = {},
                Elide side = Elide::end);

    const Widget& widget() const;
    // Shows `text` in the current language, cut to the label's width.
    void set(const Text& text);
    // The whole text in the current language.
    std::string full_text() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace bf::ui
