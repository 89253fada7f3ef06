#include "ServiceTestSupport.h"

#include "net/NumberText.h"
#include "net/Requests.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace service::test {
namespace {

const char* kChromium = "/usr/bin/chromium";

// What headless chromium makes of a page: the DOM after parsing, serialized. Bounded by timeout(1).
// With `scripted`, the page's scripts and what they fetch run to their end first (in virtual
// time, which moves on only once nothing is loading).
std::string DumpDom(const std::string& url, const std::filesystem::path& profile, bool scripted = false) {
    const std::string command = std::string("timeout 60 ") + kChromium +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync" +
                                (scripted ? " --virtual-time-budget=10000" : "") +
                                " --user-data-dir=" + profile.string() + " --dump-dom " + url + " 2>/dev/null";
    std::string dom;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            dom.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return dom;
}

TEST(BrowserPageTest, PersonSeesTheBoardWithNamesAsText) {
    if (!std::filesystem::exists(kChromium)) {
        GTEST_SKIP() << "chromium is not installed";
    }
    TempDir dir;
    const auto settings = TestSettings(dir.Path() / "h.sqlite");
    InProcessService service(settings);
    ASSERT_TRUE(service.Ok());
    const auto download = service.Router().Handle({"GET", "/highscore2.php?action=get", "127.0.0.1"});
    const auto issued = net::ParseHighscoreList(download.body);
    ASSERT_TRUE(issued);
    const auto upload = Swap(DefaultList(), {{"ABC", 0}, {"ABC", 1}}, {{"ACE", 31337}, {"<b>", 500}});
    const auto saved = service.Router().Handle({"GET",
                                                "/highscore2.php?action=save&key=" + net::WriteNumber(issued->key) +
                                                    "&scores=" + net::UploadScoreList(ToTable(upload)),
                                                "127.0.0.1"});
    ASSERT_EQ(saved.status, 200u) << saved.body;

    std::filesystem::create_directory(dir.Path() / "profile");
    const auto dom = DumpDom("http://127.0.0.1:" + std::to_string(service.Port()) + "/", dir.Path() / "profile");
    ASSERT_NE(dom.find("</html>"), std::string::npos) << "no page from chromium:\n" << dom;
    // Rank 1 is the top score, and the markup-like name is shown as text, not as a bold element.
    EXPECT_NE(dom.find("<td class=\"rank\">1</td><td class=\"name\">ACE</td><td class=\"score\">31337</td>"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<td class=\"rank\">2</td><td class=\"name\">&lt;b&gt;</td><td class=\"score\">500</td>"),
              std::string::npos)
        << dom;
    EXPECT_EQ(dom.find("<b>"), std::string::npos);
    EXPECT_NE(dom.find("<title>Highscores</title>"), std::string::npos);
}

// A page of another origin (another port) whose script reads /board.json, and, to show the
// browser does hold scripts to their origin, the directory document, which allows no other.
std::string OtherOriginPage(std::uint16_t servicePort) {
    const std::string base = "http://127.0.0.1:" + std::to_string(servicePort);
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Elsewhere</title></head><body>
<p id="list">waiting</p><p id="directory">waiting</p>
<script>
const show = (id, text) => { document.getElementById(id).textContent = text; };
fetch(")" + base +
           R"(/board.json")
  .then(r => r.json())
  .then(j => show("list", "top " + j.board[0].name + " " + j.board[0].score + " of " + j.board.length))
  .catch(e => show("list", "refused " + e));
fetch(")" + base +
           R"(/trevanik/server2.html")
  .then(r => r.text())
  .then(() => show("directory", "read"))
  .catch(() => show("directory", "blocked"));
</script>
</body></html>
)";
}

TEST(BrowserPageTest, AScriptOfAnotherOriginReadsTheBoardAsJson) {
    if (!std::filesystem::exists(kChromium)) {
        GTEST_SKIP() << "chromium is not installed";
    }
    TempDir dir;
    InProcessService service(TestSettings(dir.Path() / "h.sqlite"));
    ASSERT_TRUE(service.Ok());
    const auto issued = service.Board().IssueList("127.0.0.1", 1'700'000'000, Keys({7}));
    ASSERT_TRUE(issued);
    ASSERT_EQ(service.Board()
                  .ApplySave(7, Played(issued->board->entries, {{"\xE9T", 31337}}), "127.0.0.1", 1'700'000'000)
                  .added.size(),
              1u);

    // The other origin: a server of its own on another port, handing out the page above.
    std::string error;
    const auto listener = BindListener("127.0.0.1", 0, error);
    ASSERT_TRUE(listener) << error;
    const auto otherPort = ListeningPort(*listener);
    const auto page = OtherOriginPage(service.Port());
    HttpServerOptions options;
    options.logRequests = false;
    HttpServer other;
    ASSERT_TRUE(other.Start(
        *listener,
        [&page](const HttpRequest&, Reply reply) {
            reply(HttpResponse{200, "text/html; charset=utf-8", page, {}});
        },
        options, error))
        << error;

    std::filesystem::create_directory(dir.Path() / "profile");
    const auto dom = DumpDom("http://127.0.0.1:" + std::to_string(otherPort) + "/", dir.Path() / "profile", true);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << "no page from chromium:\n" << dom;
    // The name's byte 0xE9 reaches the script as the character \u00e9.
    EXPECT_NE(dom.find("<p id=\"list\">top \xC3\xA9T 31337 of 100</p>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<p id=\"directory\">blocked</p>"), std::string::npos) << dom;
    other.Stop();
}

} // namespace
} // namespace service::test
