/*
 * Checks how the program answers its launch parameters, reports on its own components and records
 * a failed start. Most tests run the built program as a child process with a temporary home, then
 * compare its exit status, both output streams and the files it left behind. Expected messages are
 * read from the shipped catalogues, so a change of wording needs no change here. The last tests
 * call the alert and crash log functions inside the test process, where the alert presenter, HOME
 * and standard error are shared state that has to be put back.
 */
#include "app/runtime_bootstrap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/branding.h"
#include "base/strict_json.h"
#include "base/subprocess.h"
#include "base/time_format.h"
#include "core/message.h"
#include "support/temp_dir.h"

namespace bf::app {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Compared as a list, so the order of the keys counts as well as their names.
const std::vector<std::string> REPORT_KEYS = {
    "version", "heif_runtime_version", "packaged_exe", "runtime", "executable", "user_data", "components",
    "ok"};

// Every component check in the report's order, and whether it is required.
const std::vector<std::pair<std::string, bool>> COMPONENTS = {
    {"https_tls_context", true},
    {"gui_toolkit", true},
    {"image_library", true},
    {"mascot_story_assets", true},
    {"standalone_ffmpeg", false},
    {"heif_preview_decoder", false},
    {"external_vlc_process", false},
    {"ffmpeg_preview_binary", true},
    {"ffprobe_integrity_binary", false},
    {"integrity_audit_module", false},
    {"related_file_grouping_module", false},
    {"ed25519_verifier", true},
    {"i18n_twelve_catalogues", true},
    {"locale_formatting", true},
    {"exiftool", true},
    {"pdfium_preview", true},
};

// The checks whose subjects this build and its installed packages provide.
const std::vector<std::string> PRESENT_COMPONENTS = {"https_tls_context",     "gui_toolkit",
                                                     "mascot_story_assets",   "standalone_ffmpeg",
                                                     "ffmpeg_preview_binary", "ffprobe_integrity_binary",
                                                     "ed25519_verifier",      "i18n_twelve_catalogues",
                                                     "locale_formatting",     "exiftool"};

// A catalogue text with its positional value filled in.
std::string catalogue_text(const std::string& language, const std::string& key,
                           const std::string& value = "") {
    // Reads the catalogue file directly instead of asking the program's own translation code, so a
    // mistake there cannot hide in the expected text. A missing message key throws and fails the
    // test.
    Json catalogue = base::parse_json_strict(
        testing::read_text(fs::path(BF_TEST_SOURCE_ASSETS) / "i18n" / (language + ".json")));
    std::string text = catalogue.at("messages").at(key).get<std::string>();
    // Fills the first placeholder only; 9 is the length of {value_0}. A text without one comes
    // back unchanged and value is ignored.
    if (auto position = text.find("{value_0}"); position != std::string::npos)
        text.replace(position, 9, value);
    return text;
}

// Keeps empty lines inside the text but adds none for a final newline: a, newline, newline, b,
// newline gives three lines, the second one empty. The log tests rely on this when they count
// seven lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Runs the program in a child process whose home lies in a temporary folder of this test. Neither
// run nor the path helpers create that home, so a test can tell from the files found there what
// the program itself wrote.
class ProgramRun : public ::testing::Test {
protected:
    // The Cyrillic name sends every run through a path that is not plain ASCII. The self-check
    // test looks for it, unescaped, in the report.
    fs::path home() const { return home_.path() / "Пользователь"; }
    fs::path data() const { return home() / ".brindlefold"; }
    fs::path diagnostics() const { return data() / "diagnostics"; }

    base::SubprocessResult run(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env = {},
                               const fs::path& program = BF_TEST_PROGRAM) const {
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        base::SubprocessOptions options;
        // Only PATH is taken over from the host. A BF_RESOURCE_ROOT or a display set there would
        // otherwise change the results.
        options.inherit_env = {"PATH"};
        options.set_env = env;
        options.set_env.emplace_back("HOME", home().string());
        // Ends a run that hangs, for example one that opens a window and waits. Tests that use the
        // exit status as a number first assert that it has a value.
        options.timeout = std::chrono::seconds(120);
        return base::run_subprocess(argv, options);
    }

