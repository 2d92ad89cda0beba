/*
 * Builds the CSV reports of a comparison and puts them on disk. ReportRows turns a file's entry, a
 * message and a hash into one finished row without touching the report, so rows can be prepared
 * apart from the writing; ComparisonReport passes rows to its writer, which fills a partial file.
 * Every write goes through guarded, which removes that file on a system error, and only close
 * gives the report its final name. A report destroyed before then leaves nothing behind. The
 * append functions work on a path instead and add a row about the scan's scope.
 */
#include "compare/comparison_report.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/time_format.h"
#include "core/errors.h"

namespace bf::compare {
namespace {

// In column order: the row builders below fill their cells by position, so a key moved here needs
// the same move there.
constexpr std::array<std::string_view, 17> HEADER_KEYS = {
    "archive_core.labels.225077c6d4", "archive_core.labels.809c5ad97c", "archive_core.labels.6eb031176c",
    "archive_core.labels.186081f3ae", "archive_core.labels.618cde9cdb", "archive_core.labels.43f0d04efc",
    "archive_core.labels.1a607c9892", "archive_core.labels.49204bc817", "archive_core.labels.8452025306",
    "archive_core.labels.979c9f8195", "archive_core.labels.f3ea1eff07", "archive_core.labels.263e8074a4",
    "archive_core.labels.3f708acdf2", "archive_core.labels.31cb2b1fb7", "archive_core.labels.b2c21ef164",
    "archive_core.labels.1c495774a2", "archive_core.labels.9a5ae3880d",
};

constexpr std::size_t COLUMNS = HEADER_KEYS.size();
constexpr std::size_t COPY_CELLS = 8;  // columns 2 to 9 describe the second folder's file
constexpr std::size_t MAIN_CELLS = 6;  // columns 10 to 15 the main archive's, then flags and hash
// 1 status + 8 + 6 + flags and hash = 17. This checks the constants only; each row function must
// itself add up to 17 cells.
static_assert(1 + COPY_CELLS + MAIN_CELLS + 2 == COLUMNS);

// The number of different rendered texts a ReportRows holds before it starts afresh, which bounds
// its memory.
constexpr std::size_t RENDERED_KEPT = 4096;

std::string canonical(std::string_view key) {
    return core::msg(key).canonical();
}

// Status cells are the same few texts on every row.
const std::string& status_cell(std::string_view key) {
    // Built once, on the first call. The key must be one of the statuses listed here: the lookup
    // below has no fallback, so a new status has to join the list before a row uses it.
    static const std::map<std::string, std::string, std::less<>> texts = [] {
        std::map<std::string, std::string, std::less<>> all;
        for (std::string_view status : {STATUS_EXACT, STATUS_NEW, STATUS_NEW_CONFLICT, STATUS_MAIN_ONLY,
                                        STATUS_ERROR, STATUS_ERROR_IN_MAIN, STATUS_LINK_SKIPPED}) {
            all.emplace(status, canonical(status));
        }
        return all;
    }();
    return texts.find(key)->second;
}

// As human_time's canonical text, without a message per cell.
std::string time_cell(std::optional<std::int64_t> ns) {
    if (ns) return base::local_time_text(*ns);
    static const std::string unknown = human_time(std::nullopt).canonical();
    return unknown;
}

// Octal with an "0o" prefix: a mode of 420 gives "0o644". The largest 32-bit value needs 11 octal
// digits, so the buffer always suffices and the conversion's error code needs no check.
std::string permissions_cell(std::uint32_t mode) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, mode, 8).ptr;
    return "0o" + std::string(digits, end);
}

// Empty for a file that was never read completely.
std::string hash_cell(const std::optional<base::Sha256Digest>& full_hash) {
    return full_hash ? base::to_hex(*full_hash) : std::string();
}

// Columns 2 to 9.
void put_copy_side(base::CsvRowBuilder& row, const Entry& copy) {
    row.text(copy.rel).number(copy.size).text(copy.name_view());
    row.text(time_cell(copy.mtime_ns)).text(time_cell(copy.created_ns)).text(time_cell(copy.atime_ns));
    row.number(std::int64_t{copy.os_attrs}).text(permissions_cell(copy.mode));
}

// Columns 10 to 15.
void put_main_side(base::CsvRowBuilder& row, const Entry& main) {
    row.text(main.rel);
    row.text(time_cell(main.mtime_ns)).text(time_cell(main.created_ns)).text(time_cell(main.atime_ns));
    row.number(std::int64_t{main.os_attrs}).text(permissions_cell(main.mode));
}

