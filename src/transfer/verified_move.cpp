#include "transfer/verified_move.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/random_hex.h"
#include "base/sha256.h"
#include "transfer/file_handles.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using compare::ChangedFile;
using compare::Entry;

void check_cancel(const core::CancelFlag& cancel) {
    if (cancel.is_set()) throw compare::Cancelled();
}

std::vector<std::string> relative_components(const std::string& text) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            throw UnsafePath(core::msg("archive_core.ensure_safe_directory.ddea4d0573"));
        }
        components.push_back(std::move(part));
        if (slash == std::string::npos) return components;
        start = slash + 1;
    }
}

// Base and extension split at the last dot; a name made of leading dots
// only ("." files) has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

void check_retained(const Entry& source, std::int64_t size, std::int64_t mtime_ns) {
    if (size != source.size)
        throw TransferFailed(core::msg("archive_core.ensure_metadata_retained.257a960e4c"));
    if (mtime_ns != source.mtime_ns) {
        throw TransferFailed(core::msg("archive_core.ensure_metadata_retained.03a7905f1b"));
    }
}

void check_retained(const Entry& source, const PinnedFile& file) {
    std::optional<platform::FileStat> stat = platform::pinned_stat(file);
    if (!stat) throw TransferFailed(core::msg("verified_move.check_published.8fcc781706", {file.path}));
    check_retained(source, stat->size, stat->mtime_ns);
}

// Copies the whole input into `output`, feeding `hash` (when given) with
// the bytes read, which are exactly the bytes written.
void copy_blocks(const PinnedFile& input, const PinnedFile& output, const core::CancelFlag& cancel,
                 base::Sha256* hash) {
    BlockReader reader(input, cancel);
    for (std::string_view block = reader.next(); !block.empty(); block = reader.next()) {
        if (hash) hash->update(block);
        base::write_all(output.fd.get(), block, output.path);
    }
}

// What the copy's bytes must hash to: the caller's digest of the source,
// which its journal recorded before the copy began, or else the hash of
// the bytes read while copying. With the caller's digest the source is not
// hashed a second time here: the copy read back is compared with it.
struct Expected {
    std::string digest;
    bool from_caller = false;
};

Expected fill_copy(const PinnedFile& input, const PinnedFile& output, const std::string& known,
                   const core::CancelFlag& cancel) {
    if (!known.empty()) {
        copy_blocks(input, output, cancel, nullptr);
        return {known, true};
    }
    base::Sha256 hash;
    copy_blocks(input, output, cancel, &hash);
    return {base::to_hex(hash.finish()), false};
}

// The copy read back must have the expected SHA-256. A copy that differs
// from the caller's digest while the pinned source no longer hashes to it
// either is a source changed since that digest was taken: it never moves.
void check_copy_hash(const PinnedFile& source, const PinnedFile& copy, const Expected& expected,
                     const core::CancelFlag& cancel, const core::Message& changed,
                     const core::Message& mismatch) {
    if (hash_pinned(copy, cancel) == expected.digest) return;
    if (expected.from_caller && hash_pinned(source, cancel) != expected.digest) throw ChangedFile(changed);
    throw TransferFailed(mismatch);
}

