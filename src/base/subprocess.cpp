#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/file_io.h"
#include "base/time_format.h"

namespace bf::base {
namespace {

constexpr std::size_t CHUNK = 65536;

[[noreturn]] void throw_error(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void refuse_nul(std::string_view value, const char* what) {
    if (value.find('\0') != std::string_view::npos)
        throw std::invalid_argument(std::string(what) + " holds a NUL byte");
}

void validate(const std::vector<std::string>& argv, const SubprocessOptions& options) {
    if (argv.empty()) throw std::invalid_argument("empty argument vector");
    for (const auto& argument : argv) refuse_nul(argument, "argument");
    for (const auto& [name, value] : options.set_env) {
        if (name.empty() || name.find('=') != std::string::npos)
            throw std::invalid_argument("invalid environment name: " + name);
        refuse_nul(name, "environment name");
        refuse_nul(value, "environment value");
    }
}

// Only allow-listed variables of this process and the explicit ones reach the
// child; an explicit value replaces an inherited one.
std::vector<std::string> build_environment(const SubprocessOptions& options) {
    std::vector<std::string> environment;
    auto set_explicitly = [&](const std::string& name) {
        return std::any_of(options.set_env.begin(), options.set_env.end(),
                           [&](const auto& entry) { return entry.first == name; });
    };
    for (const auto& name : options.inherit_env) {
        const char* value = std::getenv(name.c_str());
        if (value && !set_explicitly(name)) environment.push_back(name + "=" + value);
    }
    for (const auto& [name, value] : options.set_env) environment.push_back(name + "=" + value);
    return environment;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Both ends are close-on-exec; the child gets its ends only through dup2
// onto 0, 1 and 2. Our end does not block, so one stream never stalls another.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe(bool parent_reads) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_error(errno, "cannot create pipe");
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    int parent_end = parent_reads ? fds[0] : fds[1];
    if (::fcntl(parent_end, F_SETFL, O_NONBLOCK) != 0) throw_error(errno, "cannot configure pipe");
    return pipe;
}

struct ChildPipes {
    std::optional<Pipe> in;
    Pipe out;
    std::optional<Pipe> err;
};

struct SpawnSettings {
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

void check_setting(int error) {
    if (error != 0) throw_error(error, "cannot prepare subprocess");
}

void add_file_actions(posix_spawn_file_actions_t* actions, const SubprocessOptions& options,
                      const ChildPipes& pipes) {
    if (!options.working_dir.empty())
        check_setting(::posix_spawn_file_actions_addchdir_np(actions, options.working_dir.c_str()));
    if (pipes.in)
        check_setting(::posix_spawn_file_actions_adddup2(actions, pipes.in->read.get(), STDIN_FILENO));
    else
        check_setting(::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    check_setting(::posix_spawn_file_actions_adddup2(actions, pipes.out.write.get(), STDOUT_FILENO));
    int err_fd = pipes.err ? pipes.err->write.get() : pipes.out.write.get();
    check_setting(::posix_spawn_file_actions_adddup2(actions, err_fd, STDERR_FILENO));
    // Descriptors that other code opened without close-on-exec stay here too.
    check_setting(::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1));
}

// The child leads its own process group, so a time-out can end everything it
// started; it starts with default signal handling and nothing blocked,
// whatever this process ignores or blocks.
void add_attributes(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    check_setting(::posix_spawnattr_setflags(
        attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    check_setting(::posix_spawnattr_setpgroup(attributes, 0));
    check_setting(::posix_spawnattr_setsigmask(attributes, &none));
    check_setting(::posix_spawnattr_setsigdefault(attributes, &all));
}

// posix_spawnp searches PATH only for a name without "/"; errors of the
// exec itself (ENOENT, EACCES) come back as its result.
pid_t spawn_child(const std::vector<std::string>& argv, const SubprocessOptions& options,
                  const ChildPipes& pipes) {
    SpawnSettings settings;
    add_file_actions(&settings.actions, options, pipes);
    add_attributes(&settings.attributes);
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = build_environment(options);
    pid_t pid = -1;
    int error = ::posix_spawnp(&pid, arguments[0].c_str(), &settings.actions, &settings.attributes,
                               c_strings(arguments).data(), c_strings(environment).data());
    if (error != 0) throw_error(error, "cannot start " + argv[0]);
    return pid;
}

// Owns the started child until it is reaped. The child is reaped only at the
// end, so its pid (and the process group id) cannot be reused while a
// time-out may still signal the group.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ < 0) return;
        kill_group();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The second kill reaches the child even if it left its group.
    void kill_group() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }

    // Fails rather than invent a status when the child was reaped elsewhere
    // (for instance with SIGCHLD ignored).
    int wait() {
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        pid_ = -1;
        if (reaped < 0) throw_error(errno, "cannot collect subprocess status");
        return status;
    }

    UniqueFd open_pidfd() const {
        UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        if (!fd) throw_error(errno, "cannot watch subprocess");
        return fd;
    }

private:
    pid_t pid_;
};

// Writing into a pipe whose reader is gone raises SIGPIPE, which would end
// this program. SIGPIPE is blocked in this thread while the guard lives; a
// SIGPIPE the writes raised is consumed before the old mask returns, one that
// was pending before is left alone.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pending;
        ::sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            timespec no_wait{};
            ::sigtimedwait(&pipe_only_, nullptr, &no_wait);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_only_;
    sigset_t old_mask_;
    bool was_pending_ = false;
};

struct Capture {
    UniqueFd fd;
    std::string* text;
    bool* truncated;
    std::size_t cap;

    // Reads what is there; beyond the cap the bytes are read and dropped so
    // the child never blocks on a full pipe.
    void read_available() {
        char buffer[CHUNK];
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            throw_error(errno, "cannot read subprocess output");
        }
        if (got == 0) {
            fd.reset();
            return;
        }
        std::size_t room = cap - std::min(cap, text->size());
        std::size_t size = static_cast<std::size_t>(got);
        text->append(buffer, std::min(room, size));
        if (size > room) *truncated = true;
    }
};

struct Feed {
    UniqueFd fd;
    std::string_view pending;

