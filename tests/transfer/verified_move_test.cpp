/*
 * Sends small files through a move and a copy, on one volume and across two, and checks what is
 * left on disk when the transfer succeeds, is refused, fails or is cancelled. A test gets a source
 * file and its inventory entry from make_source, passes both to a transfer with a destination and
 * sometimes a hook, then reads source and destination folder again. The table behind
 * platform::file_ops() is shared by the process. Tests that replace its functions put it back with
 * reset_file_ops() before the locals their lambdas refer to are gone.
 */
#include "transfer/verified_move.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <stdexcept>

#include "transfer/file_handles.h"
#include "transfer_fixture.h"

namespace bf::transfer {
namespace {

using testing::read_text;
using testing::write_text;

// The width in %03d is a minimum: 7 gives "007", while 1000 keeps its four digits. The longest int
// takes eleven characters and the closing null, so sixteen bytes are enough.
std::string numbered(const std::string& base, int number, const std::string& extension) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return base + digits + extension;
}

// Turns the message into readable text, for checks on its words. Other checks compare
// error.message() with core::msg(...) directly and so do not depend on the wording.
std::string rendered(const core::Error& error) {
    return core::render(error.message());
}

// Adds nothing to TransferTest; it gives these tests a suite name of their own while they share
// the fixture's folders and helpers.
class VerifiedMoveTest : public TransferTest {};

TEST_F(VerifiedMoveTest, NeitherPrimitiveEverOverwritesAnExistingDestination) {
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "source bytes");
        write_text(main / "photo.jpg", "main bytes");
        std::string main_sha = sha_of(main / "photo.jpg");
        // The hook is where a caller learns of a published destination, so it must stay silent
        // when nothing was published. A call here would make a journal claim a file the transfer
        // did not write.
        bool hook_called = false;
        try {
            run(route, source, main / "photo.jpg", [&](const fs::path&) { hook_called = true; });
            // Reached when run() returns instead of throwing. The failure is recorded without
            // leaving the test, so the checks on the bytes below still show what happened to both
            // files.
            ADD_FAILURE() << "overwrote";
        } catch (const AlreadyExists& error) {
            EXPECT_NE(rendered(error).find("already exists"), std::string::npos) << rendered(error);
        }
        EXPECT_EQ(sha_of(main / "photo.jpg"), main_sha);
        EXPECT_EQ(sha_of(source.path), base::sha256_hex("source bytes"));
        EXPECT_FALSE(has_temporary(main.path()));
        EXPECT_FALSE(hook_called);
    }
}

TEST_F(VerifiedMoveTest, ADestinationThatAppearsWhileCopyingIsNeverReplaced) {
    for (const Route& route : all_routes()) {
        if (route.operation == Operation::move && !route.across) continue;  // a link copies nothing
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "source bytes");
        // A copy of the table, taken before the replacement. The lambda must call fsync through
        // it: going through platform::file_ops() would call the lambda again without end.
        platform::FileOps real = platform::file_ops();
        platform::file_ops().fsync = [&](int fd) {
            // Puts a rival file at the destination on the first fsync, after the transfer has
            // begun and could already have found the name free. Later calls find the file and
            // leave it alone. Publishing must therefore refuse an existing name itself and cannot
            // rest on an earlier check.
            if (!fs::exists(main / "photo.jpg")) write_text(main / "photo.jpg", "arrived meanwhile");
            return real.fsync(fd);
        };
        EXPECT_THROW(run(route, source, main / "photo.jpg"), AlreadyExists);
        // The replacement refers to main and real, which end with this turn of the loop.
        // EXPECT_THROW records a wrong or absent exception and goes on, so this line is still
        // reached then.
        platform::reset_file_ops();
        EXPECT_EQ(read_text(main / "photo.jpg"), "arrived meanwhile");
        EXPECT_EQ(read_text(source.path), "source bytes");
        EXPECT_FALSE(has_temporary(main.path()));
    }
}

