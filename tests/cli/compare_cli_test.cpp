// brindlefold-cli compare, run as the built program on real folders, with
// HOME set to a temporary folder so that its data folder is the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/strict_json.h"
#include "base/subprocess.h"
#include "compare/report_reader.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"

// The tests lay out folder trees under a temporary directory, run the program over them and check
// its exit status, its JSON or text, and the CSV reports it leaves behind. The JSON names the
// report files, and rows_by turns such a file into a map keyed by one column, so that a check can
// go straight to the row of one file. run and compare_json wait until the program ends, while
// interrupted spawns it by hand because it has to send a signal midway. Since home starts empty
// for each test, indexes and reports come from that test's own runs.
extern char** environ;

namespace bf::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CsvRecord;
using testing::read_report;
using testing::TempDir;
using testing::write_text;

// When the tests run as root, the home folder is given to this user id and the program is started
// under it. The setpriv arguments spell out the same number as text, so the two must change
// together.
constexpr uid_t NOBODY = 65534;

void put(const fs::path& root, const std::string& rel, std::string_view content) {
    fs::create_directories((root / rel).parent_path());
    write_text(root / rel, content);
}

class CompareCli : public ::testing::Test {
protected:
    // The second folder exists even when a test puts nothing into it, so a refusal in the usage
    // cases comes from the arguments and not from a missing folder.
    void SetUp() override {
        fs::create_directories(main);
        fs::create_directories(copy);
        fs::create_directories(home);
    }

    // `prefix` runs the program through another one (setpriv).
    CliRun run(const std::vector<std::string>& args, std::vector<std::string> prefix = {}) const {
        return testing::run_program(BF_CLI, args, {home, {}, std::move(prefix)});
    }

