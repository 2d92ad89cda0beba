#include "base/random_hex.h"

#include "base/sha256.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace bf::base {

namespace {

// getrandom may return fewer bytes than asked (large requests, signals) and
// fails with EINTR when a signal arrives before any byte.
void fill_random(std::vector<std::uint8_t>& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace

std::string random_hex(std::size_t digits) {
    std::vector<std::uint8_t> bytes((digits + 1) / 2);
    fill_random(bytes);
    std::string text = to_hex(bytes);
    text.resize(digits);
    return text;
}

}  // namespace bf::base
