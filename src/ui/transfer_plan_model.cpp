/*
 * Runs the three steps of reviewing a transfer plan and turns the plan into rows and texts that a
 * dialog can show. Actions change the shared plan or the view settings and then call refresh(),
 * which renews the plan's targets and rebuilds shown_, matching_ and current_. Selecting a single
 * item passes through toggle_quietly() and approve(), which ask about name and visual conflicts.
 * Around plan calls such as a refresh or a validation, the selected targets are recorded before
 * and compared after, and those now occupied on disk go into taken_targets_. confirm() combines
 * that record with the plan's validation and returns true only after the last question is answered
 * with yes.
 */
#include "ui/transfer_plan_model.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "base/unicode_text.h"
#include "compare/archive_core.h"
#include "ui/display_text.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;
using core::Message;
using core::msg;
using transfer::PlanItem;
using transfer::TransferPlan;

constexpr std::string_view HINT_1 = "transfer_plan_gui.show_step.610ae70a64";
constexpr std::string_view HINT_2 = "transfer_plan_gui.show_step.f6ddd64040";
constexpr std::string_view HINT_3 = "transfer_plan_gui.refresh_confirmation.71d1a9be24";
constexpr std::string_view STATUS_BLOCKED = "transfer_plan_gui.status.53ba89acf4";
constexpr std::string_view STATUS_DECISION = "transfer_plan_gui.status.2263bf9bec";
constexpr std::string_view STATUS_ALLOWED = "transfer_plan_gui.status.8713448697";
constexpr std::string_view STATUS_PLANNED = "transfer_plan_gui.status.1230280a97";
constexpr std::string_view STATUS_NOT_SELECTED = "transfer_plan_gui.status.d77dfdcd17";
constexpr std::string_view REVIEW_HEADER = "transfer_plan_gui.refresh.005aa87aa8";
constexpr std::string_view NO_CONFLICT = "transfer_plan_gui.refresh.9def35678c";
constexpr std::string_view COUNTER = "transfer_plan_gui.refresh.86e4916946";
constexpr std::string_view SHOWN = "transfer_plan_gui.refresh.971e658bee";
constexpr std::string_view MARK = "transfer_plan_gui.build.475c272819";
constexpr std::string_view ALLOW = "transfer_plan_gui.show_step.16f20b30ec";
constexpr std::string_view DETAIL_SOURCE = "transfer_plan_gui.details.879098c4ab";
constexpr std::string_view DETAIL_PURPOSE = "transfer_plan_gui.details.eb9424e56b";
constexpr std::string_view DETAIL_FOLDERS = "transfer_plan_gui.details.6e80934f49";
constexpr std::string_view EXISTING = "transfer_plan_gui.details.8efd5d74f7";
constexpr std::string_view DETAIL_NAMES = "transfer_plan_gui.details.9b0eeb0730";
constexpr std::string_view NO = "transfer_plan_gui.details.dc9337ff5b";
constexpr std::string_view DETAIL_SIMILAR = "transfer_plan_gui.details.784bf6b3dd";
constexpr std::string_view DETAIL_RELATED = "transfer_plan_gui.details.5d091b1a2f";
constexpr std::string_view DETAIL_MEMBERS = "transfer_plan_gui.details.584a26c5c6";
constexpr std::string_view DETAIL_CANDIDATES = "transfer_plan_gui.details.3eb7454d34";
constexpr std::string_view DETAIL_CONDITION = "transfer_plan_gui.details.df35695424";
constexpr std::string_view SUMMARY = "transfer_plan_gui.refresh_confirmation.a1ffb64e2b";
constexpr std::string_view OPERATION_COPY = "transfer_plan_gui.refresh_confirmation.1ecddf40bf";
constexpr std::string_view OPERATION_MOVE = "transfer_plan_gui.refresh_confirmation.af45ec8c56";
constexpr std::string_view WARN_CONSENT = "transfer_plan_gui.refresh_confirmation.effcf6fb25";
constexpr std::string_view WARN_BUNDLES = "transfer_plan_gui.refresh_confirmation.4733b9af63";
constexpr std::string_view WARN_ISSUES = "transfer_plan_gui.refresh_confirmation.d2f443038e";
constexpr std::string_view WARN_NOTHING = "transfer_plan_gui.refresh_confirmation.9027f9c069";
constexpr std::string_view WARN_ALWAYS = "transfer_plan_gui.refresh_confirmation.0156daf968";
constexpr std::string_view NAME_ALLOWED = "transfer_plan_gui.refresh_confirmation.d06ab25822";
constexpr std::string_view SIMILARITY_ALLOWED = "transfer_plan_gui.refresh_confirmation.18354c8c28";
constexpr std::string_view WITHOUT_CONFLICT = "transfer_plan_gui.refresh_confirmation.044006da25";
constexpr std::string_view TABLE_NOTE = "transfer_plan_gui.refresh_confirmation.3b412acf8a";
constexpr std::string_view CONFIRM_BEGIN = "transfer_plan_gui.build.d91ed4e577";
constexpr std::string_view CONFIRM_COPYING = "transfer_plan_gui.refresh_confirmation.8ea1ef8126";
constexpr std::string_view CONFIRM_TRANSFER = "transfer_plan_gui.refresh_confirmation.a20e65b45a";
constexpr std::string_view FILE_LOCKED = "transfer_plan_gui.toggle.c26e9f58d7";
constexpr std::string_view NEEDS_STEP_2 = "transfer_plan_gui.toggle.a90dd2a97c";
constexpr std::string_view CHECK_CONFLICT = "transfer_plan_gui.toggle.5efc75bdb7";
constexpr std::string_view NAME_CONFLICT = "transfer_plan_gui.toggle.09f0612ed3";
constexpr std::string_view NAME_EXISTS = "transfer_plan_gui.toggle.7c5b94e87f";
constexpr std::string_view ADD_SEPARATE = "transfer_plan_gui.toggle.07850a3650";
constexpr std::string_view SIMILAR_TITLE = "transfer_plan_gui.toggle.f86fbefd5e";
constexpr std::string_view SIMILAR_FOUND = "transfer_plan_gui.toggle.659025116c";
constexpr std::string_view ADD_VERSION = "transfer_plan_gui.toggle.b9dd7fb4e7";
constexpr std::string_view RELATED_TITLE = "transfer_plan_gui.toggle_set.08dff282db";
constexpr std::string_view NO_GROUP = "transfer_plan_gui.toggle_set.e96c9a98d1";
constexpr std::string_view SET_INCOMPLETE_TITLE = "transfer_plan_gui.toggle_set.341923ce1d";
constexpr std::string_view SET_CANCELLED = "transfer_plan_gui.toggle_set.26320d468a";
constexpr std::string_view FILE_TITLE = "transfer_plan_gui.open_file.f242456b22";
constexpr std::string_view OPEN_FAILED = "transfer_plan_gui.open_file.586acd0aec";
constexpr std::string_view EXPORT_CSV = "transfer_plan_gui.build.7886cca4d3";
constexpr std::string_view CSV_FILES = "transfer_plan_gui.export_csv.1c76aa6dec";
constexpr std::string_view PLAN_SAVED = "transfer_plan_gui.export_csv.ccfb7c5318";
constexpr std::string_view CSV_TITLE = "transfer_plan_gui.export_csv.eb6b42f54c";
constexpr std::string_view MARK_ONE = "transfer_plan_gui.confirm.a1916de472";
constexpr std::string_view NOTHING_TITLE = "transfer_plan_gui.confirm.8777c84cdd";
constexpr std::string_view OUT_OF_DATE = "transfer_plan_gui.confirm.f946e6b220";
constexpr std::string_view INCOMPLETE_TITLE = "transfer_plan_gui.confirm.65829862e1";
constexpr std::string_view INCOMPLETE_INTRO = "transfer_plan_gui.confirm.9026dd3d23";
constexpr std::string_view INCOMPLETE_LINE = "transfer_plan_gui.confirm.f1f44b0249";
constexpr std::string_view INCOMPLETE_QUESTION = "transfer_plan_gui.confirm.3559207f70";
constexpr std::string_view LAST_TITLE = "transfer_plan_gui.confirm.fb921ce49a";
constexpr std::string_view LAST_COUNT = "transfer_plan_gui.confirm.fe909bf054";
constexpr std::string_view LAST_VOLUME = "transfer_plan_gui.confirm.be46364bfb";
constexpr std::string_view LAST_QUESTION = "transfer_plan_gui.confirm.36654f19c0";

