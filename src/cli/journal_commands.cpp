/*
 * Lists transfer journals and undoes the transfer that one journal records. Listing only reads:
 * entries from the report folder go straight to a text or JSON writer. An undo first passes its
 * checks on the journal file, then runs under a signal watch with an optional progress line, and
 * afterwards opens the journal again to report the status it now holds. A damaged journal does not
 * stop a listing but becomes an entry of its own, with its problem in place of the counts.
 */
#include "cli/journal_commands.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/data_folder.h"
#include "cli/command_support.h"
#include "cli/interrupt_watch.h"
#include "cli/terminal_progress.h"
#include "compare/archive_core.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_journal.h"
#include "transfer/transfer_undo.h"

namespace bf::cli {
namespace {

namespace fs = std::filesystem;
using core::Message;
using core::msg;
using transfer::HistoryEntry;
using transfer::JournalSummary;
using transfer::UndoResult;

fs::path report_dir() {
    return app::DataFolder::of_user().reports();
}

// Any kind other than copy or mixed falls through to the last label, so a kind added to the enum
// would get that label until it has its own line here.
Message kind_label(transfer::TransferKind kind) {
    if (kind == transfer::TransferKind::copy) return msg("operation_history.label.cde00b19a4");
    if (kind == transfer::TransferKind::mixed) return msg("operation_history.label.91268f4f5d");
    return msg("operation_history.label.04120307c4");
}

// An interrupted journal's status reads "INTERRUPTED", whatever its writer
// had last recorded; "recorded_status" keeps that.
std::string_view shown_status(const HistoryEntry& entry) {
    // The result is a view: either of a constant or of the status text inside `entry`. It must not
    // be kept longer than the entry.
    if (entry.state == transfer::JournalState::interrupted) return transfer::session_status::INTERRUPTED;
    return entry.summary.status;
}

base::Json journal_json(const HistoryEntry& entry) {
    // A damaged entry leaves before its summary is read, so it has neither counts nor folders, and
    // its path comes from the entry itself. Readers of the JSON must look at "state" before they
    // use the other keys.
    if (entry.state == transfer::JournalState::damaged) {
        return {{"path", json_path(entry.path)},
                {"state", transfer::state_name(entry.state)},
                {"damaged", entry.problem.canonical()},
                {"damaged_text", core::render(entry.problem)}};
    }
    const JournalSummary& summary = entry.summary;
    return {{"path", json_path(summary.path)},
            {"created_at", summary.created_at},
            {"kind", transfer::kind_name(entry.kind)},
            {"state", transfer::state_name(entry.state)},
            {"status", shown_status(entry)},
            {"recorded_status", summary.status},
            {"planned", summary.planned},
            {"transferred", summary.transferred},
            {"undone", summary.undone},
            {"blocked", summary.blocked},
            {"prepared", summary.prepared},
            {"main_root", json_path(summary.main_root)},
            {"copy_root", json_path(summary.copy_root)}};
}

base::Json history_json(const std::vector<HistoryEntry>& entries) {
    base::Json journals = base::Json::array();
    for (const HistoryEntry& entry : entries) journals.push_back(journal_json(entry));
    // Damaged journals are reported inside "journals", each with its own problem text; the
    // "warnings" array is written empty.
    return {{"journals", journals}, {"warnings", base::Json::array()}};
}

void print_history(const std::vector<HistoryEntry>& entries) {
    // With no entries the loop below has nothing to do, so this line is the whole output.
    if (entries.empty()) print_line(msg("journal_commands.print_history.ffeb07848b"));
    for (const HistoryEntry& entry : entries) {
        if (entry.state == transfer::JournalState::damaged) {
            print_line(transfer::status_text(entry));
            // The path is written directly to the stream, not through a message, so it has to pass
            // through printable() here. The same holds for the path of a healthy entry below.
            std::cout << "  " << printable(entry.path.string()) << '\n';
            continue;
        }
        const JournalSummary& summary = entry.summary;
        print_line(msg("journal_commands.print_history.4615f0bc9c",
                       {core::display_timestamp(summary.created_at), kind_label(entry.kind),
                        transfer::status_text(entry), summary.planned, summary.transferred, summary.undone,
                        summary.blocked}));
        print_line(msg("journal_commands.print_history.66ac307e55", {summary.main_root, summary.copy_root}));
        std::cout << "  " << printable(summary.path.string()) << '\n';
    }
}

// `status` is passed in because the result does not carry it; run_undo_checked() reads it from the
// journal. "damaged" is null when the undo reported no damage.
base::Json undo_json(const UndoResult& result, const std::string& status) {
    return {{"journal", json_path(result.journal_path)},
            {"status", status},
            {"restored", result.restored},
            {"removed_extra", result.removed_extra},
            {"already_restored", result.already_restored},
            {"blocked", result.blocked},
            {"incomplete", result.incomplete},
            {"removed_directories", result.removed_directories},
            {"unreadable_rows", result.unreadable_rows},
            {"damaged", result.damage.empty() ? base::Json(nullptr) : base::Json(result.damage.canonical())},
            {"canceled", result.canceled},
            {"issues", json_messages(result.issues)},
            {"issues_text", json_rendered(result.issues)}};
}

void print_undo(const UndoResult& result, const std::string& status) {
    if (!result.damage.empty()) print_line(msg("transfer_journal.undo_transfer.5158f141cb", {result.damage}));
    print_line(msg("journal_commands.print_undo.3a38862124",
                   {result.restored, result.removed_extra, result.already_restored, result.blocked,
                    result.incomplete, result.removed_directories}));
    print_problems(result.issues);
    if (result.canceled) print_line(msg("journal_commands.print_undo.27eebb4038"));
    print_line(msg("transfer_command.print_result.9c709a9ba9", {result.journal_path}));
    print_line(msg("transfer_command.print_result.75dbcab224", {status}));
}

// The rows an undo goes through, for the progress line; each row it
// restores, removes or blocks reports once.
std::int64_t rows_to_undo(const fs::path& journal_path) {
    try {
        JournalSummary summary = transfer::TransferJournal(journal_path).summary();
        // Prepared rows count as work too, and undone rows are already finished. With 10
        // transferred, 2 prepared and 3 undone, 9 rows are left to go through.
        return summary.transferred + summary.prepared - summary.undone;
    } catch (const std::exception&) {
        return 0;  // a damaged journal: the undo says so itself
    }
}

// If undo_transfer() throws, the destructor of `progress` still removes the line before the error
// is printed.
UndoResult undo(const fs::path& journal_path, bool remove_empty_dirs, const core::CancelFlag& cancel) {
    TerminalProgress progress(STDERR_FILENO);
    transfer::UndoProgress on_progress;
    if (progress.active()) {
        core::ScanProgress snapshot;
        snapshot.stage = "undo";
        // Counted once, before the undo changes the journal, so the total stays fixed while rows
        // are completed. Without a terminal this extra read of the journal is skipped.
        snapshot.total = rows_to_undo(journal_path);
        // The callback owns its copy of `snapshot` and counts up in it, hence `mutable`. Each call
        // stands for one more finished row, and the row's message takes the place of the file
        // name.
        on_progress = [&progress, snapshot](const Message& line) mutable {
            ++snapshot.completed;
            snapshot.current_file = core::render(line);
            progress.show(snapshot);
        };
    }
    UndoResult result = transfer::undo_transfer(journal_path, cancel, on_progress, remove_empty_dirs);
    progress.clear();
    return result;
}

// A journal is an SQLite database: anything else is refused by its first
// bytes, before SQLite is asked to open it.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};

// A missing file is left to the journal's own error.
void require_journal_file(const fs::path& path) {
    std::error_code error;
    // symlink_status() does not follow links, so a link, like a folder or a missing path, leaves
    // here without the header test and goes on to the checks that follow. A file that cannot be
    // opened does the same below.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return;
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    std::string head(SQLITE_HEADER.size(), '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The number of bytes read is compared as well, so an empty file or one shorter than 16 bytes
    // is refused along with one that has other contents.
    if (file.gcount() != static_cast<std::streamsize>(head.size()) || head != SQLITE_HEADER) {
        throw CommandFailure("NotAJournal", msg("journal_commands.require_journal.307d1fd3ac", {path}),
                             EXIT_USAGE, path);
    }
}

int run_undo_checked(const CommandArguments& parsed) {
    const fs::path journal_path = parsed.positional.front();
    // Both checks come before the signal watch and before undo(), so a journal refused by an
    // exception ends the command with no file moved by it.
    require_journal_file(journal_path);
    transfer::require_trusted_journal(report_dir(), journal_path);
    core::CancelFlag cancel;
    InterruptWatch interrupt(cancel);
    // The watch above and this call must use the same flag: the watch took a copy of it, and a
    // request made on one copy has to be seen through the others.
    UndoResult result = undo(journal_path, parsed.has("--remove-empty-dirs"), cancel);
    // Read only now, because the undo may have changed the status that the journal records.
    const std::string status = transfer::TransferJournal(journal_path).session().status;
    if (parsed.has("--json")) {
        std::cout << base::dump_json_pretty(undo_json(result, status)) << '\n';
    } else {
        print_undo(result, status);
    }
    // The whole "or" chain is the condition of the choice. Five restored rows and one blocked row
    // give EXIT_PROBLEMS, while rows that were already restored do not count as a problem.
    return result.canceled || result.incomplete > 0 || result.blocked > 0 ? EXIT_PROBLEMS : EXIT_OK;
}

}  // namespace

int run_undo(const CommandArguments& parsed) {
    if (parsed.positional.size() != 1) throw ArgumentError(msg("journal_commands.run_undo.d193fda892"));
    return run_undo_checked(parsed);
}

// Damaged or interrupted journals in the list do not change the exit status; only an exception
// makes the command fail.
int run_history(const CommandArguments& parsed) {
    if (!parsed.positional.empty()) {
        throw ArgumentError(msg("journal_commands.run_history.5ba4f3761f", {parsed.positional.front()}));
    }
    std::vector<HistoryEntry> entries = transfer::history(report_dir());
    if (parsed.has("--json")) {
        std::cout << base::dump_json_pretty(history_json(entries)) << '\n';
    } else {
        print_history(entries);
    }
    return EXIT_OK;
}

}  // namespace bf::cli
