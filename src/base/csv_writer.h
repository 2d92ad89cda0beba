// The one CSV writer of every report: UTF-8 with a byte-order mark, ";" as
// delimiter, quotes only where a cell needs them, CR LF line ends, and a
// leading apostrophe on a text cell a spreadsheet would evaluate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bf::base {

// A text cell, a number written as a number, or an empty cell. Text is
// written as valid UTF-8 (invalid bytes as U+FFFD); a non-finite double is
// written as an empty cell, since no spreadsheet reads NaN or infinity as a
// number.
using CsvCell = std::variant<std::monostate, std::string, std::int64_t, double>;

inline constexpr std::string_view CSV_BOM = "\xEF\xBB\xBF";

// One formatted record including its CR LF.
std::string format_csv_row(const std::vector<CsvCell>& cells);

// Formats one record cell by cell, exactly as format_csv_row formats the
// same cells, without a cell object per value: for reports with a row per
// file.
class CsvRowBuilder {
public:
    CsvRowBuilder& text(std::string_view value);
    CsvRowBuilder& number(std::int64_t value);
    CsvRowBuilder& real(double value);
    CsvRowBuilder& empty(std::size_t count = 1);
    // The record with its CR LF; the builder then starts the next one.
    std::string finish();

private:
    void next_cell();
    std::string row_;
    bool first_ = true;
};

// Writes a report file: the byte-order mark first, then rows. Throws
// std::system_error when the file system refuses. close() forces the data
// to disk; the destructor closes without reporting errors.
class CsvWriter {
public:
    // Takes ownership of an open, empty, writable descriptor; errors name
    // `path_for_errors`.
    explicit CsvWriter(int fd, std::filesystem::path path_for_errors = {});
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void write_row(const std::vector<CsvCell>& cells);
    // A record as format_csv_row() formatted it.
    void write_formatted_row(std::string_view row);
    void close();

private:
    void flush();
    int fd_;
    std::filesystem::path path_;
    std::string buffer_;
    std::int64_t written_ = 0;  // bytes written to the file
    std::int64_t sent_ = 0;     // bytes whose writing to the disk has been started
};

void write_csv_row(CsvWriter& writer, const std::vector<CsvCell>& cells);

// Appends one record, without a byte-order mark, to an existing report and
// forces it to disk. Never creates the file: a missing report throws.
void append_csv_row(const std::filesystem::path& report, const std::vector<CsvCell>& cells);

// A new report file in `report_dir` (created with its parents if missing),
// named label, "_", local time "%Y%m%d_%H%M%S", "_", 6 random hexadecimal
// digits and `extension`. The file is created exclusively: a collision
// retries with new digits and never overwrites. Returns the path and an
// open descriptor that the caller owns. A label or extension holding "/" or
// NUL throws std::invalid_argument.
struct ReportFile {
    std::filesystem::path path;
    int fd = -1;
};
ReportFile make_report_path(const std::filesystem::path& report_dir, std::string_view label,
                            std::string_view extension = ".csv");
// The same with the source of the 6 digits given, so tests can force
// collisions.
ReportFile make_report_path(const std::filesystem::path& report_dir, std::string_view label,
                            std::string_view extension, const std::function<std::string()>& next_digits);

}  // namespace bf::base
