#include "app/runtime_bootstrap.h"

#include <cxxabi.h>
#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "app/app_paths.h"
#include "app/branding.h"
#include "app/runtime_checks.h"
#include "base/sha256.h"
#include "base/time_format.h"
#include "base/unicode_text.h"
#include "core/errors.h"
#include "core/i18n.h"
#include "core/preferences.h"
#include "platform/installation_lock.h"
#include "platform/instance_channel.h"

namespace bf::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEIF_DIRECTORY_REQUIRED = "runtime_bootstrap.main.a8226f8dc0";
constexpr std::string_view UNKNOWN_LAUNCH_PARAMETER = "runtime_bootstrap.main.b05659dd6f";
constexpr std::string_view LAUNCH_ERROR_TITLE = "runtime_bootstrap.main.d1a97ef974";
constexpr std::string_view LAUNCH_FAILED_REPORT = "runtime_bootstrap.main.49b4e4116c";
constexpr std::string_view CALLBACK_ERROR_TITLE = "runtime_bootstrap.show_callback_error.88f073101a";
constexpr std::string_view CALLBACK_ERROR_DETAILS = "runtime_bootstrap.show_callback_error.ac701c3492";
constexpr std::string_view MODE_UNAVAILABLE = "runtime_bootstrap.unavailable_mode.51256661d2";
constexpr std::string_view DESKTOP_UNAVAILABLE = "runtime_bootstrap.launch_desktop.46534b010f";
constexpr std::string_view INSTALLATION_BUSY = "runtime_bootstrap.launch_desktop.b972ab0940";

constexpr std::string_view LAUNCH_HELP = "runtime_bootstrap.launch_help.243bb91110";

constexpr std::string_view SELF_CHECK = "--self-check";
constexpr std::string_view VERSION = "--version";
constexpr std::string_view HELP = "--help";
constexpr std::string_view SHORT_HELP = "-h";
// The program as it is called, for --version.
constexpr std::string_view PROGRAM_NAME = "brindlefold";
constexpr std::string_view HEIF_DIRECTORY = "--lgpl-heif-dir";

// The worker and update modes whose subsystems this build does not have,
// in the order the command line is tested, with the number of arguments
// each takes (0: any).
struct UnbuiltMode {
    std::string_view flag;
    std::size_t argument_count;
};
constexpr UnbuiltMode UNBUILT_MODES[] = {
    {"--msi-preflight", 0}, {"--open-product-website", 1}, {"--run-setup-update", 2},   {"--update-probe", 2},
    {"--apply-update", 2},  {"--update-start", 2},         {"--setup-update-start", 2},
};

// How long a second start waits for the running window to answer.
constexpr auto RAISE_TIMEOUT = std::chrono::milliseconds(2500);
constexpr std::string_view RUNTIME_FOLDER = "brindlefold";

// The installation lock is held by another process whose window did not
// answer the request to come forward.
class InstallationBusy : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "InstallationBusy"; }
};

std::mutex presenter_lock;
std::mutex launcher_lock;

DesktopLauncher& desktop_launcher() {
    static DesktopLauncher launcher;
    return launcher;
}
AlertPresenter& alert_presenter() {
    static AlertPresenter presenter;
    return presenter;
}

// A closed standard stream (a started-by-the-desktop process may have
// none) must not end the process through SIGPIPE.
void write_ignoring_failures(std::FILE* stream, std::string_view text) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

std::string presentable(const core::Message& message) {
    try {
        return core::render(message);
    } catch (...) {
        return message.canonical();
    }
}

core::Message product_title() {
    return core::literal(PRODUCT_NAME);
}

core::Message error_message(const std::exception& error) {
    if (const auto* own = dynamic_cast<const core::Error*>(&error)) return own->message();
    return core::legacy_message(std::string_view(error.what()));
}

std::string platform_description() {
    utsname names{};
    if (::uname(&names) != 0) return "Linux";
    return std::string(names.sysname) + "-" + names.release + "-" + names.machine + "-with-glibc" +
           gnu_get_libc_version();
}

std::string runtime_description() {
    return "C++ " + std::to_string(__cplusplus) + ", GCC " + __VERSION__ + ", glibc " +
           gnu_get_libc_version();
}

