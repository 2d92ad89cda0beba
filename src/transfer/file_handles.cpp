/*
 * Passes pinning and deleting to the platform layer and rethrows its FileHandleError as an
 * exception of this layer with a message for the user. Reading goes through BlockReader: it
 * rewinds the pin's descriptor once, and hash_pinned then calls next() until a block comes back
 * empty. The buffer is shared by the readers of a thread and the stop hook by the whole process.
 */
#include "transfer/file_handles.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/sha256.h"

namespace bf::transfer {
namespace {

// `replaced` leaves the switch for the return below it, so a message comes back whatever the fault
// is.
core::Message handle_error_message(const platform::FileHandleError& error) {
    switch (error.fault()) {
        case platform::HandleFault::link_in_path:
            return core::msg("file_handles.pinned_directory.efb4eaf0cd", {error.path()});
        case platform::HandleFault::not_directory:
            return core::msg("file_handles.pinned_directory.e6a208d788", {error.path()});
        case platform::HandleFault::not_regular:
            return core::msg("file_handles.pinned_file.07a450dc51", {error.path()});
        case platform::HandleFault::bad_component:
            return core::msg("archive_core.ensure_safe_directory.ddea4d0573");
        case platform::HandleFault::replaced:
            break;
    }
    return core::msg("file_handles.delete_pinned.9c5841491d", {error.path()});
}

// Allocated on a thread's first call and freed when that thread ends, so a block must not be
// handed to something that outlives the thread.
char* thread_buffer() {
    thread_local const std::unique_ptr<char[]> buffer(new char[COPY_BUFFER]);
    return buffer.get();
}

}  // namespace

namespace detail {

void throw_handle_error(const platform::FileHandleError& error) {
    if (error.fault() == platform::HandleFault::replaced) throw TransferFailed(handle_error_message(error));
    throw UnsafePath(handle_error_message(error));
}

}  // namespace detail

// Returned by reference, so assigning to the result sets the hook for all threads; set it before a
// thread that may reach a stop point starts.
StopHook& stop_hook() {
    static StopHook hook;
    return hook;
}

AlreadyExists::AlreadyExists(const std::filesystem::path& path)
    : Error(core::msg("file_handles.already_exists.e1d1928ca2", {path})) {}

PinnedFile pinned_file(const std::filesystem::path& path) {
    return with_handle_errors([&] { return platform::pinned_file(path); });
}

PinnedFile pinned_file_at(const PinnedDirectory& folder, const std::string& name) {
    return with_handle_errors([&] { return platform::pinned_file_at(folder, name); });
}

PinnedDirectory pinned_directory(const std::filesystem::path& path) {
    return with_handle_errors([&] { return platform::pinned_directory(path); });
}

void delete_pinned(const PinnedFile& file) {
    with_handle_errors([&] { platform::delete_pinned(file); });
}

void delete_handle(int dirfd, const std::string& name, const FileIdentity& identity) {
    with_handle_errors([&] { platform::delete_handle(dirfd, name, identity); });
}

void remove_identity(const std::filesystem::path& path, const FileIdentity& identity) {
    with_handle_errors([&] { platform::remove_identity(path, identity); });
}

void restore_dates(const PinnedFile& file, const compare::Entry& entry) {
    platform::restore_dates(file, entry.atime_ns, entry.mtime_ns);
}

bool matches_entry(const PinnedFile& file, const compare::Entry& entry) {
    std::optional<platform::FileStat> stat = platform::pinned_stat(file);
    if (!stat) return false;
    // A birth time missing on either side is no difference: with none from the file system,
    // device, inode, size and modification time decide alone.
    bool births_differ = stat->btime_ns && entry.created_ns && *stat->btime_ns != *entry.created_ns;
    return stat->dev == entry.dev && stat->ino == entry.ino && stat->size == entry.size &&
           stat->mtime_ns == entry.mtime_ns && !births_differ;
}

BlockReader::BlockReader(const PinnedFile& file, const core::CancelFlag& cancel)
    : file_(file), cancel_(cancel) {
    // The offset belongs to the descriptor, not to the reader: after one full pass it stands at
    // the end, and without this rewind a second pass would see an empty file.
    if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) {
        throw std::system_error(errno, std::generic_category(), file.path.string());
    }
}

std::string_view BlockReader::next() {
    if (cancel_.is_set()) throw compare::Cancelled();
    char* buffer = thread_buffer();
    while (true) {
        // A read may return less than a full buffer before the end; only 0 bytes, returned as an
        // empty view, mean the end. EINTR is a signal before any data arrived, so the read is
        // repeated.
        ssize_t got = ::read(file_.fd.get(), buffer, COPY_BUFFER);
        if (got >= 0) return {buffer, static_cast<std::size_t>(got)};
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), file_.path.string());
    }
}

std::string hash_pinned(const PinnedFile& file, const core::CancelFlag& cancel) {
    BlockReader reader(file, cancel);
    base::Sha256 hash;
    // Each block is hashed before next() overwrites it. With full reads, a 10 MiB file arrives as
    // 4, 4 and 2 MiB, then an empty block ends the loop.
    for (std::string_view block = reader.next(); !block.empty(); block = reader.next()) hash.update(block);
    return base::to_hex(hash.finish());
}

}  // namespace bf::transfer
