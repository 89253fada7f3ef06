#include "service/board/KeyGenerator.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace service {
namespace {

// Random words are fetched from the kernel a batch at a time, one call for many keys; a word
// is wiped once it has been handed out.
struct RandomPool {
    std::array<std::uint32_t, 64> words{};
    std::size_t left = 0;

    bool Fill() {
        auto* bytes = reinterpret_cast<unsigned char*>(words.data());
        std::size_t got = 0;
        while (got < sizeof words) {
            const ssize_t n = getrandom(bytes + got, sizeof words - got, 0);
            if (n < 0 && errno != EINTR) {
                return false;
            }
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        left = words.size();
        return true;
    }

    std::optional<std::uint32_t> Next() {
        if (left == 0 && !Fill()) {
            return std::nullopt;
        }
        const std::uint32_t word = words[--left];
        words[left] = 0;
        return word;
    }
};

} // namespace

std::optional<std::int32_t> RandomKey() {
    thread_local RandomPool pool;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto bits = pool.Next();
        if (!bits) {
            return std::nullopt;
        }
        std::int32_t key = 0;
        std::memcpy(&key, &*bits, sizeof key);
        if (key != 0) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace service
