// Feeds arbitrary request targets to the split the service makes of every request, and checks
// what must hold for any input.
#include "service/http/RequestTarget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto target = service::SplitTarget(raw);
    if (!target) {
        return 0; // a parameter name with a bad escape
    }
    // The path is the target up to its first '?', with a '/' put in front when it had none.
    const auto question = raw.find('?');
    const auto path = raw.substr(0, question);
    if (target->path != (path.starts_with('/') ? std::string(path) : "/" + std::string(path))) {
        std::abort();
    }
    // Parameters are pieces of the query between '&': never more of them, never an '&' inside.
    const auto query = question == std::string_view::npos ? std::string_view{} : raw.substr(question + 1);
    const auto pieces = query.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(query, '&')) + 1;
    if (target->query.size() > pieces) {
        std::abort();
    }
    // The lookups below take time in the square of the count: the first parameters suffice.
    const auto checked = std::min<std::size_t>(target->query.size(), 32);
    for (const auto& parameter : std::span(target->query).first(checked)) {
        if (parameter.value.find('&') != std::string::npos || query.find(parameter.value) == std::string_view::npos) {
            std::abort();
        }
        // Looked up by name, a parameter is found, and with its value when it is the only one.
        bool duplicate = false;
        const auto value = service::OnlyParameter(*target, parameter.name, duplicate);
        if (!value || (!duplicate && *value != parameter.value)) {
            std::abort();
        }
    }
    return 0;
}
