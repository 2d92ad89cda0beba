// The two colour themes and how the interface follows them.
//
// The settings key `theme` holds "system", "light" or "dark"; "system"
// follows the desktop's colour preference (the XDG desktop portal's
// color-scheme, then GNOME's gsettings, else light). That preference is
// read by a background thread: the interface thread never waits for
// D-Bus or a helper program.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/message.h"
#include "ui/tk_bridge.h"

namespace bf::ui {

class Ui;

// Colour roles of a palette, as "#RRGGBB".
struct Palette {
    std::string_view bg, panel, surface, surface_hover, text, muted, border, input, stripe, accent,
        accent_hover, accent_text, selection, selection_text, disabled, preview, preview_text, recommend,
        recommend_text, separator, active_surface, active_mark, action_surface, action_hover, action_text,
        action_border, tab_border, progress;
};

// Role name -> colour, in the order of the fields above.
std::vector<std::pair<std::string_view, std::string_view>> palette_roles(const Palette& palette);

inline constexpr std::string_view THEME_SYSTEM = "system";
inline constexpr std::string_view THEME_LIGHT = "light";
inline constexpr std::string_view THEME_DARK = "dark";

// "light" and "dark".
const std::map<std::string, Palette, std::less<>>& palettes();
// The menu of theme choices: label -> mode, in menu order.
std::vector<std::pair<core::Message, std::string>> theme_options();
// Mode -> label.
std::map<std::string, core::Message, std::less<>> theme_names();

// A theme mode that is not "system", "light" or "dark".
class UnknownTheme : public core::Error {
public:
    using core::Error::Error;
    std::string_view name() const noexcept override { return "UnknownTheme"; }
};

// The stored mode; "system" when the file, the key or its value is missing
// or not a known mode.
std::string load_theme(const std::filesystem::path& settings_path);
// Merges `theme` into the settings file. Throws UnknownTheme ("Unknown
// theme") for any other mode before touching the file.
void store_theme(const std::filesystem::path& settings_path, std::string_view mode);

// "light" or "dark" for a selection; unknown selections count as "system",
// which gives `system`.
std::string effective_theme(std::string_view selection, std::string_view system);
// The same with the last desktop preference read (system_theme()).
std::string effective_theme(std::string_view selection);

// The desktop preference from the output of
// `gdbus call ... org.freedesktop.portal.Settings.Read ... color-scheme`
// (1 dark, 2 light, 0 no preference) and of
// `gsettings get org.gnome.desktop.interface color-scheme`.
std::optional<std::string> parse_portal_color_scheme(std::string_view output);
std::optional<std::string> parse_gsettings_color_scheme(std::string_view output);
// Asks the portal, then gsettings; "light" when neither answers. Blocks
// for up to a few seconds: never call it on the interface thread.
std::string read_desktop_theme();

// Reads the desktop preference on a background thread every few seconds
// while it lives; current() never blocks.
class SystemThemeWatcher {
public:
    using Reader = std::function<std::string()>;
    explicit SystemThemeWatcher(Reader reader = read_desktop_theme,
                                std::chrono::milliseconds interval = std::chrono::milliseconds(2500));
    ~SystemThemeWatcher();
    SystemThemeWatcher(const SystemThemeWatcher&) = delete;
    SystemThemeWatcher& operator=(const SystemThemeWatcher&) = delete;

    // "light" until the first read has finished.
    std::string current() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The process-wide preference: the last value read by the newest live
// watcher, else "light".
std::string system_theme();

// Switches ttk to "clam" and styles every control with the palette, the
// accessible choice indicators included.
void apply_ttk_palette(Ui& ui, const Palette& palette);

// Applies the stored theme at start, after a change in the settings, and
// whenever the desktop preference changes while the mode is "system".
class ThemeController {
public:
    ThemeController(Ui& ui, std::filesystem::path settings_path,
                    std::shared_ptr<SystemThemeWatcher> watcher = std::make_shared<SystemThemeWatcher>());

    // Re-reads the mode, resolves it and applies the palette: ttk styles,
    // the plain surfaces (windows, texts, canvases, menus, table stripes)
    // and every listener.
    void apply();
    // Stores the mode (UnknownTheme and settings-store errors leave
    // everything as it was) and applies it.
    void set_mode(std::string_view mode);
    std::string mode() const { return mode_; }
    // "light" or "dark" as last applied.
    std::string applied() const { return applied_; }
    const Palette& palette() const;
    // Called after every application with the new palette for as long as
    // `owner` lives.
    void on_applied(std::weak_ptr<void> owner, std::function<void(const Palette&)> listener);

private:
    void poll();

    Ui& ui_;
    std::filesystem::path settings_path_;
    std::shared_ptr<SystemThemeWatcher> watcher_;
    std::string mode_ = std::string(THEME_SYSTEM);
    std::string applied_;
    std::vector<std::pair<std::weak_ptr<void>, std::function<void(const Palette&)>>> listeners_;
    Timer poll_timer_;
};

}  // namespace bf::ui
