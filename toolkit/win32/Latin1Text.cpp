/*
 * Converts window texts between bytes and UTF-16 one unit at a time, so a text keeps its length in
 * both directions.
 */
#include "toolkit/win32/Latin1Text.h"

namespace tk::win32 {

std::wstring WideFromLatin1(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    // Plain char may be signed: without the unsigned step, 0xE9 would become 0xFFE9 instead of
    // 0x00E9.
    for (const char byte : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return wide;
}

std::string Latin1FromWide(std::wstring_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (const wchar_t unit : text)
        bytes.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    return bytes;
}

} // namespace tk::win32
