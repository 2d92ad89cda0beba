// The one-line progress display of a long command on a terminal. It writes
// nothing at all when its stream is not a terminal, so piped and redirected
// output stays clean.
#pragma once

#include <string>
#include <string_view>

#include "core/scan_progress.h"

namespace bf::cli {

class TerminalProgress {
public:
    // Shows progress on `fd` only when it is a terminal.
    explicit TerminalProgress(int fd);
    // Clears the line, so that a failure's text starts on a clean line.
    ~TerminalProgress() { clear(); }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    bool active() const noexcept { return active_; }
    // Replaces the line: percent, stage, bytes read and the current file.
    void show(const core::ScanProgress& progress);
    // Removes the line, so that what follows starts on a clean line.
    void clear();

private:
    void write_line(const std::string& text);

    int fd_;
    bool active_;
    bool shown_ = false;
};

// Outside text (file names, error texts) made safe to print: invalid UTF-8
// becomes U+FFFD and control characters become "?", so that a name can
// never move the cursor or send escape sequences to the terminal.
std::string printable(std::string_view text);

}  // namespace bf::cli