// The plan's own wording for a target that is no longer free.
constexpr std::string_view DESTINATION_OCCUPIED = "transfer_plan.validate.f045733dca";

// These four limits cut the lists in questions and warnings: of 12 name conflicts, the question
// lists the first 8. details() does not use them and lists everything.
constexpr std::size_t NAME_CONFLICTS_SHOWN = 8;
constexpr std::size_t VISUAL_MATCHES_SHOWN = 6;
constexpr std::size_t PROBLEMS_SHOWN = 10;
constexpr std::size_t INCOMPLETE_SETS_SHOWN = 8;
constexpr std::string_view CHECKED = "\u2611";
constexpr std::string_view UNCHECKED = "\u2610";
constexpr std::string_view PLAN_FILE_NAME = "Brindlefold_transfer_plan.csv";


// Puts the separator only between names, so an empty list gives an empty string. A caller that
// wants the whole list passes its size as the limit; names cut off by a smaller limit leave no
// trace in the text.
std::string joined_paths(const std::vector<std::string>& paths, std::size_t limit,
                         std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < std::min(limit, paths.size()); ++index) {
        if (index > 0) text += separator;
        text += shown_name(paths[index]);
    }
    return text;
}

std::string visual_lines(const std::vector<compare::SimilarFile>& matches, std::size_t limit,
                         std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < std::min(limit, matches.size()); ++index) {
        if (index > 0) text += separator;
        text += shown_name(matches[index].path) + " (" + std::to_string(matches[index].distance) + ")";
    }
    return text;
}

