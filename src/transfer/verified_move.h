// The verified copy and move of one file into an archive.
//
// Neither routine ever replaces an existing name, follows a link while
// creating or opening folders, or publishes a copy whose full SHA-256 and
// modification time have not been checked against the source. The copy
// never touches its source. The move deletes its source only after the
// destination is published, synced and verified and the caller's hook has
// returned, and then only through the pin on the very inode that was
// checked. On every failure the source stays where it was.
//
// Linux cannot stop another process from writing to a pinned source. Right
// before its name is removed, the source is checked once more through its
// descriptor: size, modification time and identity as scanned, and its
// status-change time as last seen unchanged, which every write moves even
// when the old modification time is put back. What remains open is the
// moment between that check and unlinkat(), a few system calls long: a
// write that lands in it goes with the source (a same-volume move keeps the
// bytes in the destination, since both names are one inode).
//
// A move ends "moved" or "copied, source kept". On one file system the
// destination is first a second name of the source's inode; when the
// source's folder does not let this process remove it, the move takes the
// copy route instead, so that the main archive never shares an inode with
// the second folder. A second name whose source must stay after all (the
// source changed, the move was cancelled, the removal failed) is removed
// again by its identity and the file fails. A source that disappears
// while it is moved is not a change: its verified copy is published,
// journaled and kept.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "compare/archive_core.h"
#include "core/cancel_flag.h"
#include "core/message.h"
#include "platform/file_handles.h"

namespace bf::transfer {

inline constexpr std::string_view DEFAULT_SUFFIX = "__from_copy_";
inline constexpr std::string_view MAIN_SUFFIX = "__from_main_";
inline constexpr std::string_view TEMPORARY_PREFIX = ".arc_tmp_";
inline constexpr int MAX_SUFFIX_NUMBER = 99999;

// Told the path of each folder created, parent first.
using FolderCreated = std::function<void(const std::filesystem::path&)>;
// Called exactly once with the destination after it is published, synced
// and verified, and before any source is deleted; the transfer journals the
// publication here. When it throws, the copy removes its destination again
// and the move keeps both files; the exception goes on to the caller.
using PublishedHook = std::function<void(const std::filesystem::path&)>;

// Told the path of a temporary copy before it is created (identity none),
// and once more with its identity right after it was created and before a
// byte is written into it; the transfer journals both, so that a temporary
// left by a crash is known by name and removed by identity. When it throws,
// nothing is created (or the new temporary is removed again) and the
// exception goes on to the caller.
using TemporaryHook = std::function<void(const std::filesystem::path& temporary,
                                         const std::optional<platform::FileIdentity>& identity)>;

enum class TransferStatus { moved, copied_source_kept };

struct TransferOutcome {
    TransferStatus status = TransferStatus::copied_source_kept;
    core::Message detail;  // how the result was reached
};

// "moved" or "copied, source kept", as journals and reports show them.
core::Message status_text(TransferStatus status);

// `root`/`relative_folder`, creating each missing folder one level at a
// time without following links. Throws UnsafePath for an empty, ".", ".."
// or absolute component, a link anywhere in the chain ("Insecure folder
// link") or a file where a folder belongs; nothing is created behind it.
std::filesystem::path ensure_safe_directory(const std::filesystem::path& root,
                                            const std::filesystem::path& relative_folder,
                                            const FolderCreated& on_created = {});

struct Target {
    std::filesystem::path destination;
    core::Message note;  // empty, or the note that a suffix was added
};

// `name` with `suffix` and `number` (at least three digits) before its
// extension: "photo.jpg" -> "photo__from_copy_001.jpg". The extension starts
// at the last dot; a name of leading dots only has none.
std::string numbered_name(const std::string& name, std::string_view suffix, int number);

// The place of `entry.rel` under `root` (its folder made safe), with the
// entry's name or, when that exists, the first free name with `suffix` and
// a number of at least three digits before the extension.
Target get_target(const std::filesystem::path& root, const compare::Entry& entry,
                  const FolderCreated& on_created = {}, std::string_view suffix = DEFAULT_SUFFIX);

// Throws TransferFailed unless `dest` has the source's size and
// modification time, to the nanosecond.
void ensure_metadata_retained(const compare::Entry& source, const std::filesystem::path& dest);

// Lower-case SHA-256 of the whole file, opened without following a link.
std::string hash_raw(const std::filesystem::path& path, const core::CancelFlag& cancel);

// Both throw Cancelled, ChangedFile (the source is not the scanned file any
// more), AlreadyExists, UnsafePath, TransferFailed or std::system_error.
// `source_sha256`, when given, is the source's lower-case SHA-256 as the
// caller knows and has journaled it: the copy is then not hashed while it
// is written but must read back with exactly that digest, and a source
// that no longer has it fails with ChangedFile and stays where it is.
// Without it, the copy must read back with the hash of the bytes read
// from the source while copying.
TransferOutcome copy_verified_without_overwrite(const compare::Entry& source,
                                                const std::filesystem::path& dest,
                                                const core::CancelFlag& cancel,
                                                const PublishedHook& on_published = {},
                                                const std::string& source_sha256 = {},
                                                const TemporaryHook& on_temporary = {});
// On one file system the destination becomes a second name of the source's
// inode; across file systems, or when the source may not be removed, it is
// a verified copy renamed into place and hashed again. Returns
// copied_source_kept only with a copy of its own: when the operation was
// cancelled after publication, the source changed at the last check or
// could not be removed. On one file system these fail the file instead
// (Cancelled, ChangedFile, TransferFailed) once the second name is gone.
TransferOutcome move_without_overwrite(const compare::Entry& source, const std::filesystem::path& dest,
                                       const core::CancelFlag& cancel, const PublishedHook& on_published = {},
                                       const std::string& source_sha256 = {},
                                       const TemporaryHook& on_temporary = {});

}  // namespace bf::transfer
