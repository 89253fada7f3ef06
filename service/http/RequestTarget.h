#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

inline constexpr std::size_t kMaxTargetLength = 4096;

struct QueryParameter {
    std::string name;  // percent-decoded
    std::string value; // as sent, still percent-encoded
};

struct RequestTarget {
    std::string path; // as sent, with a leading '/' added when the target had none
    std::vector<QueryParameter> query;
};

// Splits a raw request target at the first '?' and the query at '&' and the first '='.
// Nothing when a parameter name has a bad percent-escape.
std::optional<RequestTarget> SplitTarget(std::string_view raw);

// The raw value of the only parameter called `name`: nothing when it is absent, and
// `duplicate` set when it appears more than once.
std::optional<std::string> OnlyParameter(const RequestTarget& target, std::string_view name, bool& duplicate);

} // namespace service
