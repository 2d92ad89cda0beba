// Compares two folders, runs the product's transfer of the listed new files
// and stops the process with _exit at a named point of the run (see
// transfer::stop_point), as a crash or power loss would, for the undo
// tests:
//   bf_transfer_crash_driver REPORT_DIR MAIN COPY POINT[@N] move|copy REL...
// N counts the files (from 1) that reach the point; the first by default.
// Exits 3 at the point, 0 when the run ended without reaching it.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "journaled_transfer.h"

int main(int argc, char** argv) {
    if (argc < 7) {
        std::cerr << "usage: bf_transfer_crash_driver REPORT_DIR MAIN COPY POINT[@N] move|copy REL...\n";
        return 2;
    }
    std::string stop_at = argv[4];
    int remaining = 1;
    if (std::size_t at = stop_at.find('@'); at != std::string::npos) {
        remaining = std::stoi(stop_at.substr(at + 1));
        stop_at.resize(at);
    }
    auto stop = [&](std::string_view point) {
        if (point == stop_at && --remaining == 0) ::_exit(3);
    };
    bf::testing::JournaledTransfer run{
        argv[1], argv[2], argv[3], {argv + 6, argv + argc}, std::string(argv[5]) == "copy", stop};
    try {
        std::cout << run_journaled_transfer(run).native() << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
