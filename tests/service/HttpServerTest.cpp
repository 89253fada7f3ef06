/*
 * Runs the service in this process and talks to it over real sockets, checking the raw reply bytes
 * or reading them back with the net parsers. A test changes settings first, then calls Start(),
 * and only then exchanges requests, since the helpers ask the running service for its port.
 * Uploads need a key from an earlier download, so those tests fetch one first. Tests of timing
 * split a request into parts or poll for a limited time.
 */
#include "RawClient.h"
#include "ServiceTestSupport.h"

#include "net/Requests.h"
#include "net/ServerDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace service::test {
namespace {

using namespace std::chrono_literals;

class HttpServerTest : public InProcessServiceTest {
protected:
    RawReply Exchange(const std::string& request, std::size_t block, const RawOptions& options = {}) {
        return RawExchange(service->Port(), PadToBlock(request, block), options);
    }

    // The script path comes from the settings, so this also works for a test that changed it. A
    // reply that does not parse records a failure and gives 0, which callers treat as no key;
    // ASSERT_TRUE cannot be used here because it returns without a value.
    std::int32_t DownloadKey() {
        const auto reply = Exchange(net::DownloadRequest(settings.scriptPath), net::kRequestBlockSize);
        const auto list = net::ParseHighscoreList(reply.bytes);
        EXPECT_TRUE(list);
        return list ? list->key : 0;
    }
};

TEST_F(HttpServerTest, DirectoryReplyReadsBackAsTheSettings) {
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

TEST_F(HttpServerTest, DownloadReadsBackAsTheBoard) {
    Start();
    const auto reply = Exchange(net::DownloadRequest("/"), net::kRequestBlockSize);
    ASSERT_TRUE(reply.closedCleanly);
    const auto list = net::ParseHighscoreList(reply.bytes);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->version, 210);
    EXPECT_EQ(list->entries, ToTable(DefaultList()));
}

TEST_F(HttpServerTest, RelativeTargetOfAnEmptyPathIsServed) {
    settings.scriptPath = "";
    Start();
    // Guards the premise: if the builder put a slash in front, the request below would no longer
    // test a relative target.
    ASSERT_FALSE(net::DownloadRequest("").starts_with("GET /"));
    EXPECT_NE(DownloadKey(), 0);
}

TEST_F(HttpServerTest, UploadInTwoPacketsGetsItsWholeReplyWithoutReset) {
    Start();
    const auto key = DownloadKey();
    // \xE9Z is the byte E9 followed by the letter Z, which is no hex digit and so ends the escape;
    // the name thus holds a byte outside ASCII.
    const auto upload = net::UploadRequest("/", key, ToTable(Swap(DefaultList(), {{"ABC", 0}}, {{"\xE9Z", 4242}})));
    ASSERT_LT(upload.size(), net::kUploadBlockSize);
    // The request ends in the first packet; the rest of the padding comes late.
    for (const std::size_t first : {upload.size() + 16, std::size_t{40}}) {
        // The first round cuts 16 bytes past the end of the request, the second after 40 bytes,
        // before a request that carries a whole table has ended. Both rounds send the same key and
        // rows.
        RawOptions split;
        split.firstPart = first;
        split.pause = 300ms;
        const auto reply = Exchange(upload, net::kUploadBlockSize, split);
        EXPECT_EQ(reply.error, 0) << "receive failed: " << std::strerror(reply.error);
        EXPECT_TRUE(reply.closedCleanly);
        EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 ")) << reply.bytes;
        EXPECT_TRUE(BodyOf(reply.bytes).starts_with("saved, ")) << reply.bytes;
    }
    const auto board = RowsOf(*service->Board().Board());
    EXPECT_EQ(P(board.front()), P({"\xE9Z", 4242}));
    EXPECT_EQ(P(board[1]), P({"ABC", 99})); // the second upload added nothing
}

TEST_F(HttpServerTest, LatePaddingDoesNotResetAReplyStillQueued) {
    // A small receive window keeps most of the page in the server's send queue while the rest
    // of the request arrives; a plain close at that moment would reset the connection.
    Start();
    RawOptions slow;
    // The request is 16 bytes long, so the first 100 bytes hold all of it plus 84 of padding, and
    // the server can answer while the rest is held back for 200 ms.
    slow.firstPart = 100;
    slow.pause = 200ms;
    slow.readDelay = 100ms;
    slow.receiveBuffer = 1024;
    const auto reply = Exchange("GET / HTTP/1.0\n\n", net::kRequestBlockSize, slow);
    EXPECT_EQ(reply.error, 0) << std::strerror(reply.error);
    EXPECT_TRUE(reply.closedCleanly);
    EXPECT_TRUE(reply.bytes.ends_with("</html>\n"));
    // A page that fitted into the small receive window would leave nothing queued, so the size has
    // to be well above the 1024 bytes asked for.
    EXPECT_GT(reply.bytes.size(), 4096u);
}

TEST_F(HttpServerTest, OrdinaryBrowserRequestIsServed) {
    Start();
    const auto reply = Exchange("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nUser-Agent: t\r\n\r\n", 0);
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 "));
    EXPECT_NE(reply.bytes.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(reply.bytes.find("<td class=\"name\">ABC</td>"), std::string::npos);
}

TEST_F(HttpServerTest, OversizedTargetsAreRefused) {
    Start();
    const auto ours = Exchange("GET /" + std::string(5000, 'a') + " HTTP/1.0\n\n", 0);
    EXPECT_TRUE(ours.bytes.starts_with("HTTP/1.1 414 ")) << ours.bytes.substr(0, 80);
    // Beyond the connection's memory microhttpd refuses on its own; the service keeps serving.
    const auto huge = Exchange("GET /" + std::string(40000, 'a') + " HTTP/1.0\n\n", 0);
    EXPECT_FALSE(huge.bytes.starts_with("HTTP/1.1 200 "));
    EXPECT_NE(DownloadKey(), 0);
}

TEST_F(HttpServerTest, AZeroByteInsideTheTargetIsRefused) {
    Start();
    // The lengths are given because a string built from the plain literal would stop at the zero
    // byte. In the first request 30 bytes precede the zero, then come the x, the version with its
    // space and two line ends: 30 + 1 + 1 + 9 + 2 = 43. What stands before the zero is a valid
    // target in both, so a server that cut the target there would serve it.
    for (const auto& request : {std::string("GET /highscore2.php?action=get\0x HTTP/1.0\n\n", 43),
                                std::string("GET /trevanik/server2.html\0 HTTP/1.0\n\n", 38)}) {
        const auto reply = Exchange(request, net::kRequestBlockSize);
        EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 400 ")) << reply.bytes;
        EXPECT_EQ(reply.bytes.find("kavrelhighscorestart"), std::string::npos);
    }
    // The launcher's zero padding comes after the request line, not inside the target.
    EXPECT_NE(DownloadKey(), 0);
}

TEST_F(HttpServerTest, ADownloadSmuggledBehindABodyIsNeverServed) {
    Start();
    // A length and chunks: read as chunks, the second download would be a request of its own.
    const std::string download = "GET /highscore2.php?action=get HTTP/1.1\r\nHost: t\r\n";
    // The body 0\r\n\r\n is 5 bytes long, which fits the stated length, and is also the closing
    // chunk of a chunked body. The string download lacks its final blank line so that the two
    // framing headers can be added to the first request; the second gets its blank line at the
    // end.
    const auto reply =
        Exchange(download + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + download + "\r\n", 0);
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 400 ")) << reply.bytes;
    // Searching from position 1 skips the first status line, so a hit would mean a second reply.
    EXPECT_EQ(reply.bytes.find("HTTP/1.1", 1), std::string::npos) << reply.bytes;
    EXPECT_EQ(reply.bytes.find("kavrelhighscorestart"), std::string::npos) << reply.bytes;
    EXPECT_TRUE(reply.closedCleanly);
}

TEST_F(HttpServerTest, HeadAnswersThePageAndTheDirectoryButNotTheScript) {
    Start();
    const auto page = Exchange("HEAD / HTTP/1.0\n\n", 0);
    EXPECT_TRUE(page.bytes.starts_with("HTTP/1.1 200 ")) << page.bytes;
    EXPECT_EQ(BodyOf(page.bytes), "");
    EXPECT_NE(page.bytes.find("\r\nContent-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(page.bytes.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(page.bytes.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos);
    const auto directory = Exchange("HEAD /trevanik/server2.html HTTP/1.0\n\n", 0);
    EXPECT_TRUE(directory.bytes.starts_with("HTTP/1.1 200 ")) << directory.bytes;
    EXPECT_EQ(BodyOf(directory.bytes), "");
    const auto script = Exchange("HEAD /highscore2.php?action=get HTTP/1.0\n\n", 0);
    EXPECT_TRUE(script.bytes.starts_with("HTTP/1.1 405 ")) << script.bytes;
    EXPECT_NE(script.bytes.find("\r\nAllow: GET\r\n"), std::string::npos);
}

TEST_F(HttpServerTest, ABrowserReloadingThePageGetsNotModified) {
    Start();
    const auto first = Exchange("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 0);
    const auto at = first.bytes.find("\r\nETag: ");
    ASSERT_NE(at, std::string::npos) << first.bytes;
    // The marker is 8 characters long, so the value starts at at + 8; the search for its end
    // starts at at + 2 to pass the marker's own line break. With at = 100 and the next break at
    // 130, the value is the 22 characters from 108. Its quotes stay in, as If-None-Match has to
    // repeat the tag exactly.
    const auto etag = first.bytes.substr(at + 8, first.bytes.find("\r\n", at + 2) - at - 8);
    const auto reload =
        Exchange("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\nIf-None-Match: " + etag + "\r\n\r\n", 0);
    EXPECT_TRUE(reload.bytes.starts_with("HTTP/1.1 304 ")) << reload.bytes;
    EXPECT_EQ(BodyOf(reload.bytes), "");
}

TEST_F(HttpServerTest, StalledClientIsCutOff) {
    settings.connectionTimeoutSeconds = 1;
    Start();
    // Ends in the middle of the target and is sent without padding, so the server can only wait
    // for more until its one-second limit runs out.
    const auto reply = RawExchange(service->Port(), "GET /trevanik/serv");
    EXPECT_FALSE(reply.timedOut); // the server closed first
    EXPECT_EQ(reply.bytes.find("server:"), std::string::npos);
}

TEST_F(HttpServerTest, KeptConnectionGetsEachAnswerInTurn) {
    Start();
    KeptConnection connection(service->Port());
    ASSERT_TRUE(connection.Connected());
    // Two requests at once: the first waits for the storage, the second must still come second.
    ASSERT_TRUE(connection.Send("GET /highscore2.php?action=get HTTP/1.1\r\nHost: t\r\n\r\n"
                                "GET /trevanik/server2.html HTTP/1.1\r\nHost: t\r\n\r\n"));
    const auto download = connection.ReadAnswer();
    EXPECT_TRUE(download.starts_with("HTTP/1.1 200 ")) << download;
    const auto list = net::ParseHighscoreList(download);
    ASSERT_TRUE(list);
    EXPECT_NE(list->key, 0);
    const auto directory = connection.ReadAnswer();
    EXPECT_TRUE(directory.starts_with("HTTP/1.1 200 ")) << directory;
    EXPECT_EQ(net::ParseServerDirectory(directory).port, service->Port());
    // A save over the same connection finds the key just handed out.
    const auto upload = net::UploadRequest("/", list->key, ToTable(Swap(DefaultList(), {{"ABC", 0}}, {{"KA", 77}})));
    // Keeps the method and target but replaces the builder's own ending with HTTP/1.1, whose
    // connections stay open by default.
    ASSERT_TRUE(connection.Send(upload.substr(0, upload.find(" HTTP/")) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    const auto saved = connection.ReadAnswer();
    EXPECT_TRUE(BodyOf(saved).starts_with("saved, 1 new")) << saved;
}

TEST_F(HttpServerTest, ConnectionsPerAddressAreLimited) {
    settings.connectionsPerAddress = 1;
    Start();
    {
        KeptConnection held(service->Port());
        ASSERT_TRUE(held.Send("GET /trevanik/server2.html HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_TRUE(held.ReadAnswer().starts_with("HTTP/1.1 200 ")); // now surely counted, and kept
        const auto refused = Exchange(net::DirectoryRequest(), net::kRequestBlockSize);
        EXPECT_FALSE(refused.bytes.starts_with("HTTP/1.1 200 ")) << refused.bytes;
    }
    // Once the first connection is gone (the server notices a moment later) a new one is served.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        served = Exchange(net::DirectoryRequest(), net::kRequestBlockSize).bytes.starts_with("HTTP/1.1 200 ");
        if (!served) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(served);
}

TEST_F(HttpServerTest, StopsWhileAnswersAreStillDueAndKeepsEveryKeyItHandedOut) {
    // Four threads fetch keys from one address without a pause and the uploads below follow
    // quickly, so lower limits per address could refuse some of them.
    settings.downloadsPerAddress.perMinute = 1'000'000;
    settings.savesPerAddress.perMinute = 1'000'000;
    Start();
    // Port and request are copied out first because the client threads must not touch service
    // while the main thread resets it.
    const auto port = service->Port();
    const auto block = PadToBlock(net::DownloadRequest("/"), net::kRequestBlockSize);
    std::mutex mutex;
    std::vector<std::int32_t> keys;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            while (!stop) {
                const auto list = net::ParseHighscoreList(RawExchange(port, block).bytes);
                if (list) {
                    std::lock_guard lock(mutex);
                    keys.push_back(list->key);
                }
            }
        });
    }
    for (int wait = 0; wait < 500; ++wait) {
        {
            std::lock_guard lock(mutex);
            if (keys.size() >= 20) {
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    service.reset(); // requests are in flight: waits for their answers, then closes everything
    // Set after the reset, so that clients are still asking while the service stops.
    stop = true;
    for (auto& client : clients) {
        client.join();
    }
    // Also keeps the step of the loop below above zero: with 1 to 9 keys, keys.size() / 10 is 0
    // and the loop would not end. With 25 keys the step is 2, which tries 13 of them.
    ASSERT_GE(keys.size(), 20u);

    Start(); // the same database
    for (std::size_t i = 0; i < keys.size(); i += keys.size() / 10) {
        const auto upload = net::UploadRequest("/", keys[i], ToTable(DefaultList()));
        const auto reply = Exchange(upload, net::kUploadBlockSize);
        EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 ")) << "key " << i << ": " << reply.bytes;
    }
}

// The sockets this process holds open. Only sockets: the storage's threads open and close
// their own files (the key loader, the checkpointer) whenever they are ready.
std::size_t OpenSockets() {
    std::size_t count = 0;
    const std::filesystem::path fds = "/proc/self/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code gone; // a descriptor closed while the folder was read
        // On Linux the entry of a socket is a link to a text such as socket:[12345], while that of
        // a regular file links to its path.
        const auto target = std::filesystem::read_symlink(entry.path(), gone);
        count += !gone && target.string().starts_with("socket:") ? 1 : 0;
    }
    return count;
}

TEST_F(HttpServerTest, EveryConnectionIsClosedInTheEnd) {
    Start();
    // Taken after Start(), so that the service's own listening socket is part of the baseline.
    const auto before = OpenSockets(); // no connection yet
    EXPECT_NE(DownloadKey(), 0);
    // One socket left open per connection would raise the count by 40.
    for (int i = 0; i < 40; ++i) {
        RawOptions split;
        split.firstPart = 30;
        split.pause = 1ms;
        Exchange(net::DirectoryRequest(), net::kRequestBlockSize, split);
    }
    // Lingering sockets close once the client has closed; give them a moment.
    for (int wait = 0; wait < 100 && OpenSockets() != before; ++wait) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(OpenSockets(), before);
}

} // namespace
} // namespace service::test
