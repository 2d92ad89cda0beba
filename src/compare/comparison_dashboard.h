// The texts that explain a comparison result: the overview with its advice
// and next action, the summary lines, and the wording of date differences.
//
// Counts always come from the result's fields, never from its capped
// preview rows. Nothing here reads a file or decides what is safe to
// transfer beyond what the result itself says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compare/comparison_scan.h"
#include "core/message.h"

namespace bf::compare {

struct ComparisonOverview {
    // Absent when the result is not reliable.
    std::optional<std::int64_t> new_count;
    std::optional<std::int64_t> main_only_count;
    std::optional<std::int64_t> matched_copy_count;
    std::optional<std::int64_t> extra_copy_count;
    std::optional<std::int64_t> extra_main_count;
    std::int64_t main_total = 0;
    std::int64_t copy_total = 0;
    bool reliable = false;
    core::Message advice;
    core::Message action_label;
    // "errors", "details", "new", "main_only", "multiplicity", "folders" or "verify".
    std::string action;
};

ComparisonOverview build_overview(const ScanResult& scan, bool cache_used = true);

// "1,234 files": the count with group separators and the plural noun.
core::Message file_total(std::int64_t count);
// Four lines: totals, matches, unmatched and surplus, differences.
core::Message describe_scan(const ScanResult& result);
// Whether the comparison is complete, and what remains to transfer.
core::Message describe_status(const ScanResult& result);

enum class DateKind { modified, created };

// Empty when either time is absent or both are equal; otherwise how much
// later or earlier the copy's time is.
core::Message describe_date_difference(std::optional<std::int64_t> copy_ns,
                                       std::optional<std::int64_t> main_ns, DateKind kind);
// The absolute difference in its two largest units ("1 day 1 hr", "2 min
// 5 sec"), or "less than 1 second".
core::Message format_date_gap(std::int64_t delta_ns);

}  // namespace bf::compare
