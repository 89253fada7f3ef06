#pragma once

#include <windows.h>

namespace vornask::win32 {

// The area where the target jumps about: a child window that draws the target and sends its
// parent kHitMessage for each hit, with the milliseconds the target had been shown as wParam.
namespace playfield {

inline constexpr UINT kHitMessage = WM_APP + 1;

bool RegisterWindowClass(HINSTANCE instance);
HWND Create(HWND parent, int x, int y, int width, int height);

// The target shows and starts jumping; or it goes and the field shows its invitation again.
void Start(HWND field);
void Stop(HWND field);

} // namespace playfield

} // namespace vornask::win32