// An unpublished copy in the destination's own folder, told to the caller
// by name before it exists and by identity before anything is written
// into it. Unless it was renamed into place, its name is removed on every
// exit, and only while it still denotes the inode created here.
class Temporary {
public:
    Temporary(const PinnedDirectory& folder, const TemporaryHook& on_temporary)
        : name_(std::string(TEMPORARY_PREFIX) + base::random_hex(32)) {
        const fs::path path = folder.path / name_;
        if (on_temporary) on_temporary(path, std::nullopt);
        file_ = platform::create_exclusive(folder, name_, 0600);
        present_ = true;
        if (on_temporary) {
            try {
                on_temporary(path, file_.identity());
            } catch (...) {
                discard();
                throw;
            }
        }
        at_stop_point(stop_point::TEMPORARY_CREATED);
    }
    ~Temporary() { discard(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    const PinnedFile& file() const { return file_; }
    // Done writing: see platform::hold_off_writers. Whether the lease was
    // taken and still holds is asked later (writers_held_off).
    void hold_off_writers() { platform::hold_off_writers(file_); }
    bool writers_held_off() const { return platform::writers_held_off(file_); }
    void renamed() { present_ = false; }
    void discard() noexcept {
        if (!present_) return;
        present_ = false;
        try {
            platform::delete_pinned(file_);
        } catch (const std::exception&) {
            // A name that no longer denotes our copy is not ours to remove.
        }
    }

private:
    std::string name_;
    PinnedFile file_;
    bool present_ = false;
};

// Gives the copy the source's permissions and dates, checks them, and
// forces it to disk: the copy is synced before it gets its name, so a crash
// leaves either no destination or a complete one.
void finish_copy(const Temporary& temporary, const Entry& source) {
    platform::set_mode(temporary.file(), source.mode);
    restore_dates(temporary.file(), source);
    check_retained(source, temporary.file());
    platform::sync_file(temporary.file());
}

void check_free(const PinnedDirectory& folder, const std::string& name, const fs::path& dest) {
    if (platform::name_exists(folder, name)) throw AlreadyExists(dest);
}

void rename_into_place(Temporary& temporary, const PinnedDirectory& folder, const std::string& name,
                       const fs::path& dest) {
    try {
        platform::rename_without_replace(folder, temporary.file().name, folder, name);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_exists) throw AlreadyExists(dest);
        throw;
    }
    temporary.renamed();
}

// A link of exactly the verified inode; where the file system has no hard
// links, a rename that never replaces.
void publish_copy(Temporary& temporary, const PinnedDirectory& folder, const std::string& name,
                  const fs::path& dest) {
    try {
        platform::link_pinned(temporary.file(), folder, name);
        temporary.discard();
        return;
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_exists || platform::name_exists(folder, name))
            throw AlreadyExists(dest);
    }
    rename_into_place(temporary, folder, name, dest);
}

// The published name must still denote the verified inode and carry the
// source's size and modification time.
void check_published(const PinnedDirectory& folder, const std::string& name, const FileIdentity& identity,
                     const Entry& source, const fs::path& dest) {
    platform::FileStat stat = platform::stat_at(folder.fd.get(), name.c_str());
    if (FileIdentity{stat.dev, stat.ino} != identity) {
        throw TransferFailed(core::msg("verified_move.check_published.8fcc781706", {dest}));
    }
    check_retained(source, stat.size, stat.mtime_ns);
}

// Fills the temporary from the pinned source and proves it: the source
// unchanged throughout, the copy's bytes read back with the expected SHA-256.
void write_verified_copy(const Entry& source, const PinnedFile& input, const Temporary& temporary,
                         const std::string& known, const core::CancelFlag& cancel) {
    Expected expected = fill_copy(input, temporary.file(), known, cancel);
    if (!compare::same_snapshot(source)) {
        throw ChangedFile(core::msg("archive_core.copy_verified_without_overwrite.5318b25598"));
    }
    check_copy_hash(input, temporary.file(), expected, cancel,
                    core::msg("archive_core.copy_verified_without_overwrite.d45fffbe62"),
                    core::msg("archive_core.copy_verified_without_overwrite.914f64903b"));
    if (!compare::same_snapshot(source)) {
        throw ChangedFile(core::msg("archive_core.copy_verified_without_overwrite.035761b387"));
    }
    finish_copy(temporary, source);
}

// After publication: the name synced, checked again and handed to the hook.
// On any failure the destination is removed again by its identity, so no
// copy that was not verified and journaled stays behind.
void journal_copy(const Entry& source, const PinnedDirectory& folder, const std::string& name,
                  const FileIdentity& published, const fs::path& dest, const PublishedHook& on_published) {
    try {
        // The name is on disk before the journal records it.
        platform::sync_directory(folder);
        check_published(folder, name, published, source, dest);
        if (!compare::same_snapshot(source)) {
            throw ChangedFile(core::msg("archive_core.copy_verified_without_overwrite.ea7883d96a"));
        }
        if (on_published) on_published(dest);
    } catch (...) {
        try {
            platform::delete_handle(folder.fd.get(), name, published);
        } catch (const std::exception&) {
            // A name that denotes another file by now is not ours to remove.
        }
        throw;
    }
}

