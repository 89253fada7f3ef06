/*
 * Packs a list of named scores into one byte string and unpacks it again. There is no count or
 * header: records follow one another until the bytes end, so an empty list is an empty string.
 * Decoding gives the whole list or nothing.
 */
#include "service/storage/EntryBlob.h"

#include <cstdint>

namespace service {

std::string EncodeEntryBlob(std::span<const net::ListEntry> entries) {
    std::string bytes;
    for (const auto& entry : entries) {
        // The length has to fit its single byte, so a longer name is cut to its first 255 bytes.
        const auto length = entry.name.size() > 255 ? 255 : entry.name.size();
        bytes.push_back(static_cast<char>(length));
        bytes.append(entry.name, 0, length);
        // Unsigned, so that negative scores shift predictably: -2 is written as FF FF FF FE.
        const auto score = static_cast<std::uint32_t>(entry.score);
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<char>((score >> shift) & 0xFFu));
        }
    }
    return bytes;
}

std::optional<std::vector<net::ListEntry>> DecodeEntryBlob(std::string_view bytes) {
    std::vector<net::ListEntry> entries;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto length = static_cast<unsigned char>(bytes[at++]);
        // `at` never passes the end, so the subtraction cannot wrap. A 5-byte name needs 9 more
        // bytes here.
        if (bytes.size() - at < length + 4u) {
            return std::nullopt;
        }
        net::ListEntry entry;
        entry.name = std::string(bytes.substr(at, length));
        at += length;
        std::uint32_t score = 0;
        for (int i = 0; i < 4; ++i) {
            score = (score << 8) | static_cast<unsigned char>(bytes[at++]);
        }
        entry.score = static_cast<std::int32_t>(score);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace service
