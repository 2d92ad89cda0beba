/*
 * Decodes, repairs, normalises and classifies text on top of ICU. Byte input that needs decoding
 * passes through Utf8Reader, which yields a code point or a negative value for a malformed
 * sequence. Callers that build text turn the negative value into U+FFFD through
 * scalar_or_replacement, while is_valid_utf8 stops at it. Case folding and the NFC functions take
 * a detour through UTF-16, which is why to_utf16 limits the length.
 */
#include "base/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <limits>
#include <stdexcept>

namespace bf::base {
namespace {

constexpr UChar32 REPLACEMENT = 0xFFFD;

// Reads code points the way ICU's U8_NEXT does: each maximal invalid
// subsequence is one negative value. U8_NEXT counts in int32_t, so a long
// text is read in windows that overlap by one sequence.
class Utf8Reader {
public:
    // Keeps only a pointer to the bytes, so the text must outlive the reader.
    explicit Utf8Reader(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data())), size_(text.size()) {}

    bool done() const { return base_ + static_cast<std::size_t>(index_) >= size_; }

    // Call only while done() is false: U8_NEXT reads the first byte without comparing the index
    // with the length.
    UChar32 next() {
        // stop_ starts at 0, so the first call fills the first window as well.
        if (index_ >= stop_) refill();
        UChar32 c;
        U8_NEXT(bytes_ + base_, index_, length_, c);
        return c;
    }

private:
    static constexpr std::size_t WINDOW = std::size_t{1} << 30;

    void refill() {
        base_ += static_cast<std::size_t>(index_);
        index_ = 0;
        std::size_t remaining = size_ - base_;
        // A new sequence may start only before stop_, but may run up to length_, four bytes
        // further. A three-byte character starting at 2^30 - 1 is thus decoded whole, and the next
        // window begins at 2^30 + 2.
        stop_ = static_cast<std::int32_t>(std::min(remaining, WINDOW));
        length_ = static_cast<std::int32_t>(std::min(remaining, WINDOW + U8_MAX_LENGTH));
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t base_ = 0;
    std::int32_t index_ = 0;
    std::int32_t stop_ = 0;
    std::int32_t length_ = 0;
};

// Surrogates and values beyond U+10FFFF cannot be encoded in UTF-8.
UChar32 scalar_or_replacement(UChar32 c) {
    // The reader's negative values fail the first test and become U+FFFD too.
    return c >= 0 && c <= 0x10FFFF && !U_IS_SURROGATE(c) ? c : REPLACEMENT;
}

void append_utf8(std::string& out, UChar32 code_point) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The macro checks nothing itself; replacing bad values first keeps the output within the four
    // bytes of the buffer.
    U8_APPEND_UNSAFE(buffer, length, scalar_or_replacement(code_point));
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// UnicodeString counts in int32_t; case folding may triple a text.
icu::UnicodeString to_utf16(std::string_view text) {
    // The limit is 536,870,911 bytes. UTF-16 needs no more units than UTF-8 has bytes, so even a
    // tripled text has 1,610,612,733 units and still fits int32_t.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4))
        throw std::length_error("text too long for Unicode processing");
    icu::UnicodeString utf16;
    for (Utf8Reader reader(text); !reader.done();) utf16.append(scalar_or_replacement(reader.next()));
    return utf16;
}

std::string to_utf8(const icu::UnicodeString& utf16) {
    std::string out;
    utf16.toUTF8String(out);
    return out;
}

// ICU owns the instance, so callers must not delete it.
const icu::Normalizer2& nfc_normalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFC data: ") + u_errorName(status));
    return *normalizer;
}

void check_icu(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (Utf8Reader reader(text); !reader.done();) {
        if (reader.next() < 0) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (Utf8Reader reader(text); !reader.done();) append_utf8(out, reader.next());
    return out;
}

std::string trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Empty or all-blank text ends here, so the last position below exists. For " ab " first is 1,
    // last is 2 and the length is 2.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string case_fold(std::string_view text) {
    icu::UnicodeString utf16 = to_utf16(text);
    utf16.foldCase(U_FOLD_CASE_DEFAULT);
    return to_utf8(utf16);
}

std::string to_nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfc_normalizer().normalize(to_utf16(text), status);
    check_icu(status, "NFC normalisation");
    return to_utf8(normalized);
}

bool is_nfc(std::string_view text) {
    // Needed before the ICU check: to_utf16 would turn bad bytes into U+FFFD, which counts as
    // normalised, and the answer would wrongly be true.
    if (!is_valid_utf8(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool normalized = nfc_normalizer().isNormalized(to_utf16(text), status);
    check_icu(status, "NFC check");
    return normalized;
}

std::size_t code_point_length(std::string_view text) {
    std::size_t count = 0;
    // The decoded value is dropped; only the number of steps matters.
    for (Utf8Reader reader(text); !reader.done(); reader.next()) ++count;
    return count;
}

std::string code_point_prefix(std::string_view text, std::size_t count) {
    std::string out;
    // A text with fewer code points than count is returned to its end, and a count of 0 gives an
    // empty string.
    for (Utf8Reader reader(text); !reader.done() && count > 0; --count) {
        append_utf8(out, reader.next());
    }
    return out;
}

int general_category(char32_t code_point) {
    // Answered before the cast, which would make values above 0x7FFFFFFF negative.
    if (code_point > 0x10FFFF) return U_UNASSIGNED;
    return u_charType(static_cast<UChar32>(code_point));
}

bool is_refused_name_character(char32_t code_point) {
    constexpr std::uint32_t REFUSED = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK | U_GC_CN_MASK;
    // U_MASK turns the category number into one bit, so a single AND tests all five categories. A
    // tab is Cc and is refused; values beyond U+10FFFF count as unassigned and are refused too.
    return (U_MASK(general_category(code_point)) & REFUSED) != 0;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    for (Utf8Reader reader(text); !reader.done();) {
        out.push_back(static_cast<char32_t>(scalar_or_replacement(reader.next())));
    }
    return out;
}

std::string from_code_points(std::u32string_view code_points) {
    std::string out;
    // Values that turn negative in the cast are replaced by append_utf8.
    for (char32_t code_point : code_points) append_utf8(out, static_cast<UChar32>(code_point));
    return out;
}

}  // namespace bf::base
