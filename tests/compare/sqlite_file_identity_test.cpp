/*
 * Checks that file identities, signed numbers with magnitudes of up to 128 bits, survive storage
 * in SQLite, and that values which are no identity are refused. The fixture binds a value into a
 * temporary database and reads the same row back, so decoding is tested on what SQLite returns,
 * not on what was passed in. Identities within the int64 range are expected as integers, wider
 * ones as blobs holding a tag and decimal digits. The tests without the fixture call the
 * signature, JSON and narrowing functions directly.
 */
#include "compare/sqlite_file_identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include "base/sqlite_db.h"
#include "support/temp_dir.h"

namespace bf::compare {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// All 128 bits set, 2^128 - 1: the largest magnitude the tests accept as an identity.
constexpr unsigned __int128 U128_MAX = ~static_cast<unsigned __int128>(0);

// Copies the characters alone; a literal's terminating null is not part of the view, so blobs
// compare byte for byte.
StoredBlob blob(std::string_view text) {
    return StoredBlob(text.begin(), text.end());
}

// "ids" has an INTEGER-affinity column, as the stores declare them; "raw"
// keeps every value exactly as it was bound, whatever its type.
class StoredIdentities : public ::testing::Test {
protected:
    StoredIdentities() : db(dir / "ids.sqlite3") {
        db.exec(
            "CREATE TABLE ids (id INTEGER PRIMARY KEY, value INTEGER);"
            "CREATE TABLE raw (id INTEGER PRIMARY KEY, value)");
    }

    // Inserts the value as a new row and reads that row back. The choice of table matters: INTEGER
    // affinity would turn the text "7" or the real 7.0 into the integer 7, so forms that must be
    // refused have to go through raw.
    StoredValue round_trip(const StoredValue& value, bool raw = false) {
        base::SqliteStatement insert =
            db.prepare(raw ? "INSERT INTO raw (value) VALUES (?1)" : "INSERT INTO ids (value) VALUES (?1)");
        bind_stored(insert, 1, value);
        insert.run();
        base::SqliteStatement select =
            db.prepare(raw ? "SELECT value FROM raw WHERE id = ?1" : "SELECT value FROM ids WHERE id = ?1");
        // The id column is an INTEGER PRIMARY KEY and so an alias of the rowid, which is why the
        // last inserted rowid finds the row.
        select.bind(1, db.last_insert_rowid());
        EXPECT_TRUE(select.step());
        return column_stored(select, 0);
    }

    // Reports the storage class SQLite chose for a row of ids; rows of raw are not visible to it.
    std::string stored_type(std::int64_t id) {
        base::SqliteStatement select = db.prepare("SELECT typeof(value) FROM ids WHERE id = ?1");
        select.bind(1, id);
        EXPECT_TRUE(select.step());
        return select.column_text(0);
    }

