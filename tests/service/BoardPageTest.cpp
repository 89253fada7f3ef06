#include "service/http/BoardPage.h"

#include <gtest/gtest.h>

namespace service {
namespace {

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

} // namespace
} // namespace service
