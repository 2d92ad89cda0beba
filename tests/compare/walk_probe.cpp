// Runs one walk or one job inventory and prints what it saw as JSON, so that
// tests can run the subject as another user (permissions are ignored for
// root). Usage: bf_walk_probe walk|job ROOT
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compare/archive_core.h"
#include "compare/job_policy.h"

namespace {

using bf::compare::Entry;
using nlohmann::json;

json walk(const std::string& root) {
    std::vector<bf::core::Message> issues;
    json entries = json::array();
    for (const Entry& entry : bf::compare::iter_files(root, issues)) entries.push_back(entry.rel);
    json notes = json::array();
    for (const bf::core::Message& note : issues) notes.push_back(note.canonical());
    return {{"entries", entries}, {"notes", notes}};
}

json job(const std::string& root) {
    bf::compare::JobSpec spec;
    spec.roots = {{"main", root}};
    try {
        auto outcome = bf::compare::run_job(spec, bf::compare::JobSource::fresh(), [] {});
        json entries = json::array();
        for (const auto& [key, inventory] : outcome.snapshot->inventories) {
            for (const Entry& entry : inventory) entries.push_back(entry.rel);
        }
        return {{"entries", entries}};
    } catch (const bf::compare::JobDenied& denied) {
        return {{"denied", denied.code()}, {"detail", denied.detail()}};
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bf_walk_probe walk|job ROOT\n";
        return 2;
    }
    std::string mode = argv[1];
    json result = mode == "walk" ? walk(argv[2]) : job(argv[2]);
    std::cout << result.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    return 0;
}
