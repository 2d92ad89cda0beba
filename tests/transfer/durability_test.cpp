// The order of the durable steps and the failures between them, observed
// through the platform layer's fault-injection seams and, for the real
// system calls, under strace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "transfer/file_handles.h"
#include "transfer_fixture.h"

namespace bf::transfer {
namespace {

using testing::read_text;
using testing::write_text;

// The path the kernel now gives for an open descriptor, which lets a test tell files and folders
// apart inside a seam that receives only numbers. An unreadable link gives an empty string.
std::string fd_path(int fd) {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

// Every sync, unlink and successful publish in the order they happened,
// with the hook.
class RecordedOps {
public:
    // file_ops() returns a reference to the table in use, so the real functions are copied out
    // before their places are taken. The new ones capture this: the object must stay where it is,
    // and platform::reset_file_ops() has to run before it goes away.
    RecordedOps() : real_(platform::file_ops()) {
        platform::FileOps& ops = platform::file_ops();
        ops.fsync = [this](int fd) {
            // Syncs and unlinks are noted before the real call, so an attempt that fails is in the
            // list as well.
            events.push_back("fsync " + fd_path(fd));
            return real_.fsync(fd);
        };
        ops.unlink = [this](int dirfd, const char* name, int flags) {
            events.push_back("unlink " + (fs::path(fd_path(dirfd)) / name).string());
            return real_.unlink(dirfd, name, flags);
        };
        ops.link = [this](int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
            std::error_code error = real_.link(from_dirfd, from, to_dirfd, to, flags);
            // Noted only on success: a refused link followed by a rename that works leaves one
            // publish event, not two.
            if (!error) events.push_back("publish " + (fs::path(fd_path(to_dirfd)) / to).string());
            return error;
        };
        ops.rename = [this](int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned flags) {
            std::error_code error = real_.rename(from_dirfd, from, to_dirfd, to, flags);
            if (!error) events.push_back("publish " + (fs::path(fd_path(to_dirfd)) / to).string());
            return error;
        };
    }

    // Position of the first equal event. If there is none, the test is marked as failed and the
    // list's size comes back, so the comparisons after it can still run.
    std::size_t index(const std::string& event) const {
        auto it = std::find(events.begin(), events.end(), event);
        EXPECT_NE(it, events.end()) << event << " never happened";
        return static_cast<std::size_t>(it - events.begin());
    }
    // For events whose full text the test can't know, such as the sync of a temporary with a
    // generated name.
    std::size_t index_with_prefix(const std::string& prefix) const {
        auto it = std::find_if(events.begin(), events.end(),
                               [&](const std::string& e) { return e.starts_with(prefix); });
        EXPECT_NE(it, events.end()) << prefix << "... never happened";
        return static_cast<std::size_t>(it - events.begin());
    }

    // Open to the tests, which add their own "hook" entry so that it is ordered with the file
    // operations.
    std::vector<std::string> events;

private:
    platform::FileOps real_;
};

class DurabilityTest : public TransferTest {};

// Expected order for a move across volumes: sync of the temporary, publish, sync of the main
// folder, hook, unlink of the source. A move on one volume has no first step, and a copy has no
// last one.
TEST_F(DurabilityTest, TheCopyIsSyncedBeforeItsNameAndTheFolderBeforeTheHookAndTheSourceGoesLast) {
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        fs::path dest = main / "photo.jpg";
        RecordedOps recorded;
        run(route, source, dest, [&](const fs::path&) { recorded.events.push_back("hook"); });
        // The installed functions point into recorded, which ends with this round; without the
        // reset the next recorder would also save them as the real ones.
        platform::reset_file_ops();

        std::size_t publish = recorded.index("publish " + dest.string());
        std::size_t folder_synced = recorded.index("fsync " + main.path().string());
        std::size_t hook = recorded.index("hook");
        EXPECT_LT(publish, folder_synced);
        EXPECT_LT(folder_synced, hook);
        // Only a move on one volume writes no new data, so it has no temporary whose sync could be
        // checked.
        bool copies = route.operation == Operation::copy || route.across;
        if (copies) {
            EXPECT_LT(recorded.index_with_prefix("fsync " + (main / TEMPORARY_PREFIX).string()), publish);
        }
        // A plain search instead of index(), which would report a failure when the event is
        // rightly absent, as it is for a copy.
        auto source_unlinked =
            std::find(recorded.events.begin(), recorded.events.end(), "unlink " + source.path.string());
        if (route.operation == Operation::copy) {
            EXPECT_EQ(source_unlinked, recorded.events.end());
        } else {
            EXPECT_LT(hook, recorded.index("unlink " + source.path.string()));
        }
    }
}

// Each sync costs a disk flush per file: every route syncs what its order
// needs, and nothing twice. A copy's data once before it gets its name, the
// main archive's folder once after the name, the source's folder once after
// the source is gone.
TEST_F(DurabilityTest, EachRouteSyncsEachFileAndFolderOnce) {
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        RecordedOps recorded;
        run(route, source, main / "photo.jpg");
        platform::reset_file_ops();

        // The syncs alone, in order, with the six characters of "fsync " cut off.
        std::vector<std::string> synced;
        for (const std::string& event : recorded.events) {
            if (event.starts_with("fsync ")) synced.push_back(event.substr(6));
        }
        // Copying gives two entries (temporary, main folder), a move on one volume two (main
        // folder, source folder), and a move across volumes all three. The word "temporary" holds
        // the place of a name that is known only by its prefix.
        std::vector<std::string> expected;
        const bool copies = route.operation == Operation::copy || route.across;
        if (copies) expected.push_back("temporary");
        expected.push_back(main.path().string());
        if (route.operation == Operation::move) expected.push_back(source.path.parent_path().string());
        // Fatal on purpose: the loop below indexes both lists by the same number.
        ASSERT_EQ(synced.size(), expected.size()) << ::testing::PrintToString(synced);
        for (std::size_t i = 0; i < synced.size(); ++i) {
            if (expected[i] == "temporary") {
                EXPECT_TRUE(synced[i].starts_with((main / TEMPORARY_PREFIX).string())) << synced[i];
            } else {
                EXPECT_EQ(synced[i], expected[i]);
            }
        }
    }
}

// Checks the order on the system calls themselves, in a separate driver process, so it doesn't
// depend on the seams that the other tests replace.
TEST_F(DurabilityTest, UnderStraceTheFolderSyncAndTheHookPrecedeTheSourcesUnlink) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        testing::TempDir main;
        testing::TempDir trace_dir;
        compare::Entry source = make_source({Operation::move, across}, "photo.jpg", "picture");
        // The marker's unlinkat in the trace is taken as the moment of the hook, since a callback
        // by itself leaves no system call to see.
        write_text(trace_dir / "hook.marker", "");
        base::SubprocessOptions options;
        options.timeout = std::chrono::seconds(60);
        // With -y strace prints the path behind each descriptor in angle brackets, which the
        // searches below rely on; -f follows child processes, and the trace goes to a file so that
        // the driver's own output can be compared.
        base::SubprocessResult result = base::run_subprocess(
            {"strace", "-f", "-y", "-qq", "-o", (trace_dir / "trace").string(), "-e",
             "trace=fsync,unlinkat,linkat,renameat2", BF_MOVE_TRACE_DRIVER, source.path.string(),
             (main / "photo.jpg").string(), (trace_dir / "hook.marker").string()},
            options);
        ASSERT_TRUE(result.ok()) << result.out << result.err;
        EXPECT_EQ(result.out, "moved\n");

