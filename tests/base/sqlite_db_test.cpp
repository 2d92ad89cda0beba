#include "base/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace bf::base {
namespace {

namespace fs = std::filesystem;
using bf::testing::TempDir;

// Takes a complete query, not a table name, and returns the first column of its first row. The
// statement ends with the call, so a reading connection does not hold on to an old snapshot and
// the next count sees newer commits.
std::int64_t count_rows(SqliteDatabase& db, std::string_view table_sql) {
    auto statement = db.prepare(table_sql);
    EXPECT_TRUE(statement.step());
    return statement.column_int64(0);
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The connection closes on return, so tests that reopen the path find a finished database in the
// default rollback journal mode.
void create_table_with_row(const fs::path& path, std::string_view text) {
    SqliteDatabase db(path);
    db.exec("CREATE TABLE t(v TEXT)");
    db.prepare("INSERT INTO t(v) VALUES (?)").bind_text(1, text).run();
}

class SqliteDbTest : public ::testing::Test {
protected:
    TempDir dir;
    // Relies on dir being declared first, as members are initialised in that order.
    fs::path path = dir / "store.sqlite3";
};

TEST_F(SqliteDbTest, WalModeIsReportedByPragmaAndBusyTimeoutIsSet) {
    SqliteDatabase db(path, {.wal = true, .busy_timeout_ms = 1234});
    EXPECT_EQ(db.pragma_text("journal_mode"), "wal");
    EXPECT_EQ(db.pragma_int("busy_timeout"), 1234);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(SqliteDbTest, WalThatCannotBeHadIsAnError) {
    create_table_with_row(path, "rollback journal");
    // The file is in rollback mode, and a read-only connection cannot switch it to WAL.
    EXPECT_THROW(SqliteDatabase(path, {.read_only = true, .wal = true}), SqliteError);
    // SQLite does not fail when an in-memory database is asked for WAL; it just keeps another
    // mode. The constructor has to compare the answer and throw.
    EXPECT_THROW(SqliteDatabase(":memory:", {.wal = true}), SqliteError);
}

TEST_F(SqliteDbTest, BoundValuesAreStoredVerbatimWithTheirTypes) {
    SqliteDatabase db(path);
    // Column v has no declared type, so SQLite applies no conversion and each value keeps the type
    // it was bound with.
    db.exec("CREATE TABLE x(id INTEGER PRIMARY KEY, v)");
    const std::string hostile = "'); DROP TABLE x; --";
    // Zeros inside and at the end would be lost if the blob were handled as a C string.
    const std::vector<std::uint8_t> blob = {0, 1, 0, 0, 255, 0};
    auto insert = db.prepare("INSERT INTO x(v) VALUES (?)");
    insert.bind_text(1, hostile).run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so a reset
    // stands between the inserts.
    insert.reset();
    insert.bind_blob(1, blob).run();
    insert.reset();
    // This is -(2^53 + 1), which a double cannot hold; a detour through floating point would
    // change the last digit.
    insert.bind(1, std::int64_t{-9007199254740993}).run();
    insert.reset();
    insert.bind(1, 0.1).run();
    insert.reset();
    insert.bind_null(1).run();
    insert.reset();
    insert.bind_text(1, "").run();
    insert.reset();
    // An empty blob must stay a blob: SQLite stores NULL when it is given a null data pointer,
    // which an empty container may well have.
    insert.bind_blob(1, {}).run();
    EXPECT_EQ(db.last_insert_rowid(), 7);
    // Counts the rows of the latest statement, not all seven inserts.
    EXPECT_EQ(db.changes(), 1);

    auto select = db.prepare("SELECT v FROM x ORDER BY id");
    const std::vector<SqliteType> types = {SqliteType::text, SqliteType::blob, SqliteType::integer,
                                           SqliteType::real, SqliteType::null, SqliteType::text,
                                           SqliteType::blob};
    std::vector<SqliteType> seen;
    while (select.step()) seen.push_back(select.column_type(0));
    EXPECT_EQ(seen, types);

    // Rewinds the query, so the second pass reads values in the same order as the types above.
    select.reset();
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_text(0), hostile);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_blob(0), blob);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_int64(0), -9007199254740993);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_double(0), 0.1);
}

