// Moves one file, for the test that watches the system calls under strace:
//   bf_move_trace_driver SOURCE DESTINATION MARKER
// The hook removes MARKER with unlinkat, so that the moment the journal
// would commit shows in the trace. Prints the outcome's status.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "compare/archive_core.h"
#include "transfer/verified_move.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bf_move_trace_driver SOURCE DESTINATION MARKER\n";
        return 2;
    }
    std::filesystem::path source(argv[1]);
    std::filesystem::path marker(argv[3]);
    try {
        bf::compare::Entry entry = bf::compare::file_info(source, source.parent_path());
        bf::transfer::TransferOutcome outcome = bf::transfer::move_without_overwrite(
            entry, argv[2], bf::core::CancelFlag(), [&](const std::filesystem::path&) {
                if (::unlinkat(AT_FDCWD, marker.c_str(), 0) != 0) throw std::runtime_error("marker");
            });
        std::cout << (outcome.status == bf::transfer::TransferStatus::moved ? "moved" : "kept") << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