        std::vector<std::string> lines;
        std::istringstream trace(read_text(trace_dir / "trace"));
        for (std::string line; std::getline(trace, line);) lines.push_back(line);
        // Index of the first trace line that holds both the call and the needle. A miss fails the
        // test with the whole trace printed and returns the number of lines.
        auto first = [&](const std::string& call, const std::string& needle) {
            auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(call + "(") != std::string::npos && line.find(needle) != std::string::npos;
            });
            EXPECT_NE(it, lines.end()) << call << " with " << needle << " not traced:\n"
                                       << read_text(trace_dir / "trace");
            return it - lines.begin();
        };
        // The new name is looked for in renameat2 across volumes and in linkat on one volume.
        auto publish = first(across ? "renameat2" : "linkat", "\"photo.jpg\"");
        auto folder_synced = first("fsync", "<" + main.path().string() + ">");
        // There is no opening quote in the needle, so the marker matches whether it was passed by
        // full path or by bare name.
        auto hook = first("unlinkat", "hook.marker\"");
        // Folder and name together pick out the source, because the published file is called
        // photo.jpg too.
        auto source_unlinked =
            first("unlinkat", "<" + source.path.parent_path().string() + ">, \"photo.jpg\"");
        EXPECT_LT(publish, folder_synced);
        EXPECT_LT(folder_synced, hook);
        EXPECT_LT(hook, source_unlinked);
    }
}