std::string crash_log_text(std::string_view description, std::string_view category) {
    std::string text;
    text +=
        std::string(PRODUCT_NAME) + " " + std::string(app_version()) + " -- " + std::string(category) + "\n";
    text += "UTC: " + base::utc_iso8601(base::now_ns()) + "\n";
    text += "Platform: " + platform_description() + "\n";
    text += std::string("Packaged: ") + (is_packaged() ? "True" : "False") + "\n";
    text += "Executable: " + base::to_valid_utf8(executable_path().string()) + "\n";
    text += "\n" + std::string(description) + "\n";
    return text;
}

// Alerts need the user's language, so this runs before anything else. A
// damaged settings file or missing catalogues leave the canonical texts.
void initialise_localisation() noexcept {
    try {
        core::set_catalogue_directory(resource_root() / "i18n");
        core::initialize(settings_file());
    } catch (...) {
    }
}

int unavailable_mode(std::string_view flag) {
    alert_error(product_title(), core::msg(MODE_UNAVAILABLE, {std::string(flag)}));
    return EXIT_USAGE;
}

const UnbuiltMode* unbuilt_mode(const std::vector<std::string>& args) {
    if (args.empty()) return nullptr;
    for (const UnbuiltMode& mode : UNBUILT_MODES) {
        if (args[0] == mode.flag && (mode.argument_count == 0 || args.size() == mode.argument_count))
            return &mode;
    }
    return nullptr;
}

std::string joined_arguments(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// A seam for tests of the launch-failure path; an installed program never
// reads it.
void fail_if_launch_failure_forced() {
    if (is_packaged()) return;
    const char* forced = std::getenv("BF_TEST_FORCE_LAUNCH_FAILURE");
    if (forced != nullptr && *forced != '\0') {
        throw std::runtime_error(std::string("launch failure forced by BF_TEST_FORCE_LAUNCH_FAILURE=") +
                                 forced);
    }
}

// A crash log that cannot be written ends the launch with that failure.
int report_launch_failure(const std::exception& error) {
    fs::path log = write_crash_log(error, "main");
    alert_error(core::msg(LAUNCH_ERROR_TITLE), core::msg(LAUNCH_FAILED_REPORT) + log.string());
    return EXIT_LAUNCH_FAILED;
}

DesktopLauncher registered_launcher() {
    std::lock_guard guard(launcher_lock);
    return desktop_launcher();
}

// One installation with one data folder: the program's own path and the
// user's data folder, so two users, or one user with two data folders,
// never share a lock or a socket.
std::string installation_key() {
    std::error_code ignored;
    const std::string program = fs::weakly_canonical(executable_path(), ignored).string();
    const std::string data = fs::weakly_canonical(user_data_dir(), ignored).string();
    return base::sha256_hex(program + '\0' + data).substr(0, 16);
}

// The lock and the window registration of an installed program. The
// members are destroyed in reverse order: the listener stops before the
// lock is released, so no later start finds the lock free and the socket
// still answering.
class SingleInstance {
public:
    // False when another instance holds the lock and raised its window.
    bool acquire() {
        const std::string key = installation_key();
        socket_ = platform::private_runtime_folder(RUNTIME_FOLDER) / (key + ".sock");
        lock_ = platform::InstallationLock::try_acquire(user_data_dir() / ("installation-" + key + ".lock"));
        if (lock_) return true;
        if (platform::request_raise(socket_, RAISE_TIMEOUT)) return false;
        throw InstallationBusy(core::msg(INSTALLATION_BUSY));
    }

    void register_window(std::function<void()> raise) {
        if (lock_) listener_.emplace(socket_, std::move(raise));
    }

private:
    fs::path socket_;
    std::optional<platform::InstallationLock> lock_;
    std::optional<platform::RaiseListener> listener_;
};

// Every failure of the launch steps leaves a crash log and exits with 1;
// the lock is released on every path out.
int launch_desktop() {
    try {
        fail_if_launch_failure_forced();
        const DesktopLauncher launcher = registered_launcher();
        if (!launcher) {
            alert_error(product_title(), core::msg(DESKTOP_UNAVAILABLE));
            return EXIT_USAGE;
        }
        SingleInstance instance;
        if (is_packaged() && !instance.acquire()) return EXIT_OK;
        DesktopLaunch launch;
        launch.register_window = [&instance](std::function<void()> raise) {
            instance.register_window(std::move(raise));
        };
        launcher(launch);
        return EXIT_OK;
    } catch (const std::exception& error) {
        return report_launch_failure(error);
    }
}

int dispatch(const std::vector<std::string>& args) {
    initialise_localisation();
    if (args.size() == 2 && args[0] == "--document-preview") return unavailable_mode(args[0]);
    if (!args.empty() && args[0] == HEIF_DIRECTORY) {
        if (args.size() < 2) {
            alert_error(product_title(), core::msg(HEIF_DIRECTORY_REQUIRED));
            return EXIT_USAGE;
        }
        return unavailable_mode(args[0]);
    }
    if (const UnbuiltMode* mode = unbuilt_mode(args)) return unavailable_mode(mode->flag);
    if (args.size() == 1 && args[0] == SELF_CHECK) return self_check();
    if (args.size() == 1 && args[0] == VERSION) {
        std::cout << PROGRAM_NAME << ' ' << app_version() << '\n';
        return EXIT_OK;
    }
    if (args.size() == 1 && (args[0] == HELP || args[0] == SHORT_HELP)) {
        std::cout << core::render(core::msg(LAUNCH_HELP)) << '\n';
        return EXIT_OK;
    }
    if (!args.empty()) {
        alert_error(product_title(), core::msg(UNKNOWN_LAUNCH_PARAMETER, {joined_arguments(args)}));
        return EXIT_USAGE;
    }
    return launch_desktop();
}

bool passes(const ComponentCheck& check) {
    try {
        return check.probe();
    } catch (...) {
        return false;
    }
}

}  // namespace