// The folders on the way to the target that do not exist yet, outermost
// first.
std::vector<std::string> missing_folders(const fs::path& root, const fs::path& target) {
    std::vector<std::string> missing;
    fs::path folder = root;
    // Rebuilds the path one folder at a time from the root. For root /dst and target
    // /dst/2020/05/a.jpg the parts are 2020 and 05, so /dst/2020 is checked first and /dst/2020/05
    // second.
    for (const fs::path& part : target.parent_path().lexically_relative(root)) {
        // A target directly in the root has "." as its relative parent, which is not a folder to
        // create.
        if (part == ".") continue;
        folder /= part;
        std::error_code error;
        // symlink_status() looks at the link itself, so a link whose own target is gone still
        // counts as existing. The error_code overload reports a failed lookup without throwing.
        if (!fs::exists(fs::symlink_status(folder, error))) missing.push_back(shown_name(folder.string()));
    }
    return missing;
}

// The format is nothing but the placeholder, so the exception passed as its value makes up the
// whole message.
Message failure_text(const std::exception& error) {
    return core::literal("{value_0}", {core::MessageValue(error)});
}

}  // namespace

// The plan must not be null, because show_step() calls refresh(), which reads the items before the
// constructor returns. This first refresh also supplies the initial rows and the current item.
TransferPlanModel::TransferPlanModel(std::shared_ptr<TransferPlan> plan, DialogService& dialogs)
    : plan_(std::move(plan)), dialogs_(dialogs) {
    show_step(PlanStep::missing);
}

void TransferPlanModel::show_step(PlanStep step) {
    step_ = step;
    search_.clear();
    limit_ = PLAN_PAGE;
    // Cleared before refresh(), which may write a new message when the targets cannot be renewed.
    // In the other order that failure would be wiped out.
    message_ = Message();
    refresh();
}

// The steps do not wrap around: next() does nothing on the confirmation step, and back() does
// nothing on the first. Moving on needs no selection; confirm() checks for one later.
void TransferPlanModel::next() {
    if (step_ == PlanStep::missing)
        show_step(PlanStep::conflicts);
    else if (step_ == PlanStep::conflicts)
        show_step(PlanStep::confirmation);
}

void TransferPlanModel::back() {
    if (step_ == PlanStep::confirmation)
        show_step(PlanStep::conflicts);
    else if (step_ == PlanStep::conflicts)
        show_step(PlanStep::missing);
}

void TransferPlanModel::set_search(std::string text) {
    search_ = std::move(text);
    // A new search starts with one page again, even if show_more() had raised the limit.
    limit_ = PLAN_PAGE;
    refresh();
}

// Extends the list instead of turning a page. With 1500 matches, shown_ holds 600 indexes, then
// 1200, then 1500, since refresh() rebuilds it from the start with the higher limit.
void TransferPlanModel::show_more() {
    limit_ += PLAN_PAGE;
    refresh();
}

// An index past the end is ignored and the old current item stays. An item outside the shown rows
// is accepted here, but the next refresh() replaces it with the first shown row.
void TransferPlanModel::set_current(std::size_t index) {
    if (index < plan_->items.size()) current_ = index;
}

