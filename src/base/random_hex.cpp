#include "base/random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace bf::base {

namespace {

// getrandom may return fewer bytes than asked (large requests, signals) and
// fails with EINTR when a signal arrives before any byte.
void fill_random(std::vector<unsigned char>& bytes) {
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
    static constexpr char HEX[] = "0123456789abcdef";
    std::vector<unsigned char> bytes((digits + 1) / 2);
    fill_random(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
    }
    text.resize(digits);
    return text;
}

}  // namespace bf::base
