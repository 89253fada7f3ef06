/*
 * Cuts a raw request target into a path and a list of query parameters, then looks parameters up
 * by name. Names are decoded while splitting, so an escaped spelling still matches; values stay
 * raw, leaving their decoding to whoever reads them.
 */
#include "service/http/RequestTarget.h"

#include "net/PercentEncoding.h"

namespace service {

std::optional<RequestTarget> SplitTarget(std::string_view raw) {
    RequestTarget target;
    const auto question = raw.find('?');
    const auto path = raw.substr(0, question);
    // The launcher sends a relative target when its path is empty.
    if (!path.starts_with('/')) {
        target.path = "/";
    }
    target.path += path;
    if (question == std::string_view::npos) {
        return target;
    }
    std::string_view query = raw.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty items are skipped: "a=1&&b" gives a with "1" and b with an empty value, just as
        // "b=" would.
        if (item.empty()) {
            continue;
        }
        const auto equals = item.find('=');
        const auto name = net::PercentDecode(item.substr(0, equals));
        if (!name) {
            return std::nullopt;
        }
        const auto value = equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        target.query.push_back(QueryParameter{*name, std::string(value)});
    }
    return target;
}

std::optional<std::string> OnlyParameter(const RequestTarget& target, std::string_view name, bool& duplicate) {
    std::optional<std::string> found;
    for (const auto& parameter : target.query) {
        if (parameter.name == name) {
            // The flag is only ever raised, so one variable can serve several lookups in a row.
            duplicate = duplicate || found.has_value();
            found = parameter.value;
        }
    }
    return found;
}

} // namespace service
