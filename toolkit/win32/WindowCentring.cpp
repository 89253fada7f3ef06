/*
 * Moves a window to the middle of another area without resizing, raising or activating it. Both
 * axes go through the same calculation in screen coordinates.
 */
#include "toolkit/win32/WindowCentring.h"

#include <algorithm>

namespace tk::win32 {

namespace {

RECT WorkAreaOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
        return monitor.rcWork;
    // When the monitor cannot be queried, the primary monitor's work area is used.
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

// A window 300 wide over an owner from 100 to 900 starts at 100 + (800 - 300) / 2 = 350. One 1200
// wide in a work area from 0 to 1000 is limited to -200 and then raised to 0.
int CentredStart(LONG areaStart, LONG areaEnd, LONG size, LONG limitStart, LONG limitEnd) {
    const LONG start = areaStart + (areaEnd - areaStart - size) / 2;
    // Inside the work area, its top-left edge winning when the window is larger.
    return static_cast<int>(std::max(limitStart, std::min(start, limitEnd - size)));
}

} // namespace

void CentreOverOwner(HWND window, HWND owner) {
    RECT own{};
    if (!::GetWindowRect(window, &own))
        return;
    const RECT work = WorkAreaOf(owner ? owner : window);
    RECT area = work;
    // A minimised owner has no useful rectangle on the screen, so the work area stands in for it.
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &area);
    const LONG width = own.right - own.left;
    const LONG height = own.bottom - own.top;
    const int x = CentredStart(area.left, area.right, width, work.left, work.right);
    const int y = CentredStart(area.top, area.bottom, height, work.top, work.bottom);
    ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace tk::win32
