#include "ui/elided_label.h"

#include "base/unicode_text.h"
#include "core/i18n.h"
#include "core/message.h"

namespace bf::ui {
namespace {

constexpr std::string_view ELLIPSIS = "\u2026";
// The label's own padding on both sides, left free so the last glyph is
// never clipped.
constexpr int SIDE_MARGIN = 4;

std::string rendered(const Text& text) {
    return core::render(text);
}

}  // namespace

std::string elide_to_width(std::string_view text, int width, const std::function<int(std::string_view)>& measure,
                           Elide side) {
    if (measure(text) <= width) return std::string(text);
    const std::u32string points = base::to_code_points(text);
    const auto kept = [&](std::size_t count) {
        const std::u32string_view all(points);
        return side == Elide::end ? base::from_code_points(all.substr(0, count)) + std::string(ELLIPSIS)
                                  : std::string(ELLIPSIS) + base::from_code_points(all.substr(all.size() - count));
    };
    // The longest part that fits, by bisection over code points.
    std::size_t low = 0;
    std::size_t high = points.size();
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (measure(kept(middle)) <= width) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return kept(low);
}

struct ElidedLabel::State {
    Widget label;
    Elide side = Elide::end;
    Text source = std::string();
    std::string shown;

    void fit() {
        if (!label.exists()) return;
        TkSession& tk = label.tk();
        const std::string full = rendered(source);
        const int width = std::stoi(tk.call({"winfo", "width", label.path()})) - SIDE_MARGIN;
        std::string text = full;
        // An unmapped label (width 1) shows its whole text until the layout
        // has given it a width.
        if (width > 1) {
            std::string font = label.cget("-font");
            if (font.empty()) {
                const std::string style = label.cget("-style");
                font = tk.call({"ttk::style", "lookup", style.empty() ? "TLabel" : style, "-font"});
            }
            if (font.empty()) font = "TkDefaultFont";
            text = elide_to_width(full, width, [&](std::string_view piece) {
                return std::stoi(tk.call({"font", "measure", font, "-displayof", label.path(), std::string(piece)}));
            }, side);
        }
        if (text == shown) return;
        shown = text;
        label.configure({{"-text", text}});
    }
};

ElidedLabel::ElidedLabel(Ui& ui, const Widget& parent, std::string_view stem, const Options& options,
                         Elide side)
    : state_(std::make_shared<State>()) {
    state_->side = side;
    Options label_options;
    for (const Option& option : options) {
        if (option.name != "-text") label_options.push_back(option);
    }
    label_options.push_back({"-text", ""});
    // A label asks for no width of its own: the layout decides, and the
    // text is cut to fit what it got.
    label_options.push_back({"-width", 1});
    state_->label = ui.create("ttk::label", parent, stem, label_options);
    std::weak_ptr<State> weak = state_;
    state_->label.bind("<Configure>", [weak](const CallArgs&) {
        if (auto state = weak.lock()) state->fit();
        return false;
    });
    core::subscribe(std::weak_ptr<void>(state_), [weak] {
        if (auto state = weak.lock()) state->fit();
    });
}

const Widget& ElidedLabel::widget() const {
    return state_->label;
}

void ElidedLabel::set(const Text& text) {
    state_->source = text;
    state_->fit();
}

std::string ElidedLabel::full_text() const {
    return rendered(state_->source);
}

}  // namespace bf::ui
