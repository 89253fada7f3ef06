/*
 * Connects the launcher window to the highscore client. A button press reaches its handler through
 * the command table, the handler calls the client, and the state the client returns goes to
 * ShowButtons. In the other direction, the client writes its status and message lines through two
 * callbacks given to it at construction.
 */
#include "ui/LauncherDialog.h"

#include "client/SystemServices.h"
#include "res/ResourceIds.h"
#include "toolkit/Resources.h"
#include "ui/AboutDialog.h"
#include "ui/ButtonState.h"

// Both display callbacks hold `this`, so the client must not be used beyond the dialog's lifetime.
CLauncherDialog::CLauncherDialog(tk::CDialog* parent, LauncherSettings settings)
    : tk::CDialog(res::IDD_LAUNCHER, parent), WindowIcon(res::IDI_LAUNCHER),
      client_(settings, client::SystemServices(settings.exchangeLimits),
              client::ClientDisplay{[this](std::string_view text) { SetStatusLine(text); },
                                    [this](std::string_view text) { SetMotdLine(text); }}) {}

CLauncherDialog::~CLauncherDialog() = default;

const tk::CommandTable* CLauncherDialog::GetCommandTable() const {
    // Built on the first call and shared by all launcher dialogs, so it holds member pointers and
    // nothing tied to one object. Play sits on IDOK, which lets Enter start it.
    static const auto table = tk::MessageMap<CLauncherDialog>()
                                  .OnSysCommand(&CLauncherDialog::OnSysCommand)
                                  .OnCommand(tk::IDOK, &CLauncherDialog::OnPlay)
                                  .OnCommand(res::IDC_DOWNLOAD, &CLauncherDialog::OnDownload)
                                  .OnCommand(res::IDC_UPLOAD, &CLauncherDialog::OnUpload);
    return &table;
}

bool CLauncherDialog::OnInitDialog() {
    tk::CDialog::OnInitDialog();
    // The template leaves every button enabled: this puts them in DownloadReady, or in the state
    // the client kept from the last run.
    EnableDlgItem(res::IDC_UPLOAD, false);
    ShowButtons(client_.Start());
    AppendAboutEntry();
    SetIcon(WindowIcon, tk::IconSize::Big);
    SetIcon(WindowIcon, tk::IconSize::Small);
    return true;
}

void CLauncherDialog::AppendAboutEntry() {
    tk::SystemMenu* menu = GetSystemMenu();
    if (!menu)
        return;
    // The text is checked before anything is appended, so a missing string does not leave a lone
    // separator in the menu.
    const std::string text = tk::LoadString(res::IDS_ABOUT_MENU);
    if (text.empty())
        return;
    menu->AppendSeparator();
    menu->AppendItem(res::IDM_ABOUT, text);
}

// The mask turns 0x0013 into 0x0010, for example, so IDM_ABOUT must have its own low four bits
// clear to match. Other commands have to reach DefaultSysCommand, or moving and closing the window
// would stop working.
void CLauncherDialog::OnSysCommand(unsigned commandId) {
    // The window system keeps the low four bits of a system command for itself.
    if ((commandId & 0xFFF0u) == res::IDM_ABOUT) {
        CAboutDialog about;
        about.DoModal();
        return;
    }
    DefaultSysCommand(commandId);
}

void CLauncherDialog::SetStatusLine(std::string_view text) {
    SetDlgItemText(res::IDC_STATUS, text);
}

void CLauncherDialog::SetMotdLine(std::string_view text) {
    SetDlgItemText(res::IDC_MOTD, text);
}

void CLauncherDialog::ShowButtons(client::ButtonState next) {
    // An unchanged state is skipped, so shownButtons_ must agree with the window from the start.
    // It begins as DownloadReady while the template enables both buttons, which is why
    // OnInitDialog disables Upload before its first call here.
    if (next != shownButtons_)
        ApplyButtonState(*this, next);
    shownButtons_ = next;
}

// The client's work runs inside the handler, so the buttons change only once it has returned; the
// same holds for the two handlers below.
void CLauncherDialog::OnPlay() {
    ShowButtons(client_.Play());
}

void CLauncherDialog::OnDownload() {
    ShowButtons(client_.Download());
}

void CLauncherDialog::OnUpload() {
    ShowButtons(client_.Upload());
}
