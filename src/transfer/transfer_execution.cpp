#include "transfer/transfer_execution.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/csv_writer.h"
#include "base/sha256.h"
#include "compare/content_matcher.h"
#include "compare/hash_cache.h"
#include "compare/job_policy.h"
#include "platform/file_stat.h"
#include "compare/tree_walk.h"
#include "transfer/file_handles.h"
#include "transfer/transfer_journal.h"
#include "transfer/transfer_plan.h"
#include "transfer/verified_move.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using compare::Entry;
using core::Message;
using core::msg;

constexpr std::int64_t PROGRESS_EVERY = 25;
constexpr std::string_view REPORT_LABEL = "transfer";

// The result column of the report; the journal state of the same file is
// given where the row is written.
enum class RowKind {
    moved,
    copied_kept,
    already_present,
    skipped_visual,
    skipped_name,
    skipped_new_conflict,
    blocked,
    not_selected,
    error_left
};

Message row_text(RowKind kind) {
    switch (kind) {
        case RowKind::moved:
            return msg("archive_core.transfer_new.34e92fe21b");
        case RowKind::copied_kept:
            return msg("archive_core.transfer_new.2b9d34252d");
        case RowKind::already_present:
            return msg("archive_core.transfer_new.2904302ce5");
        case RowKind::skipped_visual:
            return msg("archive_core.transfer_new.a41b872305");
        case RowKind::skipped_name:
            return msg("archive_core.transfer_new.f1454f7f38");
        case RowKind::skipped_new_conflict:
            return msg("archive_core.transfer_new.03a1f6190f");
        case RowKind::blocked:
            return msg("transfer_plan.export_csv.78157ae0c5");
        case RowKind::not_selected:
            return msg("transfer_plan.export_csv.d77dfdcd17");
        case RowKind::error_left:
            break;
    }
    return msg("archive_core.transfer_new.5e99163878");
}

std::vector<base::CsvCell> header_row(bool reverse) {
    const char* source =
        reverse ? "archive_compare_gui.refresh_rows.6112c7c052" : "archive_compare_gui.build.9ed0a6da4b";
    const char* target = reverse ? "archive_core.transfer_new.e0f7b8e4bb" : "archive_core.labels.8038246bbe";
    return {msg("archive_compare_gui.build.4997a5143d").canonical(), msg(source).canonical(),
            msg(target).canonical(), msg("archive_compare_gui.build.6eb031176c").canonical(),
            msg("archive_core.labels.0fefbd67d8").canonical()};
}

// The failures that concern one file; anything else (a refused job, a
// journal that cannot be written) ends the run.
bool is_file_failure(const std::exception& error) {
    return dynamic_cast<const compare::ChangedFile*>(&error) || dynamic_cast<const AlreadyExists*>(&error) ||
           dynamic_cast<const UnsafePath*>(&error) || dynamic_cast<const TransferFailed*>(&error) ||
           dynamic_cast<const compare::NotRegularFile*>(&error) ||
           dynamic_cast<const RowNotPrepared*>(&error) || dynamic_cast<const std::system_error*>(&error);
}

Message failure_text(const std::exception& error) {
    if (const auto* known = dynamic_cast<const core::Error*>(&error)) return known->message();
    return core::legacy_message(error.what());
}

// Whether something, even a dangling link, holds the name. A folder that
// cannot be inspected counts as taken.
bool name_taken(const fs::path& path) {
    try {
        platform::stat_nofollow(path);  // at any depth, through its folders
        return true;
    } catch (const std::system_error& error) {
        return error.code() != std::errc::no_such_file_or_directory && error.code() != std::errc::not_a_directory;
    }
}

// get_target keeps the planned name when it is free and otherwise takes the
// first free suffixed name. The approved target is still the one it will
// take when it is free and, for a suffixed target, the planned name is
// still taken. A lower suffix number freed in the meantime is caught right
// after get_target, where the destination it chose must equal the approved
// one before anything is published.
bool approved_target_available(const fs::path& planned, const fs::path& approved) {
    if (name_taken(approved)) return false;
    return compare::pathkey(approved) == compare::pathkey(planned) || name_taken(planned);
}

