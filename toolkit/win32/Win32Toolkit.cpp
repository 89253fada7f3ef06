#include "toolkit/win32/Win32Toolkit.h"

#include "toolkit/win32/Latin1Text.h"
#include "toolkit/win32/Win32DialogPeer.h"

namespace tk::win32 {

std::unique_ptr<DialogPeer> Win32Toolkit::CreateDialogPeer(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                           CDialog* owner) {
    HWND ownerWindow = owner ? windows_.WindowOf(owner) : nullptr;
    return std::make_unique<Win32DialogPeer>(instance_, windows_, dialog, dialogTemplate, ownerWindow);
}

void Win32Toolkit::ShowMessageBox(std::string_view title, std::string_view text) {
    // Owned by the window in front, if there is one, which stays disabled until OK.
    ::MessageBoxW(::GetActiveWindow(), WideFromLatin1(text).c_str(), WideFromLatin1(title).c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
}

} // namespace tk::win32
