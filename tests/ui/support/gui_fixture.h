// The interface test fixture: one Tk session per test process (on the X
// display the test runs under, normally a private Xvfb), an event pump,
// pixel sampling and PNG screenshots read back from the X server, and the X
// tools (xdotool, setxkbmap) that drive real input.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/rgba_image.h"
#include "support/temp_dir.h"
#include "ui/localized_tk.h"
#include "ui/tk_bridge.h"
#include "ui/ui_theme.h"

namespace bf::ui::testing {

// The session and layer shared by every test of the process.
TkSession& session();
Ui& ui();
// The test process's home folder (a temporary folder) and settings file.
const std::filesystem::path& home();
std::filesystem::path settings_path();
// A system-theme watcher whose answer the test sets.
std::shared_ptr<SystemThemeWatcher> fake_system_theme_watcher();
void set_fake_system_theme(const std::string& theme);

// Handles events for `duration`.
void pump(std::chrono::milliseconds duration);
// Handles events until `condition` holds or `timeout` passes; returns the
// condition's last value.
bool wait_for(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
// Handles every waiting event and idle call and lets the X server catch up.
void settle();

// The pixels of a mapped window as the X server shows them.
base::RgbaImage capture(const std::string& path);
// "#RRGGBB" of one pixel of a window (window coordinates) or a capture.
std::string sample_pixel(const std::string& path, int x, int y);
std::string sample_from(const base::RgbaImage& picture, int x, int y);
void save_screenshot(const std::string& path, const std::filesystem::path& file);

// Runs an X tool (xdotool, setxkbmap) on the test display; fails the test
// when it does not exit with 0.
void run_x_tool(const std::vector<std::string>& argv);

// Each test gets a fresh top-level window `top` and the English language;
// windows the test created are destroyed afterwards.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Window top;
};

// Registers the shared session as a gtest environment; call from main.
void install_gui_environment();

}  // namespace bf::ui::testing
