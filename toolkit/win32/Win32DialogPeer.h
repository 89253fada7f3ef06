/*
 * Joins a dialog object to a modal Win32 window. RunModal blocks while the static dialog
 * procedure, which receives the peer as the creation parameter and keeps it in the window's
 * DWLP_USER slot, routes messages to the instance. Item calls have an effect only while there is a
 * window; otherwise they do nothing or return an empty result.
 */
#pragma once

#include "toolkit/DialogTemplate.h"
#include "toolkit/Toolkit.h"
#include "toolkit/win32/PictureHandles.h"

#include <windows.h>

#include <map>
#include <vector>

namespace tk::win32 {

class WindowRegistry;

// A dialog's Win32 window: the dialog manager builds it from the template in memory and runs
// it modally; the dialog procedure hands its messages to the dialog object.
class Win32DialogPeer final : public DialogPeer, public SystemMenu {
public:
    Win32DialogPeer(HINSTANCE instance, WindowRegistry& registry, CDialog& dialog, const DialogTemplate& dialogTemplate,
                    HWND owner);
    ~Win32DialogPeer() override;
    Win32DialogPeer(const Win32DialogPeer&) = delete;
    Win32DialogPeer& operator=(const Win32DialogPeer&) = delete;

    void SetItemText(int id, std::string_view text) override;
    std::string ItemText(int id) const override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    SystemMenu* GetSystemMenu() override;
    void SetIcon(int pictureId, IconSize size) override;
    int RunModal() override;
    void EndModal(int result) override;
    bool DefaultSysCommand(unsigned commandId) override;

    void AppendSeparator() override;
    void AppendItem(unsigned commandId, std::string_view text) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog(HWND window);
    INT_PTR OnSysCommand(WPARAM wParam);
    // Pairs child windows with template controls by position, so the two must be in the same
    // order.
    void ShowPictures();
    // Null without a window, and for IDC_STATIC, an id that several controls may share.
    HWND Item(int id) const;

    HINSTANCE instance_;
    WindowRegistry& registry_;
    CDialog& dialog_;
    DialogTemplate template_;
    HWND owner_;
    HWND window_ = nullptr;
    // Filled by GetSystemMenu, which has to be called before AppendSeparator and AppendItem.
    HMENU systemMenu_ = nullptr;
    // The static controls only borrow these handles, so the peer holds them for its own lifetime.
    std::vector<OwnedBitmap> bitmaps_;
    std::vector<OwnedIcon> pictureIcons_;
    std::map<IconSize, OwnedIcon> windowIcons_;
    // Set by DefaultSysCommand during a handler and read by OnSysCommand after it; if it stays
    // false, the command counts as handled.
    bool passToSystem_ = false;
};

} // namespace tk::win32
