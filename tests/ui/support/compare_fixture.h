// Archive folders for the main window's tests, and comparisons wrapped for
// fault injection: slowed down at every progress snapshot, changing the
// second folder while they run, or failing.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "compare/comparison_scan.h"
#include "support/temp_dir.h"
#include "ui/archive_compare_model.h"

namespace bf::ui::testing {

// main = {a.jpg, sub/b.txt}; second = {a.jpg with the same bytes, new1.txt,
// new2.txt}.
struct ArchivePair {
    bf::testing::TempDir dir;
    std::filesystem::path main = dir / "main";
    std::filesystem::path second = dir / "second";

    ArchivePair() {
        const std::string picture(4096, '\x5a');
        bf::testing::write_text(main / "a.jpg", picture);
        bf::testing::write_text(main / "sub" / "b.txt", "only in the main archive");
        bf::testing::write_text(second / "a.jpg", picture);
        bf::testing::write_text(second / "new1.txt", "new one");
        bf::testing::write_text(second / "new2.txt", "new two");
    }

    // `count` files of one size on each side with different contents, so
    // that every file of the second folder is read.
    void add_files_to_read(int count) const {
        for (int index = 0; index < count; ++index) {
            const std::string name = "bulk/" + std::to_string(index) + ".bin";
            bf::testing::write_text(main / name, std::string(2048, static_cast<char>('a' + index % 20)) +
                                                     "m" + std::to_string(index % 10));
            bf::testing::write_text(second / name, std::string(2048, static_cast<char>('a' + index % 20)) +
                                                       "c" + std::to_string(index % 10));
        }
    }
};

// The real comparison, pausing at every progress snapshot; it still stops
// at its own cancel checks.
inline ScanFunction slowed_scan(std::chrono::milliseconds pause,
                                std::shared_ptr<std::atomic<int>> calls = {}) {
    return [pause, calls](const std::filesystem::path& main, const std::filesystem::path& copy,
                          const compare::ScanOptions& options) {
        if (calls) ++*calls;
        compare::ScanOptions slowed = options;
        slowed.detailed_progress = [pause,
                                    forward = options.detailed_progress](const core::ScanProgress& progress) {
            std::this_thread::sleep_for(pause);
            if (forward) forward(progress);
        };
        return compare::scan_archives(main, copy, slowed);
    };
}

// The real comparison; a file appears in the second folder after the job
// took its inventory, so the job is refused as changed at its end.
inline ScanFunction changing_scan() {
    return [](const std::filesystem::path& main, const std::filesystem::path& copy,
              const compare::ScanOptions& options) {
        compare::ScanOptions changing = options;
        changing.progress = [copy, forward = options.progress](const core::Message& line) {
            if (!std::filesystem::exists(copy / "late.txt"))
                bf::testing::write_text(copy / "late.txt", "late");
            if (forward) forward(line);
        };
        return compare::scan_archives(main, copy, changing);
    };
}

inline ScanFunction failing_scan() {
    return
        [](const std::filesystem::path&, const std::filesystem::path&,
           const compare::ScanOptions&) -> compare::ScanResult { throw std::runtime_error("disk on fire"); };
}

}  // namespace bf::ui::testing