    // The extra flags follow the folders and --json; an option with a separate value takes two
    // elements, as in {"--scope", "standard"}.
    CliRun compare_json(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"compare", main.string(), copy.string(), "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Runs the program, sends it Ctrl+C once it has created a report in
    // `reports`, and returns its exit status and standard output.
    std::pair<int, std::string> interrupted(std::vector<std::string> args, const fs::path& reports) const {
        // The program writes to out[1] and the test reads from out[0]. Failures here and below
        // return -1, a status no exiting program can give.
        int out[2];
        if (::pipe(out) != 0) return {-1, ""};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string home_variable = "HOME=" + home.string();
        args.insert(args.begin(), BF_CLI);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not grow or change after this
        // loop. It was taken by value, so the caller's list is untouched.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // These two variables are the program's whole environment: HOME keeps its data folder
        // inside the test, and LANG selects the English text that the cancellation test looks for.
        std::vector<char*> env = {const_cast<char*>(home_variable.c_str()),
                                  const_cast<char*>("LANG=en_US.UTF-8"), nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, BF_CLI, &actions, nullptr, argv.data(), env.data());
        // The parent also closes its own write end next. If it stayed open, read_all would never
        // see the end of the output and the test would hang.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // posix_spawn returns an error number and leaves no child behind on failure, so there is
        // nothing to signal or wait for.
        if (spawned != 0) {
            ::close(out[0]);
            return {-1, ""};
        }
        // If no report appears in time the signal is sent all the same, so the helper still ends
        // and the caller's checks report the failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // exists is asked first because is_empty throws for a folder that the program has not
        // created yet.
        while (!(fs::exists(reports) && !fs::is_empty(reports)) &&
               std::chrono::steady_clock::now() < deadline) {
            // The short pause keeps the signal close to the creation of the report, while most of
            // the reading is still ahead.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, SIGINT);
        // The output is read to its end before waitpid. In the other order, a program with more
        // output than the pipe holds would block on writing while the test waited for it to exit.
        std::string output = base::read_all(out[0], "stdout");
        ::close(out[0]);
        int status = 0;
        // A program killed by the signal, instead of catching it and exiting, gives -1 here, which
        // lets a test tell a clean cancellation from a sudden end.
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, output};
        return {WEXITSTATUS(status), output};
    }

    // Declared before the paths, because members are initialised in order of declaration and the
    // paths are built from it.
    TempDir dir;
    fs::path main = dir / "main";
    fs::path copy = dir / "second";
    fs::path home = dir / "home";
};

// Columns count from 1 here, but cells of a record count from 0: rows_by(report, 10) keys on the
// cell that the checks read as [9]. Column 2 finds files of the second folder and column 10 those
// of the main one. Rows with the same key, empty keys included, share one entry and the last one
// wins.
std::map<std::string, CsvRecord> rows_by(const fs::path& report, std::size_t column) {
    std::map<std::string, CsvRecord> rows;
    std::vector<CsvRecord> records = read_report(report).records;
    for (std::size_t i = 1; i < records.size(); ++i) rows[records[i].at(column - 1)] = records[i];
    return rows;
}

TEST_F(CompareCli, TheEdgeCasesOfAComparisonHoldThroughJson) {
    put(main, "2024/same.jpg", "same");
    put(copy, "2024/same.jpg", "same");
    put(main, "2024/original.jpg", "renamed and moved");
    put(copy, "other/renamed.jpg", "renamed and moved");
    put(main, "notes/edited.txt", "first version");
    put(copy, "notes/edited.txt", "second version");
    put(main, "photo.jpg", "one photo");
    for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"})
        put(copy, std::string("copies/") + name, "one photo");
    put(main, "only/main.txt", "only in the main archive");

    CliRun first = compare_json();
    ASSERT_EQ(first.status, 0) << first.err;
    base::Json result = first.json();
    EXPECT_EQ(result["main_files"], 5);
    EXPECT_EQ(result["copy_files"], 6);
    // The five exact files are same.jpg, renamed.jpg and the three copies of photo.jpg. The edited
    // note is the new one, and it also gives the path collision. With only/main.txt it makes up
    // the two files found in the main folder alone.
    EXPECT_EQ(result["exact"], 5);
    EXPECT_EQ(result["new"], 1);
    EXPECT_EQ(result["main_only"], 2);
    EXPECT_EQ(result["path_collisions"], 1);
    // Three copies stand against one photo.jpg in the main folder, so 3 - 1 = 2 are extra.
    EXPECT_EQ(result["extra_in_copy"], 2);
    EXPECT_EQ(result["extra_in_main"], 0);
    EXPECT_EQ(result["issues"], base::Json::array());
    EXPECT_EQ(result["aborted"], false);
    EXPECT_EQ(result["safe_for_transfer"], true);
    EXPECT_TRUE(result["cache_stats"].contains("bytes_read"));
    EXPECT_TRUE(result["elapsed_seconds"].is_number());

    auto comparison = rows_by(result["report"].get<std::string>(), 2);
    EXPECT_TRUE(
        comparison.at("other/renamed.jpg")[15].starts_with("Different name; Different folder or path"));
    // The status cell is expected in Russian while the reason cell of the same report is in
    // English, so the two cannot be switched to one language without changing these checks.
    EXPECT_EQ(comparison.at("notes/edited.txt")[0], "НОВЫЙ / КОНФЛИКТ ПУТИ");
    EXPECT_EQ(comparison.at("notes/edited.txt")[9], "notes/edited.txt");
    auto main_only = rows_by(result["main_only_report"].get<std::string>(), 10);
    EXPECT_TRUE(main_only.at("only/main.txt")[15].starts_with("No matching content in the second folder"));

    // Nothing changed since the first run, so the index must answer for all 5 and 6 files without
    // reading a single byte of content.
    CliRun second = compare_json();
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.json()["cache_stats"]["bytes_read"], 0);
    EXPECT_EQ(second.json()["index_main"]["unchanged"], 5);
    EXPECT_EQ(second.json()["index_copy"]["unchanged"], 6);
}