// A temporary copy's name in a folder below one of `roots`.
bool temporary_below(const fs::path& path, const std::set<std::string>& roots) {
    if (!compare::is_transfer_temporary(path.filename().string())) return false;
    const std::string folder = compare::pathkey(path.parent_path()) + "/";
    return std::any_of(roots.begin(), roots.end(),
                       [&](const std::string& root) { return folder.starts_with(root + "/"); });
}

// Most of the time a file takes is spent waiting for the syncs that make
// its journal rows and its copy durable, so the SHA-256 its journal row
// needs is computed for the next file on a second thread meanwhile. Such a
// digest is handed out only when the file still had its inventoried
// signature after it was read; the run checks the file again before it
// journals the digest, and the copy must read back with it. A failure
// ahead is forgotten: the run hashes the file itself and meets the failure
// where it belongs.
class HashAhead {
public:
    // How often a wait for a digest looks at the run's cancel flag.
    static constexpr std::chrono::milliseconds CANCEL_POLL{50};

    explicit HashAhead(const std::vector<Entry>& files) : files_(files) {
        worker_ = std::jthread([this] { work(); });
    }
    ~HashAhead() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        stop_.request();
        moved_.notify_all();
    }
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // The run has reached files[current]: the files before it are wanted no
    // more, and `next`, when given, is hashed next.
    void reached(std::size_t current, std::optional<std::size_t> next) {
        {
            std::lock_guard guard(lock_);
            std::erase_if(queue_, [&](std::size_t index) { return index < current; });
            results_.erase(results_.begin(), results_.lower_bound(current));
            if (next) queue_.push_back(*next);
        }
        moved_.notify_all();
    }

    // The digest of files[index] computed ahead, waited for while it is
    // being computed; none when it was not asked for or failed, or once
    // `cancel` is set while waiting.
    std::optional<std::string> take(std::size_t index, const core::CancelFlag& cancel) {
        std::unique_lock guard(lock_);
        const auto settled = [&] {
            return results_.contains(index) ||
                   (working_ != index && std::find(queue_.begin(), queue_.end(), index) == queue_.end());
        };
        while (!moved_.wait_for(guard, CANCEL_POLL, settled)) {
            if (cancel.is_set()) return std::nullopt;
        }
        const auto found = results_.find(index);
        if (found == results_.end()) return std::nullopt;
        std::optional<std::string> digest = std::move(found->second);
        results_.erase(found);
        return digest;
    }

private:
    void work() {
        std::unique_lock guard(lock_);
        while (true) {
            moved_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            const std::size_t index = queue_.front();
            queue_.pop_front();
            working_ = index;
            guard.unlock();
            std::optional<std::string> digest = hash(files_[index]);
            guard.lock();
            working_.reset();
            results_[index] = std::move(digest);
            moved_.notify_all();
        }
    }

    std::optional<std::string> hash(const Entry& file) const {
        try {
            std::string digest = hash_raw(file.path, stop_);
            if (compare::same_snapshot(file)) return digest;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }

    const std::vector<Entry>& files_;
    core::CancelFlag stop_;
    std::mutex lock_;
    std::condition_variable moved_;
    bool stopping_ = false;
    std::deque<std::size_t> queue_;
    std::optional<std::size_t> working_;
    std::map<std::size_t, std::optional<std::string>> results_;
    std::jthread worker_;  // last: joined before the members it uses go
};

// One file as it goes through the run.
struct FileState {
    explicit FileState(const Entry& file) : entry(file) {}
    const Entry& entry;
    fs::path dest;  // the destination known so far
    std::optional<std::int64_t> operation;
    std::optional<fs::path> approved;  // the reviewed plan's target
    bool visual_consent = false;
    bool name_approved = false;
};

class TransferRun {
public:
    TransferRun(const compare::ScanResult& scan, const TransferOptions& options, bool copy_only)
        : scan_(scan), options_(options), copy_only_(copy_only) {}

