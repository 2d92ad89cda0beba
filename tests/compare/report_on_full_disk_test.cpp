// A comparison whose reports folder fills up leaves no partial report under
// a report's name: the report is written under a hidden temporary name,
// removed on the failure, and the failure names it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compare/comparison_scan.h"
#include "core/errors.h"
#include "core/i18n.h"
#include "support/temp_dir.h"

namespace bf::compare {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// A small tmpfs at `target`, in a private mount namespace of this test
// process.
class SmallDisk {
public:
    SmallDisk(const fs::path& target, const char* size) : target_(target) {
        static const int unshared = [] {
            if (::unshare(CLONE_NEWNS) != 0) return errno;
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
        }();
        error_ = unshared;
        const std::string options = std::string("size=") + size;
        if (error_ == 0 && ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = errno;
    }
    ~SmallDisk() {
        if (error_ == 0) ::umount2(target_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    int error() const { return error_; }

private:
    fs::path target_;
    int error_ = 0;
};

TEST(ReportOnFullDiskTest, AComparisonOnAFillingDiskLeavesNoPartialReport) {
    core::set_language("en", std::nullopt, false);
    testing::TempDir dir;
    const fs::path main = dir / "main";
    const fs::path second = dir / "second";
    const fs::path reports = dir / "reports";
    for (const fs::path& folder : {main, second, reports}) fs::create_directories(folder);
    // Long names make the report's rows, not the folder's entries, fill
    // the disk.
    for (int i = 0; i < 400; ++i) {
        write_text(second / ("a file with a rather long name to fill the report " + std::to_string(i) + ".jpg"),
                   "content " + std::to_string(i));
    }
    SmallDisk disk(reports, "64k");
    ASSERT_EQ(disk.error(), 0) << "a tmpfs in a private mount namespace: " << std::strerror(disk.error());

    ScanOptions options;
    options.cache_db = dir / "data/hash_cache.sqlite3";
    options.report_dir = reports;
    try {
        scan_archives(main, second, options);
        ADD_FAILURE() << "the comparison did not fail on a full disk";
    } catch (const core::Error& error) {
        const std::string text = core::render(error.message());
        EXPECT_TRUE(text.starts_with("The report could not be completed and was removed: " + reports.string()))
            << text;
    }
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(reports)) left.push_back(item.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    core::set_language("ru", std::nullopt, false);
}

}  // namespace
}  // namespace bf::compare
