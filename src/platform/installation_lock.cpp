/*
 * Takes a non-blocking exclusive flock on a lock file and ties it to the lifetime of a movable
 * object. The descriptor is the whole state: -1 means nothing is held, and closing it gives the
 * lock up.
 */
#include "platform/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace bf::platform {

std::optional<InstallationLock> InstallationLock::try_acquire(const std::filesystem::path& file) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    int status;
    do {
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status == 0) return InstallationLock(fd);
    // Saved first, because close may overwrite errno, and the value decides between "held
    // elsewhere" and a real failure.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw std::system_error(error, std::generic_category(), "flock " + file.string());
}

InstallationLock::InstallationLock(InstallationLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstallationLock& InstallationLock::operator=(InstallationLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before the other is taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstallationLock::~InstallationLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace bf::platform
