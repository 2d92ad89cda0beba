/*
 * Builds two small folder trees on disk, runs scan_archives over them and checks the returned
 * counts, previews and issues against the report files read back from disk. A fixture gives each
 * test a fresh temporary directory with a main archive, a copy and a place for a separate data
 * folder. The hash cache, the fast index and the reports go to that data folder, so a second scan
 * in the same test sees what the first one stored, and the order of scans matters. Several tests
 * act from inside a progress callback, to cancel or to change a file at a known point of the run.
 * Expected hashes are computed from the test's own strings, while creation times, which a test
 * cannot set, are read back through file_info.
 */
#include "compare/comparison_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "compare/comparison_dashboard.h"
#include "compare/comparison_report.h"
#include "compare/content_matcher.h"
#include "compare/hash_cache.h"
#include "compare/report_reader.h"
#include "compare/sqlite_file_identity.h"
#include "core/i18n.h"
#include "support/deep_tree.h"
#include "support/temp_dir.h"
#include "walk_probe_run.h"

namespace bf::compare {
namespace {

namespace fs = std::filesystem;
using core::msg;
using testing::CsvRecord;
using testing::read_report;
using testing::TempDir;
using testing::write_text;

constexpr std::int64_t FIXED_SECONDS = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr std::int64_t NS = 1'000'000'000;

// Status cells keep this canonical text whatever display language is chosen: with English set, the
// reports still hold Russian statuses next to English flags. Expected statuses therefore go
// through this helper and are not written out in English.
std::string canonical(std::string_view key) {
    return msg(key).canonical();
}

// Sets access and modification time to the same whole second. With AT_SYMLINK_NOFOLLOW a link
// would get the times itself, not its target. A failed ASSERT in a helper like this leaves only
// the helper, so the calling test goes on with the failure recorded.
void set_times(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The times are set last because writing the content would move them again. Files made here share
// one modification time, so a date difference can only come from a test that sets another time on
// purpose.
void put(const fs::path& root, const std::string& rel, std::string_view content) {
    fs::create_directories((root / rel).parent_path());
    write_text(root / rel, content);
    set_times(root / rel, FIXED_SECONDS);
}

// Hashes the expected content directly, so that a hash cell in a report is compared with a value
// that did not pass through the scan.
std::string sha256_hex(std::string_view content) {
    base::Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    return base::to_hex(hash.finish());
}

// Rows of a report keyed by a column (2: path in the copy; 10: path in the
// main archive).
std::map<std::string, CsvRecord> rows_by(const fs::path& report, std::size_t column) {
    // The column is counted from 1 as in the report, hence column - 1 below. Two rows with the
    // same key collapse into one and the later wins, so a check of the map's size also shows that
    // no path was listed twice.
    std::map<std::string, CsvRecord> rows;
    std::vector<CsvRecord> records = read_report(report).records;
    // Starts at 1 to pass over the header record. A record too short for the column makes at()
    // throw, which fails the test instead of reading past the end.
    for (std::size_t i = 1; i < records.size(); ++i) rows[records[i].at(column - 1)] = records[i];
    return rows;
}

class ComparisonScanTest : public ::testing::Test {
protected:
    // The tests compare flags and messages with English text, so the language is fixed here and
    // not taken from the environment. A derived fixture inherits this.
    static void SetUpTestSuite() { core::set_language("en", std::nullopt, false); }

    // Creates only the two compared folders. The data folder is left to the scan, which lets a
    // test prove from its absence that a refused scan opened no cache and wrote no report.
    void SetUp() override {
        fs::create_directories(main);
        fs::create_directories(copy);
    }

    // Default options for a test, which changes single fields in its own copy. Cache and reports
    // lie beside the two archives, because a report folder inside either of them is refused. No
    // index path is set, yet the tests find the index files in the same data folder.
    ScanOptions options() const {
        ScanOptions options;
        options.cache_db = data / "hash_cache.sqlite3";
        options.report_dir = data / "reports";
        return options;
    }

    ScanResult scan(const ScanOptions& options) const { return scan_archives(main, copy, options); }
    ScanResult scan() const { return scan(options()); }

    // Lists what is really on disk, independent of the paths a result names. The check for the
    // folder comes first because iterating a missing directory throws, and the sort is needed
    // because directory order is unspecified.
    std::vector<fs::path> reports() const {
        std::vector<fs::path> found;
        if (!fs::exists(data / "reports")) return found;
        for (const auto& item : fs::directory_iterator(data / "reports")) found.push_back(item.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    // Must stay the first member: the three paths below are initialized from it, and members are
    // initialized in the order of their declaration.
    TempDir dir;
    fs::path main = dir / "main";
    fs::path copy = dir / "copy";
    fs::path data = dir / "data";
};

// Three scans of the same trees: the first fills the cache and the index, the second must be
// answered from them, and the third is told to ignore them and has to read the contents again.
TEST_F(ComparisonScanTest, IdenticalTreesMatchEveryFileAndASecondRunReadsNothing) {
    for (const fs::path& root : {main, copy}) {
        put(root, "2024/summer/beach.jpg", std::string(300000, 'b'));
        put(root, "2024/winter/snow.jpg", "snow");
        put(root, "empty.txt", "");
        put(root, "notes/empty too.txt", "");
    }
    ScanResult first = scan();
    EXPECT_EQ(first.main_files, 4);
    EXPECT_EQ(first.copy_files, 4);
    EXPECT_EQ(first.duplicates, 4);
    EXPECT_TRUE(first.new_files.empty());
    EXPECT_TRUE(first.main_only_files.empty());
    // Groups count distinct contents, not files: the beach picture, the snow text and the empty
    // content make 3, although each side holds 4 files.
    EXPECT_EQ(first.shared_content_groups, 3);
    EXPECT_EQ(first.extra_in_copy, 0);
    EXPECT_EQ(first.extra_in_main, 0);
    EXPECT_TRUE(first.multiplicity_rows.empty());
    EXPECT_TRUE(first.duplicate_ready());
    // Every copy was born after its original; that alone is no difference.
    EXPECT_EQ(first.name_differences + first.date_differences + first.path_collisions, 0);
    // The beach picture alone is 300000 bytes on each side, so reading both completely already
    // gives 600000. The 4 bytes of the snow file on each side lift the sum above it.
    EXPECT_GT(first.cache_stats.at("bytes_read"), 600000);
    ASSERT_TRUE(first.job_snapshot);

    // Nothing on disk changed in between, so the stored hashes still apply and not one byte may be
    // read, while all 4 files of each side count as unchanged in the index.
    ScanResult second = scan();
    EXPECT_EQ(second.cache_stats.at("bytes_read"), 0);
    ASSERT_TRUE(second.index_main && second.index_copy);
    EXPECT_TRUE(second.index_main->previously_indexed);
    EXPECT_EQ(second.index_main->unchanged, 4);
    EXPECT_EQ(second.index_copy->unchanged, 4);
    EXPECT_TRUE(second.duplicate_ready());

    // Without the cache the full amount is read again although valid hashes are stored, and no
    // index summary is produced. The two go together: a full check does not lean on earlier runs.
    ScanOptions uncached = options();
    uncached.use_cache = false;
    ScanResult full_check = scan(uncached);
    EXPECT_GT(full_check.cache_stats.at("bytes_read"), 600000);
    EXPECT_FALSE(full_check.index_main);
}

// One archive and its older copy with every kind of difference at once.
class ClassifiedTrees : public ComparisonScanTest {
protected:
    // The scan runs here, once for every test of this fixture, so each test only reads the
    // finished result and the two parsed reports. The base SetUp must come first because it
    // creates the root folders.
    void SetUp() override {
        ComparisonScanTest::SetUp();
        // Larger than a file read whole for its grouping, so that its
        // samples are taken first.
        big = std::string(WHOLE_READ_LIMIT + 300000, 'x');
        big_edited = big;
        big_edited[big.size() / 2] = 'y';  // equal head and tail: equal quick hashes
        // Twelve files. Most pair with an entry of the copy's list below and differ from it in one
        // respect: place, date, content of equal length (version one and version two are 11 bytes
        // each) or size. Adding or removing an entry changes the totals in the tests that follow.
        const std::vector<std::pair<std::string, std::string>> in_main = {
            {"same/a.jpg", "AAAA"},
            {"moved/orig.jpg", "MOVED"},
            {"dated/d.jpg", "DATED"},
            {"edited/e.txt", "version one"},
            {"sizes/s.txt", "short"},
            {"photo/p.jpg", "PHOTO"},
            {"only/m.txt", "MAIN ONLY"},
            {"clash/c.txt", "main clash content"},
            {"big/b.bin", big},
            {"e0", ""},
            {"edited2/old.txt", "OLD TEXT"},
            {"elsewhere2/newcopy.txt", "NEW TEXT"},
        };
        // Sixteen files. PHOTO occurs three times here and once in the main archive. The content
        // at edited2/old.txt is the one the main archive keeps at elsewhere2/newcopy.txt, so this
        // file is an exact copy and a path conflict at once.
        const std::vector<std::pair<std::string, std::string>> in_copy = {
            {"same/a.jpg", "AAAA"},
            {"elsewhere/renamed.jpg", "MOVED"},
            {"dated/d.jpg", "DATED"},
            {"edited/e.txt", "version two"},
            {"sizes/s.txt", "a longer text"},
            {"p1.jpg", "PHOTO"},
            {"p2.jpg", "PHOTO"},
            {"p3.jpg", "PHOTO"},
            {"clash/c.txt", "copy clash"},
            {"big/b.bin", big_edited},
            {"e0", ""},  // an empty file matches only the empty file at its own path
            {"e1", ""},
            {"e2", ""},
            {"fresh/new.txt", "brand new"},
            {"named/a.jpg", "other content"},
            {"edited2/old.txt", "NEW TEXT"},
        };
        for (const auto& [rel, content] : in_main) put(main, rel, content);
        for (const auto& [rel, content] : in_copy) put(copy, rel, content);
        // Later by one day, one hour and one second. The expected flag says 1 day 1 hr, so the odd
        // second shows that the smallest part is dropped.
        set_times(copy / "dated/d.jpg", FIXED_SECONDS + 86400 + 3600 + 1);
        result = scan();
        // The comparison report is keyed by the path in the copy. The main-only report leaves that
        // column empty and has to be keyed by column 10, the path in the main archive.
        comparison = rows_by(result.report, 2);
        main_only = rows_by(result.main_only_report, 10);
    }

    std::string big;
    std::string big_edited;
    ScanResult result;
    std::map<std::string, CsvRecord> comparison;
    std::map<std::string, CsvRecord> main_only;
};

TEST_F(ClassifiedTrees, CountsComeFromBothPasses) {
    EXPECT_TRUE(result.safe_for_transfer());
    EXPECT_EQ(result.main_files, 12);
    EXPECT_EQ(result.copy_files, 16);
    // The eight are same/a.jpg, the renamed file, the dated one, p1 to p3, e0 and edited2/old.txt.
    // The other 8 of the 16 files are new, so the two counts add up to the whole copy.
    EXPECT_EQ(result.duplicates, 8);
    EXPECT_EQ(result.new_files.size(), 8u);
    EXPECT_EQ(result.main_only_files.size(), 6u);
    // Counts a different file at the same path, whatever the status: the edited, sizes, clash and
    // big files, and also edited2/old.txt, which is an exact copy of something else.
    EXPECT_EQ(result.path_collisions, 5);
    // Also 5, but a different set: the four new files at an occupied path, and named/a.jpg, whose
    // name exists in the main archive under another folder. The exact copy edited2/old.txt is not
    // among them.
    EXPECT_EQ(result.name_collisions, 5);
    // Renamed exact copies only: elsewhere/renamed.jpg, p1 to p3 and edited2/old.txt.
    EXPECT_EQ(result.name_differences, 5);
    EXPECT_EQ(result.date_differences, 1);
    // Empty files pair by path only, so their counts never differ.
    EXPECT_EQ(result.shared_content_groups, 6);
    // PHOTO is there 3 times in the copy and once in the main archive, which leaves 3 - 1 = 2
    // extra files and the single multiplicity row below.
    EXPECT_EQ(result.extra_in_copy, 2);
    EXPECT_EQ(result.extra_in_main, 0);
    ASSERT_EQ(result.multiplicity_rows.size(), 1u);
    // The example path from the copy may be any of the three equal photos, so it is taken from the
    // result itself, and the comparison tests only the hash, the counts and the main archive's
    // path.
    EXPECT_EQ(result.multiplicity_rows[0], (MultiplicityRow{sha256_hex("PHOTO"), 1, 3, "photo/p.jpg",
                                                            result.multiplicity_rows[0].copy_example}));
}

// Looks at the rows of the comparison report cell by cell. Indexes are zero-based: 0 is the
// status, 9 the reference path in the main archive, 15 the flags and 16 the hash.
TEST_F(ClassifiedTrees, EveryCopyFileGetsItsStatusReferenceAndFlags) {
    struct Expected {
        std::string rel;
        std::string_view status;
        std::string reference;
        std::string flags;
    };
    // Holds one example for each kind of outcome. Flags are joined with a semicolon and a blank in
    // a fixed order, so a changed order fails here too. A new file without a conflict has an empty
    // reference.
    const std::vector<Expected> table = {
        {"same/a.jpg", STATUS_EXACT, "same/a.jpg", ""},
        {"elsewhere/renamed.jpg", STATUS_EXACT, "moved/orig.jpg", "Different name; Different folder or path"},
        {"dated/d.jpg", STATUS_EXACT, "dated/d.jpg",
         "Modification time in the second folder is 1 day 1 hr later"},
        {"edited/e.txt", STATUS_NEW_CONFLICT, "edited/e.txt",
         "A different file exists at this path in the main archive; This name already exists in the main "
         "archive"},
        {"sizes/s.txt", STATUS_NEW_CONFLICT, "sizes/s.txt",
         "A different file exists at this path in the main archive; This name already exists in the main "
         "archive"},
        {"big/b.bin", STATUS_NEW_CONFLICT, "big/b.bin",
         "A different file exists at this path in the main archive; This name already exists in the main "
         "archive"},
        {"p2.jpg", STATUS_EXACT, "photo/p.jpg", "Different name; Different folder or path"},
        {"e0", STATUS_EXACT, "e0", ""},
        {"e2", STATUS_NEW, "", ""},
        {"fresh/new.txt", STATUS_NEW, "", ""},
        {"named/a.jpg", STATUS_NEW, "", "This name already exists in the main archive"},
        {"edited2/old.txt", STATUS_EXACT, "elsewhere2/newcopy.txt",
         "A different file exists at this path in the main archive; Different name; Different folder or "
         "path"},
    };
    // All 16 files of the copy have a row, although the table describes only 12 of them. This is
    // also the check that no two rows share a path.
    ASSERT_EQ(comparison.size(), 16u);
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.rel);
        const CsvRecord& row = comparison.at(expected.rel);
        ASSERT_EQ(row.size(), 17u);
        EXPECT_EQ(row[0], canonical(expected.status));
        EXPECT_EQ(row[9], expected.reference);
        EXPECT_EQ(row[15], expected.flags);
    }
    // The edited big file has the size and the quick hash of its counterpart, so only a complete
    // read could tell them apart, and its full hash is known although it matched nothing.
    EXPECT_EQ(comparison.at("big/b.bin")[16], sha256_hex(big_edited));
    EXPECT_EQ(comparison.at("same/a.jpg")[16], sha256_hex("AAAA"));
    // A matched empty file gets the hash of empty content, while the unmatched empty file e1 gets
    // no hash at all.
    EXPECT_EQ(comparison.at("e0")[16], sha256_hex(""));
    EXPECT_EQ(comparison.at("e1")[16], "");
    EXPECT_EQ(comparison.at("fresh/new.txt")[16], "");  // never read: no file of its size in the main archive
}

// A main-only row always opens its flags with the missing match, and notes about an occupied path
// or a known name follow. The file edited2/old.txt belongs here because its old text is gone from
// the copy, even though the copy has a file at that path.
TEST_F(ClassifiedTrees, MainOnlyFilesListNoMatchFirst) {
    const std::string no_match = "No matching content in the second folder";
    const std::string other_file =
        no_match +
        "; A different file exists at this path in the second folder; This name already exists in "
        "the second folder";
    const std::map<std::string, std::string> expected = {
        {"only/m.txt", no_match},    {"edited/e.txt", other_file}, {"sizes/s.txt", other_file},
        {"clash/c.txt", other_file}, {"big/b.bin", other_file},    {"edited2/old.txt", other_file},
    };
    ASSERT_EQ(main_only.size(), expected.size());
    for (const auto& [rel, flags] : expected) {
        SCOPED_TRACE(rel);
        const CsvRecord& row = main_only.at(rel);
        EXPECT_EQ(row[0], canonical(STATUS_MAIN_ONLY));
        // Cells about a file in the copy, here its path and its modification time, stay empty,
        // while the name column is still filled from the main archive's path.
        EXPECT_EQ(row[1], "");
        EXPECT_EQ(row[3], fs::path(rel).filename().string());
        EXPECT_EQ(row[4], "");
        EXPECT_EQ(row[15], flags);
    }
    EXPECT_EQ(main_only.at("only/m.txt")[16], "");  // no file of its size in the copy
    // Equal sizes but different quick hashes: never read completely.
    EXPECT_EQ(main_only.at("edited/e.txt")[16], "");
    // Equal size and equal quick hash forced a complete read on this side as well, so the row
    // carries the hash of the unedited content.
    EXPECT_EQ(main_only.at("big/b.bin")[16], sha256_hex(big));
}

TEST_F(ClassifiedTrees, PreviewsFollowTheCountsAndSortNewFilesByPath) {
    std::vector<std::string> new_rows;
    for (std::size_t i = 0; i < result.new_files.size(); ++i) new_rows.push_back(result.preview[i].rel);
    EXPECT_EQ(new_rows, (std::vector<std::string>{"big/b.bin", "clash/c.txt", "e1", "e2", "edited/e.txt",
                                                  "fresh/new.txt", "named/a.jpg", "sizes/s.txt"}));
    // Then the exact copies whose metadata differs, in scan order.
    EXPECT_EQ(result.preview.size(), result.new_files.size() + 6);
    EXPECT_EQ(result.preview_duplicates.size(), 8u);
    EXPECT_EQ(result.preview_dates.size(), 1u);
    EXPECT_TRUE(std::any_of(result.preview_dates.begin(), result.preview_dates.end(),
                            [](const PreviewRow& row) { return row.rel == "dated/d.jpg"; }));
    // Equals the number of path collisions: four new files and the exact copy edited2/old.txt.
    EXPECT_EQ(result.preview_conflicts.size(), 5u);
    EXPECT_EQ(result.preview_main_only.front().rel, "big/b.bin");
    EXPECT_EQ(result.preview_main_only.front().reference, "big/b.bin");
    EXPECT_TRUE(result.preview_errors.empty());
}

// Report times are local times; the C library reads TZ again only in tzset().
class UtcTimeZone {
public:
    // The member zone_ is built before this body runs, so tzset() already finds the new value of
    // TZ.
    UtcTimeZone() { ::tzset(); }
    ~UtcTimeZone() {
        // The member would otherwise be destroyed only after this body, and tzset() would read the
        // value being left behind. Ending it by hand first lets tzset() pick up the restored
        // environment.
        zone_.reset();
        ::tzset();
    }

private:
    // Held in an optional only so that the destructor can end it at a chosen moment. It is built
    // in place, without a temporary whose end could already undo the setting.
    std::optional<testing::ScopedEnv> zone_{std::in_place, "TZ", "UTC"};
};

// Names that a CSV reader or a spreadsheet could misread, and bytes that
// are not UTF-8, each stay one correct cell.
TEST_F(ComparisonScanTest, ReportsAreByteExact) {
    // Must exist before the scan, since the rows written by it are compared with a fixed clock
    // time in UTC.
    UtcTimeZone utc;
    put(main, "=cmd.txt", "same\n");
    put(main, "@home.txt", "main only!\n");
    put(copy, "quote \"q\".txt", "same\n");
    put(copy, "line\r\nbreak.txt", "fresh\n");
    put(copy, "bad\xff;.txt", "other\n");
    for (const fs::path& root : {main, copy}) {
        // Sets the mode explicitly, because the permissions of a newly written file depend on the
        // umask of whoever runs the tests, and the rows below expect 0o644.
        for (const auto& item : fs::directory_iterator(root)) fs::permissions(item.path(), fs::perms(0644));
    }
    ScanResult result = scan();
    // A creation time cannot be set, so the expected cell is produced by the same functions from
    // the file itself. This checks where the time stands in the row, not the time as such.
    auto created = [](const fs::path& file) {
        return human_time(file_info(file, file.parent_path()).created_ns).canonical();
    };
    // Both files lie directly in their roots, and still the second flag is expected: the relative
    // path ends with the name, so a new name is also a new path.
    const std::string flags = "Different name; Different folder or path";
    const std::string fixed = "2023-11-14 22:13:20";
    // The report opens with the UTF-8 byte order mark, separates its 17 columns with semicolons
    // and ends each record with CR LF. The header keeps its Russian text although the display
    // language is English.
    const std::string header =
        "\xEF\xBB\xBF"
        "Статус;Относительный путь в копии;Размер, байт;Имя файла;Изменён (копия);Создан (копия);"
        "Последний доступ (копия);Атрибуты ОС (копия);Права (копия);Относительный путь в оригинале;"
        "Изменён (оригинал);Создан (оригинал);Последний доступ (оригинал);Атрибуты ОС (оригинал);"
        "Права (оригинал);Признаки и предупреждения;SHA-256 (если вычислен)\r\n";
    // A cell with a quote, a semicolon or a line break is quoted and its inner quotes are doubled.
    // A leading equals sign gets an apostrophe in front, and the byte that is not UTF-8 becomes
    // U+FFFD. The two new files are 6 bytes long, a size the main archive lacks (it has 5 and 11),
    // so their hash cells are empty.
    const std::vector<std::string> comparison_rows = {
        "ТОЧНАЯ КОПИЯ;\"quote \"\"q\"\".txt\";5;\"quote \"\"q\"\".txt\";" + fixed + ";" +
            created(copy / "quote \"q\".txt") + ";" + fixed + ";0;0o644;'=cmd.txt;" + fixed + ";" +
            created(main / "=cmd.txt") + ";" + fixed + ";0;0o644;\"" + flags + "\";" + sha256_hex("same\n") +
            "\r\n",
        "НОВЫЙ;\"line\r\nbreak.txt\";6;\"line\r\nbreak.txt\";" + fixed + ";" +
            created(copy / "line\r\nbreak.txt") + ";" + fixed + ";0;0o644;;;;;;;;\r\n",
        "НОВЫЙ;\"bad\xEF\xBF\xBD;.txt\";6;\"bad\xEF\xBF\xBD;.txt\";" + fixed + ";" +
            created(copy / "bad\xff;.txt") + ";" + fixed + ";0;0o644;;;;;;;;\r\n",
    };
    std::string text = testing::read_text(result.report);
    ASSERT_TRUE(text.starts_with(header));
    std::string rest = text.substr(header.size());
    std::size_t total = 0;
    // The order of the rows follows the directory listing and is not fixed, so each row is
    // searched for on its own. The sum of their lengths must then equal the rest of the text,
    // which rules out any further or altered row.
    for (const std::string& row : comparison_rows) {
        EXPECT_NE(rest.find(row), std::string::npos) << row;
        total += row.size();
    }
    EXPECT_EQ(rest.size(), total);
    // With a single data row there is no question of order, and the whole file can be compared.
    // The apostrophe appears twice, in the name column and in the path column.
    EXPECT_EQ(testing::read_text(result.main_only_report),
              header + "ТОЛЬКО В ОСНОВНОМ;;11;'@home.txt;;;;;;'@home.txt;" + fixed + ";" +
                  created(main / "@home.txt") + ";" + fixed +
                  ";0;0o644;No matching content in the second folder;\r\n");
}

// A file that could not be compared keeps its row of 17 cells: the error in
// the flags column and no hash; a main archive's file its size and name in
// columns 3 and 4.
TEST_F(ComparisonScanTest, ErrorRowsKeepEveryColumn) {
    UtcTimeZone utc;
    put(main, "m.txt", "main\n");
    put(copy, "c;.txt", "copy!\n");
    // Different modes on the two sides, 0640 here and 0644 below, would reveal a row that took its
    // permissions from the wrong file. They are set before file_info reads the entries.
    fs::permissions(main / "m.txt", fs::perms(0640));
    fs::permissions(copy / "c;.txt", fs::perms(0644));
    const Entry in_main = file_info(main / "m.txt", main);
    const Entry in_copy = file_info(copy / "c;.txt", copy);
    const std::string fixed = "2023-11-14 22:13:20";
    const std::string created_main = human_time(in_main.created_ns).canonical();
    const std::string created_copy = human_time(in_copy.created_ns).canonical();
    ReportRows rows;
    // Parses one produced row back into cells, so the expectations below need no CSV quoting.
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value,
    // and an empty record then makes the comparison fail without indexing into nothing.
    const auto cells = [](const std::string& row) {
        const testing::CsvDocument document = testing::parse_report(row);
        EXPECT_EQ(document.records.size(), 1u);
        return document.records.empty() ? CsvRecord{} : document.records[0];
    };
    // The error text is put in the flags cell and is treated like any other text: its leading
    // equals sign also gets the apostrophe. The six cells about the main archive stay empty.
    EXPECT_EQ(cells(rows.copy_error_row(in_copy, core::literal("=no access"))),
              (CsvRecord{canonical(STATUS_ERROR), "c;.txt", "6", "c;.txt", fixed, created_copy, fixed, "0",
                         "0o644", "", "", "", "", "", "", "'=no access", ""}));
    // The mirror case: path and metadata stand in columns 10 to 15, and the copy's own columns are
    // empty apart from size and name.
    EXPECT_EQ(cells(rows.main_error_row(in_main, core::literal("gone"))),
              (CsvRecord{canonical(STATUS_ERROR_IN_MAIN), "", "5", "m.txt", "", "", "", "", "", "m.txt",
                         fixed, created_main, fixed, "0", "0o640", "gone", ""}));
}

// Two trees with many equal sizes, shared contents, moved, renamed and
// edited files: hashing ahead on two threads changes nothing in the
// result or the reports. Each side holds more files than the workers may
// run ahead of the scan, so workers are held back and resumed in both passes.
TEST_F(ComparisonScanTest, MatchingThreadsNeverChangeTheResult) {
    // A fixed seed gives the same trees on each run. The engine's numbers are fixed by the C++
    // standard, while the library distributions may differ between implementations, so pick()
    // below takes a plain remainder.
    std::mt19937 random(7);
    auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    const std::string large(SAMPLE_BYTES * 2 + 10, 'L');
    // Lengths are 1 to 12 or the one large size, and the middle byte is one of four letters, so at
    // most 13 * 4 = 52 contents exist and equal sizes and duplicates abound. In the large text the
    // changed byte is at SAMPLE_BYTES + 5, outside both its first and its last SAMPLE_BYTES bytes.
    auto content = [&] {
        std::string text = pick(6) == 0 ? large : std::string(static_cast<std::size_t>(1 + pick(12)), 'c');
        text[text.size() / 2] = static_cast<char>('a' + pick(4));
        return text;
    };
    // Each side takes a file with a chance of three in four, about 1950 of 2600. A third of the
    // copy's files are moved and a fifth get a text of their own, independently of each other.
    for (int i = 0; i < 2600; ++i) {
        const std::string text = content();
        const std::string rel = "d" + std::to_string(pick(5)) + "/f" + std::to_string(i);
        if (pick(4) != 0) put(main, rel, text);
        if (pick(4) != 0)
            put(copy, pick(3) == 0 ? "moved/" + std::to_string(i) : rel,
                pick(5) == 0 ? "new " + std::to_string(i) : text);
    }
    // The cache is off so that the second run has to hash everything itself and cannot repeat the
    // answers of the first. Separate report folders keep the two sets of reports apart.
    auto run = [&](unsigned threads, const fs::path& reports) {
        ScanOptions chosen = options();
        chosen.use_cache = false;
        chosen.matching_threads = threads;
        chosen.report_dir = reports;
        return scan(chosen);
    };
    // Access times may move while the files are read; every other cell counts.
    auto without_access_times = [](const fs::path& report) {
        std::vector<CsvRecord> records = read_report(report).records;
        // Columns 7 and 13 are the access times of the copy and of the main archive. Blanking them
        // in the header record too does no harm, since both sides get the same treatment.
        for (CsvRecord& record : records) record[6] = record[12] = "";
        return records;
    };
    ScanResult one = run(1, data / "one");
    ScanResult two = run(2, data / "two");
    EXPECT_TRUE(one.safe_for_transfer());
    // These lower bounds guard the test itself: had the random trees produced no duplicates or no
    // new files, equal results would prove nothing.
    EXPECT_GT(one.duplicates, 50);
    EXPECT_GT(one.new_files.size(), 20u);
    EXPECT_FALSE(one.multiplicity_rows.empty());
    // Compares whole lists of records, so the order of the rows must be the same with two threads
    // as with one.
    EXPECT_EQ(without_access_times(one.report), without_access_times(two.report));
    EXPECT_EQ(without_access_times(one.main_only_report), without_access_times(two.main_only_report));
    EXPECT_EQ(one.multiplicity_rows, two.multiplicity_rows);
    for (auto field :
         {&ScanResult::duplicates, &ScanResult::path_collisions, &ScanResult::name_collisions,
          &ScanResult::name_differences, &ScanResult::extra_in_copy, &ScanResult::extra_in_main}) {
        EXPECT_EQ(one.*field, two.*field);
    }
    // Reduces preview rows to path and reference, which are enough to show the same pairing in the
    // same order.
    auto rels = [](const std::vector<PreviewRow>& rows) {
        std::vector<std::string> paths;
        for (const PreviewRow& row : rows) paths.push_back(row.rel + " -> " + row.reference);
        return paths;
    };
    EXPECT_EQ(rels(one.preview), rels(two.preview));
    EXPECT_EQ(rels(one.preview_main_only), rels(two.preview_main_only));
}

// A link in the copy makes the result unsafe, but the scan still finishes and returns it. The
// second half removes the link and uses the next scan to look at what the first one left in the
// index.
TEST_F(ComparisonScanTest, ASymbolicLinkIsAnIssueAndKeepsTheIndexUntouched) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    fs::create_symlink(main / "a.txt", copy / "link.txt");
    ScanResult troubled = scan();
    EXPECT_FALSE(troubled.safe_for_transfer());
    ASSERT_EQ(troubled.issues.size(), 1u);
    EXPECT_NE(troubled.issues[0].canonical().find((copy / "link.txt").string()), std::string::npos);
    EXPECT_FALSE(troubled.index_main);
    EXPECT_EQ(troubled.shared_content_groups, 0);  // summaries only for a clean scan
    ASSERT_EQ(troubled.preview_errors.size(), 1u);
    EXPECT_EQ(troubled.preview_errors[0].flags, troubled.issues[0]);

    fs::remove(copy / "link.txt");
    ScanResult clean = scan();
    ASSERT_TRUE(clean.index_copy);
    // Had the troubled scan stored its inventory, this scan would find the folder already indexed.
    EXPECT_FALSE(clean.index_copy->previously_indexed);
}

// A copy whose sizes never occur in the main archive is never read, so only
// the per-file check can notice Stop before the reverse pass.
TEST_F(ComparisonScanTest, CancelInTheForwardPassStopsAtTheNextFile) {
    // The main archive holds one file of 1 byte, and the copy's files have the sizes 10 to 609, so
    // no file has a candidate to be read against.
    put(main, "main.txt", "m");
    for (int i = 0; i < 600; ++i)
        put(copy, "f" + std::to_string(i), std::string(static_cast<std::size_t>(i + 10), 'c'));
    ScanOptions cancelling = options();
    // The callback runs while scan() is working and requests the stop on the very options object
    // the scan was given. It waits for the progress line that arrives after 250 files.
    cancelling.progress = [&](const core::Message& line) {
        if (line == msg("archive_core.scan_archives.3874a8735b", {250, 0, 250})) cancelling.cancel.request();
    };
    ScanResult result = scan(cancelling);
    EXPECT_TRUE(result.aborted);
    // Not one more file is taken after the request, although 600 were found. The report holds the
    // header and those 250 rows, 251 records.
    EXPECT_EQ(result.copy_files, 250);
    EXPECT_EQ(result.issues.back(), msg("archive_core.scan_archives.981ec6abd9"));
    // The reverse pass was not begun, so no main-only report is named. An aborted scan still keeps
    // and names the comparison report it had started.
    EXPECT_TRUE(result.main_only_report.empty());
    EXPECT_EQ(read_report(result.report).records.size(), 251u);
    EXPECT_FALSE(result.safe_for_transfer());
}

TEST_F(ComparisonScanTest, CancelInTheReversePassLeavesAnIncompleteMainOnlyReport) {
    put(main, "a.txt", "a");
    put(main, "b.txt", "bb");
    put(copy, "a.txt", "a");
    ScanOptions cancelling = options();
    // Stops on a progress line that comes once the forward pass is done, so the comparison report
    // is complete with its header and one row.
    cancelling.progress = [&](const core::Message& line) {
        if (line == msg("archive_core.scan_archives.303e58c8a4")) cancelling.cancel.request();
    };
    ScanResult result = scan(cancelling);
    EXPECT_TRUE(result.aborted);
    ASSERT_FALSE(result.main_only_report.empty());
    // The file b.txt would belong in this report, but only the header was written. An existing
    // main-only report is therefore no sign of a complete one, and aborted has to be looked at.
    EXPECT_EQ(read_report(result.main_only_report).records.size(), 1u);
    EXPECT_EQ(read_report(result.report).records.size(), 2u);
    EXPECT_EQ(reports().size(), 2u);
}

TEST_F(ComparisonScanTest, CancelBeforeTheInventoryGivesAnAbortedResultWithoutReports) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    ScanOptions cancelled = options();
    // The request is made before the scan starts. The outcome is an ordinary result with the
    // aborted flag and one issue, not an exception, and no report file exists.
    cancelled.cancel.request();
    ScanResult result = scan(cancelled);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.issues, std::vector<core::Message>{msg("archive_core.scan_archives.981ec6abd9")});
    EXPECT_TRUE(report_paths(result).empty());
    EXPECT_TRUE(reports().empty());
}