TransferOutcome copy_verified(const Entry& source, const fs::path& dest, const core::CancelFlag& cancel,
                              const PublishedHook& on_published, const std::string& known,
                              const TemporaryHook& on_temporary) {
    check_cancel(cancel);
    core::Message changed = core::msg("archive_core.copy_verified_without_overwrite.d45fffbe62");
    if (!compare::same_snapshot(source)) throw ChangedFile(changed);
    PinnedDirectory folder = platform::pinned_directory(dest.parent_path());
    std::string name = dest.filename().string();
    check_free(folder, name, dest);
    PinnedFile input = platform::pinned_file(source.path);
    if (!matches_entry(input, source)) throw ChangedFile(changed);

    Temporary temporary(folder, on_temporary);
    write_verified_copy(source, input, temporary, known, cancel);
    at_stop_point(stop_point::COPY_VERIFIED);
    check_free(folder, name, dest);
    publish_copy(temporary, folder, name, dest);
    at_stop_point(stop_point::PUBLISHED);
    journal_copy(source, folder, name, temporary.file().identity(), dest, on_published);
    return {TransferStatus::copied_source_kept,
            core::msg("archive_core.copy_verified_without_overwrite.732011714b")};
}

// Everything a move works on; the source stays pinned throughout.
struct Move {
    const Entry& source;
    const PinnedFile& pinned;
    const PinnedDirectory& folder;
    std::string name;
    fs::path dest;
    const core::CancelFlag& cancel;
    const PublishedHook& on_published;
    const std::string& known;  // the caller's SHA-256 of the source, or empty
    const TemporaryHook& on_temporary;
    // The source's status-change time when it was last seen unchanged; the
    // move's own changes of the source (a link, its dates put back) take a
    // new one right after them.
    std::int64_t change_ns = 0;
    bool linked = false;  // the destination is a second name of the source
    bool hook_called = false;
};

enum class SourceState { unchanged, changed, disappeared };

// The pinned source against the scanned entry, through its name and its
// descriptor. A name that no longer exists is a source that disappeared;
// a name that denotes another inode, or other metadata, is a change.
SourceState source_state(const Move& move) {
    if (matches_entry(move.pinned, move.source)) {
        return platform::change_time(move.pinned) == move.change_ns ? SourceState::unchanged
                                                                     : SourceState::changed;
    }
    return platform::pinned_name_gone(move.pinned) ? SourceState::disappeared : SourceState::changed;
}

TransferOutcome disappeared() {
    return {TransferStatus::moved, core::msg("verified_move.commit.5ba2576244")};
}

