/*
 * Checks the length and alphabet of random_hex output, the spread of its digits, and that a
 * request interrupted by signals is still filled completely.
 */
#include "base/random_hex.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace bf::base {
namespace {

bool is_lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(RandomHex, GivesExactlyTheDigitsAskedForInLowerCase) {
    // Odd counts matter because a byte holds two hex digits, so the last digit needs only half of
    // one.
    for (std::size_t digits : {0, 1, 2, 6, 7, 32, 33, 1001}) {
        const std::string text = random_hex(digits);
        EXPECT_EQ(text.size(), digits);
        EXPECT_TRUE(is_lower_hex(text)) << text;
    }
}

TEST(RandomHex, EveryPositionVariesIncludingTheOddLastDigit) {
    std::set<std::string> seen;
    std::set<char> first_digits;
    std::set<char> last_digits;
    for (int i = 0; i < 400; ++i) {
        const std::string text = random_hex(7);
        seen.insert(text);
        first_digits.insert(text.front());
        last_digits.insert(text.back());
    }
    // With 16^7, about 268 million, possible texts, repeats are rare. The chance that 400 draws
    // miss one of the 16 digits at a given position is about one in ten billion.
    EXPECT_GT(seen.size(), 390u);
    EXPECT_EQ(first_digits.size(), 16u);
    EXPECT_EQ(last_digits.size(), 16u);
}

std::atomic<int> signals_seen{0};

void count_signal(int) {
    ++signals_seen;
}

// A signal handler without SA_RESTART makes getrandom stop early: with EINTR
// before the first byte, with a short count after it. Either way the whole
// request must come back random, never with a tail of zero bytes.
TEST(RandomHex, SignalsDuringALargeRequestLeaveNoGap) {
    // The empty braces zero sa_flags, which leaves SA_RESTART off.
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = count_signal;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
    std::atomic<bool> done{false};
    const pthread_t target = ::pthread_self();
    std::thread sender([&] {
        while (!done) {
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // 64 Mi digits stand for 32 MiB of random bytes, a request long enough for signals to land
    // inside it.
    const std::size_t digits = std::size_t{64} << 20;
    const std::string text = random_hex(digits);
    done = true;
    // The sender must end before the old handler returns, since the default action of SIGUSR1
    // kills the process.
    sender.join();
    ::sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_GT(signals_seen.load(), 0);
    ASSERT_EQ(text.size(), digits);
    for (std::size_t start = 0; start < digits; start += digits / 8) {
        // A zeroed stretch would show up as a slice holding only the character 0.
        const std::set<char> slice(text.begin() + start, text.begin() + start + 4096);
        EXPECT_EQ(slice.size(), 16u) << "at " << start;
    }
}

}  // namespace
}  // namespace bf::base