TEST_F(ComparisonScanTest, InputChangedDuringTheScanFailsAsChanged) {
    // Each change is made from the progress callback, after the scan has begun. One alters the
    // list of files and the other the size of a file already listed, so both kinds of change must
    // be noticed.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"file added", [&] { write_text(copy / "added.txt", "late"); }},
        {"file appended", [&] { write_text(copy / "same.txt", "same content, then more"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Restores the starting state for each case: put() rewrites the file the second case
        // appends to, and the first case's extra file is removed. Removing a file that is not
        // there is no error.
        put(main, "same.txt", "same content");
        put(copy, "same.txt", "same content");
        fs::remove(copy / "added.txt");
        ScanOptions changing = options();
        // The structured binding is captured through a named reference of its own, because
        // capturing it directly is not allowed before C++20. Its target lives in the list above
        // and outlasts the scan.
        changing.progress = [&, &change = change](const core::Message& line) {
            if (line == msg("archive_core.scan_archives.adf27e7325", {1})) change();
        };
        try {
            // The scan has to leave by JobDenied. Returning any result, even an unsafe one, is a
            // failure, and so is a denial with another code.
            scan(changing);
            ADD_FAILURE() << "the scan returned a result";
        } catch (const JobDenied& denied) {
            EXPECT_EQ(denied.code(), JOB_CHANGED);
        }
    }
}

TEST_F(ComparisonScanTest, ARestrictedScanNamesItsReportsAndEndsThemWithTheScopeRow) {
    put(main, "a.pdf", "pdf");
    put(main, "photo.jpg", "jpg");
    put(copy, "b.pdf", "other pdf");
    put(copy, "photo.jpg", "jpg");
    ScanOptions restricted = options();
    // Only .pdf files take part. The photo on each side is left out of the file count and is
    // counted as excluded instead.
    restricted.selection_scope = ScanScope::standard_types({".pdf"});
    ScanResult result = scan(restricted);
    EXPECT_EQ(result.main_files, 1);
    EXPECT_EQ(result.excluded_main_files, 1);
    EXPECT_EQ(result.excluded_copy_files, 1);
    ASSERT_TRUE(result.scope_binding);
    EXPECT_TRUE(result.report.filename().string().starts_with("comparison_scoped_"));
    EXPECT_TRUE(result.main_only_report.filename().string().starts_with("only_in_main_scoped_"));
    for (const fs::path& report : {result.report, result.main_only_report}) {
        // The last record is not a file row: it has 10 cells, not 17, and begins with a fixed
        // marker. Code that walks over a restricted report must expect it at the end of both
        // reports.
        const CsvRecord last = read_report(report).records.back();
        EXPECT_EQ(last, (CsvRecord{"SELECTION_SCOPE", "standard", "", ".pdf",
                                   result.selection_scope->fingerprint(), main.string(), copy.string(),
                                   canonical("archive_core.scan_archives.e2e4bb8593"), "1", "1"}));
    }
    // The fingerprint of the scope is part of the index name, so a restricted inventory does not
    // mix with that of a full scan or of another scope.
    EXPECT_TRUE(
        fs::exists(data / ("incremental_index.scope-" + result.selection_scope->fingerprint() + ".sqlite3")));

    // A scope that covers everything is treated as no scope: the result carries none, and the
    // report name has a digit where a restricted one has the word scoped.
    ScanOptions full = options();
    full.selection_scope = ScanScope::full();
    ScanResult unrestricted = scan(full);
    EXPECT_FALSE(unrestricted.selection_scope);
    EXPECT_EQ(unrestricted.main_files, 2);
    EXPECT_TRUE(unrestricted.report.filename().string().starts_with("comparison_2"));
}

TEST_F(ComparisonScanTest, ARestrictedIndexInsideAnArchiveIsNotUsed) {
    put(main, "a.pdf", "pdf");
    put(copy, "a.pdf", "pdf");
    ScanOptions restricted = options();
    restricted.selection_scope = ScanScope::standard_types();
    // An index at this place would itself become a file of the main archive. The scan goes on
    // without it and says so in index_warning, which is separate from the issues, so the result
    // stays safe.
    restricted.index_db = main / "state" / "index.sqlite3";
    ScanResult result = scan(restricted);
    EXPECT_EQ(result.index_warning, msg("archive_core.scan_archives.4beaf2f95c"));
    EXPECT_FALSE(result.index_main);
    EXPECT_TRUE(result.safe_for_transfer());
}

TEST_F(ComparisonScanTest, RootsThatCannotBeComparedAreRefusedBeforeAnyJob) {
    put(main, "a.txt", "a");
    // A root that does not exist and a root inside the other one are refused with the same
    // exception type, and neither attempt leaves a report behind.
    EXPECT_THROW(scan_archives(main, main / "missing", options()), InvalidRoots);
    fs::create_directories(main / "inner");
    EXPECT_THROW(scan_archives(main, main / "inner", options()), InvalidRoots);
    EXPECT_TRUE(reports().empty());
}

TEST_F(ComparisonScanTest, DetailedProgressCountsEveryCheckOfBothPasses) {
    put(main, "a.txt", "a");
    put(main, "b.txt", "bb");
    put(copy, "a.txt", "a");
    ScanOptions observed = options();
    std::vector<core::ScanProgress> snapshots;
    // Copies each snapshot, so the sequence can be examined after the scan has ended.
    observed.detailed_progress = [&](const core::ScanProgress& progress) { snapshots.push_back(progress); };
    scan(observed);
    ASSERT_FALSE(snapshots.empty());
    const core::ScanProgress& last = snapshots.back();
    EXPECT_EQ(last.stage, "complete");
    // One check for the copy's file in the forward pass and two for the main archive's files in
    // the reverse pass make 3.
    EXPECT_EQ(last.completed, 3);
    EXPECT_EQ(last.total, 3);
    EXPECT_EQ(last.main_found, 2);
    EXPECT_EQ(last.copy_found, 1);
    // The file a.txt is read once on each side, 1 byte each. The file b.txt has 2 bytes, a size
    // the copy lacks, so it is not read.
    EXPECT_EQ(last.bytes_read, 2);
    std::vector<std::string> stages;
    for (const core::ScanProgress& progress : snapshots) {
        // Merges neighbouring snapshots of the same stage. A stage that came back later would show
        // up twice and fail the comparison.
        if (stages.empty() || stages.back() != progress.stage) stages.push_back(progress.stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"main", "copy", "prepare", "forward", "reverse", "finalize",
                                                "complete"}));
}

// Sorted, so that expectations do not depend on the order in which the scan met the files.
std::vector<std::string> rels_of(const std::vector<Entry>& entries) {
    std::vector<std::string> rels;
    for (const Entry& entry : entries) rels.push_back(entry.rel);
    std::sort(rels.begin(), rels.end());
    return rels;
}

// Used as the text of a failed expectation, so that an unexpectedly unsafe result shows its
// reasons.
std::string issues_text(const ScanResult& result) {
    std::string text;
    for (const core::Message& issue : result.issues) text += issue.canonical() + "\n";
    return text;
}

// An empty file holds nothing but its name. `: > second/important_marker`
// is new although the main archive holds empty files; an empty file of
// the main archive without an empty file at its path is found only there.
TEST_F(ComparisonScanTest, AnEmptyFileMatchesOnlyAnEmptyFileAtItsOwnPath) {
    put(main, "cache/.keep", "");
    put(main, "both/.keep", "");
    put(main, "photo.jpg", "JPEG");
    put(copy, "both/.keep", "");
    put(copy, "important_marker", "");
    put(copy, "photo.jpg", "");  // emptied in the second folder
    const ScanResult result = scan();
    EXPECT_TRUE(result.safe_for_transfer()) << issues_text(result);
    // Only both/.keep pairs. The main archive has two empty files and the copy three, yet no count
    // of extra files results, since empty files are not matched by content.
    EXPECT_EQ(result.duplicates, 1);
    EXPECT_EQ(rels_of(result.new_files), (std::vector<std::string>{"important_marker", "photo.jpg"}));
    EXPECT_EQ(rels_of(result.main_only_files), (std::vector<std::string>{"cache/.keep", "photo.jpg"}));
    EXPECT_EQ(result.shared_content_groups, 1);
    EXPECT_EQ(result.extra_in_copy + result.extra_in_main, 0);
    EXPECT_TRUE(result.multiplicity_rows.empty());

    const auto comparison = rows_by(result.report, 2);
    EXPECT_EQ(comparison.at("important_marker")[0], canonical(STATUS_NEW));
    EXPECT_EQ(comparison.at("important_marker")[9], "");
    // The emptied photo is a conflict, not a copy of one of the empty files, and its former
    // content is listed as present only in the main archive.
    EXPECT_EQ(comparison.at("photo.jpg")[0], canonical(STATUS_NEW_CONFLICT));
    EXPECT_EQ(comparison.at("photo.jpg")[9], "photo.jpg");
    EXPECT_EQ(comparison.at("both/.keep")[0], canonical(STATUS_EXACT));
    EXPECT_EQ(comparison.at("both/.keep")[9], "both/.keep");
    const auto main_only = rows_by(result.main_only_report, 10);
    EXPECT_EQ(main_only.at("cache/.keep")[15],
              "No matching content in the second folder; This name already exists in the second folder");
    EXPECT_EQ(main_only.at("photo.jpg")[15],
              "No matching content in the second folder; A different file exists at this path in the second "
              "folder; This name already exists in the second folder");
    EXPECT_EQ(result.cache_stats.at("bytes_read"), 0);  // nothing was read for an empty file
}

// Linux allows trees deeper than one call can name (PATH_MAX): such a file
// is inventoried, re-checked by the job, hashed and compared like any other.
TEST_F(ComparisonScanTest, AFileDeeperThanOneCallCanNameIsCompared) {
    // The folders and files are made through helpers, because an ordinary call with a path beyond
    // PATH_MAX fails with ENAMETOOLONG, and put() names the whole path in one call.
    const fs::path deep_main = testing::make_deep_folders(main, 6000);
    const fs::path deep_copy = testing::make_deep_folders(copy, 6000);
    const std::string photo(SAMPLE_BYTES * 3, 'p');
    testing::write_at_depth(deep_main / "photo.jpg", photo);
    testing::write_at_depth(deep_copy / "photo.jpg", photo);
    testing::write_at_depth(deep_copy / "new.jpg", "new");
    // Guards the premise: with a shorter path the test would pass without touching the deep case.
    ASSERT_GT((deep_copy / "photo.jpg").native().size(), 6000u);

    const ScanResult first = scan();
    EXPECT_TRUE(first.safe_for_transfer()) << issues_text(first);
    EXPECT_EQ(first.duplicates, 1);
    ASSERT_EQ(first.new_files.size(), 1u);
    EXPECT_EQ(first.new_files[0].path.native(), (deep_copy / "new.jpg").native());
    EXPECT_TRUE(first.main_only_files.empty());
    // Exactly one complete read of each photo, with nothing read twice for samples. The 3 bytes of
    // new.jpg have no file of equal size on the other side and are not read.
    EXPECT_EQ(first.cache_stats.at("bytes_read"), 2 * static_cast<std::int64_t>(photo.size()));
    EXPECT_EQ(rows_by(first.report, 2).size(), 2u);

    // The second run shows that the long paths were also stored and found again: no byte is read,
    // and both files of the copy count as unchanged.
    const ScanResult second = scan();
    EXPECT_TRUE(second.safe_for_transfer()) << issues_text(second);
    EXPECT_EQ(second.cache_stats.at("bytes_read"), 0);
    ASSERT_TRUE(second.index_copy);
    EXPECT_EQ(second.index_copy->unchanged, 2);
}

// Reports written into an archive would be files of that archive at the
// next comparison. Such a folder is refused before anything is read or
// written, also when a link leads into the archive.
TEST_F(ComparisonScanTest, AReportsFolderInsideEitherFolderIsRefusedBeforeAnythingIsDone) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    fs::create_directories(dir / "links");
    // The link itself lies outside both archives and only its target is inside, so a comparison of
    // the written paths alone would not notice it.
    fs::create_directory_symlink(copy, dir / "links" / "second");
    const std::pair<const char*, fs::path> refused[] = {
        {"the second folder", copy},
        {"inside the second folder", copy / "reports"},
        {"deep inside the main archive", main / "a" / "b"},
        {"through a link into the second folder", dir / "links" / "second" / "reports"},
    };
    for (const auto& [label, reports] : refused) {
        SCOPED_TRACE(label);
        ScanOptions chosen = options();
        chosen.report_dir = reports;
        try {
            // The message must name the folder as the user gave it, through the link, and not the
            // place it leads to.
            scan(chosen);
            ADD_FAILURE() << "the reports folder was accepted";
        } catch (const ReportFolderInsideArchive& error) {
            EXPECT_EQ(core::render(error.message()),
                      "The reports folder must be outside both compared folders: " + reports.string());
        }
    }
    // The refusal has to come before any folder is created, since otherwise the attempt itself
    // would change the archive.
    EXPECT_FALSE(fs::exists(copy / "reports"));
    EXPECT_FALSE(fs::exists(main / "a"));
    EXPECT_FALSE(fs::exists(data));  // not even the hash cache was opened
    // A refusal is one of the folder validations, and a folder beside the
    // roots whose name starts like one of them is no part of them.
    ScanOptions inside = options();
    inside.report_dir = copy / "r";
    // Catching the general type here shows that callers handling InvalidRoots also receive this
    // refusal.
    EXPECT_THROW(scan(inside), InvalidRoots);
    ScanOptions beside = options();
    // The path begins with the same characters as the main archive's path. A test by text prefix
    // would refuse it, while a test by path components lets it through.
    beside.report_dir = dir / "main-reports";
    EXPECT_TRUE(scan(beside).safe_for_transfer());
}

