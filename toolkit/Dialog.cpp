/*
 * Runs a dialog by pairing it with a backend window, the peer, that exists only while DoModal
 * runs. Calls on controls go out through the peer and do nothing, or return empty values, without
 * one. Messages come back through HandleCommand and HandleSysCommand, which try the dialog's own
 * command table before the defaults.
 */
#include "toolkit/Dialog.h"

#include "toolkit/Application.h"
#include "toolkit/Resources.h"

namespace tk {

CDialog::CDialog(int templateId, CDialog* parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    Toolkit* toolkit = CurrentToolkit();
    const ResourceProvider* resources = CurrentResources();
    const DialogTemplate* dialogTemplate = resources ? resources->FindDialog(templateId_) : nullptr;
    if (!toolkit || !dialogTemplate)
        return -1;

    // A dialog without a parent is owned by the main window, as the window system does it.
    CDialog* owner = parent_;
    // The main window itself gets no owner here, and an owner that is not open at the moment is
    // dropped below.
    if (!owner && CurrentApp() && CurrentApp()->m_pMainWnd != this)
        owner = CurrentApp()->m_pMainWnd;
    if (owner && !owner->HasWindow())
        owner = nullptr;

    peer_ = toolkit->CreateDialogPeer(*this, *dialogTemplate, owner);
    const int result = peer_->RunModal();
    // Control texts go with the peer, so a dialog must copy what its caller needs before DoModal
    // returns.
    peer_.reset();
    return result;
}

// Only tells the peer to stop; the window object lives on until RunModal returns, so a handler may
// still use controls after this.
void CDialog::EndDialog(int result) {
    if (peer_)
        peer_->EndModal(result);
}

void CDialog::SetDlgItemText(int id, std::string_view text) {
    if (peer_)
        peer_->SetItemText(id, text);
}

std::string CDialog::GetDlgItemText(int id) const {
    return peer_ ? peer_->ItemText(id) : std::string{};
}

void CDialog::EnableDlgItem(int id, bool enable) {
    if (peer_)
        peer_->EnableItem(id, enable);
}

bool CDialog::IsDlgItemEnabled(int id) const {
    return peer_ && peer_->IsItemEnabled(id);
}

SystemMenu* CDialog::GetSystemMenu() {
    return peer_ ? peer_->GetSystemMenu() : nullptr;
}

void CDialog::SetIcon(int pictureId, IconSize size) {
    if (peer_)
        peer_->SetIcon(pictureId, size);
}

bool CDialog::OnInitDialog() {
    return true;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::HandleCommand(int id) {
    // A table entry for IDOK or IDCANCEL replaces OnOK or OnCancel altogether.
    const CommandTable* table = GetCommandTable();
    if (table && table->Route(*this, MessageKind::Command, static_cast<unsigned>(id)))
        return;
    // The toolkit's own table for dialogs stands behind the dialog's.
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

void CDialog::HandleSysCommand(unsigned id) {
    const CommandTable* table = GetCommandTable();
    // MessageMap ignores the id for system commands, so one such handler receives them all,
    // closing included, and must pass on what it does not handle to DefaultSysCommand.
    if (table && table->Route(*this, MessageKind::SysCommand, id))
        return;
    DefaultSysCommand(id);
}

void CDialog::DefaultSysCommand(unsigned id) {
    // The low four bits are masked off below, so 0xF063 counts as SC_CLOSE (0xF060) too.
    if (peer_ && peer_->DefaultSysCommand(id))
        return;
    // Close arrives back at a dialog as Cancel.
    if ((id & 0xFFF0u) == SC_CLOSE)
        HandleCommand(IDCANCEL);
}

} // namespace tk
