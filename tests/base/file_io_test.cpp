/*
 * Writes a patterned file through a descriptor, syncs it and its folder, reads it back, and checks
 * that failures arrive as std::system_error, with the path in the message when a missing file is
 * read.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <system_error>

#include "support/temp_dir.h"

namespace bf::base {
namespace {

TEST(FileIo, WritesReadsAndSyncsARealFile) {
    testing::TempDir dir;
    auto path = dir / "data.bin";
    // Since 7 is odd, i * 7 cut to one byte takes all 256 values, NUL included.
    std::string payload(200000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        write_all(fd.get(), payload, path);
        fsync_fd(fd.get(), path);
    }
    fsync_directory(dir.path());
    EXPECT_EQ(read_file(path), payload);
}

TEST(FileIo, ErrorsNameThePath) {
    testing::TempDir dir;
    auto missing = dir / "missing.txt";
    try {
        read_file(missing);
        FAIL() << "reading a missing file must fail";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("missing.txt"), std::string::npos);
    }
    EXPECT_THROW(fsync_directory(missing), std::system_error);
}

}  // namespace
}  // namespace bf::base
