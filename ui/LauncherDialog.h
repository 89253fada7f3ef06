#pragma once

#include "scores/HighscoreTable.h"
#include "toolkit/Dialog.h"
#include "ui/LauncherSettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The launcher's one window. It holds all shared state; the handlers of its buttons run one
// operation each, to its end, reporting every step on the status line.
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

    void ReadHighscoreFile();
    // False when "data" could not be saved; it then keeps its old content.
    bool WriteHighscoreFile();
    void FetchServerDirectory();

    struct Reply {
        std::string text;
        bool sentWhole = false;
        bool timedOut = false; // the server did not finish its answer in time
        bool reset = false;    // the server aborted the connection
    };
    // One request to the server; nothing on failure, which the status line already shows.
    std::optional<Reply> ExchangeWithServer(const std::string& host, std::int32_t port, const std::string& request,
                                            std::size_t blockSize);

    // Shared state, in the order the window has always kept it.
    std::string ServerPath;
    std::string StatusText;
    int WindowIcon;
    std::string EndpointHost;
    std::string WorkBuffer;
    std::int32_t EndpointPort = 0;
    std::unique_ptr<scores::HighscoreTable> Table;
    std::unique_ptr<scores::HighscoreTable> Snapshot;
    std::int32_t UploadKey = 0;
    std::int64_t UploadKeyIssued = 0; // when the key's list was downloaded, seconds since 1970

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tk::DataExchange& exchange) override;
    const tk::CommandTable* GetCommandTable() const override;

private:
    void AppendAboutEntry();
    void RestoreUploadState();
    // Keeps the key and whether an upload is pending for the next start of the launcher.
    void RememberUploadState(bool pending);

    LauncherSettings settings_;
};
