#include "platform/process_start.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace bf::platform {
namespace {

constexpr const char* TUNABLES = "GLIBC_TUNABLES";
constexpr const char* HUGE_PAGE_HEAP = "glibc.malloc.hugetlb=1";
// Marks the restarted program, whose GLIBC_TUNABLES is its own.
constexpr const char* RESTARTED = "BRINDLEFOLD_ALLOCATOR_TUNED";

void forget_setting() {
    ::unsetenv(TUNABLES);
    ::unsetenv(RESTARTED);
}

}  // namespace

void restart_with_tuned_allocator(char** argv) {
    if (std::getenv(RESTARTED)) {
        forget_setting();
        return;
    }
    if (std::getenv(TUNABLES) || ::getauxval(AT_SECURE) != 0) return;
    // The program's own path, not /proc/self/exe, which would become the
    // process's name ("exe") in every process list.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    if (::setenv(TUNABLES, HUGE_PAGE_HEAP, 1) == 0 && ::setenv(RESTARTED, "1", 1) == 0) {
        ::execv(self, argv);
    }
    forget_setting();
}

bool restart_pays(int argc, char** argv, std::initializer_list<std::string_view> commands) {
    if (argc < 2) return false;
    if (std::find(commands.begin(), commands.end(), std::string_view(argv[1])) == commands.end()) return false;
    return std::none_of(argv + 2, argv + argc, [](const char* arg) {
        const std::string_view text(arg);
        return text == "--help" || text == "-h";
    });
}

}  // namespace bf::platform
