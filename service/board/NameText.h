#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// A name's bytes as text that any JSON or CSV reader takes: each byte b becomes the character
// U+00b, written as UTF-8. Names are bytes in no declared encoding, and this keeps every one of
// them, control bytes too, so NameFromText gives back exactly the bytes.
std::string NameAsText(std::string_view bytes);

// The bytes back: nothing when `text` is not UTF-8 or holds a character above U+00FF.
std::optional<std::string> NameFromText(std::string_view text);

} // namespace service
