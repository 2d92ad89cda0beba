// Lunar new year dates computed from the Sun and the Moon: the new year is
// the day (China Standard Time, UTC+8) of the second new moon after the
// start of the month that holds the December solstice, one month later when
// a leap month falls before it (the result must lie in January 21 to
// February 20). Meeus' series for the mean phases and the solstice are
// accurate to about a minute, which decides the day except for a new moon
// within a minute of midnight.
#pragma once

#include <string>

namespace bf::tools {

// "YYYY-MM-DD" of the lunar new year in the given Gregorian year (1900..2100).
std::string lunar_new_year(int year);

}  // namespace bf::tools
