#pragma once

#include "toolkit/DialogTemplate.h"

#include <memory>
#include <string>
#include <string_view>

namespace tk {

class CDialog;

// The window's own menu (on Windows the title-bar system menu). Entries appended here
// reach the dialog as system commands.
class SystemMenu {
public:
    virtual ~SystemMenu() = default;
    virtual void AppendSeparator() = 0;
    virtual void AppendItem(unsigned commandId, std::string_view text) = 0;
};

enum class IconSize { Big, Small };

// The backend's window for one dialog object.
class DialogPeer {
public:
    virtual ~DialogPeer() = default;
    virtual void SetItemText(int id, std::string_view text) = 0;
    virtual std::string ItemText(int id) const = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual bool IsItemEnabled(int id) const = 0;
    virtual SystemMenu* GetSystemMenu() = 0; // nullptr when the window has none
    virtual void SetIcon(int pictureId, IconSize size) = 0;
    // Shows the window (after the dialog's OnInitDialog) and runs it until EndModal.
    virtual int RunModal() = 0;
    virtual void EndModal(int result) = 0;
    // True when the window system carries out a system command nobody handled (moving,
    // closing, opening the menu) by itself; otherwise the dialog does what it can.
    virtual bool DefaultSysCommand(unsigned) { return false; }
};

// One window toolkit: Qt or Win32 in the program, an in-memory one in tests.
class Toolkit {
public:
    virtual ~Toolkit() = default;
    // A window for `dialog` built from `dialogTemplate`, owned by `owner`'s window if any.
    virtual std::unique_ptr<DialogPeer> CreateDialogPeer(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                         CDialog* owner) = 0;
    // A modal message box with one OK button and the exclamation icon.
    virtual void ShowMessageBox(std::string_view title, std::string_view text) = 0;
};

void SetToolkit(Toolkit* toolkit);
Toolkit* CurrentToolkit();

} // namespace tk
