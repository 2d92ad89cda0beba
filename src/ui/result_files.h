// The files the result view writes for the user: the table as shown,
// exported as CSV, and a copy of a report where the user picks. Both are
// written into a temporary file beside the chosen name and renamed over
// it once complete and synced, so a failure never leaves a truncated file
// under that name and never touches the report being copied.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compare/comparison_scan.h"

namespace bf::ui {

// The headings, then for each row its status as the interface shows it,
// path, size, note and reference, through the one CSV writer. Throws
// std::system_error when the file system refuses.
void write_result_csv(const std::filesystem::path& destination,
                      const std::vector<const compare::PreviewRow*>& rows,
                      const std::vector<std::string>& headings);

// Copies a report to `target`. Source and target are the same file when
// they are the same inode, whatever their spelling (another path to the
// folder, a hard link, a symbolic link): then nothing is written and the
// answer is false. Throws std::system_error when the copy fails.
bool copy_report(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace bf::ui