TEST_F(DurabilityTest, BirthTimesAreComparedOnlyWhenBothSidesKnowThem) {
    compare::Entry source = make_source({Operation::move, false}, "photo.jpg", "picture");
    // Fatal, because the birth time is dereferenced further down.
    ASSERT_TRUE(source.created_ns.has_value()) << "the test folder's file system reports no birth time";
    PinnedFile pinned = pinned_file(source.path);
    EXPECT_TRUE(matches_entry(pinned, source));
    compare::Entry unknown_birth = source;
    // One side without a birth time leaves the other fields to decide, so the entry still matches.
    unknown_birth.created_ns.reset();
    EXPECT_TRUE(matches_entry(pinned, unknown_birth));
    compare::Entry other_birth = source;
    *other_birth.created_ns += 1;
    EXPECT_FALSE(matches_entry(pinned, other_birth));
    // Starts from the entry without a birth time, which shows that a size one byte off is still
    // refused when birth times can't be compared.
    compare::Entry other_size = unknown_birth;
    other_size.size += 1;
    EXPECT_FALSE(matches_entry(pinned, other_size));

    // An entry without a birth time must also pass the checks of a whole move.
    TransferOutcome outcome = move_without_overwrite(unknown_birth, main_dir / "photo.jpg", cancel);
    EXPECT_EQ(outcome.status, TransferStatus::moved);
}

TEST_F(DurabilityTest, AMoveOnOneVolumeThatFailsBeforeTheHookRemovesItsSecondName) {
    compare::Entry source = make_source({Operation::move, false}, "photo.jpg", "picture");
    platform::FileOps real = platform::file_ops();
    fs::path main = main_dir.path();
    // Fails only the sync of the main folder, which comes after the second name has been made and
    // before the hook. Other descriptors are synced as usual.
    platform::file_ops().fsync = [&](int fd) {
        if (fd_path(fd) == main.string()) return std::make_error_code(std::errc::io_error);
        return real.fsync(fd);
    };
    bool hook_called = false;
    EXPECT_THROW(move_without_overwrite(source, main / "photo.jpg", cancel,
                                        [&](const fs::path&) { hook_called = true; }),
                 std::system_error);
    EXPECT_FALSE(hook_called);
    EXPECT_FALSE(fs::exists(main / "photo.jpg"));
    // Making and removing a second name changes the inode's change time, so the file is looked up
    // afresh here. Inode number and modification time are not affected and must equal those of the
    // first entry.
    EXPECT_TRUE(compare::same_snapshot(compare::file_info(source.path, source.path.parent_path())));
    EXPECT_EQ(platform::stat_nofollow(source.path).ino, source.ino);
    EXPECT_EQ(platform::stat_nofollow(source.path).mtime_ns, source.mtime_ns);
}

// Puts a foreign file at the temporary's path in the middle of the transfer, then makes publishing
// fail. The cleanup must notice that the path now leads to another inode and leave it alone.
TEST_F(DurabilityTest, TheTemporaryIsRemovedByIdentityNeverByPath) {
    compare::Entry source = make_source({Operation::copy, false}, "photo.jpg", "picture");
    write_text(main_dir / "foreign", "not ours");
    platform::FileOps& ops = platform::file_ops();
    fs::path temporary;
    ops.link = [&](int, const char* from, int, const char*, int) {
        // The link's origin is itself a symbolic link to the open temporary, so reading it reveals
        // the generated name.
        temporary = fs::read_symlink(from);
        // The rename replaces the temporary's name in one step: same path, different inode.
        fs::rename(main_dir / "foreign", temporary);
        // This answer sends the transfer on to the rename seam, whose I/O error then ends it.
        return std::make_error_code(std::errc::operation_not_permitted);
    };
    ops.rename = [](int, const char*, int, const char*, unsigned) {
        return std::make_error_code(std::errc::io_error);
    };
    EXPECT_THROW(copy_verified_without_overwrite(source, main_dir / "photo.jpg", cancel), std::system_error);
    platform::reset_file_ops();
    // Shows that the link seam was reached; without a path the checks below would mean nothing.
    ASSERT_FALSE(temporary.empty());
    EXPECT_EQ(read_text(temporary), "not ours");
    EXPECT_FALSE(fs::exists(main_dir / "photo.jpg"));
}

