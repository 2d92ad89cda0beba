// The reviewed transfer plan: one item per candidate file of a comparison,
// its planned destination, what blocks it, the same-named and visually
// similar files it needs the user's approval for, and the related files
// that travel with it; plus the counters the review shows.
//
// Planning is read-only: it never creates a folder, changes a time or
// moves a file, and it never follows a link. Every check is repeated by
// validate() and again by the transfer run itself, because the archives
// may change while the user reviews the plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compare/archive_core.h"
#include "compare/comparison_scan.h"
#include "compare/file_type_profiles.h"
#include "core/cancel_flag.h"
#include "core/errors.h"
#include "core/message.h"

namespace bf::transfer {

inline constexpr std::string_view OLD_TO_MAIN = "old_to_main";
inline constexpr std::string_view MAIN_TO_OLD = "main_to_old";

// The plan cannot be built or used as it stands.
class PlanError : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "PlanError"; }
};

// The file-type selection or the roots differ from those the scan or the
// plan was made with.
class ScopeMismatch : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "ScopeMismatch"; }
};

// The key under which file names conflict: the name with full Unicode case
// folding; a name that is not valid UTF-8 is compared by its bytes.
std::string plan_name_key(std::string_view name);

struct PlanItem {
    compare::Entry entry;  // as scanned
    std::filesystem::path desired_path;
    std::filesystem::path target_path;                 // desired, or a free suffixed name
    std::vector<std::string> existing_names;           // destination files with this name key, sorted
    std::vector<compare::SimilarFile> visual_matches;  // forward plans only
    core::Message blocked;                             // empty, or why the item cannot run
    bool selected = false;
    bool approved_name = false;
    bool approved_visual = false;
    std::vector<std::string> planned_name_matches;  // targets of earlier selected same-named items
    std::vector<std::string> approved_name_for;     // path keys the name approval covered
    std::string linked_id;
    core::Message linked_kind;
    std::vector<std::string> linked_members;  // relative paths of the whole related group

    std::vector<std::string> name_conflicts() const;
    bool needs_name_approval() const { return !existing_names.empty() || !planned_name_matches.empty(); }
    bool needs_visual_approval() const { return !visual_matches.empty(); }
    bool needs_approval() const {
        return (needs_name_approval() && !approved_name) || (needs_visual_approval() && !approved_visual);
    }
    // Reads the source's metadata again.
    bool actionable() const;
};

// The first obstacle on the way to `relative`'s folder under `root`, read
// without following links: an unusable component, a link, a file where a
// folder belongs, or a folder that cannot be inspected. Missing folders are
// no obstacle. Empty when the way is clear.
core::Message obstruction(const std::filesystem::path& root, std::string_view relative);

// The scan must have been made with exactly this file-type scope (none or
// "full": the whole archive) and bound to its own roots. Throws
// ScopeMismatch.
void require_scan_scope(const compare::ScanResult& scan, const std::optional<compare::ScanScope>& scope);

class TransferPlan {
public:
    std::string direction;
    std::filesystem::path source_root;
    std::filesystem::path dest_root;
    std::vector<PlanItem> items;  // in candidate order
    std::vector<core::Message> issues;
    std::set<std::string> occupied_paths;                           // path keys
    std::map<std::string, std::vector<std::size_t>> linked_groups;  // group id -> indices of its candidates
    std::optional<compare::ScanScope> selection_scope;
    std::optional<compare::SessionScopeBinding> scope_binding;

    bool reverse() const { return direction == MAIN_TO_OLD; }
    std::vector<const PlanItem*> selected() const;
    std::int64_t total_bytes() const;

    // The plan's scope must be `scope` (none or "full": the whole archive),
    // bound to (main, copy), and every item inside it. Throws ScopeMismatch.
    void require_scope(const std::optional<compare::ScanScope>& scope) const;
    // Recomputes planned name conflicts, targets and approvals; an approval
    // whose conflicts changed is revoked and its item deselected. Throws
    // PlanError when no free suffixed name is left.
    void refresh_destinations();
    // Every reason the plan may not run now; empty when it may.
    std::vector<core::Message> validate();

    // The approval protocol of the review. A name approval covers exactly
    // the item's current conflicts; selecting does not approve anything.
    void approve_name(std::size_t index);
    void approve_visual(std::size_t index);
    void select(std::size_t index) { items.at(index).selected = true; }
    void deselect(std::size_t index) { items.at(index).selected = false; }

    // The candidates of the item's related group (none without a group).
    std::vector<const PlanItem*> linked_items(const PlanItem& item) const;
    struct IncompleteGroup {
        core::Message kind;
        std::size_t selected = 0;
        std::size_t members = 0;
    };
    // Groups of which some but not all candidates are selected.
    std::vector<IncompleteGroup> incomplete_linked_groups() const;

    // Checks the scope, refreshes, and writes the plan as a new CSV report
    // at `path` (an existing name is never replaced).
    void export_csv(const std::filesystem::path& path);

private:
    bool refresh_pass();
};

using PlanProgress = std::function<void(const core::Message&)>;

struct PlanOptions {
    core::CancelFlag cancel;
    PlanProgress progress;
};

// A read-only plan for OLD_TO_MAIN (the scan's new files into the main
// archive) or MAIN_TO_OLD (its main-only files back into the copy). Throws
// PlanError for an unsafe scan, an unknown direction, no candidates or a
// tree that cannot be read completely; ScopeMismatch for a changed scope or
// a candidate outside it; compare::InvalidRoots; compare::Cancelled.
TransferPlan build_transfer_plan(const compare::ScanResult& scan, std::string_view direction,
                                 const PlanOptions& options = {});

struct ReviewCounts {
    std::size_t candidates = 0;
    std::size_t selected = 0;
    std::int64_t selected_bytes = 0;
    std::size_t conflicts = 0;  // blocked or needing an approval, approved or not
    std::size_t blocked = 0;
    std::size_t awaiting_consent = 0;  // not blocked, approval missing
    std::size_t excluded = 0;          // not selected
    std::size_t selected_with_consent = 0;
    std::size_t incomplete_bundles = 0;
};

ReviewCounts review_counts(const TransferPlan& plan);
bool is_conflict(const PlanItem& item);
// "1,023 B", "1.5 KB", ... up to TB, in the interface language.
core::Message human_size(std::int64_t bytes);

}  // namespace bf::transfer