TEST_F(VerifiedMoveTest, AMoveOnOneVolumeKeepsTheInodeAndDatesAndBothNamesExistInsideTheHook) {
    compare::Entry source = make_source({Operation::move, false}, "photo.jpg", "picture");
    fs::path dest = main_dir / "photo.jpg";
    bool both_in_hook = false;
    TransferOutcome outcome = move_without_overwrite(source, dest, cancel, [&](const fs::path& published) {
        // Runs while the move is between its two steps: the new name exists and the old one is not
        // yet removed. fs::equivalent shows that both names lead to one file, so a stop at this
        // point loses no data.
        both_in_hook = published == dest && fs::exists(source.path) && fs::equivalent(source.path, dest);
    });
    EXPECT_TRUE(both_in_hook);
    EXPECT_EQ(outcome.status, TransferStatus::moved);
    EXPECT_EQ(outcome.detail, core::msg("archive_core.move_without_overwrite.ce7460ed60"));
    EXPECT_EQ(status_text(outcome.status), core::msg("archive_core.move_without_overwrite.34e92fe21b"));
    platform::FileStat moved = platform::stat_nofollow(dest);
    // The same inode number means that the file was linked under its new name and not copied. Its
    // dates then stay without being set again.
    EXPECT_EQ(moved.ino, source.ino);
    EXPECT_EQ(moved.mtime_ns, source.mtime_ns);
    EXPECT_FALSE(fs::exists(source.path));
}

TEST_F(VerifiedMoveTest, AMoveAcrossVolumesIsAVerifiedCopyWithTheSourcesBytesAndTimes) {
    compare::Entry source =
        make_source({Operation::move, true}, "clip.mov", std::string(5'000'000, 'v') + "end");
    ASSERT_EQ(::chmod(source.path.c_str(), 0640), 0);
    // chmod changed the file after make_source had described it. The entry is read again so that
    // the move gets a description of the source as it is now.
    source = compare::file_info(source.path, source.path.parent_path());
    fs::path dest = main_dir / "clip.mov";
    TransferOutcome outcome = move_without_overwrite(source, dest, cancel);
    platform::FileStat copy = platform::stat_nofollow(dest);
    EXPECT_EQ(outcome.status, TransferStatus::moved);
    EXPECT_EQ(core::render(outcome.detail), "Copying between volumes; SHA-256 verified");
    EXPECT_EQ(copy.mtime_ns, source.mtime_ns);
    // The expected access time is the one in the entry, taken before the move read the source.
    // Reading the file for the copy can advance its access time, so the copy's value has to come
    // from the entry.
    EXPECT_EQ(copy.atime_ns, source.atime_ns);
    // An exact comparison: mode holds the permission bits without the file type, and the copy has
    // the source's 0640 whatever the default for new files is.
    EXPECT_EQ(copy.mode, 0640u);
    EXPECT_EQ(sha_of(dest), base::sha256_hex(std::string(5'000'000, 'v') + "end"));
    EXPECT_FALSE(fs::exists(source.path));
    EXPECT_FALSE(has_temporary(main_dir.path()));
}

TEST_F(VerifiedMoveTest, AVerifiedCopyKeepsItsSourceAndCarriesItsDates) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across);
        testing::TempDir main;
        compare::Entry source = make_source({Operation::copy, across}, "doc.pdf", "document");
        TransferOutcome outcome = copy_verified_without_overwrite(source, main / "doc.pdf", cancel);
        EXPECT_EQ(outcome.status, TransferStatus::copied_source_kept);
        EXPECT_EQ(outcome.detail, core::msg("archive_core.copy_verified_without_overwrite.732011714b"));
        EXPECT_EQ(platform::stat_nofollow(main / "doc.pdf").mtime_ns, source.mtime_ns);
        // A copy must have an inode of its own on one volume too. With a hard link, a later edit
        // of the source would also change the archive's file.
        EXPECT_NE(platform::stat_nofollow(main / "doc.pdf").ino, source.ino);
        EXPECT_TRUE(compare::same_snapshot(source));
        EXPECT_EQ(read_text(main / "doc.pdf"), "document");
        EXPECT_FALSE(has_temporary(main.path()));
    }
}

