/*
 * Runs the directory walk, single-file description, snapshot re-check, path keys and root
 * validation against real temporary trees built afresh inside the tests. Most walk tests go
 * through walk(), which drains iter_files and gathers the relative paths and the notes; tests that
 * must act in the middle of a walk hold the FileSequence and call next() themselves. Entries made
 * by file_info are kept, the file on disk is changed, and same_snapshot must then notice. Expected
 * notes are built with msg() from an id and its arguments, so most checks do not depend on a
 * display language.
 */
#include "compare/archive_core.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "support/deep_tree.h"
#include "support/temp_dir.h"
#include "walk_probe_run.h"

namespace bf::compare {
namespace {
namespace fs = std::filesystem;
using core::Message;
using core::msg;
using testing::TempDir;
using testing::write_text;

struct WalkResult {
    std::vector<std::string> rels;
    std::vector<Message> issues;
};

// Directory order is not defined by the file system, so the paths are sorted to compare with a
// fixed list. The notes stay in the order the walk reported them; use contains() when there are
// several.
WalkResult walk(const fs::path& root, WalkOptions options = {}) {
    WalkResult result;
    for (const Entry& entry : iter_files(root, result.issues, std::move(options)))
        result.rels.push_back(entry.rel);
    std::sort(result.rels.begin(), result.rels.end());
    return result;
}

bool contains(const std::vector<Message>& issues, const Message& expected) {
    return std::find(issues.begin(), issues.end(), expected) != issues.end();
}

// Sets access and modification time to the same whole second. AT_SYMLINK_NOFOLLOW makes a link's
// own times change, not its target's. The change time cannot be set this way: the kernel moves it
// to now, which the snapshot cases below rely on. A failed ASSERT here leaves this helper, not the
// calling test.
void set_times(const fs::path& path, std::int64_t mtime_s) {
    struct timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(IterFiles, YieldsRegularFilesAndNotesLinksAndSpecialObjectsWithoutFollowing) {
    TempDir outside;
    write_text(outside / "secret.txt", "never listed");
    TempDir dir;
    fs::path root = dir.path();
    fs::create_directories(root / "a" / "b");
    write_text(root / "top.txt", "1");
    write_text(root / "a" / "mid.txt", "22");
    write_text(root / "a" / "b" / "deep.txt", "333");
    fs::create_symlink(outside.path(), root / "a" / "folder_link");
    fs::create_symlink(outside / "secret.txt", root / "file_link");
    // A plain blocking open of a pipe for reading waits for a writer, and none exists here. A walk
    // that opened entries before checking their type would hang at this one.
    ASSERT_EQ(::mkfifo((root / "a" / "pipe").c_str(), 0600), 0);

    WalkResult result = walk(root);

    EXPECT_EQ(result.rels, (std::vector<std::string>{"a/b/deep.txt", "a/mid.txt", "top.txt"}));
    // Two links and one pipe make three notes. Had the folder link been followed, secret.txt would
    // also turn up in rels through a/folder_link.
    ASSERT_EQ(result.issues.size(), 3u);
    EXPECT_TRUE(contains(result.issues,
                         msg("archive_core.iter_files.5889c60ae7", {(root / "a/folder_link").string()})));
    EXPECT_TRUE(
        contains(result.issues, msg("archive_core.iter_files.5889c60ae7", {(root / "file_link").string()})));
    EXPECT_TRUE(
        contains(result.issues, msg("archive_core.iter_files.de3901e442", {(root / "a/pipe").string()})));
}

TEST(IterFiles, EntriesCarryTheirMetadataAndAbsolutePaths) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_text(dir / "sub" / "photo.jpg", "12345");
    // 0604 is an unusual mode that a common umask would not produce by itself (022 turns 0666 into
    // 0644), so the mode check below cannot pass on a default.
    ASSERT_EQ(::chmod((dir / "sub" / "photo.jpg").c_str(), 0604), 0);
    set_times(dir / "sub" / "photo.jpg", 1'500'000'000);
    std::vector<Message> issues;

    FileSequence files = iter_files(dir.path(), issues);
    std::optional<Entry> entry = files.next();

    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, dir / "sub" / "photo.jpg");
    EXPECT_EQ(entry->rel, "sub/photo.jpg");
    EXPECT_EQ(entry->name(), "photo.jpg");
    EXPECT_EQ(entry->size, 5);
    EXPECT_EQ(entry->mtime_ns, 1'500'000'000'000'000'000);
    EXPECT_EQ(entry->mode, 0604u);
    EXPECT_EQ(entry->os_attrs, 0u);
    // The walk and file_info must build equal signatures for an untouched file; otherwise an entry
    // from one could not be compared with an entry from the other.
    EXPECT_EQ(entry->signature(), file_info(entry->path, dir.path()).signature());
    EXPECT_FALSE(files.next());
}

TEST(IterFiles, DeviceFilesAreNotedAsSpecialObjects) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device file needs root";
    TempDir dir;
    // A character device gets the same message id as the pipe above, so both kinds of special
    // object share one note.
    ASSERT_EQ(::mknod((dir / "null_device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);

    WalkResult result = walk(dir.path());

    EXPECT_TRUE(result.rels.empty());
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0], msg("archive_core.iter_files.de3901e442", {(dir / "null_device").string()}));
}

TEST(IterFiles, IgnoredPathsAreSkippedSilently) {
    TempDir dir;
    write_text(dir / "keep.txt", "k");
    write_text(dir / "hash_cache.sqlite3", "db");
    fs::create_directory(dir / "reports");
    write_text(dir / "reports" / "r.csv", "r");

    WalkOptions options;
    // The ignore list holds pathkey() forms, not raw paths. The key of a folder covers what lies
    // beneath it: reports/r.csv is left out although it has no key of its own.
    options.ignore_paths = {pathkey(dir / "hash_cache.sqlite3"), pathkey(dir / "reports")};
    WalkResult result = walk(dir.path(), options);

    EXPECT_EQ(result.rels, (std::vector<std::string>{"keep.txt"}));
    EXPECT_TRUE(result.issues.empty());
}

TEST(IterFiles, AFolderSwappedForALinkAfterListingIsNeverEntered) {
    TempDir outside;
    write_text(outside / "secret.txt", "s");
    TempDir dir;
    for (const char* name : {"a", "b"}) {
        fs::create_directory(dir / name);
        write_text(dir / name / "inside.txt", name);
    }
    std::vector<Message> issues;
    FileSequence files = iter_files(dir.path(), issues);

    // Both folders are listed before the first one is entered; the other
    // one is swapped for a link to a folder outside the tree.
    std::optional<Entry> first = files.next();
    ASSERT_TRUE(first);
    // Either folder may come first, so the swap target is worked out from the first entry: after
    // "a/inside.txt" it is "b", otherwise "a".
    std::string other = first->rel.starts_with("a/") ? "b" : "a";
    // rename cannot cross file systems, so both temporary folders must lie on the same one. Moving
    // the folder away frees its name for the link.
    fs::rename(dir / other, outside / "moved");
    fs::create_symlink(outside.path(), dir / other);
    std::vector<std::string> rest;
    while (auto entry = files.next()) rest.push_back(entry->rel);

    // O_DIRECTORY with O_NOFOLLOW refuses the link as "not a directory".
    EXPECT_TRUE(rest.empty());
    // The single note names the swapped folder. Following the link would instead have yielded
    // secret.txt and moved/inside.txt from outside the tree.
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].canonical(),
              msg("archive_core.iter_files.c9bf51e7c3",
                  {(dir / other).string(), std::error_code(ENOTDIR, std::generic_category()).message()})
                  .canonical());
}

