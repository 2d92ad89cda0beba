// The order of the durable steps and the failures between them, observed
// through the platform layer's fault-injection seams and, for the real
// system calls, under strace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "transfer/file_handles.h"
#include "transfer_fixture.h"

namespace bf::transfer {
namespace {

using testing::read_text;
using testing::write_text;

std::string fd_path(int fd) {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

// Every sync, unlink and successful publish in the order they happened,
// with the hook.
class RecordedOps {
public:
    RecordedOps() : real_(platform::file_ops()) {
        platform::FileOps& ops = platform::file_ops();
        ops.fsync = [this](int fd) {
            events.push_back("fsync " + fd_path(fd));
            return real_.fsync(fd);
        };
        ops.unlink = [this](int dirfd, const char* name, int flags) {
            events.push_back("unlink " + (fs::path(fd_path(dirfd)) / name).string());
            return real_.unlink(dirfd, name, flags);
        };
        ops.link = [this](int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
            std::error_code error = real_.link(from_dirfd, from, to_dirfd, to, flags);
            if (!error) events.push_back("publish " + (fs::path(fd_path(to_dirfd)) / to).string());
            return error;
        };
        ops.rename = [this](int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned flags) {
            std::error_code error = real_.rename(from_dirfd, from, to_dirfd, to, flags);
            if (!error) events.push_back("publish " + (fs::path(fd_path(to_dirfd)) / to).string());
            return error;
        };
    }

    std::size_t index(const std::string& event) const {
        auto it = std::find(events.begin(), events.end(), event);
        EXPECT_NE(it, events.end()) << event << " never happened";
        return static_cast<std::size_t>(it - events.begin());
    }
    std::size_t index_with_prefix(const std::string& prefix) const {
        auto it = std::find_if(events.begin(), events.end(),
                               [&](const std::string& e) { return e.starts_with(prefix); });
        EXPECT_NE(it, events.end()) << prefix << "... never happened";
        return static_cast<std::size_t>(it - events.begin());
    }

    std::vector<std::string> events;

private:
    platform::FileOps real_;
};

class DurabilityTest : public TransferTest {};

TEST_F(DurabilityTest, TheCopyIsSyncedBeforeItsNameAndTheFolderBeforeTheHookAndTheSourceGoesLast) {
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        fs::path dest = main / "photo.jpg";
        RecordedOps recorded;
        run(route, source, dest, [&](const fs::path&) { recorded.events.push_back("hook"); });
        platform::reset_file_ops();

        std::size_t publish = recorded.index("publish " + dest.string());
        std::size_t folder_synced = recorded.index("fsync " + main.path().string());
        std::size_t hook = recorded.index("hook");
        EXPECT_LT(publish, folder_synced);
        EXPECT_LT(folder_synced, hook);
        bool copies = route.operation == Operation::copy || route.across;
        if (copies) {
            EXPECT_LT(recorded.index_with_prefix("fsync " + (main / TEMPORARY_PREFIX).string()), publish);
        }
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

        std::vector<std::string> synced;
        for (const std::string& event : recorded.events) {
            if (event.starts_with("fsync ")) synced.push_back(event.substr(6));
        }
        std::vector<std::string> expected;
        const bool copies = route.operation == Operation::copy || route.across;
        if (copies) expected.push_back("temporary");
        expected.push_back(main.path().string());
        if (route.operation == Operation::move) expected.push_back(source.path.parent_path().string());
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

TEST_F(DurabilityTest, UnderStraceTheFolderSyncAndTheHookPrecedeTheSourcesUnlink) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        testing::TempDir main;
        testing::TempDir trace_dir;
        compare::Entry source = make_source({Operation::move, across}, "photo.jpg", "picture");
        write_text(trace_dir / "hook.marker", "");
        base::SubprocessOptions options;
        options.timeout = std::chrono::seconds(60);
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
        auto first = [&](const std::string& call, const std::string& needle) {
            auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(call + "(") != std::string::npos && line.find(needle) != std::string::npos;
            });
            EXPECT_NE(it, lines.end()) << call << " with " << needle << " not traced:\n"
                                       << read_text(trace_dir / "trace");
            return it - lines.begin();
        };
        auto publish = first(across ? "renameat2" : "linkat", "\"photo.jpg\"");
        auto folder_synced = first("fsync", "<" + main.path().string() + ">");
        auto hook = first("unlinkat", "hook.marker\"");
        auto source_unlinked =
            first("unlinkat", "<" + source.path.parent_path().string() + ">, \"photo.jpg\"");
        EXPECT_LT(publish, folder_synced);
        EXPECT_LT(folder_synced, hook);
        EXPECT_LT(hook, source_unlinked);
    }
}

