/*
 * Builds the texts of the comparison result view from a scan result, its overview and a selected
 * row. The functions share no state and can be called in any order. For a row, the error check
 * comes first; then the tab name and the row's status choose the recommendation and the
 * destination. The destination text looks at the disk during the call, so it can differ from what
 * the scan saw.
 */
#include "ui/result_dashboard.h"

#include <system_error>

#include "base/unicode_text.h"
#include "compare/comparison_report.h"
#include "compare/file_type_profiles.h"
#include "ui/display_text.h"
#include "ui/file_table_model.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using core::msg;

constexpr std::string_view CARD_NEW = "archive_compare_gui.refresh_comparison_dashboard.1d0db9b89b";
constexpr std::string_view CARD_NEW_HINT = "archive_compare_gui.refresh_comparison_dashboard.93ed39d9a1";
constexpr std::string_view CARD_MAIN_ONLY = "archive_compare_gui.tabs.94729f5deb";
constexpr std::string_view CARD_MAIN_ONLY_HINT =
    "archive_compare_gui.refresh_comparison_dashboard.0bc1e7af6b";
constexpr std::string_view CARD_MATCHES = "archive_compare_gui.refresh_comparison_dashboard.4332e7f17e";
constexpr std::string_view CARD_MATCHES_HINT = "archive_compare_gui.refresh_comparison_dashboard.79962f654c";
constexpr std::string_view CARD_EXTRAS = "archive_compare_gui.refresh_comparison_dashboard.9f32a63c64";
constexpr std::string_view CARD_EXTRAS_HINT = "archive_compare_gui.refresh_comparison_dashboard.7752b3fcb2";
constexpr std::string_view CARD_EXTRAS_RESULT = "archive_compare_gui.refresh_comparison_dashboard.5250136980";
constexpr std::string_view RESTRICTED_HINT = "archive_compare_gui.file_types.1d91a4b15b";

constexpr std::string_view DETAILS_HEAD = "archive_compare_gui.show_scan_details.82b246888d";
constexpr std::string_view DETAILS_STATUS = "archive_compare_gui.show_scan_details.b01237228d";
constexpr std::string_view DETAILS_MAIN = "archive_compare_gui.show_scan_details.e65bee55b5";
constexpr std::string_view DETAILS_COPY = "archive_compare_gui.show_scan_details.a885de1c17";
constexpr std::string_view DETAILS_NEW = "archive_compare_gui.show_scan_details.27d4672f15";
constexpr std::string_view DETAILS_MAIN_ONLY = "archive_compare_gui.show_scan_details.1edffef34b";
constexpr std::string_view DETAILS_EXTRA_COPY = "archive_compare_gui.show_scan_details.d5af4baf04";
constexpr std::string_view DETAILS_EXTRA_MAIN = "archive_compare_gui.show_scan_details.7a2e9f6613";
constexpr std::string_view DETAILS_ERRORS = "archive_compare_gui.show_scan_details.f888d17672";
constexpr std::string_view DETAILS_PROBLEMS = "archive_compare_gui.show_scan_details.26944ecd81";
constexpr std::string_view DETAILS_NO_CSV = "archive_compare_gui.show_scan_details.8b8120ffbd";