// Removes the destination name again by its identity, but only while the
// source's own name still denotes the pinned inode: without it, the
// destination may hold the file's only name or its only copy.
bool remove_destination(const Move& move, const FileIdentity& identity) noexcept {
    try {
        if (!platform::pinned_stat(move.pinned)) return false;
        platform::delete_handle(move.folder.fd.get(), move.name, identity);
        platform::sync_directory(move.folder);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The source stays. A copy of its own is kept as "copied, source kept"; a
// second name of the source's inode is removed again and `failure` thrown,
// so that the two archives never share an inode. Only when that name
// cannot be removed is it reported kept.
template <typename Failure>
TransferOutcome keep_source(const Move& move, core::Message detail, const Failure& failure) {
    if (move.linked && remove_destination(move, move.pinned.identity())) throw failure;
    return {TransferStatus::copied_source_kept, std::move(detail)};
}

template <typename Error>
TransferOutcome removal_refused(const Move& move, const Error& error) {
    return keep_source(move, core::msg("verified_move.commit.abfc12691f", {error}),
                       TransferFailed(core::msg("verified_move.commit.71278cde25", {error})));
}

// Publication is done; the source goes only if it is still the verified
// file after the hook has journaled the destination, checked once more
// immediately before its name is removed.
TransferOutcome commit(Move& move, core::Message detail) {
    core::Message changed = core::msg("verified_move.commit.b2ed03c90a");
    SourceState state = source_state(move);
    if (state == SourceState::changed) throw ChangedFile(changed);
    if (move.on_published) move.on_published(move.dest);
    move.hook_called = true;
    if (state == SourceState::disappeared) return disappeared();
    if (move.cancel.is_set()) {
        return keep_source(move, core::msg("verified_move.commit.bda59fb7b2"), compare::Cancelled());
    }
    state = source_state(move);
    if (state == SourceState::disappeared) return disappeared();
    if (state == SourceState::changed) return keep_source(move, changed, ChangedFile(changed));
    try {
        transfer::delete_pinned(move.pinned);
    } catch (const TransferFailed& error) {
        return removal_refused(move, error);
    } catch (const std::system_error& error) {
        return removal_refused(move, error);
    }
    try {
        platform::sync_parent(move.pinned);
    } catch (const std::system_error&) {
        // The name is gone; a crash before it reaches the disk can only
        // bring the source back beside its verified copy.
    }
    at_stop_point(stop_point::SOURCE_REMOVED);
    return {TransferStatus::moved, std::move(detail)};
}

TransferOutcome move_linked(Move& move) {
    try {
        at_stop_point(stop_point::PUBLISHED);
        restore_dates(move.pinned, move.source);
        move.change_ns = platform::change_time(move.pinned);
        check_published(move.folder, move.name, move.pinned.identity(), move.source, move.dest);
        platform::sync_directory(move.folder);
        return commit(move, core::msg("archive_core.move_without_overwrite.ce7460ed60"));
    } catch (...) {
        // A second name that no journal knows of must not stay in the
        // archive; once the hook has run, the journal owns both names.
        if (!move.hook_called) remove_destination(move, move.pinned.identity());
        throw;
    }
}

// The renamed copy is checked under its name, and the source's dates put
// back, before the commit.
TransferOutcome publish_across(Move& move, const Temporary& temporary, const Expected& expected) {
    at_stop_point(stop_point::PUBLISHED);
    core::Message copy_changed = core::msg("verified_move.move_without_overwrite.f8b13a1814");
    PinnedFile copy = platform::pinned_file_at(move.folder, move.name);
    if (copy.identity() != temporary.file().identity()) throw TransferFailed(copy_changed);
    platform::sync_directory(move.folder);
    // Unless the lease shows that no one has opened the copy for writing
    // since its read-back, another process may have written to it: it is
    // then hashed again under its published name before the source can go.
    // The name's identity, size and times would not prove as much: a writer
    // that puts the modification time back leaves only a new change time,
    // and the rename moves that time as well.
    if (!temporary.writers_held_off() && hash_pinned(copy, move.cancel) != expected.digest) {
        throw TransferFailed(copy_changed);
    }
    // Putting the source's dates back moves its change time: a change
    // before that is caught here, one after it by the commit.
    if (source_state(move) == SourceState::changed) {
        throw ChangedFile(core::msg("verified_move.move_without_overwrite.c5584a0da2"));
    }
    // The copy's bytes, mode and modification time were synced before it
    // got its name; reading it again can have moved only its access time,
    // which no journal or undo check relies on, so putting that back needs
    // no second sync of the copy.
    restore_dates(move.pinned, move.source);
    move.change_ns = platform::change_time(move.pinned);
    restore_dates(copy, move.source);
    check_retained(move.source, copy);
    return commit(move, core::msg("archive_core.move_without_overwrite.2ba2e83e80"));
}

TransferOutcome move_across(Move& move) {
    Temporary temporary(move.folder, move.on_temporary);
    Expected expected = fill_copy(move.pinned, temporary.file(), move.known, move.cancel);
    // Held off before the read-back, writers cannot change the bytes it
    // proves until the move is over; the lease lasts as long as the
    // temporary's descriptor, past the rename and the source's removal.
    temporary.hold_off_writers();
    check_copy_hash(move.pinned, temporary.file(), expected, move.cancel,
                    core::msg("archive_core.move_without_overwrite.2af8ade86e"),
                    core::msg("verified_move.move_without_overwrite.a2e95a11b1"));
    finish_copy(temporary, move.source);
    if (source_state(move) == SourceState::changed) {
        throw ChangedFile(core::msg("verified_move.move_without_overwrite.c5584a0da2"));
    }
    at_stop_point(stop_point::COPY_VERIFIED);
    check_cancel(move.cancel);
    rename_into_place(temporary, move.folder, move.name, move.dest);
    try {
        return publish_across(move, temporary, expected);
    } catch (...) {
        // A full copy that no journal knows of must not stay in the
        // archive either, unless it has become the only copy.
        if (!move.hook_called) remove_destination(move, temporary.file().identity());
        throw;
    }
}

bool link_source(const Move& move) {
    try {
        platform::link_pinned(move.pinned, move.folder, move.name);
        return true;
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_exists) throw AlreadyExists(move.dest);
        return false;
    }
}

TransferOutcome move_verified(const Entry& source, const fs::path& dest, const core::CancelFlag& cancel,
                              const PublishedHook& on_published, const std::string& known,
                              const TemporaryHook& on_temporary) {
    check_cancel(cancel);
    PinnedFile pinned = platform::pinned_file(source.path);
    const std::int64_t change_ns = platform::change_time(pinned);
    if (!matches_entry(pinned, source) || change_ns != source.change_ns) {
        throw ChangedFile(core::msg("archive_core.move_without_overwrite.2af8ade86e"));
    }
    PinnedDirectory folder = platform::pinned_directory(dest.parent_path());
    Move move{source,       pinned,    folder, dest.filename().string(), dest, cancel, on_published, known,
              on_temporary, change_ns};
    check_free(folder, move.name, dest);
    // A source this process may not remove would leave a second name of
    // its inode in the main archive: it gets a copy of its own instead.
    if (platform::may_remove(pinned) && link_source(move)) {
        move.linked = true;
        return move_linked(move);
    }
    if (platform::name_exists(folder, move.name)) throw AlreadyExists(dest);
    return move_across(move);
}

// Every component is opened below the previous one without following a
// link, so the result cannot lie outside the root.
PinnedDirectory safe_directory(const fs::path& root, const fs::path& relative_folder,
                               const FolderCreated& on_created) {
    PinnedDirectory base = platform::pinned_directory(fs::absolute(root));
    const std::string& text = relative_folder.native();
    if (text.empty() || text == ".") return base;
    return platform::open_or_create_directories(base, relative_components(text), on_created);
}

}  // namespace