// The matching reads the other side's files as candidates; one that cannot
// be read is its own problem, reported once under its own path, never as a
// problem of the file it was compared with. Run as another user, since the
// tests run as root, which reads every file.
TEST_F(ComparisonScanTest, AnUnreadableFileOfTheSecondFolderIsReportedAsItself) {
    // All four files are 1000 bytes long, so each one is a candidate for those of the other side
    // and the locked file is really tried during matching.
    put(main, "a.bin", std::string(1000, 'a'));
    put(main, "b.bin", std::string(1000, 'b'));
    put(copy, "a.bin", std::string(1000, 'a'));
    put(copy, "locked.bin", std::string(1000, 'l'));
    fs::permissions(copy / "locked.bin", fs::perms::none);
    fs::create_directories(data);
    // The other user needs access to the whole chain of folders, and write permission on the data
    // folder, where the scan puts its cache and reports.
    for (const fs::path& folder : {dir.path(), main, copy}) testing::open_to_others(folder);
    fs::permissions(data, fs::perms::all);

    const nlohmann::json seen = testing::run_walk_probe("scan", {main.string(), copy.string(), data.string()});
    const std::string locked = (copy / "locked.bin").string();
    // The locked file may come up as a candidate for both a.bin and b.bin, and it must still give
    // one issue only, under its own path.
    ASSERT_EQ(seen.at("issues").size(), 1u) << seen.dump(1);
    const std::string issue = seen.at("issues")[0];
    EXPECT_EQ(issue, core::msg("archive_core.scan_archives.5b8e03a4f6", {locked, "Permission denied"}).canonical());
    EXPECT_EQ(seen.at("file_error_rows"), nlohmann::json::array({"locked.bin"}));
    EXPECT_EQ(seen.at("duplicates"), 1);
    // The file b.bin is reported as missing from the copy and not as an error, although one of its
    // candidates could not be read.
    EXPECT_EQ(seen.at("main_only"), nlohmann::json::array({"b.bin"}));
}

