/*
 * Keeps one Tk session and a second, separate X connection alive for the whole test process, both
 * held in one function-local static. The gtest environment fills that static before the first test
 * and empties it after the last. Tests act through the session, let events run, then read pixels
 * back over the second connection, so settle() has to bring Tk and the server into step before an
 * image is taken. The accessors dereference pointers that are null until the environment is set
 * up, so none may be called earlier.
 */
#include "support/gui_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/png_image.h"
#include "base/subprocess.h"
#include "core/i18n.h"

namespace bf::ui::testing {
namespace {

struct Shared {
    std::unique_ptr<bf::testing::TempDir> home;
    std::unique_ptr<bf::testing::ScopedEnv> home_variable;
    // Guards fake_theme, which set_fake_system_theme writes and the watcher's callback reads, so
    // the two may run on different threads.
    std::mutex theme_mutex;
    std::string fake_theme = "light";
    std::shared_ptr<SystemThemeWatcher> watcher;
    std::unique_ptr<TkSession> tk;
    std::shared_ptr<Ui> ui;
    Display* display = nullptr;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

class GuiEnvironment : public ::testing::Environment {
public:
    // HOME points at the temporary folder before the watcher and the Tk session are created, so
    // anything they look up there stays away from the real home.
    void SetUp() override {
        Shared& s = shared();
        s.home = std::make_unique<bf::testing::TempDir>();
        s.home_variable = std::make_unique<bf::testing::ScopedEnv>("HOME", s.home->path().string());
        s.watcher = std::make_shared<SystemThemeWatcher>(
            [] {
                std::lock_guard lock(shared().theme_mutex);
                return shared().fake_theme;
            },
            std::chrono::milliseconds(100));
        s.tk = std::make_unique<TkSession>();
        s.ui = Ui::create(*s.tk);
        // The root window is hidden but never destroyed, because every test window is a child of
        // it.
        s.tk->call({"wm", "withdraw", "."});
        apply_ttk_palette(*s.ui, palettes().at("light"));
        s.display = XOpenDisplay(nullptr);
        ASSERT_NE(s.display, nullptr) << "no X display for the screenshot helper";
    }

    // Releases in the reverse of the order in SetUp: the Ui goes before the session it was built
    // on, and HOME is restored before its folder is dropped. The display is null when opening it
    // failed.
    void TearDown() override {
        Shared& s = shared();
        if (s.display != nullptr) XCloseDisplay(s.display);
        s.ui.reset();
        s.tk.reset();
        s.watcher.reset();
        s.home_variable.reset();
        s.home.reset();
    }
};

// Tk reports the id in hexadecimal, such as 0x2a00007; base 16 accepts the prefix.
unsigned long window_id(const std::string& path) {
    return std::stoul(session().call({"winfo", "id", path}), nullptr, 16);
}

// Scales one masked colour field to 0..255. With mask 0xF800 the shift is 11 and the maximum 31,
// so a field value of 16 gives 16 * 255 / 31 = 131; an eight-bit field keeps its value. A zero
// mask has no set bit to find, so it must return before the loop.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / maximum);
}

}  // namespace

TkSession& session() {
    return *shared().tk;
}
Ui& ui() {
    return *shared().ui;
}
const std::filesystem::path& home() {
    return shared().home->path();
}
std::filesystem::path settings_path() {
    return home() / ".brindlefold" / "settings.json";
}

std::shared_ptr<SystemThemeWatcher> fake_system_theme_watcher() {
    return shared().watcher;
}

// Nothing changes at once: the new value counts when the watcher next asks, so a test has to wait
// for the effect.
void set_fake_system_theme(const std::string& theme) {
    std::lock_guard lock(shared().theme_mutex);
    shared().fake_theme = theme;
}

// Sleeps only when no event was handled, so a busy queue is worked off without delay and an idle
// one does not spin.
void pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (!session().do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The condition is tested before any event is handled, so one that already holds returns at once,
// and it gets a last look at the deadline.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        if (!session().do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first update makes Tk draw, XSync waits for a round trip to the server, and the second
// update handles what arrived meanwhile. False keeps events queued instead of discarding them.
void settle() {
    session().update();
    XSync(shared().display, False);
    session().update();
}

// Raises the top-level first, since a window covering it would spoil the pixels, and reads the
// size only after settling, when the layout is final. The window must be mapped and lie wholly on
// the screen. Pixels are stored row by row as RGBA with alpha 255.
base::RgbaImage capture(const std::string& path) {
    session().call({"raise", session().call({"winfo", "toplevel", path})});
    settle();
    const int width = std::stoi(session().call({"winfo", "width", path}));
    const int height = std::stoi(session().call({"winfo", "height", path}));
    XImage* image = XGetImage(shared().display, window_id(path), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("XGetImage failed for " + path);
    base::RgbaImage picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.pixels.insert(picture.pixels.end(),
                                  {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                   channel(pixel, image->blue_mask), 255});
        }
    }
    XDestroyImage(image);
    return picture;
}

// Takes a new image of the whole window on each call; for several points of one state, capture
// once and use sample_from.
std::string sample_pixel(const std::string& path, int x, int y) {
    return sample_from(capture(path), x, y);
}

// In a picture 420 wide, point (5, 5) starts at byte (5 * 420 + 5) * 4 = 8420. x must stay below
// the width, because at() only catches offsets past the end of the buffer.
std::string sample_from(const base::RgbaImage& picture, int x, int y) {
    const std::size_t offset = static_cast<std::size_t>((y * picture.width + x) * 4);
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", picture.pixels.at(offset),
                  picture.pixels.at(offset + 1), picture.pixels.at(offset + 2));
    return text;
}

void save_screenshot(const std::string& path, const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    bf::testing::write_text(file, base::encode_png(capture(path)));
}

// The tool gets just these four variables, enough to find the display and its authority file. A
// failed ASSERT leaves this function only, so the calling test goes on. The input still has to be
// handled by pump, wait_for or settle afterwards.
void run_x_tool(const std::vector<std::string>& argv) {
    base::SubprocessOptions options;
    options.inherit_env = {"DISPLAY", "XAUTHORITY", "PATH", "HOME"};
    options.timeout = std::chrono::milliseconds(10000);
    const auto result = base::run_subprocess(argv, options);
    ASSERT_TRUE(result.ok()) << argv.front() << " failed: " << result.err;
    XSync(shared().display, False);
}

// The window sits at the screen's top left corner so that it can be captured whole, and the test
// starts only once it is mapped.
void GuiTest::SetUp() {
    core::set_language("en");
    top = ui().window({core::literal("Test window"), "420x320+0+0", std::nullopt, false});
    ASSERT_TRUE(wait_for([&] { return session().call({"winfo", "ismapped", top.path()}) == "1"; }));
}

void GuiTest::TearDown() {
    // The list is a snapshot, and destroying one window can take a later one with it, hence the
    // check before each destroy.
    for (const auto& child : session().call_list({"winfo", "children", "."})) {
        if (session().exists(child)) session().call({"destroy", child});
    }
    core::set_language("en");
    settle();
}

// Must run before RUN_ALL_TESTS; gtest takes ownership of the environment and deletes it.
void install_gui_environment() {
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}

}  // namespace bf::ui::testing