    void write_settings(const std::string& text) const {
        testing::write_text(data() / "settings.json", text);
    }

    // A copy of the shipped data that a test may change.
    fs::path copied_resources() const {
        // The path is the same on each call, and fs::copy without an overwrite option fails on
        // files that already exist. A test that calls this in a loop must remove the copy after
        // each round.
        fs::path copy = home_.path() / "resources";
        fs::copy(BF_TEST_SOURCE_ASSETS, copy, fs::copy_options::recursive);
        return copy;
    }

private:
    testing::TempDir home_;
};

// Checks that a report agrees with itself, whatever the components turned out to be. ok has to be
// true exactly when all the required components are, and the exit status is 0 for true and 2 for
// false. An optional component such as external_vlc_process may be false without changing either.
void expect_consistent_report(const Json& report, int exit_status) {
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, REPORT_KEYS);
    std::vector<std::string> components;
    bool ok = true;
    for (const auto& [key, required] : COMPONENTS) {
        ASSERT_TRUE(report["components"][key].is_boolean()) << key;
        ok = ok && (!required || report["components"][key].get<bool>());
    }
    for (const auto& item : report["components"].items()) components.push_back(item.key());
    EXPECT_EQ(components.size(), COMPONENTS.size());
    // Goes up to the shorter of the two lengths, so a missing or extra component cannot lead past
    // the end. The size check above reports the difference in number.
    for (std::size_t i = 0; i < std::min(components.size(), COMPONENTS.size()); ++i) {
        EXPECT_EQ(components[i], COMPONENTS[i].first);
    }
    EXPECT_EQ(report["ok"], ok);
    EXPECT_EQ(exit_status, ok ? 0 : 2);
}

