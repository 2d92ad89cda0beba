// Engine-internal links between the localisation modules (catalogues,
// ICU formatting, legacy patterns and inflection, Message recipes). Not for
// use outside src/core/i18n*.cpp and message.cpp.
#pragma once

#include <string>
#include <string_view>

#include "core/message.h"

namespace bf::core::detail {

// A Message rendered in `code` (one language for the whole rendering, even
// when the current language changes meanwhile).
std::string render_in(const Message& message, std::string_view code);

// A catalogue message whose canonical text is given (a legacy text keeps
// the exact text it was recognised in).
Message keyed_message(std::string canonical, std::string_view key, MessageArgs values);

// The canonical catalogue's text for a key: the "other" form of a plural
// object, the key itself when missing.
std::string canonical_catalogue_text(std::string_view key);

// The locale's group and decimal symbols.
struct NumberSymbols {
    std::string group;
    std::string decimal;
};
NumberSymbols number_symbols(std::string_view code);

// The template with the plural nouns after numeric placeholders turned into
// the forms for their values in `code`.
std::string inflect_template(std::string_view text, const MessageArgs& values, std::string_view code);

// Forgets the alias, pattern and plural-unit tables (the catalogue folder
// changed).
void reset_mapping_tables();

}  // namespace bf::core::detail
