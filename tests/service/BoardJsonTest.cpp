// GET /board.json: the board as JSON for any web page, from the page's cache and under the
// page's limit.
#include "RawClient.h"
#include "RouterFixture.h"
#include "ServiceProcess.h"

#include "service/board/BoardJson.h"

#include <gtest/gtest.h>

#include <fstream>

namespace service::test {
namespace {

using namespace std::chrono_literals;

TEST_F(RouterTest, BoardJsonListsTheBoardWithArrivalTimesAndAnEtag) {
    const auto once = Swap(DefaultList(), {{"ABC", 0}}, {{"\xE9\x01\"", 4321}});
    ASSERT_EQ(Save(Download(), once), 200u);
    const auto first = Get("/board.json");
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(first.contentType, "application/json");
    EXPECT_EQ(HeaderOf(first, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(HeaderOf(first, "X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(
        first.body.starts_with(R"({"board":[{"rank":1,"name":"é\u0001\"","score":4321,"time":"2023-11-14T22:13:20Z"},)"
                               R"({"rank":2,"name":"ABC","score":99,"time":null},)"))
        << first.body;
    // Reading the JSON back must give the stored bytes again, with é as the single byte E9.
    const auto read = ReadBoardJson(first.body);
    ASSERT_TRUE(read.error.empty()) << read.error;
    ASSERT_EQ(read.rows.size(), 100u);
    EXPECT_EQ(read.rows[0].entry, (net::ListEntry{"\xE9\x01\"", 4321}));
    // The saved row carries the time of the fixture's clock; rows of the default list have no
    // arrival time and show null above.
    EXPECT_EQ(read.rows[0].origin.time, wall);

    const auto etag = HeaderOf(first, "ETag");
    ASSERT_FALSE(etag.empty());
    const auto reload = router->Handle({"GET", "/board.json", "10.0.0.1", etag});
    EXPECT_EQ(reload.status, 304u);
    EXPECT_TRUE(reload.body.empty());
    EXPECT_EQ(HeaderOf(reload, "Access-Control-Allow-Origin"), "*");
    // The page's validator is not the list's: each names its own bytes.
    const auto pageEtag = HeaderOf(Get("/"), "ETag");
    EXPECT_NE(pageEtag, etag);
    // The page's tag does not match this resource, so the answer is the full 200 and not a 304.
    EXPECT_EQ(router->Handle({"GET", "/board.json", "10.0.0.1", pageEtag}).status, 200u);
    EXPECT_EQ(router->Handle({"HEAD", "/board.json", "10.0.0.1", etag}).status, 304u);

    // Another save: a new list under a new validator, once the board is read again.
    ASSERT_EQ(Save(Download(), Swap(once, {{"ABC", 1}}, {{"TOP", 9999}})), 200u);
    EXPECT_EQ(router->Handle({"GET", "/board.json", "10.0.0.1", etag}).status, 304u); // within the second
    // A second on the fixture's clock ends the life of the cached board, so the next request sees
    // the save.
    monotonic += 1s;
    const auto changed = router->Handle({"GET", "/board.json", "10.0.0.1", etag});
    ASSERT_EQ(changed.status, 200u);
    EXPECT_NE(HeaderOf(changed, "ETag"), etag);
    EXPECT_NE(changed.body.find(R"({"rank":1,"name":"TOP","score":9999,)"), std::string::npos) << changed.body;
}

TEST_F(RouterTest, BoardJsonAndThePageShareOneLimitPerAddress) {
    settings.pagesPerAddress.perMinute = 3;
    // The router is built again so that it works with the limit just set.
    MakeRouter();
    EXPECT_EQ(Get("/").status, 200u);
    EXPECT_EQ(Get("/board.json").status, 200u);
    // A HEAD request counts like a GET: with the page and the JSON before it, the three allowed
    // are used up.
    EXPECT_EQ(router->Handle({"HEAD", "/board.json", "10.0.0.1"}).status, 200u);
    const auto refused = Get("/board.json");
    EXPECT_EQ(refused.status, 429u);
    // A script of another origin is told it was refused, not handed a network error.
    EXPECT_EQ(HeaderOf(refused, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(Get("/").status, 429u);
    EXPECT_EQ(Get("/board.json", "10.0.0.2").status, 200u);
    EXPECT_EQ(Get("/trevanik/server2.html").status, 200u); // the directory has a limit of its own
    // Three per minute is one every 20 seconds, so exactly one request is available again.
    monotonic += 20s;
    EXPECT_EQ(Get("/board.json").status, 200u);
}

TEST_F(InProcessServiceTest, BoardJsonOnTheWireIsJsonThatPythonReads) {
    Start();
    const auto get =
        RawExchange(service->Port(), "GET /board.json HTTP/1.1\r\nHost: t\r\nOrigin: http://elsewhere.example\r\n"
                                     "Connection: close\r\n\r\n");
    ASSERT_TRUE(get.bytes.starts_with("HTTP/1.1 200 ")) << get.bytes;
    const auto head = HeadOf(get.bytes);
    EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << head;
    const auto file = dir.Path() / "board.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(file, std::ios::binary) << BodyOf(get.bytes);
    const auto tool = RunProgram("/usr/bin/python3", {"-m", "json.tool", file.string()}, 20s);
    EXPECT_EQ(tool.exitCode, 0) << tool.out;
    // json.tool prints a space after the colon, so this text comes from its output; rank 100 shows
    // that the last row was read.
    EXPECT_NE(tool.out.find("\"rank\": 100,"), std::string::npos) << tool.out;

    const auto headOnly =
        RawExchange(service->Port(), "HEAD /board.json HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(headOnly.bytes.starts_with("HTTP/1.1 200 ")) << headOnly.bytes;
    // HEAD must bring the headers, ETag included, but no body.
    EXPECT_EQ(BodyOf(headOnly.bytes), "");
    EXPECT_NE(headOnly.bytes.find("\r\nETag: "), std::string::npos);
}

} // namespace
} // namespace service::test
