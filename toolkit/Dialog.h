#pragma once

#include "toolkit/Toolkit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

// System command ids; the low four bits are the window system's own. (<windows.h>, where it
// is included first, defines the same value as a macro.)
#ifndef SC_CLOSE
inline constexpr unsigned SC_CLOSE = 0xF060;
#endif

class CDialog;

// What reaches a dialog from its window.
enum class MessageKind { Command, SysCommand };

// Routes messages to member handlers of one dialog class, entries looked at in order.
class CommandTable {
public:
    virtual ~CommandTable() = default;
    // True when an entry handled the message.
    virtual bool Route(CDialog& dialog, MessageKind kind, unsigned id) const = 0;
};

template <class Dialog> class MessageMap final : public CommandTable {
public:
    MessageMap& OnCommand(int id, void (Dialog::*handler)()) {
        entries_.push_back({MessageKind::Command, static_cast<unsigned>(id), handler, nullptr});
        return *this;
    }
    MessageMap& OnSysCommand(void (Dialog::*handler)(unsigned)) {
        entries_.push_back({MessageKind::SysCommand, 0, nullptr, handler});
        return *this;
    }

    bool Route(CDialog& dialog, MessageKind kind, unsigned id) const override {
        for (const auto& entry : entries_) {
            if (entry.kind != kind || (kind == MessageKind::Command && entry.id != id))
                continue;
            auto& target = static_cast<Dialog&>(dialog);
            if (entry.withId)
                (target.*entry.withId)(id);
            else
                (target.*entry.plain)();
            return true;
        }
        return false;
    }

private:
    struct Entry {
        MessageKind kind;
        unsigned id;
        void (Dialog::*plain)();
        void (Dialog::*withId)(unsigned);
    };
    std::vector<Entry> entries_;
};

// A modal dialog built from a template among the program's resources.
class CDialog {
public:
    explicit CDialog(int templateId, CDialog* parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the window, runs it modally and returns the result given to EndDialog, or -1
    // when the template is missing or no toolkit is set.
    int DoModal();
    void EndDialog(int result);

    void SetDlgItemText(int id, std::string_view text);
    std::string GetDlgItemText(int id) const;
    void EnableDlgItem(int id, bool enable);
    bool IsDlgItemEnabled(int id) const;
    SystemMenu* GetSystemMenu();
    void SetIcon(int pictureId, IconSize size);

    int TemplateId() const { return templateId_; }
    bool HasWindow() const { return peer_ != nullptr; }

    // Entry points for the backend.
    bool HandleInitDialog() { return OnInitDialog(); }
    void HandleCommand(int id);
    void HandleSysCommand(unsigned id);

protected:
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual const CommandTable* GetCommandTable() const { return nullptr; }
    // What the window system does with a system command nobody handled.
    void DefaultSysCommand(unsigned id);

private:
    int templateId_;
    CDialog* parent_;
    std::unique_ptr<DialogPeer> peer_;
};

} // namespace tk
