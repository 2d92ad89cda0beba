// The transfer plan dialog's thin Tk view: a modal window over the main
// window that walks the user through the three steps of a reviewed plan.
// Every rule lives in TransferPlanModel; this view builds the widgets,
// forwards the user's actions and shows the model's state.
//
// The dialog holds the plan through a shared pointer, so nothing the main
// window does while the dialog is open can free it. The plan is handed to
// `on_execute` once, only after the user confirmed it and the window has
// been destroyed; closing the window executes nothing.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "transfer/transfer_plan.h"
#include "ui/dialogs.h"
#include "ui/localized_tk.h"
#include "ui/transfer_plan_model.h"

namespace bf::ui {

using ExecutePlan = std::function<void(std::shared_ptr<transfer::TransferPlan>)>;

struct PlanDialogOptions {
    // None: modal Tk dialogs over the plan dialog.
    DialogService* dialogs = nullptr;
};

// The widgets, for tests that drive and read them.
struct PlanDialogWidgets {
    Window window;
    Widget heading, direction, source, purpose, note, scope;
    std::array<Widget, 3> steps;
    Widget hint, review;
    Widget list_page, search, select_safe, clear_marks, review_conflict, export_csv;
    Table table;
    Widget paging, show_more;
    Document details;
    Widget mark, set, open, view_note;
    Widget confirm_page, summary, warning;
    Table confirm_table;
    Widget table_note, save_plan;
    Widget counter, message, close, back, next, confirm;
};

class TransferPlanDialog {
public:
    // Opens the dialog at once, modal over `owner`. The dialog keeps itself
    // alive until its window is destroyed; this object is only a handle.
    TransferPlanDialog(Ui& ui, const Widget& owner, std::shared_ptr<transfer::TransferPlan> plan,
                       ExecutePlan on_execute, PlanDialogOptions options = {});

    bool open() const;
    // Closes without executing anything.
    void close();
    TransferPlanModel& model();
    const PlanDialogWidgets& widgets() const;
    // The table row of a plan item.
    static std::string row_id(std::size_t index);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The main window's entry: the plan dialog over `owner`.
std::shared_ptr<TransferPlanDialog> open_transfer_plan_dialog(Ui& ui, const Widget& owner,
                                                              std::shared_ptr<transfer::TransferPlan> plan,
                                                              ExecutePlan on_execute,
                                                              PlanDialogOptions options = {});

}  // namespace bf::ui
