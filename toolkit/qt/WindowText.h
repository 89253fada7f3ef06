#pragma once

#include <QString>

#include <string_view>

namespace tk::qt {

// Window texts are 8-bit (Latin-1). A "\r\n" pair (or a lone '\r') is a line break, which Qt
// writes as '\n'.
QString ToQString(std::string_view text);

} // namespace tk::qt
