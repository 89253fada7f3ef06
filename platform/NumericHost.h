#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The IPv4 address (host byte order) that a host text names by number, read the way the
// classic address conversion (inet_aton, inet_addr) reads it: one to four parts joined by
// dots, each decimal, octal (a leading 0) or hexadecimal (a leading 0x), the last part filling
// the bytes that remain ("127.1", "2130706433", "0x7f.0.0.01"). The number may be followed by
// white space and then anything, so a value cut from the directory with a trailing carriage
// return still reads. Nothing when the text is not such a number: it is then a host name.
std::optional<std::uint32_t> ReadNumericHost(std::string_view host);

} // namespace platform
