// Strict JSON: the one reader and writer of JSON text in the system.
//
// Reading refuses what a forgiving parser would quietly accept: invalid
// UTF-8, non-finite numbers (NaN, Infinity, literals that overflow such as
// 1e400) and, when asked, duplicate object keys. Writing refuses non-finite
// numbers instead of turning them into null. Integers, reals and booleans
// stay distinct values. Nothing here knows what the documents mean.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace bf::base {

using Json = nlohmann::ordered_json;

// A JSON text that cannot be read, or a value that cannot be written.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JsonReadOptions {
    bool refuse_duplicate_keys = false;
};

// Parses a whole document from bytes (a UTF-8 byte-order mark is allowed).
// Throws JsonError for invalid UTF-8, syntax errors, trailing garbage,
// non-finite numbers, nesting deeper than 512 levels and (when refused)
// duplicate keys.
Json parse_json_strict(std::string_view bytes, const JsonReadOptions& options = {});

// True when the value holds a NaN or an infinity anywhere inside it.
bool json_has_non_finite(const Json& value);

// The file form: indented by 2 spaces, non-ASCII written as is, no final
// line feed. Throws JsonError for non-finite numbers or invalid UTF-8.
std::string dump_json_pretty(const Json& value);

// Compact text with object keys sorted by code point at every depth, for
// fingerprints and signatures. Throws JsonError like dump_json_pretty.
std::string dump_json_canonical(const Json& value);

}  // namespace bf::base
