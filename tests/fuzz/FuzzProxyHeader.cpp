// Feeds arbitrary connection starts to the PROXY protocol header reader, and checks what the
// listener relies on: it never asks for a byte past the header, and a whole header reads the
// same however much follows it.
#include "service/http/ProxyHeader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using State = service::ProxyHeaderRead::State;
    const auto read = service::ReadProxyHeader(bytes);
    if (read.state == State::More &&
        (read.more == 0 || bytes.size() + read.more > std::max(service::kProxyV1Longest, service::kProxyV2Longest))) {
        std::abort();
    }
    if (read.state != State::Whole) {
        return 0;
    }
    if (read.length > bytes.size() || read.length == 0) {
        std::abort();
    }
    const auto alone = service::ReadProxyHeader(bytes.substr(0, read.length));
    if (alone.state != State::Whole || alone.length != read.length || alone.source != read.source ||
        alone.sourcePort != read.sourcePort) {
        std::abort();
    }
    // Every shorter start asks for more, never past the header's end.
    const std::size_t step = read.length > 256 ? read.length / 64 : 1;
    for (std::size_t n = 0; n < read.length; n += step) {
        const auto part = service::ReadProxyHeader(bytes.substr(0, n));
        if (part.state != State::More || n + part.more > read.length) {
            std::abort();
        }
    }
    return 0;
}
