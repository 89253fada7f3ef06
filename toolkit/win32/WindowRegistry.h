#pragma once

#include <windows.h>

#include <map>

namespace tk {
class CDialog;
}

namespace tk::win32 {

// The window each dialog object has while it runs, so an owned dialog finds its owner's.
class WindowRegistry {
public:
    void Add(const CDialog* dialog, HWND window) { windows_[dialog] = window; }
    void Remove(const CDialog* dialog) { windows_.erase(dialog); }
    HWND WindowOf(const CDialog* dialog) const {
        const auto found = windows_.find(dialog);
        return found == windows_.end() ? nullptr : found->second;
    }

private:
    std::map<const CDialog*, HWND> windows_;
};

} // namespace tk::win32