// A destination the journal could not record must not stay: no undo would
// find it, and the next transfer would take it for the archive's copy.
TEST_F(VerifiedMoveTest, AFailingHookRemovesTheDestinationOfEveryRouteAndKeepsTheSource) {
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        EXPECT_THROW(run(route, source, main / "photo.jpg",
                         [](const fs::path&) { throw std::runtime_error("journal unavailable"); }),
                     std::runtime_error);
        EXPECT_EQ(read_text(source.path), "picture");
        // Equal content alone would also pass for a source that was deleted and written back. The
        // unchanged inode and modification time show that the original file stayed in place.
        EXPECT_EQ(platform::stat_nofollow(source.path).ino, source.ino);
        EXPECT_EQ(platform::stat_nofollow(source.path).mtime_ns, source.mtime_ns);
        EXPECT_FALSE(fs::exists(main / "photo.jpg"));
        EXPECT_FALSE(has_temporary(main.path()));
    }
}

TEST_F(VerifiedMoveTest, ASourceChangedAfterTheInventoryIsRefusedAndNothingIsWritten) {
    for (const Route& route : all_routes()) {
        SCOPED_TRACE(describe(route));
        testing::TempDir main;
        compare::Entry source = make_source(route, "photo.jpg", "picture");
        // The edit makes the file longer, from 7 to 15 bytes, so the entry is out of date by its
        // size even if both writes fall into the same clock tick.
        write_text(source.path, "picture, edited");
        bool hook_called = false;
        EXPECT_THROW(run(route, source, main / "photo.jpg", [&](const fs::path&) { hook_called = true; }),
                     compare::ChangedFile);
        EXPECT_TRUE(fs::is_empty(main.path()));
        EXPECT_FALSE(hook_called);
        EXPECT_EQ(read_text(source.path), "picture, edited");
    }
}

