#include "journaled_transfer.h"

#include <system_error>

#include "compare/archive_core.h"
#include "core/cancel_flag.h"
#include "transfer/transfer_journal.h"
#include "transfer/verified_move.h"

namespace bf::testing {
namespace {

namespace fs = std::filesystem;
using namespace transfer;

void point(const JournaledTransfer& run, std::string_view name) {
    if (run.at_point) run.at_point(name);
}

std::string_view journal_state(TransferStatus status) {
    return status == TransferStatus::moved ? outcome::MOVED : outcome::COPIED_KEPT;
}

void transfer_one(const JournaledTransfer& run, TransferJournal& journal, const std::string& rel) {
    core::CancelFlag cancel;
    compare::Entry entry = compare::file_info(run.copy_root / rel, run.copy_root);
    std::int64_t id = journal.begin(entry, run.main_root / rel, hash_raw(entry.path, cancel), false);
    try {
        point(run, AFTER_BEGIN);
        std::string_view suffix = run.copy_only ? MAIN_SUFFIX : DEFAULT_SUFFIX;
        Target target = get_target(
            run.main_root, entry, [&](const fs::path& folder) { journal.directory_created(folder); }, suffix);
        journal.set_target(id, target.destination);
        PublishedHook hook = [&](const fs::path& dest) {
            point(run, BEFORE_PUBLISHED);
            journal.published(id, dest);
            point(run, AFTER_PUBLISHED);
        };
        TransferOutcome done = run.copy_only
                                   ? copy_verified_without_overwrite(entry, target.destination, cancel, hook)
                                   : move_without_overwrite(entry, target.destination, cancel, hook);
        journal.complete(id, journal_state(done.status), done.detail);
    } catch (const core::Error& error) {
        journal.error(id, error.message());
    } catch (const std::system_error& error) {
        journal.error(id, core::legacy_message(error.what()));
    }
}

}  // namespace

std::filesystem::path run_journaled_transfer(const JournaledTransfer& run) {
    transfer::TransferJournal journal = transfer::TransferJournal::create(
        run.report_dir, run.main_root, run.copy_root, static_cast<std::int64_t>(run.rels.size()));
    for (const std::string& rel : run.rels) transfer_one(run, journal, rel);
    point(run, BEFORE_FINISH);
    journal.finish(transfer::session_status::COMPLETED);
    return journal.path();
}

}  // namespace bf::testing
