// Builds a forward transfer plan for one new file of the copy and prints
// the failure's type and canonical text, or "planned", so that tests can
// run the planning as another user (permissions are ignored for root).
// Usage: bf_plan_probe MAIN COPY RELATIVE_PATH
#include <iostream>
#include <string>

#include "transfer/transfer_plan.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bf_plan_probe MAIN COPY RELATIVE_PATH\n";
        return 2;
    }
    bf::compare::ScanResult scan;
    scan.main_root = argv[1];
    scan.copy_root = argv[2];
    scan.new_files = {bf::compare::file_info(scan.copy_root / argv[3], scan.copy_root)};
    try {
        bf::transfer::build_transfer_plan(scan, bf::transfer::OLD_TO_MAIN);
        std::cout << "planned\n";
    } catch (const bf::core::Error& error) {
        std::cout << error.name() << '\t' << error.message().canonical() << '\n';
    }
    return 0;
}
