// SHA-256 through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace bf::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
std::string to_hex(std::span<const std::uint8_t> bytes);  // lower case
std::string sha256_hex(std::string_view data);

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    Sha256Digest finish();  // the object can be reused after finish()

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Called before each block; throws to stop the read (for example Cancelled).
using BlockCheck = std::function<void()>;

inline constexpr std::size_t HASH_BLOCK_BYTES = 4 * 1024 * 1024;

// Hashes an open descriptor from its current offset to the end, in blocks,
// calling `before_block` before each. Throws std::system_error on read errors.
Sha256Digest sha256_fd(int fd, const BlockCheck& before_block = {},
                       std::size_t block_bytes = HASH_BLOCK_BYTES);

}  // namespace bf::base
