#pragma once

#include <cstddef>
#include <string>

namespace bf::base {

// `digits` lower-case hexadecimal digits from getrandom(2).
std::string random_hex(std::size_t digits);

}  // namespace bf::base