// A failed refresh (no free numbered name left) is shown on the message
// line; the plan keeps its previous targets.
bool TransferPlanModel::refresh_destinations() {
    try {
        // The targets are copied before the call because the plan changes target_path in place. If
        // the call throws, the comparison is skipped too.
        const auto before = selected_targets();
        plan_->refresh_destinations();
        note_taken_targets(before);
        return true;
    } catch (const std::exception& error) {
        message_ = failure_text(error);
        return false;
    }
}

// The key is the index in the plan's items, so a snapshot is only good while no item is added,
// removed or reordered. The same holds for taken_targets_.
std::map<std::size_t, fs::path> TransferPlanModel::selected_targets() const {
    std::map<std::size_t, fs::path> targets;
    for (std::size_t index = 0; index < plan_->items.size(); ++index) {
        if (plan_->items[index].selected) targets.emplace(index, plan_->items[index].target_path);
    }
    return targets;
}

void TransferPlanModel::note_taken_targets(const std::map<std::size_t, fs::path>& before) {
    for (const auto& [index, target] : before) {
        std::error_code error;
        // Both conditions are needed. A changed target alone may come from a shift within the
        // plan; only if something now exists at the old path has the disk taken it.
        if (plan_->items[index].target_path != target && fs::exists(fs::symlink_status(target, error))) {
            // emplace() leaves an existing entry alone, so after several moves the map still holds
            // the first target that was lost.
            taken_targets_.emplace(index, target);
        }
    }
}

// The search text must arrive already case-folded, as refresh() prepares it once per rebuild;
// folding only one side would miss matches. A blocking reason is searched in its canonical and its
// rendered form, so either wording finds the item.
bool TransferPlanModel::matches_search(const PlanItem& item, const std::string& folded) const {
    if (folded.empty()) return true;
    const auto contains = [&](std::string_view text) {
        return base::case_fold(text).find(folded) != std::string::npos;
    };
    return contains(item.entry.rel) || contains(relative_target(item)) ||
           contains(item.blocked.canonical()) || contains(core::render(item.blocked));
}

void TransferPlanModel::refresh() {
    // Comes first because the search below also looks at the targets. The result is not needed:
    // after a failure the list is still built, and message_ holds the error.
    refresh_destinations();
    shown_.clear();
    matching_ = 0;
    const std::string folded = base::case_fold(search_);
    for (std::size_t index = 0; index < plan_->items.size(); ++index) {
        const PlanItem& item = plan_->items[index];
        // Only the conflicts step narrows the plan; on the other steps every item can match the
        // search.
        if (step_ == PlanStep::conflicts && !transfer::is_conflict(item)) continue;
        if (!matches_search(item, folded)) continue;
        // Counted before the page limit applies: with 700 matches and a limit of 600, matching_ is
        // 700 and shown_ holds 600, and rows_hidden() compares the two.
        ++matching_;
        if (shown_.size() < limit_) shown_.push_back(index);
    }
    // The current item survives a rebuild as long as it is still among the shown rows. Otherwise
    // the first shown row takes over, or none if the list is empty.
    if (!current_ || std::find(shown_.begin(), shown_.end(), *current_) == shown_.end()) {
        current_ = shown_.empty() ? std::nullopt : std::optional<std::size_t>(shown_.front());
    }
}

// The path is worked out from the text alone, so the target need not exist yet. generic_string()
// gives forward slashes on every platform.
std::string TransferPlanModel::relative_target(const PlanItem& item) const {
    return shown_name(item.target_path.lexically_relative(plan_->dest_root).generic_string());
}

// The first match wins, so the order matters. A blocked item reads as blocked even when selected,
// and a selected conflict reaches the third line only when it needs no further approval.
Message TransferPlanModel::status(const PlanItem& item) const {
    if (!item.blocked.empty()) return msg(STATUS_BLOCKED);
    if (item.needs_approval()) return msg(STATUS_DECISION);
    if (item.selected && transfer::is_conflict(item)) return msg(STATUS_ALLOWED);
    if (item.selected) return msg(STATUS_PLANNED);
    return msg(STATUS_NOT_SELECTED);
}

// Takes an index in the plan's items, not a position in shown_. at() throws std::out_of_range for
// an index beyond the plan.
PlanRow TransferPlanModel::row(std::size_t index) const {
    const PlanItem& item = plan_->items.at(index);
    return {index,
            item.selected,
            shown_name(item.entry.rel),
            relative_target(item),
            core::display_number(item.entry.size),
            status(item)};
}

