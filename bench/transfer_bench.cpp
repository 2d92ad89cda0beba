// The transfer of new files (comparison, reviewed plan and run, as
// `brindlefold-cli transfer` does them) against the tools people use to
// move a tree: `mv` within one file system, and `cp -a` followed by
// `rm -r` from the disk to a main archive on /dev/shm. The generated files
// are in the page cache for every side. Each side runs once, on its own
// freshly generated copy of the same tree. Beside the wall times it prints
// the processor time of each side.
//
// Usage: bf-bench-transfer [FILES [MIB_PER_FILE]] (default 1000 x 1)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/subprocess.h"
#include "compare/comparison_scan.h"
#include "transfer/reviewed_transfer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MIB = 1024 * 1024;
constexpr int FILES_PER_FOLDER = 100;

class Workspace {
public:
    explicit Workspace(const fs::path& parent) {
        std::string pattern = (parent / "bf-transfer-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent.string());
        path_ = pattern;
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Distinct content per file, so that no two files match.
void write_file(const fs::path& path, std::size_t bytes, std::uint64_t seed) {
    std::string content(bytes, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(content.data() + i, &state, 8);
    }
    bf::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) throw std::runtime_error("cannot create " + path.string());
    bf::base::write_all(fd.get(), content, path);
}

// The top folders of the generated tree.
std::vector<fs::path> generate(const fs::path& root, int files, std::size_t bytes) {
    std::vector<fs::path> folders;
    for (int i = 0; i < files; ++i) {
        if (i % FILES_PER_FOLDER == 0) {
            folders.push_back(root / ("album_" + std::to_string(i / FILES_PER_FOLDER)));
            fs::create_directories(folders.back());
        }
        write_file(folders.back() / ("photo_" + std::to_string(i) + ".jpg"), bytes,
                   static_cast<std::uint64_t>(i));
    }
    // An archive has long been on the disk when it is transferred: written
    // back, but still in the page cache. Without this, the first sync of
    // the side timed next waits for the whole new tree to reach the disk.
    ::sync();
    return folders;
}

// Wall time, and the processor time (user and system) of `who`: this
// process for our side, its waited-for children for the peer tools. On a
// machine where others work at the same time, the processor time is the
// steadier figure; the wall time also holds the syncs.
struct Times {
    double wall = 0;
    double cpu = 0;
};

double cpu_seconds(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    auto seconds = [](const struct timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Times times_of(int who, const std::function<void()>& action) {
    const double cpu_start = cpu_seconds(who);
    auto start = std::chrono::steady_clock::now();
    action();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpu_seconds(who) - cpu_start};
}

void run_tool(std::vector<std::string> argv, const std::vector<fs::path>& sources, const fs::path* dest) {
    for (const fs::path& source : sources) argv.push_back(source.string());
    if (dest) argv.push_back(dest->string());
    bf::base::SubprocessResult result = bf::base::run_subprocess(argv);
    if (!result.ok()) throw std::runtime_error(argv.front() + " failed: " + result.err);
}

struct OurTimes {
    double compare = 0;
    double transfer = 0;  // plan, checks and the run
    double cpu = 0;       // of both
    std::int64_t moved = 0;
    double total() const { return compare + transfer; }
};

// What `brindlefold-cli transfer MAIN SECOND` does, with its data folder in
// `data`.
OurTimes transfer_tree(const fs::path& main, const fs::path& second, const fs::path& data) {
    OurTimes times;
    bf::compare::ScanOptions scan_options;
    scan_options.cache_db = data / "hash_cache.sqlite3";
    scan_options.report_dir = data / "reports";
    bf::compare::ScanResult scan;
    Times compare =
        times_of(RUSAGE_SELF, [&] { scan = bf::compare::scan_archives(main, second, scan_options); });
    Times transfer = times_of(RUSAGE_SELF, [&] {
        bf::transfer::TransferPlan plan = bf::transfer::build_transfer_plan(scan, bf::transfer::OLD_TO_MAIN);
        bf::transfer::ReviewedTransfer reviewed = bf::transfer::prepare_reviewed_transfer(
            scan, plan, {std::nullopt, main, second, data / "reports"});
        bf::transfer::TransferOptions options;
        options.cache_db = scan_options.cache_db;
        options.report_dir = scan_options.report_dir;
        bf::transfer::TransferResult result = bf::transfer::run_reviewed_transfer(reviewed, options);
        times.moved = result.moved;
    });
    times.compare = compare.wall;
    times.transfer = transfer.wall;
    times.cpu = compare.cpu + transfer.cpu;
    return times;
}

// The median time of one small write and fdatasync in `folder`: the wait
// each of the run's syncs adds to its wall time on this disk, now.
double sync_latency(const fs::path& folder) {
    const fs::path probe = folder / "sync_probe";
    bf::base::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw std::runtime_error("cannot create " + probe.string());
    std::vector<double> waits;
    for (int i = 0; i < 41; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (::pwrite(fd.get(), &i, sizeof i, 0) != static_cast<ssize_t>(sizeof i) ||
            ::fdatasync(fd.get()) != 0)
            throw std::runtime_error("cannot sync " + probe.string());
        waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    fs::remove(probe);
    std::nth_element(waits.begin(), waits.begin() + 20, waits.end());
    return waits[20];
}

void print_ours(const char* label, const OurTimes& times) {
    std::printf("%-34s %8.3f s (comparison %.3f s, plan and run %.3f s; %lld moved), CPU %.3f s\n", label,
                times.total(), times.compare, times.transfer, static_cast<long long>(times.moved), times.cpu);
}

void print_peer(const char* label, const Times& times) {
    std::printf("%-34s %8.3f s, CPU %.3f s\n", label, times.wall, times.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int mib = argc > 2 ? std::atoi(argv[2]) : 1;
    if (files <= 0 || mib <= 0) {
        std::fprintf(stderr, "usage: bf-bench-transfer [FILES [MIB_PER_FILE]]\n");
        return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(mib) * MIB;
    Workspace disk(fs::temp_directory_path());
    Workspace shm("/dev/shm");
    const fs::path data = disk.path() / "data";

    fs::create_directories(disk.path() / "main");
    generate(disk.path() / "second", files, bytes);
    OurTimes same = transfer_tree(disk.path() / "main", disk.path() / "second", data);
    std::vector<fs::path> mv_tree = generate(disk.path() / "mv_source", files, bytes);
    const fs::path mv_dest = disk.path() / "mv_dest";
    fs::create_directories(mv_dest);
    Times mv = times_of(RUSAGE_CHILDREN, [&] { run_tool({"mv", "--"}, mv_tree, &mv_dest); });

    fs::create_directories(shm.path() / "main");
    generate(disk.path() / "second_across", files, bytes);
    OurTimes across = transfer_tree(shm.path() / "main", disk.path() / "second_across", data);
    fs::remove_all(shm.path() / "main");
    std::vector<fs::path> cp_tree = generate(disk.path() / "cp_source", files, bytes);
    const fs::path cp_dest = shm.path() / "cp_dest";
    fs::create_directories(cp_dest);
    Times cp_rm = times_of(RUSAGE_CHILDREN, [&] {
        run_tool({"cp", "-a", "--"}, cp_tree, &cp_dest);
        run_tool({"rm", "-r", "--"}, cp_tree, nullptr);
    });

    std::printf("tree: %d files of %d MiB\n", files, mib);
    std::printf("disk sync latency (median write + fdatasync): %.2f ms\n", 1000 * sync_latency(disk.path()));
    print_ours("one file system, transfer:", same);
    print_peer("one file system, mv:", mv);
    print_ours("to /dev/shm, transfer:", across);
    print_peer("to /dev/shm, cp -a + rm -r:", cp_rm);
    std::printf("ratio within one file system (transfer / mv):        %8.1f (CPU %.1f)\n",
                same.total() / mv.wall, same.cpu / mv.cpu);
    std::printf("ratio across file systems (transfer / cp -a + rm -r): %8.2f (CPU %.2f)\n",
                across.total() / cp_rm.wall, across.cpu / cp_rm.cpu);
    return same.moved == files && across.moved == files ? 0 : 1;
}
