// Real folders for the transfer tests: a main archive and a second folder
// on the same file system, and a third folder on /dev/shm, a second file
// system, for moves across volumes.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "compare/archive_core.h"
#include "core/cancel_flag.h"
#include "core/i18n.h"
#include "platform/file_handles.h"
#include "support/temp_dir.h"
#include "transfer/verified_move.h"

namespace bf::transfer {

namespace fs = std::filesystem;

enum class Operation { copy, move };

struct Route {
    Operation operation;
    // Decides in make_source whether the file is written under shm_dir or second_dir; the
    // destination is chosen by whoever calls run.
    bool across;  // source on another file system
};

inline std::string describe(const Route& route) {
    return std::string(route.operation == Operation::copy ? "copy" : "move") +
           (route.across ? " across volumes" : " on one volume");
}

inline const std::vector<Route>& all_routes() {
    static const std::vector<Route> routes = {
        {Operation::copy, false}, {Operation::copy, true}, {Operation::move, false}, {Operation::move, true}};
    return routes;
}

inline std::string sha_of(const fs::path& path) {
    return base::sha256_hex(testing::read_text(path));
}

// Looks at the direct children only, so a leftover in a subfolder is not seen; a folder that does
// not exist throws.
inline bool has_temporary(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().starts_with(TEMPORARY_PREFIX)) return true;
    }
    return false;
}

inline void set_times(const fs::path& path, std::int64_t atime_ns, std::int64_t mtime_ns) {
    // Splits nanoseconds into seconds and a remainder: 1'500'000'000'987'654'321 becomes
    // 1500000000 s and 987654321 ns. A negative time would leave a negative remainder, which
    // utimensat refuses.
    const struct timespec times[2] = {{atime_ns / 1'000'000'000, atime_ns % 1'000'000'000},
                                      {mtime_ns / 1'000'000'000, mtime_ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class TransferTest : public ::testing::Test {
protected:
    // Texts are checked as an English-speaking user reads them.
    void SetUp() override {
        core::set_language("en", std::nullopt, false);
        // Different device numbers prove the two folders are on different file systems. If they
        // were equal, the routes marked across would run on one volume, so the failed assertion
        // keeps the test body from running.
        ASSERT_NE(platform::stat_nofollow(shm_dir->path()).dev, platform::stat_nofollow(main_dir.path()).dev)
            << "/dev/shm is not a second file system here; moves across volumes cannot be tested";
    }
    void TearDown() override {
        platform::reset_file_ops();
        core::set_language("ru", std::nullopt, false);
    }

    // A file with fixed nanosecond times, and its inventory entry.
    compare::Entry make_source(const Route& route, const std::string& name, const std::string& content) {
        fs::path folder = route.across ? shm_dir->path() : second_dir.path();
        // The order matters: writing changes the modification time, so the times are set after it,
        // and the entry is read last to hold them. The nanosecond parts are not zero, so a time
        // cut to whole seconds would show.
        testing::write_text(folder / name, content);
        set_times(folder / name, 1'500'000'000'987'654'321, 1'600'000'000'123'456'789);
        return compare::file_info(folder / name, folder);
    }

    TransferOutcome run(const Route& route, const compare::Entry& source, const fs::path& dest,
                        const PublishedHook& hook = {}) {
        if (route.operation == Operation::copy)
            return copy_verified_without_overwrite(source, dest, cancel, hook);
        return move_without_overwrite(source, dest, cancel, hook);
    }

    testing::TempDir main_dir;
    testing::TempDir second_dir;
    // TMPDIR points to /dev/shm only while this folder is made. The two folders above are
    // initialised earlier, in declaration order, and keep the usual place. Building in place means
    // the TempDir is never copied or moved.
    std::optional<testing::TempDir> shm_dir = [] {
        testing::ScopedEnv tmpdir("TMPDIR", "/dev/shm");
        return std::optional<testing::TempDir>(std::in_place);
    }();
    core::CancelFlag cancel;
};

}  // namespace bf::transfer