    // dir has to be declared before db: members are built in this order and destroyed in reverse,
    // so the directory exists before the database opens and is removed after it closes.
    TempDir dir;
    base::SqliteDatabase db;
};

TEST_F(StoredIdentities, NarrowValuesAreIntegersAndWideOnesTaggedBlobs) {
    struct Case {
        FileIdentity value;
        const char* sqlite_type;
        std::string blob_text;
    };
    // The cases sit on both sides of the int64 limit: 2^63 - 1 is still an integer, while 2^63 is
    // already a blob.
    const Case cases[] = {
        {FileIdentity(-1), "integer", ""},
        {FileIdentity(0), "integer", ""},
        {FileIdentity(std::numeric_limits<std::int64_t>::min()), "integer", ""},
        {FileIdentity(std::numeric_limits<std::int64_t>::max()), "integer", ""},
        {FileIdentity(std::uint64_t{1} << 63), "blob", "bf-file-id:9223372036854775808"},
        {FileIdentity(std::numeric_limits<std::uint64_t>::max()), "blob", "bf-file-id:18446744073709551615"},
        {FileIdentity(U128_MAX), "blob", "bf-file-id:340282366920938463463374607431768211455"},
        {FileIdentity::from_parts(true, U128_MAX), "blob",
         "bf-file-id:-340282366920938463463374607431768211455"},
    };
    for (const Case& c : cases) {
        StoredValue encoded = encode_identity(c.value);
        StoredValue stored = round_trip(encoded);

        // Only a SELECT has run since the insert in round_trip, so the last rowid still names this
        // case's row.
        EXPECT_EQ(stored_type(db.last_insert_rowid()), c.sqlite_type) << c.value.to_string();
        if (!c.blob_text.empty()) {
            EXPECT_EQ(std::get<StoredBlob>(stored), blob(c.blob_text));
        }
        EXPECT_EQ(decode_identity(stored), c.value) << c.value.to_string();
    }
}

// A stored NULL decodes to no identity rather than to an error, unlike the malformed values in the
// next test.
TEST_F(StoredIdentities, NullIsAbsent) {
    EXPECT_EQ(decode_identity(round_trip(std::monostate{})), std::nullopt);
}

// The digits after the tag must have a single spelling: leading zeros, a plus sign, spaces,
// separators, hexadecimal and a negative zero are refused, as is a number above 2^128 - 1. Text
// and reals are refused whatever they contain.
TEST_F(StoredIdentities, EverythingButIntegersAndCanonicalTaggedBlobsIsRefused) {
    const StoredValue refused[] = {
        std::string("7"),
        std::string("bf-file-id:18446744073709551615"),
        7.0,
        blob("bf-file-id:007"),
        blob("bf-file-id:+7"),
        blob("bf-file-id: 7"),
        blob("bf-file-id:7 "),
        blob("bf-file-id:-0"),
        blob("bf-file-id:-"),
        blob("bf-file-id:"),
        blob("bf-file-id:1_000"),
        blob("bf-file-id:0x10"),
        blob("BF-FILE-ID:7"),
        blob("18446744073709551615"),
        blob(""),
        // One more than the widest identity.
        blob("bf-file-id:340282366920938463463374607431768211456"),
        blob("bf-file-id:" + std::string(129, '1')),
    };
    for (const StoredValue& value : refused) {
        try {
            StoredValue stored = round_trip(value, true);
            // Shows that SQLite handed the value back unchanged, so the refusal comes from
            // decoding and not from a conversion in the database.
            EXPECT_EQ(stored, value);
            decode_identity(stored);
            // value refers to the array element itself, so the pointer difference is the index of
            // the case, counted from 0.
            ADD_FAILURE() << "accepted case " << &value - refused;
        } catch (const InvalidIdentity& error) {
            EXPECT_EQ(error.message(), core::msg("sqlite_file_identity.decode_identity.bba20a8a8a"));
        }
    }
}

TEST_F(StoredIdentities, SignaturesStoreDeviceAndIdentityLosslessly) {
    // Device and identity both exceed int64, so both take the blob form.
    Signature signature{4096,
                        1'700'000'000'123'456'789,
                        1'700'000'001'000'000'000,
                        std::nullopt,
                        std::numeric_limits<std::uint64_t>::max(),
                        U128_MAX - 1};
    StoredSignature encoded = encode_signature(signature);
    // Only dev and ino pass through the database; the other fields are copied straight from the
    // encoded signature.
    StoredSignature stored = encoded;
    stored.dev = round_trip(encoded.dev);
    stored.ino = round_trip(encoded.ino);

    EXPECT_EQ(stored.size, 4096);
    EXPECT_EQ(std::get<StoredBlob>(stored.dev), blob("bf-file-id:18446744073709551615"));
    EXPECT_EQ(decode_signature(stored), signature);

    // The counterpart with narrow numbers: the identity is held as an integer, and the optional
    // fourth field is set here where it was absent above.
    Signature narrow{1, 2, 3, 4, 2049, 12345};
    EXPECT_EQ(std::get<std::int64_t>(encode_signature(narrow).ino), 12345);
    EXPECT_EQ(decode_signature(encode_signature(narrow)), narrow);
}

// Stored values that are valid identities pass through; a signature no
// file can have matches none and is overwritten at the next store. Only a
// stored form that is no identity at all fails loudly.
TEST(StoredSignature, IdentitiesNoFileCanHaveMatchNothingWhileInvalidFormsFail) {
    const StoredSignature base_value = encode_signature(Signature{1, 2, 3, std::nullopt, 4, 5});
    struct Case {
        const char* label;
        StoredValue dev;
        StoredValue ino;
        bool fails;
    };
    // In each case one of the pair keeps its valid value, device 4 or identity 5, so the outcome
    // is due to the labelled one alone.
    const Case cases[] = {
        {"absent identity", std::int64_t{4}, std::monostate{}, false},
        {"absent device", std::monostate{}, std::int64_t{5}, false},
        {"negative device", std::int64_t{-1}, std::int64_t{5}, false},
        {"negative identity", std::int64_t{4}, std::int64_t{-5}, false},
        {"device wider than 64 bits", encode_identity(FileIdentity(U128_MAX)), std::int64_t{5}, false},
        {"identity as text", std::int64_t{4}, std::string("5"), true},
        {"device as a real", 4.0, std::int64_t{5}, true},
        {"untagged blob", std::int64_t{4}, blob("5"), true},
        {"blob with a leading zero", blob("bf-file-id:05"), std::int64_t{5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StoredSignature stored = base_value;
        // Both fields are replaced every time, so nothing carries over from base_value but the
        // valid remaining fields.
        stored.dev = c.dev;
        stored.ino = c.ino;
        if (c.fails) {
            EXPECT_THROW(decode_signature(stored), InvalidIdentity);
        } else {
            EXPECT_EQ(decode_signature(stored), std::nullopt);
        }
    }
}

TEST(IdentityFromJson, OnlyIntegersAreIdentities) {
    using nlohmann::ordered_json;
    EXPECT_EQ(identity_from_json(ordered_json(-1)), FileIdentity(-1));
    // 2^64 - 1 does not fit int64, so this covers JSON's unsigned integers, as -1 covers the
    // signed ones.
    EXPECT_EQ(identity_from_json(ordered_json(std::numeric_limits<std::uint64_t>::max())),
              FileIdentity(std::numeric_limits<std::uint64_t>::max()));
    // The JSON type decides, not the number: 7.0 is refused although its value is whole.
    for (const ordered_json& value :
         {ordered_json(true), ordered_json(7.0), ordered_json("7"), ordered_json(nullptr)}) {
        try {
            identity_from_json(value);
            ADD_FAILURE() << value.dump() << " was accepted";
        } catch (const InvalidIdentity& error) {
            EXPECT_EQ(error.message(), core::msg("sqlite_file_identity.encode_identity.10b08f467a"));
        }
    }
}

// A narrowing that does not fit gives nullopt instead of a wrapped number: -5 has no unsigned
// form, and 2^63 is one more than int64 holds.
TEST(FileIdentity, NarrowingKeepsSignAndRange) {
    EXPECT_EQ(FileIdentity(-5).as_int64(), -5);
    EXPECT_EQ(FileIdentity(-5).as_uint64(), std::nullopt);
    EXPECT_EQ(FileIdentity(std::numeric_limits<std::int64_t>::min()).as_int64(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(FileIdentity(std::uint64_t{1} << 63).as_int64(), std::nullopt);
    EXPECT_EQ(FileIdentity(U128_MAX).as_uint64(), std::nullopt);
    EXPECT_TRUE(FileIdentity(U128_MAX).as_uint128() == U128_MAX);
    // A negative sign on magnitude 0 is dropped, so zero has one identity and not two.
    EXPECT_EQ(FileIdentity::from_parts(true, 0), FileIdentity(0));
}

}  // namespace
}  // namespace bf::compare