// An issue already shown inside an earlier error row, including a row added
// for an earlier issue, gets no row of its own. Each link below is an issue
// whose text holds the text of the next shorter one, in whatever order the
// folder lists them.
TEST_F(ComparisonScanTest, TheErrorPreviewShowsNoIssueTwice) {
    put(copy, "a.txt", "a");
    // Each link points to an existing file, so the link as such is the issue. The names come in
    // three families whose members extend one another.
    for (const std::string name : {"k", "kk", "kkk", "m", "mm", "mmm", "n", "nn", "nnn"}) {
        fs::create_symlink("a.txt", copy / name);
    }
    const ScanResult result = scan();
    ASSERT_EQ(result.issues.size(), 9u);
    const std::vector<PreviewRow>& rows = result.preview_errors;
    // First half of the rule: the text of every issue can be found in some row, so leaving rows
    // out loses nothing.
    for (const core::Message& issue : result.issues) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const PreviewRow& row) {
            return row.flags.canonical().find(issue.canonical()) != std::string::npos;
        })) << issue.canonical();
    }
    // Second half: no row may repeat what an earlier one already shows. Only this direction
    // counts. If kk is listed before k, the row for k is left out, but if k comes first, both rows
    // stay, because the longer text is not contained in the shorter.
    for (std::size_t later = 0; later < rows.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            EXPECT_EQ(rows[earlier].flags.canonical().find(rows[later].flags.canonical()), std::string::npos)
                << rows[later].flags.canonical() << " is shown inside " << rows[earlier].flags.canonical();
        }
    }
}

