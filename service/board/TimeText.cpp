/*
 * Converts between Unix seconds and UTC text to the second, whatever the host's time zone.
 */
#include "service/board/TimeText.h"

#include <ctime>

namespace service {

std::string TimeText(UnixTime time) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<UnixTime> ParseTimeText(std::string_view text) {
    if (text.ends_with('Z')) {
        text.remove_suffix(1);
    }
    const std::string copy(text);
    std::tm utc{};
    const char* end = strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    // strptime stops where the format ends, so text left over, such as a fraction or an offset, is
    // refused here.
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<UnixTime>(timegm(&utc));
}

} // namespace service
