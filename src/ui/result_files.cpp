/*
 * Writes result rows as CSV and copies a finished report, both through a temporary file beside the
 * target that is renamed over it at the end. A failure before the rename throws and leaves the
 * target as it was. The order is fixed: create the replacement, fill it, then publish it.
 */
#include "ui/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/csv_writer.h"
#include "base/random_hex.h"
#include "base/unicode_text.h"
#include "core/message.h"
#include "ui/file_table_model.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// A temporary file in the target's folder that becomes the target only
// through publish(): the data and then the folder are synced around the
// rename, so after a crash the name holds either the old or the complete
// new file. Without publish() the temporary is removed.
class Replacement {
public:
    explicit Replacement(const fs::path& target) : target_(target) {
        // A bare name such as report.csv has no parent path, so its folder is the current one.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        // Creating, renaming and removing all go through this descriptor, so they act on the same
        // folder even if its path changes meanwhile.
        folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) fail("cannot open", folder);
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            temp_ = "." + target.filename().string() + "." + base::random_hex(8) + ".tmp";
            fd_ =
                ::openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // Only a name that already exists is worth another random one, up to 16 in all.
            if (fd_ < 0 && errno != EEXIST) break;
        }
        // A constructor that throws runs no destructor, so the folder is closed by hand.
        if (fd_ < 0) {
            ::close(folder_);
            fail("cannot create a file beside", target);
        }
    }
    ~Replacement() {
        if (fd_ >= 0) ::close(fd_);
        if (!published_) ::unlinkat(folder_, temp_.c_str(), 0);
        ::close(folder_);
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // The descriptor, handed over to a writer that closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd() const { return fd_; }

    void publish() {
        if (fd_ >= 0) {
            if (::fsync(fd_) != 0) fail("cannot sync", target_);
            ::close(release());
        }
        if (::renameat(folder_, temp_.c_str(), folder_, target_.filename().c_str()) != 0)
            fail("cannot write", target_);
        // The temporary name is gone after the rename; the destructor must not unlink it.
        published_ = true;
        ::fsync(folder_);
    }

private:
    fs::path target_;
    std::string temp_;
    int folder_ = -1;
    int fd_ = -1;
    bool published_ = false;
};

// Gives a number only if the whole text is one: "1024" becomes 1024, while "12 KB" stops after 2
// of 5 characters and stays text. Empty or too large input makes stoll throw and stays text too.
base::CsvCell size_value(const std::string& size) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(size, &used);
        if (used == size.size()) return static_cast<std::int64_t>(value);
    } catch (const std::exception&) {
    }
    return base::to_valid_utf8(size);
}

void copy_bytes(int from, int to, const fs::path& source, const fs::path& target) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", source);
        }
        // A write may take less than asked: after 40000 of 65536 bytes, the next one continues
        // with the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) fail("cannot write", target);
            done += put;
        }
    }
}

}  // namespace

void write_result_csv(const fs::path& destination, const std::vector<const compare::PreviewRow*>& rows,
                      const std::vector<std::string>& headings) {
    // The writer takes over the descriptor; the replacement keeps only the renaming or removal.
    Replacement file(destination);
    base::CsvWriter writer(file.release(), destination);
    writer.write_row(std::vector<base::CsvCell>(headings.begin(), headings.end()));
    for (const compare::PreviewRow* row : rows) {
        writer.write_row({core::render(rendered_status(*row)), base::to_valid_utf8(row->rel),
                          size_value(row->size), core::render(row->flags),
                          base::to_valid_utf8(row->reference)});
    }
    // Closed before publishing, so the destination never gets a file the writer has yet to finish.
    writer.close();
    file.publish();
}

bool copy_report(const fs::path& source, const fs::path& target) {
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) fail("cannot open", source);
    struct stat own {};
    struct stat other {};
    // Device and inode together identify a file, so one file under two names is noticed and left
    // alone. A target that does not exist fails stat, and the copy goes on.
    if (::fstat(from, &own) == 0 && ::stat(target.c_str(), &other) == 0 && own.st_dev == other.st_dev &&
        own.st_ino == other.st_ino) {
        ::close(from);
        return false;
    }
    try {
        Replacement file(target);
        copy_bytes(from, file.fd(), source, target);
        file.publish();
    } catch (...) {
        ::close(from);
        throw;
    }
    ::close(from);
    return true;
}

}  // namespace bf::ui
