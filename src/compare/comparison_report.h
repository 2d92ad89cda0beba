// The comparison's two CSV reports (every file of the second folder; the
// main archive's files without a copy), written through the one CSV writer
// with the same 17 columns, and the row that marks a restricted comparison.
//
// Header and status cells are canonical texts; only the flags column is
// rendered in the interface language, for the person who opens the file.
// A report is created exclusively and never overwrites an existing file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/csv_writer.h"
#include "base/sha256.h"
#include "compare/archive_core.h"
#include "compare/comparison_scan.h"
#include "core/message.h"

namespace bf::compare {

inline constexpr std::string_view SCOPE_ROW_MARK = "SELECTION_SCOPE";

enum class ReportKind { comparison, main_only };

// "comparison", "only_in_main", or their "_scoped" forms.
std::string report_label(ReportKind kind, bool restricted);

// The canonical headings of the 17 columns.
std::vector<base::CsvCell> report_header();

// Formats the rows of the reports, each with its CR LF. Texts that many
// rows share (one message object) are rendered once. One per thread: rows
// may be formatted on several threads and written, in order, by one.
class ReportRows {
public:
    // A file of the second folder against its reference in the main archive
    // (none: columns 10 to 15 stay empty).
    std::string copy_row(std::string_view status_key, const Entry& copy, const Entry* reference,
                         const core::Message& flags, const std::optional<base::Sha256Digest>& full_hash);
    std::string copy_error_row(const Entry& copy, const core::Message& error);
    std::string main_only_row(const Entry& main, const core::Message& flags,
                              const std::optional<base::Sha256Digest>& full_hash);
    std::string main_error_row(const Entry& main, const core::Message& error);
    // A symbolic link that was skipped: its status, its relative path and
    // name in the columns of its side (the main archive's: column 10), and
    // the status again, rendered, as its flag.
    std::string skipped_link_row(std::string_view rel, bool in_main);

private:
    const std::string& rendered(const core::Message& text);

    // Each kept message keeps the recipe its key points to alive.
    std::unordered_map<const void*, std::pair<core::Message, std::string>> rendered_;
};

// One report file, its header written on creation.
// The report is written under a hidden temporary name in the reports
// folder and gets its own name only when close() has forced it to disk, so
// a report under its name is always complete. A report that fails, or is
// dropped without close(), is removed; a failure says so with its path.
class ComparisonReport {
public:
    // Creates a new file in `report_dir`; throws std::system_error.
    ComparisonReport(const std::filesystem::path& report_dir, ReportKind kind, bool restricted);
    ~ComparisonReport();
    ComparisonReport(const ComparisonReport&) = delete;
    ComparisonReport& operator=(const ComparisonReport&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // The rows of ReportRows, formatted here. A second-folder file's row of
    // its match is formatted by the worker that matched it.
    void write_copy_error(const Entry& copy, const core::Message& error);
    void write_main_only(const Entry& main, const core::Message& flags,
                         const std::optional<base::Sha256Digest>& full_hash);
    void write_main_error(const Entry& main, const core::Message& error);
    void write_skipped_link(std::string_view rel, bool in_main);
    // A row another ReportRows formatted.
    void write_formatted(std::string_view row);
    // Forces the rows to disk; throws std::system_error.
    void close();

private:
    explicit ComparisonReport(base::ReportFile file);

    template <typename Write>
    void guarded(Write write);
    void discard() noexcept;

    std::filesystem::path path_;
    std::filesystem::path partial_;  // the name it has until it is complete
    base::CsvWriter writer_;
    ReportRows rows_;
    bool open_ = true;
};

// Appends the full scope row (with the excluded counts) to a report of
// this comparison.
void append_scope_row(const std::filesystem::path& report, const ScanResult& scan);
// Appends the first seven cells of the scope row to a report of another
// job built on `scan`; nothing for a comparison of the full archive.
void append_scope(const std::filesystem::path& report, const ScanResult& scan);

// Whether the comparison was restricted to file types.
bool is_restricted(const ScanResult& scan);

}  // namespace bf::compare
