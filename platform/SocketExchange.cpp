#include "platform/SocketExchange.h"

#include "platform/HostLookUp.h"
#include "platform/NumericHost.h"
#include "platform/SocketCalls.h"

#include <algorithm>
#include <optional>

namespace platform {
namespace {

using namespace sockets;

void Report(const std::function<void(ExchangeStep)>& onStep, ExchangeStep step) {
    if (onStep) {
        onStep(step);
    }
}

bool ConnectWithin(Socket socket, std::uint32_t host, std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    switch (StartConnect(socket, host, port)) {
    case Connecting::Done:
        return true;
    case Connecting::InProgress:
        return WaitUntil(socket, Until::Connected, deadline) == Wait::Ready && ConnectSucceeded(socket);
    case Connecting::Failed:
        break;
    }
    return false;
}

bool SendWhole(Socket socket, std::span<const std::uint8_t> block, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < block.size()) {
        const Transfer transfer = Send(socket, block.data() + sent, block.size() - sent);
        if (transfer.step == Step::Moved) {
            sent += transfer.moved;
        } else if (transfer.step == Step::WouldBlock) {
            if (WaitUntil(socket, Until::Writable, deadline) != Wait::Ready) {
                return false;
            }
        } else if (transfer.step != Step::Interrupted) {
            return false;
        }
    }
    return true;
}

// Reads until the server closes, an error, `maxReply` bytes or the deadline. Whatever arrived
// before a reset or the deadline is kept.
void ReceiveReply(Socket socket, Clock::time_point deadline, std::size_t maxReply, ExchangeResult& result) {
    std::string& reply = result.reply;
    char chunk[4096];
    while (reply.size() < maxReply) {
        const Transfer transfer = Receive(socket, chunk, std::min(sizeof chunk, maxReply - reply.size()));
        if (transfer.step == Step::Moved) {
            reply.append(chunk, transfer.moved);
        } else if (transfer.step == Step::Interrupted) {
            continue;
        } else if (transfer.step == Step::WouldBlock) {
            const Wait wait = WaitUntil(socket, Until::Readable, deadline);
            if (wait != Wait::Ready) {
                result.receiveTimedOut = wait == Wait::TimedOut;
                break;
            }
        } else {
            result.connectionReset = transfer.step == Step::Reset;
            break;
        }
    }
    // The servers end their text with a zero; anything after it is padding.
    if (const auto zero = reply.find('\0'); zero != std::string::npos) {
        reply.resize(zero);
    }
}

} // namespace

ExchangeResult ExchangeOverTcp(const std::string& host, std::uint16_t port, std::span<const std::uint8_t> block,
                               const std::function<void(ExchangeStep)>& onStep, const ExchangeLimits& limits) {
    ExchangeResult result;
    // Declared first so it ends last, after the socket is closed.
    const LibraryUse use;
    // Non-blocking from the start: every wait below has a deadline.
    const SocketHandle socket = OpenStreamSocket();
    if (!socket.valid()) {
        result.outcome = ExchangeOutcome::SocketFailed;
        return result;
    }
    Report(onStep, ExchangeStep::SocketCreated);

    std::optional<std::uint32_t> address = ReadNumericHost(host);
    if (!address) {
        Report(onStep, ExchangeStep::LookingUpHost);
        address = LookUpWithin([host] { return ResolveHost(host); }, limits.connectTimeout);
        if (!address) {
            result.outcome = ExchangeOutcome::HostNotFound;
            return result;
        }
    }

    if (!ConnectWithin(socket.get(), *address, port, limits.connectTimeout)) {
        result.outcome = ExchangeOutcome::ConnectFailed;
        return result;
    }
    result.outcome = ExchangeOutcome::Completed;
    Report(onStep, ExchangeStep::Connected);

    result.sentWhole = SendWhole(socket.get(), block, Clock::now() + limits.connectTimeout);
    // Even a partly sent request may have drawn an answer (or an error text) worth showing.
    ReceiveReply(socket.get(), Clock::now() + limits.receiveTimeout, limits.maxReply, result);
    return result;
}

} // namespace platform