Message TransferPlanModel::hint() const {
    switch (step_) {
        case PlanStep::missing:
            return msg(HINT_1);
        case PlanStep::conflicts:
            return msg(HINT_2);
        case PlanStep::confirmation:
            return msg(HINT_3);
    }
    // Reached only if step_ holds none of the three enumerators, since each case returns.
    return Message();
}

Message TransferPlanModel::review_header() const {
    const transfer::ReviewCounts counts = transfer::review_counts(*plan_);
    return msg(REVIEW_HEADER, {counts.candidates, counts.conflicts, counts.selected,
                               transfer::human_size(counts.selected_bytes)});
}

Message TransferPlanModel::message() const {
    // An empty list means that there are no conflicts only while no search narrows it; with a
    // search it just means no hits. A pending message, such as a failed refresh, takes precedence.
    if (step_ == PlanStep::conflicts && matching_ == 0 && search_.empty() && message_.empty()) {
        return msg(NO_CONFLICT);
    }
    return message_;
}

// Covers the whole plan whatever the step and the search, unlike paging(), which counts the rows
// of the current view.
Message TransferPlanModel::counter() const {
    return msg(COUNTER, {plan_->selected().size(), plan_->items.size(), plan_->total_bytes()});
}

Message TransferPlanModel::paging() const {
    return msg(SHOWN, {shown_.size(), matching_});
}

Message TransferPlanModel::mark_label() const {
    return msg(step_ == PlanStep::conflicts ? ALLOW : MARK);
}

Message TransferPlanModel::details() const {
    if (!current_) return Message();
    const PlanItem& item = plan_->items[*current_];
    // Looked up on disk at each call, so a folder created in the meantime drops out of the list.
    const std::vector<std::string> folders = missing_folders(plan_->dest_root, item.target_path);
    const std::vector<std::string> conflicts = item.name_conflicts();
    const Message none = msg(NO);
    Message text =
        msg(DETAIL_SOURCE, {shown_name(item.entry.path.string())}) + "\n" +
        msg(DETAIL_PURPOSE, {shown_name(item.target_path.string())}) + "\n" +
        msg(DETAIL_FOLDERS,
            {folders.empty() ? msg(EXISTING) : core::literal(joined_paths(folders, folders.size(), ", "))}) +
        "\n" +
        msg(DETAIL_NAMES,
            {conflicts.empty() ? none : core::literal(joined_paths(conflicts, conflicts.size(), ", "))}) +
        "\n" +
        msg(DETAIL_SIMILAR,
            {item.visual_matches.empty()
                 ? none
                 : core::literal(visual_lines(item.visual_matches, item.visual_matches.size(), ", "))}) +
        "\n";
    // An item without a linked_id belongs to no set, so the lines about the set are left out.
    if (!item.linked_id.empty()) {
        text += msg(DETAIL_RELATED, {item.linked_kind}) + "\n" +
                msg(DETAIL_MEMBERS, {joined_paths(item.linked_members, item.linked_members.size(), ", ")}) +
                "\n" + msg(DETAIL_CANDIDATES, {plan_->linked_items(item).size()}) + "\n";
    }
    Message condition = status(item);
    // A blocked item gets its reason after the status, separated by a colon.
    if (!item.blocked.empty()) condition += ": " + item.blocked;
    return text + msg(DETAIL_CONDITION, {condition});
}

// A reversed plan is described as copying, any other as moving. confirm_label() makes the same
// choice, so the two must be changed together.
Message TransferPlanModel::confirmation_summary() const {
    const transfer::ReviewCounts counts = transfer::review_counts(*plan_);
    return msg(SUMMARY, {msg(plan_->reverse() ? OPERATION_COPY : OPERATION_MOVE), counts.selected,
                         counts.candidates, transfer::human_size(counts.selected_bytes),
                         shown_name(plan_->source_root.string()), shown_name(plan_->dest_root.string()),
                         counts.excluded, counts.blocked, counts.selected_with_consent});
}

