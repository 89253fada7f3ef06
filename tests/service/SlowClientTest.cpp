// Clients that send their request slowly, on purpose or not, hold no one else up.
#include "RawClient.h"
#include "ServiceTestSupport.h"

#include "net/Requests.h"

#include <gtest/gtest.h>

#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

class SlowClientTest : public InProcessServiceTest {
protected:
    // Makes one complete request from the local address `source` and wants both the 200 status
    // line and a "server:" line, so an error page or an empty reply counts as not answered. It
    // uses `service`, so Start() has to come first.
    bool DirectoryAnsweredFrom(const std::string& source) {
        RawOptions from;
        from.source = source;
        const auto reply = RawExchange(service->Port(), PadToBlock(net::DirectoryRequest(), 256), from);
        return reply.bytes.starts_with("HTTP/1.1 200 ") && reply.bytes.find("server:") != std::string::npos;
    }
};

// The request is 177 bytes long and goes out one byte per 100 ms, which would take over 17 s. With
// a head deadline of 1 s the cut is due after about ten bytes. A limit on idle time alone would
// not end it, as the connection is never quiet for long.
TEST_F(SlowClientTest, ARequestTrickledInIsCutAtItsDeadlineThoughBytesKeepComing) {
    settings.headTimeoutSeconds = 1;
    settings.connectionTimeoutSeconds = 60; // a byte every 100 ms keeps this one from ever firing
    Start();
    KeptConnection slow(service->Port());
    ASSERT_TRUE(slow.Connected());
    const std::string request =
        "GET /trevanik/server2.html HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(120, 'a') + "\r\n\r\n";
    std::size_t sent = 0;
    bool cut = false;
    while (sent < request.size() && !cut) {
        // The result of Send is left unchecked, since the server may close the connection between
        // two bytes; ClosedByServer is what ends the loop.
        slow.Send(request.substr(sent++, 1));
        cut = slow.ClosedByServer(100ms);
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(sent, request.size()) << "the whole request went out before the connection was cut";
    // The cut comes without a single byte of an answer.
    EXPECT_EQ(slow.ReadAnswer(), "");
    EXPECT_TRUE(DirectoryAnsweredFrom("127.0.0.1"));
}

TEST_F(SlowClientTest, ASecondRequestTrickledOnAKeptConnectionIsCutAtItsDeadline) {
    settings.headTimeoutSeconds = 1;
    settings.connectionTimeoutSeconds = 60;
    Start();
    KeptConnection kept(service->Port());
    ASSERT_TRUE(kept.Send("GET /trevanik/server2.html HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The first answer has to be read in full here: left in the socket, it would turn up in the
    // last ReadAnswer, which expects nothing.
    ASSERT_TRUE(kept.ReadAnswer().starts_with("HTTP/1.1 200 "));
    const std::string request =
        "GET /trevanik/server2.html HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(120, 'a') + "\r\n\r\n";
    std::size_t sent = 0;
    bool cut = false;
    while (sent < request.size() && !cut) {
        kept.Send(request.substr(sent++, 1));
        cut = kept.ClosedByServer(100ms);
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(sent, request.size()) << "the whole second request went out before the connection was cut";
    EXPECT_EQ(kept.ReadAnswer(), "");
}

TEST_F(SlowClientTest, OnAKeptConnectionEachRequestHasItsOwnDeadline) {
    // The fourth request leaves at least 3 x 0.8 = 2.4 s after the first, so a 2 s deadline
    // counted from the connection's start would have cut it off.
    settings.headTimeoutSeconds = 2;
    Start();
    KeptConnection kept(service->Port());
    ASSERT_TRUE(kept.Connected());
    // Four requests 0.8 s apart: well past one deadline from the start, each within its own.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(800ms);
        }
        ASSERT_TRUE(kept.Send("GET /trevanik/server2.html HTTP/1.1\r\nHost: t\r\n\r\n"));
        EXPECT_TRUE(kept.ReadAnswer().starts_with("HTTP/1.1 200 ")) << "request " << i;
    }
}

TEST_F(SlowClientTest, SlowConnectionsFillingTheCapsOfManyAddressesLeaveOthersServed) {
    // Eight addresses with four connections each make 32, half of the 64 allowed in total. The
    // slow clients thus use up their own caps and not the shared one, and a refusal further down
    // could not be blamed on a full service.
    settings.maxConnections = 64;
    settings.connectionsPerAddress = 4;
    Start();
    // 127.0.0.2 to 127.0.0.9 each hold all the connections they may, sending a byte now and then.
    std::vector<std::unique_ptr<KeptConnection>> slow;
    for (int address = 2; address <= 9; ++address) {
        for (int i = 0; i < 4; ++i) {
            slow.push_back(
                std::make_unique<KeptConnection>(service->Port(), 10s, "127.0.0." + std::to_string(address)));
            ASSERT_TRUE(slow.back()->Connected());
            // The request line stops in the middle of the path, so there is nothing the server
            // could answer yet and the connection stays in use.
            ASSERT_TRUE(slow.back()->Send("GET /trevanik/serv"));
        }
    }
    for (auto& connection : slow) {
        ASSERT_TRUE(connection->Send("e"));
    }
    EXPECT_TRUE(DirectoryAnsweredFrom("127.0.0.10"));
    EXPECT_TRUE(DirectoryAnsweredFrom("127.0.0.1"));
    // A download is tried as well as the directory, and its body has to parse as a highscore list.
    const auto download = RawExchange(service->Port(), PadToBlock(net::DownloadRequest("/"), 256));
    EXPECT_TRUE(net::ParseHighscoreList(download.bytes));
    for (auto& connection : slow) {
        EXPECT_FALSE(connection->ClosedByServer(0ms)); // still held: only their deadline ends them
    }
}

} // namespace
} // namespace service::test
