/*
 * Computes SHA-256 digests in one call, piece by piece, or from a descriptor. The one-call
 * functions hand the whole buffer to OpenSSL, while Sha256 keeps a context that update() feeds and
 * finish() closes and restarts. sha256_fd drives such an object with blocks filled by read_block.
 * A failing OpenSSL step is thrown as std::runtime_error, a failing read as std::system_error.
 */
#include "base/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace bf::base {

namespace {

void check_openssl(int ok, const char* step) {
    if (ok != 1) throw std::runtime_error(std::string("OpenSSL SHA-256 ") + step + " failed");
}

std::span<const std::uint8_t> as_bytes(std::string_view data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// Reads until the buffer is full or the file ends, so that every block but
// the last has exactly the block size whatever read() returns.
std::size_t read_block(int fd, std::vector<std::uint8_t>& buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read for SHA-256");
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
    void start() { check_openssl(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), "init"); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Checked before start(), which would otherwise pass a null context to OpenSSL. If either
    // throws, state_ is already built and frees its context.
    if (state_->context == nullptr) throw std::runtime_error("OpenSSL SHA-256 context allocation failed");
    state_->start();
}

// Defaulted here and not in the header because unique_ptr needs the complete State type to delete
// it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    check_openssl(EVP_DigestUpdate(state_->context, data.data(), data.size()), "update");
}

void Sha256::update(std::string_view data) {
    update(as_bytes(data));
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    check_openssl(EVP_DigestFinal_ex(state_->context, digest.data(), &length), "final");
    // A finalised context takes no more data until it is initialised again, so this restart lets
    // the next update() begin a new message.
    state_->start();
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    check_openssl(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr),
                  "digest");
    return digest;
}

Sha256Digest sha256(std::string_view data) {
    return sha256(as_bytes(data));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first, so the byte 0xAF becomes "af" and leading zeros are kept.
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
    }
    return text;
}

std::string sha256_hex(std::string_view data) {
    return to_hex(sha256(data));
}

Sha256Digest sha256_fd(int fd, const BlockCheck& before_block, std::size_t block_bytes) {
    // With an empty buffer the test for a short block, 0 < 0, would never hold and the loop would
    // not end.
    if (block_bytes == 0) throw std::invalid_argument("sha256_fd: block size 0");
    std::vector<std::uint8_t> buffer(block_bytes);
    Sha256 hash;
    while (true) {
        if (before_block) before_block();
        const std::size_t got = read_block(fd, buffer);
        hash.update(std::span(buffer.data(), got));
        // Only a short block marks the end. A file of exactly two blocks therefore takes a third
        // round that reads 0 bytes, and before_block is called three times; an empty file takes
        // one round and gives the digest of no data.
        if (got < buffer.size()) return hash.finish();
    }
}

}  // namespace bf::base
