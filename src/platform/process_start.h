// What the programs do first, before anything else runs in them.
#pragma once

#include <initializer_list>
#include <string_view>

namespace bf::platform {

// Starts the program once more, with the same arguments, with the C
// library's allocator asked to back its heap with huge pages
// (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), which it reads only when a
// program starts. A comparison of large archives makes hundreds of
// thousands of small allocations, and with huge pages it takes less than
// half as many page faults. Nothing happens when the environment already
// sets GLIBC_TUNABLES (the user's own setting stands), for a program run
// with raised privileges, or when the restart fails. In the restarted
// program the setting is removed again from the environment, so the
// programs it runs do not inherit it. Call first thing in main, while the
// program has one thread, and only for a run that `restart_pays` (the
// second start costs as much processor time as the start itself).
void restart_with_tuned_allocator(char** argv);

// Whether a run may be large enough to repay the restart: its first
// argument is one of `commands` (those that compare or move archives) and
// no argument asks for help ("--help", "-h"). Printing a version or a help
// text, a usage error and a worker mode start once. The C library offers
// no other way to the same setting: mallopt has no parameter for it, and
// advising the heap from outside would miss every later extension of it.
bool restart_pays(int argc, char** argv, std::initializer_list<std::string_view> commands);

}  // namespace bf::platform
