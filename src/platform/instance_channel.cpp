/*
 * Lets one process ask another of the same user to raise its window, over a Unix stream socket.
 * The listener binds the socket file and serves clients one at a time on its own thread;
 * request_raise connects, sends one fixed line and waits for the fixed answer. Each side checks
 * the other's user id before it trusts a byte. A pipe wakes the thread for shutdown, and the
 * socket file is removed only after the thread has ended.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace bf::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view REQUEST = "raise\n";
constexpr std::string_view REPLY = "ok\n";
constexpr int PEER_READ_MS = 1000;

// The default argument is read where fail is called. Callers that clean up first must save errno
// and pass it.
[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        // The source is released before reset closes anything, so moving a descriptor onto itself
        // keeps it open.
        reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

sockaddr_un socket_address(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socket.native();
    // The ending zero byte must fit too: with the 108 bytes Linux gives sun_path, the longest path
    // is 107.
    if (text.size() >= sizeof address.sun_path) fail("socket path too long: " + text, ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Descriptor stream_socket() {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) fail("socket");
    return fd;
}

// The kernel supplies these credentials, so the peer cannot choose them. A failed query counts as
// a stranger.
bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return length == sizeof credentials && credentials.uid == ::geteuid();
}

// Reads what the peer sends within `wait_ms`, at most `limit` bytes, until
// a line feed.
std::string read_line(int fd, int wait_ms, std::size_t limit) {
    std::string text;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (text.size() < limit && (text.empty() || text.back() != '\n')) {
        // Recomputed on each round from one fixed deadline, so a peer that sends a byte at a time
        // cannot stretch the wait. Less than a millisecond left rounds down to 0 and ends the
        // read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        const int status = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (status < 0 && errno == EINTR) continue;
        if (status <= 0) break;
        char buffer[16];
        // Never asks for more than the limit leaves: with a limit of 6 and "rai" received, at most
        // 3 more bytes are read. An overlong line therefore comes back cut off and fails the
        // caller's comparison.
        const ssize_t count = ::recv(fd, buffer, std::min(sizeof buffer, limit - text.size()), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end the
        // process.
        const ssize_t count = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void ensure_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + folder.string());
    // An existing folder passes mkdir, so its type, owner and mode are checked here. lstat makes a
    // symbolic link fail the folder test, and a mode of 0750 is refused because 0750 & 077 is 050.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) fail("lstat " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        fail("not a private folder of this user: " + folder.string(), EPERM);
    }
}

}  // namespace

fs::path private_runtime_folder(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path folder;
    if (runtime != nullptr && fs::path(runtime).is_absolute() && fs::is_directory(runtime)) {
        folder = fs::path(runtime) / name;
    } else {
        // Used when XDG_RUNTIME_DIR is unset, relative or no folder. User 1000 and the name "x"
        // give /tmp/x-1000. Two processes agree on the folder only if they see the same variable.
        folder = fs::path("/tmp") / (std::string(name) + "-" + std::to_string(::geteuid()));
    }
    ensure_private_folder(folder);
    return folder;
}

struct RaiseListener::State {
    fs::path socket;
    std::function<void()> on_raise;
    Descriptor listener;
    Descriptor wake_read;
    Descriptor wake_write;
    dev_t device = 0;
    ino_t inode = 0;
    std::thread thread;

    void serve(int client) {
        if (!peer_is_this_user(client)) return;
        // The whole request must arrive in time, line feed included. Until then other clients
        // wait, as they are served in turn.
        if (read_line(client, PEER_READ_MS, REQUEST.size()) != REQUEST) return;
        bool raised = true;
        // Runs on the listener thread, where an escaping exception would end the process. After a
        // failure no reply is sent; the client sees the connection close and reports false.
        try {
            on_raise();
        } catch (...) {
            raised = false;
        }
        if (raised) send_all(client, REPLY);
    }

    void run() {
        for (;;) {
            pollfd ready[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the listener, so a stop request wins over a client that is already
            // waiting.
            if (ready[1].revents != 0) return;
            Descriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() >= 0) serve(client.get());
        }
    }

    // Removes the socket file only while it is still the one bound here.
    void remove_socket() const {
        struct stat info {};
        // Device and inode are compared because a later listener may have bound a new socket under
        // the same path, which must stay.
        if (::lstat(socket.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
            ::unlink(socket.c_str());
        }
    }
};

RaiseListener::RaiseListener(fs::path socket, std::function<void()> on_raise)
    : state_(std::make_unique<State>()) {
    state_->socket = std::move(socket);
    state_->on_raise = std::move(on_raise);
    const sockaddr_un address = socket_address(state_->socket);
    struct stat existing {};
    // bind fails on an existing name, even one left by a dead process. The old socket is unlinked
    // without asking whether anyone still listens, so the caller must make sure that no other
    // listener uses this path.
    if (::lstat(state_->socket.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) fail("not a socket: " + state_->socket.string(), EEXIST);
        ::unlink(state_->socket.c_str());
    }
    state_->listener = stream_socket();
    if (::bind(state_->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("bind " + state_->socket.string());
    }
    struct stat bound {};
    if (::lstat(state_->socket.c_str(), &bound) != 0) fail("lstat " + state_->socket.string());
    state_->device = bound.st_dev;
    state_->inode = bound.st_ino;
    // The mode is set before listen, while connections are still refused, so no client gets in
    // under the wider mode.
    if (::chmod(state_->socket.c_str(), 0600) != 0 || ::listen(state_->listener.get(), 4) != 0) {
        const int error = errno;
        state_->remove_socket();
        fail("listen " + state_->socket.string(), error);
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        const int error = errno;
        state_->remove_socket();
        fail("pipe", error);
    }
    state_->wake_read.reset(pipe_fds[0]);
    state_->wake_write.reset(pipe_fds[1]);
    // The thread holds a plain pointer to State. That works because State stays at one heap
    // address and the destructor joins the thread before freeing it.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

// Must not run on the listener thread, for example from on_raise, since a thread cannot join
// itself.
RaiseListener::~RaiseListener() {
    const char stop = 's';
    while (::write(state_->wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    state_->thread.join();
    state_->remove_socket();
}

bool request_raise(const fs::path& socket, std::chrono::milliseconds timeout) {
    const sockaddr_un address = socket_address(socket);
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        Descriptor fd = stream_socket();
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // These errors can mean that the listener is still starting: no file before bind,
            // refused before listen. They are retried with a new socket every 50 ms until the
            // deadline; any other error is final.
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR && errno != EAGAIN) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Once connected there is no second try: a foreign peer, a failed send or a wrong or late
        // answer gives false.
        if (!peer_is_this_user(fd.get()) || !send_all(fd.get(), REQUEST)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return read_line(fd.get(), static_cast<int>(std::max<long>(left.count(), 1)), REPLY.size()) == REPLY;
    }
    return false;
}

}  // namespace bf::platform