std::string numbered_name(const std::string& name, std::string_view suffix, int number) {
    auto [base, extension] = split_extension(name);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return base + std::string(suffix) + digits + extension;
}

core::Message status_text(TransferStatus status) {
    if (status == TransferStatus::moved) return core::msg("archive_core.move_without_overwrite.34e92fe21b");
    return core::msg("archive_core.move_without_overwrite.2b9d34252d");
}

std::filesystem::path ensure_safe_directory(const std::filesystem::path& root,
                                            const std::filesystem::path& relative_folder,
                                            const FolderCreated& on_created) {
    const std::string& text = relative_folder.native();
    if (text.empty() || text == ".") return root;
    return with_handle_errors([&] { return safe_directory(root, relative_folder, on_created).path; });
}

// The name search runs in the folder the walk below the root opened, not in
// one opened again from "/".
Target get_target(const std::filesystem::path& root, const compare::Entry& entry,
                  const FolderCreated& on_created, std::string_view suffix) {
    std::string name = entry.name();
    return with_handle_errors([&]() -> Target {
        PinnedDirectory folder = safe_directory(root, fs::path(entry.rel).parent_path(), on_created);
        const fs::path& folder_path = folder.path;
        if (!platform::name_exists(folder, name)) return {folder_path / name, core::Message()};
        for (int number = 1; number <= MAX_SUFFIX_NUMBER; ++number) {
            std::string candidate = numbered_name(name, suffix, number);
            if (!platform::name_exists(folder, candidate)) {
                return {folder_path / candidate, core::msg("archive_core.get_target.f418f90d91", {suffix})};
            }
        }
        throw TransferFailed(core::msg("verified_move.get_target.3290109086", {folder_path / name}));
    });
}

void ensure_metadata_retained(const compare::Entry& source, const std::filesystem::path& dest) {
    Entry copy = compare::file_info(dest, dest.parent_path());
    check_retained(source, copy.size, copy.mtime_ns);
}

std::string hash_raw(const std::filesystem::path& path, const core::CancelFlag& cancel) {
    return hash_pinned(pinned_file(path), cancel);
}

TransferOutcome copy_verified_without_overwrite(const compare::Entry& source,
                                                const std::filesystem::path& dest,
                                                const core::CancelFlag& cancel,
                                                const PublishedHook& on_published,
                                                const std::string& source_sha256,
                                                const TemporaryHook& on_temporary) {
    return with_handle_errors(
        [&] { return copy_verified(source, dest, cancel, on_published, source_sha256, on_temporary); });
}

TransferOutcome move_without_overwrite(const compare::Entry& source, const std::filesystem::path& dest,
                                       const core::CancelFlag& cancel, const PublishedHook& on_published,
                                       const std::string& source_sha256, const TemporaryHook& on_temporary) {
    return with_handle_errors(
        [&] { return move_verified(source, dest, cancel, on_published, source_sha256, on_temporary); });
}

}  // namespace bf::transfer
