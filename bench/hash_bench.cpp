// The full-file SHA-256 of the hash cache against `openssl dgst -sha256` on
// one generated file (1 GiB by default), page cache warm. Each side runs
// three times and its best time is reported; the digests must agree.
//
// Usage: bf-bench-hash [MIB]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/subprocess.h"
#include "compare/hash_cache.h"

namespace {

namespace fs = std::filesystem;

// Writes a reproducible file into a temporary workspace, then times two ways of hashing it, an
// openssl child process and the in-process hash cache. Each side leaves its digest in a variable
// of main through the timed lambda, so the check at the end covers the very work that was timed.
// The file must be generated before its entry is built and before either side runs, and writing it
// is also what brings it into the page cache.
constexpr std::size_t MIB = 1024 * 1024;

// A folder for the file and the cache database, removed at the end.
struct Workspace {
    fs::path folder;
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the folder is
    // taken from that string only after it succeeds.
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "bf-hash-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
    }
    ~Workspace() {
        // The error_code overload reports a failed removal without throwing, which would end the
        // program from a destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void generate(const fs::path& path, std::size_t mib) {
    bf::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) throw std::runtime_error("cannot create " + path.string());
    // The fixed seed gives the same bytes on each run with the same size.
    std::mt19937_64 generator(42);
    std::string block(MIB, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
        // MIB is a multiple of 8, so 131072 words fill the block exactly and the last copy stays
        // inside it.
        for (std::size_t at = 0; at < block.size(); at += 8) {
            const std::uint64_t word = generator();
            std::copy_n(reinterpret_cast<const char*>(&word), 8, block.data() + at);
        }
        bf::base::write_all(fd.get(), block, path);
    }
}

double best_seconds(const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::string ours(const fs::path& folder, const bf::compare::Entry& entry) {
    bf::compare::HashCache cache(folder / "hash_cache.sqlite3", false);
    return cache.full(entry, bf::core::CancelFlag());
}

std::string openssl(const fs::path& path) {
    bf::base::SubprocessOptions options;
    options.inherit_env = {"PATH"};
    const bf::base::SubprocessResult result =
        bf::base::run_subprocess({"openssl", "dgst", "-sha256", "-r", path.string()}, options);
    if (!result.ok()) throw std::runtime_error("openssl failed: " + result.err);
    // With -r the digest comes first, followed by a space and the file name, so the cut keeps only
    // the hex digits.
    return result.out.substr(0, result.out.find(' '));
}

}  // namespace

int main(int argc, char** argv) {
    // atol gives 0 for text that is not a number, which then ends in the usage message.
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    if (mib <= 0) {
        std::cerr << "usage: bf-bench-hash [MIB]\n";
        return 2;
    }
    Workspace workspace;
    const fs::path file = workspace.folder / "data.bin";
    generate(file, static_cast<std::size_t>(mib));
    const bf::compare::Entry entry = bf::compare::file_info(file, workspace.folder);

    std::string our_digest;
    std::string peer_digest;
    const double peer = best_seconds([&] { peer_digest = openssl(file); });
    const double own = best_seconds([&] { our_digest = ours(workspace.folder, entry); });

    std::printf("file: %ld MiB, page cache warm, best of 3\n", mib);
    std::printf("HashCache::full:        %8.3f s  %8.1f MiB/s\n", own, static_cast<double>(mib) / own);
    std::printf("openssl dgst -sha256:   %8.3f s  %8.1f MiB/s\n", peer, static_cast<double>(mib) / peer);
    // Times are inverted to compare throughput: 2 s for openssl and 1 s for ours print 2.00, so
    // above 1 ours is faster.
    std::printf("throughput ratio (ours / openssl): %.2f\n", peer / own);
    if (our_digest != peer_digest) {
        std::printf("digests differ: %s / %s\n", our_digest.c_str(), peer_digest.c_str());
        return 1;
    }
    return 0;
}
