// The client's conversations with the servers: one exchange, the directory and the list request.
#include "client/HighscoreClient.h"

#include "client/StatusLines.h"
#include "net/Requests.h"
#include "net/ServerDirectory.h"

#include <algorithm>
#include <vector>

namespace client {

std::optional<HighscoreClient::Reply> HighscoreClient::ExchangeWithServer(const std::string& host, std::int32_t port,
                                                                          const std::string& target,
                                                                          std::size_t blockSize) {
    // A path from the directory must not add lines to the request or overflow its block.
    if (!net::IsSafeRequestTarget(target)) {
        ShowStatus(status::kUnsafeRequest);
        return std::nullopt;
    }
    const auto padded = net::PadToBlock(net::MakeGetRequest(target), blockSize);
    if (!padded) {
        ShowStatus(status::kRequestTooLong);
        return std::nullopt;
    }
    const std::vector<std::uint8_t> block(padded->begin(), padded->end());
    const auto onStep = [this](platform::ExchangeStep step) {
        switch (step) {
        case platform::ExchangeStep::SocketCreated:
            ShowStatus(status::kSocketCreated);
            break;
        case platform::ExchangeStep::LookingUpHost:
            ShowStatus(status::kLookingUpHost);
            break;
        case platform::ExchangeStep::Connected:
            ShowStatus(status::kConnected);
            break;
        }
    };
    const auto tcpPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
    platform::ExchangeResult result = services_.exchange(host, tcpPort, block, onStep);

    switch (result.outcome) {
    case platform::ExchangeOutcome::SocketFailed:
        ShowStatus(status::kSocketFailed);
        return std::nullopt;
    case platform::ExchangeOutcome::HostNotFound:
        ShowStatus(status::kHostNotFound);
        return std::nullopt;
    case platform::ExchangeOutcome::ConnectFailed:
        ShowStatus(status::kConnectFailed);
        return std::nullopt;
    case platform::ExchangeOutcome::Completed:
        break;
    }
    if (result.receiveTimedOut) {
        ShowStatus(status::kReceiveTimedOut);
    }
    return Reply{std::move(result.reply), result.sentWhole, result.receiveTimedOut, result.connectionReset};
}

void HighscoreClient::FetchServerDirectory() {
    Endpoint& endpoint = state_.ServerEndpoint;
    endpoint = Endpoint{settings_.directoryHost, settings_.directoryPort};
    const auto reply = ExchangeWithServer(endpoint.host, endpoint.port, std::string(net::kDirectoryDocumentPath),
                                          net::kRequestBlockSize);
    // An answer that never came whole says nothing about the server: the caller goes on with
    // the directory host, as after a failed connection, and the status line keeps the cause.
    if (!reply || reply->timedOut || reply->text.empty()) {
        return;
    }
    net::ServerDirectory directory = net::ParseServerDirectory(reply->text);
    state_.ServerPath = std::move(directory.path);
    state_.WorkBuffer = std::move(directory.motd);
    ShowMotd(state_.WorkBuffer);
    endpoint = Endpoint{std::move(directory.host), directory.port};
}

HighscoreClient::ListFetch HighscoreClient::FetchList() {
    const std::string target = net::DownloadTarget(state_.ServerPath);
    state_.WorkBuffer = net::MakeGetRequest(target);
    const auto reply =
        ExchangeWithServer(state_.ServerEndpoint.host, state_.ServerEndpoint.port, target, net::kRequestBlockSize);
    // A list cut short is no list: it may end anywhere, its key and scores with it. The
    // exchange has shown the time-out already.
    if (!reply || reply->timedOut) {
        return {};
    }
    if (reply->reset) {
        ShowStatus(status::kConnectionReset);
        return {};
    }
    auto list = net::ParseHighscoreList(reply->text);
    if (!list) {
        return {ListFetch::Outcome::NoList, {}};
    }
    if (list->version != net::HighscoreListVersion) {
        return {ListFetch::Outcome::OtherVersion, std::move(*list)};
    }
    return {ListFetch::Outcome::Listed, std::move(*list)};
}

} // namespace client
