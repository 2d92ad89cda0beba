/*
 * Checks the conversion of nanoseconds since 1970 into local and UTC text, and the two clocks that
 * supply such numbers. Local results depend on the process-wide TZ variable, so those tests hold a
 * ZoneOverride while they convert. Expected texts are fixed, except where the default format is
 * compared with strftime over a long range.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace bf::base {
namespace {

constexpr std::int64_t S = 1'000'000'000;

// A POSIX zone string needs no zone database; tzset makes localtime_r see it.
class ZoneOverride {
public:
    explicit ZoneOverride(const char* zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
    // The variable must be put back before tzset reads it again. A plain member would be destroyed
    // only after this body, too late for that call; the optional lets it end earlier.
    ~ZoneOverride() {
        env_.reset();
        ::tzset();
    }

private:
    std::optional<testing::ScopedEnv> env_;
};

// POSIX offsets count west of Greenwich as positive, so -1 means one hour ahead of UTC. Summer
// time runs from the last Sunday of March to the last Sunday of October.
constexpr const char* CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";

struct TimeCase {
    const char* zone;
    std::int64_t ns;
    const char* local;
};

// Times before 1970 must round down, not toward zero: -1 ns belongs to second -1 (23:59:59), and
// -1.5 s to second -2 (23:59:58). The two int64 limits catch arithmetic that overflows while
// rounding.
TEST(TimeFormat, LocalTimeFloorsNanosecondsInEveryEra) {
    const TimeCase cases[] = {
        {"UTC0", 0, "1970-01-01 00:00:00"},
        {"UTC0", -1, "1969-12-31 23:59:59"},
        {"UTC0", -S - S / 2, "1969-12-31 23:59:58"},
        {"UTC0", 2 * S - 1, "1970-01-01 00:00:01"},
        {"UTC0", -2208988800 * S, "1900-01-01 00:00:00"},
        {"UTC0", std::numeric_limits<std::int64_t>::min(), "1677-09-21 00:12:43"},
        {"UTC0", std::numeric_limits<std::int64_t>::max(), "2262-04-11 23:47:16"},
        {CENTRAL_EUROPE, -1, "1970-01-01 00:59:59"},
        {CENTRAL_EUROPE, 1704456000 * S, "2024-01-05 13:00:00"},
        {CENTRAL_EUROPE, 1719835200 * S, "2024-07-01 14:00:00"},
    };
    for (const auto& c : cases) {
        ZoneOverride zone(c.zone);
        EXPECT_EQ(local_time_text(c.ns), c.local) << c.zone << " " << c.ns;
    }
}

// The default format is written without strftime; both must agree.
TEST(TimeFormat, DefaultFormatEqualsItsStrftimePattern) {
    ZoneOverride zone(CENTRAL_EUROPE);
    // Steps of about 88.6 days from the 1870s to the 2250s cross both halves of the year, and the
    // odd 123 ns varies the fraction.
    for (std::int64_t ns = -3'000'000'000 * S; ns < 9'000'000'000 * S; ns += 7'654'321 * S + 123) {
        ASSERT_EQ(local_time_text(ns), local_time_text(ns, "%Y-%m-%d %H:%M:%S")) << ns;
    }
}

TEST(TimeFormat, AnyStrftimeFormatIncludingEmptyAndLongResults) {
    ZoneOverride zone("UTC0");
    EXPECT_EQ(local_time_text(1797301091 * S, "%Y%m%d_%H%M%S"), "20261215_021811");
    // strftime returns 0 both for an empty result and for a full buffer, so an empty format must
    // not be taken as a call for more space. The other extreme is a result of 300 * 5 = 1500
    // characters.
    EXPECT_EQ(local_time_text(0, ""), "");
    std::string many_years;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        many_years += "%Y.";
        expected += "1970.";
    }
    EXPECT_EQ(local_time_text(0, many_years.c_str()), expected);
}

TEST(TimeFormat, UtcIso8601IgnoresTheLocalZone) {
    ZoneOverride zone(CENTRAL_EUROPE);
    // The fraction is cut, not rounded, so the second stays 11. Local time in this zone would read
    // 03:18:11.
    EXPECT_EQ(utc_iso8601(1797301091 * S + 999'999'999), "2026-12-15T02:18:11+00:00");
    EXPECT_EQ(utc_iso8601(-1), "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(utc_iso8601(-2208988800 * S), "1900-01-01T00:00:00+00:00");
}

TEST(TimeFormat, ClocksMatchTheSystem) {
    std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * S;
    std::int64_t wall = now_ns();
    EXPECT_GE(wall, before);
    // The first reading is cut to whole seconds, which can cost almost one second; the other
    // leaves room for a slow run.
    EXPECT_LT(wall, before + 2 * S);
    std::int64_t first = monotonic_ns();
    std::int64_t second = monotonic_ns();
    EXPECT_GT(first, 0);
    EXPECT_GE(second, first);
}

}  // namespace
}  // namespace bf::base
