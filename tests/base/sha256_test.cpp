/*
 * Checks SHA-256 through its three entrances: one-shot functions, the streaming Sha256 object, and
 * sha256_fd, which reads a descriptor block by block. Known digests anchor the results, and a
 * million letters a serve as the long input throughout. The descriptor tests also pin when the
 * caller's check runs, where the file offset stands afterwards, and how short reads and read
 * errors are handled.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace bf::base {
namespace {

using bf::testing::TempDir;

struct KnownAnswer {
    std::string input;
    std::string hex;
};

const std::string MILLION_A(1'000'000, 'a');

// The lengths exercise the padding: 56 bytes plus the 0x80 byte and the 8-byte length make 65, one
// more than a block, so a second block is needed. The last input passes its size explicitly, as
// its NUL bytes would otherwise cut it short.
std::vector<KnownAnswer> known_answers() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pq"
         "rstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {MILLION_A, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("\0\xff\0", 3), "2c8d07cd986f58eb210bd800133d6645c7340c59865377c8ea431cebca0b3113"},
    };
}

TEST(Sha256, KnownAnswersOneShotAndStreaming) {
    for (const auto& [input, hex] : known_answers()) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                  input.size());
        EXPECT_EQ(sha256_hex(input), hex) << input.size();
        EXPECT_EQ(to_hex(sha256(bytes)), hex) << input.size();
        Sha256 hash;
        hash.update(input);
        EXPECT_EQ(to_hex(hash.finish()), hex) << input.size();
    }
}

TEST(Sha256, OddChunkSizesEqualOneShotAndTheObjectIsReusable) {
    Sha256 hash;
    // The sizes 63, 64 and 65 lie around the 64-byte block. One object serves all rounds, so
    // finish has to leave it ready for a new message.
    for (std::size_t chunk : {1, 3, 7, 63, 64, 65, 1000, 65537}) {
        for (std::size_t offset = 0; offset < MILLION_A.size(); offset += chunk) {
            hash.update(std::string_view(MILLION_A).substr(offset, chunk));
        }
        EXPECT_EQ(to_hex(hash.finish()), sha256_hex(MILLION_A)) << chunk;
    }
    hash.update("abc");
    EXPECT_EQ(to_hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Finishing again without an update gives the digest of empty input, which shows that nothing
    // of "abc" is left.
    EXPECT_EQ(to_hex(hash.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class Sha256FdTest : public ::testing::Test {
protected:
    TempDir dir;

    UniqueFd open_file(const std::string& content) {
        const auto path = dir / "data.bin";
        bf::testing::write_text(path, content);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a descriptor.
        EXPECT_TRUE(fd);
        return fd;
    }
};

TEST_F(Sha256FdTest, HashesFromTheCurrentOffsetCheckingBeforeEachBlock) {
    UniqueFd fd = open_file("skip" + MILLION_A);
    // Moves past the four bytes of "skip"; hashing from the start of the file would give another
    // digest.
    ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
    int checks = 0;
    const auto digest = sha256_fd(
        fd.get(), [&] { ++checks; }, 300'000);
    EXPECT_EQ(to_hex(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // A million bytes in blocks of 300000 make three full blocks and one of 100000; the end of the
    // file adds no fifth check.
    EXPECT_EQ(checks, 4);
}

TEST_F(Sha256FdTest, ACheckThatThrowsAfterTheFirstBlockStopsReading) {
    struct Stop {};
    UniqueFd fd = open_file(MILLION_A);
    int checks = 0;
    EXPECT_THROW(sha256_fd(
                     fd.get(),
                     [&] {
                         if (++checks == 2) throw Stop{};
                     },
                     1000),
                 Stop);
    EXPECT_EQ(checks, 2);
    // The second check threw before the second read, so exactly one block of 1000 bytes was
    // consumed.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 1000);
}

// A pipe hands out whatever the writer has written so far; short reads must
// not end the hash early.
TEST_F(Sha256FdTest, ShortReadsFromAPipeStillHashEverything) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // The writer needs its own thread: a pipe's default buffer holds less than a million bytes, so
    // writing everything before reading would block.
    std::thread writer([&] {
        for (std::size_t offset = 0; offset < MILLION_A.size(); offset += 777) {
            write_all(write_end.get(), std::string_view(MILLION_A).substr(offset, 777), "pipe");
        }
        // The reader sees the end only when the last write end closes; without this it would wait
        // forever.
        write_end.reset();
    });
    int checks = 0;
    const auto digest = sha256_fd(
        read_end.get(), [&] { ++checks; }, 65536);
    writer.join();
    EXPECT_EQ(to_hex(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // A million divided by 65536 is 15.3, hence 16 checks: each block is filled from many 777-byte
    // writes before the next check.
    EXPECT_EQ(checks, 16);
}

TEST_F(Sha256FdTest, ReadErrorIsReported) {
    // A folder can be opened for reading, but read on it fails with EISDIR, which gives a
    // dependable read error.
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    try {
        sha256_fd(folder.get());
        FAIL() << "a folder was hashed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
}

}  // namespace
}  // namespace bf::base