    TransferResult run();

private:
    void start();
    void transfer_files();
    void record_left_out();
    void end_cancelled();
    void close();
    void index_receiving_root();
    void progress(const Message& text) const;
    void report_progress();
    // Throws Cancelled when the run stops at this file.
    void process(const Entry& entry);
    void decide(FileState& state);
    const std::vector<compare::SimilarFile>* similar_to(const Entry& file) const;
    const std::vector<Entry>& same_named_as(const Entry& file) const;
    bool visual_allowed(FileState& state);
    bool name_allowed(FileState& state);
    bool added(Answer answer, const FileState& state, RowKind kind, const Message& detail,
               std::int64_t& skipped);
    void check_approved_target(FileState& state) const;
    void publish(FileState& state, const std::string& digest);
    void already_present(FileState& state, const Entry& existing);
    void skip(const FileState& state, RowKind kind, const Message& detail);
    void fail(const FileState& state, const std::exception& error);
    void stopped(const FileState& state);
    void learn(const fs::path& dest, const std::string& digest);
    const Entry* published_copy(const Entry& entry, std::string& digest);
    std::string source_digest(const Entry& entry);
    void look_ahead();
    void write_row(RowKind kind, const FileState& state, const Message& details);
    std::string_view suffix() const { return copy_only_ ? MAIN_SUFFIX : DEFAULT_SUFFIX; }

    const compare::ScanResult& scan_;
    const TransferOptions& options_;
    const bool copy_only_;
    fs::path main_;  // the receiving root
    fs::path copy_;  // the sending root
    TransferResult result_;
    std::unique_ptr<base::CsvWriter> report_;
    std::unique_ptr<compare::HashCache> cache_;
    std::optional<TransferJournal> journal_;
    std::unique_ptr<compare::ContentMatcher> matcher_;
    std::map<std::string, std::vector<Entry>> names_;  // name key -> files of the receiving root
    std::map<std::int64_t, std::map<std::string, Entry>> published_;  // size -> digest -> file of this run
    std::int64_t processed_ = 0;
    std::unique_ptr<HashAhead> ahead_;
    std::size_t current_ = 0;  // the position in scan_.new_files of the file in hand
};

TransferResult TransferRun::run() {
    start();
    try {
        transfer_files();
        at_stop_point(stop_point::BEFORE_FINISH);
        journal_->finish(result_.failed == 0 ? session_status::COMPLETED
                                             : session_status::COMPLETED_WITH_ERRORS);
    } catch (const compare::Cancelled&) {
        end_cancelled();
    } catch (...) {
        try {
            journal_->finish(session_status::INTERRUPTED);
        } catch (const std::exception&) {
        }
        throw;
    }
    close();
    return std::move(result_);
}

// The report is created before the journal, and the journal before the
// first file, so that every file the run touches has a journal row.
void TransferRun::start() {
    if (!scan_.safe_for_transfer()) throw TransferRefused(msg("archive_core.transfer_new.16303b820b"));
    std::tie(main_, copy_) = compare::validate_roots(scan_.main_root, scan_.copy_root);
    base::ReportFile report = base::make_report_path(options_.report_dir, REPORT_LABEL);
    report_ = std::make_unique<base::CsvWriter>(report.fd, report.path);
    result_.report = report.path;
    result_.direction = std::string(copy_only_ ? MAIN_TO_OLD : OLD_TO_MAIN);
    cache_ = std::make_unique<compare::HashCache>(options_.cache_db, options_.use_cache);
    remove_leftover_temporaries(options_.report_dir, main_, copy_);
    journal_.emplace(TransferJournal::create(options_.report_dir, main_, copy_,
                                             static_cast<std::int64_t>(scan_.new_files.size())));
    result_.journal_path = journal_->path();
}

void TransferRun::transfer_files() {
    index_receiving_root();
    progress(
        msg("archive_core.transfer_new.dac8852609", {static_cast<std::int64_t>(scan_.new_files.size())}));
    report_->write_row(header_row(copy_only_));
    record_left_out();
    ahead_ = std::make_unique<HashAhead>(scan_.new_files);
    for (current_ = 0; current_ < scan_.new_files.size(); ++current_) {
        const Entry& entry = scan_.new_files[current_];
        if (options_.before_file) options_.before_file(processed_, entry);
        look_ahead();
        process(entry);
    }
    ahead_.reset();
}