// A file of the main archive alone: its size and name in columns 3 and 4.
std::string main_side_row(std::string_view status_key, const Entry& main, std::string_view text,
                          std::string_view full_hash) {
    base::CsvRowBuilder row;
    // Column 2 stays empty because the second folder has no such file; after size and name, the 5
    // cells left of the copy's 8 are empty too, so the main side starts at column 10.
    row.text(status_cell(status_key)).empty().number(main.size).text(main.name_view()).empty(COPY_CELLS - 3);
    put_main_side(row, main);
    return row.text(text).text(full_hash).finish();
}

// The scan must have a selection scope, as it is read unchecked. The mark stands in the status
// column, which tells this row from those of files. Extensions share one cell: "jpg" and "png"
// become "jpg, png".
std::vector<base::CsvCell> scope_cells(const ScanResult& scan) {
    const ScanScope& scope = *scan.selection_scope;
    std::string extensions;
    for (const std::string& extension : scope.extensions()) {
        extensions += (extensions.empty() ? "" : ", ") + extension;
    }
    return {std::string(SCOPE_ROW_MARK),
            std::string(scope_kind_text(scope.kind())),
            scope.profile_name().value_or(""),
            extensions,
            scope.fingerprint(),
            scan.main_root.string(),
            scan.copy_root.string()};
}

}  // namespace

std::string report_label(ReportKind kind, bool restricted) {
    std::string label = kind == ReportKind::comparison ? "comparison" : "only_in_main";
    return restricted ? label + "_scoped" : label;
}

std::vector<base::CsvCell> report_header() {
    std::vector<base::CsvCell> header;
    for (std::string_view key : HEADER_KEYS) header.emplace_back(canonical(key));
    return header;
}

ComparisonReport::ComparisonReport(const std::filesystem::path& report_dir, ReportKind kind, bool restricted)
    : ComparisonReport(base::make_report_path(report_dir, report_label(kind, restricted))) {}

// The name make_report_path reserved is taken back at once: until the
// report is complete it exists only as ".NAME.part".
ComparisonReport::ComparisonReport(base::ReportFile file)
    : path_(file.path),
      partial_(file.path.parent_path() / ("." + file.path.filename().string() + ".part")),
      writer_(file.fd, file.path) {
    // The open descriptor follows the file through the rename, so the writer goes on filling it
    // under the partial name. An existing file of that name makes the rename fail rather than
    // being overwritten.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, partial_.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved first, since unlink may set errno itself.
        const int error = errno;
        ::unlink(path_.c_str());
        throw std::system_error(error, std::generic_category(), partial_.string());
    }
    // No destructor runs for a constructor that throws, so a header that cannot be written relies
    // on guarded to remove the partial file.
    guarded([&] { base::write_csv_row(writer_, report_header()); });
}

ComparisonReport::~ComparisonReport() {
    discard();
}

// Does nothing once the report is closed or already discarded, so the destructor can call it in
// every case.
void ComparisonReport::discard() noexcept {
    if (!open_) return;
    open_ = false;
    ::unlink(partial_.c_str());
}

// A row that cannot be written (a full disk) ends the report: the partial
// file is removed, and the failure names the report.
template <typename Write>
void ComparisonReport::guarded(Write write) {
    try {
        write();
    } catch (const std::system_error& error) {
        discard();
        throw core::Error(core::msg("comparison_report.close.84907607b8", {path_, error}), path_);
    }
}

// Without a reference file in the main archive, columns 10 to 15 stay empty, which keeps flags and
// hash in columns 16 and 17.
std::string ReportRows::copy_row(std::string_view status_key, const Entry& copy, const Entry* reference,
                                 const core::Message& flags,
                                 const std::optional<base::Sha256Digest>& full_hash) {
    base::CsvRowBuilder row;
    row.text(status_cell(status_key));
    put_copy_side(row, copy);
    if (reference) {
        put_main_side(row, *reference);
    } else {
        row.empty(MAIN_CELLS);
    }
    return row.text(rendered(flags)).text(hash_cell(full_hash)).finish();
}

std::string ReportRows::copy_error_row(const Entry& copy, const core::Message& error) {
    base::CsvRowBuilder row;
    row.text(status_cell(STATUS_ERROR));
    put_copy_side(row, copy);
    return row.empty(MAIN_CELLS).text(rendered(error)).empty().finish();
}

