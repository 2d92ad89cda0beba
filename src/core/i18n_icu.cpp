// CLDR formatting through ICU: decimal numbers, medium dates and plural
// categories. Formatters are built once per locale and kept; the shared
// ones that ICU does not promise to be thread-safe are used under a lock.
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/timezone.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/i18n.h"
#include "core/i18n_internal.h"

namespace bf::core {
namespace {

using icu::number::LocalizedNumberFormatter;

// Resolves the language once per call. number, calendar and plural_category use the returned
// string for both the cache key and the locale, so a language change midway cannot file one
// locale's formatter under another's key.
std::string code_or_current(std::optional<std::string_view> code) {
    return code ? std::string(*code) : current_language();
}

// Turns "pt-BR" into "pt_BR", the separator ICU uses in its own ids. The copy also supplies the
// terminating null that c_str() must give, since a string_view need not have one.
icu::Locale icu_locale(std::string_view code) {
    std::string id(code);
    for (char& c : id) {
        if (c == '-') c = '_';
    }
    return icu::Locale(id.c_str());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// One mutex guards all four maps, and entries are only added, not replaced. A null in numbers,
// plurals or dates records that building failed, so the attempt is not repeated and readers must
// test for it.
struct IcuCache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const LocalizedNumberFormatter>> numbers;
    std::map<std::string, detail::NumberSymbols> symbols;
    std::map<std::string, std::unique_ptr<icu::PluralRules>> plurals;
    std::map<std::string, std::unique_ptr<icu::DateFormat>> dates;
};

IcuCache& icu_cache() {
    static IcuCache cache;
    return cache;
}

// The locale's decimal format (or `pattern`), keeping the pattern's minimum
// fraction digits but never rounding away digits of the value.
std::shared_ptr<const LocalizedNumberFormatter> make_number_formatter(
    const std::string& code, std::optional<std::string_view> pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu_locale(code), status));
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
    if (U_FAILURE(status) || decimal == nullptr) return nullptr;
    if (pattern) {
        decimal->applyPattern(icu::UnicodeString::fromUTF8(*pattern), status);
        if (U_FAILURE(status)) return nullptr;
    }
    // The returned formatter belongs to `decimal`, which is destroyed when this function returns.
    // Calling precision on it below yields a separate formatter, and only that one is kept.
    const LocalizedNumberFormatter* formatter = decimal->toNumberFormatter(status);
    if (U_FAILURE(status) || formatter == nullptr) return nullptr;
    // minFraction is a lower bound only: with the pattern "0.00", 1.5 gains a zero to show two
    // decimals, while 1.2345 keeps all four.
    return std::make_shared<const LocalizedNumberFormatter>(
        formatter->precision(icu::number::Precision::minFraction(decimal->getMinimumFractionDigits())));
}

std::shared_ptr<const LocalizedNumberFormatter> number_formatter(const std::string& code,
                                                                 std::optional<std::string_view> pattern) {
    const std::string cache_key = code + '\n' + std::string(pattern.value_or(""));
    IcuCache& cache = icu_cache();
    // The lock is held while a missing formatter is built, so two threads never build the same
    // one. Callers format after it is released, which works because a LocalizedNumberFormatter is
    // immutable and the shared pointer keeps it alive.
    std::lock_guard lock(cache.mutex);
    auto found = cache.numbers.find(cache_key);
    if (found == cache.numbers.end()) {
        found = cache.numbers.emplace(cache_key, make_number_formatter(code, pattern)).first;
    }
    return found->second;
}

std::string canonical_number_text(const NumericValue& value) {
    return MessageValue(value).canonical();
}

std::unique_ptr<icu::DateFormat> make_date_format(const std::string& code, bool with_time) {
    const icu::Locale locale = icu_locale(code);
    std::unique_ptr<icu::DateFormat> format(
        with_time ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                            icu::DateFormat::kMedium, locale)
                  : icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    // Values are local wall-clock fields; formatting them as UTC keeps them
    // unchanged across daylight-saving transitions.
    if (format) format->setTimeZone(*icu::TimeZone::getGMT());
    return format;
}

