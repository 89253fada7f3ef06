#include "support/DialogDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace wintest {

namespace {

constexpr UINT kTickMs = 20;
constexpr auto kShowLimit = std::chrono::seconds(10);

struct Watch {
    std::wstring title;
    std::vector<Step> steps;
    std::size_t next = 0;
    HWND window = nullptr;
    bool running = false;
    std::chrono::steady_clock::time_point deadline;
};

std::vector<std::unique_ptr<Watch>>& Watches() {
    static std::vector<std::unique_ptr<Watch>> watches;
    return watches;
}

UINT_PTR g_timer = 0;

void StopTimerWhenIdle() {
    if (Watches().empty() && g_timer != 0) {
        ::KillTimer(nullptr, g_timer);
        g_timer = 0;
    }
}

// A window of this process: another program on the same display may show the same title.
HWND FindShownWindow(const std::wstring& title) {
    for (HWND window = ::FindWindowW(nullptr, title.c_str()); window;
         window = ::FindWindowExW(nullptr, window, nullptr, title.c_str())) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

void Serve(Watch& watch) {
    if (!watch.window) {
        watch.window = FindShownWindow(watch.title);
        if (!watch.window && std::chrono::steady_clock::now() > watch.deadline) {
            ADD_FAILURE() << "no window showed in time";
            watch.next = watch.steps.size();
        }
        return;
    }
    watch.running = true;
    watch.steps[watch.next++](watch.window);
    watch.running = false;
}

// The newest watch that is not in the middle of a step (that step may be running the modal
// loop of a nested dialog, which is what the newer watch drives).
void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
    auto& watches = Watches();
    Watch* target = nullptr;
    for (auto it = watches.rbegin(); it != watches.rend() && !target; ++it)
        if (!(*it)->running)
            target = it->get();
    if (target) {
        Serve(*target);
        // A step may have added and removed nested watches meanwhile: find this one again.
        if (target->next >= target->steps.size())
            std::erase_if(watches, [target](const auto& watch) { return watch.get() == target; });
    }
    StopTimerWhenIdle();
}

} // namespace

void WhenWindowShows(const std::wstring& title, std::vector<Step> steps) {
    auto watch = std::make_unique<Watch>();
    watch->title = title;
    watch->steps = std::move(steps);
    watch->deadline = std::chrono::steady_clock::now() + kShowLimit;
    Watches().push_back(std::move(watch));
    if (g_timer == 0)
        g_timer = ::SetTimer(nullptr, 0, kTickMs, &OnTick);
}

bool AllWatchesFinished() {
    const bool none = Watches().empty();
    Watches().clear();
    StopTimerWhenIdle();
    return none;
}

void Click(HWND dialog, int controlId) {
    ::SendMessageW(::GetDlgItem(dialog, controlId), BM_CLICK, 0, 0);
}

void PressKey(HWND window, UINT virtualKey) {
    ::PostMessageW(window, WM_KEYDOWN, virtualKey, 1);
    ::PostMessageW(window, WM_KEYUP, virtualKey, 1 | (1u << 30) | (1u << 31));
}

} // namespace wintest
