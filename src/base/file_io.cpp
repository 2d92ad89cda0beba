/*
 * Ties each descriptor opened here to an owner that closes it, and turns failed system calls into
 * exceptions that name the path. read_file and fsync_directory hold theirs in a UniqueFd, so it is
 * closed on return and on a throw alike. write_all, read_all and fsync_fd borrow a descriptor,
 * leave it open, and use the path only for the error text.
 */
#include "base/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace bf::base {
namespace {

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

UniqueFd::~UniqueFd() { reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // release() runs before reset(), so the other object already holds -1 when this one closes its
    // old descriptor and takes the new one.
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void write_all(int fd, std::string_view data, const std::filesystem::path& path_for_errors) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot write", path_for_errors);
        }
        // write may accept only part of the data: with 10 bytes left and 4 taken, the view shrinks
        // to the last 6.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string read_all(int fd, const std::filesystem::path& path_for_errors) {
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot read", path_for_errors);
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw_errno("cannot open", path);
    return read_all(fd.get(), path);
}

void fsync_fd(int fd, const std::filesystem::path& path_for_errors) {
    if (::fsync(fd) != 0) throw_errno("cannot sync", path_for_errors);
}

void fsync_directory(const std::filesystem::path& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw_errno("cannot open folder", directory);
    fsync_fd(fd.get(), directory);
}

}  // namespace bf::base
