#include "RawClient.h"
#include "ServiceTestSupport.h"

#include "net/Requests.h"
#include "net/ServerDirectory.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

class HttpServerTest : public ::testing::Test {
protected:
    TempDir dir;
    ServiceSettings settings = TestSettings(dir.Path() / "h.sqlite");
    std::unique_ptr<InProcessService> service;

    void Start()
    {
        service = std::make_unique<InProcessService>(settings);
        ASSERT_TRUE(service->Ok());
    }

    RawReply Exchange(const std::string& request, std::size_t block, const RawOptions& options = {})
    {
        return RawExchange(service->Port(), PadToBlock(request, block), options);
    }

    std::int32_t DownloadKey()
    {
        const auto reply = Exchange(net::DownloadRequest(settings.scriptPath), net::kRequestBlockSize);
        const auto list = net::ParseHighscoreList(reply.bytes);
        EXPECT_TRUE(list);
        return list ? list->key : 0;
    }
};

TEST_F(HttpServerTest, DirectoryReplyReadsBackAsTheSettings)
{
    settings.publicHost = "scores.example";
    settings.publicPort = 8080;
    settings.motd = "Have fun: the season ends soon.";
    Start();
    const auto reply = Exchange(net::DirectoryRequest(), net::kRequestBlockSize);
    ASSERT_TRUE(reply.closedCleanly);
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 ")) << reply.bytes;
    // The launcher searches the whole reply, head included, for the field names and ';'.
    const auto head = HeadOf(reply.bytes);
    for (const auto* token : {";", "server:", "port:", "path:", "motd:"}) {
        EXPECT_EQ(head.find(token), std::string::npos) << token << " in\n" << head;
    }
    const auto directory = net::ParseServerDirectory(reply.bytes);
    EXPECT_EQ(directory.host, "scores.example");
    EXPECT_EQ(directory.port, 8080);
    EXPECT_EQ(directory.path, "/");
    EXPECT_EQ(directory.motd, "Have fun: the season ends soon.");
}

TEST_F(HttpServerTest, DownloadReadsBackAsTheBoard)
{
    Start();
    const auto reply = Exchange(net::DownloadRequest("/"), net::kRequestBlockSize);
    ASSERT_TRUE(reply.closedCleanly);
    const auto list = net::ParseHighscoreList(reply.bytes);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->version, 210);
    EXPECT_EQ(list->entries, ToTable(DefaultList()));
}

TEST_F(HttpServerTest, RelativeTargetOfAnEmptyPathIsServed)
{
    settings.scriptPath = "";
    Start();
    ASSERT_FALSE(net::DownloadRequest("").starts_with("GET /"));
    EXPECT_NE(DownloadKey(), 0);
}

TEST_F(HttpServerTest, UploadInTwoPacketsGetsItsWholeReplyWithoutReset)
{
    Start();
    const auto key = DownloadKey();
    const auto upload = net::UploadRequest("/", key, ToTable(Swap(DefaultList(), {{"ABC", 0}}, {{"\xE9Z", 4242}})));
    ASSERT_LT(upload.size(), net::kUploadBlockSize);
    // The request ends in the first packet; the rest of the padding comes late.
    for (const std::size_t first : {upload.size() + 16, std::size_t{40}}) {
        RawOptions split;
        split.firstPart = first;
        split.pause = 300ms;
        const auto reply = Exchange(upload, net::kUploadBlockSize, split);
        EXPECT_EQ(reply.error, 0) << "receive failed: " << std::strerror(reply.error);
        EXPECT_TRUE(reply.closedCleanly);
        EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 ")) << reply.bytes;
        EXPECT_TRUE(BodyOf(reply.bytes).starts_with("saved, ")) << reply.bytes;
    }
    const auto board = RowsOf(*service->Store().Board());
    EXPECT_EQ(P(board.front()), P({"\xE9Z", 4242}));
    EXPECT_EQ(P(board[1]), P({"ABC", 99})); // the second upload added nothing
}

TEST_F(HttpServerTest, LatePaddingDoesNotResetAReplyStillQueued)
{
    // A small receive window keeps most of the page in the server's send queue while the rest
    // of the request arrives; a plain close at that moment would reset the connection.
    Start();
    RawOptions slow;
    slow.firstPart = 100;
    slow.pause = 200ms;
    slow.readDelay = 100ms;
    slow.receiveBuffer = 1024;
    const auto reply = Exchange("GET / HTTP/1.0\n\n", net::kRequestBlockSize, slow);
    EXPECT_EQ(reply.error, 0) << std::strerror(reply.error);
    EXPECT_TRUE(reply.closedCleanly);
    EXPECT_TRUE(reply.bytes.ends_with("</html>\n"));
    EXPECT_GT(reply.bytes.size(), 4096u);
}

TEST_F(HttpServerTest, OrdinaryBrowserRequestIsServed)
{
    Start();
    const auto reply =
        Exchange("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nUser-Agent: t\r\n\r\n", 0);
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 "));
    EXPECT_NE(reply.bytes.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(reply.bytes.find("<td class=\"name\">ABC</td>"), std::string::npos);
}

TEST_F(HttpServerTest, OversizedTargetsAreRefused)
{
    Start();
    const auto ours = Exchange("GET /" + std::string(5000, 'a') + " HTTP/1.0\n\n", 0);
    EXPECT_TRUE(ours.bytes.starts_with("HTTP/1.1 414 ")) << ours.bytes.substr(0, 80);
    // Beyond the connection's memory microhttpd refuses on its own; the service keeps serving.
    const auto huge = Exchange("GET /" + std::string(40000, 'a') + " HTTP/1.0\n\n", 0);
    EXPECT_FALSE(huge.bytes.starts_with("HTTP/1.1 200 "));
    EXPECT_NE(DownloadKey(), 0);
}

TEST_F(HttpServerTest, StalledClientIsCutOff)
{
    settings.connectionTimeoutSeconds = 1;
    Start();
    const auto reply = RawExchange(service->Port(), "GET /trevanik/serv");
    EXPECT_FALSE(reply.timedOut); // the server closed first
    EXPECT_EQ(reply.bytes.find("server:"), std::string::npos);
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) {
            ++count;
        }
        ::closedir(d);
    }
    return count;
}

TEST_F(HttpServerTest, EveryConnectionIsClosedInTheEnd)
{
    Start();
    const auto before = OpenDescriptors(); // no connection yet
    EXPECT_NE(DownloadKey(), 0);
    for (int i = 0; i < 40; ++i) {
        RawOptions split;
        split.firstPart = 30;
        split.pause = 1ms;
        Exchange(net::DirectoryRequest(), net::kRequestBlockSize, split);
    }
    // Lingering sockets close once the client has closed; give them a moment.
    for (int wait = 0; wait < 100 && OpenDescriptors() != before; ++wait) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
} // namespace service::test
