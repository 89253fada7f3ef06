#pragma once

#include "client/HighscoreClient.h"
#include "client/LauncherSettings.h"
#include "toolkit/Dialog.h"

#include <memory>
#include <string>
#include <string_view>

// The launcher's one window. It only shows: the highscore client holds the flow and its state,
// and each button hands its press to the client and shows the buttons' next state.
class CLauncherDialog : public tk::CDialog {
public:
    explicit CLauncherDialog(tk::CDialog* parent = nullptr, LauncherSettings settings = BuiltInLauncherSettings());
    ~CLauncherDialog() override;

    void SetStatusLine(std::string_view text);
    void SetMotdLine(std::string_view text);

    // Button handlers.
    void OnPlay();
    void OnDownload();
    void OnUpload();
    void OnSysCommand(unsigned commandId);

protected:
    bool OnInitDialog() override;
    const tk::CommandTable* GetCommandTable() const override;

private:
    void AppendAboutEntry();
    void ShowButtons(client::ButtonState next);

    int WindowIcon;
    client::HighscoreClient client_;
    client::ButtonState shownButtons_ = client::ButtonState::DownloadReady;
};
