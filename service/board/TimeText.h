#pragma once

#include "service/storage/StoreRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace service {

// A time as UTC ISO 8601 ("2026-12-17T09:30:00Z"), and back (also without the "Z").
std::string TimeText(UnixTime time);
std::optional<UnixTime> ParseTimeText(std::string_view text);

} // namespace service
