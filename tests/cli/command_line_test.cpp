// The frame every command of brindlefold-cli shares, run as the built
// program: each command's help, the JSON object of a failure with its exit
// status, the refusals made before any work, and how counts and problems
// read in the text output.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/strict_json.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace bf::cli {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Gives each test its own temporary folder with a main archive, a second folder and a home for the
// program. Tests build files with put, start the program with run, and pass failed runs to
// expect_failure.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& folder : {main, second, home}) fs::create_directories(folder);
    }

    // Hands the private home to the program, so that a test can look there for what a run has left
    // behind.
    CliRun run(const std::vector<std::string>& args) const {
        return testing::run_program(BF_CLI, args, {home});
    }

    // Creates the parent folders first, so rel may name a file in subfolders and root itself need
    // not exist yet.
    void put(const fs::path& root, const std::string& rel, const std::string& content) const {
        fs::create_directories((root / rel).parent_path());
        write_text(root / rel, content);
    }

    // The one JSON object of a failure, on standard output.
    static void expect_failure(const CliRun& result, int status, const std::string& kind,
                               const std::string& text, const base::Json& path) {
        EXPECT_EQ(result.status, status) << result.err;
        // The English text must be on standard error as well, even when the JSON object is asked
        // for.
        EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
        const base::Json error = result.json();
        // The status appears twice, as the exit status of the process and inside the object, and
        // the two must agree.
        EXPECT_EQ(error["exit_status"], status);
        EXPECT_EQ(error["error"]["kind"], kind);
        EXPECT_EQ(error["error"]["message_text"], text);
        // The message beside the English text is only required not to be empty; its wording is
        // left open.
        EXPECT_FALSE(error["error"]["message"].get<std::string>().empty());
        // A usage error concerns no file, so its callers pass nullptr and the path must be present
        // as JSON null or read as such.
        EXPECT_EQ(error["error"]["path"], path);
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    TempDir dir;
    fs::path main = dir / "main";
    fs::path second = dir / "second";
    fs::path home = dir / "home";
};

TEST_F(CommandLine, EveryCommandPrintsItsOwnHelpAndExitsWithZero) {
    struct Case {
        std::string command;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"compare", {"Usage: brindlefold-cli compare MAIN SECOND", "--scope", "Neither folder is changed."}},
        {"transfer",
         {"Usage: brindlefold-cli transfer MAIN SECOND", "MOVES each of them out of the second folder",
          "already exists anywhere in the main archive", "would give it to two files", "--dry-run"}},
        {"undo", {"Usage: brindlefold-cli undo JOURNAL", "--remove-empty-dirs"}},
        {"history", {"Usage: brindlefold-cli history [--json]", "newest first"}},
    };
    for (const Case& c : cases) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(c.command + " " + flag);
            // The help wins over anything else on the line.
            CliRun result = run({c.command, "--bogus", flag});
            EXPECT_EQ(result.status, 0) << result.err;
            // Nothing may be said about --bogus, not even as a warning next to the help.
            EXPECT_EQ(result.err, "");
            for (const std::string& text : c.says)
                EXPECT_NE(result.out.find(text), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("Exit status: 0 complete"), std::string::npos);
        }
    }
    CliRun usage = run({"--help"});
    EXPECT_EQ(usage.status, 0);
    // The newline and two spaces before the name and the space after it tie the match to a line
    // that starts with the command. A mention inside a sentence would not pass.
    for (const char* command : {"compare", "transfer", "undo", "history"})
        EXPECT_NE(usage.out.find(std::string("\n  ") + command + " "), std::string::npos) << usage.out;
    CliRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("brindlefold-cli 3.")) << version.out;
}

TEST_F(CommandLine, WithJsonEveryUsageErrorIsOneJsonObject) {
    // --json stands before and after the bad option in turn. The program must therefore know that
    // JSON is wanted even when it meets the error first.
    const std::vector<std::vector<std::string>> cases = {
        {"compare", main.string(), second.string(), "--bogus", "--json"},
        {"transfer", main.string(), second.string(), "--json", "--bogus"},
        {"undo", "--json", "--bogus", "journal.sqlite3"},
        {"history", "--bogus", "--json"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.front());
        CliRun result = run(args);
        expect_failure(result, 2, "ArgumentError", "Unknown option: --bogus", nullptr);
    }
    expect_failure(run({"frobnicate", "--json"}), 2, "ArgumentError", "Unknown command: frobnicate", nullptr);
    // --reports comes last, so there is nothing left to take as its value. Both folders are valid
    // here, which makes the missing value the only reason to refuse.
    CliRun missing_value = run({"compare", main.string(), second.string(), "--json", "--reports"});
    expect_failure(missing_value, 2, "ArgumentError", "The option --reports needs a value.", nullptr);
    // The refusal comes before any work, so no report folder may have been created in the home.
    EXPECT_FALSE(fs::exists(home / ".brindlefold" / "reports"));
}

