// The job inventory against `find -printf '%s %T@\n'` on one generated tree
// of small files: both read the size and modification time of every file
// without following links. Each is run twice and the second (warm-cache)
// run is reported.
//
// Usage: bf-bench-inventory [FOLDERS [FILES_PER_FOLDER]] (default 1000 x 100)
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include "base/file_io.h"
#include "base/subprocess.h"
#include "bench_support.h"
#include "compare/job_policy.h"

namespace {

namespace fs = std::filesystem;

void write_small_file(const fs::path& path, const std::string& content) {
    bf::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) throw std::runtime_error("cannot create " + path.string());
    bf::base::write_all(fd.get(), content, path);
}

void generate(const fs::path& root, int folders, int files) {
    for (int folder = 0; folder < folders; ++folder) {
        fs::path dir = root / ("folder_" + std::to_string(folder));
        fs::create_directory(dir);
        for (int file = 0; file < files; ++file) {
            write_small_file(dir / ("file_" + std::to_string(file) + ".jpg"),
                             std::to_string(folder * files + file));
        }
    }
}

// Seconds of the second of two runs.
double warm_seconds(const std::function<void()>& run) {
    run();
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t inventory(const fs::path& root) {
    bf::compare::JobSpec spec;
    spec.roots = {{"main", root}};
    bf::compare::Session session(spec, bf::compare::JobSource::fresh());
    return session.snapshot()->inventories.begin()->second.size();
}

void find_printf(const fs::path& root) {
    // The root reaches the shell as a positional argument, never as script text.
    bf::base::SubprocessResult result = bf::base::run_subprocess(
        {"sh", "-c", "find \"$1\" -printf '%s %T@\\n' > /dev/null", "sh", root.string()});
    if (!result.ok()) throw std::runtime_error("find failed: " + result.err);
}

}  // namespace

int main(int argc, char** argv) {
    int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
    int files = argc > 2 ? std::atoi(argv[2]) : 100;
    if (folders <= 0 || files <= 0) {
        std::cerr << "usage: bf-bench-inventory [FOLDERS [FILES_PER_FOLDER]]\n";
        return 2;
    }
    bf::bench::ScratchFolder tree("bf-bench");
    generate(tree.path(), folders, files);

    std::size_t counted = 0;
    double ours = warm_seconds([&] { counted = inventory(tree.path()); });
    double peer = warm_seconds([&] { find_printf(tree.path()); });

    std::printf("tree: %d folders x %d files (%zu inventoried)\n", folders, files, counted);
    std::printf("job inventory:             %8.3f s\n", ours);
    std::printf("find -printf '%%s %%T@\\n':  %8.3f s\n", peer);
    std::printf("ratio (inventory / find):  %8.2f\n", ours / peer);
    return counted == static_cast<std::size_t>(folders) * static_cast<std::size_t>(files) ? 0 : 1;
}