TEST(IterFiles, CancellingALargeWalkStopsAtTheNextEntry) {
    TempDir dir;
    for (int folder = 0; folder < 20; ++folder) {
        fs::path sub = dir / ("f" + std::to_string(folder));
        fs::create_directory(sub);
        for (int file = 0; file < 100; ++file) write_text(sub / std::to_string(file), "x");
    }
    core::CancelFlag cancel;
    std::vector<Message> issues;
    WalkOptions options;
    options.cancel = cancel;
    FileSequence files = iter_files(dir.path(), issues, options);
    // A folder holds 100 files, so 150 entries must come from at least two folders and still leave
    // most of the 2,000 unread. The request therefore lands well inside the walk, not at its end.
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(files.next());

    cancel.request();

    EXPECT_THROW(files.next(), Cancelled);
}

TEST(IterFiles, UnreadableFoldersAndEntriesAreNotedAndTheWalkContinues) {
    TempDir dir;
    testing::open_to_others(dir.path());
    for (const char* name : {"open", "closed", "listable"}) {
        fs::create_directory(dir / name);
        write_text(dir / name / "a.txt", name);
    }
    fs::permissions(dir / "closed", fs::perms::none);
    // Listed but not searchable: the entry's metadata is refused.
    fs::permissions(dir / "listable", fs::perms::owner_all | fs::perms::others_read);

    // The owner keeps full rights on "listable", and root bypasses mode bits, so the expected
    // notes hold only if the probe walks as a user to whom the "others" bits apply.
    nlohmann::json result = testing::run_walk_probe("walk", dir.path());

    EXPECT_EQ(result["entries"], nlohmann::json::array({"open/a.txt"}));
    std::string denied = std::error_code(EACCES, std::generic_category()).message();
    std::vector<std::string> expected = {
        msg("archive_core.iter_files.c9bf51e7c3", {(dir / "closed").string(), denied}).canonical(),
        msg("archive_core.iter_files.20688dcc8b", {(dir / "listable/a.txt").string(), denied}).canonical(),
    };
    // Notes follow directory order, so both lists are sorted before they are compared.
    std::vector<std::string> notes = result["notes"].get<std::vector<std::string>>();
    std::sort(notes.begin(), notes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notes, expected);
}

