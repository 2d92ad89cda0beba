/*
 * Converts file identities, integers of up to 128 bits plus a sign, to values SQLite can hold and
 * back. On the way in, encode_signature passes the device and file numbers through encode_identity
 * and bind_stored hands the result to a statement. On the way out, column_stored keeps the
 * column's own type, decode_identity checks it and decode_signature narrows the numbers to the
 * widths a Signature holds. Malformed data throws, while a well-formed value that does not fit a
 * Signature gives none.
 */
#include "compare/sqlite_file_identity.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>

#include "base/sqlite_db.h"

namespace bf::compare {
namespace {

using u128 = unsigned __int128;

// A negative value may reach this magnitude; a non-negative one must stay below it.
constexpr u128 INT64_MAGNITUDE_LIMIT = u128{1} << 63;  // |INT64_MIN|

[[noreturn]] void invalid_stored() {
    throw InvalidIdentity(core::msg("sqlite_file_identity.decode_identity.bba20a8a8a"));
}

// Digits come out lowest first and are reversed at the end. The loop body runs before the test, so
// 0 gives "0" and not an empty text.
std::string decimal(u128 value) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// The value of plain decimal digits, or none on overflow of 128 bits.
std::optional<u128> parse_digits(std::string_view digits) {
    constexpr u128 MAX = ~u128{0};
    u128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        u128 digit = static_cast<u128>(c - '0');
        // Tests before multiplying, since the product would wrap silently. The maximum ends in
        // 455: with all but its last digit read, (MAX - 5) / 10 equals the value and a final 5
        // passes, while (MAX - 6) / 10 is one less and a final 6 is refused.
        if (value > (MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

FileIdentity decode_blob(const StoredBlob& blob) {
    std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
    if (!bytes.starts_with(IDENTITY_TAG)) invalid_stored();
    std::string_view text = bytes.substr(IDENTITY_TAG.size());
    // The longest valid text has 40 characters, a sign and 39 digits, so this limit only cuts off
    // hopeless input before it is parsed.
    if (text.empty() || text.size() > MAX_IDENTITY_DIGITS) invalid_stored();
    bool negative = text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    // A lone "-" leaves no digits, which parse_digits would read as 0.
    if (digits.empty()) invalid_stored();
    std::optional<u128> magnitude = parse_digits(digits);
    if (!magnitude) invalid_stored();
    FileIdentity value = FileIdentity::from_parts(negative, *magnitude);
    // Only the canonical spelling is accepted: no "+", blanks or leading zeros.
    if (value.to_string() != text) invalid_stored();
    return value;
}

}  // namespace

FileIdentity FileIdentity::from_parts(bool negative, unsigned __int128 magnitude) {
    FileIdentity value;
    // Zero never carries a sign, so the memberwise comparison finds all zeros equal.
    value.negative_ = negative && magnitude != 0;
    value.magnitude_ = magnitude;
    return value;
}

std::optional<std::int64_t> FileIdentity::as_int64() const {
    if (negative_) {
        if (magnitude_ > INT64_MAGNITUDE_LIMIT) return std::nullopt;
        // Negated in 128 bits because 2^63 itself does not fit in a signed 64-bit integer,
        // although -2^63 does.
        return static_cast<std::int64_t>(-static_cast<__int128>(magnitude_));
    }
    if (magnitude_ >= INT64_MAGNITUDE_LIMIT) return std::nullopt;
    return static_cast<std::int64_t>(magnitude_);
}

std::optional<std::uint64_t> FileIdentity::as_uint64() const {
    if (negative_ || magnitude_ > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(magnitude_);
}

std::optional<unsigned __int128> FileIdentity::as_uint128() const {
    if (negative_) return std::nullopt;
    return magnitude_;
}

std::string FileIdentity::to_string() const {
    return (negative_ ? "-" : "") + decimal(magnitude_);
}

FileIdentity identity_from_json(const base::Json& value) {
    // Must come first: is_number_integer also holds for unsigned numbers, and reading one above
    // 2^63 - 1 as signed would change its value.
    if (value.is_number_unsigned()) return FileIdentity(value.get<std::uint64_t>());
    if (value.is_number_integer()) return FileIdentity(value.get<std::int64_t>());
    throw InvalidIdentity(core::msg("sqlite_file_identity.encode_identity.10b08f467a"));
}

// The narrow form wins whenever it fits: 9223372036854775807 stays an INTEGER, one more becomes
// the BLOB "bf-file-id:9223372036854775808".
StoredValue encode_identity(const FileIdentity& value) {
    if (auto narrow = value.as_int64()) return *narrow;
    std::string text = std::string(IDENTITY_TAG) + value.to_string();
    return StoredBlob(text.begin(), text.end());
}

std::optional<FileIdentity> decode_identity(const StoredValue& stored) {
    if (std::holds_alternative<std::monostate>(stored)) return std::nullopt;
    if (const auto* integer = std::get_if<std::int64_t>(&stored)) return FileIdentity(*integer);
    if (const auto* blob = std::get_if<StoredBlob>(&stored)) return decode_blob(*blob);
    invalid_stored();
}

StoredSignature encode_signature(const Signature& signature) {
    return {signature.size,
            signature.mtime_ns,
            signature.change_ns,
            signature.created_ns,
            encode_identity(signature.dev),
            encode_identity(signature.ino)};
}

std::optional<Signature> decode_signature(const StoredSignature& stored) {
    std::optional<FileIdentity> dev = decode_identity(stored.dev);
    // Both are decoded before either is tested for its range, so a malformed file number throws
    // even when the device is NULL.
    std::optional<FileIdentity> ino = decode_identity(stored.ino);
    std::optional<std::uint64_t> dev_value = dev ? dev->as_uint64() : std::nullopt;
    std::optional<unsigned __int128> ino_value = ino ? ino->as_uint128() : std::nullopt;
    if (!dev_value || !ino_value) return std::nullopt;
    return Signature{stored.size, stored.mtime_ns, stored.change_ns, stored.created_ns, *dev_value, *ino_value};
}

void bind_stored(base::SqliteStatement& statement, int index, const StoredValue& value) {
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                statement.bind_null(index);
            } else if constexpr (std::is_same_v<T, std::string>) {
                statement.bind_text(index, held);
            } else if constexpr (std::is_same_v<T, StoredBlob>) {
                // Needs its own branch, as does text; the last branch is left with the integer and
                // the double.
                statement.bind_blob(index, std::span<const std::uint8_t>(held));
            } else {
                statement.bind(index, held);
            }
        },
        value);
}

// Choosing by the column's actual type lets TEXT and REAL arrive as such in decode_identity, which
// refuses them, where a plain integer read could hide them.
StoredValue column_stored(const base::SqliteStatement& statement, int column) {
    switch (statement.column_type(column)) {
        case base::SqliteType::integer:
            return statement.column_int64(column);
        case base::SqliteType::real:
            return statement.column_double(column);
        case base::SqliteType::text:
            return statement.column_text(column);
        case base::SqliteType::blob:
            return statement.column_blob(column);
        case base::SqliteType::null:
            break;
    }
    return std::monostate{};
}

}  // namespace bf::compare
