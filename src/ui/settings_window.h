// The settings window "Brindlefold settings": the heading "Application
// settings", a sidebar of sections with the General and Tools panes, and
// "Ready." (or Escape) to close it. Later windows add their own sections
// through the host's sections and their own tools through its tools.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ui/dialogs.h"
#include "ui/localized_tk.h"
#include "ui/settings_model.h"
#include "ui/settings_scroller.h"
#include "ui/ui_theme.h"

namespace bf::ui {

// A section of another window, placed after General in the order given.
struct SettingsSection {
    std::string key;
    core::Message caption;
    // Builds the page below `parent`; what it returns lives as long as the
    // settings window.
    std::function<std::pair<Widget, std::shared_ptr<void>>(Ui& ui, const Widget& parent)> build;
};

// What the settings window needs from the main window.
struct SettingsWindowHost {
    std::filesystem::path settings_path;
    std::filesystem::path reports_dir;
    std::function<bool()> job_running;
    std::function<ToolState()> tool_state;
    ThemeController* theme = nullptr;
    DialogService* dialogs = nullptr;
    // Actions of other windows, listed in the settings' order of tools.
    std::vector<ToolAction> tools;
    std::vector<SettingsSection> sections;
};

inline constexpr int SETTINGS_WIDTH_UNITS = 860;
inline constexpr int SETTINGS_HEIGHT_UNITS = 600;

class SettingsWindow {
public:
    SettingsWindow(Ui& ui, SettingsWindowHost host);
    // Destroys the window if it is still open.
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    const Window& window() const { return window_; }
    SettingsNotebook& notebook() { return *notebook_; }
    GeneralSettingsPane& general() { return *general_; }
    ToolsSettingsPane& tools() { return *tools_; }
    bool open() const { return window_.exists(); }
    const Widget& heading() const { return heading_; }
    const Widget& ready_button() const { return ready_; }

private:
    SettingsWindowHost host_;
    Window window_;
    Widget heading_, ready_;
    std::unique_ptr<SettingsNotebook> notebook_;
    std::unique_ptr<GeneralSettingsPane> general_;
    std::unique_ptr<ToolsSettingsPane> tools_;
    std::vector<std::shared_ptr<void>> section_states_;
};

std::unique_ptr<SettingsWindow> open_settings_window(Ui& ui, SettingsWindowHost host);

}  // namespace bf::ui