constexpr std::string_view SEL_ERROR = "archive_compare_gui.on_select_file.b747ca1a95";
constexpr std::string_view SEL_LINE = "archive_compare_gui.on_select_file.abbde37402";
constexpr std::string_view SEL_MAIN_ONLY = "archive_compare_gui.on_select_file.3739412294";
constexpr std::string_view SEL_SIMILAR = "archive_compare_gui.on_select_file.8f219b3490";
constexpr std::string_view SEL_NEW_CONFLICT = "archive_compare_gui.on_select_file.4d53f57559";
constexpr std::string_view SEL_NEW = "archive_compare_gui.on_select_file.64b0688d6b";
constexpr std::string_view SEL_EXACT = "archive_compare_gui.on_select_file.e0788553fb";
constexpr std::string_view SEL_MAIN_ONLY_TAKEN = "archive_compare_gui.on_select_file.2fb71c8957";
constexpr std::string_view SEL_MAIN_ONLY_FREE = "archive_compare_gui.on_select_file.7254bc6526";
constexpr std::string_view SEL_WHERE = "archive_compare_gui.on_select_file.2fe8559d16";
constexpr std::string_view SEL_NAME_CONFIRM = "archive_compare_gui.on_select_file.270afeeb7e";
constexpr std::string_view SEL_VISUAL = "archive_compare_gui.on_select_file.c4eb5c3ab2";
constexpr std::string_view SEL_PAIR = "archive_compare_gui.on_select_file.0e9723621d";
constexpr std::string_view SEL_IN_ARCHIVE = "archive_compare_gui.on_select_file.61fdee0cee";
constexpr std::string_view SEL_FOUND = "archive_compare_gui.on_select_file.09f8ffa3e6";

constexpr std::string_view SUMMARY = "workflow_navigation.scan_summary.";

// Puts the common prefix in front, so callers pass only the last part of the key.
core::Message summary_text(std::string_view hash, core::MessageArgs values = {}) {
    return msg(std::string(SUMMARY) + std::string(hash), std::move(values));
}

// An absent count shows a dash, which keeps it apart from a counted zero.
core::Message count_text(const std::optional<std::int64_t>& count) {
    return count ? core::display_number(*count) : core::literal("—");
}


// Whether anything, even a link, holds the name; it is never followed.
bool name_taken(const fs::path& path) {
    // With the error code, a failed lookup does not throw; a status that cannot be determined
    // counts as not taken. A link whose target is gone still counts as taken.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A row without a path counts as an error whatever its status, since there is no file it could
// point to. Otherwise the status must equal one of the two error messages as a whole.
bool is_error_row(const compare::PreviewRow& row) {
    return row.rel.empty() || row.status == msg(compare::STATUS_ERROR) ||
           row.status == msg(compare::STATUS_ERROR_IN_MAIN);
}

// A new file whose name or path is already taken in the main archive.
bool name_flagged(const compare::PreviewRow& row) {
    // Searches the canonical flags for a part instead of comparing them as a whole, so the flag is
    // also found when the row carries other flags beside it.
    return row.status == msg(compare::STATUS_NEW_CONFLICT) ||
           row.flags.canonical().find(msg("compare.results.same_name_main").canonical()) != std::string::npos;
}

bool is_new_row(const compare::PreviewRow& row) {
    return row.status == msg(compare::STATUS_NEW) || row.status == msg(compare::STATUS_NEW_CONFLICT);
}

// The tab is asked before the status: main-only and similar rows get their tab's text whatever
// their status, and the quality tab gets an empty message. Elsewhere a row that is not new falls
// through to the last text.
core::Message recommendation(const compare::PreviewRow& row, std::string_view tab) {
    if (tab == "quality") return {};
    if (tab == "main_only") return msg(SEL_MAIN_ONLY);
    if (tab == "similar") return msg(SEL_SIMILAR);
    // Has to stand before the plain test for new rows, which accepts conflict rows too and would
    // hide this text.
    if (is_new_row(row) && name_flagged(row)) return msg(SEL_NEW_CONFLICT);
    if (is_new_row(row)) return msg(SEL_NEW);
    return msg(SEL_EXACT);
}

core::Message destination(const compare::PreviewRow& row, std::string_view tab,
                          const compare::ScanResult& scan) {
    // Here the row's path comes from the main side, so the same relative path is looked up under
    // the copy root to tell whether the name is free there.
    if (tab == "main_only")
        return msg(name_taken(scan.copy_root / row.rel) ? SEL_MAIN_ONLY_TAKEN : SEL_MAIN_ONLY_FREE);
    if (is_new_row(row)) {
        core::Message line = msg(SEL_WHERE) + shown_name(row.rel);
        // Either sign is enough: the flag recorded in the row or a look at the disk now. A name
        // taken only after the scan is therefore noticed, and a flagged row needs no lookup.
        if (name_flagged(row) || name_taken(scan.main_root / row.rel)) line += msg(SEL_NAME_CONFIRM);
        return line;
    }
    if (row.reference.empty()) return msg(SEL_FOUND);
    // The tab only chooses the words in front; the name shown after them is the row's reference in
    // all three cases.
    const std::string_view prefix = tab == "similar"   ? SEL_VISUAL
                                    : tab == "quality" ? SEL_PAIR
                                                       : SEL_IN_ARCHIVE;
    return msg(prefix) + shown_name(row.reference);
}

}  // namespace