// The plan's own decisions are counted like the run's: a file left out for
// its name is "skipped for its name" whether the plan or the run found the
// conflict.
void TransferRun::record_left_out() {
    for (const LeftOut& item : options_.left_out) {
        FileState state(item.entry);
        state.dest = item.dest;
        switch (item.reason) {
            case LeftOutReason::name_conflict:
                ++result_.skipped_conflicts;
                skip(state, RowKind::skipped_name, msg("archive_core.transfer_new.cf3485a41b"));
                break;
            case LeftOutReason::visual_similarity:
                ++result_.skipped_visual;
                skip(state, RowKind::skipped_visual, msg("archive_core.transfer_new.9bb3ea3dbd"));
                break;
            case LeftOutReason::blocked:
                ++result_.skipped_blocked;
                skip(state, RowKind::blocked, item.detail);
                break;
            case LeftOutReason::not_selected:
                ++result_.not_selected;
                skip(state, RowKind::not_selected, item.detail);
                break;
        }
    }
}

void TransferRun::end_cancelled() {
    result_.canceled = true;
    result_.issues.push_back(msg("archive_core.transfer_new.72444845c8"));
    journal_->finish(session_status::CANCELED);
    progress(msg("archive_core.transfer_new.fa92c2f2e8"));
}

void TransferRun::close() {
    report_->close();
    journal_->close();
    cache_->close();
}

// The receiving root as the job inventoried it, each file checked again;
// the run's own report and the hash database are not part of it.
void TransferRun::index_receiving_root() {
    progress(msg("archive_core.transfer_new.bebc4770af"));
    compare::WalkOptions walk{options_.cancel, {compare::pathkey(result_.report)}};
    for (const fs::path& own :
         compare::comparison_excluded({options_.cache_db, std::nullopt, std::nullopt, scan_.skip_links})) {
        walk.ignore_paths.insert(compare::pathkey(own));
    }
    std::vector<Message> problems;
    std::vector<Entry> entries;
    for (const Entry& entry : compare::iter_files(main_, problems, walk)) entries.push_back(entry);
    if (!problems.empty())
        throw TransferRefused(msg("archive_core.transfer_new.f83153a443") + problems.front());
    for (const Entry& entry : entries) names_[plan_name_key(entry.name())].push_back(entry);
    matcher_ = std::make_unique<compare::ContentMatcher>(entries, *cache_, options_.cancel);
}

void TransferRun::progress(const Message& text) const {
    if (options_.progress) options_.progress(text);
}

void TransferRun::report_progress() {
    const auto total = static_cast<std::int64_t>(scan_.new_files.size());
    if (processed_ % PROGRESS_EVERY != 0 && processed_ != total) return;
    progress(msg("archive_core.transfer_new.a528595a7d",
                 {processed_, total, result_.moved, result_.skipped_conflicts, result_.failed}));
}

void TransferRun::process(const Entry& entry) {
    // A refusal of the job here ends the run; it is not a problem of this file.
    if (options_.cancel.is_set()) throw compare::Cancelled();
    compare::before_mutation(entry.path);
    FileState state(entry);
    try {
        decide(state);
    } catch (const compare::Cancelled&) {
        stopped(state);
        throw;
    } catch (const std::exception& error) {
        if (!is_file_failure(error)) throw;
        fail(state, error);
    }
    ++processed_;
    report_progress();
}

void TransferRun::decide(FileState& state) {
    const Entry& entry = state.entry;
    if (!compare::same_snapshot(entry)) {
        throw compare::ChangedFile(msg("archive_core.transfer_new.6523f450a2"));
    }
    compare::ContentMatch match = matcher_->match(entry, entry.rel);
    if (match.entry) return already_present(state, *match.entry);
    state.dest = main_ / entry.rel;
    std::string digest = match.full ? base::to_hex(*match.full) : std::string();
    if (const Entry* copy = published_copy(entry, digest)) return already_present(state, *copy);
    if (!visual_allowed(state) || !name_allowed(state)) return;
    if (digest.empty()) digest = source_digest(entry);
    if (!compare::same_snapshot(entry)) {
        throw compare::ChangedFile(msg("archive_core.transfer_new.add94c3bc8"));
    }
    check_approved_target(state);
    publish(state, digest);
}

// The visually similar photos the scan found for `file`, when there are any.
const std::vector<compare::SimilarFile>* TransferRun::similar_to(const Entry& file) const {
    const auto similar = scan_.visually_similar.find(compare::pathkey(file.path));
    if (similar == scan_.visually_similar.end() || similar->second.empty()) return nullptr;
    return &similar->second;
}

