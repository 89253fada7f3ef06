#include "ui/LauncherDialog.h"

#include "client/StatusLines.h"
#include "net/UploadState.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreFile.h"
#include "toolkit/Process.h"
#include "toolkit/Resources.h"
#include "ui/AboutDialog.h"
#include "ui/ButtonState.h"

namespace {
constexpr const char* kGameProgram = "vornask.exe";
} // namespace

CLauncherDialog::CLauncherDialog(tk::CDialog* parent, LauncherSettings settings)
    : tk::CDialog(res::IDD_LAUNCHER, parent), WindowIcon(res::IDI_LAUNCHER), settings_(std::move(settings)) {}

CLauncherDialog::~CLauncherDialog() = default;

const tk::CommandTable* CLauncherDialog::GetCommandTable() const {
    static const auto table = tk::MessageMap<CLauncherDialog>()
                                  .OnSysCommand(&CLauncherDialog::OnSysCommand)
                                  .OnCommand(tk::IDOK, &CLauncherDialog::OnPlay)
                                  .OnCommand(res::IDC_DOWNLOAD, &CLauncherDialog::OnDownload)
                                  .OnCommand(res::IDC_UPLOAD, &CLauncherDialog::OnUpload);
    return &table;
}

void CLauncherDialog::DoDataExchange(tk::DataExchange& exchange) {
    tk::CDialog::DoDataExchange(exchange);
    tk::DDX_Text(exchange, res::IDC_STATUS, StatusText);
}

bool CLauncherDialog::OnInitDialog() {
    tk::CDialog::OnInitDialog();
    // The template leaves every button enabled: this puts them in DownloadReady.
    EnableDlgItem(res::IDC_UPLOAD, false);
    Table = std::make_unique<scores::HighscoreTable>();
    ReadHighscoreFile();
    RestoreUploadState();
    AppendAboutEntry();
    SetIcon(WindowIcon, tk::IconSize::Big);
    SetIcon(WindowIcon, tk::IconSize::Small);
    return true;
}

void CLauncherDialog::AppendAboutEntry() {
    tk::SystemMenu* menu = GetSystemMenu();
    if (!menu)
        return;
    const std::string text = tk::LoadString(res::IDS_ABOUT_MENU);
    if (text.empty())
        return;
    menu->AppendSeparator();
    menu->AppendItem(res::IDM_ABOUT, text);
}

void CLauncherDialog::RestoreUploadState() {
    const net::UploadState kept = net::LoadUploadState(net::kUploadStateFileName);
    UploadKey = kept.key;
    UploadKeyIssued = kept.keyIssued;
    // A new highscore the player quit without uploading: Download would overwrite it.
    if (kept.pending) {
        SetStatusLine(status::kNewHighscore);
        ApplyButtonState(*this, ButtonState::UploadPending);
    }
}

void CLauncherDialog::RememberUploadState(bool pending) {
    // A folder that takes no new file only costs the launcher its memory across a restart.
    net::SaveUploadState(net::kUploadStateFileName, {UploadKey, UploadKeyIssued, pending});
}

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

void CLauncherDialog::ReadHighscoreFile() {
    *Table = scores::LoadHighscoreFileOrDefault(scores::kHighscoreFileName);
}

bool CLauncherDialog::WriteHighscoreFile() {
    return scores::SaveHighscoreFile(scores::kHighscoreFileName, *Table);
}

void CLauncherDialog::OnPlay() {
    // A missing or unstartable game is not reported: the comparison below runs at once.
    tk::RunProgramAndWait(kGameProgram);
    SetStatusLine(status::kNoHighscore);
    Snapshot = std::make_unique<scores::HighscoreTable>(*Table);
    ReadHighscoreFile();
    if (scores::SameScores(*Snapshot, *Table))
        return;
    SetStatusLine(status::kNewHighscore);
    ApplyButtonState(*this, ButtonState::UploadPending);
    RememberUploadState(true);
}
