/*
 * Converts name bytes to UTF-8 text and back, one byte to one character, so a round trip loses
 * nothing.
 */
#include "service/board/NameText.h"

namespace service {

std::string NameAsText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            // Splits the byte into its top two and low six bits: 0xE9 becomes C3 A9.
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::optional<std::string> NameFromText(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes.push_back(static_cast<char>(lead));
            continue;
        }
        // U+0080..U+00FF are the two-byte sequences C2 80 .. C3 BF; anything else is above
        // U+00FF or not UTF-8 at all.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 == text.size()) {
            return std::nullopt;
        }
        const auto next = static_cast<unsigned char>(text[++i]);
        // The second byte must be a continuation byte, 80 to BF.
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Joins the bits again: C3 A9 gives 0xC0 | 0x29, which is 0xE9.
        bytes.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
    }
    return bytes;
}

} // namespace service
