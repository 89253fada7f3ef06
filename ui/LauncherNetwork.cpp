// The window's network operations: the exchange, the directory, the download and the upload.
#include "ui/LauncherDialog.h"

#include "client/StatusLines.h"
#include "net/HighscoreList.h"
#include "net/HttpStatus.h"
#include "net/NumberText.h"
#include "net/Requests.h"
#include "net/ServerDirectory.h"
#include "ui/ButtonState.h"

#include <chrono>
#include <vector>

namespace {

// The request target sits between "GET " and " HTTP/1.0\n\n".
std::string_view RequestTarget(std::string_view request) {
    constexpr std::string_view head = "GET ";
    constexpr std::string_view tail = " HTTP/1.0\n\n";
    if (request.size() < head.size() + tail.size())
        return {};
    return request.substr(head.size(), request.size() - head.size() - tail.size());
}

std::int64_t SecondsSince1970() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::optional<CLauncherDialog::Reply> CLauncherDialog::ExchangeWithServer(const std::string& host, std::int32_t port,
                                                                          const std::string& request,
                                                                          std::size_t blockSize) {
    // A path from the directory must not add lines to the request or overflow its block.
    if (request.size() > blockSize) {
        SetStatusLine(status::kRequestTooLong);
        return std::nullopt;
    }
    if (!net::IsSafeRequestTarget(RequestTarget(request))) {
        SetStatusLine(status::kUnsafeRequest);
        return std::nullopt;
    }

    std::vector<std::uint8_t> block(blockSize, 0);
    std::copy(request.begin(), request.end(), block.begin());
    const auto onStep = [this](tk::ExchangeStep step) {
        switch (step) {
        case tk::ExchangeStep::SocketCreated:
            SetStatusLine(status::kSocketCreated);
            break;
        case tk::ExchangeStep::LookingUpHost:
            SetStatusLine(status::kLookingUpHost);
            break;
        case tk::ExchangeStep::Connected:
            SetStatusLine(status::kConnected);
            break;
        }
    };
    const auto tcpPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
    tk::ExchangeResult result = tk::ExchangeOverTcp(host, tcpPort, block, onStep, settings_.exchangeLimits);

    switch (result.outcome) {
    case tk::ExchangeOutcome::SocketFailed:
        SetStatusLine(status::kSocketFailed);
        return std::nullopt;
    case tk::ExchangeOutcome::HostNotFound:
        SetStatusLine(status::kHostNotFound);
        return std::nullopt;
    case tk::ExchangeOutcome::ConnectFailed:
        SetStatusLine(status::kConnectFailed);
        return std::nullopt;
    case tk::ExchangeOutcome::Completed:
        break;
    }
    if (result.receiveTimedOut)
        SetStatusLine(status::kReceiveTimedOut);
    return Reply{std::move(result.reply), result.sentWhole, result.receiveTimedOut, result.connectionReset};
}

void CLauncherDialog::FetchServerDirectory() {
    EndpointHost = settings_.directoryHost;
    EndpointPort = settings_.directoryPort;
    const auto reply = ExchangeWithServer(EndpointHost, EndpointPort, net::DirectoryRequest(), net::kRequestBlockSize);
    // An answer that never came whole says nothing about the server: the caller goes on with
    // the directory host, as after a failed connection, and the status line keeps the cause.
    if (!reply || reply->timedOut || reply->text.empty())
        return;
    net::ServerDirectory directory = net::ParseServerDirectory(reply->text);
    ServerPath = std::move(directory.path);
    WorkBuffer = std::move(directory.motd);
    SetMotdLine(WorkBuffer);
    EndpointHost = std::move(directory.host);
    EndpointPort = directory.port;
}

void CLauncherDialog::OnDownload() {
    ServerPath.clear();
    FetchServerDirectory();
    WorkBuffer = net::DownloadRequest(ServerPath);
    const auto reply = ExchangeWithServer(EndpointHost, EndpointPort, WorkBuffer, net::kRequestBlockSize);
    if (!reply)
        return;

    auto list = net::ParseHighscoreList(reply->text);
    if (!list) {
        SetStatusLine(status::kNoData);
        return;
    }
    UploadKey = list->key;
    UploadKeyIssued = SecondsSince1970();
    RememberUploadState(false);
    if (list->version != net::HighscoreListVersion) {
        SetStatusLine(std::string(status::kNewVersion) + settings_.gameDownloadPage);
        return;
    }

    // A list that cannot be saved is not kept either: otherwise the next game would report a
    // highscore nobody made.
    const scores::HighscoreTable previous = *Table;
    *Table = list->entries;
    if (!WriteHighscoreFile()) {
        *Table = previous;
        SetStatusLine(status::kSaveFailed);
        return;
    }
    SetStatusLine(std::string(status::kDownloaded) + net::WriteNumber((*Table)[scores::kTopEntryIndex].Score));
}

void CLauncherDialog::OnUpload() {
    ReadHighscoreFile();
    ServerPath.clear();
    FetchServerDirectory();
    const std::string request = net::UploadRequest(ServerPath, UploadKey, *Table);
    const auto reply = ExchangeWithServer(EndpointHost, EndpointPort, request, net::kUploadBlockSize);
    if (!reply)
        return;
    // Scores that did not all go out, or a server that hung up on them unanswered, are not
    // uploaded.
    if (!reply->sentWhole || (reply->reset && reply->text.empty())) {
        SetStatusLine(status::kSendFailed);
        return;
    }
    // The time-out line stays; the upload is still to be done.
    if (reply->timedOut)
        return;
    // A server that says no must not be reported as having taken the scores. Any other
    // answer, a bare text or none at all, counts as taken.
    if (const auto code = net::HttpStatusCode(reply->text); code && net::IsRefusal(*code)) {
        SetStatusLine(std::string(status::kUploadRefused) + std::to_string(*code) + ")");
        return;
    }
    SetStatusLine(status::kUploaded);
    ApplyButtonState(*this, ButtonState::DownloadReady);
    RememberUploadState(false);
}
