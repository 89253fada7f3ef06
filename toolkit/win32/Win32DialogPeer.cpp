#include "toolkit/win32/Win32DialogPeer.h"

#include "toolkit/Dialog.h"
#include "toolkit/win32/InMemoryTemplate.h"
#include "toolkit/win32/Latin1Text.h"
#include "toolkit/win32/WindowCentring.h"
#include "toolkit/win32/WindowRegistry.h"

namespace tk::win32 {

Win32DialogPeer::Win32DialogPeer(HINSTANCE instance, WindowRegistry& registry, CDialog& dialog,
                                 const DialogTemplate& dialogTemplate, HWND owner)
    : instance_(instance), registry_(registry), dialog_(dialog), template_(dialogTemplate), owner_(owner) {}

Win32DialogPeer::~Win32DialogPeer() {
    registry_.Remove(&dialog_);
}

HWND Win32DialogPeer::Item(int id) const {
    if (!window_ || id == IDC_STATIC)
        return nullptr;
    return ::GetDlgItem(window_, id);
}

void Win32DialogPeer::SetItemText(int id, std::string_view text) {
    HWND item = Item(id);
    if (!item)
        return;
    ::SetWindowTextW(item, WideFromLatin1(text).c_str());
    // The handlers block the message loop while they work: their progress must show now.
    ::UpdateWindow(item);
    // Wine (8.0) puts what a window painted on the screen only when its thread next waits for
    // messages, or at a paint 50 ms or more after that wait; a handler that then blocks leaves
    // the old text showing. A wait of no time puts it there now; on Windows it changes nothing.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
}

std::string Win32DialogPeer::ItemText(int id) const {
    HWND item = Item(id);
    if (!item)
        return {};
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
    return Latin1FromWide(text);
}

void Win32DialogPeer::EnableItem(int id, bool enable) {
    HWND item = Item(id);
    if (!item)
        return;
    // A window disabled while it has the focus leaves the focus with no window at all, and keys
    // then reach no control of the dialog. The focus moves on first, to the control Tab would
    // take it to, which also hands on the default button's frame.
    if (!enable && ::GetFocus() == item)
        ::SendMessageW(window_, WM_NEXTDLGCTL, 0, FALSE);
    ::EnableWindow(item, enable ? TRUE : FALSE);
}

bool Win32DialogPeer::IsItemEnabled(int id) const {
    HWND item = Item(id);
    return item && ::IsWindowEnabled(item);
}

SystemMenu* Win32DialogPeer::GetSystemMenu() {
    systemMenu_ = window_ ? ::GetSystemMenu(window_, FALSE) : nullptr;
    return systemMenu_ ? this : nullptr;
}

void Win32DialogPeer::AppendSeparator() {
    ::AppendMenuW(systemMenu_, MF_SEPARATOR, 0, nullptr);
}

void Win32DialogPeer::AppendItem(unsigned commandId, std::string_view text) {
    ::AppendMenuW(systemMenu_, MF_STRING, commandId, WideFromLatin1(text).c_str());
}

void Win32DialogPeer::SetIcon(int pictureId, IconSize size) {
    const Picture* picture = FindPicture(pictureId);
    if (!window_ || !picture)
        return;
    const bool big = size == IconSize::Big;
    OwnedIcon icon = big ? IconOf(*picture, ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON))
                         : IconOf(*picture, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON));
    if (!icon)
        return;
    ::SendMessageW(window_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon.get()));
    // The window does not own its icons: the one it showed before may go only now.
    windowIcons_[size] = std::move(icon);
}

int Win32DialogPeer::RunModal() {
    const std::vector<WORD> bytes = BuildDialogTemplate(template_);
    const INT_PTR result = ::DialogBoxIndirectParamW(instance_, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner_,
                                                     &Win32DialogPeer::DialogProc, reinterpret_cast<LPARAM>(this));
    window_ = nullptr;
    return static_cast<int>(result);
}

void Win32DialogPeer::EndModal(int result) {
    if (window_)
        ::EndDialog(window_, result);
}

bool Win32DialogPeer::DefaultSysCommand(unsigned) {
    // The dialog procedure lets the window system carry out the command once the handler is done.
    passToSystem_ = true;
    return true;
}

INT_PTR CALLBACK Win32DialogPeer::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* peer = reinterpret_cast<Win32DialogPeer*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        return peer->OnInitDialog(window);
    }
    auto* peer = reinterpret_cast<Win32DialogPeer*>(::GetWindowLongPtrW(window, DWLP_USER));
    return peer ? peer->OnMessage(message, wParam, lParam) : FALSE;
}

BOOL Win32DialogPeer::OnInitDialog(HWND window) {
    window_ = window;
    registry_.Add(&dialog_, window);
    ShowPictures();
    const bool focusFirstTabStop = dialog_.HandleInitDialog();
    // The toolkit centres a dialog whose template gives no position of its own.
    if (window_ && template_.x == 0 && template_.y == 0)
        CentreOverOwner(window_, owner_);
    return focusFirstTabStop ? TRUE : FALSE;
}

INT_PTR Win32DialogPeer::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_COMMAND:
        // Clicks, Enter (IDOK, the default button) and Esc or the close box (IDCANCEL).
        if (HIWORD(wParam) == BN_CLICKED) {
            dialog_.HandleCommand(static_cast<int>(LOWORD(wParam)));
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        return OnSysCommand(wParam);
    case WM_DESTROY:
        registry_.Remove(&dialog_);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR Win32DialogPeer::OnSysCommand(WPARAM wParam) {
    // Kept across the handler: it may run a nested modal loop that reaches this window again.
    const bool outer = passToSystem_;
    passToSystem_ = false;
    dialog_.HandleSysCommand(static_cast<unsigned>(wParam));
    const bool pass = passToSystem_;
    passToSystem_ = outer;
    // FALSE hands the message to the default processing: moving, closing, the menu itself.
    return pass ? FALSE : TRUE;
}

// Picture controls are made without an image; each gets its picture here and takes its size.
void Win32DialogPeer::ShowPictures() {
    HWND item = ::GetWindow(window_, GW_CHILD);
    for (const ControlTemplate& control : template_.controls) {
        if (!item)
            break;
        const Picture* picture = FindPicture(control.pictureId);
        if (picture && control.kind == ControlKind::StaticBitmap) {
            OwnedBitmap bitmap = BitmapOf(*picture);
            ::SendMessageW(item, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap.get()));
            bitmaps_.push_back(std::move(bitmap));
        } else if (picture && control.kind == ControlKind::StaticIcon) {
            OwnedIcon icon = IconOf(*picture);
            ::SendMessageW(item, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon.get()));
            pictureIcons_.push_back(std::move(icon));
        }
        item = ::GetWindow(item, GW_HWNDNEXT);
    }
}

} // namespace tk::win32
