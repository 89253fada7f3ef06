#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace wintest {

// Drives a modal dialog from inside its own modal loop: once a visible top-level window with
// this title shows, each step runs on its own thread-timer tick. A timer tick comes only when
// no posted message is waiting, so whatever one step posts has been handled when the next runs.
// A step may open a nested modal dialog that a later WhenWindowShows drives. A window that does
// not show within ten seconds fails the test.
using Step = std::function<void(HWND)>;
void WhenWindowShows(const std::wstring& title, std::vector<Step> steps);

// Forgets every watch that has not finished; true when there was none.
bool AllWatchesFinished();

// What a user does: a button pressed, a key struck at the window, a dialog closed with Esc.
void Click(HWND dialog, int controlId);
void PressKey(HWND window, UINT virtualKey);

} // namespace wintest
