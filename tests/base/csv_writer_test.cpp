/*
 * Checks CSV reports at three levels: one row turned into a string, a CsvWriter that sends rows to
 * a descriptor, and the uniquely named file that make_report_path creates. The row table pins
 * quoting and guarding; the writer tests compare whole files with literal bytes or with
 * format_csv_row output. A writer is closed or destroyed before its file is read, since rows may
 * wait in its buffer until then. Path tests that obtain a descriptor but build no writer close it
 * themselves.
 */
#include "base/csv_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cmath>
#include <limits>
#include <regex>
#include <system_error>

#include "base/time_format.h"
#include "support/temp_dir.h"

namespace bf::base {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The line is the whole expected output with its CRLF, so even a row without cells expects "\r\n".
struct RowCase {
    std::vector<CsvCell> cells;
    std::string line;
};

TEST(CsvWriter, FormatsCellsByTheReportRules) {
    // Guarding comes before quoting: the text =A1;B1 first becomes '=A1;B1 and is then quoted for
    // its semicolon, with the apostrophe inside the quotes. The guard depends on the cell's type
    // as well: the text "-5" gains an apostrophe, while the integer -5 stays a plain number. NaN
    // and infinity have no number to show and leave their cells empty.
    const RowCase cases[] = {
        {{"plain name.jpg"}, "plain name.jpg\r\n"},
        {{"a;b.jpg"}, "\"a;b.jpg\"\r\n"},
        {{"say \"hi\".jpg"}, "\"say \"\"hi\"\".jpg\"\r\n"},
        {{"two\nlines"}, "\"two\nlines\"\r\n"},
        {{"carriage\rreturn"}, "\"carriage\rreturn\"\r\n"},
        {{"=1+2"}, "'=1+2\r\n"},
        {{"  =1+2"}, "'  =1+2\r\n"},
        {{"\t+49 30 1234"}, "'\t+49 30 1234\r\n"},
        {{"-5"}, "'-5\r\n"},
        {{std::int64_t{-5}}, "-5\r\n"},
        {{"@SUM(A1)"}, "'@SUM(A1)\r\n"},
        {{"=A1;B1"}, "\"'=A1;B1\"\r\n"},
        {{"=\"x\""}, "\"'=\"\"x\"\"\"\r\n"},
        {{"\n=1"}, "\"'\n=1\"\r\n"},
        {{"a=b-c+d@e"}, "a=b-c+d@e\r\n"},
        // A leading TAB or CR is guarded whatever follows it.
        {{"\tcmd|' /C calc'!A0"}, "'\tcmd|' /C calc'!A0\r\n"},
        {{"\tplain"}, "'\tplain\r\n"},
        {{"\rplain"}, "\"'\rplain\"\r\n"},
        {{"\r"}, "\"'\r\"\r\n"},
        {{" \tplain"}, " \tplain\r\n"},
        {{"plain\t"}, "plain\t\r\n"},
        {{"bad\xff.jpg"}, "bad\uFFFD.jpg\r\n"},
        {{""}, "\r\n"},
        {{std::monostate{}}, "\r\n"},
        {{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808\r\n"},
        {{0.1, 2.5, 1.0 / 3.0, 1e21, -0.0}, "0.1;2.5;0.3333333333333333;1e+21;-0\r\n"},
        {{std::nan(""), std::numeric_limits<double>::infinity(), 7.0}, ";;7\r\n"},
        {{"x", std::int64_t{3}, std::monostate{}, 1.5, "y;z"}, "x;3;;1.5;\"y;z\"\r\n"},
        {{}, "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_csv_row(c.cells), c.line);
}

// Puts the mark once in front of the rows. It relies on format_csv_row, so a comparison with it
// proves how rows are joined and written, not how a cell is formatted.
std::string bytes_from(const std::vector<std::vector<CsvCell>>& rows) {
    std::string expected(CSV_BOM);
    for (const auto& row : rows) expected += format_csv_row(row);
    return expected;
}

// The expected bytes are spelled out instead of built with bytes_from, so a formatting error
// cannot hide on both sides of the comparison.
TEST(CsvWriter, WritesAFullReportByteExactWithOneByteOrderMark) {
    testing::TempDir dir;
    // The test does not make the nested folder itself; make_report_path has to create the missing
    // levels.
    auto report = make_report_path(dir / "reports/nested", "comparison");
    CsvWriter writer(report.fd, report.path);
    write_csv_row(writer, {"status", "name", "size"});
    write_csv_row(writer, {"new", "semi;colon.jpg", std::int64_t{12}});
    write_csv_row(writer, {"new", "quo\"te.jpg", std::int64_t{0}});
    write_csv_row(writer, {"new", "line\r\nbreak.jpg", std::int64_t{-5}});
    write_csv_row(writer, {"new", "=HYPERLINK(\"x\")", "-5"});
    write_csv_row(writer, {"new", "  =1+2", 2.25});
    writer.close();
    EXPECT_EQ(testing::read_text(report.path),
              "\xEF\xBB\xBF"
              "status;name;size\r\n"
              "new;\"semi;colon.jpg\";12\r\n"
              "new;\"quo\"\"te.jpg\";0\r\n"
              "new;\"line\r\nbreak.jpg\";-5\r\n"
              "new;\"'=HYPERLINK(\"\"x\"\")\";'-5\r\n"
              "new;'  =1+2;2.25\r\n");
}

TEST(CsvWriter, LongReportsPassTheBufferIntact) {
    testing::TempDir dir;
    auto report = make_report_path(dir.path(), "comparison");
    std::vector<std::vector<CsvCell>> rows;
    // The semicolon forces quotes in each row. The last row takes 26 bytes and all 5000 about 128
    // KB, so a piece lost or doubled between two writes would show in the comparison.
    for (int i = 0; i < 5000; ++i)
        rows.push_back({"new", "file;" + std::to_string(i) + ".raw", std::int64_t{i}});
    CsvWriter writer(report.fd, report.path);
    for (const auto& row : rows) writer.write_row(row);
    writer.close();
    std::string content = testing::read_text(report.path);
    EXPECT_EQ(content, bytes_from(rows));
    // The search starts at offset 1 to pass over the mark at the start; a mark repeated later, for
    // example with each flush, would be found.
    EXPECT_EQ(content.find(CSV_BOM, 1), std::string::npos);
}

// Neither write_row nor close is called, so construction and destruction alone must bring the mark
// to the file.
TEST(CsvWriter, AnEmptyReportHoldsOnlyTheByteOrderMark) {
    testing::TempDir dir;
    auto report = make_report_path(dir.path(), "only_in_main");
    { CsvWriter writer(report.fd, report.path); }
    EXPECT_EQ(testing::read_text(report.path), CSV_BOM);
}

TEST(CsvWriter, AppendedRowsCarryNoByteOrderMarkAndNeedAnExistingReport) {
    testing::TempDir dir;
    auto report = make_report_path(dir.path(), "comparison_scoped");
    CsvWriter writer(report.fd, report.path);
    writer.write_row({"new", "a.jpg"});
    writer.close();
    // The empty text leaves two separators side by side, and the comma needs no quotes because the
    // separator is a semicolon.
    append_csv_row(report.path, {"SELECTION_SCOPE", "extensions", "", ".jpg, .png"});
    EXPECT_EQ(testing::read_text(report.path),
              bytes_from({{"new", "a.jpg"}}) + "SELECTION_SCOPE;extensions;;.jpg, .png\r\n");

    auto missing = dir / "missing.csv";
    try {
        append_csv_row(missing, {"SELECTION_SCOPE"});
        FAIL() << "appending to a missing report must fail";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // The failed append must not leave a new file behind, which would be a report without mark or
    // header.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(CsvWriter, WriteFailuresNameTheReport) {
    testing::TempDir dir;
    auto path = dir / "read_only.csv";
    // The file has to exist first, because the open below has no O_CREAT.
    testing::write_text(path, "");
    CsvWriter writer(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    // This row is small enough to stay in the buffer, so the write error is expected from close;
    // an exception here would fall outside the try block and fail the test.
    writer.write_row({"x"});
    try {
        writer.close();
        FAIL() << "writing through a read-only descriptor must fail";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("read_only.csv"), std::string::npos);
    }
}

TEST(ReportPath, NameHoldsLabelLocalTimeAndSixHexDigits) {
    testing::TempDir dir;
    // The clock is read on both sides of the calls because the second may change between them; the
    // stamp in the name may match either reading.
    std::int64_t before = now_ns();
    auto first = make_report_path(dir / "reports", "comparison");
    auto second = make_report_path(dir / "reports", "comparison", ".json");
    std::int64_t after = now_ns();
    ::close(first.fd);
    ::close(second.fd);

    std::smatch match;
    std::string name = first.path.filename().string();
    // An assertion that ends the test is needed here, as the captured stamp is used below.
    ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(comparison_(\d{8}_\d{6})_[0-9a-f]{6}\.csv)")))
        << name;
    std::string stamp = match[1];
    EXPECT_TRUE(stamp == local_time_text(before, "%Y%m%d_%H%M%S") ||
                stamp == local_time_text(after, "%Y%m%d_%H%M%S"))
        << stamp;
    EXPECT_EQ(first.path.parent_path(), dir / "reports");
    EXPECT_TRUE(std::regex_match(second.path.filename().string(),
                                 std::regex(R"(comparison_\d{8}_\d{6}_[0-9a-f]{6}\.json)")));
    EXPECT_NE(first.path, second.path);
}

TEST(ReportPath, RefusesNamePartsThatLeaveTheFolder) {
    testing::TempDir dir;
    EXPECT_THROW(make_report_path(dir.path(), "../escape"), std::invalid_argument);
    EXPECT_THROW(make_report_path(dir.path(), "label", "/.csv"), std::invalid_argument);
    // The s suffix keeps the embedded NUL. A plain literal would be cut to "nul", which is an
    // acceptable label.
    EXPECT_THROW(make_report_path(dir.path(), "nul\0label"s), std::invalid_argument);
    // Refusal has to come before anything is created.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Occupies the name for "aaaaaa" in the current and the previous second, so
// that the first attempt collides whichever second the stem was taken in.
class CollidingDigits {
public:
    CollidingDigits(fs::path dir, std::vector<std::string> answers)
        : dir_(std::move(dir)), answers_(std::move(answers)) {}

    // Call n returns answer n, and the last answer repeats once the list is used up: three answers
    // give the indices 0, 1, 2, 2 and so on. The list must hold at least one answer, or size() - 1
    // would wrap around.
    std::string operator()() {
        // The names are occupied during the first call, not in the constructor, so that the clock
        // reading lies close to the moment the stem was taken.
        if (calls_ == 0) {
            std::int64_t now = now_ns();
            for (std::int64_t ns : {now - 1'000'000'000, now}) {
                auto taken = dir_ / ("comparison_" + local_time_text(ns, "%Y%m%d_%H%M%S") + "_aaaaaa.csv");
                testing::write_text(taken, "kept");
                taken_.push_back(taken);
            }
        }
        std::size_t index = std::min(calls_++, answers_.size() - 1);
        return answers_[index];
    }

    const std::vector<fs::path>& taken() const { return taken_; }
    std::size_t calls() const { return calls_; }

private:
    fs::path dir_;
    std::vector<std::string> answers_;
    std::vector<fs::path> taken_;
    std::size_t calls_ = 0;
};

TEST(ReportPath, CollisionRetriesWithNewDigitsAndNeverOverwrites) {
    testing::TempDir dir;
    CollidingDigits digits(dir.path(), {"aaaaaa", "aaaaaa", "bbbbbb"});
    // std::ref makes the calls reach this object; a copy would keep the call count and the
    // occupied paths to itself.
    auto report = make_report_path(dir.path(), "comparison", ".csv", std::ref(digits));
    ::close(report.fd);
    // Two answers of aaaaaa collide and the third, bbbbbb, succeeds.
    EXPECT_EQ(digits.calls(), 3u);
    EXPECT_TRUE(report.path.filename().string().ends_with("_bbbbbb.csv"));
    // The new file is still empty: the byte order mark comes from CsvWriter, not from
    // make_report_path.
    EXPECT_EQ(fs::file_size(report.path), 0u);
    for (const auto& taken : digits.taken()) EXPECT_EQ(testing::read_text(taken), "kept");
}

TEST(ReportPath, GivesUpAfterBoundedCollisions) {
    testing::TempDir dir;
    CollidingDigits digits(dir.path(), {"aaaaaa"});
    try {
        make_report_path(dir.path(), "comparison", ".csv", std::ref(digits));
        FAIL() << "a name that is always taken must fail";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    // The bounds demand at least one retry and a limit below 100, but leave the exact number of
    // attempts open.
    EXPECT_GT(digits.calls(), 1u);
    EXPECT_LT(digits.calls(), 100u);
    for (const auto& taken : digits.taken()) EXPECT_EQ(testing::read_text(taken), "kept");
    // Only the two occupied files remain, so the failed attempts left nothing of their own.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ReportPath, FileIsReadableByOthersUnderTheUsersUmask) {
    testing::TempDir dir;
    // The umask belongs to the whole process. It is fixed at 022, which makes 0644 the expected
    // mode on any machine, and put back before the checks.
    mode_t old_mask = ::umask(022);
    auto report = make_report_path(dir.path(), "comparison");
    ::umask(old_mask);
    ::close(report.fd);
    EXPECT_EQ(fs::status(report.path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace bf::base
