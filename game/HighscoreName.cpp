/*
 * Builds a name from an entry's letter codes: 65, 0, 66 gives "A", and a leading 0 an empty
 * string.
 */
#include "game/HighscoreName.h"

namespace vornask {

std::string HighscoreName(const scores::HighscoreEntry& entry) {
    std::string name;
    for (const std::int32_t letter : {entry.Letter1, entry.Letter2, entry.Letter3}) {
        const char byte = static_cast<char>(letter & 0xFF);
        if (byte == '\0') {
            break;
        }
        name += byte;
    }
    return name;
}

} // namespace vornask
