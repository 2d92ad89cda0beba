// The texts of the comparison's result view without widgets: the four
// metric cards with their next step, the detailed report, and what the
// selected row says about its file. Every count comes from the result's
// fields, never from its capped preview rows. Nothing here reads an
// archive file's content or changes one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compare/comparison_dashboard.h"
#include "compare/comparison_scan.h"
#include "core/message.h"

namespace bf::ui {

// From this window width on, the four cards stand in one row.
inline constexpr int CARDS_ONE_ROW_WIDTH = 980;

struct CardView {
    std::string key;  // "new", "main_only", "matches", "extras"
    core::Message heading;
    core::Message value;  // "—" before a result or for an absent count
    core::Message hint;
};

// The cards before a result (none) and after one.
std::vector<CardView> comparison_cards(const compare::ComparisonOverview* overview);
int cards_per_row(int window_width);

struct NextStepView {
    core::Message advice;
    core::Message label;
    std::string action;
    // Hidden for "new": that tab is already shown.
    bool button_visible = false;
};

NextStepView next_step(const compare::ScanResult& scan, const compare::ComparisonOverview& overview);

// The compare task's workflow heading: where the comparison stands and
// what it found, for no result (none) and for one.
struct WorkflowHeading {
    core::Message title;
    core::Message detail;
};

WorkflowHeading scan_summary(const compare::ScanResult* scan);

// "Detailed comparison results" with the summary, the status line,
// the counts, the problems and the report's path.
core::Message scan_details(const compare::ScanResult& scan, const core::Message& summary);

// What a selected row of a comparison tab says about its file.
struct RowDetails {
    std::optional<core::Message> error_title;  // an error row: only its text
    core::Message line;                        // status, size and flags
    core::Message recommendation;
    core::Message destination;
    std::filesystem::path file;       // on the row's own side
    std::filesystem::path reference;  // on the other side; empty without one
};

RowDetails row_details(const compare::PreviewRow& row, std::string_view tab, const compare::ScanResult& scan);

}  // namespace bf::ui