// Same-named files include those this run has already added.
const std::vector<Entry>& TransferRun::same_named_as(const Entry& file) const {
    static const std::vector<Entry> none;
    const auto found = names_.find(plan_name_key(file.name()));
    return found == names_.end() ? none : found->second;
}

bool TransferRun::visual_allowed(FileState& state) {
    const std::vector<compare::SimilarFile>* similar = similar_to(state.entry);
    if (!similar) return true;
    Answer answer =
        options_.confirm_visual ? options_.confirm_visual(state.entry, *similar, state.dest) : Answer::skip;
    state.visual_consent = added(answer, state, RowKind::skipped_visual,
                                 msg("archive_core.transfer_new.9bb3ea3dbd"), result_.skipped_visual);
    return state.visual_consent;
}

bool TransferRun::name_allowed(FileState& state) {
    const std::vector<Entry>& same_named = same_named_as(state.entry);
    if (options_.expected_name_matches) {
        std::set<std::string> keys;
        for (const Entry& other : same_named) keys.insert(compare::pathkey(other.path));
        auto approved = options_.expected_name_matches->find(compare::pathkey(state.entry.path));
        const bool unchanged =
            approved == options_.expected_name_matches->end() ? keys.empty() : keys == approved->second;
        if (!unchanged) throw compare::ChangedFile(msg("transfer_execution.transfer_new.a76c034d07"));
    }
    if (same_named.empty()) return true;
    Answer answer = options_.confirm_collision
                        ? options_.confirm_collision(state.entry, same_named, state.dest)
                        : Answer::skip;
    state.name_approved = added(answer, state, RowKind::skipped_name,
                                msg("archive_core.transfer_new.cf3485a41b"), result_.skipped_conflicts);
    return state.name_approved;
}

// "add" lets the file go on and "cancel" stops the run; any other answer
// skips the file, counted in `skipped`.
bool TransferRun::added(Answer answer, const FileState& state, RowKind kind, const Message& detail,
                        std::int64_t& skipped) {
    if (answer == Answer::cancel) throw compare::Cancelled();
    if (answer == Answer::add) return true;
    ++skipped;
    skip(state, kind, detail);
    return false;
}

void TransferRun::check_approved_target(FileState& state) const {
    if (!options_.expected_destinations) return;
    auto approved = options_.expected_destinations->find(compare::pathkey(state.entry.path));
    if (approved == options_.expected_destinations->end()) {
        throw compare::ChangedFile(msg("transfer_execution.transfer_new.bdb06c9da6"));
    }
    state.approved = approved->second;
    if (!approved_target_available(state.dest, approved->second)) {
        throw compare::ChangedFile(msg("transfer_execution.transfer_new.c5da35fa8b"));
    }
}

