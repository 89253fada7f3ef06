// The socket exchange on Winsock, beyond what every platform's tests check: the program's own
// use of the socket library, no socket or library use left behind by any outcome, and a peer
// that is gone before the block is sent.
#include "toolkit/SocketExchange.h"

#include "support/LoopbackServer.h"
#include "toolkit/ExchangeTestSupport.h"

#include <gtest/gtest.h>

#include <winsock2.h>

namespace {

using namespace exchangetest;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using tk::ExchangeOutcome;

DWORD HandleCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

// How many uses of the socket library are still open: each WSACleanup ends one.
int OpenLibraryUses() {
    int uses = 0;
    while (::WSACleanup() == 0)
        ++uses;
    return uses;
}

TEST(SocketLibrary, ProgramUseAsksForAndGetsVersionOneOne) {
    ASSERT_TRUE(tk::StartSocketLibrary());
    EXPECT_EQ(OpenLibraryUses(), 1);
}

TEST(ExchangeHandles, EveryOutcomeClosesItsSocketAndEndsItsUseOfTheLibrary) {
    DWORD handlesBefore = 0;
    {
        LoopbackServer answering(ConnectionScript().read(kRequest.size()).send("OK"));
        LoopbackServer resetting(ConnectionScript().read(kRequest.size()).send("partial").reset());
        LoopbackServer silent(ConnectionScript().read(kRequest.size()).staySilent());
        const std::uint16_t refused = testsupport::UnusedLoopbackPort();
        ASSERT_TRUE(answering.listening() && resetting.listening() && silent.listening());
        ASSERT_NE(refused, 0);
        handlesBefore = HandleCount();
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
    LoopbackServer server(ConnectionScript().holdUntilReleased().closeSending().reset());
    ASSERT_TRUE(server.listening());
    bool peerGone = false;
    const auto result = tk::ExchangeOverTcp(
        kLoopback, server.port(), PaddedBlock("GET /list HTTP/1.0\n\n", 2560),
        [&](ExchangeStep step) {
            if (step == ExchangeStep::Connected) {
                server.release();
                peerGone = server.waitForConnections(1);
            }
        },
        QuickLimits());
    ASSERT_TRUE(peerGone);
    EXPECT_EQ(result.outcome, ExchangeOutcome::Completed);
    EXPECT_FALSE(result.sentWhole);
    EXPECT_TRUE(result.reply.empty());
}

} // namespace
