#pragma once

#include "net/HighscoreList.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace service {

// Compact stored form of an entry list: per entry one length byte, the name bytes, then the
// score as 4 bytes, most significant first.
std::string EncodeEntryBlob(std::span<const net::ListEntry> entries);

// Nothing when the bytes are not a list written by EncodeEntryBlob.
std::optional<std::vector<net::ListEntry>> DecodeEntryBlob(std::string_view bytes);

} // namespace service
