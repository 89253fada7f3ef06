/*
 * Stands in for a window system so that dialogs can run in tests without a screen. RunModal
 * initialises the dialog, picks the focus and calls the test's script, which clicks and inspects
 * the peer synchronously. The toolkit keeps the scripts, message boxes and list of modal runs,
 * which outlast the individual peers.
 */
#include "toolkit/memory/MemoryToolkit.h"

namespace tk {

MemoryDialogPeer::MemoryDialogPeer(MemoryToolkit& toolkit, CDialog& dialog, const DialogTemplate& dialogTemplate,
                                   CDialog* owner)
    : toolkit_(toolkit), dialog_(dialog), template_(dialogTemplate), owner_(owner) {
    // Static controls share the id -1 and could not be told apart in the map, so they are left
    // out: setting their text does nothing and they never count as enabled.
    for (const auto& control : dialogTemplate.controls)
        if (control.id != IDC_STATIC)
            controls_[control.id] = Control{control.text, true, {}};
}

MemoryDialogPeer::Control* MemoryDialogPeer::Find(int id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

const MemoryDialogPeer::Control* MemoryDialogPeer::Find(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

void MemoryDialogPeer::SetItemText(int id, std::string_view text) {
    if (Control* control = Find(id)) {
        control->text = std::string(text);
        // Setting the same text twice is recorded twice, while the template's initial text is not
        // recorded.
        control->history.push_back(control->text);
    }
}

std::string MemoryDialogPeer::ItemText(int id) const {
    const Control* control = Find(id);
    return control ? control->text : std::string{};
}

void MemoryDialogPeer::EnableItem(int id, bool enable) {
    if (Control* control = Find(id))
        control->enabled = enable;
}

bool MemoryDialogPeer::IsItemEnabled(int id) const {
    const Control* control = Find(id);
    return control && control->enabled;
}

// The peer is its own menu, so appended entries land in menu_. Both the toolkit's switch and the
// template's style must allow it.
SystemMenu* MemoryDialogPeer::GetSystemMenu() {
    if (!toolkit_.systemMenuAvailable_ || !(template_.style & HasSystemMenu))
        return nullptr;
    return this;
}

void MemoryDialogPeer::SetIcon(int pictureId, IconSize size) {
    icons_[size] = pictureId;
}

int MemoryDialogPeer::Icon(IconSize size) const {
    auto it = icons_.find(size);
    return it == icons_.end() ? 0 : it->second;
}

const std::vector<std::string>& MemoryDialogPeer::TextHistory(int id) const {
    // Static because the function returns a reference, which must stay valid for an unknown id as
    // well.
    static const std::vector<std::string> none;
    const Control* control = Find(id);
    return control ? control->history : none;
}

int MemoryDialogPeer::RunModal() {
    // Recorded before initialisation, so a dialog opened from OnInitDialog is listed after this
    // one.
    toolkit_.modalRuns_.push_back(template_.id);
    if (dialog_.HandleInitDialog()) {
        // The window system focuses the first enabled control with a tab stop.
        for (const auto& control : template_.controls)
            if ((control.style & TabStop) && IsItemEnabled(control.id)) {
                // Reached only if OnInitDialog returned true; false means the dialog dealt with
                // the focus itself, and focused_ stays 0.
                focused_ = control.id;
                break;
            }
    }
    // The script runs even if OnInitDialog has already ended the dialog, though its clicks are
    // then ignored.
    auto script = toolkit_.scripts_.find(template_.id);
    if (script != toolkit_.scripts_.end() && script->second)
        script->second(*this);
    // Without this fallback a script that ends nothing would return 0, which is not a button's id.
    return ended_ ? result_ : IDCANCEL;
}

void MemoryDialogPeer::EndModal(int result) {
    // Does not interrupt the script; if called again, the last result wins.
    ended_ = true;
    result_ = result;
}

void MemoryDialogPeer::AppendSeparator() {
    menu_.push_back({true, 0, {}});
}

void MemoryDialogPeer::AppendItem(unsigned commandId, std::string_view text) {
    menu_.push_back({false, commandId, std::string(text)});
}

void MemoryDialogPeer::Click(int id) {
    // Checked at each click, so a script sees a button the dialog has just disabled as dead.
    if (!ended_ && IsItemEnabled(id))
        dialog_.HandleCommand(id);
}

std::unique_ptr<DialogPeer> MemoryToolkit::CreateDialogPeer(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                            CDialog* owner) {
    return std::make_unique<MemoryDialogPeer>(*this, dialog, dialogTemplate, owner);
}

void MemoryToolkit::ShowMessageBox(std::string_view title, std::string_view text) {
    messageBoxes_.push_back({std::string(title), std::string(text)});
}

} // namespace tk
