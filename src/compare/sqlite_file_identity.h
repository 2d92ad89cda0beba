// The one storage form of file identities and stat signatures in SQLite.
//
// Values in the signed 64-bit range are stored as INTEGER; wider ones as a
// BLOB of the ASCII tag "bf-file-id:" and the canonical decimal digits.
// Decoding is strict: TEXT and REAL are never read as identities (so a
// column's INTEGER affinity can never turn one into a floating-point
// number), and a BLOB must print back to exactly its own bytes. Only storage
// uses this form; live checks compare the full-width numbers.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/strict_json.h"
#include "compare/archive_core.h"
#include "core/errors.h"

namespace bf::base {
class SqliteStatement;
}

namespace bf::compare {

inline constexpr std::string_view IDENTITY_TAG = "bf-file-id:";
inline constexpr std::size_t MAX_IDENTITY_DIGITS = 128;

// A value that cannot be stored or read back as a file identity.
class InvalidIdentity : public core::Error {
public:
    using Error::Error;
    std::string_view name() const noexcept override { return "InvalidIdentity"; }
};

// An integer whose magnitude fits in 128 bits: a device number or a file
// identity number, of any width and signedness. A boolean is not one.
class FileIdentity {
public:
    template <std::integral T>
    requires(!std::same_as<T, bool>) FileIdentity(T value) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_signed_v<T>) {
            negative_ = value < 0;
            if (negative_) {
                magnitude_ = static_cast<unsigned __int128>(-static_cast<__int128>(value));
                return;
            }
        }
        magnitude_ = static_cast<unsigned __int128>(value);
    }
    FileIdentity(unsigned __int128 value) : magnitude_(value) {}  // NOLINT(google-explicit-constructor)
    FileIdentity(bool) = delete;
    // -magnitude when `negative` (a negative zero is zero).
    static FileIdentity from_parts(bool negative, unsigned __int128 magnitude);

    bool negative() const noexcept { return negative_; }
    unsigned __int128 magnitude() const noexcept { return magnitude_; }
    std::optional<std::int64_t> as_int64() const;
    std::optional<std::uint64_t> as_uint64() const;
    std::optional<unsigned __int128> as_uint128() const;
    // Canonical decimal digits: "-" for negatives, no "+", no leading zeros.
    std::string to_string() const;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

private:
    FileIdentity() = default;
    bool negative_ = false;
    unsigned __int128 magnitude_ = 0;
};

// A JSON integer as an identity; anything else (a boolean, a real, a text)
// fails with InvalidIdentity "A file system identity must be an integer".
FileIdentity identity_from_json(const base::Json& value);

using StoredBlob = std::vector<std::uint8_t>;
// A value as SQLite holds it: NULL, INTEGER, REAL, TEXT or BLOB.
using StoredValue = std::variant<std::monostate, std::int64_t, double, std::string, StoredBlob>;

// INTEGER within the signed 64-bit range, else the tagged BLOB.
StoredValue encode_identity(const FileIdentity& value);
// None for NULL; throws InvalidIdentity "Invalid stored file system identity"
// for TEXT, REAL and every BLOB that is not exactly the tagged canonical
// digits of a value within 128 bits.
std::optional<FileIdentity> decode_identity(const StoredValue& stored);

// A signature with its device and file identity in the storage form; the
// first four values pass through unchanged.
struct StoredSignature {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t change_ns = 0;
    std::optional<std::int64_t> created_ns;
    StoredValue dev;
    StoredValue ino;
};

StoredSignature encode_signature(const Signature& signature);
// Throws InvalidIdentity when the device or identity is stored in a form
// that is no identity (TEXT, REAL, a BLOB other than the tagged digits).
// Valid identities that no file can have (absent, negative, a device wider
// than 64 bits) give none: the row matches no file, is ignored and is
// overwritten at the next store.
std::optional<Signature> decode_signature(const StoredSignature& stored);

// Binding and reading stored values through the SQLite wrapper.
void bind_stored(base::SqliteStatement& statement, int index, const StoredValue& value);
StoredValue column_stored(const base::SqliteStatement& statement, int column);

}  // namespace bf::compare
