// What the programs do first, before anything else runs in them.
#pragma once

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
// program has one thread.
void restart_with_tuned_allocator(char** argv);

}  // namespace bf::platform
