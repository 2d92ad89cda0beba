// Runs one walk, one job inventory or one comparison and prints what it saw
// as JSON, so that tests can run the subject as another user (permissions
// are ignored for root). Usage: bf_walk_probe walk|job ROOT, or
// bf_walk_probe scan MAIN SECOND DATA_FOLDER.
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compare/archive_core.h"
#include "compare/comparison_scan.h"
#include "compare/job_policy.h"

namespace {

using bf::compare::Entry;
using nlohmann::json;

// The walk adds its messages to `issues` while it produces the files, so the notes are built only
// after the loop has finished.
json walk(const std::string& root) {
    std::vector<bf::core::Message> issues;
    json entries = json::array();
    for (const Entry& entry : bf::compare::iter_files(root, issues)) entries.push_back(entry.rel);
    json notes = json::array();
    for (const bf::core::Message& note : issues) notes.push_back(note.canonical());
    return {{"entries", entries}, {"notes", notes}};
}

// A refused job is an expected answer here and becomes an object with "denied" and "detail" in
// place of "entries". Other exceptions are not caught, so they end the program and the test sees a
// failed run.
json job(const std::string& root) {
    bf::compare::JobSpec spec;
    spec.roots = {{"main", root}};
    try {
        auto outcome = bf::compare::run_job(spec, bf::compare::JobSource::fresh(), [] {});
        json entries = json::array();
        // The inventories of all roots go into one flat list; the key is dropped, which loses
        // nothing here as the job has the single root "main".
        for (const auto& [key, inventory] : outcome.snapshot->inventories) {
            for (const Entry& entry : inventory) entries.push_back(entry.rel);
        }
        return {{"entries", entries}};
    } catch (const bf::compare::JobDenied& denied) {
        return {{"denied", denied.code()}, {"detail", denied.detail()}};
    }
}

json rels(const std::vector<Entry>& entries) {
    json list = json::array();
    for (const Entry& entry : entries) list.push_back(entry.rel);
    return list;
}

// The issues, the error rows of single files, and the classification.
json scan(const std::string& main, const std::string& copy, const std::filesystem::path& data) {
    bf::compare::ScanOptions options;
    // The hash cache and the reports both go below the data folder given by the caller, so that
    // user must be able to write there.
    options.cache_db = data / "hash_cache.sqlite3";
    options.report_dir = data / "reports";
    const bf::compare::ScanResult result = bf::compare::scan_archives(main, copy, options);
    json issues = json::array();
    for (const bf::core::Message& issue : result.issues) issues.push_back(issue.canonical());
    json file_rows = json::array();
    for (const bf::compare::PreviewRow& row : result.preview_errors) {
        // Rows with an empty path name no single file, so they are left out of the list.
        if (!row.rel.empty()) file_rows.push_back(row.rel);
    }
    return {{"issues", issues},         {"file_error_rows", file_rows},
            {"duplicates", result.duplicates}, {"new", rels(result.new_files)},
            {"main_only", rels(result.main_only_files)}};
}

// A wrong mode or number of arguments gives null. The three modes return objects, so `main` can
// take null as the sign to print the usage and exit with 2.
json run(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "walk") return walk(args[1]);
    if (args.size() == 2 && args[0] == "job") return job(args[1]);
    if (args.size() == 4 && args[0] == "scan") return scan(args[1], args[2], args[3]);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const json result = run(std::vector<std::string>(argv + 1, argv + argc));
    if (result.is_null()) {
        std::cerr << "usage: bf_walk_probe walk|job ROOT, or bf_walk_probe scan MAIN SECOND DATA_FOLDER\n";
        return 2;
    }
    // File names may hold bytes that are not UTF-8, and the default handler would throw on them.
    // With `replace` they are printed as U+FFFD; the indent of -1 keeps the output on one line.
    std::cout << result.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    return 0;
}