TEST_F(CompareCli, TheComparisonReportIsCanonicalCsv) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    // A semicolon and double quotes in a name have to survive CSV quoting. A mistake there would
    // split or join cells and break the check for 17 cells in each record.
    put(copy, "b;\"c\".txt", "b");
    CliRun run_result = compare_json();
    ASSERT_EQ(run_result.status, 0) << run_result.err;
    const std::string report = run_result.json()["report"].get<std::string>();
    EXPECT_TRUE(fs::path(report).parent_path() == home / ".brindlefold" / "reports");
    testing::CsvDocument document = read_report(report);
    EXPECT_TRUE(document.has_bom);
    EXPECT_TRUE(document.every_line_crlf);
    // One header and one row for each of the two files in the second folder.
    ASSERT_EQ(document.records.size(), 3u);
    for (const CsvRecord& record : document.records) EXPECT_EQ(record.size(), 17u);
    EXPECT_EQ(document.records[0][0], "Статус");
    EXPECT_EQ(document.records[0][16], "SHA-256 (если вычислен)");
    EXPECT_TRUE(testing::read_text(report).ends_with("\r\n"));
}

TEST_F(CompareCli, ASymbolicLinkInTheSecondFolderMakesTheResultUnsafe) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    // The link leads to a readable file whose content is in both folders, so it is the link itself
    // that causes the issue and not its content.
    fs::create_symlink(main / "a.txt", copy / "link.txt");
    CliRun run_result = compare_json();
    EXPECT_EQ(run_result.status, 1);
    base::Json result = run_result.json();
    EXPECT_EQ(result["safe_for_transfer"], false);
    ASSERT_EQ(result["issues"].size(), 1u);
    EXPECT_NE(result["issues"][0].get<std::string>().find("link.txt"), std::string::npos);
    // The key is absent here rather than null or zero, so a reader of the JSON has to test for it
    // first.
    EXPECT_FALSE(result.contains("index_main"));
}

// With --skip-links every link of either folder is a row of the report and
// a count, and the result is safe.
TEST_F(CompareCli, SkippedLinksAreListedAndCountedAndTheResultIsSafe) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    fs::create_symlink(main / "a.txt", copy / "link.txt");
    // This link points at the whole second folder; following it would bring that folder's files
    // into the main side of the comparison.
    fs::create_symlink(copy, main / "to_second");
    CliRun run_result = compare_json({"--skip-links"});
    ASSERT_EQ(run_result.status, 0) << run_result.err;
    base::Json result = run_result.json();
    EXPECT_EQ(result["safe_for_transfer"], true);
    EXPECT_EQ(result["skip_links"], true);
    EXPECT_EQ(result["links_skipped"], 2);
    EXPECT_TRUE(result["issues"].empty());
    // One report lists the links of both folders, so it is read twice: by column 2 for the link in
    // the second folder and by column 10 for the one in the main folder.
    const auto by_copy_path = rows_by(result["report"].get<std::string>(), 2);
    EXPECT_EQ(by_copy_path.at("link.txt")[0], "Символическая ссылка, пропущена, переход не выполнялся");
    const auto by_main_path = rows_by(result["report"].get<std::string>(), 10);
    EXPECT_EQ(by_main_path.at("to_second")[0], "Символическая ссылка, пропущена, переход не выполнялся");

    CliRun text = run({"compare", main.string(), copy.string(), "--skip-links"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Symbolic links skipped and listed in the report: 2"), std::string::npos) << text.out;
}

// Reports written into a compared folder would be its files at the next
// comparison: refused before anything is done, as a folder error.
TEST_F(CompareCli, AReportsFolderInsideAComparedFolderIsRefused) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    const fs::path inside = copy / "reports";
    CliRun run_result = compare_json({"--reports", inside.string()});
    EXPECT_EQ(run_result.status, 2);
    EXPECT_NE(run_result.err.find("The reports folder must be outside both compared folders: " + inside.string()),
              std::string::npos)
        << run_result.err;
    // With --json a refusal still prints a JSON object on standard output, next to the message on
    // standard error.
    base::Json failure = run_result.json();
    EXPECT_EQ(failure["exit_status"], 2);
    EXPECT_EQ(failure["error"]["path"], inside.string());
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_FALSE(fs::exists(home / ".brindlefold"));
}

