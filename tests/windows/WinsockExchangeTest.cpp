// The socket exchange on Winsock, beyond what every platform's tests check: the program's own
// use of the socket library, no socket or library use left behind by any outcome, and a peer
// that is gone before the block is sent.
#include "platform/SocketExchange.h"

#include "platform/ExchangeTestSupport.h"
#include "platform/windows/SocketOpening.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <vector>

namespace {

using namespace exchangetest;
using platform::ExchangeOutcome;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;

// Counts every handle of the process, not just sockets, so only the difference between two
// readings says anything.
DWORD HandleCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

// How many uses of the socket library are still open: each WSACleanup ends one.
int OpenLibraryUses() {
    // Counting uses them up: afterwards this process has no use of the library left, so it belongs
    // at the end of a test. With none open, WSACleanup fails at once and the result is 0.
    int uses = 0;
    while (::WSACleanup() == 0)
        ++uses;
    return uses;
}

TEST(SocketLibrary, ProgramUseAsksForAndGetsVersionOneOne) {
    ASSERT_TRUE(platform::StartSocketLibrary());
    // Exactly one use was opened by the call above, and counting it also ends it.
    EXPECT_EQ(OpenLibraryUses(), 1);
}

TEST(ExchangeHandles, EveryOutcomeClosesItsSocketAndEndsItsUseOfTheLibrary) {
    DWORD handlesBefore = 0;
    {
        // The servers live in an inner scope so that they are gone, with whatever they hold,
        // before the library uses are counted at the end.
        LoopbackServer answering(ConnectionScript().read(kRequest.size()).send("OK"));
        LoopbackServer resetting(ConnectionScript().read(kRequest.size()).send("partial").reset());
        LoopbackServer silent(ConnectionScript().read(kRequest.size()).staySilent());
        const std::uint16_t refused = testsupport::UnusedLoopbackPort();
        ASSERT_TRUE(answering.listening() && resetting.listening() && silent.listening());
        ASSERT_NE(refused, 0);
        // Read after the servers are listening and before the first exchange, so their own start
        // is not counted against the exchanges.
        handlesBefore = HandleCount();
        // Five outcomes per round: a full reply, a reset after part of one, a receive timeout, a
        // refused connection and a host not found. After both rounds the handle count has to be
        // exactly what it was.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(Exchange(kLoopback, answering.port(), kRequest).result.reply, "OK");
            const Observed reset = Exchange(kLoopback, resetting.port(), kRequest);
            EXPECT_EQ(reset.result.reply, "partial");
            EXPECT_TRUE(reset.result.connectionReset);
            EXPECT_TRUE(Exchange(kLoopback, silent.port(), kRequest, QuickLimits(200ms)).result.receiveTimedOut);
            EXPECT_EQ(Exchange(kLoopback, refused, kRequest).result.outcome, ExchangeOutcome::ConnectFailed);
            EXPECT_EQ(Exchange("", answering.port(), kRequest).result.outcome, ExchangeOutcome::HostNotFound);
        }
        EXPECT_EQ(HandleCount(), handlesBefore);
    }
    EXPECT_EQ(OpenLibraryUses(), 0);
}

TEST(ExchangeSend, PeerGoneBeforeTheBlockIsSentIsNoWholeSend) {
    // The server holds the connection until the test releases it, which puts its closing and reset
    // between the connect and the send.
    LoopbackServer server(ConnectionScript().holdUntilReleased().closeSending().reset());
    ASSERT_TRUE(server.listening());
    bool peerGone = false;
    const auto result = platform::ExchangeOverTcp(
        kLoopback, server.port(), PaddedBlock("GET /list HTTP/1.0\n\n", 2560),
        [&](ExchangeStep step) {
            // The exchange waits inside this callback, so nothing is sent until the server reports
            // its connection.
            if (step == ExchangeStep::Connected) {
                server.release();
                peerGone = server.waitForConnections(1);
            }
        },
        QuickLimits());
    ASSERT_TRUE(peerGone);
    // Completed does not mean that the block went out; sentWhole tells that separately.
    EXPECT_EQ(result.outcome, ExchangeOutcome::Completed);
    EXPECT_FALSE(result.sentWhole);
    EXPECT_TRUE(result.reply.empty());
}

// Systems that answer the exchange's request for a socket in their own ways. Each records the
// flags it was asked with.
std::vector<DWORD> g_flagsAsked;

// Records the flags, then lets Winsock open a real socket with them.
SOCKET SystemAnswer(int family, int type, int protocol, DWORD flags) {
    g_flagsAsked.push_back(flags);
    return ::WSASocketW(family, type, protocol, nullptr, 0, flags);
}

// Windows before 7 SP1 with its update: the flag is unknown.
SOCKET RefusesNoInheritFlag(int family, int type, int protocol, DWORD flags) {
    if (flags & WSA_FLAG_NO_HANDLE_INHERIT) {
        // Recorded here only for a refused request. One without the flag is recorded by
        // SystemAnswer, so each request appears once.
        g_flagsAsked.push_back(flags);
        ::WSASetLastError(WSAEINVAL);
        return INVALID_SOCKET;
    }
    return SystemAnswer(family, type, protocol, flags);
}

SOCKET RefusesEveryRequest(int, int, int, DWORD flags) {
    g_flagsAsked.push_back(flags);
    ::WSASetLastError(WSAEINVAL);
    return INVALID_SOCKET;
}

// Differs from RefusesEveryRequest only in its error code, which shows that the second try depends
// on WSAEINVAL and not on failure as such.
SOCKET HasNoSocketsLeft(int, int, int, DWORD flags) {
    g_flagsAsked.push_back(flags);
    ::WSASetLastError(WSAEMFILE);
    return INVALID_SOCKET;
}

// One opener, with the flags it should be asked with, in order, and how the exchange should end.
struct OpenerCase {
    const char* name;
    platform::windows::SocketOpener opener;
    std::vector<DWORD> flagsAsked;
    ExchangeOutcome outcome;
};

TEST(ExchangeSocket, FlagUnknownToOlderWindowsIsDroppedOnlyWhenRefusedAsInvalid) {
    LoopbackServer server(ConnectionScript().read(kRequest.size()).send("OK"));
    ASSERT_TRUE(server.listening());
    constexpr DWORD kNoInherit = WSA_FLAG_NO_HANDLE_INHERIT;
    // For the older system the list is the flag and then 0: the first request is refused as
    // invalid, the second succeeds without it. With no sockets left the list stops after one
    // request.
    const OpenerCase cases[] = {
        {"system of today", &SystemAnswer, {kNoInherit}, ExchangeOutcome::Completed},
        {"older system", &RefusesNoInheritFlag, {kNoInherit, 0}, ExchangeOutcome::Completed},
        {"every request invalid", &RefusesEveryRequest, {kNoInherit, 0}, ExchangeOutcome::SocketFailed},
        {"no sockets left", &HasNoSocketsLeft, {kNoInherit}, ExchangeOutcome::SocketFailed},
    };
    for (const OpenerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is shared by the openers, so it has to start empty for each case.
        g_flagsAsked.clear();
        platform::windows::SetSocketOpener(c.opener);
        const Observed run = Exchange(kLoopback, server.port(), kRequest);
        platform::windows::SetSocketOpener(nullptr);
        EXPECT_EQ(g_flagsAsked, c.flagsAsked);
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(run.result.reply, c.outcome == ExchangeOutcome::Completed ? "OK" : "");
    }
}

} // namespace