// With the choice to skip links, every symbolic link of either side is a
// row of the comparison report and a count, never an issue: the result is
// safe, and the run keeps a fast index of its own.
TEST_F(ComparisonScanTest, SkippedLinksAreListedAndCountedAndLeaveTheResultSafe) {
    put(main, "a.txt", "a");
    put(copy, "a.txt", "a");
    put(copy, "b.txt", "b");
    fs::create_directories(copy / "sub");
    // Three kinds of link: to a file, to a folder that contains both archives, and to a target
    // that does not exist. Each must be listed without its target being looked at.
    fs::create_symlink(main / "a.txt", copy / "link.txt");
    fs::create_directory_symlink(dir.path(), copy / "sub" / "up");  // followed, it would loop
    fs::create_symlink("missing", main / "dangling");
    ScanOptions skipping = options();
    skipping.skip_links = true;
    const ScanResult result = scan(skipping);
    EXPECT_TRUE(result.safe_for_transfer()) << issues_text(result);
    EXPECT_TRUE(result.skip_links);
    // Two links in the copy and one in the main archive; the count covers both sides.
    EXPECT_EQ(result.links_skipped, 3);
    EXPECT_EQ(rels_of(result.new_files), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(result.main_only_files.empty());

    const std::vector<CsvRecord> records = read_report(result.report).records;
    std::vector<CsvRecord> links;
    std::copy_if(records.begin(), records.end(), std::back_inserter(links),
                 [](const CsvRecord& row) { return row[0] == canonical(STATUS_LINK_SKIPPED); });
    const std::string flag = "Symbolic link, skipped, not followed";
    const std::string empty;
    // A skipped link keeps the 17 cells. One from the copy has its path in column 2, one from the
    // main archive in column 10, and both have the name in column 4. The copy's links come first.
    EXPECT_EQ(links, (std::vector<CsvRecord>{
                         {canonical(STATUS_LINK_SKIPPED), "link.txt", empty, "link.txt", empty, empty, empty,
                          empty, empty, empty, empty, empty, empty, empty, empty, flag, empty},
                         {canonical(STATUS_LINK_SKIPPED), "sub/up", empty, "up", empty, empty, empty, empty,
                          empty, empty, empty, empty, empty, empty, empty, flag, empty},
                         {canonical(STATUS_LINK_SKIPPED), empty, empty, "dangling", empty, empty, empty, empty,
                          empty, "dangling", empty, empty, empty, empty, empty, flag, empty},
                     }));
    EXPECT_EQ(read_report(result.main_only_report).records.size(), 1u);  // the header only
    ASSERT_TRUE(result.index_copy);
    // The index has a name of its own, so an inventory taken with links skipped is not mistaken
    // for one taken without that choice.
    EXPECT_TRUE(fs::exists(data / "incremental_index.links-skipped.sqlite3"));
    EXPECT_FALSE(fs::exists(data / "incremental_index.sqlite3"));

    // Without the choice each link is an issue again.
    const ScanResult troubled = scan();
    EXPECT_FALSE(troubled.safe_for_transfer());
    EXPECT_EQ(troubled.issues.size(), 3u);
    EXPECT_EQ(troubled.links_skipped, 0);
    EXPECT_FALSE(troubled.index_copy);
}

// A stored identity no file can have is a row that matches no file: it is
// ignored and overwritten. A stored form that is no identity at all fails
// the comparison loudly, in the hash cache as in the fast index.
TEST_F(ComparisonScanTest, StoredIdentitiesNoFileHasAreOverwrittenWhileInvalidOnesFail) {
    put(main, "a.txt", "same");
    put(copy, "a.txt", "same");
    // This first scan creates and fills both databases, which are then altered by hand.
    scan();
    // Opens the database for one statement and closes it on leaving the lambda, so the next scan
    // does not meet a second open connection.
    const auto poke = [&](const char* file, const std::string& sql) {
        base::SqliteDatabase db(data / file);
        db.exec(sql);
    };
    poke("hash_cache.sqlite3", "UPDATE hashes SET dev=NULL");
    poke("incremental_index.sqlite3", "UPDATE inventory SET dev=-1");
    const ScanResult overwritten = scan();
    EXPECT_TRUE(overwritten.safe_for_transfer()) << issues_text(overwritten);
    // The file is 4 bytes on each side, so 2 * 4 = 8 means that neither altered database supplied
    // a hash.
    EXPECT_EQ(overwritten.cache_stats.at("bytes_read"), 8);  // both read again
    ASSERT_TRUE(overwritten.index_main);
    EXPECT_EQ(overwritten.index_main->changed, 1);
    // A third scan reads nothing, which proves that the second one replaced the altered rows and
    // did not just pass over them.
    EXPECT_EQ(scan().cache_stats.at("bytes_read"), 0);  // the rows were written anew

    for (const char* file : {"hash_cache.sqlite3", "incremental_index.sqlite3"}) {
        SCOPED_TRACE(file);
        const std::string table = std::string(file).starts_with("hash") ? "hashes" : "inventory";
        // Here the value is stored as a blob, so it is not simply another device number that
        // matches no file. The scan must stop with InvalidIdentity and not quietly read the files
        // again.
        poke(file, "UPDATE " + table + " SET dev=CAST('bf-file-id:007' AS BLOB)");
        EXPECT_THROW(scan(), InvalidIdentity);
        // Removes the damaged database so that the next round can fail only because of the other
        // one.
        fs::remove(data / file);
    }
}

}  // namespace
}  // namespace bf::compare
