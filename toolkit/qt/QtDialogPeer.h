/*
 * Declares the peer that owns a dialog's Qt window and ties template ids to widgets. Item calls
 * look up the control list, while RunModal and EndModal share the flags and the early result that
 * carry a dialog's outcome back to its caller.
 */
#pragma once

#include "toolkit/Toolkit.h"
#include "toolkit/qt/ContextSystemMenu.h"
#include "toolkit/qt/DialogUnits.h"
#include "toolkit/qt/DialogWindow.h"

#include <QPixmap>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tk::qt {

class PeerRegistry;

// A dialog's Qt window, built from its template when the peer is made.
class QtDialogPeer final : public DialogPeer {
public:
    QtDialogPeer(PeerRegistry& registry, CDialog& dialog, const DialogTemplate& dialogTemplate, QWidget* owner);
    ~QtDialogPeer() override;
    QtDialogPeer(const QtDialogPeer&) = delete;
    QtDialogPeer& operator=(const QtDialogPeer&) = delete;

    void SetItemText(int id, std::string_view text) override;
    std::string ItemText(int id) const override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    SystemMenu* GetSystemMenu() override { return systemMenu_.get(); }
    void SetIcon(int pictureId, IconSize size) override;
    int RunModal() override;
    void EndModal(int result) override;

    DialogWindow& Window() { return *window_; }

private:
    struct Control {
        int id;
        QWidget* widget; // owned by the window
        // Taken from the template style; decides which controls may get the initial focus.
        bool tabStop;
        std::string text; // as last set, 8-bit
    };

    void BuildControls(const DialogTemplate& dialogTemplate);
    void FocusFirstTabStop();
    Control* Find(int id);
    const Control* Find(int id) const;

    PeerRegistry& registry_;
    CDialog& dialog_;
    // Becomes null by itself if the owner's window is destroyed first.
    QPointer<QWidget> owner_;
    // Must stay declared before units_, whose initialiser measures this window's font.
    std::unique_ptr<DialogWindow> window_;
    DialogUnits units_;
    int templateX_;
    int templateY_;
    std::unique_ptr<ContextSystemMenu> systemMenu_; // its menu belongs to the window
    std::vector<Control> controls_;
    std::map<IconSize, QPixmap> icons_;
    // True only while exec() is running.
    bool running_ = false;
    // Set together with earlyResult_ when the dialog ends before its window is shown.
    bool endedEarly_ = false;
    int earlyResult_ = 0;
};

} // namespace tk::qt
