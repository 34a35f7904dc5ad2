#pragma once
// The media type a response announces for an entry, from the name's extension.
#include <string_view>

namespace pagelark::shared {

// Type for the extension of path (the text after the last "." of the last "/"-separated
// part, ASCII letters folded); "" when the extension is not known, so the engine sniffs the
// bytes as it does for a response without a type. Text types carry no charset: pages declare
// their own or get the engine's default, so pages in a single-byte encoding keep rendering.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace pagelark::shared
