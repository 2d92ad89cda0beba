#include "base/csv_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/random_hex.h"
#include "base/time_format.h"
#include "base/unicode_text.h"

namespace bf::base {
namespace {

constexpr std::size_t FLUSH_THRESHOLD = std::size_t{1} << 16;
// Written rows are sent on to the disk in steps of this size while the
// report grows, so that close() waits only for the last of them.
constexpr std::int64_t WRITEBACK_STEP = std::int64_t{4} << 20;
constexpr int REPORT_NAME_ATTEMPTS = 16;
constexpr std::size_t REPORT_DIGITS = 6;

// A spreadsheet evaluates a cell that starts with "=", "+", "-" or "@",
// even after leading blanks, and one that starts with a TAB or a CR, which
// some spreadsheets drop before they read the rest as a formula.
bool looks_like_formula(std::string_view text) {
    if (text.empty()) return false;
    if (text.front() == '\t' || text.front() == '\r') return true;
    std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
    return first != std::string_view::npos &&
           std::string_view("=+-@").find(text[first]) != std::string_view::npos;
}

bool needs_quotes(std::string_view text) {
    for (char c : text) {
        if (c == ';' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

// Reports hold a row per file: a valid cell is appended without a copy.
void append_text(std::string& out, std::string_view raw) {
    std::string repaired;
    std::string_view text = raw;
    if (!is_valid_utf8(raw)) text = repaired = to_valid_utf8(raw);
    const bool quoted = needs_quotes(text);
    if (quoted) out += '"';
    if (looks_like_formula(text)) out += '\'';
    if (!quoted) {
        out += text;
        return;
    }
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

template <typename Number>
void append_number(std::string& out, Number value) {
    char digits[32];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void check_name_part(std::string_view part) {
    if (part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        throw std::invalid_argument("report name part contains a path separator or NUL: " +
                                    std::string(part));
}

}  // namespace

std::string format_csv_row(const std::vector<CsvCell>& cells) {
    CsvRowBuilder row;
    for (const CsvCell& cell : cells) {
        if (const auto* text = std::get_if<std::string>(&cell)) {
            row.text(*text);
        } else if (const auto* integer = std::get_if<std::int64_t>(&cell)) {
            row.number(*integer);
        } else if (const auto* real = std::get_if<double>(&cell)) {
            row.real(*real);
        } else {
            row.empty();
        }
    }
    return row.finish();
}

void CsvRowBuilder::next_cell() {
    if (!first_) row_ += ';';
    first_ = false;
}

CsvRowBuilder& CsvRowBuilder::text(std::string_view value) {
    next_cell();
    append_text(row_, value);
    return *this;
}

CsvRowBuilder& CsvRowBuilder::number(std::int64_t value) {
    next_cell();
    append_number(row_, value);
    return *this;
}

CsvRowBuilder& CsvRowBuilder::real(double value) {
    next_cell();
    if (std::isfinite(value)) append_number(row_, value);
    return *this;
}

CsvRowBuilder& CsvRowBuilder::empty(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) next_cell();
    return *this;
}

std::string CsvRowBuilder::finish() {
    row_ += "\r\n";
    first_ = true;
    return std::exchange(row_, std::string());
}

CsvWriter::CsvWriter(int fd, std::filesystem::path path_for_errors)
    : fd_(fd), path_(std::move(path_for_errors)), buffer_(CSV_BOM) {}

// Rows written so far still reach the file; only close() reports failures.
CsvWriter::~CsvWriter() {
    if (fd_ < 0) return;
    try {
        flush();
    } catch (const std::exception&) {
    }
    ::close(fd_);
}

void CsvWriter::write_row(const std::vector<CsvCell>& cells) {
    write_formatted_row(format_csv_row(cells));
}

void CsvWriter::write_formatted_row(std::string_view row) {
    assert(fd_ >= 0);
    buffer_ += row;
    if (buffer_.size() >= FLUSH_THRESHOLD) flush();
}

void CsvWriter::close() {
    assert(fd_ >= 0);
    flush();
    fsync_fd(fd_, path_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "cannot close " + path_.string());
}

void CsvWriter::flush() {
    write_all(fd_, buffer_, path_);
    written_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    if (written_ - sent_ >= WRITEBACK_STEP) {
        // Only starts the writing; a failure shows in close()'s sync.
        ::sync_file_range(fd_, sent_, written_ - sent_, SYNC_FILE_RANGE_WRITE);
        sent_ = written_;
    }
}

void write_csv_row(CsvWriter& writer, const std::vector<CsvCell>& cells) {
    writer.write_row(cells);
}

void append_csv_row(const std::filesystem::path& report, const std::vector<CsvCell>& cells) {
    UniqueFd fd(::open(report.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + report.string());
    write_all(fd.get(), format_csv_row(cells), report);
    fsync_fd(fd.get(), report);
}

ReportFile make_report_path(const std::filesystem::path& report_dir, std::string_view label,
                            std::string_view extension) {
    return make_report_path(report_dir, label, extension, [] { return random_hex(REPORT_DIGITS); });
}

ReportFile make_report_path(const std::filesystem::path& report_dir, std::string_view label,
                            std::string_view extension, const std::function<std::string()>& next_digits) {
    check_name_part(label);
    check_name_part(extension);
    std::filesystem::create_directories(report_dir);
    std::string stem = std::string(label) + "_" + local_time_text(now_ns(), "%Y%m%d_%H%M%S") + "_";
    for (int attempt = 0; attempt < REPORT_NAME_ATTEMPTS; ++attempt) {
        std::filesystem::path path = report_dir / (stem + next_digits() + std::string(extension));
        // O_EXCL: an existing name, even a dangling link, is never reused.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd && errno == EEXIST) continue;
        if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
        // The folder is synced once the name exists, so a report that close()
        // forced to disk keeps its name after a crash.
        try {
            fsync_directory(report_dir);
        } catch (const std::system_error&) {
            ::unlink(path.c_str());
            throw;
        }
        return {path, fd.release()};
    }
    throw std::system_error(EEXIST, std::generic_category(), "no free report name in " + report_dir.string());
}

}  // namespace bf::base
