#include "base/time_format.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace bf::base {
namespace {

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// Floor division: -1 ns is 23:59:59 of the day before the epoch, not 00:00:00.
std::time_t whole_seconds(std::int64_t ns) {
    std::int64_t seconds = ns / NS_PER_SECOND;
    if (ns % NS_PER_SECOND < 0) --seconds;
    return static_cast<std::time_t>(seconds);
}

std::tm local_fields(std::int64_t ns) {
    std::time_t seconds = whole_seconds(ns);
    std::tm fields{};
    if (!::localtime_r(&seconds, &fields))
        throw std::system_error(errno, std::generic_category(), "localtime");
    return fields;
}

std::tm utc_fields(std::int64_t ns) {
    std::time_t seconds = whole_seconds(ns);
    std::tm fields{};
    if (!::gmtime_r(&seconds, &fields)) throw std::system_error(errno, std::generic_category(), "gmtime");
    return fields;
}

// strftime answers 0 both for an empty result and for a buffer that is too
// small; the appended sentinel makes every successful result non-empty.
std::string format_fields(const std::tm& fields, const char* format) {
    std::string pattern = std::string(format) + "#";
    std::string text(64, '\0');
    for (;;) {
        std::size_t length = std::strftime(text.data(), text.size(), pattern.c_str(), &fields);
        if (length > 0) {
            text.resize(length - 1);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

std::int64_t clock_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

}  // namespace

// Reports write this for several times of every row, so the usual years
// are formatted here without building a pattern for strftime.
std::string local_time_text(std::int64_t ns) {
    const std::tm fields = local_fields(ns);
    const int year = fields.tm_year + 1900;
    if (year < 0 || year > 9999) return format_fields(fields, "%Y-%m-%d %H:%M:%S");
    char text[19];
    const auto put = [&](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, fields.tm_mon + 1, 2);
    text[7] = '-';
    put(8, fields.tm_mday, 2);
    text[10] = ' ';
    put(11, fields.tm_hour, 2);
    text[13] = ':';
    put(14, fields.tm_min, 2);
    text[16] = ':';
    put(17, fields.tm_sec, 2);
    return std::string(text, sizeof text);
}

std::string local_time_text(std::int64_t ns, const char* format) {
    return format_fields(local_fields(ns), format);
}

std::string utc_iso8601(std::int64_t ns) {
    return format_fields(utc_fields(ns), "%Y-%m-%dT%H:%M:%S+00:00");
}

std::int64_t now_ns() {
    return clock_ns(CLOCK_REALTIME);
}

std::int64_t monotonic_ns() {
    return clock_ns(CLOCK_MONOTONIC);
}

}  // namespace bf::base