int main(const std::vector<std::string>& args) {
    try {
        return dispatch(args);
    } catch (const std::exception& error) {
        alert_error(product_title(), error_message(error));
    }
    return EXIT_LAUNCH_FAILED;
}

fs::path write_crash_log(const std::exception& error, std::string_view category) {
    return write_crash_log(error_type_name(error) + ": " + error.what(), category);
}

fs::path write_crash_log(std::string_view text, std::string_view category) {
    fs::path path = diagnostic_dir() / "last_error.txt";
    core::write_text_atomic(path, crash_log_text(text, category));
    return path;
}

std::string error_type_name(const std::exception& error) {
    if (const auto* own = dynamic_cast<const core::Error*>(&error)) return std::string(own->name());
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : typeid(error).name();
}

void set_desktop_launcher(DesktopLauncher launcher) {
    std::lock_guard guard(launcher_lock);
    desktop_launcher() = std::move(launcher);
}

void set_alert_presenter(AlertPresenter presenter) {
    std::lock_guard guard(presenter_lock);
    alert_presenter() = std::move(presenter);
}

void alert_error(const core::Message& title, const core::Message& details) noexcept {
    try {
        AlertPresenter presenter;
        {
            std::lock_guard guard(presenter_lock);
            presenter = alert_presenter();
        }
        if (presenter && presenter(title, details)) return;
    } catch (...) {
        // A dialog that cannot be shown falls back to standard error.
    }
    try {
        write_ignoring_failures(stderr, presentable(title) + ": " + presentable(details) + "\n");
    } catch (...) {
    }
}

void show_callback_error(const std::exception& error) noexcept {
    try {
        core::Message details = core::msg(CALLBACK_ERROR_DETAILS);
        try {
            details += write_crash_log(error, "GUI callback").string();
        } catch (const std::exception&) {
            details += error_message(error);
        }
        alert_error(core::msg(CALLBACK_ERROR_TITLE), details);
    } catch (...) {
    }
}

base::Json runtime_report() {
    base::Json components = base::Json::object();
    bool ok = true;
    for (const ComponentCheck& check : component_checks()) {
        bool passed = passes(check);
        components[std::string(check.key)] = passed;
        ok = ok && (passed || !check.required);
    }
    base::Json report = base::Json::object();
    report["version"] = std::string(app_version());
    report["heif_runtime_version"] = nullptr;
    report["packaged_exe"] = is_packaged();
    report["runtime"] = runtime_description();
    report["executable"] = base::to_valid_utf8(executable_path().string());
    report["user_data"] = base::to_valid_utf8(user_data_dir().string());
    report["components"] = std::move(components);
    report["ok"] = ok;
    return report;
}

int self_check() {
    try {
        base::Json report = runtime_report();
        core::write_json(diagnostic_dir() / "runtime_check.json", report);
        write_ignoring_failures(stdout, base::dump_json_pretty(report) + "\n");
        return report["ok"].get<bool>() ? EXIT_OK : EXIT_USAGE;
    } catch (const std::exception& error) {
        try {
            write_crash_log(error, "self_check");
        } catch (...) {
            // The status alone tells that the self-check itself failed.
        }
        return EXIT_MODE_FAILED;
    }
}

}  // namespace bf::app