// The digest a caller journaled before the move is what the copy must read
// back with: a source whose bytes are not those any more (a stale hash, or
// bytes rewritten without a trace in its times) fails as changed and stays.
TEST_F(VerifiedMoveTest, ACopyMustReadBackWithTheDigestTheCallerJournaled) {
    // Pairs a route with the kind of digest the caller passes. A move on one volume is not among
    // the cases, because it links the file and has no copy to read back.
    struct Case {
        Route route;
        bool digest_of_source;
    };
    const Case cases[] = {
        {{Operation::copy, false}, true},  {{Operation::copy, true}, true},  {{Operation::move, true}, true},
        {{Operation::copy, false}, false}, {{Operation::copy, true}, false}, {{Operation::move, true}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(describe(item.route) +
                     (item.digest_of_source ? ", digest of the source" : ", stale digest"));
        testing::TempDir main;
        // One thousand bytes more than COPY_BUFFER, so the content does not fit into a single
        // buffer and the digest has to cover what follows the first one.
        const std::string content(COPY_BUFFER + 1000, 'p');
        compare::Entry source = make_source(item.route, "photo.jpg", content);
        const std::string digest =
            base::sha256_hex(item.digest_of_source ? content : "what was hashed earlier");
        bool hook_called = false;
        auto hook = [&](const fs::path&) { hook_called = true; };
        auto transfer = [&] {
            if (item.route.operation == Operation::copy)
                return copy_verified_without_overwrite(source, main / "photo.jpg", cancel, hook, digest);
            return move_without_overwrite(source, main / "photo.jpg", cancel, hook, digest);
        };
        if (item.digest_of_source) {
            transfer();
            EXPECT_EQ(sha_of(main / "photo.jpg"), digest);
            EXPECT_EQ(fs::exists(source.path), item.route.operation == Operation::copy);
        } else {
            EXPECT_THROW(transfer(), compare::ChangedFile);
            // An empty folder rules out both the published name and a leftover temporary file, so
            // the copy with the wrong digest was cleared away and not merely left unpublished.
            EXPECT_TRUE(fs::is_empty(main.path()));
            EXPECT_EQ(read_text(source.path), content);
            EXPECT_TRUE(compare::same_snapshot(source));
        }
        // The hook runs exactly in the cases whose digest matches: the digest is checked before
        // the destination is announced to the caller.
        EXPECT_EQ(hook_called, item.digest_of_source);
    }
}

// Across volumes the copy is leased from its read-back until the move is
// over: a writer that opens it in between (here as it is renamed into
// place) is held off, and the move goes on with the bytes it verified.
// Where the lease is refused, the writer gets through, and the hash under
// the published name refuses a copy that no longer has the source's bytes,
// even with its modification time put back.
TEST_F(VerifiedMoveTest, AWriterToTheCopyIsHeldOffOrCaughtBeforeTheSourceGoes) {
    for (bool lease_granted : {true, false}) {
        SCOPED_TRACE(lease_granted ? "lease granted" : "lease refused");
        testing::TempDir main;
        const std::string content = "the only original";
        compare::Entry source = make_source({Operation::move, true}, "photo.jpg", content);
        if (!lease_granted) {
            // Stands for a file system that does not support leases. The move must not fail for
            // that reason alone; it loses the lease and has to rely on the later hash.
            platform::file_ops().read_lease = [](int) {
                return std::make_error_code(std::errc::invalid_argument);
            };
        }
        int writer_error = 0;
        auto real_rename = platform::file_ops().rename;
        platform::file_ops().rename = [&](int from_dirfd, const char* from, int to_dirfd, const char* to,
                                          unsigned flags) {
            // O_NONBLOCK matters here: an open for writing that meets a lease then fails at once
            // with EWOULDBLOCK. Without it the open would wait for the lease to be given up, and
            // its holder is this same thread.
            base::UniqueFd writer(::openat(from_dirfd, from, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (!writer) {
                writer_error = errno;
            } else {
                // Both texts have 17 bytes, so the rewritten copy keeps its size. With the
                // modification time put back below, size and date both look right and the content
                // alone gives the change away.
                base::write_all(writer.get(), "THE ONLY ORIGINAL", from);
                // UTIME_OMIT leaves the access time as it is. The modification time is split into
                // seconds and the rest: 1,500,000,007 ns becomes 1 s and 500,000,007 ns.
                const struct timespec times[2] = {
                    {0, UTIME_OMIT}, {source.mtime_ns / 1'000'000'000, source.mtime_ns % 1'000'000'000}};
                EXPECT_EQ(::futimens(writer.get(), times), 0);
            }
            return real_rename(from_dirfd, from, to_dirfd, to, flags);
        };

        if (lease_granted) {
            TransferOutcome outcome = move_without_overwrite(source, main / "photo.jpg", cancel);
            EXPECT_EQ(writer_error, EWOULDBLOCK);
            EXPECT_EQ(outcome.status, TransferStatus::moved);
            EXPECT_EQ(read_text(main / "photo.jpg"), content);
            EXPECT_FALSE(fs::exists(source.path));
        } else {
            EXPECT_THROW(move_without_overwrite(source, main / "photo.jpg", cancel), TransferFailed);
            // Zero shows that the writer did open the copy, so the refusal above comes from the
            // changed bytes and not from a failed attempt to change them.
            EXPECT_EQ(writer_error, 0);
            EXPECT_EQ(read_text(source.path), content);
            EXPECT_TRUE(compare::same_snapshot(source));
        }
        platform::reset_file_ops();
    }
}

// Across volumes the copy is the archive's own file and both stay; on one
// volume the new name is a second name of the source's inode, which must
// not stay in the archive: it goes again and the file is cancelled.
TEST_F(VerifiedMoveTest, CancellingInsideTheHookOfAMoveKeepsTheSourceAndNeverASharedInode) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "across volumes" : "on one volume");
        testing::TempDir main;
        // A new flag for each turn: the hook sets it, and a flag still set from the first turn
        // would cancel the second move before it had begun.
        core::CancelFlag flag;
        compare::Entry source = make_source({Operation::move, across}, "photo.jpg", "picture");
        auto move = [&] {
            return move_without_overwrite(source, main / "photo.jpg", flag,
                                          [&](const fs::path&) { flag.request(); });
        };
        if (across) {
            TransferOutcome outcome = move();
            EXPECT_EQ(outcome.status, TransferStatus::copied_source_kept);
            EXPECT_EQ(outcome.detail, core::msg("verified_move.commit.bda59fb7b2"));
            EXPECT_EQ(read_text(main / "photo.jpg"), "picture");
            EXPECT_FALSE(fs::equivalent(source.path, main / "photo.jpg"));
        } else {
            EXPECT_THROW(move(), compare::Cancelled);
            EXPECT_FALSE(fs::exists(main / "photo.jpg"));
        }
        EXPECT_EQ(read_text(source.path), "picture");
    }
}

