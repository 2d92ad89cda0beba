/*
 * Turns the result of a scan into messages for display: an overview with counts and one suggested
 * next step, summary sentences, and the wording of a date difference. The functions share no state
 * and work only from their arguments. Whether the scan is fit for a transfer is asked first in
 * both the overview and the status text, because the file counts are reported as findings only
 * when it is. Date differences go through format_date_gap, which words the size of the gap while
 * its caller words the direction.
 */
#include "compare/comparison_dashboard.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

namespace bf::compare {
namespace {

using core::msg;

constexpr std::string_view OVERVIEW = "comparison_dashboard.build_overview.";

// Callers pass only the last part of the message key; the common prefix is added here.
core::Message overview_text(std::string_view suffix, core::MessageArgs values = {}) {
    return msg(std::string(OVERVIEW) + std::string(suffix), std::move(values));
}

std::int64_t count_of(const auto& sequence) {
    return static_cast<std::int64_t>(sequence.size());
}

// The advice arrives as a finished message, the label as a key suffix, and the action as a plain
// word that is stored untranslated.
void set_next_step(ComparisonOverview& overview, core::Message advice, std::string_view label_suffix,
                   std::string action) {
    overview.advice = std::move(advice);
    overview.action_label = overview_text(label_suffix);
    overview.action = std::move(action);
}

// Advice and action are chosen separately. An aborted scan that also recorded issues gets the text
// for an aborted scan but still leads to "errors"; without any issues the action is "details".
void explain_unreliable(const ScanResult& scan, ComparisonOverview& overview) {
    overview.advice =
        scan.aborted ? overview_text("0d808241e8") : overview_text("4ed743aa41", {count_of(scan.issues)});
    if (!scan.issues.empty()) {
        overview.action_label = overview_text("294ba8e59f");
        overview.action = "errors";
    } else {
        overview.action_label = overview_text("e44fc0c673");
        overview.action = "details";
    }
}

// The first matching case wins, so the order is the priority. With 3 new files and 5 found only in
// the main archive, the step is "new", and the 5 appear only in the overview's own count.
void explain_reliable(const ScanResult& scan, bool cache_used, ComparisonOverview& overview) {
    if (!scan.new_files.empty()) {
        set_next_step(overview, overview_text("dea66da61a", {file_total(count_of(scan.new_files))}),
                      "4fc3cd21ea", "new");
    } else if (!scan.main_only_files.empty()) {
        set_next_step(overview, overview_text("c3a2e1c2b5", {file_total(count_of(scan.main_only_files))}),
                      "c2a77f5c92", "main_only");
    } else if (scan.extra_in_copy != 0 || scan.extra_in_main != 0) {
        set_next_step(overview, overview_text("7e8c9f23a6"), "dea54d2494", "multiplicity");
    } else if (scan.main_files == 0 && scan.copy_files == 0) {
        // Two empty folders also show no differences, so this case must come before the last two,
        // which would otherwise offer to verify or show a comparison of nothing.
        set_next_step(overview, overview_text("2e998d5cae"), "15cbf21efa", "folders");
    } else if (cache_used) {
        // Reached only when no difference was found and at least one side has files; a result that
        // used the cache leads to "verify".
        set_next_step(overview, overview_text("0bc44b4ae1"), "6eb74eee7d", "verify");
    } else {
        set_next_step(overview, overview_text("807636b7b8"), "73ea52f4c1", "details");
    }
}

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t SECONDS_PER_HOUR = 3600;
constexpr std::int64_t SECONDS_PER_MINUTE = 60;
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

}  // namespace

ComparisonOverview build_overview(const ScanResult& scan, bool cache_used) {
    ComparisonOverview overview;
    overview.main_total = scan.main_files;
    overview.copy_total = scan.copy_files;
    overview.reliable = scan.safe_for_transfer();
    // An unreliable scan returns early with just its two totals filled in. The difference counts
    // keep their initial values, so they must not be read as findings unless `reliable` is set.
    if (!overview.reliable) {
        explain_unreliable(scan, overview);
        return overview;
    }
    overview.new_count = count_of(scan.new_files);
    overview.main_only_count = count_of(scan.main_only_files);
    overview.matched_copy_count = scan.duplicates;
    overview.extra_copy_count = scan.extra_in_copy;
    overview.extra_main_count = scan.extra_in_main;
    explain_reliable(scan, cache_used, overview);
    return overview;
}

core::Message file_total(std::int64_t count) {
    return core::display_number(count) + " " +
           core::plural_form(count, msg("comparison_explanation.file_total.48d8c3e9ee"),
                             msg("comparison_explanation.file_total.527babc8eb"),
                             msg("comparison_explanation.file_total.7e1ad316f1"));
}

core::Message describe_scan(const ScanResult& result) {
    // The ten values are passed by position, without names, so their order is tied to the message
    // text.
    return msg("comparison_explanation.describe_scan.702bee078d",
               {result.main_files, result.copy_files, result.duplicates, count_of(result.new_files),
                count_of(result.main_only_files), result.extra_in_copy, result.extra_in_main,
                result.date_differences, result.name_differences, result.path_collisions});
}

core::Message describe_status(const ScanResult& result) {
    if (!result.safe_for_transfer()) {
        return msg("comparison_explanation.describe_status.93a41eeb94", {count_of(result.issues)});
    }
    // No file is missing from either side, yet the number of copies may still differ, so the two
    // extra counts go into this message.
    if (result.new_files.empty() && result.main_only_files.empty()) {
        return msg("comparison_explanation.describe_status.59dfd7daba",
                   {result.extra_in_copy, result.extra_in_main});
    }
    return msg("comparison_explanation.describe_status.61d6f8ca26",
               {count_of(result.new_files), count_of(result.main_only_files)});
}

core::Message describe_date_difference(std::optional<std::int64_t> copy_ns,
                                       std::optional<std::int64_t> main_ns, DateKind kind) {
    // An absent time or equal times give an empty message, so the code below can rely on two
    // different values.
    if (!copy_ns || !main_ns || *copy_ns == *main_ns) return {};
    // The direction is that of the copy seen from the main file: "later" means the copy has the
    // larger time.
    const bool later = *copy_ns > *main_ns;
    std::string_view key;
    if (kind == DateKind::modified) {
        key = later ? "compare.results.modified_later" : "compare.results.modified_earlier";
    } else {
        key = later ? "compare.results.created_later" : "compare.results.created_earlier";
    }
    std::int64_t delta = 0;
    // Times of opposite sign can lie further apart than 64 bits hold. The gap is then held at the
    // limit with its direction kept, which is still worded as 106751 days and 23 hours.
    if (__builtin_sub_overflow(*copy_ns, *main_ns, &delta)) {
        delta = later ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return msg(key, {{"gap", format_date_gap(delta)}});
}

core::Message format_date_gap(std::int64_t delta_ns) {
    // The magnitude in whole seconds; the division truncates toward zero, so
    // it never overflows for the most negative value.
    std::int64_t seconds = std::llabs(delta_ns / NS_PER_SECOND);
    // Covers gaps below one second in either direction: 999,999,999 ns divides to 0. It also
    // guarantees a nonzero unit for the search below.
    if (seconds == 0) return msg("compare.results.subsecond");
    struct Unit {
        std::string_view key;
        std::int64_t count;
    };
    // Each unit takes what the larger one left over: 93784 seconds give 1 day, 2 hours, 3 minutes
    // and 4 seconds.
    const std::array<Unit, 4> units = {{
        {"compare.results.day", seconds / SECONDS_PER_DAY},
        {"compare.results.hour", seconds % SECONDS_PER_DAY / SECONDS_PER_HOUR},
        {"compare.results.minute", seconds % SECONDS_PER_HOUR / SECONDS_PER_MINUTE},
        {"compare.results.second", seconds % SECONDS_PER_MINUTE},
    }};
    // Finds the largest nonzero unit. The loop needs no bound because at least one second is left
    // at this point.
    std::size_t first = 0;
    while (units[first].count == 0) ++first;
    std::vector<core::MessageValue> parts;
    // Shows at most two neighbouring units and drops the rest without rounding, so 93784 seconds
    // read as 1 day and 2 hours. A zero second unit is skipped, not replaced by a smaller one:
    // 86405 seconds give just 1 day. The size test matters when seconds are the first unit.
    for (std::size_t i = first; i < units.size() && i < first + 2; ++i) {
        if (units[i].count != 0) parts.emplace_back(msg(units[i].key, {{"count", units[i].count}}));
    }
    return core::join_messages(" ", std::move(parts));
}

}  // namespace bf::compare
