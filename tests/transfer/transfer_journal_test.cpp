// The transfer journal on real SQLite files: naming and placement, the
// state rules of each call, byte-exact paths, the format tag, listing and
// the CSV export.
#include "transfer/transfer_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/sqlite_db.h"
#include "base/subprocess.h"
#include "core/i18n.h"
#include "support/temp_dir.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Gives each test a private temporary folder holding the two archives, main and copy, side by
// side. SetUp leaves reports uncreated, so a test that calls create() first also shows that the
// journal makes its own folder chain.
class TransferJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(main);
        fs::create_directories(copy);
    }

    // Writes a real file under copy and reads its Entry back from disk, so size and times are
    // those of an existing file. The default content is 5 bytes long, the number the CSV test
    // expects in its size column. Calling it again with the same name puts back a file that a move
    // has taken away.
    compare::Entry source(const std::string& rel, const std::string& content = "bytes") {
        fs::create_directories((copy / rel).parent_path());
        write_text(copy / rel, content);
        return compare::file_info(copy / rel, copy);
    }

    // The planned count is stored and reported but does not limit the rows: some tests begin more
    // operations than they planned.
    TransferJournal create(std::int64_t planned = 1) {
        return TransferJournal::create(reports, main, copy, planned);
    }

    // Retags a journal through a connection of its own. The UPDATE has no WHERE clause, so every
    // session row in the file gets the new tag. Callers let the TransferJournal go out of scope
    // first.
    void set_format(const fs::path& journal, const std::string& format) {
        base::SqliteDatabase db(journal, {.create = false});
        db.prepare("UPDATE session SET format = ?").bind_text(1, format).run();
    }

    // Must stay the first member: the three paths below are built from it, and members are
    // initialised in declaration order.
    testing::TempDir dir;
    fs::path main = dir / "main";
    fs::path copy = dir / "copy";
    fs::path reports = dir / "reports";
};