TEST_F(VerifiedMoveTest, ALinkInTheDestinationPathIsRefusedAndNothingIsCreatedBehindIt) {
    testing::TempDir outside;
    fs::create_directory_symlink(outside.path(), main_dir / "2024");
    // The source is valid and lies outside the linked path, so the refusals below are due to the
    // destination alone.
    compare::Entry source = make_source({Operation::copy, false}, "photo.jpg", "picture");
    std::string expected = "Unsafe folder link: " + (main_dir / "2024").string();
    try {
        ensure_safe_directory(main_dir.path(), "2024/05");
        ADD_FAILURE() << "followed the link";
    } catch (const UnsafePath& error) {
        EXPECT_EQ(rendered(error), expected);
    }
    // Tries the same link by another way in: get_target builds the destination from the relative
    // path of the entry and must refuse it before it suggests a name.
    compare::Entry nested = source;
    nested.rel = "2024/05/photo.jpg";
    EXPECT_THROW(get_target(main_dir.path(), nested), UnsafePath);
    for (Operation operation : {Operation::copy, Operation::move}) {
        EXPECT_THROW(run({operation, false}, source, main_dir / "2024/photo.jpg"), UnsafePath);
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(read_text(source.path), "picture");
}

TEST_F(VerifiedMoveTest, FolderChainsAreCreatedOneLevelAtATimeAndBadComponentsRefusedFirst) {
    // Covers parent steps, empty components from a double, leading or trailing slash, and a single
    // dot inside a path. In "a/../b" the first component is fine by itself, so the whole path must
    // be checked before "a" is created.
    for (const char* bad : {"a/../b", "a//b", "/etc", "..", "a/./b", "a/"}) {
        SCOPED_TRACE(bad);
        try {
            ensure_safe_directory(main_dir.path(), bad);
            ADD_FAILURE() << "accepted";
        } catch (const UnsafePath& error) {
            EXPECT_EQ(error.message(), core::msg("archive_core.ensure_safe_directory.ddea4d0573"));
        }
        EXPECT_TRUE(fs::is_empty(main_dir.path()));
    }
    std::vector<fs::path> created;
    fs::path folder = ensure_safe_directory(main_dir.path(), "2024/05",
                                            [&](const fs::path& path) { created.push_back(path); });
    EXPECT_EQ(folder, main_dir / "2024/05");
    // The callback gets the new folders from the outside in, parent before child. A caller that
    // records them can undo them in reverse order and find each one empty of the other.
    EXPECT_EQ(created, (std::vector<fs::path>{main_dir / "2024", main_dir / "2024/05"}));
    // A lone dot is accepted and means the root itself, unlike the dot inside "a/./b" above.
    EXPECT_EQ(ensure_safe_directory(main_dir.path(), "."), main_dir.path());
}

TEST_F(VerifiedMoveTest, NameConflictsGetTheFirstFreeNumberWithAtLeastThreeDigits) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string_view suffix;
        std::string expected;
    };
    // Occupies the plain name and the numbers 001 to 999, a thousand names in all. The first free
    // number is then 1000, which must appear with four digits and not be cut or start over.
    std::vector<std::string> thousand = {"photo.jpg"};
    for (int n = 1; n <= 999; ++n) thousand.push_back(numbered("photo__from_copy_", n, ".jpg"));
    const std::vector<Case> cases = {
        {"photo.jpg", {}, DEFAULT_SUFFIX, "photo.jpg"},
        {"photo.jpg", {"photo.jpg"}, DEFAULT_SUFFIX, "photo__from_copy_001.jpg"},
        {"photo.jpg", {"photo.jpg", "photo__from_copy_001.jpg"}, DEFAULT_SUFFIX, "photo__from_copy_002.jpg"},
        {"photo.jpg", thousand, DEFAULT_SUFFIX, "photo__from_copy_1000.jpg"},
        {"README", {"README"}, DEFAULT_SUFFIX, "README__from_copy_001"},
        {".profile", {".profile"}, DEFAULT_SUFFIX, ".profile__from_copy_001"},
        {"backup.tar.gz", {"backup.tar.gz"}, MAIN_SUFFIX, "backup.tar__from_main_001.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " with " + std::to_string(c.taken.size()) + " taken");
        testing::TempDir root;
        fs::create_directory(root / "album");
        for (const std::string& name : c.taken) write_text(root / "album" / name, "");
        // No source file is written for this entry, so the name has to come from the entry's
        // paths, the suffix and what already lies in the album folder.
        compare::Entry entry;
        entry.path = second_dir / c.name;
        entry.rel = "album/" + c.name;
        Target target = get_target(root.path(), entry, {}, c.suffix);
        EXPECT_EQ(target.destination, root / "album" / c.expected);
        // A note goes with a changed name: it is empty exactly when the plain name was free, so
        // the user is told of a renaming and not bothered otherwise.
        EXPECT_EQ(target.note.empty(), c.taken.empty());
        if (!c.taken.empty()) {
            EXPECT_EQ(target.note, core::msg("archive_core.get_target.f418f90d91", {c.suffix}));
        }
    }
}

