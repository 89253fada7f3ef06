#pragma once

#include <windows.h>

namespace wintest {

// True when the tests run under Wine rather than Windows (Wine's ntdll exports its version).
inline bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace wintest
