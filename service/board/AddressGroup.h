#pragma once

#include <string>
#include <string_view>

namespace service {

// The name a client's requests are counted under by the rate limits and the plausibility
// rules: an IPv4 address as it is, an IPv6 address as the /64 network it is in
// ("2001:db8:1:2::/64"), since one subscriber usually holds a whole /64 and could pass for that
// many clients otherwise. An IPv4 address written as IPv6 ("::ffff:192.0.2.7") counts as the
// IPv4 address; anything else as it is.
std::string LimitedAs(std::string_view address);

} // namespace service