// Adds each warning that applies, in a fixed order, and the last one without a condition, so there
// is at least one part. With 2 items awaiting consent, something selected and neither incomplete
// bundles nor issues, the text has two parts.
Message TransferPlanModel::confirmation_warning() const {
    const transfer::ReviewCounts counts = transfer::review_counts(*plan_);
    std::vector<core::MessageValue> parts;
    if (counts.awaiting_consent > 0) parts.emplace_back(msg(WARN_CONSENT, {counts.awaiting_consent}));
    if (counts.incomplete_bundles > 0) parts.emplace_back(msg(WARN_BUNDLES, {counts.incomplete_bundles}));
    if (!plan_->issues.empty()) parts.emplace_back(msg(WARN_ISSUES));
    if (counts.selected == 0) parts.emplace_back(msg(WARN_NOTHING));
    parts.emplace_back(msg(WARN_ALWAYS));
    return core::join_messages(" ", std::move(parts));
}

std::vector<ConfirmationRow> TransferPlanModel::confirmation_rows() const {
    std::vector<ConfirmationRow> rows;
    for (const PlanItem* item : plan_->selected()) {
        // Stops at 600 rows; confirmation_table_note() gives the shown and the full number.
        if (rows.size() == PLAN_PAGE) break;
        std::vector<core::MessageValue> permits;
        // An approval is listed only if it is both needed and given, so one whose conflict has
        // gone does not appear. An item with both gets two entries joined by a comma, and one with
        // neither gets the no-conflict text.
        if (item->needs_name_approval() && item->approved_name) permits.emplace_back(msg(NAME_ALLOWED));
        if (item->needs_visual_approval() && item->approved_visual)
            permits.emplace_back(msg(SIMILARITY_ALLOWED));
        rows.push_back(
            {shown_name(item->entry.rel), relative_target(*item), core::display_number(item->entry.size),
             permits.empty() ? msg(WITHOUT_CONFLICT) : core::join_messages(", ", std::move(permits))});
    }
    return rows;
}

Message TransferPlanModel::confirmation_table_note() const {
    const std::size_t selected = plan_->selected().size();
    // With 900 items selected the note gets 600 and 900; with 20 it gets 20 twice.
    return msg(TABLE_NOTE, {std::min(selected, PLAN_PAGE), selected});
}

// Before the last step confirm() only leads there, so the button has a different label until then.
Message TransferPlanModel::confirm_label() const {
    if (step_ != PlanStep::confirmation) return msg(CONFIRM_BEGIN);
    return msg(plan_->reverse() ? CONFIRM_COPYING : CONFIRM_TRANSFER);
}

// Looks at the plan and not at the step: the result is false on every step while nothing is
// selected or the plan lists issues.
bool TransferPlanModel::confirm_enabled() const {
    return !plan_->selected().empty() && plan_->issues.empty();
}

void TransferPlanModel::toggle(std::size_t index) {
    toggle_quietly(index);
    // Runs even after a refusal, because the attempt may already have renewed targets or recorded
    // an approval that changes the rows.
    refresh();
}

// Returns whether the item ends selected.
bool TransferPlanModel::toggle_quietly(std::size_t index) {
    // Quiet only in that it does not rebuild the list, so toggle_set() can call it for several
    // members and refresh once. Its warnings and questions still appear.
    const PlanItem& item = plan_->items.at(index);
    if (item.selected) {
        plan_->deselect(index);
        // A deselected item has no reviewed target any more, so an earlier loss must not hold up
        // the confirmation.
        taken_targets_.erase(index);
        return false;
    }
    if (!item.blocked.empty()) {
        dialogs_.show_warning(msg(FILE_LOCKED), item.blocked);
        return false;
    }
    // The first step gives no approvals and sends the user on to the conflicts step; on the other
    // steps the same call continues to approve().
    if (step_ == PlanStep::missing && item.needs_approval()) {
        dialogs_.show_warning(msg(CHECK_CONFLICT), msg(NEEDS_STEP_2));
        return false;
    }
    // The plan is renewed first, so that the questions in approve() rest on its latest state. If
    // that fails, no question is asked and the item stays unselected.
    if (!refresh_destinations() || !approve(index)) return false;
    plan_->select(index);
    // The review starts afresh with this selection, so a target lost earlier no longer counts
    // against the item.
    taken_targets_.erase(index);
    return true;
}