TEST(FileInfo, RefusesAnythingButARegularFile) {
    TempDir dir;
    write_text(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");

    EXPECT_EQ(file_info(dir / "file", dir.path()).rel, "file");
    // The link points at a regular file and is still refused: the type checked is that of the path
    // itself, not of what it leads to.
    for (const char* name : {"folder", "link"}) {
        try {
            file_info(dir / name, dir.path());
            ADD_FAILURE() << name << " was accepted";
        } catch (const NotRegularFile& error) {
            EXPECT_EQ(error.message(),
                      msg("archive_core.file_info.4140e08e1d") + ": " + (dir / name).string());
        }
    }
    EXPECT_THROW(file_info(dir / "missing", dir.path()), std::system_error);
}

TEST(FileInfo, RelativePathIsTakenFromTheGivenRoot) {
    TempDir dir;
    fs::create_directories(dir / "x" / "y");
    write_text(dir / "x" / "y" / "z.txt", "z");

    EXPECT_EQ(file_info(dir / "x" / "y" / "z.txt", dir.path()).rel, "x/y/z.txt");
    EXPECT_EQ(file_info(dir / "x" / "y" / "z.txt", dir / "x" / "y").rel, "z.txt");
    // fs::path compares component by component, so "x/./y" would not equal "x/y"; the stored path
    // must have lost its "." for this to hold.
    EXPECT_EQ(file_info(dir / "x" / "." / "y" / "z.txt", dir.path()).path, dir / "x" / "y" / "z.txt");
}

TEST(SameSnapshot, OnlyTheVeryUnchangedFileMatches) {
    struct Case {
        const char* name;
        void (*change)(const fs::path& file, const fs::path& dir);
        bool expected;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&, const fs::path&) {}, true},
        {"deleted", [](const fs::path& file, const fs::path&) { fs::remove(file); }, false},
        {"replaced by a link",
         [](const fs::path& file, const fs::path& dir) {
             write_text(dir / "other", "aaaa");
             fs::remove(file);
             fs::create_symlink(dir / "other", file);
         },
         false},
        // Another file of the same size and the same times: only its
        // identity (and change time) tell it apart.
        {"replaced by an equal twin",
         [](const fs::path& file, const fs::path& dir) {
             write_text(dir / "twin", "bbbb");
             set_times(dir / "twin", 1'400'000'000);
             // The twin was created while the original still existed, so it has a different inode
             // number, and rename keeps it. Removing the original first could let the file system
             // hand the same number out again.
             fs::rename(dir / "twin", file);
         },
         false},
        {"rewritten in place with its time restored",
         [](const fs::path& file, const fs::path&) {
             // File times advance in coarse kernel ticks. Without the pause the rewrite could get
             // the same change time as the snapshot, and with inode, size and modification time
             // also equal, nothing would reveal it.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             write_text(file, "cccc");
             set_times(file, 1'400'000'000);
         },
         false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::path file = dir / "photo.jpg";
        // Every replacement text is four bytes too, so size cannot give any of the changes away.
        write_text(file, "aaaa");
        set_times(file, 1'400'000'000);
        Entry entry = file_info(file, dir.path());

        c.change(file, dir.path());

        EXPECT_EQ(same_snapshot(entry), c.expected) << c.name;
    }
}

// Linux allows paths longer than one call can name (PATH_MAX); a file at
// such a depth is described and re-checked like any other.
TEST(SameSnapshot, AFileDeeperThanOneCallCanNameIsDescribedAndCheckedAgain) {
    TempDir dir;
    // PATH_MAX is 4096 on Linux, so a path of over 6,000 bytes passed to one system call fails
    // with ENAMETOOLONG. Hence the special helpers for creating, writing and removing here.
    const fs::path deep = testing::make_deep_folders(dir.path(), 6000);
    const fs::path file = deep / "photo.jpg";
    testing::write_at_depth(file, "aaaa");
    ASSERT_GT(file.native().size(), 6000u);

    const Entry entry = file_info(file, dir.path());
    EXPECT_EQ(entry.size, 4);
    EXPECT_EQ(entry.path.native(), file.native());
    EXPECT_EQ(entry.rel, file.lexically_relative(dir.path()).string());
    EXPECT_TRUE(same_snapshot(entry));
    // Even at this depth a folder must be reported as the wrong type, not as a name that is too
    // long.
    EXPECT_THROW(file_info(deep, dir.path()), NotRegularFile);

    const std::vector<std::string> walked = walk(dir.path()).rels;
    EXPECT_EQ(walked, std::vector<std::string>{entry.rel});

    // Five bytes replace four, so the size alone already breaks the match. After the removal
    // below, the answer must be false rather than an exception.
    testing::write_at_depth(file, "bbbbb");
    EXPECT_FALSE(same_snapshot(entry));
    testing::remove_tree(file);
    EXPECT_FALSE(same_snapshot(entry));
}

// When the caller lists links apart, they are listed, not issues.
TEST(IterFiles, LinksListedApartAreNoIssues) {
    TempDir dir;
    write_text(dir / "a.txt", "a");
    fs::create_symlink(dir / "a.txt", dir / "link.txt");
    std::vector<std::string> links;
    WalkOptions options;
    // The walk writes through this pointer, so the vector must outlive it. Links arrive as full
    // paths, unlike the relative ones in rels.
    options.skipped_links = &links;
    const WalkResult result = walk(dir.path(), options);
    EXPECT_EQ(result.rels, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(links, std::vector<std::string>{(dir / "link.txt").string()});
}

TEST(PathKeys, LinuxKeysKeepCaseAndBackslashes) {
    // A trailing slash is dropped, except for the root, which consists of nothing else. "b/.."
    // cancels out, and a relative path is completed from the current folder. A backslash is an
    // ordinary file name character on Linux, so relkey must not turn it into a separator.
    EXPECT_EQ(pathkey("/a/b/"), "/a/b");
    EXPECT_EQ(pathkey("/a/./b/../C"), "/a/C");
    EXPECT_EQ(pathkey("/"), "/");
    EXPECT_EQ(pathkey("rel/x"), (fs::current_path() / "rel/x").string());
    EXPECT_NE(pathkey("/Photos"), pathkey("/photos"));
    EXPECT_EQ(relkey("a\\b/c"), "a\\b/c");
    EXPECT_NE(relkey("Dir/File.JPG"), relkey("dir/file.jpg"));
    EXPECT_EQ(namekey("Photo.JPG"), "Photo.JPG");
    EXPECT_FALSE(is_junction("/"));
}

TEST(PathKeys, NormalizedResolvesLinksButPathkeyDoesNot) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "alias");
    // The temporary folder may itself lie behind a link, so the expected values start from its
    // resolved form.
    fs::path canonical_dir = fs::canonical(dir.path());

    EXPECT_EQ(normalized(dir / "alias"), canonical_dir / "real");
    // The last component does not exist: the existing part is resolved and the missing rest is
    // appended as it stands.
    EXPECT_EQ(normalized(dir / "alias" / "not_yet"), canonical_dir / "real" / "not_yet");
    EXPECT_EQ(pathkey(dir / "alias"), (dir / "alias").string());
}

TEST(HumanTime, LocalSecondsOrUnknown) {
    testing::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    // The fraction is cut off, not rounded: one nanosecond short of second 41 still shows 40.
    // tzset above makes the C library pick up the changed TZ.
    EXPECT_EQ(human_time(1'600'000'000'999'999'999).canonical(), "2020-09-13 12:26:40");
    EXPECT_EQ(human_time(std::nullopt), msg("archive_core.human_time.222b4bc59f"));
    core::set_language("en", std::nullopt, false);
    EXPECT_EQ(core::render(human_time(std::nullopt)), "unknown");
    // Switches back from English so that the choice does not carry over into later tests.
    core::set_language("ru", std::nullopt, false);
}

// Gives each test a fresh tree whose names are chosen to mislead: "ma" is a textual prefix of
// "main", "main" one of "main2", and sub_link stands outside main but leads into it.
class ValidateRoots : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "main" / "sub");
        fs::create_directories(dir / "ma");
        fs::create_directories(dir / "main2");
        write_text(dir / "file.txt", "x");
        fs::create_symlink(dir / "main" / "sub", dir / "sub_link");
    }
    TempDir dir;
};

