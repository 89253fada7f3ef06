#pragma once

#include <string>
#include <string_view>

namespace tk::win32 {

// Window texts are 8-bit bytes shown as Latin-1, as on every backend: each byte becomes the
// UTF-16 code unit of the same value. Back to bytes, a character beyond Latin-1 becomes '?'.
std::wstring WideFromLatin1(std::string_view text);
std::string Latin1FromWide(std::wstring_view text);

} // namespace tk::win32