// Asks for the approvals the item still lacks, default No; a name
// approval covers exactly the same-named files it has now.
bool TransferPlanModel::approve(std::size_t index) {
    const PlanItem& item = plan_->items[index];
    // An approval already given is not asked for again. A refusal returns false at once, and
    // toggle_quietly() then never reaches select().
    if (item.needs_name_approval() && !item.approved_name) {
        const Message question = msg(NAME_EXISTS) + "\n" +
                                 joined_paths(item.name_conflicts(), NAME_CONFLICTS_SHOWN, "\n") + "\n\n" +
                                 shown_name(item.entry.path.string()) + "\n\n" + msg(ADD_SEPARATE);
        if (!dialogs_.ask_yes_no(msg(NAME_CONFLICT), question)) return false;
        // Approving a name may give other selected items new targets, so the call is wrapped like
        // a refresh. The item itself is missing from the snapshot, as it is not selected yet.
        const auto before = selected_targets();
        plan_->approve_name(index);
        note_taken_targets(before);
    }
    if (item.needs_visual_approval() && !item.approved_visual) {
        const Message question = msg(SIMILAR_FOUND) + "\n" +
                                 visual_lines(item.visual_matches, VISUAL_MATCHES_SHOWN, "\n") + "\n\n" +
                                 msg(ADD_VERSION);
        if (!dialogs_.ask_yes_no(msg(SIMILAR_TITLE), question)) return false;
        plan_->approve_visual(index);
    }
    return true;
}

// Never deselects anything; a name already chosen in this pass (or
// selected before) is left to the conflict step.
void TransferPlanModel::select_safe() {
    // Holds the name keys of items found selected or chosen so far in this pass. For a.jpg, b.jpg
    // and a.jpg, all unselected and without other conflicts, the first two are selected and the
    // third is skipped, unless its name has been approved.
    std::set<std::string> names;
    for (std::size_t index = 0; index < plan_->items.size(); ++index) {
        const PlanItem& item = plan_->items[index];
        const std::string name = transfer::plan_name_key(item.entry.name());
        if (item.selected) {
            names.insert(name);
            continue;
        }
        const bool unapproved_visual = item.needs_visual_approval() && !item.approved_visual;
        const bool unapproved_name = !item.existing_names.empty() && !item.approved_name;
        const bool repeated_name = names.contains(name) && !item.approved_name;
        // Skips without a word, where toggle() would warn or ask.
        if (!item.blocked.empty() || unapproved_visual || unapproved_name || repeated_name) continue;
        plan_->select(index);
        names.insert(name);
    }
    refresh();
}

void TransferPlanModel::clear_marks() {
    // Goes over the whole plan, so items hidden by the search, the page limit or the step lose
    // their mark too.
    for (std::size_t index = 0; index < plan_->items.size(); ++index) plan_->deselect(index);
    refresh();
}

// A set is selected whole or not at all: when any member cannot be
// selected, every member gets back the selection it had.
void TransferPlanModel::toggle_set() {
    if (!current_) return;
    const PlanItem& item = plan_->items[*current_];
    const auto group = plan_->linked_groups.find(item.linked_id);
    // A set needs at least two members. The iterator is compared with end() before group->second
    // is read, which is valid only if the group was found.
    if (item.linked_id.empty() || group == plan_->linked_groups.end() || group->second.size() < 2) {
        dialogs_.show_info(msg(RELATED_TITLE), msg(NO_GROUP));
        return;
    }
    // A copy, so that the loops do not depend on the plan's own group while the calls below change
    // the plan.
    const std::vector<std::size_t> members = group->second;
    const auto selected = [this](std::size_t index) { return plan_->items[index].selected; };
    // Only a fully selected set is cleared. If one of three members is selected, the other two are
    // added instead.
    if (std::all_of(members.begin(), members.end(), selected)) {
        for (std::size_t index : members) plan_->deselect(index);
    } else {
        std::map<std::size_t, bool> before;
        for (std::size_t index : members) before[index] = selected(index);
        for (std::size_t index : members) {
            // The check is needed because toggle_quietly() flips the state and would deselect a
            // member that is already selected. Its result is ignored; the test after the loop
            // judges the set as a whole.
            if (!selected(index)) toggle_quietly(index);
        }
        if (!std::all_of(members.begin(), members.end(), selected)) {
            // Writes the flags straight back, so undoing the attempt asks no further questions.
            for (const auto& [index, was] : before) plan_->items[index].selected = was;
            dialogs_.show_warning(msg(SET_INCOMPLETE_TITLE), msg(SET_CANCELLED));
        }
    }
    refresh();
}

void TransferPlanModel::open_current() {
    if (!current_) return;
    // Opens the source file, since the target is only planned.
    const fs::path& path = plan_->items[*current_].entry.path;
    if (!dialogs_.open_with_default_app(path)) {
        dialogs_.show_error(msg(FILE_TITLE), msg(OPEN_FAILED, {shown_name(path.string())}));
    }
}