TEST_F(ValidateRoots, RefusesMissingSameAndNestedFolders) {
    const Message must_exist = msg("archive_core.validate_roots.12bb4a701a");
    const Message nested = msg("archive_core.validate_roots.b46951cb78");
    struct Case {
        fs::path main;
        fs::path copy;
        Message expected;
    };
    // Empty and blank paths count as missing folders and are not taken for the current one.
    // Nesting is checked both ways: main/sub against "main/." has the copy as the parent, and its
    // "." must not hide that.
    const Case cases[] = {
        {"", dir / "main", must_exist},
        {"   ", dir / "main", must_exist},
        {dir / "main", dir / "missing", must_exist},
        // A file where a folder is expected is named as such, on either side.
        {dir / "file.txt", dir / "main",
         msg("archive_core.validate_roots.8702eb7b2a", {{"path", dir / "file.txt"}})},
        {dir / "main", dir / "file.txt",
         msg("archive_core.validate_roots.8702eb7b2a", {{"path", dir / "file.txt"}})},
        {dir / "main", dir / "main", nested},
        {dir / "main", dir / "main" / "sub", nested},
        {dir / "main" / "sub", dir / "main" / ".", nested},
        // Nested only through a link: caught once both are resolved.
        {dir / "main", dir / "sub_link", nested},
    };
    for (const Case& c : cases) {
        try {
            validate_roots(c.main, c.copy);
            ADD_FAILURE() << c.main << " and " << c.copy << " were accepted";
        } catch (const InvalidRoots& error) {
            EXPECT_EQ(error.message(), c.expected) << c.main << " and " << c.copy;
        }
    }
}

TEST_F(ValidateRoots, SiblingsWithACommonPrefixAreNotNested) {
    fs::path canonical_dir = fs::canonical(dir.path());
    // Nesting has to be judged by whole components: "/t/main" begins with the characters "/t/ma"
    // but does not lie inside it. The returned pair is resolved, so the "." and the trailing slash
    // are gone.
    auto [main, copy] = validate_roots(dir / "main" / ".", dir / "ma/");
    EXPECT_EQ(main, canonical_dir / "main");
    EXPECT_EQ(copy, canonical_dir / "ma");
    EXPECT_NO_THROW(validate_roots(dir / "main2", dir / "main"));
}

}  // namespace
}  // namespace bf::compare
