#pragma once

#include <windows.h>

namespace vornask::win32 {

// The game's one window: score and time, the playfield, Start and Quit, and the top of the
// local highscore list. A minute of play, then a result good enough for the table is entered
// under a three-letter name and saved to "data" in the working folder.
bool RegisterGameWindowClass(HINSTANCE instance);
HWND CreateGameWindow(HINSTANCE instance);

} // namespace vornask::win32
