#pragma once

#include "toolkit/Toolkit.h"
#include "toolkit/win32/WindowRegistry.h"

#include <windows.h>

namespace tk::win32 {

// The window toolkit on plain Win32: dialogs from in-memory templates, the system's message box.
class Win32Toolkit final : public Toolkit {
public:
    explicit Win32Toolkit(HINSTANCE instance) : instance_(instance) {}

    std::unique_ptr<DialogPeer> CreateDialogPeer(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                 CDialog* owner) override;
    void ShowMessageBox(std::string_view title, std::string_view text) override;

private:
    HINSTANCE instance_;
    WindowRegistry windows_;
};

} // namespace tk::win32