// Across volumes the verified copy is the archive's own file and stays
// beside the source. On one volume the new name is a second name of the
// source's inode: it goes again, and the file fails with the reason.
TEST_F(DurabilityTest, ASourceThatCannotBeRemovedAfterPublicationKeepsNoSharedInode) {
    platform::FileOps real = platform::file_ops();
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "across volumes" : "on one volume");
        testing::TempDir main;
        compare::Entry source = make_source({Operation::move, across}, "photo.jpg", "picture");
        const std::string source_folder = source.path.parent_path().string();
        // Only removals in the source's folder are refused. Those in the main folder still work,
        // and the move on one volume needs them to take its new name back.
        platform::file_ops().unlink = [&](int dirfd, const char* name, int flags) {
            if (fd_path(dirfd) == source_folder) return std::make_error_code(std::errc::permission_denied);
            return real.unlink(dirfd, name, flags);
        };
        bool hook_called = false;
        auto move = [&] {
            return move_without_overwrite(source, main / "photo.jpg", cancel,
                                          [&](const fs::path&) { hook_called = true; });
        };
        if (across) {
            TransferOutcome outcome = move();
            EXPECT_EQ(outcome.status, TransferStatus::copied_source_kept);
            EXPECT_TRUE(core::render(outcome.detail).starts_with("The copy is verified; the source was kept: "))
                << core::render(outcome.detail);
            EXPECT_EQ(read_text(main / "photo.jpg"), "picture");
        } else {
            // Written out instead of EXPECT_THROW because the message in the exception is checked
            // too.
            try {
                move();
                ADD_FAILURE() << "the move did not fail";
            } catch (const TransferFailed& error) {
                EXPECT_TRUE(core::render(error.message()).starts_with("The source could not be removed: "))
                    << core::render(error.message());
            }
            EXPECT_FALSE(fs::exists(main / "photo.jpg"));
        }
        // Holds for both cases: the refusal comes after the hook, so the hook has already been
        // told of a name that the move on one volume then takes away.
        EXPECT_TRUE(hook_called);
        EXPECT_EQ(read_text(source.path), "picture");
        platform::reset_file_ops();
    }
}

TEST_F(DurabilityTest, WithoutHardLinksTheCopyIsPublishedByARenameThatNeverReplaces) {
    // The answer of a file system without hard links. It is given for every link, so a move on one
    // volume has to find another way as well.
    platform::file_ops().link = [](int, const char*, int, const char*, int) {
        return std::make_error_code(std::errc::operation_not_permitted);
    };
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        TransferOutcome outcome = run(route, source, main / "photo.jpg");
        // The fallback must not show in the result: status, content and the fate of the source are
        // the same as with links.
        EXPECT_EQ(outcome.status, route.operation == Operation::move ? TransferStatus::moved
                                                                     : TransferStatus::copied_source_kept);
        EXPECT_EQ(read_text(main / "photo.jpg"), "picture");
        EXPECT_EQ(fs::exists(source.path), route.operation == Operation::copy);
        EXPECT_FALSE(has_temporary(main.path()));
    }
}

TEST_F(DurabilityTest, ACopyThatCannotBeForcedToDiskIsNeverPublished) {
    platform::file_ops().fsync = [](int) { return std::make_error_code(std::errc::io_error); };
    for (const Route& route : all_routes()) {
        if (route.operation == Operation::move && !route.across) continue;  // a link copies nothing
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        EXPECT_THROW(run(route, source, main / "photo.jpg"), std::system_error);
        // An empty folder proves two things at once: no published name and no temporary left over.
        EXPECT_TRUE(fs::is_empty(main.path()));
        EXPECT_EQ(read_text(source.path), "picture");
    }
}

