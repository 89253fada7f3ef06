#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace tk {

// Runs `body` with the Win32 window backend as the current toolkit, and removes it afterwards.
// Returns what `body` returns.
int RunWithWin32Toolkit(HINSTANCE instance, const std::function<int()>& body);

// The running program's file path, as 8-bit text (for its name only).
std::string ProgramPath();

} // namespace tk