TEST_F(SqliteDbTest, FailuresCarryTheExtendedCodeAndSqliteMessage) {
    SqliteDatabase db(path);
    db.exec("CREATE TABLE u(k TEXT UNIQUE)");
    auto insert = db.prepare("INSERT INTO u(k) VALUES (?)");
    insert.bind_text(1, "a").run();
    insert.reset();
    insert.bind_text(1, "a");
    try {
        insert.run();
        FAIL() << "duplicate accepted";
    } catch (const SqliteError& error) {
        // The extended code is 2067, that is 19 for a constraint plus 8 * 256 for the unique kind;
        // the primary code alone would not tell which constraint failed.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_NE(std::string(error.what()).find("UNIQUE constraint failed: u.k"), std::string::npos);
    }
    EXPECT_THROW(db.prepare("SELEC 1"), SqliteError);
    EXPECT_THROW(db.exec("CREATE TABLE u(k)"), SqliteError);
    EXPECT_THROW(SqliteDatabase(dir / "missing.sqlite3", {.create = false}), SqliteError);
    EXPECT_FALSE(fs::exists(dir / "missing.sqlite3"));
}

TEST_F(SqliteDbTest, PrepareRefusesASecondStatementInsteadOfDroppingIt) {
    SqliteDatabase db(path);
    db.exec("CREATE TABLE t(v)");
    // SQLite compiles the first statement and hands back the rest of the text, so the wrapper must
    // treat a remainder other than blanks as an error.
    EXPECT_THROW(db.prepare("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"), SqliteError);
    EXPECT_THROW(db.prepare("  "), SqliteError);
    EXPECT_NO_THROW(db.prepare("INSERT INTO t VALUES (1);  \n"));
    // Preparing runs nothing, so even the accepted insert has left the table empty.
    EXPECT_EQ(count_rows(db, "SELECT count(*) FROM t"), 0);
}

TEST_F(SqliteDbTest, RunRefusesAStatementThatReturnsRows) {
    SqliteDatabase db(path);
    EXPECT_THROW(db.prepare("SELECT 1").run(), SqliteError);
}

TEST_F(SqliteDbTest, PragmaHelpersSetAndReadAndRefuseAnythingButPlainWords) {
    SqliteDatabase db(path);
    db.exec("CREATE TABLE t(v)");
    db.set_pragma("user_version", "7");
    EXPECT_EQ(db.pragma_int("user_version"), 7);
    db.set_pragma("main.cache_size", "-4000");
    EXPECT_EQ(db.pragma_int("main.cache_size"), -4000);
    // Without an argument table_info returns no row, which is reported as an empty optional and
    // not as 0.
    EXPECT_EQ(db.pragma_int("table_info"), std::nullopt);
    EXPECT_THROW(db.set_pragma("user_version", "1; DROP TABLE t"), SqliteError);
    EXPECT_THROW(db.set_pragma("user_version=1; DROP TABLE t; --", "2"), SqliteError);
    EXPECT_THROW(db.pragma_int("user_version; DROP TABLE t"), SqliteError);
    EXPECT_THROW(db.pragma_text(""), SqliteError);
    // The table and the version 7 are both still there, so no part of a refused text was run.
    EXPECT_EQ(count_rows(db, "SELECT count(*) FROM sqlite_schema WHERE name = 't'"), 1);
    EXPECT_EQ(db.pragma_int("user_version"), 7);
}