// Writes over the source's first bytes, keeping its size and, when asked,
// putting its old access and modification times back: only the change
// time then shows the write.
void rewrite_source(const compare::Entry& source, bool old_times) {
    // Opened without O_TRUNC, and the four bytes are written in place, so the size stays the same
    // for a source of at least four bytes.
    base::UniqueFd writer(::open(source.path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer) << std::strerror(errno);
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_EQ(::pwrite(writer.get(), "EDIT", 4, 0), 4);
    if (!old_times) return;
    set_times(source.path, source.atime_ns, source.mtime_ns);
}

// The last check before the source's name is removed compares its change
// time on the pinned descriptor too, so an edit with the old times put back
// is caught: at the folder's sync after publication (the copy's fault
// seam) and inside the hook. The edited source always stays; a destination
// left is the archive's own copy with the verified bytes, never a second
// name of the edited inode.
TEST_F(DurabilityTest, ASourceEditedBeforeItsRemovalStaysEvenWithItsOldTimesPutBack) {
    struct Case {
        bool across;
        bool in_hook;  // else at the main archive's folder sync after publication
        bool old_times;
        bool copy_kept;  // else the move fails with the change
    };
    // All eight combinations of the first three fields. The copy is kept only when the move is
    // across volumes and the edit falls in the hook. An edit at the earlier folder sync makes the
    // move fail and its destination go, and on one volume the destination always goes, since it
    // would be the edited inode.
    const std::vector<Case> cases = {
        {false, false, false, false}, {false, false, true, false}, {false, true, false, false},
        {false, true, true, false},   {true, false, false, false}, {true, false, true, false},
        {true, true, false, true},    {true, true, true, true},
    };
    const std::string content = "original picture bytes";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.across ? "across volumes" : "on one volume") +
                     (c.in_hook ? ", in the hook" : ", at the folder sync") +
                     (c.old_times ? ", old times put back" : ""));
        testing::TempDir main;
        compare::Entry source = make_source({Operation::move, c.across}, "photo.jpg", content);
        platform::FileOps real = platform::file_ops();
        bool edited = false;
        platform::file_ops().fsync = [&](int fd) {
            // The flag limits the edit to the first sync of the main folder, so a later sync of
            // the same folder, as in a cleanup, doesn't write again.
            if (!c.in_hook && !edited && fd_path(fd) == main.path().string()) {
                edited = true;
                rewrite_source(source, c.old_times);
            }
            return real.fsync(fd);
        };
        PublishedHook hook = [&](const fs::path&) {
            if (c.in_hook) rewrite_source(source, c.old_times);
            edited = true;
        };
        // Stays empty when the move throws ChangedFile, so has_value() tells the two endings
        // apart. Any other exception leaves the test and fails it.
        std::optional<TransferOutcome> outcome;
        try {
            outcome = move_without_overwrite(source, main / "photo.jpg", cancel, hook);
        } catch (const compare::ChangedFile&) {
        }
        platform::reset_file_ops();
        ASSERT_TRUE(edited);
        EXPECT_EQ(outcome.has_value(), c.copy_kept);
        if (outcome) {
            EXPECT_EQ(outcome->status, TransferStatus::copied_source_kept);
        }
        ASSERT_TRUE(fs::exists(source.path));
        // The edit must survive in full: "original picture bytes" has become "EDITinal picture
        // bytes".
        EXPECT_EQ(read_text(source.path), "EDIT" + content.substr(4));
        EXPECT_EQ(fs::exists(main / "photo.jpg"), c.copy_kept);
        if (fs::exists(main / "photo.jpg")) {
            EXPECT_EQ(read_text(main / "photo.jpg"), content);
            // equivalent compares device and inode, so equal names or bytes alone would not
            // satisfy or break it.
            EXPECT_FALSE(fs::equivalent(main / "photo.jpg", source.path));
        }
        EXPECT_FALSE(has_temporary(main.path()));
    }
}