TEST_F(VerifiedMoveTest, MetadataChecksCompareSizeAndModificationTimeToTheNanosecond) {
    compare::Entry source = make_source({Operation::copy, false}, "a.txt", "same");
    write_text(main_dir / "b.txt", "same");
    set_times(main_dir / "b.txt", source.atime_ns, source.mtime_ns);
    EXPECT_NO_THROW(ensure_metadata_retained(source, main_dir / "b.txt"));
    // Moves the date by a single nanosecond while size and content stay equal. A comparison in
    // seconds or microseconds would let this pass.
    set_times(main_dir / "b.txt", source.atime_ns, source.mtime_ns + 1);
    try {
        ensure_metadata_retained(source, main_dir / "b.txt");
        ADD_FAILURE() << "a nanosecond apart passed";
    } catch (const TransferFailed& error) {
        EXPECT_EQ(error.message(), core::msg("archive_core.ensure_metadata_retained.03a7905f1b"));
    }
    write_text(main_dir / "b.txt", "longer");
    EXPECT_THROW(ensure_metadata_retained(source, main_dir / "b.txt"), TransferFailed);
    EXPECT_EQ(hash_raw(source.path, cancel), base::sha256_hex("same"));
    core::CancelFlag stopped;
    // The request is made before hashing starts, so even a file of four bytes must not yield a
    // digest once the flag is set.
    stopped.request();
    EXPECT_THROW(hash_raw(source.path, stopped), compare::Cancelled);
}

}  // namespace
}  // namespace bf::transfer
