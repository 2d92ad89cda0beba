/*
 * Draws a progress display that rewrites one terminal line in place, and cleans outside text for
 * printing. Each update is rendered, stripped of control characters, cut to the terminal's width
 * and written straight to the descriptor. The object remembers whether a line is showing, so
 * clearing twice writes nothing the second time.
 */
#include "cli/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unicode_text.h"
#include "core/message.h"

namespace bf::cli {
namespace {

constexpr std::string_view CLEAR_TO_END = "\x1b[K";
constexpr double BYTES_PER_MIB = 1048576.0;
constexpr int DEFAULT_COLUMNS = 80;

// East Asian wide and full-width characters take two columns.
int column_width(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
    return wide ? 2 : 1;
}

// The longest prefix that fits in `columns`.
std::string fit(std::string_view text, int columns) {
    std::u32string fitted;
    int used = 0;
    // The width is added before the test, so a wide character is never cut in half. With 5
    // columns, "ab" and two wide characters use 1, 2, 4 and then 6: the second wide one is
    // dropped.
    for (char32_t c : base::to_code_points(text)) {
        used += column_width(c);
        if (used > columns) break;
        fitted.push_back(c);
    }
    return base::from_code_points(fitted);
}

int terminal_columns(int fd) {
    struct winsize size {};
    // A terminal may report a width of 0 when it does not know its size; that counts as unknown
    // too. show() asks again for each update, so a resized window is followed.
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_COLUMNS;
    return size.ws_col;
}

}  // namespace

std::string printable(std::string_view text) {
    std::u32string points = base::to_code_points(text);
    for (char32_t& c : points) {
        // The test works on code points, not bytes: the letter U+00C0 is stored as C3 80, and a
        // byte test would take its second byte for a control character. Newlines and tabs are
        // replaced too, so callers add their own line ends.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'?';
    }
    return base::from_code_points(points);
}

TerminalProgress::TerminalProgress(int fd) : fd_(fd), active_(::isatty(fd) == 1) {}

void TerminalProgress::show(const core::ScanProgress& progress) {
    if (!active_) return;
    std::string line = core::render(core::msg("terminal_progress.show.031aca1234",
                                              {progress.percent(), core::msg("scan.stage." + progress.stage),
                                               static_cast<double>(progress.bytes_read) / BYTES_PER_MIB}));
    // The file name comes last, so a narrow terminal cuts it before the percentage and the stage.
    if (!progress.current_file.empty()) line += " · " + progress.current_file;
    // The last column stays free, so the terminal never wraps the line.
    write_line(fit(printable(line), terminal_columns(fd_) - 1));
}

void TerminalProgress::clear() {
    if (!active_ || !shown_) return;
    // write_line() sets shown_ to true, so it must be reset after this call, not before.
    write_line({});
    shown_ = false;
}

// A display only: a failed write is not retried and never stops the command.
void TerminalProgress::write_line(const std::string& text) {
    // The carriage return goes back to the first column, and the escape sequence wipes what a
    // longer earlier line left behind. There is no newline, so the next update lands on the same
    // line.
    std::string out = "\r" + text + std::string(CLEAR_TO_END);
    std::string_view rest = out;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd_, rest.data(), rest.size());
        // A signal that interrupts the write before any byte is out is no failure, so the same
        // bytes are tried again. A result of 0 ends the loop below, which would otherwise never
        // finish.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    shown_ = true;
}

}  // namespace bf::cli
