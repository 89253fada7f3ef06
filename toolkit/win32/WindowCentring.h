#pragma once

#include <windows.h>

namespace tk::win32 {

// Centres `window` over `owner` (over the work area of the window's monitor when there is no
// visible owner), kept inside that work area, as the toolkit does for a dialog whose template
// asks for no position of its own.
void CentreOverOwner(HWND window, HWND owner);

} // namespace tk::win32
