// The product's name and build constants.
#pragma once

#include <string_view>

namespace bf::app {

inline constexpr std::string_view PRODUCT_NAME = "Brindlefold";

std::string_view app_version();

}  // namespace bf::app