void TransferPlanModel::export_csv() {
    SaveFileRequest request;
    request.title = msg(EXPORT_CSV);
    request.initial_name = std::string(PLAN_FILE_NAME);
    request.types = {{msg(CSV_FILES), {"*.csv"}}};
    request.default_extension = ".csv";
    const std::optional<fs::path> path = dialogs_.save_file(request);
    // Cancelling the save dialog leaves the plan, the message and the list as they were.
    if (!path) return;
    try {
        // The export is wrapped like a refresh, in case the plan moves targets while writing.
        const auto before = selected_targets();
        plan_->export_csv(*path);
        note_taken_targets(before);
        // The refresh() below keeps this message unless renewing the targets fails; then the
        // failure replaces it.
        message_ = msg(PLAN_SAVED, {shown_name(path->string())});
    } catch (const std::exception& error) {
        dialogs_.show_error(msg(CSV_TITLE), failure_text(error));
    }
    refresh();
}

bool TransferPlanModel::confirm() {
    if (step_ != PlanStep::confirmation) {
        show_step(PlanStep::confirmation);
        return false;
    }
    // Must come before the final question, because confirm_last() reads the first selected item.
    if (plan_->selected().empty()) {
        dialogs_.show_warning(msg(NOTHING_TITLE), msg(MARK_ONE));
        return false;
    }
    // The local variable hides the method of the same name, hence the this->.
    std::vector<Message> problems = this->problems();
    // The validation may have moved targets, so the rows are brought up to date whether or not the
    // confirmation goes on.
    refresh();
    if (!problems.empty()) {
        problems.resize(std::min(problems.size(), PROBLEMS_SHOWN));
        dialogs_.show_warning(msg(OUT_OF_DATE),
                              core::join_messages("\n", {problems.begin(), problems.end()}));
        return false;
    }
    // The last question comes only if incomplete sets were accepted or there are none. No transfer
    // starts here; the caller acts on the result.
    return confirm_incomplete_sets() && confirm_last();
}

// The plan's own validation, and every selected item whose reviewed
// target was taken while the dialog was open.
std::vector<Message> TransferPlanModel::problems() {
    std::vector<Message> problems;
    try {
        const auto before = selected_targets();
        // If this throws, the catch adds the error to the list, so a validation that could not
        // finish refuses the confirmation instead of passing as free of problems.
        problems = plan_->validate();
        note_taken_targets(before);
    } catch (const std::exception& error) {
        problems.push_back(failure_text(error));
    }
    // An entry stays until toggle_quietly() deselects or selects the item, so repeating confirm()
    // reports it again. Items no longer selected are passed over.
    for (const auto& [index, target] : taken_targets_) {
        const PlanItem& item = plan_->items[index];
        if (item.selected) problems.push_back(shown_name(item.entry.rel) + ": " + msg(DESTINATION_OCCUPIED));
    }
    return problems;
}

bool TransferPlanModel::confirm_incomplete_sets() {
    const auto groups = plan_->incomplete_linked_groups();
    // With no incomplete set there is nothing to ask, which counts as agreement.
    if (groups.empty()) return true;
    std::vector<core::MessageValue> lines;
    for (std::size_t index = 0; index < std::min(groups.size(), INCOMPLETE_SETS_SHOWN); ++index) {
        lines.emplace_back(
            msg(INCOMPLETE_LINE, {groups[index].kind, groups[index].selected, groups[index].members}));
    }
    const Message question =
        msg(INCOMPLETE_INTRO) + core::join_messages("\n", std::move(lines)) + msg(INCOMPLETE_QUESTION);
    return dialogs_.ask_yes_no(msg(INCOMPLETE_TITLE), question);
}

bool TransferPlanModel::confirm_last() {
    const std::vector<const PlanItem*> selected = plan_->selected();
    // The count and volume cover the whole selection, but only the first item is shown with its
    // source and target, as an example.
    const Message question = msg(LAST_COUNT, {selected.size()}) + "\n" +
                             msg(LAST_VOLUME, {plan_->total_bytes()}) + "\n\n" +
                             shown_name(selected.front()->entry.path.string()) + "\n\u2192 " +
                             shown_name(selected.front()->target_path.string()) + "\n\n" + msg(LAST_QUESTION);
    return dialogs_.ask_yes_no(msg(LAST_TITLE), question);
}

}  // namespace bf::ui
