// The views of the settings window: a sidebar notebook of sections, the
// scrolling page every section lives in, and the General and Tools panes.
// Their rules and texts are in settings_model.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/localized_tk.h"
#include "ui/settings_model.h"

namespace bf::ui {

inline constexpr int SCROLLER_PADDING_UNITS = 14;
inline constexpr int JOB_CHECK_MS = 200;
inline constexpr int TOOLS_CHECK_MS = 250;

// The wrap length of the labels of a page whose visible width is `width`
// pixels and whose body has `horizontal_padding` pixels of padding.
int page_wrap_length(int width, int horizontal_padding);
// Whole wheel units for a <MouseWheel> delta: one per 120, at least one,
// in the direction of the wheel (positive deltas scroll up).
int wheel_units(int delta);

// A vertically scrolling page. The body's width follows the visible width;
// after a width change every label inside wraps at the new width on the
// next idle turn (except labels that manage their own wrap length); a
// control that receives focus is scrolled into view; the mouse wheel
// scrolls by whole units.
class SettingsScroller {
public:
    SettingsScroller(Ui& ui, const Widget& parent);

    const Widget& frame() const { return frame_; }
    const Widget& body() const { return body_; }
    void manage_own_wrap(const Widget& label);
    void scroll_into_view(const std::string& path);

    struct State;

private:
    Widget frame_;
    Widget body_;
    std::shared_ptr<State> state_;
};

// A fixed sidebar of section buttons of equal height beside a page area
// without visible tabs. Up and Down move between sections, Home and End go
// to the first and last, Ctrl+Tab and Ctrl+Shift+Tab cycle.
class SettingsNotebook {
public:
    SettingsNotebook(Ui& ui, const Widget& parent);

    const Widget& frame() const { return frame_; }
    // The parent for new pages.
    const Widget& pages() const;
    void add_section(std::string key, const Text& caption, const Widget& page);
    void select(std::string_view key);
    std::string selected() const;
    std::vector<std::string> keys() const;
    // Lays out every page once so that switching sections is immediate.
    void prepare_pages();

    struct State;

private:
    Widget frame_;
    std::shared_ptr<State> state_;
};

// "General": interface language and theme.
class GeneralSettingsPane {
public:
    GeneralSettingsPane(Ui& ui, const Widget& parent, GeneralSettingsModel model);

    const Widget& frame() const;
    const Widget& language_box() const;
    const Widget& theme_box() const;
    const Variable& theme_variable() const;
    const Widget& notice() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// "Tools": the main window's secondary actions.
class ToolsSettingsPane {
public:
    ToolsSettingsPane(Ui& ui, const Widget& parent, ToolsSettingsModel model,
                      std::function<ToolState()> state);

    const Widget& frame() const;
    // The button of an action; an empty widget when there is none.
    Widget button(std::string_view key) const;
    // Re-reads the state and shows and enables the buttons.
    void refresh();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace bf::ui
