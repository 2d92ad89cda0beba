// Bringing the running window forward: the desktop instance listens on a
// Unix socket in a private folder, and a second start of the same
// installation asks it to raise its window instead of opening another.
//
// Only processes of the same user are answered (the peer's uid from
// SO_PEERCRED), and a client only trusts an answer from a listener of the
// same user. The exchange is one fixed request word and one reply word; no
// data from the peer is ever interpreted beyond that comparison.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace bf::platform {

// `$XDG_RUNTIME_DIR/<name>` when that variable names an absolute folder,
// else `/tmp/<name>-<uid>`; created with mode 0700. Throws std::system_error
// when it cannot be created or is not a folder (a link is refused) owned by
// this user with no access for others.
std::filesystem::path private_runtime_folder(std::string_view name);

// Listens on `socket` while it lives and calls `on_raise` on its own
// thread for every request of a process of the same user. The caller holds
// the installation lock, so an existing socket file at that path is a
// leftover of an ended instance and is replaced. Destruction stops the
// thread, waits for it and removes the socket file.
class RaiseListener {
public:
    RaiseListener(std::filesystem::path socket, std::function<void()> on_raise);
    ~RaiseListener();
    RaiseListener(const RaiseListener&) = delete;
    RaiseListener& operator=(const RaiseListener&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Asks the listener on `socket` to raise its window, retrying while no
// listener is there yet, for at most `timeout`. True when it answered that
// it did.
bool request_raise(const std::filesystem::path& socket, std::chrono::milliseconds timeout);

}  // namespace bf::platform