TEST_F(CommandLine, UndoOfAFileThatIsNoJournalIsRefusedAndTheFileKept) {
    // SQLite itself opens an empty file as a new, empty database, so that case cannot be left to a
    // failed open. "SQLite" is only the first 6 of the 16 bytes that begin a real database file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"notes.txt", "not a journal at all\n"},
        {"empty.sqlite3", ""},
        {"short.sqlite3", "SQLite"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        write_text(file, content);
        CliRun result = run({"undo", file.string(), "--json"});
        expect_failure(result, 2, "NotAJournal", "Not a transfer journal: " + file.string(), file.string());
        // A refused file must keep its content; opening it for writing could already have changed
        // it.
        EXPECT_EQ(read_text(file), content);
    }
}

TEST_F(CommandLine, AFileGivenForAFolderIsNamedAsAFile) {
    const fs::path file = dir / "photo.jpg";
    write_text(file, "jpeg");
    // The file stands in for the main folder once and for the second folder twice, so both
    // positions and both commands are covered. The error has to name the file itself and not the
    // other argument.
    const std::vector<std::vector<std::string>> cases = {
        {"compare", file.string(), second.string(), "--json"},
        {"compare", main.string(), file.string(), "--json"},
        {"transfer", main.string(), file.string(), "--json"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.front());
        CliRun result = run(args);
        expect_failure(result, 2, "InvalidRoots", file.string() + " is a file, not a folder.", file.string());
    }
    CliRun text = run({"compare", main.string(), file.string()});
    EXPECT_EQ(text.status, 2);
    // Without --json the message goes to standard error alone, and standard output stays empty for
    // whatever reads it.
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, file.string() + " is a file, not a folder.\n");
}

// Each symbolic link of the second folder is a problem of its own.
TEST_F(CommandLine, TheTextListsTwentyProblemsAndTheJsonAllOfThem) {
    put(main, "a.txt", "a");
    for (int i = 0; i < 23; ++i) fs::create_symlink(main / "a.txt", second / ("link" + std::to_string(i)));
    CliRun text = run({"compare", main.string(), second.string()});
    // The comparison runs to its end, yet the status is 1 and not 0, because problems were found.
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_NE(text.out.find("Problems: 23\n"), std::string::npos) << text.out;
    std::size_t listed = 0;
    // Counts the lines indented by two spaces; the search moves on by one so that the same match
    // is not found again. This works only while the problems are the sole indented lines of the
    // output. The closing "and 3 more" starts at the margin and is not counted: 23 = 20 + 3.
    for (std::size_t at = text.out.find("\n  "); at != std::string::npos; at = text.out.find("\n  ", at + 1))
        ++listed;
    EXPECT_EQ(listed, 20u) << text.out;
    EXPECT_NE(text.out.find("\nand 3 more (see the report)\n"), std::string::npos) << text.out;

    const base::Json json = run({"compare", main.string(), second.string(), "--json"}).json();
    // The JSON form is not shortened, and both lists have one entry for each problem.
    EXPECT_EQ(json["issues"].size(), 23u);
    EXPECT_EQ(json["issues_text"].size(), 23u);
    EXPECT_NE(json["issues"][0], json["issues_text"][0]);  // canonical beside English
}

TEST_F(CommandLine, CountsTakeTheirNounsInTheRightPluralForm) {
    struct Case {
        int conflicts;
        std::string line;
    };
    // With one conflict the main archive holds only.txt and doc0.txt, so a single line needs both
    // "2 files" and "1 file". With two conflicts the counts are 3 and 2, and the noun becomes
    // "path conflicts".
    const std::vector<Case> cases = {
        {1, "Main archive: 2 files; second folder: 1 file."},
        {1, "with different dates, 0 with different names, 1 path conflict."},
        {2, "Main archive: 3 files; second folder: 2 files."},
        {2, "2 path conflicts."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets fresh folders, since files left from the previous one would change the
        // counts. The fixture's paths are pointed at them, and put creates the folders.
        TempDir run_dir;
        main = run_dir / "main";
        second = run_dir / "second";
        put(main, "only.txt", "only in the main archive");
        // The same relative path with different content on each side is what makes a path
        // conflict.
        for (int i = 0; i < c.conflicts; ++i) {
            put(main, "doc" + std::to_string(i) + ".txt", "first version " + std::to_string(i));
            put(second, "doc" + std::to_string(i) + ".txt", "second version " + std::to_string(i));
        }
        CliRun result = run({"compare", main.string(), second.string()});
        // Conflicts are a normal finding of a comparison, so they leave the status at 0, unlike
        // the problems above.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace bf::cli