// Without an overview the same four cards come back in the same order, with dashes for values, so
// the layout does not depend on a result being there.
std::vector<CardView> comparison_cards(const compare::ComparisonOverview* overview) {
    // Takes a pointer to a member so that the null check sits in one place; the field is read only
    // when an overview exists.
    const auto value = [overview](std::optional<std::int64_t> compare::ComparisonOverview::*field) {
        return overview != nullptr ? count_text(overview->*field) : count_text(std::nullopt);
    };
    core::Message extras_hint = msg(CARD_EXTRAS_HINT);
    // The last card's value counts the extras of the copy, so with a result its hint adds the
    // count for the main side, or a dash if that is absent.
    if (overview != nullptr) extras_hint = msg(CARD_EXTRAS_RESULT, {count_text(overview->extra_main_count)});
    return {
        {"new", msg(CARD_NEW), value(&compare::ComparisonOverview::new_count), msg(CARD_NEW_HINT)},
        {"main_only", msg(CARD_MAIN_ONLY), value(&compare::ComparisonOverview::main_only_count),
         msg(CARD_MAIN_ONLY_HINT)},
        {"matches", msg(CARD_MATCHES), value(&compare::ComparisonOverview::matched_copy_count),
         msg(CARD_MATCHES_HINT)},
        {"extras", msg(CARD_EXTRAS), value(&compare::ComparisonOverview::extra_copy_count), extras_hint},
    };
}

int cards_per_row(int window_width) {
    // A width of 979 gives two cards per row and 980 gives four; with no step of three, the four
    // cards always fill their rows.
    return window_width >= CARDS_ONE_ROW_WIDTH ? 4 : 2;
}

NextStepView next_step(const compare::ScanResult& scan, const compare::ComparisonOverview& overview) {
    NextStepView view;
    // A restricted scan replaces only the advice. The label and the action still come from the
    // overview, so the button leads to the same place.
    view.advice = compare::is_restricted(scan) ? msg(RESTRICTED_HINT) : overview.advice;
    view.label = overview.action_label;
    view.action = overview.action;
    view.button_visible = !overview.action.empty() && overview.action != "new";
    return view;
}

// The first state that holds returns: no result, aborted, with issues, then complete. An aborted
// scan that also has issues thus shows the aborted heading, and the file counts appear only for a
// scan without either.
WorkflowHeading scan_summary(const compare::ScanResult* scan) {
    if (scan == nullptr) return {summary_text("b5103870d0"), summary_text("5d983c0587")};
    if (scan->aborted) return {summary_text("2ab0272be2"), summary_text("8fdd1b6d96")};
    if (!scan->issues.empty())
        return {summary_text("c8d3851d0d", {static_cast<std::int64_t>(scan->issues.size())}),
                summary_text("7621dcb80f")};
    const auto fresh = static_cast<std::int64_t>(scan->new_files.size());
    WorkflowHeading heading;
    // The number goes in twice: formatted for display, and as a plain integer that selects one of
    // the three word forms. Zero has its own title.
    heading.title =
        fresh > 0 ? summary_text("8445744783",
                                 {core::display_number(fresh),
                                  core::plural_form(fresh, summary_text("e4cc1f2666"),
                                                    summary_text("81b9fa330e"), summary_text("0f7c6a81fa"))})
                  : summary_text("95aa727bbe");
    heading.detail = summary_text("c2a255742d", {core::display_number(scan->duplicates),
                                                 core::display_number(scan->main_only_files.size()),
                                                 core::display_number(scan->extra_in_copy)});
    // Appended before the restricted branch below, which builds on this detail and so keeps the
    // sentence.
    if (fresh == 0) heading.detail += summary_text("66e4c434f7");
    // The title names the scope in place of the number of new files. The detail keeps its counts
    // and gains the scope and the number of files excluded on each side, so the counts are not
    // read as covering both archives whole.
    if (compare::is_restricted(*scan)) {
        const core::Message scope = compare::scope_label(scan->selection_scope);
        heading.title = summary_text("2b6945b0d3", {{"scope", scope}});
        heading.detail = core::join_messages(
            " · ", {heading.detail, scope,
                    summary_text("0580cf1bbe", {{"main", core::display_number(scan->excluded_main_files)},
                                                {"copy", core::display_number(scan->excluded_copy_files)}})});
    }
    return heading;
}

