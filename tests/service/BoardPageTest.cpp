#include "service/http/BoardPage.h"
#include "service/http/BoardPageCache.h"

#include <gtest/gtest.h>

namespace service {
namespace {

// A board of one row, as the storage reads it.
std::vector<TrackedRow> OneRow(std::int64_t id, const net::ListEntry& entry) {
    TrackedRow row;
    row.id = id;
    row.entry = entry;
    return {row};
}

TEST(BoardPageTest, EscapesMarkupAndReadsBytesAsLatin1) {
    EXPECT_EQ(HtmlText("<b>"), "&lt;b&gt;");
    EXPECT_EQ(HtmlText("&\"'"), "&amp;&quot;&#39;");
    EXPECT_EQ(HtmlText("\xE9"), "\xC3\xA9");       // é
    EXPECT_EQ(HtmlText("\xFF"), "\xC3\xBF");       // ÿ
    EXPECT_EQ(HtmlText("A\x01"), "A\xEF\xBF\xBD"); // no control bytes in the page
    EXPECT_EQ(HtmlText("\x85"), "\xEF\xBF\xBD");
}

TEST(BoardPageTest, ListsRanksFromTheTop) {
    const std::vector<BoardEntry> board{{1, {"TOP", 900}}, {2, {"<i>", 5}}};
    const auto page = RenderBoardPage(board, "Hi & welcome");
    EXPECT_NE(page.find("<td class=\"rank\">1</td><td class=\"name\">TOP</td><td class=\"score\">900</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"rank\">2</td><td class=\"name\">&lt;i&gt;</td>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_NE(page.find("Hi &amp; welcome"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST(BoardPageCacheTest, RequestsReadTheBoardAtMostOnceASecond) {
    using namespace std::chrono_literals;
    BoardPageCache cache("motd");
    const BoardPageCache::Clock::time_point t0{};
    const auto rows = OneRow(1, {"TOP", 900});
    // A request every 50 ms for 5 s, the board read at once whenever a request is told to.
    std::vector<BoardPageCache::Clock::duration> reads;
    for (auto at = 0ms; at < 5s; at += 50ms) {
        bool read = false;
        const auto page = cache.Current(t0 + at, read);
        if (read) {
            reads.push_back(at);
            cache.Update(rows, t0 + at);
        } else {
            ASSERT_TRUE(page);
        }
    }
    const std::vector<BoardPageCache::Clock::duration> expected{0s, 1s, 2s, 3s, 4s};
    EXPECT_EQ(reads, expected);
}

TEST(BoardPageCacheTest, OneReadAtATimeAndAFailedReadKeepsThePage) {
    using namespace std::chrono_literals;
    BoardPageCache cache("");
    const BoardPageCache::Clock::time_point t0{};
    bool read = false;
    EXPECT_FALSE(cache.Current(t0, read));
    EXPECT_TRUE(read);
    const auto first = cache.Update(OneRow(1, {"A", 1}), t0);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.Current(t0 + 2s, read), first);
    EXPECT_TRUE(read);
    // While that read is out, later requests are served the page they have and read nothing.
    EXPECT_EQ(cache.Current(t0 + 3s, read), first);
    EXPECT_FALSE(read);
    EXPECT_EQ(cache.Update(std::nullopt, t0 + 2s), first);
    // The failed read was no read: the next request tries again.
    cache.Current(t0 + 3s, read);
    EXPECT_TRUE(read);
    const auto second = cache.Update(OneRow(2, {"B", 2}), t0 + 3s);
    EXPECT_NE(second, first);
    EXPECT_NE(second->html.find(">B</td>"), std::string::npos);
    EXPECT_NE(second->etag, first->etag);
    // The list is made with the page, from the same read.
    EXPECT_EQ(second->json, R"({"board":[{"rank":1,"name":"B","score":2,"time":null}]})"
                            "\n");
    EXPECT_NE(second->jsonEtag, first->jsonEtag);
}

} // namespace
} // namespace service