TEST_F(TransferJournalTest, CreateNamesTheFileAndWritesARunningSession) {
    TransferJournal journal = create(7);
    EXPECT_EQ(journal.path().parent_path(), reports / "journals");
    // regex_match has to cover the whole name, so an extra suffix or a missing part fails. The
    // date and time come before the random-looking part, which is what makes a sort by name a sort
    // by time.
    EXPECT_TRUE(std::regex_match(journal.path().filename().string(),
                                 std::regex(R"(transfer_\d{8}_\d{6}_[0-9a-f]{8}\.sqlite3)")))
        << journal.path();
    JournalSession session = journal.session();
    EXPECT_TRUE(std::regex_match(session.id, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(session.format, SCHEMA);
    // The time is kept to the second and with a literal zero offset, so the stored text does not
    // depend on the time zone of the machine.
    EXPECT_TRUE(std::regex_match(session.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
    EXPECT_EQ(session.completed_at, std::nullopt);
    EXPECT_EQ(session.status, session_status::RUNNING);
    EXPECT_EQ(session.main_root, main);
    EXPECT_EQ(session.copy_root, copy);
    EXPECT_EQ(session.planned, 7);

    // finish() sets both the final status and the completion time; until then completed_at is
    // empty, as checked above.
    journal.finish(session_status::COMPLETED);
    EXPECT_EQ(journal.session().status, session_status::COMPLETED);
    EXPECT_TRUE(journal.session().completed_at.has_value());
}

TEST_F(TransferJournalTest, TheJournalFolderMustLieOutsideBothRoots) {
    fs::create_directories(dir / "main2");
    fs::create_directories(main / "inner");
    // The link's own path lies outside main while its target lies inside, so a check that compares
    // path text without resolving links would let it through.
    fs::create_directory_symlink(main / "inner", dir / "link_into_main");
    struct Case {
        fs::path report_dir;
        bool refused;
    };
    const std::vector<Case> cases = {
        {reports, false},
        {dir / "main2", false},  // a sibling whose name starts like the root
        {main, true},
        {main / "reports", true},
        {copy / "deep" / "reports", true},
        {dir / "link_into_main", true},  // inside through a link
        {fs::path("/dev/shm"), false},   // another file system
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report_dir);
        // Accepted folders are put to journal_dir alone and the returned path is compared; refused
        // ones go through create(), which must apply the same rule before it writes.
        if (!c.refused) {
            EXPECT_EQ(journal_dir(c.report_dir, main, copy), fs::absolute(c.report_dir) / "journals");
            continue;
        }
        try {
            TransferJournal::create(c.report_dir, main, copy, 1);
            ADD_FAILURE() << "created inside an archive";
        } catch (const JournalError& error) {
            // Compares the message key and not rendered text, so the result does not depend on the
            // current language.
            EXPECT_EQ(error.message(), core::msg("transfer_journal.journal_dir.6b6fa6eb32"));
        }
        // The refusal has to come before any folder is made, or a rejected call would still have
        // changed an archive.
        EXPECT_FALSE(fs::exists(fs::absolute(c.report_dir) / "journals"));
    }
}

TEST_F(TransferJournalTest, OpeningAMissingJournalFailsAndCreatesNothing) {
    fs::path missing = reports / "journals" / "transfer_20250101_000000_00000000.sqlite3";
    // The folder exists, so the missing file itself is the one reason left for the open to fail.
    fs::create_directories(missing.parent_path());
    try {
        TransferJournal journal(missing);
        ADD_FAILURE() << "opened a missing journal";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // SQLite creates a missing database when it is opened with its default flags, so the absence
    // of the file is checked as well as the error.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(TransferJournalTest, AnotherFormatTagIsRefusedAndNotListed) {
    fs::path good = create().path();
    fs::path changed = create().path();
    set_format(changed, "brindlefold-transfer-v2");
    // The name fits the journal pattern and sorts ahead of the real ones, so the listing must
    // reject it by its content and then carry on to the good file.
    write_text(reports / "journals" / "transfer_99999999_999999_ffffffff.sqlite3", "not a database");

    try {
        TransferJournal journal(changed);
        ADD_FAILURE() << "opened another format";
    } catch (const JournalError& error) {
        EXPECT_EQ(error.message(), core::msg("transfer_journal.init.90073138c0"));
        // The language is shared by the whole process, so it is saved and put back for later
        // tests. The check in between is an EXPECT, which does not leave the block early, so a
        // mismatch still reaches the restoring call.
        std::string saved = core::current_language();
        core::set_language("en", std::nullopt, false);
        EXPECT_EQ(core::render(error.message()), "Unsupported journal format");
        core::set_language(saved, std::nullopt, false);
    }
    // Opening a foreign journal throws, but listing leaves it out without an error, so one bad
    // file does not hide the others.
    std::vector<JournalSummary> listed = list_journals(reports);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, good);
    // A report folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(list_journals(dir / "nowhere").empty());
}

TEST_F(TransferJournalTest, JournalsAreListedNewestNameFirstWithTheirCounts) {
    fs::create_directories(reports / "journals");
    std::vector<fs::path> made;
    for (int i = 0; i < 3; ++i) made.push_back(create(i).path());
    // Opened before made is sorted below; after the sort made[1] may be a different journal, while
    // busy keeps the one opened here.
    TransferJournal busy(made[1]);
    compare::Entry entry = source("a.jpg");
    busy.record(entry, main / "a.jpg", outcome::ALREADY_PRESENT, core::Message());
    std::int64_t id = busy.begin(entry, main / "b.jpg", "digest", false);
    busy.undo_state(id, undo_status::BLOCKED, core::Message());

    std::vector<JournalSummary> listed = list_journals(reports);
    // The three journals can fall within the same second, where the hex part decides the order.
    // The expected order is therefore taken from the names and not from the order of creation.
    std::sort(made.begin(), made.end(), [](const fs::path& a, const fs::path& b) { return a > b; });
    ASSERT_EQ(listed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(listed[i].path, made[i]);
    // One row was recorded as already present and one was begun and then marked blocked. The begun
    // row counts under both prepared and blocked, since outcome and undo status are separate, and
    // the already present row does not count as transferred.
    JournalSummary summary = busy.summary();
    EXPECT_EQ(summary.prepared, 1);
    EXPECT_EQ(summary.blocked, 1);
    EXPECT_EQ(summary.transferred, 0);
    EXPECT_EQ(summary.undone, 0);
}

TEST_F(TransferJournalTest, EachCallChangesOnlyTheStatesItMay) {
    TransferJournal journal = create();
    compare::Entry entry = source("a/photo.jpg");
    // begin() writes the row before anything happens on disk, so it starts as PREPARED and already
    // carries the approval flag.
    std::int64_t id = journal.begin(entry, main / "a" / "photo.jpg", "abc", true);
    EXPECT_EQ(journal.items().at(0).outcome, outcome::PREPARED);
    EXPECT_TRUE(journal.items().at(0).name_approved);

    fs::create_directories(main / "a");
    journal.directory_created(main / "a");
    // Reporting the same folder twice must leave one row, so that undo has one folder to consider.
    journal.directory_created(main / "a");
    EXPECT_EQ(journal.created_directories().size(), 1u);

    // The target may still change while the row is PREPARED, as when the first name turns out to
    // be taken. The same call is refused further down, once the row is published.
    journal.set_target(id, main / "a" / "photo__from_copy_001.jpg");
    // The file must be on disk before published(), because the row then carries the modification
    // time of the destination, compared below with a fresh reading.
    write_text(main / "a" / "photo__from_copy_001.jpg", "bytes");
    journal.published(id, main / "a" / "photo__from_copy_001.jpg");
    JournalItem item = journal.items().at(0);
    EXPECT_EQ(item.outcome, outcome::PUBLISHED);
    EXPECT_EQ(item.dest_path, main / "a" / "photo__from_copy_001.jpg");
    EXPECT_EQ(item.dest_mtime_ns, compare::file_info(*item.dest_path, main).mtime_ns);

    // A published row stays reversible: an error keeps its state.
    journal.error(id, core::literal("later failure"));
    EXPECT_EQ(journal.items().at(0).outcome, outcome::PUBLISHED);
    // The state stays PUBLISHED but the text of the error is kept, so the failure is still visible
    // in the row.
    EXPECT_EQ(journal.items().at(0).description, "later failure");
    EXPECT_THROW(journal.set_target(id, main / "elsewhere.jpg"), JournalError);
    // Publishing twice is refused even with an identical path: the row has left PREPARED, and that
    // state is what both calls require.
    EXPECT_THROW(journal.published(id, main / "a" / "photo__from_copy_001.jpg"), JournalError);

    std::int64_t failed = journal.begin(source("b.jpg"), main / "b.jpg", "def", false);
    journal.error(failed, core::literal("copy failed"));
    // items() lists the newest row first, so the failed row is now at 0 and the published one has
    // moved to 1. This row was still PREPARED, so here the error does change its outcome.
    EXPECT_EQ(journal.items().at(0).outcome, outcome::ERROR);

    // A published row can be completed even after an error was noted on it. Completion leaves the
    // undo status PENDING, which means the move can still be reversed.
    journal.complete(id, outcome::MOVED, core::literal("done"));
    EXPECT_EQ(journal.items().at(1).outcome, outcome::MOVED);
    EXPECT_EQ(journal.items().at(1).undo_status, undo_status::PENDING);
}

TEST_F(TransferJournalTest, PathBytesComeBackUnchanged) {
    const std::vector<std::string> names = {
        "caf\xc3\xa9 \xff\xfe.jpg",            // invalid UTF-8
        "x'); DROP TABLE operations; --.jpg",  // SQL text in a name
        "semi;colon \"quoted\"\n.jpg",
    };
    TransferJournal journal = create(3);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The folder part holds an invalid UTF-8 byte too and repeats the name, so the difficult
        // bytes pass through the relative path, both full paths, the folder table and the
        // description.
        std::string folder = "dir \xfe/" + name + ".d";
        compare::Entry entry = source(folder + "/" + name);
        fs::path dest = main / folder / name;
        fs::create_directories(dest.parent_path());
        journal.directory_created(dest.parent_path());
        std::int64_t id = journal.begin(entry, dest, "digest", false);
        write_text(dest, "bytes");
        journal.published(id, dest);
        journal.record(entry, dest, outcome::SKIPPED, core::literal(name));

        std::vector<JournalItem> items = journal.items();
        EXPECT_EQ(items.at(0).source_rel, entry.rel);
        // native() compares the stored bytes. Comparing path objects goes by components and would
        // accept differences such as a doubled slash.
        EXPECT_EQ(items.at(0).source_path.native(), entry.path.native());
        EXPECT_EQ(items.at(0).dest_path->native(), dest.native());
        EXPECT_EQ(items.at(0).description, name);
        // The record() call came after begin(), so its row is at 0 and the published row at 1;
        // both must return the same destination.
        EXPECT_EQ(items.at(1).dest_path->native(), dest.native());
        // Folders from earlier rounds are in the table as well, so the new one is searched for
        // instead of being expected at a fixed position.
        bool listed = false;
        for (const CreatedDirectory& created : journal.created_directories()) {
            listed = listed || created.path.native() == dest.parent_path().native();
        }
        EXPECT_TRUE(listed);
    }
    // Each of the three names leaves two rows, one begun and published and one recorded: 3 x 2 =
    // 6.
    EXPECT_EQ(journal.items().size(), 6u);
}

TEST_F(TransferJournalTest, TheExportHasThirteenHeadersABomAndCrLf) {
    TransferJournal journal = create(2);
    // Spreadsheets read a cell that starts with an equals sign as a formula. The export is
    // expected to put an apostrophe before it in the relative path column, while the full paths
    // start with a slash and stay as they are.
    compare::Entry first = source("=sum.jpg");
    std::int64_t id = journal.begin(first, main / "=sum.jpg", "ab12", true);
    journal.complete(id, outcome::MOVED, core::literal("moved"));
    journal.undo_state(id, undo_status::DONE, core::literal("back"));
    // An empty destination stands for a file that was never given a place; its column must come
    // out empty.
    journal.record(source("second.jpg"), fs::path(), outcome::SKIPPED, core::literal("skipped"));
    // Rows from record() wait for a later commit, and the export opens the file by its path, so
    // the journal is closed first to make them visible.
    journal.close();

    fs::path csv = dir / "export.csv";
    EXPECT_EQ(export_journal_csv(journal.path(), csv), 2);
    std::string text = read_text(csv);
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    std::vector<std::string> lines;
    // Starts at 3 to step over the three bytes of the byte order mark. Text after the last CR LF
    // would be dropped by this loop, which is why the end of the file is checked separately.
    for (std::size_t start = 3, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_EQ(lines[0],
              "#;Относительный путь;Источник;Назначение;Байт;SHA-256;Исходная дата изменения, нс;"
              "Исходная дата создания, нс;Результат переноса;Разрешение конфликта имени;Подробности;"
              "Откат;Подробности отката");
    // The creation time is optional, since some file systems do not report it; the column is then
    // empty and the other columns keep their places.
    std::string created = first.created_ns ? std::to_string(*first.created_ns) : "";
    // The export numbers rows from the oldest, the opposite order to items(): the first operation
    // begun is row 1.
    EXPECT_EQ(lines[1], "1;'=sum.jpg;" + first.path.string() + ";" + (main / "=sum.jpg").string() +
                            ";5;ab12;" + std::to_string(first.mtime_ns) + ";" + created +
                            ";MOVED;Да;moved;DONE;back");
    // A recorded row has no hash and no source times in its columns, although the entry passed in
    // carried them; the size of 5 is still written.
    EXPECT_EQ(lines[2],
              "2;second.jpg;" + (copy / "second.jpg").string() + ";;5;;;;SKIPPED;Нет;skipped;PENDING;");
}

// What the trace of a run shows, in order: the journal's write-ahead log
// written and synced, the journal folder synced, and the changes in the
// archives (a folder created, a name published in the main archive, a
// source removed).
enum class Traced { log_written, log_synced, folder_synced, change, other };

// The full line is kept beside its kind so that a failed expectation can print the system call
// concerned.
struct TraceLine {
    Traced kind = Traced::other;
    std::string text;
};

// Sorts each line of the trace into one kind by looking for call names and for the paths that
// strace prints in angle brackets after descriptors. The first branch that fits decides, so their
// order matters.
std::vector<TraceLine> read_trace(const fs::path& trace, const fs::path& journals, const fs::path& main,
                                  const fs::path& copy) {
    std::vector<TraceLine> lines;
    std::istringstream text(read_text(trace));
    for (std::string line; std::getline(text, line);) {
        auto call = [&](std::string_view name) {
            return line.find(std::string(name) + "(") != std::string::npos;
        };
        auto on = [&](const std::string& annotation) { return line.find(annotation) != std::string::npos; };
        const bool sync = call("fdatasync") || call("fsync");
        Traced kind = Traced::other;
        // Failed calls are set aside first. Otherwise a mkdirat on an existing folder would count
        // as a change, although nothing happened on disk.
        if (on(" = -1 ")) {
            kind = Traced::other;  // a folder that already existed, for one
        } else if (call("pwrite64") && on("-wal>")) {
            kind = Traced::log_written;
        } else if (sync && on("-wal>")) {
            kind = Traced::log_synced;
        } else if (sync && on("<" + journals.string() + ">")) {
            kind = Traced::folder_synced;
        } else if ((call("linkat") || call("renameat2") || call("mkdirat")) && on("<" + main.string())) {
            kind = Traced::change;
        } else if (call("unlinkat") && on("<" + copy.string())) {
            kind = Traced::change;
        }
        lines.push_back({kind, line});
    }
    return lines;
}

// Power loss at any instant must leave a journal from which undo restores
// everything: every change in an archive waits until everything written to
// the journal before it is synced, and each change has a commit of its own
// before it (a file's begin before its folders and its publication, each
// folder's row before the next step, the publication before the source is
// removed, and that file's completion with the next file's begin).
TEST_F(TransferJournalTest, EveryChangeInAnArchiveFollowsASyncedCommitOfItsOwn) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "across volumes" : "on one volume");
        // Must come before the temporary folder below, which is meant to land under the overridden
        // TMPDIR and so on another file system than main.
        testing::ScopedEnv tmpdir("TMPDIR", across ? std::optional<std::string>("/dev/shm") : std::nullopt);
        testing::TempDir second;
        const fs::path sent = across ? second.path() : copy;
        // Needs three new folders, a, b and b/c; the second file shares a with the first and adds
        // none.
        const std::vector<std::string> rels = {"a/1.jpg", "a/2.jpg", "b/c/3.jpg"};
        for (const std::string& rel : rels) {
            fs::create_directories((sent / rel).parent_path());
            write_text(sent / rel, rel);
        }
        fs::path trace = dir / "trace";
        base::SubprocessOptions options;
        options.timeout = std::chrono::seconds(60);
        // The -f option follows child processes and -y prints the path behind each descriptor,
        // without which read_trace could tell neither the log nor the archives apart. The argument
        // "never" takes the place where the crash test names its stopping point.
        std::vector<std::string> argv = {"strace",
                                         "-f",
                                         "-y",
                                         "-qq",
                                         "-o",
                                         trace.string(),
                                         "-e",
                                         "trace=pwrite64,fdatasync,fsync,linkat,renameat2,mkdirat,unlinkat",
                                         BF_TRANSFER_CRASH_DRIVER,
                                         reports.string(),
                                         main.string(),
                                         sent.string(),
                                         "never",
                                         "move"};
        argv.insert(argv.end(), rels.begin(), rels.end());
        base::SubprocessResult result = base::run_subprocess(argv, options);
        ASSERT_TRUE(result.ok()) << result.out << result.err;

        // unsynced means log bytes were written after the last sync, committed means a synced
        // write has arrived since the last change. A write, a sync and a change pass; a second
        // change straight after them fails, because the first used up the commit.
        bool unsynced = false;
        bool committed = false;
        bool folder_synced = false;
        int changes = 0;
        for (const TraceLine& line : read_trace(trace, reports / "journals", main, sent)) {
            switch (line.kind) {
                case Traced::log_written:
                    unsynced = true;
                    break;
                case Traced::log_synced:
                    // A sync with no log write before it does not count as a commit, while an
                    // earlier commit not yet used is kept.
                    committed = committed || unsynced;
                    unsynced = false;
                    break;
                case Traced::folder_synced:
                    // Stays set for the rest of the run. Syncing the folder makes the journal's
                    // name durable; a synced log is of no use if the file's entry is lost.
                    folder_synced = true;
                    break;
                case Traced::change:
                    EXPECT_TRUE(folder_synced) << line.text;
                    EXPECT_FALSE(unsynced) << line.text;
                    EXPECT_TRUE(committed) << line.text;
                    committed = false;
                    ++changes;
                    break;
                case Traced::other:
                    break;
            }
        }
        // Three folders, three publications, three sources removed.
        EXPECT_EQ(changes, 9) << read_text(trace);
        // The next round needs an empty main: folders left behind would make mkdirat fail, and the
        // count of 9 would not be reached.
        fs::remove_all(main);
        fs::remove_all(reports);
        fs::create_directories(main);
    }
}

// complete, record and error guard no change on disk: they wait for the
// next commit, which a reader sees whole.
TEST_F(TransferJournalTest, RowsThatGuardNothingAreCommittedWithTheNextRowThatDoes) {
    // Held in an optional so that reset() can destroy the writer without a call to close().
    std::optional<TransferJournal> writer(create(2));
    const fs::path path = writer->path();
    compare::Entry first = source("1.jpg");
    std::int64_t id = writer->begin(first, main / "1.jpg", "digest", false);
    write_text(main / "1.jpg", "bytes");
    writer->published(id, main / "1.jpg");
    writer->complete(id, outcome::MOVED, core::literal("moved"));
    writer->record(source("2.jpg"), main / "2.jpg", outcome::ALREADY_PRESENT, core::Message());
    EXPECT_EQ(writer->items().size(), 2u) << "the writer sees its own held rows";

    TransferJournal reader(path);
    // begin() and published() have reached the file, but complete() and record() have not, so a
    // second connection sees one row in its earlier state.
    ASSERT_EQ(reader.items().size(), 1u);
    EXPECT_EQ(reader.items()[0].outcome, outcome::PUBLISHED);

    std::int64_t next = writer->begin(source("3.jpg"), main / "3.jpg", "digest", false);
    std::vector<JournalItem> seen = reader.items();
    // This begin() commits the two held rows together with its own, so the reader goes from one
    // row to three in a single step.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].outcome, outcome::MOVED);
    EXPECT_EQ(seen[1].outcome, outcome::ALREADY_PRESENT);
    EXPECT_EQ(seen[0].outcome, outcome::PREPARED);

    // A journal dropped without close() still commits what it held.
    writer->error(next, core::literal("failed"));
    writer.reset();
    EXPECT_EQ(reader.items()[0].outcome, outcome::ERROR);
}

// Directory order is unspecified, so the names are sorted. The crash test relies on the result:
// the bare name comes first, then -shm and -wal, then .lock, because a hyphen sorts before a dot.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes 18 and 19 of an SQLite file: 1 and 1 in rollback mode, 2 and 2 in
// WAL mode, where a reader needs the log and its index beside the file.
std::string file_format_bytes(const fs::path& database) {
    // A file shorter than 18 bytes makes substr throw, which fails the calling test.
    return read_text(database).substr(18, 2);
}

TEST_F(TransferJournalTest, AClosedJournalIsOneFileInRollbackMode) {
    TransferJournal journal = create();
    const std::string name = journal.path().filename().string();
    journal.begin(source("1.jpg"), main / "1.jpg", "digest", false);
    EXPECT_TRUE(fs::exists(journal.path().string() + "-wal")) << "a run writes through a write-ahead log";
    journal.finish(session_status::COMPLETED);
    journal.close();
    // The log, its index and the lock file must all be gone, leaving one file that can be copied
    // on its own.
    EXPECT_EQ(folder_names(reports / "journals"), std::vector<std::string>{name});
    EXPECT_EQ(file_format_bytes(reports / "journals" / name), std::string("\x01\x01"));
}

// A reader (the history) may hold the journal while its run ends: the run
// closes normally, and the reader, closing last, takes the log away.
TEST_F(TransferJournalTest, AJournalReadWhileItsRunEndsIsOneFileOnceTheReaderCloses) {
    std::optional<TransferJournal> writer(create());
    const fs::path path = writer->path();
    writer->begin(source("1.jpg"), main / "1.jpg", "digest", false);
    std::optional<TransferJournal> reader(std::in_place, path);
    EXPECT_EQ(reader->items().size(), 1u);
    writer->finish(session_status::COMPLETED);
    // SQLite cannot leave WAL mode while another connection has the database open. The writer must
    // accept that and close without an error.
    EXPECT_NO_THROW(writer->close());
    EXPECT_EQ(reader->session().status, session_status::COMPLETED);
    // The order matters: the writer has already closed, so the reader is the last connection and
    // the one that can fold the log into the file.
    reader.reset();
    writer.reset();
    EXPECT_EQ(folder_names(reports / "journals"), std::vector<std::string>{path.filename().string()});
    // Opens the single file again to show that the log was merged and not just deleted.
    EXPECT_EQ(TransferJournal(path).items().size(), 1u);
}

// A crash leaves the journal with its log (and the log's index, which a
// power loss may take too); the next reader gets every committed row back.
TEST_F(TransferJournalTest, AJournalLeftByACrashIsReadFromItsLog) {
    for (bool index_lost : {false, true}) {
        SCOPED_TRACE(index_lost ? "without the index" : "with the index");
        // Written again in each round, since the run of the first round moves 1.jpg out of copy.
        source("1.jpg", "first");
        source("2.jpg", "second");
        // The driver stops after the second begin: the first file is fully moved by then, and the
        // second has a row but no publication.
        base::SubprocessResult run =
            base::run_subprocess({BF_TRANSFER_CRASH_DRIVER, reports.string(), main.string(), copy.string(),
                                  "after_begin@2", "move", "1.jpg", "2.jpg"});
        ASSERT_EQ(run.exit_status, 3) << run.err;
        std::vector<std::string> names = folder_names(reports / "journals");
        ASSERT_EQ(names.size(), 4u);
        const fs::path path = reports / "journals" / names[0];
        EXPECT_EQ(names[1], names[0] + "-shm");
        EXPECT_EQ(names[2], names[0] + "-wal");
        EXPECT_EQ(names[3], names[0] + ".lock") << "the writer's lock file, no longer locked";
        // The lock file outlives the process, so its presence alone must not be taken for a
        // running writer.
        EXPECT_FALSE(writer_alive(path));
        // The index holds nothing that is not in the log; SQLite rebuilds it when the database is
        // next opened.
        if (index_lost) fs::remove(path.string() + "-shm");

        std::vector<JournalSummary> listed = list_journals(reports);
        ASSERT_EQ(listed.size(), 1u);
        // finish() was not reached, so an interrupted run still reads as RUNNING and has to be
        // told from a live one by the lock.
        EXPECT_EQ(listed[0].status, session_status::RUNNING);
        EXPECT_EQ(listed[0].transferred, 1);
        EXPECT_EQ(listed[0].prepared, 1);
        std::vector<JournalItem> items = TransferJournal(path).items();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[1].outcome, outcome::MOVED) << "the completion went out with the next begin";
        EXPECT_EQ(items[0].outcome, outcome::PREPARED);
        // Clears the journal and the moved file, so that the second round again finds one journal
        // and an empty main.
        fs::remove_all(reports);
        fs::remove_all(main);
        fs::create_directories(main);
    }
}

}  // namespace
}  // namespace bf::transfer
