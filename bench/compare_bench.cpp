// `brindlefold-cli compare` against the tools people use to check that a
// backup holds the same bytes, in one run on generated data:
//
// - two identical trees of mixed file sizes (the second a byte copy of the
//   first), page cache warm: our cold comparison (empty hash cache) against
//   the floor (total bytes / single-core `openssl dgst -sha256` throughput),
//   `rsync -rcn --checksum-choice=md5 --delete`, plain `rsync -rcn` (xxh128,
//   not cryptographic) and a `hashdeep` audit;
// - two identical trees shaped like a backup of documents and photos
//   (mostly files of tens of KiB, some of hundreds of KiB, one in twenty
//   of a few MiB): the cold comparison against the same floor and rsync,
//   and the warm re-comparison against `rsync -rn --delete`;
// - two identical trees of small files: our warm re-comparison (cache and
//   index filled, no content read) against `rsync -rn --delete`, which
//   compares sizes and times only, and the peak resident memory.
//
// Every command runs as a separate process; each is timed `--runs` times
// and the best wall time is kept. See bench/README.md.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/strict_json.h"
#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t MIB = 1 << 20;

struct Settings {
    std::string cli = BF_CLI;
    std::int64_t tree_mib = 1024;
    int small_files = 100000;
    int backup_files = 2000;
    int runs = 2;
    // Which tree shapes to run: any of "mixed", "backup", "small".
    std::vector<std::string> shapes{"mixed", "backup", "small"};
};

// xorshift64*: fast, reproducible file contents that never repeat.
class Bytes {
public:
    explicit Bytes(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
    void fill(std::string& buffer) {
        for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            std::uint64_t value = next();
            std::memcpy(buffer.data() + i, &value, 8);
        }
    }

private:
    std::uint64_t state_;
};

void write_random_file(const fs::path& path, std::int64_t size, Bytes& bytes) {
    fs::create_directories(path.parent_path());
    bf::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) throw std::runtime_error("cannot create " + path.string());
    std::string block(static_cast<std::size_t>(std::min<std::int64_t>(size, 4 * MIB)), '\0');
    for (std::int64_t left = size; left > 0;) {
        bytes.fill(block);
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, 4 * MIB));
        bf::base::write_all(fd.get(), std::string_view(block).substr(0, chunk), path);
        left -= static_cast<std::int64_t>(chunk);
    }
}

// Mixed sizes: about 60 % of the bytes in large files (video), 30 % in
// medium ones (RAW photos), 10 % in small ones (JPEG, documents).
std::int64_t generate_mixed(const fs::path& root, std::int64_t total_bytes) {
    Bytes bytes(1);
    struct Band {
        double share;
        std::int64_t low;
        std::int64_t high;
    };
    const Band bands[] = {{0.6, 16 * MIB, 96 * MIB}, {0.3, 512 << 10, 8 * MIB}, {0.1, 1 << 10, 256 << 10}};
    int files = 0;
    for (const Band& band : bands) {
        const auto budget = static_cast<std::int64_t>(band.share * static_cast<double>(total_bytes));
        for (std::int64_t written = 0; written < budget; ++files) {
            const std::int64_t size = std::min(bytes.between(band.low, band.high), budget - written);
            write_random_file(
                root / ("album_" + std::to_string(files % 40)) / ("file_" + std::to_string(files)), size,
                bytes);
            written += size;
        }
    }
    return files;
}

void generate_small(const fs::path& root, int files) {
    Bytes bytes(2);
    for (int i = 0; i < files; ++i) {
        write_random_file(
            root / ("folder_" + std::to_string(i / 100)) / ("photo_" + std::to_string(i) + ".jpg"),
            bytes.between(100, 4000), bytes);
    }
}

// A backup of documents and photos: 75 % of the files between 8 and
// 96 KiB, 20 % between 128 and 900 KiB, 5 % between 1 and 6 MiB.
void generate_backup(const fs::path& root, int files) {
    Bytes bytes(4);
    for (int i = 0; i < files; ++i) {
        const std::int64_t band = bytes.between(0, 99);
        const std::int64_t size = band < 75   ? bytes.between(8 << 10, 96 << 10)
                                  : band < 95 ? bytes.between(128 << 10, 900 << 10)
                                              : bytes.between(1 * MIB, 6 * MIB);
        write_random_file(root / ("year_" + std::to_string(2000 + i % 12)) /
                              ("event_" + std::to_string(i / 60)) / ("item_" + std::to_string(i) + ".jpg"),
                          size, bytes);
    }
}

