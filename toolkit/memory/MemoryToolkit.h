#pragma once

#include "toolkit/Dialog.h"
#include "toolkit/Toolkit.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tk {

class MemoryToolkit;

// A window held in memory: control texts and enabled flags, the system menu's entries and
// the icons, with clicks and system commands that a test drives.
class MemoryDialogPeer final : public DialogPeer, public SystemMenu {
public:
    struct MenuEntry {
        bool separator = false;
        unsigned commandId = 0;
        std::string text;
    };

    MemoryDialogPeer(MemoryToolkit& toolkit, CDialog& dialog, const DialogTemplate& dialogTemplate, CDialog* owner);

    void SetItemText(int id, std::string_view text) override;
    std::string ItemText(int id) const override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    SystemMenu* GetSystemMenu() override;
    void SetIcon(int pictureId, IconSize size) override;
    int RunModal() override;
    void EndModal(int result) override;

    void AppendSeparator() override;
    void AppendItem(unsigned commandId, std::string_view text) override;

    // What a user does: a click reaches the dialog only on an enabled control.
    void Click(int id);
    void SysCommand(unsigned id) { dialog_.HandleSysCommand(id); }

    const DialogTemplate& Template() const { return template_; }
    CDialog* Owner() const { return owner_; }
    bool Ended() const { return ended_; }
    int FocusedControl() const { return focused_; }
    const std::vector<MenuEntry>& Menu() const { return menu_; }
    int Icon(IconSize size) const;
    // Every text set on the control, in order (a control repaints on each set).
    const std::vector<std::string>& TextHistory(int id) const;

private:
    struct Control {
        std::string text;
        bool enabled = true;
        std::vector<std::string> history;
    };

    Control* Find(int id);
    const Control* Find(int id) const;

    MemoryToolkit& toolkit_;
    CDialog& dialog_;
    const DialogTemplate& template_;
    CDialog* owner_;
    std::map<int, Control> controls_;
    std::vector<MenuEntry> menu_;
    std::map<IconSize, int> icons_;
    bool ended_ = false;
    int result_ = 0;
    int focused_ = 0;
};

// A toolkit without any window system. A modal run calls the script registered for its
// template, then returns; a dialog that has not ended by then counts as cancelled.
class MemoryToolkit final : public Toolkit {
public:
    using ModalScript = std::function<void(MemoryDialogPeer&)>;

    void WhileOpen(int templateId, ModalScript script) { scripts_[templateId] = std::move(script); }
    void SetSystemMenuAvailable(bool available) { systemMenuAvailable_ = available; }

    std::unique_ptr<DialogPeer> CreateDialogPeer(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                 CDialog* owner) override;
    void ShowMessageBox(std::string_view title, std::string_view text) override;

    struct MessageBoxShown {
        std::string title;
        std::string text;
    };
    const std::vector<MessageBoxShown>& MessageBoxes() const { return messageBoxes_; }
    // Template ids of every modal run, in order.
    const std::vector<int>& ModalRuns() const { return modalRuns_; }

private:
    friend class MemoryDialogPeer;
    std::map<int, ModalScript> scripts_;
    std::vector<MessageBoxShown> messageBoxes_;
    std::vector<int> modalRuns_;
    bool systemMenuAvailable_ = true;
};

} // namespace tk
