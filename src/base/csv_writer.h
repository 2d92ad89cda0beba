// The one CSV writer of every report: UTF-8 with a byte-order mark, ";" as
// delimiter, quotes only where a cell needs them, CR LF line ends, and a
// leading apostrophe on a text cell a spreadsheet would evaluate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bf::base {

// A text cell, a number written as a number, or an empty cell.
using CsvCell = std::variant<std::monostate, std::string, std::int64_t, double>;

inline constexpr std::string_view CSV_BOM = "\xEF\xBB\xBF";

// One formatted record including its CR LF.
std::string format_csv_row(const std::vector<CsvCell>& cells);

// Writes a report file: the byte-order mark first, then rows. Throws
// std::system_error when the file system refuses. close() forces the data
// to disk; the destructor closes without reporting errors.
class CsvWriter {
public:
    // Takes ownership of an open, empty, writable descriptor.
    explicit CsvWriter(int fd);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void write_row(const std::vector<CsvCell>& cells);
    void close();

private:
    void flush();
    int fd_;
    std::string buffer_;
};

void write_csv_row(CsvWriter& writer, const std::vector<CsvCell>& cells);

// A new report file in `report_dir` (created with its parents if missing),
// named label, "_", local time "%Y%m%d_%H%M%S", "_", 6 random hexadecimal
// digits and `extension`. The file is created exclusively: a collision
// retries with new digits and never overwrites. Returns the path and an
// open descriptor that the caller owns.
struct ReportFile {
    std::filesystem::path path;
    int fd = -1;
};
ReportFile make_report_path(const std::filesystem::path& report_dir, std::string_view label,
                            std::string_view extension = ".csv");

}  // namespace bf::base