core::Message scan_details(const compare::ScanResult& scan, const core::Message& summary) {
    core::Message text =
        msg(DETAILS_HEAD) + summary + "\n\n" + msg(DETAILS_STATUS) + compare::describe_status(scan) + "\n\n";
    // The order of this array is the order of the lines in the text; each message receives its
    // count as the only argument.
    const std::pair<std::string_view, std::int64_t> counts[] = {
        {DETAILS_MAIN, scan.main_files},
        {DETAILS_COPY, scan.copy_files},
        {DETAILS_NEW, static_cast<std::int64_t>(scan.new_files.size())},
        {DETAILS_MAIN_ONLY, static_cast<std::int64_t>(scan.main_only_files.size())},
        {DETAILS_EXTRA_COPY, scan.extra_in_copy},
        {DETAILS_EXTRA_MAIN, scan.extra_in_main},
        {DETAILS_ERRORS, static_cast<std::int64_t>(scan.issues.size())},
    };
    for (const auto& [key, count] : counts) text += msg(key, {count});
    // The issues are listed in full, one per line, and the section is left out when there are
    // none.
    if (!scan.issues.empty()) {
        text += msg(DETAILS_PROBLEMS);
        for (const core::Message& issue : scan.issues) text += issue + "\n";
        text += "\n";
    }
    // An empty report path stands for a result without a CSV file, and the text says so in place
    // of the path.
    if (scan.report.empty()) return text + "CSV: " + msg(DETAILS_NO_CSV);
    return text + "CSV: " + shown_name(scan.report.string());
}

RowDetails row_details(const compare::PreviewRow& row, std::string_view tab,
                       const compare::ScanResult& scan) {
    RowDetails details;
    // Returns early with only a title and a line: both paths stay empty, so a caller gets no file
    // for an error row. The row's own content counts as well as the tab, because an error row can
    // be selected on another tab.
    if (tab == "errors" || is_error_row(row)) {
        details.error_title = msg(SEL_ERROR);
        // The flags are preferred; the status steps in when they are empty.
        details.line = row.flags.empty() ? row.status : row.flags;
        return details;
    }
    const bool main_side = tab == "main_only";
    // The tab decides which root the row's path belongs to: the main root for "main_only", the
    // copy root for the others. The reference always takes the opposite root.
    details.file = (main_side ? scan.main_root : scan.copy_root) / row.rel;
    // Without this test an empty reference would yield the root folder itself, and the caller
    // could no longer tell that there is none.
    if (!row.reference.empty())
        details.reference = (main_side ? scan.copy_root : scan.main_root) / row.reference;
    details.line = msg(SEL_LINE, {rendered_status(row), size_cell(row.size)});
    if (!row.flags.empty()) details.line += "\n" + row.flags;
    details.recommendation = recommendation(row, tab);
    details.destination = destination(row, tab, scan);
    return details;
}

}  // namespace bf::ui