TEST_F(SqliteDbTest, TransactionWithoutCommitLeavesNothing) {
    SqliteDatabase db(path);
    db.exec("CREATE TABLE t(v)");
    {
        // Leaving the block without a commit rolls back, which removes both rows.
        SqliteTransaction transaction(db, TransactionMode::immediate);
        db.exec("INSERT INTO t VALUES (1), (2)");
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count_rows(db, "SELECT count(*) FROM t"), 0);
    {
        SqliteTransaction transaction(db);
        db.exec("INSERT INTO t VALUES (3)");
        transaction.commit();
        EXPECT_THROW(transaction.commit(), SqliteError);
    }
    SqliteDatabase reader(path, {.read_only = true});
    // A separate connection finds only the row from the committed block.
    EXPECT_EQ(count_rows(reader, "SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteDbTest, BatchCommitsEveryNRowsAndRollsBackAnUnfinishedBatch) {
    // WAL lets the reader count rows while the writer still has a batch open.
    SqliteDatabase writer(path, {.wal = true});
    writer.exec("CREATE TABLE t(v)");
    SqliteDatabase reader(path, {.read_only = true});
    auto insert = writer.prepare("INSERT INTO t VALUES (?)");
    std::vector<std::int64_t> visible;
    {
        SqliteBatch batch(writer, 3);
        for (int row = 1; row <= 7; ++row) {
            insert.bind(1, row).run();
            insert.reset();
            batch.row_done();
            visible.push_back(count_rows(reader, "SELECT count(*) FROM t"));
        }
        EXPECT_EQ(batch.committed_batches(), 2);
        batch.finish();
        EXPECT_EQ(batch.committed_batches(), 3);
        EXPECT_THROW(batch.row_done(), SqliteError);
    }
    // With batches of three, rows 3 and 6 commit, so the reader sees 0, 0, 3, 3, 3, 6, 6; finish
    // then commits row 7 as the third batch.
    EXPECT_EQ(visible, (std::vector<std::int64_t>{0, 0, 3, 3, 3, 6, 6}));
    EXPECT_EQ(count_rows(reader, "SELECT count(*) FROM t"), 7);
    {
        SqliteBatch batch(writer, 3);
        for (int row = 0; row < 5; ++row) {
            insert.bind(1, row).run();
            insert.reset();
            batch.row_done();
        }
    }
    EXPECT_FALSE(writer.in_transaction());
    // Of the five further rows the first three were committed and the last two rolled back with
    // the unfinished batch: 7 + 3 = 10.
    EXPECT_EQ(count_rows(reader, "SELECT count(*) FROM t"), 10);
}

TEST_F(SqliteDbTest, ReadOnlyOpeningRefusesWrites) {
    create_table_with_row(path, "kept");
    SqliteDatabase db(path, {.read_only = true});
    try {
        db.exec("INSERT INTO t(v) VALUES ('x')");
        FAIL() << "write accepted";
    } catch (const SqliteError& error) {
        // The low byte holds the primary code, so each extended variant of the read-only error
        // matches.
        EXPECT_EQ(error.code() & 0xFF, SQLITE_READONLY);
    }
    EXPECT_EQ(count_rows(db, "SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteDbTest, ReadOnlyOpeningTakesReservedCharactersAsPartOfTheName) {
    // Left unescaped in a URI, ? would start the query, # would cut the name and %25 would turn
    // into a percent sign, so another file would be opened.
    const std::vector<std::string> names = {"a?mode=rwc#x.sqlite3", "100%25 done.sqlite3",
                                            "q&cache=shared.db", "Ёжик\xff.sqlite3"};
    for (const auto& name : names) {
        create_table_with_row(dir / name, name);
        SqliteDatabase db(dir / name, {.read_only = true});
        auto select = db.prepare("SELECT v FROM t");
        ASSERT_TRUE(select.step()) << name;
        EXPECT_EQ(select.column_text(0), name);
        EXPECT_THROW(db.exec("DELETE FROM t"), SqliteError) << name;
    }
    const auto before = folder_names(dir.path());
    // If the name were read as a URI with mode=rwc, this would create a file called b; the
    // unchanged listing rules that out.
    EXPECT_THROW(SqliteDatabase(dir / "b?mode=rwc#y.sqlite3", {.read_only = true}), SqliteError);
    EXPECT_EQ(folder_names(dir.path()), before);
}

TEST(SqliteReadOnlyUri, EscapesEverythingOutsideTheUnreservedSet) {
    // Escaping works on bytes, so é becomes %C3%A9, while the slashes stay as path separators.
    EXPECT_EQ(sqlite_read_only_uri("/data/a?b#c%d é&e=f.db"),
              "file:///data/a%3Fb%23c%25d%20%C3%A9%26e%3Df.db?mode=ro");
    EXPECT_EQ(sqlite_read_only_uri("//server/x:y"), "file:////server/x%3Ay?mode=ro");
}

TEST_F(SqliteDbTest, RelativeNameStartingWithFileIsAPlainFileName) {
    // The current folder belongs to the whole process. It is saved before the change and restored
    // on every way out, before the fixture removes the temporary folder.
    struct CurrentFolder {
        fs::path saved = fs::current_path();
        ~CurrentFolder() { fs::current_path(saved); }
    } restore;
    fs::current_path(dir.path());
    // Read as a URI, this name would ask for an in-memory database and leave no file on disk.
    create_table_with_row("file:x.db?mode=memory", "on disk");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"file:x.db?mode=memory"});
}

}  // namespace
}  // namespace bf::base
