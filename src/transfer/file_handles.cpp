#include "transfer/file_handles.h"

#include <unistd.h>

#include "base/sha256.h"

namespace bf::transfer {
namespace {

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

}  // namespace

namespace detail {

void throw_handle_error(const platform::FileHandleError& error) {
    if (error.fault() == platform::HandleFault::replaced) throw TransferFailed(handle_error_message(error));
    throw UnsafePath(handle_error_message(error));
}

}  // namespace detail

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
    bool births_differ = stat->btime_ns && entry.created_ns && *stat->btime_ns != *entry.created_ns;
    return stat->dev == entry.dev && stat->ino == entry.ino && stat->size == entry.size &&
           stat->mtime_ns == entry.mtime_ns && !births_differ;
}

std::string hash_pinned(const PinnedFile& file, const core::CancelFlag& cancel) {
    if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) {
        throw std::system_error(errno, std::generic_category(), file.path.string());
    }
    base::Sha256Digest digest = base::sha256_fd(
        file.fd.get(),
        [&] {
            if (cancel.is_set()) throw compare::Cancelled();
        },
        COPY_BUFFER);
    return base::to_hex(digest);
}

}  // namespace bf::transfer
