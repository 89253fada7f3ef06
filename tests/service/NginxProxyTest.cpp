// The service behind a real nginx, as an operator runs it: an HTTP proxy writing
// X-Forwarded-For, and a TCP proxy (stream) sending the PROXY protocol header. Players are
// 127.0.0.x addresses other than 127.0.0.1, nginx's own. Skipped where nginx is not installed.
#include "NginxProcess.h"
#include "RawClient.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include "net/NumberText.h"
#include "net/Requests.h"

#include <gtest/gtest.h>

#include <regex>

namespace service::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

class NginxProxyTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string db = (dir.Path() / "h.sqlite").string();
    ServiceProcess service;
    NginxProcess nginx;
    std::uint16_t front = 0; // nginx's port

    void SetUp() override {
        if (NginxProcess::Binary().empty()) {
            GTEST_SKIP() << "nginx is not installed (Debian: nginx-light, libnginx-mod-stream; see "
                            "scripts/install-deps.sh)";
        }
    }

    bool StartService(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--port", "0", "--db", db, "--trusted-proxy", "127.0.0.1"});
        return service.Start(arguments, dir.Path() / "service.log");
    }

    std::string Temporary() const {
        const auto d = dir.Path().string();
        return "client_body_temp_path " + d + "/body;\nproxy_temp_path " + d + "/proxy;\nfastcgi_temp_path " + d +
               "/fastcgi;\nuwsgi_temp_path " + d + "/uwsgi;\nscgi_temp_path " + d + "/scgi;\n";
    }

    // nginx as an HTTP proxy in front of the service, adding the player to X-Forwarded-For.
    void StartHttpProxy() {
        front = FreeLoopbackPort();
        const std::string blocks = "http {\naccess_log off;\n" + Temporary() +
                                   "server {\nlisten 127.0.0.1:" + std::to_string(front) +
                                   ";\nlocation / {\nproxy_pass http://127.0.0.1:" + std::to_string(service.Port()) +
                                   ";\nproxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n}\n}\n}\n";
        std::string error;
        ASSERT_TRUE(nginx.Start(dir.Path(), "", blocks, front, error)) << error;
    }

    // nginx as a TCP proxy (stream) in front of the service's PROXY protocol listener.
    void StartTcpProxy(std::uint16_t proxyProtocolPort) {
        front = FreeLoopbackPort();
        const std::string blocks = "stream {\nserver {\nlisten 127.0.0.1:" + std::to_string(front) +
                                   ";\nproxy_pass 127.0.0.1:" + std::to_string(proxyProtocolPort) +
                                   ";\nproxy_protocol on;\n}\n}\n";
        std::string error;
        ASSERT_TRUE(nginx.Start(dir.Path(), "load_module " + std::string(kStreamModule) + ";\n", blocks, front, error))
            << error;
    }

    std::uint16_t ProxyProtocolPort() const {
        const std::regex line("listening for the PROXY protocol on 127\\.0\\.0\\.1:([0-9]+)");
        std::smatch match;
        const auto log = ReadWholeFile(dir.Path() / "service.log");
        return std::regex_search(log, match, line) ? static_cast<std::uint16_t>(std::stoi(match[1])) : 0;
    }

    static RawReply Send(std::uint16_t port, const std::string& bytes, const std::string& player) {
        RawOptions from;
        from.source = player;
        from.timeout = 10s;
        return RawExchange(port, bytes, from);
    }

    // A launcher's download from `player` to `port`: its key, or nothing with the status line.
    static std::optional<std::int32_t> Download(std::uint16_t port, const std::string& player, std::string& status) {
        const auto reply = Send(port, PadToBlock(net::DownloadRequest("/"), 256), player);
        status = reply.bytes.substr(0, reply.bytes.find('\r'));
        const auto list = net::ParseHighscoreList(reply.bytes);
        return list ? std::optional(list->key) : std::nullopt;
    }

    static std::string Save(std::uint16_t port, const std::string& player, std::int32_t key, const Entries& list,
                            const std::string& extraHeader = "") {
        auto request = net::UploadRequest("/", key, ToTable(list));
        request.insert(request.find('\n') + 1, extraHeader);
        const auto reply = Send(port, PadToBlock(request, net::kUploadBlockSize), player);
        return reply.bytes.substr(0, reply.bytes.find('\r'));
    }
};