// Write-ahead: the row is begun before any folder is created, every folder
// is journaled as soon as it exists, and the publication is journaled by
// the hook before the move may delete its source.
void TransferRun::publish(FileState& state, const std::string& digest) {
    const Entry& entry = state.entry;
    const std::int64_t operation = journal_->begin(entry, state.dest, digest, state.name_approved);
    state.operation = operation;
    at_stop_point(stop_point::AFTER_BEGIN);
    Target target = get_target(
        main_, entry, [this](const fs::path& folder) { journal_->directory_created(folder); }, suffix());
    // set_target is a synced commit; a destination that is still the planned
    // one, which begin() recorded, needs none.
    const bool renamed = target.destination != state.dest;
    state.dest = target.destination;
    if (state.approved && compare::pathkey(state.dest) != compare::pathkey(*state.approved)) {
        throw compare::ChangedFile(msg("transfer_execution.transfer_new.1361c94aae"));
    }
    if (renamed) journal_->set_target(operation, state.dest);
    if (!target.note.empty() && !state.name_approved) {
        Message detail = msg("archive_core.transfer_new.cccf5a6abe");
        journal_->complete(operation, outcome::SKIPPED, detail);
        ++result_.skipped_conflicts;
        return write_row(RowKind::skipped_new_conflict, state, detail);
    }
    PublishedHook journal_publication = [this, operation](const fs::path& dest) {
        at_stop_point(stop_point::BEFORE_PUBLISHED);
        journal_->published(operation, dest);
        at_stop_point(stop_point::AFTER_PUBLISHED);
    };
    TemporaryHook journal_temporary = [this, operation](const fs::path& path,
                                                        const std::optional<FileIdentity>& identity) {
        journal_->temporary(operation, path, identity);
    };
    // The copy must read back with the digest the row recorded, so undo
    // finds in the journal the bytes that were moved.
    TransferOutcome done = copy_only_ ? copy_verified_without_overwrite(entry, state.dest, options_.cancel,
                                                                        journal_publication, digest,
                                                                        journal_temporary)
                                      : move_without_overwrite(entry, state.dest, options_.cancel,
                                                               journal_publication, digest, journal_temporary);
    std::vector<core::MessageValue> parts;
    for (const Message& part :
         {target.note, done.detail,
          state.visual_consent ? msg("archive_core.transfer_new.812870cf14") : Message()}) {
        if (!part.empty()) parts.emplace_back(part);
    }
    Message details = core::join_messages("; ", std::move(parts));
    const bool moved = done.status == TransferStatus::moved;
    journal_->complete(operation, moved ? outcome::MOVED : outcome::COPIED_KEPT, details);
    // The file is counted as what was done to it: a moved source is gone
    // whatever follows. A destination that cannot be read back afterwards
    // (another process removed it at once) is an issue of its own, and its
    // row keeps the state and detail of the move.
    ++(moved ? result_.moved : result_.copied_and_kept);
    // A move that kept its source did not do what the user asked for: the
    // file is listed among the issues with the reason.
    if (!moved && !copy_only_) result_.issues.push_back(entry.rel + ": " + done.detail);
    write_row(moved ? RowKind::moved : RowKind::copied_kept, state, details);
    try {
        learn(state.dest, digest);
    } catch (const std::exception& error) {
        if (!is_file_failure(error)) throw;
        result_.issues.push_back(entry.rel + ": " + failure_text(error));
    }
}

void TransferRun::already_present(FileState& state, const Entry& existing) {
    state.dest = existing.path;
    Message detail = msg("archive_core.transfer_new.5ebde957e8");
    journal_->record(state.entry, state.dest, outcome::ALREADY_PRESENT, detail);
    ++result_.already_present;
    write_row(RowKind::already_present, state, detail);
}

void TransferRun::skip(const FileState& state, RowKind kind, const Message& detail) {
    journal_->record(state.entry, state.dest, outcome::SKIPPED, detail);
    write_row(kind, state, detail);
}

// A published row keeps PUBLISHED (error() changes only a PREPARED row), so
// its destination stays reversible.
void TransferRun::fail(const FileState& state, const std::exception& error) {
    Message text = failure_text(error);
    ++result_.failed;
    result_.issues.push_back(state.entry.rel + ": " + text);
    if (state.operation) {
        journal_->error(*state.operation, text);
    } else {
        journal_->record(state.entry, state.dest, outcome::ERROR, text);
    }
    write_row(RowKind::error_left, state, text);
}

// The file at which Stop was noticed: its row says the file was left, with
// the cancel text; it is not counted as a failure.
void TransferRun::stopped(const FileState& state) {
    Message text = msg("archive_core.transfer_new.872a0d5002");
    if (state.operation) journal_->error(*state.operation, text);
    write_row(RowKind::error_left, state, text);
}

// Later files of the run see the new file, both for identical bytes and for
// same names. Its bytes are known by the digest its copy was verified
// against, so it is never read again to be matched.
void TransferRun::learn(const fs::path& dest, const std::string& digest) {
    Entry added = compare::file_info(dest, main_);
    published_[added.size].try_emplace(digest, added);
    names_[plan_name_key(added.name())].push_back(std::move(added));
}

// Only a file that will be hashed whatever is answered for it is read
// ahead: one without a file of its size in the receiving root (whose
// matching would hash it anyway), without a same-named file there and
// without visually similar photos, so that files the run skips are not read.
void TransferRun::look_ahead() {
    const std::size_t next = current_ + 1;
    std::optional<std::size_t> wanted;
    if (next < scan_.new_files.size()) {
        const Entry& file = scan_.new_files[next];
        if (!matcher_->has_size(file.size) && same_named_as(file).empty() && !similar_to(file)) wanted = next;
    }
    ahead_->reached(current_, wanted);
}

