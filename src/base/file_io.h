// Small descriptor helpers shared by every module that writes files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bf::base {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Each throws std::system_error carrying the path it concerns.
void write_all(int fd, std::string_view data, const std::filesystem::path& path_for_errors);
std::string read_all(int fd, const std::filesystem::path& path_for_errors);
std::string read_file(const std::filesystem::path& path);
void fsync_fd(int fd, const std::filesystem::path& path_for_errors);
void fsync_directory(const std::filesystem::path& directory);

}  // namespace bf::base
