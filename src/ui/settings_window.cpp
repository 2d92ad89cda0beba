/*
 * Builds the settings window and connects its controls to the main window through a host
 * structure. The constructor lays out a heading, a footer button and a notebook, then adds
 * General, the host's own sections and Tools, in that order. Helper functions turn the host into
 * the models behind the two built-in panes. The callbacks in those models copy what they need, but
 * the theme and dialog objects are held as plain pointers and must outlive them.
 */
#include "ui/settings_window.h"

#include <system_error>

namespace bf::ui {
namespace {

constexpr std::string_view HEADING = "archive_compare_gui.show_scan_settings.39176dbb61";
constexpr std::string_view READY = "archive_compare_gui.show_scan_settings.12c7111228";

void open_reports(const SettingsWindowHost& host) {
    std::error_code error;
    // An existing folder makes create_directories return false without an error, so the error code
    // is what tells failure. Failing to create the folder and failing to open it end in the same
    // message.
    std::filesystem::create_directories(host.reports_dir, error);
    if (!error && host.dialogs->open_with_default_app(host.reports_dir)) return;
    host.dialogs->show_error(core::msg("settings_window.open_reports.1adae64abf"),
                             core::msg("settings_window.open_reports.dbc3950c03", {host.reports_dir}));
}

ToolsSettingsModel tools_model(const SettingsWindowHost& host) {
    ToolsSettingsModel model;
    // The lambda keeps a copy of the whole host, so the action does not depend on the reference
    // passed in.
    model.add(report_folder_action([host] { open_reports(host); }));
    for (const auto& action : host.tools) model.add(action);
    return model;
}

GeneralSettingsModel general_model(const SettingsWindowHost& host) {
    ThemeController* theme = host.theme;
    const std::filesystem::path settings = host.settings_path;
    return GeneralSettingsModel(host.settings_path,
                                {host.job_running, [theme](std::string_view mode) { theme->set_mode(mode); },
                                 [settings] { return load_theme(settings); }});
}

}  // namespace

SettingsWindow::SettingsWindow(Ui& ui, SettingsWindowHost host) : host_(std::move(host)) {
    window_ = ui.window({core::msg("settings_window.open_settings_window.0e64b3291c"),
                         std::to_string(SETTINGS_WIDTH_UNITS) + "x" + std::to_string(SETTINGS_HEIGHT_UNITS),
                         std::pair{620, 440}, false});
    heading_ = ui.create("ttk::label", window_, "heading",
                         {{"-text", core::msg(HEADING)}, {"-style", "Title.TLabel"}, {"-padding", "14 10 14 6"}});
    heading_.pack({{"-side", "top"}, {"-anchor", "w"}});
    const Widget footer = ui.create("ttk::frame", window_, "footer", {{"-padding", "14 8 14 12"}});
    // Packed before the notebook because Tk hands out space in packing order: the expanding
    // notebook gets what is left, and the button row keeps its place in a small window.
    footer.pack({{"-side", "bottom"}, {"-fill", "x"}});
    // The close handlers capture this copy instead of `this`, so they hold no pointer to the
    // SettingsWindow.
    const Window window = window_;
    ready_ = ui.create("ttk::button", footer, "ready",
                       {{"-text", core::msg(READY)}, {"-style", "Accent.TButton"}, {"-command", [window] {
                            window.destroy();
                        }}});
    ready_.pack({{"-side", "right"}});
    window_.bind("<Escape>", [window](const CallArgs&) {
        window.destroy();
        return true;
    });
    notebook_ = std::make_unique<SettingsNotebook>(ui, window_);
    notebook_->frame().pack({{"-fill", "both"}, {"-expand", 1}});
    general_ = std::make_unique<GeneralSettingsPane>(ui, notebook_->pages(), general_model(host_));
    tools_ =
        std::make_unique<ToolsSettingsPane>(ui, notebook_->pages(), tools_model(host_), host_.tool_state);
    notebook_->add_section("general", core::msg("settings_scroller.general_settings_pane.72e67fb326"),
                           general_->frame());
    for (const SettingsSection& section : host_.sections) {
        auto [page, state] = section.build(ui, notebook_->pages());
        section_states_.push_back(std::move(state));
        notebook_->add_section(section.key, section.caption, page);
    }
    notebook_->add_section("tools", core::msg("settings_scroller.tools_settings_pane.4e90074f74"),
                           tools_->frame());
    notebook_->prepare_pages();
}

SettingsWindow::~SettingsWindow() {
    // Runs before the members are released, so the widgets go while the panes and section states
    // still exist.
    window_.destroy();
}

std::unique_ptr<SettingsWindow> open_settings_window(Ui& ui, SettingsWindowHost host) {
    return std::make_unique<SettingsWindow>(ui, std::move(host));
}

}  // namespace bf::ui
