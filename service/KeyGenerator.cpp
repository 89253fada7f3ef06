/*
 * Draws a non-zero 32-bit key from the kernel's random source, giving up after eight tries or on
 * an error other than an interruption.
 */
#include "service/KeyGenerator.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace service {

std::optional<std::int32_t> RandomKey()
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint32_t bits = 0;
        const ssize_t got = getrandom(&bits, sizeof bits, 0);
        if (got != static_cast<ssize_t>(sizeof bits)) {
            if (got < 0 && errno != EINTR) {
                return std::nullopt;
            }
            continue;
        }
        std::int32_t key = 0;
        // Copies all 32 bits unchanged, so negative keys occur too.
        std::memcpy(&key, &bits, sizeof key);
        if (key != 0) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace service
