// Feeds arbitrary queries to the service's reading of parameters: every parameter read, its
// name written back percent-encoded, reads back as the same name and value.
#include "net/PercentEncoding.h"
#include "service/http/RequestTarget.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const auto target = service::SplitTarget("/highscore2.php?" + std::string(query));
    if (!target) {
        // Refused only for a name with a bad escape: some '%' is not followed by two hex digits.
        if (query.find('%') == std::string_view::npos) {
            std::abort();
        }
        return 0;
    }
    if (target->path != "/highscore2.php") {
        std::abort();
    }
    for (const auto& parameter : target->query) {
        const auto again = service::SplitTarget("/?" + net::PercentEncode(parameter.name) + "=" + parameter.value);
        if (!again || again->query.size() != 1 || again->query[0].name != parameter.name ||
            again->query[0].value != parameter.value) {
            std::abort();
        }
    }
    return 0;
}
