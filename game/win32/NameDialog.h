#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace vornask::win32 {

// Asks the player, in a small modal window over `owner`, for the three-letter name of a new
// highscore. The name as Latin-1 bytes; "???" when the player gives none.
std::string AskHighscoreName(HWND owner, std::int32_t score);

} // namespace vornask::win32