std::string ReportRows::main_only_row(const Entry& main, const core::Message& flags,
                                      const std::optional<base::Sha256Digest>& full_hash) {
    return main_side_row(STATUS_MAIN_ONLY, main, rendered(flags), hash_cell(full_hash));
}

std::string ReportRows::main_error_row(const Entry& main, const core::Message& error) {
    return main_side_row(STATUS_ERROR_IN_MAIN, main, rendered(error), {});
}

std::string ReportRows::skipped_link_row(std::string_view rel, bool in_main) {
    // The name follows the last slash: "a/b" gives "b", and a path without a slash is its own
    // name.
    const std::size_t slash = rel.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    base::CsvRowBuilder row;
    row.text(status_cell(STATUS_LINK_SKIPPED));
    if (in_main) {
        // A link has no entry, so only its path and name are known. The name is in column 4 for
        // both sides; the path goes to column 10 for the main archive and to column 2 for the
        // second folder.
        row.empty().empty().text(name).empty(COPY_CELLS - 3).text(rel).empty(MAIN_CELLS - 1);
    } else {
        row.text(rel).empty().text(name).empty(COPY_CELLS - 3).empty(MAIN_CELLS);
    }
    return row.text(core::render(core::msg(STATUS_LINK_SKIPPED))).empty().finish();
}

// Renders each different text once and finds it again by its recipe. The table is changed without
// a lock, so threads must not share a ReportRows. The returned reference may end with a later call
// that clears the table, so a row has to use it at once.
const std::string& ReportRows::rendered(const core::Message& text) {
    static const std::string none;
    if (text.empty()) return none;
    auto found = rendered_.find(text.recipe());
    if (found != rendered_.end()) return found->second.second;
    // The 4097th different text empties the whole table; texts still in use are simply rendered
    // again.
    if (rendered_.size() >= RENDERED_KEPT) rendered_.clear();
    return rendered_.try_emplace(text.recipe(), text, core::render(text)).first->second.second;
}

void ComparisonReport::write_copy_error(const Entry& copy, const core::Message& error) {
    guarded([&] { writer_.write_formatted_row(rows_.copy_error_row(copy, error)); });
}

void ComparisonReport::write_main_only(const Entry& main, const core::Message& flags,
                                       const std::optional<base::Sha256Digest>& full_hash) {
    guarded([&] { writer_.write_formatted_row(rows_.main_only_row(main, flags, full_hash)); });
}

void ComparisonReport::write_main_error(const Entry& main, const core::Message& error) {
    guarded([&] { writer_.write_formatted_row(rows_.main_error_row(main, error)); });
}

void ComparisonReport::write_skipped_link(std::string_view rel, bool in_main) {
    guarded([&] { writer_.write_formatted_row(rows_.skipped_link_row(rel, in_main)); });
}

// Takes a row that ReportRows has already formatted, such as one prepared on a worker thread.
void ComparisonReport::write_formatted(std::string_view row) {
    guarded([&] { writer_.write_formatted_row(row); });
}

// The rows reach the disk under the temporary name, then the name, which
// never replaces a file, then the folder's entry.
void ComparisonReport::close() {
    if (!open_) return;
    guarded([&] {
        writer_.close();
        if (::renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
            throw std::system_error(errno, std::generic_category(), path_.string());
        }
        // Set only after the rename: if closing or renaming fails, discard still sees an open
        // report and removes the partial file.
        open_ = false;
    });
    try {
        base::fsync_directory(path_.parent_path());
    } catch (const std::system_error&) {
        // The report is complete; a crash now can only take its name back.
    }
}

// A scan without a scope counts as a full one.
bool is_restricted(const ScanResult& scan) {
    return scan.selection_scope && scan.selection_scope->kind() != ScopeKind::full;
}

// Unlike append_scope, this writes the row for a full scope too, and adds a label with the counts
// of excluded files on each side. The report is opened by path, and a ComparisonReport has its
// final name only after close.
void append_scope_row(const std::filesystem::path& report, const ScanResult& scan) {
    std::vector<base::CsvCell> cells = scope_cells(scan);
    cells.emplace_back(canonical("archive_core.scan_archives.e2e4bb8593"));
    cells.emplace_back(scan.excluded_main_files);
    cells.emplace_back(scan.excluded_copy_files);
    base::append_csv_row(report, cells);
}

void append_scope(const std::filesystem::path& report, const ScanResult& scan) {
    if (is_restricted(scan)) base::append_csv_row(report, scope_cells(scan));
}

}  // namespace bf::compare