TEST_F(NginxProxyTest, BehindAnHttpProxyEachPlayerHasTheirOwnLimitAndNoOneChoosesTheirAddress) {
    ASSERT_TRUE(StartService({"--downloads-per-address", "2"}));
    StartHttpProxy();
    std::string status;
    // 80 downloads, 2 from each of 40 players: counted as nginx's, all but 2 would be refused.
    for (int player = 10; player < 50; ++player) {
        const auto address = "127.0.0." + std::to_string(player);
        for (int download = 0; download < 2; ++download) {
            EXPECT_TRUE(Download(front, address, status)) << address << " " << download << ": " << status;
        }
    }
    EXPECT_FALSE(Download(front, "127.0.0.10", status));
    EXPECT_EQ(status, "HTTP/1.1 429 Too Many Requests");

    // A player naming a spent address, through nginx or straight, is counted as themselves.
    const std::string spoof = "X-Forwarded-For: 127.0.0.10\r\n";
    auto request = net::DownloadRequest("/");
    request.insert(request.find('\n') + 1, spoof);
    for (const auto port : {front, service.Port()}) {
        const auto reply = Send(port, PadToBlock(request, 256), "127.0.0.60");
        EXPECT_TRUE(net::ParseHighscoreList(reply.bytes)) << port << ": " << reply.bytes.substr(0, 40);
    }
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);
    const auto log = ReadWholeFile(dir.Path() / "service.log");
    EXPECT_NE(log.find(" 127.0.0.49 GET /highscore2.php 200\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 127.0.0.10 GET /highscore2.php 429\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" 127.0.0.1 GET"), std::string::npos) << log;
}

TEST_F(NginxProxyTest, SavesThroughAnHttpProxyAreRecordedAndReviewedUnderThePlayer) {
    ASSERT_TRUE(StartService({"--score-ceiling", "50000"}));
    StartHttpProxy();
    std::string status;
    const auto key = Download(front, "127.0.0.30", status);
    ASSERT_TRUE(key) << status;
    const auto kept = Played(DefaultList(), {{"PLR", 500}});
    EXPECT_EQ(Save(front, "127.0.0.30", *key, kept), "HTTP/1.1 200 OK");
    EXPECT_EQ(Save(front, "127.0.0.30", *key, Played(kept, {{"CHT", 99999}})), "HTTP/1.1 200 OK");
    // Straight to the service, a forwarded field is the sender's own word: not taken.
    const auto direct = Download(service.Port(), "127.0.0.31", status);
    ASSERT_TRUE(direct) << status;
    EXPECT_EQ(Save(service.Port(), "127.0.0.31", *direct, Played(DefaultList(), {{"DIR", 400}}),
                   "X-Forwarded-For: 127.0.0.99\r\n"),
              "HTTP/1.1 200 OK");

    const auto recent = RunServiceTool({"--db", db, "recent-saves", "5"});
    EXPECT_NE(recent.out.find("key " + net::WriteNumber(*key) + " from 127.0.0.30: 1 added \"PLR\" 500"),
              std::string::npos)
        << recent.out;
    EXPECT_NE(recent.out.find("key " + net::WriteNumber(*direct) + " from 127.0.0.31: "), std::string::npos)
        << recent.out;
    EXPECT_EQ(recent.out.find("127.0.0.99"), std::string::npos) << recent.out;
    EXPECT_EQ(recent.out.find("from 127.0.0.1:"), std::string::npos) << recent.out;
    const auto review = RunServiceTool({"--db", db, "review"});
    EXPECT_NE(review.out.find("from 127.0.0.30 key " + net::WriteNumber(*key) + ": score-ceiling; held\n"),
              std::string::npos)
        << review.out;
}

TEST_F(NginxProxyTest, BehindATcpProxyTheHeaderNamesThePlayerAndOnlyTrustedPeersAreServed) {
    ASSERT_TRUE(StartService(
        {"--downloads-per-address", "1", "--proxy-protocol-listen", "127.0.0.1:0", "--proxy-header-timeout", "1"}));
    const auto proxyPort = ProxyProtocolPort();
    ASSERT_NE(proxyPort, 0) << ReadWholeFile(dir.Path() / "service.log");
    StartTcpProxy(proxyPort);
    std::string status;
    EXPECT_TRUE(Download(front, "127.0.0.40", status)) << status;
    EXPECT_TRUE(Download(front, "127.0.0.41", status)) << status;
    EXPECT_FALSE(Download(front, "127.0.0.40", status));
    EXPECT_EQ(status, "HTTP/1.1 429 Too Many Requests");

    // Straight at the PROXY listener: a player with a header of their own making is closed, and
    // so is a trusted peer that sends no header in time.
    for (const auto& [peer, bytes] :
         {std::pair<std::string, std::string>{"127.0.0.42",
                                              "PROXY TCP4 127.0.0.41 127.0.0.1 1 80\r\n" + net::DownloadRequest("/")},
          {"127.0.0.1", ""}}) {
        const auto reply = Send(proxyPort, bytes, peer);
        EXPECT_TRUE(reply.connected) << peer;
        EXPECT_EQ(reply.bytes, "") << peer;
        EXPECT_FALSE(reply.timedOut) << peer;
    }
    EXPECT_EQ(WEXITSTATUS(service.Stop(SIGTERM)), 0);
    const auto log = ReadWholeFile(dir.Path() / "service.log");
    EXPECT_NE(log.find(" 127.0.0.41 GET /highscore2.php 200\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 127.0.0.40 GET /highscore2.php 429\n"), std::string::npos) << log;
}

} // namespace
} // namespace service::test