TEST_F(DurabilityTest, BirthTimesAreComparedOnlyWhenBothSidesKnowThem) {
    compare::Entry source = make_source({Operation::move, false}, "photo.jpg", "picture");
    ASSERT_TRUE(source.created_ns.has_value()) << "the test folder's file system reports no birth time";
    PinnedFile pinned = pinned_file(source.path);
    EXPECT_TRUE(matches_entry(pinned, source));
    compare::Entry unknown_birth = source;
    unknown_birth.created_ns.reset();
    EXPECT_TRUE(matches_entry(pinned, unknown_birth));
    compare::Entry other_birth = source;
    *other_birth.created_ns += 1;
    EXPECT_FALSE(matches_entry(pinned, other_birth));
    compare::Entry other_size = unknown_birth;
    other_size.size += 1;
    EXPECT_FALSE(matches_entry(pinned, other_size));

    TransferOutcome outcome = move_without_overwrite(unknown_birth, main_dir / "photo.jpg", cancel);
    EXPECT_EQ(outcome.status, TransferStatus::moved);
}

TEST_F(DurabilityTest, AMoveOnOneVolumeThatFailsBeforeTheHookRemovesItsSecondName) {
    compare::Entry source = make_source({Operation::move, false}, "photo.jpg", "picture");
    platform::FileOps real = platform::file_ops();
    fs::path main = main_dir.path();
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
    EXPECT_TRUE(compare::same_snapshot(compare::file_info(source.path, source.path.parent_path())));
    EXPECT_EQ(platform::stat_nofollow(source.path).ino, source.ino);
    EXPECT_EQ(platform::stat_nofollow(source.path).mtime_ns, source.mtime_ns);
}

TEST_F(DurabilityTest, TheTemporaryIsRemovedByIdentityNeverByPath) {
    compare::Entry source = make_source({Operation::copy, false}, "photo.jpg", "picture");
    write_text(main_dir / "foreign", "not ours");
    platform::FileOps& ops = platform::file_ops();
    fs::path temporary;
    ops.link = [&](int, const char* from, int, const char*, int) {
        temporary = fs::read_symlink(from);
        fs::rename(main_dir / "foreign", temporary);
        return std::make_error_code(std::errc::operation_not_permitted);
    };
    ops.rename = [](int, const char*, int, const char*, unsigned) {
        return std::make_error_code(std::errc::io_error);
    };
    EXPECT_THROW(copy_verified_without_overwrite(source, main_dir / "photo.jpg", cancel), std::system_error);
    platform::reset_file_ops();
    ASSERT_FALSE(temporary.empty());
    EXPECT_EQ(read_text(temporary), "not ours");
    EXPECT_FALSE(fs::exists(main_dir / "photo.jpg"));
}

TEST_F(DurabilityTest, ASourceThatCannotBeRemovedAfterPublicationIsReportedAsKept) {
    platform::file_ops().unlink = [](int, const char*, int) {
        return std::make_error_code(std::errc::permission_denied);
    };
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        testing::TempDir main;
        compare::Entry source = make_source({Operation::move, across}, "photo.jpg", "picture");
        bool hook_called = false;
        TransferOutcome outcome = move_without_overwrite(source, main / "photo.jpg", cancel,
                                                         [&](const fs::path&) { hook_called = true; });
        EXPECT_TRUE(hook_called);
        EXPECT_EQ(outcome.status, TransferStatus::copied_source_kept);
        EXPECT_TRUE(core::render(outcome.detail).starts_with("The copy is verified; the source was kept: "))
            << core::render(outcome.detail);
        EXPECT_EQ(read_text(source.path), "picture");
        EXPECT_EQ(read_text(main / "photo.jpg"), "picture");
    }
}

TEST_F(DurabilityTest, WithoutHardLinksTheCopyIsPublishedByARenameThatNeverReplaces) {
    platform::file_ops().link = [](int, const char*, int, const char*, int) {
        return std::make_error_code(std::errc::operation_not_permitted);
    };
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        TransferOutcome outcome = run(route, source, main / "photo.jpg");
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
        EXPECT_TRUE(fs::is_empty(main.path()));
        EXPECT_EQ(read_text(source.path), "picture");
    }
}

}  // namespace
}  // namespace bf::transfer
