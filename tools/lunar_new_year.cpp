/*
 * Computes the date of the Chinese New Year from astronomical series instead of a table.
 * lunar_new_year takes the previous December solstice, finds the last new moon on or before that
 * day and counts months from there. Instants are Julian ephemeris days held as double; china_day
 * turns them into whole day numbers in UTC+8, and these, not the instants, are compared.
 */
#include "lunar_new_year.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace bf::tools {
namespace {

double sin_deg(double degrees) {
    return std::sin(degrees * std::numbers::pi / 180.0);
}
double cos_deg(double degrees) {
    return std::cos(degrees * std::numbers::pi / 180.0);
}

// Difference between terrestrial and universal time, in seconds
// (polynomial fits to observations and their extrapolation).
double delta_t_seconds(double year) {
    double t = year - 2000.0;
    if (year < 2005) {
        return 63.86 + 0.3345 * t - 0.060374 * t * t + 0.0017275 * t * t * t + 0.000651814 * std::pow(t, 4) +
               0.00002373599 * std::pow(t, 5);
    }
    // For 2024 this gives 62.92 + 7.73 + 3.22, about 73.9 seconds.
    if (year < 2050) return 62.92 + 0.32217 * t + 0.005589 * t * t;
    double u = (year - 1820.0) / 100.0;
    return -20.0 + 32.0 * u * u - 0.5628 * (2150.0 - year);
}

// Angles are in degrees and are not reduced to one turn, as sine is periodic. new_moon_jde fills
// the fields by position, so their order matters.
struct MoonArguments {
    double e;   // eccentricity factor of the Earth's orbit
    double m;   // Sun's mean anomaly
    double mp;  // Moon's mean anomaly
    double f;   // Moon's argument of latitude
    double omega;
};

// Sums the corrections from the mean to the true new moon, in days. The largest, 0.40720, shifts
// it by up to 9.8 hours, enough to change the date.
double periodic_terms(const MoonArguments& a) {
    const double e = a.e, m = a.m, mp = a.mp, f = a.f;
    const double terms[] = {-0.40720 * sin_deg(mp),
                            0.17241 * e * sin_deg(m),
                            0.01608 * sin_deg(2 * mp),
                            0.01039 * sin_deg(2 * f),
                            0.00739 * e * sin_deg(mp - m),
                            -0.00514 * e * sin_deg(mp + m),
                            0.00208 * e * e * sin_deg(2 * m),
                            -0.00111 * sin_deg(mp - 2 * f),
                            -0.00057 * sin_deg(mp + 2 * f),
                            0.00056 * e * sin_deg(2 * mp + m),
                            -0.00042 * sin_deg(3 * mp),
                            0.00042 * e * sin_deg(m + 2 * f),
                            0.00038 * e * sin_deg(m - 2 * f),
                            -0.00024 * e * sin_deg(2 * mp - m),
                            -0.00017 * sin_deg(a.omega),
                            -0.00007 * sin_deg(mp + 2 * m),
                            0.00004 * sin_deg(2 * mp - 2 * f),
                            0.00004 * sin_deg(3 * m),
                            0.00003 * sin_deg(mp + m - 2 * f),
                            0.00003 * sin_deg(2 * mp + 2 * f),
                            -0.00003 * sin_deg(mp + m + 2 * f),
                            0.00003 * sin_deg(mp - m + 2 * f),
                            -0.00002 * sin_deg(mp - m - 2 * f),
                            -0.00002 * sin_deg(3 * mp + m),
                            0.00002 * sin_deg(4 * mp)};
    double sum = 0;
    for (double term : terms) sum += term;
    return sum;
}

// Planetary arguments A2..A14: start, rate per lunation, amplitude in days.
constexpr double PLANETARY_TERMS[13][3] = {
    {251.88, 0.016321, 0.000165}, {251.83, 26.651886, 0.000164}, {349.42, 36.412478, 0.000126},
    {84.66, 18.206239, 0.000110}, {141.74, 53.303771, 0.000062}, {207.14, 2.453732, 0.000060},
    {154.84, 7.306860, 0.000056}, {34.52, 27.261239, 0.000047},  {207.19, 0.121824, 0.000042},
    {291.34, 1.844379, 0.000040}, {161.72, 24.198154, 0.000037}, {239.56, 25.513099, 0.000035},
    {331.55, 3.592518, 0.000023}};

// Julian ephemeris day of new moon number k (k = 0 is 2000-01-06).
double new_moon_jde(double k) {
    // t counts centuries of 1236.85 lunations. The polynomial gives the mean new moon, which the
    // terms below correct. They are those for new moons, so k must be a whole number.
    double t = k / 1236.85, t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    double jde = 2451550.09766 + 29.530588861 * k + 0.00015437 * t2 - 0.000000150 * t3 + 0.00000000073 * t4;
    MoonArguments a{1 - 0.002516 * t - 0.0000074 * t2,
                    2.5534 + 29.10535670 * k - 0.0000014 * t2 - 0.00000011 * t3,
                    201.5643 + 385.81693528 * k + 0.0107582 * t2 + 0.00001238 * t3 - 0.000000058 * t4,
                    160.7108 + 390.67050284 * k - 0.0016118 * t2 - 0.00000227 * t3 + 0.000000011 * t4,
                    124.7746 - 1.56375588 * k + 0.0020672 * t2 + 0.00000215 * t3};
    jde += periodic_terms(a);
    // This planetary term stands apart because the table has no column for its t2 part.
    jde += 0.000325 * sin_deg(299.77 + 0.107408 * k - 0.009173 * t2);
    for (const auto& term : PLANETARY_TERMS) jde += term[2] * sin_deg(term[0] + term[1] * k);
    return jde;
}

// Amplitude in units of 0.00001 day, phase in degrees, rate in degrees per century. The first
// amplitude, 485, is 0.00485 day, about 7 minutes.
constexpr double SOLSTICE_TERMS[24][3] = {
    {485, 324.96, 1934.136}, {203, 337.23, 32964.467}, {199, 342.08, 20.186},   {182, 27.85, 445267.112},
    {156, 73.14, 45036.886}, {136, 171.52, 22518.443}, {77, 222.54, 65928.934}, {74, 296.72, 3034.906},
    {70, 243.58, 9037.513},  {58, 119.81, 33718.147},  {52, 297.17, 150.678},   {50, 21.02, 2281.226},
    {45, 247.54, 29929.562}, {44, 325.15, 31555.956},  {29, 60.93, 4443.417},   {18, 155.12, 67555.328},
    {17, 288.79, 4562.452},  {16, 198.04, 62894.029},  {14, 199.76, 31436.921}, {12, 95.39, 14577.848},
    {12, 287.11, 31931.756}, {12, 320.81, 34777.259},  {9, 227.73, 1222.114},   {8, 15.45, 16859.074}};

double december_solstice_jde(int year) {
    double y = (year - 2000) / 1000.0;
    double jde0 =
        2451900.05952 + 365242.74049 * y - 0.06223 * y * y - 0.00823 * y * y * y + 0.00032 * y * y * y * y;
    // The polynomial in thousands of years gives the mean solstice; t restates that instant in
    // centuries from 2000 for the periodic terms.
    double t = (jde0 - 2451545.0) / 36525.0;
    double w = 35999.373 * t - 2.47;
    double dl = 1 + 0.0334 * cos_deg(w) + 0.0007 * cos_deg(2 * w);
    double s = 0;
    for (const auto& term : SOLSTICE_TERMS) s += term[0] * cos_deg(term[1] + term[2] * t);
    return jde0 + 0.00001 * s / dl;
}

// The civil day number (Julian day number) in UTC+8 of an ephemeris instant.
long china_day(double jde, double year) {
    double ut = jde - delta_t_seconds(year) / 86400.0;
    // A Julian day begins at noon, so 0.5 moves its start to midnight, and 8 / 24 shifts to UTC+8.
    // The new moon of 9 February 2024, 22:59 UT, thus falls on 10 February.
    return long(std::floor(ut + 0.5 + 8.0 / 24.0));
}

constexpr long UNIX_EPOCH_DAY = 2440588;  // Julian day number of 1970-01-01

std::chrono::year_month_day civil(long day_number) {
    return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(day_number - UNIX_EPOCH_DAY)));
}

