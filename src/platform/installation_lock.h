// The installation lock: one desktop window per installation and user data
// folder. It is an advisory `flock` on a lock file, so it disappears with
// the process that holds it, also when that process is killed; a stale lock
// file left on disk never blocks a later start.
#pragma once

#include <filesystem>
#include <optional>

namespace bf::platform {

class InstallationLock {
public:
    // Creates the lock file (mode 0600, folders as needed) and takes an
    // exclusive lock without waiting. None when another open file
    // description holds it; std::system_error when the file cannot be
    // opened or locked for any other reason. The descriptor is close-on-exec,
    // so programs started later never inherit the lock.
    static std::optional<InstallationLock> try_acquire(const std::filesystem::path& file);

    InstallationLock(InstallationLock&& other) noexcept;
    InstallationLock& operator=(InstallationLock&& other) noexcept;
    // Releases the lock; the file stays.
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

private:
    explicit InstallationLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace bf::platform