    // A reader that went away early ends the feed; that is the child's choice.
    void write_available() {
        ssize_t put = ::write(fd.get(), pending.data(), std::min(pending.size(), CHUNK));
        if (put < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            if (errno != EPIPE) throw_error(errno, "cannot write subprocess input");
            fd.reset();
            return;
        }
        pending.remove_prefix(static_cast<std::size_t>(put));
        if (pending.empty()) fd.reset();
    }
};

class Exchange {
public:
    Exchange(Child& child, std::chrono::milliseconds timeout) : child_(child), pidfd_(child.open_pidfd()) {
        if (timeout.count() > 0) deadline_ = monotonic_ns() + timeout.count() * 1'000'000;
    }

    std::vector<Capture> captures;
    std::optional<Feed> feed;

    // Runs until the child has exited and both streams are closed, or until
    // the deadline, when the whole group is killed and the rest is dropped.
    bool run() {
        while (!finished()) {
            int wait_ms = poll_timeout_ms();
            if (wait_ms == 0) {
                child_.kill_group();
                return false;
            }
            poll_once(wait_ms);
        }
        return true;
    }

private:
    bool finished() const {
        bool streams_open =
            std::any_of(captures.begin(), captures.end(), [](const Capture& c) { return bool(c.fd); });
        return exited_ && !streams_open && !(feed && feed->fd);
    }

    int poll_timeout_ms() const {
        if (!deadline_) return -1;
        std::int64_t remaining = *deadline_ - monotonic_ns();
        if (remaining <= 0) return 0;
        return static_cast<int>(std::min<std::int64_t>((remaining + 999'999) / 1'000'000, INT_MAX));
    }

    void poll_once(int wait_ms) {
        std::vector<pollfd> fds;
        fds.push_back({exited_ ? -1 : pidfd_.get(), POLLIN, 0});
        fds.push_back({feed && feed->fd ? feed->fd.get() : -1, POLLOUT, 0});
        for (const auto& capture : captures) fds.push_back({capture.fd ? capture.fd.get() : -1, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
            if (errno == EINTR) return;
            throw_error(errno, "cannot wait for subprocess");
        }
        if (fds[0].revents != 0) exited_ = true;
        if (fds[1].revents != 0) feed->write_available();
        for (std::size_t i = 0; i < captures.size(); ++i) {
            if (fds[i + 2].revents != 0) captures[i].read_available();
        }
    }

    Child& child_;
    UniqueFd pidfd_;
    std::optional<std::int64_t> deadline_;
    bool exited_ = false;
};

void record_status(int status, SubprocessResult& result) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

SubprocessResult run_subprocess(const std::vector<std::string>& argv, const SubprocessOptions& options) {
    validate(argv, options);
    ChildPipes pipes{std::nullopt, make_pipe(true), std::nullopt};
    if (options.stdin_data) pipes.in = make_pipe(false);
    if (!options.merge_stderr) pipes.err = make_pipe(true);

    SigpipeBlock sigpipe_block;
    SubprocessResult result;
    Child child(spawn_child(argv, options, pipes));
    Exchange exchange(child, options.timeout);
    exchange.captures.push_back(
        {std::move(pipes.out.read), &result.out, &result.out_truncated, options.output_cap});
    if (pipes.err)
        exchange.captures.push_back(
            {std::move(pipes.err->read), &result.err, &result.err_truncated, options.output_cap});
    if (pipes.in) exchange.feed = Feed{std::move(pipes.in->write), *options.stdin_data};
    // Our copies of the child's ends must go, or the streams never reach EOF.
    pipes.out.write.reset();
    if (pipes.err) pipes.err->write.reset();
    if (pipes.in) pipes.in->read.reset();

    result.timed_out = !exchange.run();
    exchange.captures.clear();
    exchange.feed.reset();
    record_status(child.wait(), result);
    return result;
}

}  // namespace bf::base