// The file in hand's SHA-256: computed ahead, or now.
std::string TransferRun::source_digest(const Entry& entry) {
    if (ahead_) {
        if (std::optional<std::string> digest = ahead_->take(current_, options_.cancel)) {
            return *std::move(digest);
        }
    }
    return hash_raw(entry.path, options_.cancel);
}

// A file this run published with the bytes of `entry`, when it is still as
// it was published. Only a source of the same size is hashed here; its
// digest is the one its row needs anyway.
const Entry* TransferRun::published_copy(const Entry& entry, std::string& digest) {
    // An empty file holds only its name: another empty file is no copy of it.
    if (entry.size == 0) return nullptr;
    const auto same_size = published_.find(entry.size);
    if (same_size == published_.end()) return nullptr;
    if (digest.empty()) digest = source_digest(entry);
    const auto found = same_size->second.find(digest);
    if (found == same_size->second.end() || !compare::same_snapshot(found->second)) return nullptr;
    return &found->second;
}

void TransferRun::write_row(RowKind kind, const FileState& state, const Message& details) {
    report_->write_row({row_text(kind).canonical(), state.entry.rel, state.dest.string(), state.entry.size,
                        details.canonical()});
}

// The job is bound to the comparison's roots and snapshot; `work` is the
// scan whose new files the run processes (for a copy back, the scan with
// its roots swapped).
TransferResult run_transfer_job(const compare::ScanResult& job_scan, const compare::ScanResult& work,
                                const TransferOptions& options, bool copy_only) {
    compare::JobSpec spec;
    spec.roots = {{"main", job_scan.main_root}, {"copy", job_scan.copy_root}};
    spec.scope = job_scan.selection_scope;
    spec.excluded = compare::comparison_excluded(
        {options.cache_db, std::nullopt, job_scan.selection_scope, job_scan.skip_links});
    // A comparison that skipped links lets the run skip them too: they stay
    // where they are, never followed, and are no problem of either archive.
    spec.skip_links = job_scan.skip_links;
    spec.mutation = true;
    spec.cancel = options.cancel;
    spec.profiles = options.profiles;
    auto outcome = compare::run_job(spec, compare::JobSource::from(job_scan.job_snapshot),
                                    [&] { return TransferRun(work, options, copy_only).run(); });
    return std::move(outcome.result);
}

}  // namespace

void remove_leftover_temporaries(const fs::path& report_dir, const fs::path& main, const fs::path& copy) {
    const std::set<std::string> roots{compare::pathkey(main), compare::pathkey(copy)};
    for (const fs::path& path : journal_files(report_dir)) {
        try {
            if (writer_alive(path)) continue;
            TransferJournal journal(path);
            const JournalSession session = journal.session();
            if (std::set{compare::pathkey(session.main_root), compare::pathkey(session.copy_root)} != roots)
                continue;
            for (const RecordedTemporary& temporary : journal.temporaries()) {
                const auto dev = compare::decode_identity(temporary.dev);
                const auto ino = compare::decode_identity(temporary.ino);
                if (!dev || !ino || !temporary_below(temporary.path, roots)) continue;
                try {
                    remove_identity(temporary.path, {static_cast<std::uint64_t>(dev->magnitude()),
                                                     ino->magnitude()});
                } catch (const std::exception&) {
                    // A name that denotes another file now is not ours.
                }
            }
        } catch (const std::exception&) {
            // Nothing of this journal is trusted.
        }
    }
}

TransferResult transfer_new(const compare::ScanResult& scan, const TransferOptions& options) {
    return run_transfer_job(scan, scan, options, options.copy_only);
}

TransferResult copy_main_only(const compare::ScanResult& scan, const TransferOptions& options) {
    if (!scan.safe_for_transfer()) throw TransferRefused(msg("archive_core.copy_main_only.1c3b1ed036"));
    if (scan.main_only_files.empty()) throw TransferRefused(msg("archive_core.copy_main_only.508705bdc3"));
    compare::ScanResult reversed;
    reversed.main_root = scan.copy_root;
    reversed.copy_root = scan.main_root;
    reversed.report = scan.report;
    reversed.new_files = scan.main_only_files;
    reversed.issues = scan.issues;
    reversed.aborted = scan.aborted;
    reversed.skip_links = scan.skip_links;
    TransferOptions copying = options;
    copying.confirm_visual = {};
    return run_transfer_job(scan, reversed, copying, true);
}

}  // namespace bf::transfer
