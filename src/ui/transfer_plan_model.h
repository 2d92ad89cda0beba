// The transfer plan dialog without any widget: its three steps (missing
// files, conflicts, confirmation), the rows of a step with search and
// paging, selecting and approving items, related sets, the details and
// confirmation texts, the CSV export and the confirmation chain.
//
// The model edits the plan in place and never touches a file except the
// CSV the user asks for: approving a name conflict or a visual match is a
// decision recorded in the plan, and nothing runs until confirm() has
// re-validated the whole plan against the disk and the user has said yes.
// Every question and warning goes through the dialog service.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/message.h"
#include "transfer/transfer_plan.h"
#include "ui/dialogs.h"

namespace bf::ui {

// Rows shown per page; "Show 600 more" adds as many.
inline constexpr std::size_t PLAN_PAGE = 600;

enum class PlanStep { missing, conflicts, confirmation };

// One row of the list of steps 1 and 2, as display copies.
struct PlanRow {
    std::size_t index = 0;  // in the plan's items
    bool selected = false;
    std::string relative;
    std::string target;  // relative to the destination root
    core::Message size;
    core::Message status;
};

// One row of the confirmation table.
struct ConfirmationRow {
    std::string source;
    std::string target;
    core::Message size;
    core::Message permits;
};

class TransferPlanModel {
public:
    // Starts on step 1. The dialog service must outlive the model.
    TransferPlanModel(std::shared_ptr<transfer::TransferPlan> plan, DialogService& dialogs);

    const transfer::TransferPlan& plan() const { return *plan_; }
    const std::shared_ptr<transfer::TransferPlan>& shared_plan() const { return plan_; }

    PlanStep step() const { return step_; }
    // Clears the search and the paging, refreshes the plan's destinations.
    void show_step(PlanStep step);
    void next();
    void back();

    const std::string& search() const { return search_; }
    void set_search(std::string text);
    void show_more();

    // The items on the current page, in plan order.
    const std::vector<std::size_t>& shown() const { return shown_; }
    std::size_t matching() const { return matching_; }
    bool rows_hidden() const { return shown_.size() < matching_; }
    PlanRow row(std::size_t index) const;
    // The item the details and the row buttons act on.
    std::optional<std::size_t> current() const { return current_; }
    void set_current(std::size_t index);

    core::Message hint() const;
    core::Message review_header() const;
    core::Message message() const;
    core::Message counter() const;
    core::Message paging() const;
    core::Message details() const;
    core::Message mark_label() const;

    core::Message confirmation_summary() const;
    core::Message confirmation_warning() const;
    // At most PLAN_PAGE rows.
    std::vector<ConfirmationRow> confirmation_rows() const;
    core::Message confirmation_table_note() const;
    core::Message confirm_label() const;
    bool confirm_enabled() const;

    // The choice cell, double-click and mark button: selects or deselects
    // the item, asking for the approvals it needs.
    void toggle(std::size_t index);
    void select_safe();
    void clear_marks();
    // Selects or deselects the related set of the current item.
    void toggle_set();
    void open_current();
    // Asks where to save and writes the plan CSV there.
    void export_csv();
    // Outside step 3 only moves to step 3. On step 3 runs the confirmation
    // chain; true when the user confirmed a valid plan.
    bool confirm();

private:
    bool toggle_quietly(std::size_t index);
    bool approve(std::size_t index);
    bool confirm_incomplete_sets();
    bool confirm_last();
    void refresh();
    bool refresh_destinations();
    std::map<std::size_t, std::filesystem::path> selected_targets() const;
    void note_taken_targets(const std::map<std::size_t, std::filesystem::path>& before);
    std::vector<core::Message> problems();
    bool matches_search(const transfer::PlanItem& item, const std::string& folded) const;
    core::Message status(const transfer::PlanItem& item) const;
    std::string relative_target(const transfer::PlanItem& item) const;

    std::shared_ptr<transfer::TransferPlan> plan_;
    DialogService& dialogs_;
    PlanStep step_ = PlanStep::missing;
    std::string search_;
    std::size_t limit_ = PLAN_PAGE;
    std::vector<std::size_t> shown_;
    std::size_t matching_ = 0;
    std::optional<std::size_t> current_;
    core::Message message_;
    // Selected items whose reviewed target has been taken on disk since:
    // the plan quietly moves them to a numbered name the user never saw.
    std::map<std::size_t, std::filesystem::path> taken_targets_;
};

}  // namespace bf::ui
