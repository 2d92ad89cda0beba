/*
 * Gives tests a folder, an environment variable and small text files that last as long as a test
 * needs them. The two classes do their work in the constructor and undo it in the destructor, so
 * nested ScopedEnv objects for one name unwind to the first value.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include "support/deep_tree.h"

namespace bf::testing {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's in this buffer, so it must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "bf-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Tests may leave folders without permissions, and trees deeper than one
// call can name, behind.
TempDir::~TempDir() {
    remove_tree(path_);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, because setenv may invalidate getenv's pointer. An empty optional
    // records that the variable was unset, which differs from set but empty.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void write_text(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A file that could not be opened fails this check too.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace bf::testing
