#pragma once

#include "toolkit/Resources.h"

#include <cstdint>
#include <vector>

namespace res {

// The picture as the bytes of an .ico file: one opaque 24-bit image (bottom-up BGR rows,
// then an all-zero AND mask). Empty when the picture has no pixels or is larger than 256.
std::vector<std::uint8_t> EncodeIconFile(const tk::Picture& picture);

} // namespace res
