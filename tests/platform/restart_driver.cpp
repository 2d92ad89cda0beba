// Starts as the programs do, for the test of the restart with a tuned
// allocator:
//   bf_restart_driver LOG
// Appends "start" to LOG each time it starts, then prints what its
// environment holds of the setting, whether its heap, after a few
// megabytes of small allocations, may be backed by huge pages, and the
// name the process goes by.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_start.h"

namespace {

std::string value_of(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "-";
}

// "advised" when a part of the heap may be backed by huge pages (the
// THPeligible line of one of its mappings in /proc/self/smaps), else "none".
std::string heap_huge_pages() {
    std::ifstream smaps("/proc/self/smaps");
    bool in_heap = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos) {
            in_heap = line.ends_with(" [heap]");
        } else if (in_heap && line.starts_with("THPeligible:") && line.ends_with("1")) {
            return "advised";
        }
    }
    return "none";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ofstream(argv[1], std::ios::app) << "start\n";
    bf::platform::restart_with_tuned_allocator(argv);
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 100000; ++i) blocks.push_back(std::make_unique<char[]>(64));
    std::cout << value_of("GLIBC_TUNABLES") << "\n"
              << value_of("BRINDLEFOLD_ALLOCATOR_TUNED") << "\n"
              << heap_huge_pages() << "\n"
              << std::ifstream("/proc/self/comm").rdbuf();
    return 0;
}
