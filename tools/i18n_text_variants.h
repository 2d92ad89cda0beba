// Recovers the exact canonical wording behind a generated catalogue key.
//
// A generated key ends in the first 10 hexadecimal digits of the SHA-256 of
// its canonical (Russian) text. When the text kept in ru.json no longer
// hashes to its key, the wording was usually retyped with other typography:
// other quotes, "е" for "ё", three dots for an ellipsis, another dash, a
// plain blank for a non-breaking one, a final period more or less, or
// placeholders named differently. The search tries such variants of the
// text, fewest changes first, within a budget of candidates.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bf::tools {

// The variant of `text` whose SHA-256 begins with `hash_prefix` (lower-case
// hexadecimal digits), trying at most about `budget` candidates; none when
// no tried variant matches.
std::optional<std::string> recover_canonical_text(std::string_view text, std::string_view hash_prefix,
                                                  std::size_t budget);

}  // namespace bf::tools
