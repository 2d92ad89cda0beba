// Archive folders for the main window's tests, and comparisons wrapped for
// fault injection: counted, held while running, changing the second folder
// while they run, or failing.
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

    // A photo archive for pictures of the window: `count` photos of 2023 in
    // both folders, and as many of 2024 only in the second one.
    void add_photos(int count) const {
        for (int index = 0; index < count; ++index) {
            const std::string number = std::to_string(1000 + index);
            const std::string photo(3000 + 37 * index, static_cast<char>('A' + index % 26));
            bf::testing::write_text(main / "Photos" / "2023" / ("IMG_" + number + ".JPG"), photo);
            bf::testing::write_text(second / "Photos" / "2023" / ("IMG_" + number + ".JPG"), photo);
            bf::testing::write_text(second / "Photos" / "2024" / ("IMG_" + number + ".JPG"), photo + "2024");
        }
    }
};

// The real comparison, counting its calls.
inline ScanFunction counted_scan(std::shared_ptr<std::atomic<int>> calls) {
    return [calls](const std::filesystem::path& main, const std::filesystem::path& copy,
                   const compare::ScanOptions& options) {
        ++*calls;
        return compare::scan_archives(main, copy, options);
    };
}

// The real comparison, held at its first progress snapshot of the second
// folder's pass that reaches `percent`, until it is cancelled or
// `release` is set; so a test sees it running whatever its speed.
struct HeldScan {
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> holding = std::make_shared<std::atomic<bool>>(false);

    ScanFunction function(int percent = 0) const {
        return [percent, release = release, holding = holding](const std::filesystem::path& main,
                                                               const std::filesystem::path& copy,
                                                               const compare::ScanOptions& options) {
            compare::ScanOptions held = options;
            held.detailed_progress = [=, forward = options.detailed_progress,
                                      cancel = options.cancel](const core::ScanProgress& progress) {
                if (forward) forward(progress);
                if (progress.stage != "forward" || progress.percent() < percent || holding->exchange(true))
                    return;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!cancel.is_set() && !*release && std::chrono::steady_clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            };
            return compare::scan_archives(main, copy, held);
        };
    }
};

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
