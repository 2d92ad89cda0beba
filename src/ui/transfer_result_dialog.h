// The transfer result dialog: a short, truthful summary of a finished
// transfer run with links to its report, the reviewed plan's CSV and the
// journal, and the two ways on: the history (to undo) and a new
// comparison. It never changes a file; its links only open files with the
// desktop's default application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/message.h"
#include "transfer/transfer_execution.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/localized_tk.h"

namespace bf::ui {

// The counts of the "Summary" tab, in order.
struct ResultRow {
    core::Message what;
    std::int64_t files = 0;
};
std::vector<ResultRow> result_rows(const transfer::TransferResult& outcome);
core::Message result_heading(const transfer::TransferResult& outcome);
// The note under the counts: what to do next, and the first issue.
core::Message result_note(const transfer::TransferResult& outcome);

// What the owner offers after a transfer. Each runs after the dialog has
// closed.
struct ResultActions {
    // Until the history window exists: the owner's transfer history.
    std::function<void()> show_history;
    std::function<void()> start_scan;
};

struct ResultDialogOptions {
    // None: modal Tk dialogs over the result dialog.
    DialogService* dialogs = nullptr;
};

struct ResultDialogWidgets {
    Window window;
    Widget heading, intro;
    Notebook notebook;
    Widget summary_page, reports_page;
    Table counts;
    Widget note;
    std::vector<Widget> open_buttons;  // report, plan, journal: those with a path
    std::vector<std::shared_ptr<ElidedLabel>> paths;  // beside them
    Document report;
    Widget history, repeat, close;
};

class TransferResultDialog {
public:
    // Opens the dialog at once over `owner`; it keeps itself alive until
    // its window is destroyed. `full_report` is the detailed summary the
    // owner composes.
    TransferResultDialog(Ui& ui, const Widget& owner, const transfer::TransferResult& outcome,
                         const Text& full_report, ResultActions actions, ResultDialogOptions options = {});

    bool open() const;
    void close();
    const ResultDialogWidgets& widgets() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The main window's entry after a transfer run.
std::shared_ptr<TransferResultDialog> show_transfer_result(Ui& ui, const Widget& owner,
                                                           const transfer::TransferResult& outcome,
                                                           const Text& full_report, ResultActions actions,
                                                           ResultDialogOptions options = {});

}  // namespace bf::ui