// A source that disappears after its bytes were copied and read back is not
// a change: the verified copy is published, journaled and kept, and the
// move says so.
TEST_F(DurabilityTest, ASourceDeletedDuringTheMoveLeavesItsVerifiedCopyJournaled) {
    struct Case {
        bool across;
        bool in_hook;  // else after the read-back: at the copy's sync, or on one volume at the folder's
    };
    for (const Case& c : std::vector<Case>{{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(std::string(c.across ? "across volumes" : "on one volume") +
                     (c.in_hook ? ", in the hook" : ", after the read-back"));
        testing::TempDir main;
        compare::Entry source = make_source({Operation::move, c.across}, "photo.jpg", "the only picture");
        platform::FileOps real = platform::file_ops();
        // The descriptor path whose sync triggers the deletion: any temporary across volumes, the
        // main folder on one volume. There the new name already exists by then, so the inode lives
        // on under it.
        const std::string synced_first =
            c.across ? (main / TEMPORARY_PREFIX).string() : main.path().string();
        platform::file_ops().fsync = [&](int fd) {
            // May run at more than one sync; a second unlink finds nothing, and its result is
            // ignored.
            if (!c.in_hook && fd_path(fd).starts_with(synced_first)) ::unlink(source.path.c_str());
            return real.fsync(fd);
        };
        int hook_calls = 0;
        TransferOutcome outcome = move_without_overwrite(source, main / "photo.jpg", cancel, [&](const fs::path&) {
            ++hook_calls;
            if (c.in_hook) ::unlink(source.path.c_str());
        });
        platform::reset_file_ops();
        EXPECT_FALSE(fs::exists(source.path));
        // Exactly once, also when the source was already gone before the hook's turn.
        EXPECT_EQ(hook_calls, 1);
        // Counts as moved, not as a kept source, because only the new file is left; the detail
        // carries the difference.
        EXPECT_EQ(outcome.status, TransferStatus::moved);
        EXPECT_EQ(core::render(outcome.detail), "The source disappeared during the move; the verified copy is kept.");
        EXPECT_EQ(read_text(main / "photo.jpg"), "the only picture");
        EXPECT_FALSE(has_temporary(main.path()));
    }
}

// The caller learns a temporary's name before it exists and its identity
// before a byte is written; a caller that cannot record either leaves no
// temporary behind.
TEST_F(DurabilityTest, ATemporaryIsToldByNameBeforeItExistsAndByIdentityBeforeItIsWritten) {
    // The two routes used here both write a temporary: a copy, and a move across volumes.
    for (const Route& route : {Route{Operation::copy, false}, Route{Operation::move, true}}) {
        SCOPED_TRACE(describe(route));
        // Number of the hook call that throws; 0 lets both succeed. Call 1 brings the name alone,
        // call 2 the name with the identity.
        for (int failing_call : {0, 1, 2}) {
            SCOPED_TRACE(failing_call);
            testing::TempDir main;
            compare::Entry source = make_source(route, "photo.jpg", "picture");
            int calls = 0;
            fs::path named;
            TemporaryHook hook = [&](const fs::path& path, const std::optional<platform::FileIdentity>& identity) {
                ++calls;
                if (calls == 1) {
                    named = path;
                    EXPECT_FALSE(identity);
                    // The name is announced first, so a caller that records it can find the
                    // temporary even if the process ends right after creating it.
                    EXPECT_FALSE(fs::exists(path));
                    EXPECT_EQ(path.parent_path(), main.path());
                    EXPECT_TRUE(path.filename().string().starts_with(TEMPORARY_PREFIX));
                } else {
                    EXPECT_EQ(path, named);
                    // Leaves only the hook, but keeps an empty optional from being dereferenced
                    // below.
                    ASSERT_TRUE(identity);
                    platform::FileStat stat = platform::stat_nofollow(path);
                    // Device and inode of the file now at the path must be those the caller was
                    // told, and a size of 0 shows that no content has been written yet.
                    EXPECT_EQ((platform::FileIdentity{stat.dev, stat.ino}), *identity);
                    EXPECT_EQ(stat.size, 0);
                }
                // Thrown after the checks, so the failing call is examined as well.
                if (calls == failing_call) throw std::runtime_error("journal unavailable");
            };
            auto transfer = [&] {
                if (route.operation == Operation::copy)
                    return copy_verified_without_overwrite(source, main / "photo.jpg", cancel, {}, {}, hook);
                return move_without_overwrite(source, main / "photo.jpg", cancel, {}, {}, hook);
            };
            if (failing_call == 0) {
                transfer();
                EXPECT_EQ(read_text(main / "photo.jpg"), "picture");
            } else {
                // The hook's own exception must reach the caller, with the source untouched and
                // nothing published.
                EXPECT_THROW(transfer(), std::runtime_error);
                EXPECT_FALSE(fs::exists(main / "photo.jpg"));
                EXPECT_EQ(read_text(source.path), "picture");
            }
            // A throw in call 1 prevents call 2. With 0 or 2 both calls take place, the second one
            // throwing in the case of 2.
            EXPECT_EQ(calls, failing_call == 1 ? 1 : 2);
            EXPECT_FALSE(has_temporary(main.path()));
        }
    }
}

}  // namespace
}  // namespace bf::transfer
