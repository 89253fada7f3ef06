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
std::string DumpDom(const std::string& url, const std::filesystem::path& profile) {
    const std::string command = std::string("timeout 60 ") + kChromium +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --user-data-dir=" +
                                profile.string() + " --dump-dom " + url + " 2>/dev/null";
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

} // namespace
} // namespace service::test
