// Time texts for reports and files, independent of the user's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bf::base {

// Local time "%Y-%m-%d %H:%M:%S" of nanoseconds since the Unix epoch.
std::string local_time_text(std::int64_t ns);
// Local time in any strftime format (used for report file names).
std::string local_time_text(std::int64_t ns, const char* format);
// UTC ISO 8601 with offset, e.g. "2026-12-15T02:18:11+00:00"; fraction of
// seconds omitted.
std::string utc_iso8601(std::int64_t ns);

std::int64_t now_ns();        // wall clock, ns since the epoch
std::int64_t monotonic_ns();  // CLOCK_MONOTONIC

}  // namespace bf::base