// A byte copy with new inodes, as a backup on another disk would be.
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
}

std::int64_t read_file_fully(const fs::path& path, std::string& buffer) {
    std::int64_t total = 0;
    bf::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    for (ssize_t got; (got = ::read(fd.get(), buffer.data(), buffer.size())) > 0;) total += got;
    return total;
}

// Reads every file once, so that every timed run finds the page cache warm.
std::int64_t read_everything(const fs::path& root) {
    std::string buffer(4 * MIB, '\0');
    if (fs::is_regular_file(root)) return read_file_fully(root, buffer);
    std::int64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) total += read_file_fully(item.path(), buffer);
    }
    return total;
}

struct Measured {
    double seconds = 0;      // wall time
    double cpu_seconds = 0;  // user and system time of the program and its children
    long peak_kib = 0;
    int status = -1;
    std::string out;
};

// Runs a program with its standard output in a file; the peak resident
// memory comes from wait4.
Measured run(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const fs::path& work_dir, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (std::string& arg : strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = env;
    std::vector<char*> envp;
    for (std::string& item : env_strings) envp.push_back(item.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Measured measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    measured.peak_kib = usage.ru_maxrss;
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.out = bf::base::read_file(output);
    return measured;
}

class Bench {
public:
    Bench(Settings settings, fs::path scratch)
        : settings_(std::move(settings)), scratch_(std::move(scratch)) {}

    Measured tool(const std::vector<std::string>& args, const fs::path& work_dir = "/") const {
        return run(args, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, work_dir, scratch_ / "tool.out");
    }
    // Our comparison with its data folder in `home`.
    Measured ours(const fs::path& main, const fs::path& second, const fs::path& home) const {
        Measured measured =
            run({settings_.cli, "compare", main.string(), second.string(), "--json"},
                {"HOME=" + home.string(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"}, "/", scratch_ / "ours.json");
        if (measured.status != 0)
            throw std::runtime_error("brindlefold-cli compare failed:\n" + measured.out);
        return measured;
    }
    // The best of `runs` runs, `prepare` before each. Each run starts with
    // nothing left to write back to the disk: neither the generated trees
    // nor the previous run's reports and databases, which would otherwise
    // make this run's syncs wait for them.
    template <typename Prepare, typename Action>
    Measured best(Prepare prepare, Action action) const {
        std::optional<Measured> best;
        for (int i = 0; i < settings_.runs; ++i) {
            prepare();
            ::sync();
            Measured measured = action();
            if (!best || measured.seconds < best->seconds) best = measured;
        }
        return *best;
    }
    Measured best(const std::vector<std::string>& args, const fs::path& work_dir = "/") const {
        return best([] {}, [&] { return tool(args, work_dir); });
    }
    const Settings& settings() const { return settings_; }
    const fs::path& scratch() const { return scratch_; }

private:
    Settings settings_;
    fs::path scratch_;
};

std::int64_t json_int(const std::string& text, const char* key) {
    return bf::base::parse_json_strict(text)[key].get<std::int64_t>();
}

std::int64_t bytes_read(const std::string& text) {
    return bf::base::parse_json_strict(text)["cache_stats"]["bytes_read"].get<std::int64_t>();
}

void require_identical(const std::string& json, std::int64_t files) {
    if (json_int(json, "exact") != files || json_int(json, "new") != 0 || json_int(json, "main_only") != 0)
        throw std::runtime_error("the comparison did not find two identical trees:\n" + json);
}

// `openssl dgst -sha256` over SHA256_SAMPLE bytes (single core).
constexpr std::int64_t SHA256_SAMPLE = 512 * MIB;
Measured sha256_sample(const Bench& bench) {
    const fs::path sample = bench.scratch() / "throughput.bin";
    Bytes bytes(3);
    write_random_file(sample, SHA256_SAMPLE, bytes);
    read_everything(sample);
    Measured measured = bench.best({"openssl", "dgst", "-sha256", sample.string()});
    fs::remove(sample);
    return measured;
}

void line(const char* label, const Measured& run, const char* note = "") {
    std::printf("  %-46s %9.3f s  %9.3f s  %s\n", label, run.seconds, run.cpu_seconds, note);
}

void header() {
    std::printf("  %-46s %11s  %11s\n", "", "wall", "cpu");
}

void ratio(const char* label, double value, const char* aim) {
    std::printf("  %-46s %9.2f    %s\n", label, value, aim);
}

// Our cold comparison of two identical trees against the hashing floor and
// the checksumming peers; `audit` adds the hashdeep audit.
void cold_comparison(const Bench& bench, const fs::path& main, const fs::path& second, std::int64_t files,
                     const char* shape, bool audit_too) {
    const std::int64_t total = read_everything(main) + read_everything(second);
    const Measured sample = sha256_sample(bench);
    const double scale = static_cast<double>(total) / static_cast<double>(SHA256_SAMPLE);
    Measured floor;
    floor.seconds = sample.seconds * scale;
    floor.cpu_seconds = sample.cpu_seconds * scale;
    const fs::path home = bench.scratch() / "home_cold";
    Measured ours = bench.best([&] { fs::remove_all(home); }, [&] { return bench.ours(main, second, home); });
    require_identical(ours.out, files);
    const std::string from = main.string() + "/";
    const std::string to = second.string() + "/";
    Measured md5 = bench.best({"rsync", "-rcn", "--checksum-choice=md5", "--delete", from, to});
    Measured xxh = bench.best({"rsync", "-rcn", "--delete", from, to});
    std::printf("\nTwo identical trees (%s): %lld files, %.1f MiB each, page cache warm\n", shape,
                static_cast<long long>(files), static_cast<double>(total) / 2 / MIB);
    header();
    line("floor (bytes / openssl sha256 single core)", floor);
    line("brindlefold-cli compare (cold cache)", ours);
    line("rsync -rcn --checksum-choice=md5 --delete", md5);
    line("rsync -rcn --delete (xxh128)", xxh, "for information");
    Measured audit;
    if (audit_too) {
        audit = bench.best([] {},
                           [&] {
                               Measured known = bench.tool({"sh", "-c", "hashdeep -c sha256 -r -l . > \"$1\"",
                                                            "sh", (bench.scratch() / "known.txt").string()},
                                                           main);
                               Measured check = bench.tool({"hashdeep", "-c", "sha256", "-r", "-l", "-a", "-k",
                                                            (bench.scratch() / "known.txt").string(), "."},
                                                           second);
                               check.seconds += known.seconds;
                               check.cpu_seconds += known.cpu_seconds;
                               return check;
                           });
        line("hashdeep -c sha256 audit (both trees)", audit,
             audit.status == 0 ? "for information" : "audit failed");
    }
    const bool small_files = std::string_view(shape) == "backup";
    ratio("ours / floor", ours.seconds / floor.seconds, small_files ? "aim <= 0.6" : "aim <= 1.3");
    ratio("ours / floor, cpu time", ours.cpu_seconds / floor.cpu_seconds, "");
    ratio("ours / rsync md5", ours.seconds / md5.seconds, small_files ? "aim <= 0.45" : "aim <= 0.5");
    ratio("ours / rsync xxh128", ours.seconds / xxh.seconds, "for information");
    if (audit_too) ratio("ours / hashdeep", ours.seconds / audit.seconds, "for information");
    fs::remove_all(home);
}

// Our warm re-comparison (hash cache and fast index filled by a first run)
// against `rsync -rn --delete`; `aim` is the ratio to stay under.
void warm_comparison(const Bench& bench, const fs::path& main, const fs::path& second, std::int64_t files,
                     const char* shape, const char* aim) {
    const fs::path home = bench.scratch() / "home_warm";
    Measured first = bench.ours(main, second, home);
    require_identical(first.out, files);
    Measured warm = bench.best([] {}, [&] { return bench.ours(main, second, home); });
    const std::string from = main.string() + "/";
    const std::string to = second.string() + "/";
    bench.tool({"rsync", "-rn", "--delete", from, to});
    Measured rsync = bench.best({"rsync", "-rn", "--delete", from, to});
    std::printf("\nTwo identical trees (%s) of %lld files each, page cache warm\n", shape,
                static_cast<long long>(files));
    header();
    line("brindlefold-cli compare (first run, cold cache)", first);
    line("brindlefold-cli compare (cache and index filled)", warm);
    line("rsync -rn --delete (sizes and times only)", rsync);
    ratio("warm ours / rsync -rn", warm.seconds / rsync.seconds, aim);
    ratio("warm ours / rsync -rn, cpu time", warm.cpu_seconds / rsync.cpu_seconds, "");
    std::printf("  %-46s %9lld    aim 0\n", "content bytes read in the warm run",
                static_cast<long long>(bytes_read(warm.out)));
    for (const Measured* run : {&first, &warm}) {
        const double per_file = static_cast<double>(run->peak_kib) * 1024 / (2.0 * static_cast<double>(files));
        std::printf("  %-46s %9.1f MiB  %.0f bytes per file of both trees%s\n",
                    run == &first ? "peak resident memory, first run" : "peak resident memory, warm run",
                    static_cast<double>(run->peak_kib) / 1024, per_file,
                    run == &first ? "" : " (aim < 2048)");
    }
    fs::remove_all(home);
}

void mixed_trees(const Bench& bench) {
    const fs::path main = bench.scratch() / "mixed_main";
    const fs::path second = bench.scratch() / "mixed_second";
    const std::int64_t files = generate_mixed(main, bench.settings().tree_mib * MIB);
    copy_tree(main, second);
    cold_comparison(bench, main, second, files, "mixed sizes", true);
    fs::remove_all(main);
    fs::remove_all(second);
}

void backup_trees(const Bench& bench) {
    const int files = bench.settings().backup_files;
    const fs::path main = bench.scratch() / "backup_main";
    const fs::path second = bench.scratch() / "backup_second";
    generate_backup(main, files);
    copy_tree(main, second);
    cold_comparison(bench, main, second, files, "backup", false);
    warm_comparison(bench, main, second, files, "backup", "aim <= 1.5");
    fs::remove_all(main);
    fs::remove_all(second);
}

void small_trees(const Bench& bench) {
    const int files = bench.settings().small_files;
    const fs::path main = bench.scratch() / "small_main";
    const fs::path second = bench.scratch() / "small_second";
    generate_small(main, files);
    copy_tree(main, second);
    warm_comparison(bench, main, second, files, "small files", "aim <= 1.5");
    fs::remove_all(main);
    fs::remove_all(second);
}

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--cli") {
            settings.cli = argv[i + 1];
        } else if (option == "--mib") {
            settings.tree_mib = std::atoll(argv[i + 1]);
        } else if (option == "--small-files") {
            settings.small_files = std::atoi(argv[i + 1]);
        } else if (option == "--backup-files") {
            settings.backup_files = std::atoi(argv[i + 1]);
        } else if (option == "--shapes") {
            settings.shapes.clear();
            std::string list = argv[i + 1];
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                settings.shapes.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (option == "--runs") {
            settings.runs = std::atoi(argv[i + 1]);
        } else {
            throw std::invalid_argument(option);
        }
    }
    if (argc % 2 == 0 || settings.tree_mib <= 0 || settings.small_files <= 0 || settings.backup_files <= 0 ||
        settings.runs <= 0)
        throw std::invalid_argument("arguments");
    for (const std::string& shape : settings.shapes)
        if (shape != "mixed" && shape != "backup" && shape != "small") throw std::invalid_argument(shape);
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = parse(argc, argv);
    } catch (const std::exception&) {
        std::fprintf(stderr, "usage: bf-bench-compare [--cli PATH] [--mib N] [--backup-files N] [--small-files N]\n"
                     "                        [--shapes mixed,backup,small] [--runs N]\n");
        return 2;
    }
    try {
        bf::bench::ScratchFolder scratch("bf-bench-compare");
        Bench bench(settings, scratch.path());
        const auto wanted = [&](const char* shape) {
            return std::find(settings.shapes.begin(), settings.shapes.end(), shape) != settings.shapes.end();
        };
        if (wanted("mixed")) mixed_trees(bench);
        if (wanted("backup")) backup_trees(bench);
        if (wanted("small")) small_trees(bench);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bf-bench-compare: %s\n", error.what());
        return 1;
    }
    return 0;
}
