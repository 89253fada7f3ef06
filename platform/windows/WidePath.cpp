#include "platform/windows/WidePath.h"

#include <windows.h>

namespace platform {

std::wstring FullPathInWorkingFolder(const std::string& name) {
    // The launcher's names are plain ASCII; the 8-bit bytes are taken as Latin-1.
    std::wstring wide;
    for (const char byte : name)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return full;
}

} // namespace platform
