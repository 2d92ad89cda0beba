/*
 * Compares two folders and then runs the real transfer on chosen files only. listed_files replaces
 * the new files of the scan with the requested ones, and the same scan object goes on to
 * transfer_new, so the run rests on that one comparison. Both steps share one hash cache and one
 * report folder.
 */
#include "journaled_transfer.h"

#include <algorithm>
#include <stdexcept>

#include "compare/archive_core.h"
#include "compare/comparison_scan.h"
#include "transfer/transfer_execution.h"

namespace bf::testing {
namespace {

namespace fs = std::filesystem;

// The scan's new files narrowed to `rels`, in that order.
std::vector<compare::Entry> listed_files(const compare::ScanResult& scan, const std::vector<std::string>& rels) {
    std::vector<compare::Entry> files;
    for (const std::string& rel : rels) {
        auto found = std::find_if(scan.new_files.begin(), scan.new_files.end(),
                                  [&](const compare::Entry& entry) { return entry.rel == rel; });
        if (found == scan.new_files.end()) throw std::runtime_error("not a new file of the comparison: " + rel);
        files.push_back(*found);
    }
    return files;
}

}  // namespace

std::filesystem::path run_journaled_transfer(const JournaledTransfer& run) {
    compare::ScanOptions scan_options;
    scan_options.cache_db = run.report_dir / "hash_cache.sqlite3";
    scan_options.report_dir = run.report_dir;
    compare::ScanResult scan = compare::scan_archives(run.main_root, run.copy_root, scan_options);
    scan.new_files = listed_files(scan, run.rels);

    transfer::TransferOptions options;
    options.cache_db = scan_options.cache_db;
    options.report_dir = run.report_dir;
    options.copy_only = run.copy_only;
    // Set only after the comparison, and cleared when the function is left, also by an exception,
    // so that no later run in this process meets the hook.
    StopHookSet hook(run.at_point);
    return transfer::transfer_new(scan, options).journal_path;
}

}  // namespace bf::testing