// Milliseconds since 1970-01-01 with the fields read as UTC, matching the GMT zone set in
// make_date_format. For 1970-01-02 01:00:00, days is 1 and seconds is 3600, giving (86400 + 3600)
// * 1000 = 90000000.
std::optional<double> calendar_millis(const CalendarValue& value) {
    using namespace std::chrono;
    const year_month_day date{year{value.year}, month{static_cast<unsigned>(value.month)},
                              day{static_cast<unsigned>(value.day)}};
    // The time fields are checked even when has_time is false. Second 60 is accepted for a leap
    // second and runs into the next minute, so 23:59:60 gives the same result as 00:00:00 on the
    // following day.
    const bool time_ok = value.hour >= 0 && value.hour < 24 && value.minute >= 0 && value.minute < 60 &&
                         value.second >= 0 && value.second < 61;
    if (!date.ok() || !time_ok) return std::nullopt;
    const double days = static_cast<double>(sys_days(date).time_since_epoch().count());
    const double seconds = value.has_time ? value.hour * 3600.0 + value.minute * 60.0 + value.second : 0.0;
    return (days * 86400.0 + seconds) * 1000.0;
}

}  // namespace

std::string number(NumericValue value, std::optional<std::string_view> code,
                   std::optional<std::string_view> pattern) {
    const auto formatter = number_formatter(code_or_current(code), pattern);
    if (!formatter) return canonical_number_text(value);
    // ICU calls do nothing once the status holds a failure, so one check after toString covers
    // both the formatting and the conversion to text.
    UErrorCode status = U_ZERO_ERROR;
    const icu::number::FormattedNumber formatted =
        std::holds_alternative<std::int64_t>(value.value())
            ? formatter->formatInt(std::get<std::int64_t>(value.value()), status)
            : formatter->formatDouble(std::get<double>(value.value()), status);
    const icu::UnicodeString text = formatted.toString(status);
    return U_FAILURE(status) ? canonical_number_text(value) : utf8(text);
}

std::string calendar(const CalendarValue& value, std::optional<std::string_view> code) {
    const auto millis = calendar_millis(value);
    // An impossible date such as February 30 is shown as its ISO text instead of being rolled over
    // into March.
    if (!millis) return value.iso_text();
    const std::string language = code_or_current(code);
    const std::string cache_key = language + (value.has_time ? "\ndatetime" : "\ndate");
    IcuCache& cache = icu_cache();
    // Unlike in number, the lock stays held through the format call below, because the cached
    // DateFormat is shared and must not be used by two threads at once.
    std::lock_guard lock(cache.mutex);
    auto found = cache.dates.find(cache_key);
    if (found == cache.dates.end()) {
        found = cache.dates.emplace(cache_key, make_date_format(language, value.has_time)).first;
    }
    if (!found->second) return value.iso_text();
    icu::UnicodeString text;
    found->second->format(*millis, text);
    return utf8(text);
}

// Returns a CLDR keyword such as "one", "few" or "other". The value is passed as a double, so the
// integer 1 and the double 1.0 fall into the same category.
std::string plural_category(NumericValue value, std::optional<std::string_view> code) {
    const std::string language = code_or_current(code);
    IcuCache& cache = icu_cache();
    std::lock_guard lock(cache.mutex);
    auto found = cache.plurals.find(language);
    if (found == cache.plurals.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu_locale(language), status));
        // A failed lookup is stored as null, and each later call for this language then answers
        // "other" without asking ICU again.
        if (U_FAILURE(status)) rules.reset();
        found = cache.plurals.emplace(language, std::move(rules)).first;
    }
    if (!found->second) return "other";
    return utf8(found->second->select(value.as_double()));
}

namespace detail {

NumberSymbols number_symbols(std::string_view code) {
    IcuCache& cache = icu_cache();
    std::lock_guard lock(cache.mutex);
    auto found = cache.symbols.find(std::string(code));
    if (found != cache.symbols.end()) return found->second;
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(icu_locale(code), status);
    // These defaults stay in place when ICU reports a failure, and they are cached like a real
    // result.
    NumberSymbols result{",", "."};
    if (U_SUCCESS(status)) {
        result.group = utf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
        result.decimal = utf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    }
    cache.symbols.emplace(std::string(code), result);
    return result;
}

}  // namespace detail
}  // namespace bf::core