// Inverse of civil, in the same numbering as china_day, so the results compare directly.
long day_number(int year, unsigned month, unsigned day) {
    std::chrono::sys_days days{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
    return long(days.time_since_epoch().count()) + UNIX_EPOCH_DAY;
}

// The year only selects the clock correction, which changes by about 0.6 seconds a year around
// 2024, so the December moons can share the value.
long new_moon_day(double k, int year) {
    return china_day(new_moon_jde(k), year);
}

}  // namespace

std::string lunar_new_year(int year) {
    long solstice = china_day(december_solstice_jde(year - 1), year - 1);
    // First guess from the mean lunation; + 1 starts it late enough, as the loop only steps back.
    // A new moon on the solstice day itself is kept. For 2024 the guess 297 is January 11, and one
    // step back gives 296, December 13.
    double k = std::floor((december_solstice_jde(year - 1) - 2451550.09766) / 29.530588861) + 1;
    while (new_moon_day(k, year) > solstice) k -= 1;
    double first_month = k + 2;
    // Two new moons on begins the first month, 298 or February 10 for 2024, unless a leap month
    // comes between. For 2034 that new moon is January 20, too early, so the next one, February
    // 19, is taken.
    if (new_moon_day(first_month, year) < day_number(year, 1, 21)) first_month += 1;
    std::chrono::year_month_day date = civil(new_moon_day(first_month, year));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

}  // namespace bf::tools