TEST_F(CompareCli, ARestrictedScopeNamesItsReportsAndMarksThem) {
    put(main, "a.pdf", "pdf");
    put(copy, "a.pdf", "pdf");
    put(copy, "b.jpg", "jpg");
    // The scope keeps a.pdf and leaves out b.jpg, hence one excluded file. The folder "out" does
    // not exist yet, so the program has to create it.
    CliRun run_result = compare_json({"--scope", "standard", "--reports", (dir / "out").string()});
    ASSERT_EQ(run_result.status, 0) << run_result.err;
    base::Json result = run_result.json();
    EXPECT_EQ(result["excluded_copy_files"], 1);
    EXPECT_EQ(result["scope"]["kind"], "standard");
    for (const char* field : {"report", "main_only_report"}) {
        fs::path report = result[field].get<std::string>();
        EXPECT_EQ(report.parent_path(), dir / "out");
        EXPECT_NE(report.filename().string().find("_scoped_"), std::string::npos);
        // The marker is the last record of both reports, so code that counts the rows of a
        // restricted report must leave it out.
        EXPECT_EQ(read_report(report).records.back().at(0), "SELECTION_SCOPE");
    }
}

TEST_F(CompareCli, UsageAndFolderErrorsExitWithTwo) {
    put(main, "a.txt", "a");
    fs::create_directories(main / "inner");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Each error is a fragment looked for anywhere in standard error. Both ways of giving a value
    // are covered: "--scope=some" in one argument and "--scope", "profile=Missing" in two.
    const std::vector<Case> cases = {
        {{}, "Usage:"},
        {{"frobnicate"}, "Unknown command: frobnicate"},
        {{"compare", main.string()}, "Give exactly two folders"},
        {{"compare", main.string(), copy.string(), "--bogus"}, "Unknown option: --bogus"},
        {{"compare", main.string(), copy.string(), "--scope"}, "The option --scope needs a value."},
        {{"compare", main.string(), copy.string(), "--scope=some"}, "Unknown scope: some."},
        {{"compare", main.string(), copy.string(), "--scope", "profile=Missing"}, "Missing"},
        {{"compare", main.string(), (dir / "absent").string()}, "Both selected folders must exist."},
        {{"compare", main.string(), (main / "inner").string()},
         "The folders must differ, and neither may lie inside the other."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        CliRun result = run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Checked once after the loop, so a single case that got as far as creating reports would fail
    // it.
    EXPECT_FALSE(fs::exists(home / ".brindlefold" / "reports"));
    CliRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("brindlefold-cli ")) << version.out;
}

TEST_F(CompareCli, TheHumanSummaryNamesTheReportsInTheUsersLanguage) {
    put(main, "a.txt", "a");
    put(copy, "b.txt", "bb");
    CliRun result = run({"compare", main.string(), copy.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Main archive: 1 file; second folder: 1 file."), std::string::npos)
        << result.out;
    // Only the folder is compared, because the test does not know the file name in advance. The
    // status is 0 although the folders differ: a difference is a result and not an error.
    EXPECT_NE(result.out.find("Comparison report: " + (home / ".brindlefold" / "reports").string()),
              std::string::npos);
    EXPECT_EQ(result.err, "");  // no progress line when standard error is not a terminal
}

// The program runs as an ordinary user, for whom permissions apply (the
// tests themselves may run as root).
TEST_F(CompareCli, UnreadableFilesBecomeIssuesAndErrorRows) {
    // The two a.bin files have the same size, 8 bytes, as z.bin and q.bin do with 3, so size alone
    // cannot tell them apart and the program has to open them.
    put(main, "a.bin", "AAAAAAAA");
    put(copy, "a.bin", "BBBBBBBB");
    put(main, "z.bin", "ZZZ");
    put(copy, "q.bin", "QQQ");
    fs::permissions(copy / "a.bin", fs::perms::none);
    fs::permissions(main / "z.bin", fs::perms::none);
    std::vector<std::string> prefix;
    // Root reads files whatever their permissions, so the program is started as another user. That
    // user must be able to enter the folders and to write its data folder under home.
    if (::geteuid() == 0) {
        for (const fs::path& folder : {dir.path(), main, copy}) fs::permissions(folder, fs::perms(0755));
        ASSERT_EQ(::chown(home.c_str(), NOBODY, NOBODY), 0);
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    CliRun run_result = run({"compare", main.string(), copy.string(), "--json"}, prefix);
    ASSERT_EQ(run_result.status, 1) << run_result.err;
    base::Json result = run_result.json();
    EXPECT_EQ(result["safe_for_transfer"], false);
    std::vector<std::string> issues = result["issues"].get<std::vector<std::string>>();
    // The message has to begin with the given text and the full path; whatever follows the path is
    // left open.
    auto mentions = [&](const std::string& start, const fs::path& file) {
        return std::any_of(issues.begin(), issues.end(), [&](const std::string& issue) {
            return issue.starts_with(start + " " + file.string());
        });
    };
    EXPECT_TRUE(mentions("Не удалось сравнить", copy / "a.bin"));
    EXPECT_TRUE(mentions("Не удалось проверить основной архив", main / "z.bin"));
    auto comparison = rows_by(result["report"].get<std::string>(), 2);
    EXPECT_EQ(comparison.at("a.bin")[0], "ОШИБКА");
    EXPECT_NE(comparison.at("a.bin")[15].find("Permission denied"), std::string::npos);
    // The hash cell stays empty because the content could not be read.
    EXPECT_EQ(comparison.at("a.bin")[16], "");
    auto main_only = rows_by(result["main_only_report"].get<std::string>(), 10);
    EXPECT_EQ(main_only.at("z.bin")[0], "ОШИБКА В ОСНОВНОМ");
}

// Interrupted while it reads the second folder: the program still closes
// its reports and says the comparison was cancelled.
TEST_F(CompareCli, ControlCCancelsCleanlyAndKeepsTheReports) {
    for (int i = 0; i < 32; ++i) {
        // Each file is 8 MiB of one letter, 256 MiB for a folder, which keeps the program reading
        // when the signal arrives. Letters repeat after 26 files, so the number at the end keeps
        // files 0 and 26 different.
        std::string content(8 << 20, static_cast<char>('a' + i % 26));
        content += std::to_string(i);
        put(main, "video" + std::to_string(i) + ".mp4", content);
        put(copy, "video" + std::to_string(i) + ".mp4", content);
    }
    const auto [status, output] =
        interrupted({"compare", main.string(), copy.string(), "--json"}, home / ".brindlefold" / "reports");
    EXPECT_EQ(status, 1);
    // Strict parsing shows that the cancelled run still printed one complete JSON document.
    base::Json result = base::parse_json_strict(output);
    EXPECT_EQ(result["aborted"], true);
    EXPECT_EQ(result["issues"].back(), "Проверка отменена пользователем; отчёт может быть неполным.");
    testing::CsvDocument report = read_report(result["report"].get<std::string>());
    EXPECT_TRUE(report.has_bom);
    // A full report would have 33 records, the header and 32 files; fewer show that the run really
    // stopped midway.
    EXPECT_LT(report.records.size(), 33u);

    // The text says first that what follows is partial.
    const auto [text_status, text] = interrupted(
        {"compare", main.string(), copy.string(), "--no-cache", "--reports", (dir / "text_reports").string()},
        dir / "text_reports");
    // This run needs --no-cache and a reports folder of its own: hashes kept from the first run
    // could let it finish too soon, and the reports already in the default folder would set off
    // the signal at once.
    EXPECT_EQ(text_status, 1);
    EXPECT_TRUE(text.starts_with("Cancelled: the counts below are partial.\nScope: ")) << text;
}

}  // namespace
}  // namespace bf::cli