TEST_F(ProgramRun, SelfCheckPrintsAndWritesTheSameReport) {
    auto result = run({"--self-check"});
    ASSERT_TRUE(result.exit_status.has_value());
    std::string written = testing::read_text(diagnostics() / "runtime_check.json");
    // Compared byte for byte, so a script may read either the output or the file.
    EXPECT_EQ(result.out, written);
    // Non-ASCII text is written as it is, never escaped.
    EXPECT_NE(written.find("Пользователь"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start. This fixes the
    // indentation at two spaces and puts version first.
    EXPECT_EQ(written.rfind("{\n  \"version\": ", 0), 0u);

    Json report = base::parse_json_strict(written);
    expect_consistent_report(report, *result.exit_status);
    EXPECT_EQ(report["version"], std::string(app_version()));
    EXPECT_TRUE(report["heif_runtime_version"].is_null());
    EXPECT_EQ(report["packaged_exe"], false);
    // The canonical path is expected, so a build folder reached through a symbolic link gives the
    // same result.
    EXPECT_EQ(report["executable"], fs::canonical(BF_TEST_PROGRAM).string());
    EXPECT_EQ(report["user_data"], data().string());
    for (const std::string& key : PRESENT_COMPONENTS) EXPECT_EQ(report["components"][key], true) << key;
    // The image library and the document previews are not part of this build.
    EXPECT_EQ(report["ok"], false);
    // Status 2 belongs to a complete report whose ok is false. A report that cannot be written
    // gives 3, as a later test shows.
    EXPECT_EQ(result.exit_status, 2);
}

// One change to a copy of the catalogues. apply gets the i18n folder and is a plain function
// pointer, so its lambda cannot capture anything; expected is the value the catalogue component
// must then have.
struct CatalogueChange {
    std::string label;
    void (*apply)(const fs::path& i18n);
    bool expected;
};

TEST_F(ProgramRun, SelfCheckRequiresTwelveCataloguesWithOneKeySet) {
    const std::vector<CatalogueChange> changes = {
        {"unchanged", [](const fs::path&) {}, true},
        {"one key added to one catalogue",
         [](const fs::path& i18n) {
             // All twelve files are still there and readable, so a check that only counted them
             // would pass.
             Json catalogue = base::parse_json_strict(testing::read_text(i18n / "fr.json"));
             catalogue["messages"]["runtime_bootstrap.extra.0123456789"] = "en trop";
             testing::write_text(i18n / "fr.json", catalogue.dump(2));
         },
         false},
        {"one key missing from the canonical catalogue",
         [](const fs::path& i18n) {
             // Seen from ru.json, each of the other catalogues now has one key too many, so extra
             // keys must count as a difference just like missing ones.
             Json catalogue = base::parse_json_strict(testing::read_text(i18n / "ru.json"));
             catalogue["messages"].erase(catalogue["messages"].begin());
             testing::write_text(i18n / "ru.json", catalogue.dump(2));
         },
         false},
        {"one catalogue removed", [](const fs::path& i18n) { fs::remove(i18n / "pl.json"); }, false},
    };
    for (const auto& change : changes) {
        fs::path resources = copied_resources();
        change.apply(resources / "i18n");
        auto result = run({"--self-check"}, {{"BF_RESOURCE_ROOT", resources.string()}});
        Json report = base::parse_json_strict(result.out);
        EXPECT_EQ(report["components"]["i18n_twelve_catalogues"], change.expected) << change.label;
        // The mascot files come from the same copied folder. Their check staying true shows that
        // the copy is in use and that the catalogue change alone made the difference.
        EXPECT_EQ(report["components"]["mascot_story_assets"], true) << change.label;
        ASSERT_TRUE(result.exit_status.has_value());
        expect_consistent_report(report, *result.exit_status);
        fs::remove_all(resources);
    }
}

TEST_F(ProgramRun, SelfCheckThatCannotWriteItsReportFailsWithACrashLog) {
    // A folder that is not empty stands where the report file belongs. Neither opening nor
    // renaming over it can succeed, not even for root, whom file permissions would not stop.
    fs::create_directories(diagnostics() / "runtime_check.json" / "occupied");
    auto result = run({"--self-check"});
    EXPECT_EQ(result.exit_status, 3);
    // Nothing may be printed when the file cannot be written, so the program has to write the file
    // first and print afterwards.
    EXPECT_EQ(result.out, "");
    auto log = lines_of(testing::read_text(diagnostics() / "last_error.txt"));
    // Six lines of header, the last one empty, and then at least one line of failure text.
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[0], "Brindlefold " + std::string(app_version()) + " -- self_check");
}

// shown is the whole command line joined with single spaces, as the message has to repeat it.
struct UnknownCase {
    std::vector<std::string> args;
    std::string shown;
};

TEST_F(ProgramRun, UnknownLaunchParametersAreRefusedInTheSettingsLanguage) {
    // Known modes with the wrong number of parameters are refused just like an unknown one:
    // --document-preview lacks its value here and --update-probe has one too many.
    const std::vector<UnknownCase> cases = {
        {{"--self-check", "extra"}, "--self-check extra"},
        {{"--foo", "bar"}, "--foo bar"},
        {{"--document-preview"}, "--document-preview"},
        {{"--update-probe", "a", "b"}, "--update-probe a b"},
        {{"--open-product-website", "now"}, "--open-product-website now"},
    };
    const std::string key = "runtime_bootstrap.main.b05659dd6f";
    // If both languages had the same text, the German round could not show that the setting was
    // followed.
    ASSERT_NE(catalogue_text("de", key), catalogue_text("en", key));
    for (const std::string language : {"", "de"}) {
        // The empty name writes settings without a language key, for which English is expected.
        write_settings(language.empty() ? "{}" : R"({"language": ")" + language + R"("})");
        for (const auto& c : cases) {
            auto result = run(c.args);
            EXPECT_EQ(result.exit_status, 2) << c.shown;
            EXPECT_EQ(
                result.err,
                "Brindlefold: " + catalogue_text(language.empty() ? "en" : language, key, c.shown) + "\n");
            EXPECT_EQ(result.out, "");
        }
    }
    // A refused parameter is an ordinary answer and not a crash, so no log may be written.
    EXPECT_FALSE(fs::exists(diagnostics()));
}

// The help lists every launch mode; neither answer opens a window or
// writes into the data folder.
TEST_F(ProgramRun, VersionAndHelpAnswerOnStandardOutput) {
    // Fixes the language, because the usage line checked below is the English one.
    write_settings(R"({"language": "en"})");
    auto version = run({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "brindlefold " + std::string(app_version()) + "\n");
    for (const char* flag : {"--help", "-h"}) {
        auto help = run({flag});
        EXPECT_EQ(help.exit_status, 0) << flag;
        EXPECT_EQ(help.err, "") << flag;
        EXPECT_TRUE(help.out.starts_with("Usage: brindlefold [--help | --version | --self-check]")) << help.out;
        for (const char* mode : {"--self-check", "--document-preview", "--lgpl-heif-dir", "--msi-preflight",
                                 "--open-product-website", "--run-setup-update", "--update-probe",
                                 "--apply-update", "--update-start", "--setup-update-start", "brindlefold-cli"})
            EXPECT_NE(help.out.find(mode), std::string::npos) << mode;
    }
    // --version is accepted only when it stands alone.
    EXPECT_EQ(run({"--version", "extra"}).exit_status, 2);
    EXPECT_FALSE(fs::exists(diagnostics()));
}

TEST_F(ProgramRun, HeifDirectoryAloneIsAUsageError) {
    write_settings(R"({"language": "fr"})");
    // Without its folder this switch gets a message of its own, with a different key from the one
    // for unknown parameters.
    auto result = run({"--lgpl-heif-dir"});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "Brindlefold: " + catalogue_text("fr", "runtime_bootstrap.main.a8226f8dc0") + "\n");
}

TEST_F(ProgramRun, ModesOfSubsystemsNotInThisBuildAnswerWithAnErrorAndChangeNothing) {
    // These are accepted forms of each mode, so the answer differs from the one for unknown
    // parameters. --msi-preflight occurs both with no values and with three.
    const std::vector<std::vector<std::string>> cases = {
        {"--document-preview", "/tmp/request"},
        {"--lgpl-heif-dir", "/opt/heif", "--self-check"},
        {"--msi-preflight"},
        {"--msi-preflight", "a", "b", "c"},
        {"--open-product-website"},
        {"--run-setup-update", "/tmp/setup"},
        {"--update-probe", "/tmp/x"},
        {"--apply-update", "/tmp/x"},
        {"--update-start", "/tmp/ack.json"},
        {"--setup-update-start", "/tmp/ack.json"},
    };
    for (const auto& args : cases) {
        auto result = run(args);
        EXPECT_EQ(result.exit_status, 2) << args[0];
        EXPECT_EQ(result.out, "") << args[0];
        // The message names just the mode, args[0], and not the values after it. No settings were
        // written, so the text is English.
        EXPECT_EQ(result.err,
                  "Brindlefold: " +
                      catalogue_text("en", "runtime_bootstrap.unavailable_mode.51256661d2", args[0]) + "\n");
    }
    // This test never writes settings, so the whole data folder has to be absent and not merely
    // the diagnostics in it.
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(ProgramRun, ForcedLaunchFailureLeavesTheCrashLogAndExitsWithOne) {
    // Taken before the launch, so that it gives the lower bound for the time in the log.
    auto before = std::chrono::system_clock::now();
    auto result = run({}, {{"BF_TEST_FORCE_LAUNCH_FAILURE", "1"}});
    EXPECT_EQ(result.exit_status, 1);

    fs::path log_path = diagnostics() / "last_error.txt";
    std::string text = testing::read_text(log_path);
    auto log = lines_of(text);
    // An assertion rather than an expectation, because the lines are read by index below.
    ASSERT_EQ(log.size(), 7u) << text;
    EXPECT_EQ(log[0], "Brindlefold " + std::string(app_version()) + " -- main");
    std::smatch utc;
    ASSERT_TRUE(std::regex_match(log[1], utc, std::regex(R"(UTC: (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\+00:00)")));
    auto now_ns = base::now_ns();
    auto before_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    // The first 19 characters run from the year to the seconds, and texts of this fixed form sort
    // as times do. The log drops fractions, so one second is taken off the lower bound: a start at
    // 12:00:05.9 allows 12:00:04 or later.
    EXPECT_GE(utc[1].str(), base::utc_iso8601(before_ns - 1'000'000'000).substr(0, 19));
    EXPECT_LE(utc[1].str(), base::utc_iso8601(now_ns).substr(0, 19));
    EXPECT_TRUE(std::regex_match(log[2], std::regex(R"(Platform: Linux-\S+-with-glibc[0-9.]+)"))) << log[2];
    EXPECT_EQ(log[3], "Packaged: False");
    EXPECT_EQ(log[4], "Executable: " + fs::canonical(BF_TEST_PROGRAM).string());
    EXPECT_EQ(log[5], "");
    EXPECT_EQ(log[6], "std::runtime_error: launch failure forced by BF_TEST_FORCE_LAUNCH_FAILURE=1");
    EXPECT_EQ(text.back(), '\n');
    // A single entry means that no half-written or temporary file was left beside the log.
    EXPECT_EQ(std::distance(fs::directory_iterator(diagnostics()), fs::directory_iterator()), 1);

    // With no window to show it in, the alert goes to standard error as title, colon and details,
    // and the details end with the path of the log.
    EXPECT_EQ(result.err, catalogue_text("en", "runtime_bootstrap.main.d1a97ef974") + ": " +
                              catalogue_text("en", "runtime_bootstrap.main.49b4e4116c") + log_path.string() +
                              "\n");
}

TEST_F(ProgramRun, InstalledLayoutIsPackagedAndIgnoresTheTestSeams) {
    // Placed beside the home folder and inside the same temporary folder, so the installed copy
    // goes away with the fixture.
    fs::path prefix = home().parent_path() / "prefix";
    // Runs the real install step on the build tree, which must therefore be built before this test
    // starts.
    auto install =
        base::run_subprocess({BF_TEST_CMAKE, "--install", BF_TEST_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_TRUE(install.ok()) << install.out << install.err;
    fs::path program = prefix / "bin" / "brindlefold";
    ASSERT_TRUE(fs::exists(prefix / "bin" / "brindlefold-cli"));

    // The override names a folder that does not exist. The two resource checks below can be true
    // only if the installed program ignores it and finds its own files.
    auto check = run({"--self-check"}, {{"BF_RESOURCE_ROOT", "/nonexistent"}}, program);
    Json report = base::parse_json_strict(check.out);
    EXPECT_EQ(report["packaged_exe"], true);
    EXPECT_EQ(report["executable"], program.string());
    EXPECT_EQ(report["components"]["i18n_twelve_catalogues"], true);
    EXPECT_EQ(report["components"]["mascot_story_assets"], true);

    // Without a display the real launch fails, not the forced one.
    auto launch = run({}, {{"BF_TEST_FORCE_LAUNCH_FAILURE", "1"}}, program);
    EXPECT_EQ(launch.exit_status, 1);
    const std::string log = testing::read_text(diagnostics() / "last_error.txt");
    // The forced failure carries this name in its message, so a log without it shows that the
    // variable had no effect. TclError shows that the launch got as far as the GUI toolkit.
    EXPECT_EQ(log.find("BF_TEST_FORCE_LAUNCH_FAILURE"), std::string::npos) << log;
    EXPECT_NE(log.find("TclError"), std::string::npos) << log;
}

// Captures what this process writes to standard error.
class CapturedStderr {
public:
    // Text already buffered is flushed first, so that it reaches the real standard error and not
    // the file. A duplicate of the old descriptor is kept in saved_ until restore puts it back.
    explicit CapturedStderr(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        // The file is emptied on opening, so one path can serve several captures in turn.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    // Ends the capture before reading, as text still in the buffer would be missing from the file.
    std::string finish() {
        restore();
        return testing::read_text(file_);
    }

private:
    // Called by finish and again by the destructor; the -1 set at the end turns the second call
    // into a no-op.
    void restore() {
        if (saved_ < 0) return;
        // Has to come before descriptor 2 is switched back, or the last captured text would go to
        // the real standard error.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

// on_stderr says whether the alert text has to appear on standard error with this presenter in
// place.
struct PresenterCase {
    std::string label;
    AlertPresenter presenter;
    bool on_stderr;
};

TEST(AlertError, FallsBackToStandardErrorWhenNoDialogIsShown) {
    testing::TempDir dir;
    // Only a presenter that returns true keeps the text off standard error. None at all, one that
    // returns false and one that throws each lead to the fallback, and alert_error must not let
    // the exception out.
    const std::vector<PresenterCase> cases = {
        {"no presenter", {}, true},
        {"shown", [](const core::Message&, const core::Message&) { return true; }, false},
        {"declined", [](const core::Message&, const core::Message&) { return false; }, true},
        {"failing",
         [](const core::Message&, const core::Message&) -> bool { throw std::runtime_error("no display"); },
         true},
    };
    for (const auto& c : cases) {
        set_alert_presenter(c.presenter);
        CapturedStderr captured(dir / "stderr.txt");
        alert_error(core::literal("Titel"), core::literal("Zeile"));
        EXPECT_EQ(captured.finish(), c.on_stderr ? "Titel: Zeile\n" : "") << c.label;
    }
    // The presenter is shared by the whole process, so the empty one is put back for the tests
    // that follow.
    set_alert_presenter({});
}

TEST(ShowCallbackError, WritesACrashLogAndNamesItInTheAlert) {
    testing::TempDir home;
    testing::ScopedEnv env("HOME", home.path().string());
    std::vector<std::pair<std::string, std::string>> shown;
    set_alert_presenter([&](const core::Message& title, const core::Message& details) {
        // canonical gives the Russian text whatever language is set, which is why the expected
        // texts below come from the ru catalogue.
        shown.emplace_back(title.canonical(), details.canonical());
        return true;
    });
    show_callback_error(std::invalid_argument("bad row id"));
    // The presenter refers to the local list shown, so it has to be removed before this test
    // returns.
    set_alert_presenter({});

    fs::path log_path = home / ".brindlefold" / "diagnostics" / "last_error.txt";
    auto log = lines_of(testing::read_text(log_path));
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0], "Brindlefold " + std::string(app_version()) + " -- GUI callback");
    // The line joins the exception's readable type name and its message, so the thrown type can be
    // told from the log alone.
    EXPECT_EQ(log[6], "std::invalid_argument: bad row id");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, catalogue_text("ru", "runtime_bootstrap.show_callback_error.88f073101a"));
    EXPECT_EQ(shown[0].second,
              catalogue_text("ru", "runtime_bootstrap.show_callback_error.ac701c3492") + log_path.string());
}

TEST(WriteCrashLog, ReplacesTheOlderLogAndLeavesNothingElse) {
    testing::TempDir home;
    testing::ScopedEnv env("HOME", home.path().string());
    // Called without an origin here and with one below, where startup has to appear at the end of
    // the first line.
    write_crash_log("first failure");
    fs::path path = write_crash_log("second failure", "startup");
    std::string text = testing::read_text(path);
    EXPECT_EQ(text.find("first failure"), std::string::npos);
    EXPECT_EQ(lines_of(text)[0], "Brindlefold " + std::string(app_version()) + " -- startup");
    // Index 6 is the first line after the header and its empty line; a text passed as a string is
    // written there without a type name.
    EXPECT_EQ(lines_of(text)[6], "second failure");
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace bf::app
