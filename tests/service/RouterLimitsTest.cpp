// Rate limits that hold back floods without locking out anyone else.
#include "RouterFixture.h"

#include <gtest/gtest.h>

namespace service::test {
namespace {

using namespace std::chrono_literals;

TEST_F(RouterTest, AGuessedKeyCostsItsAddressOnlyNotTheKey) {
    settings.board.savesPerKeyPerMinute = 1;
    settings.savesPerAddress.perMinute = 3;
    constexpr std::int32_t kLater = 424242;
    keys = Keys({kLater});
    MakeRouter();
    const auto list = DefaultList();
    // Someone guesses the number before it is handed out, from several addresses.
    for (const auto* guesser : {"10.0.0.66", "10.0.0.67"}) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Save(kLater, list, guesser), 403u) << guesser;
        }
        EXPECT_EQ(Save(kLater, list, guesser), 429u) << guesser; // the address is spent
    }
    // Then a player gets the key: its one save a minute is still all there.
    ASSERT_EQ(Download("10.0.0.1"), kLater);
    EXPECT_EQ(Save(kLater, list, "10.0.0.1"), 200u);
    EXPECT_EQ(Save(kLater, list, "10.0.0.1"), 429u); // now the key is spent
}

TEST_F(RouterTest, IPv6ClientsAreLimitedPerSlash64) {
    settings.downloadsPerAddress.perMinute = 2;
    MakeRouter();
    EXPECT_EQ(Get("/highscore2.php?action=get", "2001:db8:1:2::1").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get", "2001:db8:1:2::ffff").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get", "2001:db8:1:2:abcd::9").status, 429u); // the same /64
    EXPECT_EQ(Get("/highscore2.php?action=get", "2001:db8:1:3::1").status, 200u);
    // An IPv4 client seen through an IPv6 socket counts as itself.
    EXPECT_EQ(Get("/highscore2.php?action=get", "10.0.0.5").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get", "::ffff:10.0.0.5").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get", "10.0.0.5").status, 429u);
}

TEST_F(RouterTest, PageAndDirectoryAreLimitedPerAddressEachOnItsOwn) {
    settings.pagesPerAddress.perMinute = 3;
    MakeRouter();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Get("/").status, 200u);
    }
    EXPECT_EQ(Get("/index.html").status, 429u);
    EXPECT_EQ(router->Handle({"HEAD", "/", "10.0.0.1"}).status, 429u); // HEAD counts as well
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Get("/trevanik/server2.html").status, 200u);
    }
    EXPECT_EQ(Get("/trevanik/server2.html").status, 429u);
    EXPECT_EQ(Get("/", "10.0.0.2").status, 200u);
    EXPECT_EQ(Get("/highscore2.php?action=get").status, 200u); // the launcher's list is not held back
    monotonic += 20s;
    EXPECT_EQ(Get("/").status, 200u);
}

TEST_F(RouterTest, AReloadOfTheSamePageGetsNotModified) {
    const auto first = Get("/");
    ASSERT_EQ(first.status, 200u);
    const auto etag = HeaderOf(first, "ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(HeaderOf(first, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderOf(first, "Referrer-Policy"), "no-referrer");
    EXPECT_TRUE(HeaderOf(first, "Content-Security-Policy").starts_with("default-src 'none';"));
    // Nothing to load, nothing to run, no form, no frame around it: each part matters.
    EXPECT_EQ(HeaderOf(first, "Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
              "frame-ancestors 'none'");
    for (const auto& ifNoneMatch : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        const auto reload = router->Handle({"GET", "/", "10.0.0.1", ifNoneMatch});
        EXPECT_EQ(reload.status, 304u) << ifNoneMatch;
        EXPECT_TRUE(reload.body.empty());
        EXPECT_EQ(HeaderOf(reload, "ETag"), etag);
    }
    EXPECT_EQ(router->Handle({"GET", "/", "10.0.0.1", "\"other\""}).status, 200u);

    // A save changes the board: the page is made anew under another validator.
    ASSERT_EQ(Save(Download(), Swap(DefaultList(), {{"ABC", 0}}, {{"NEW", 4321}})), 200u);
    monotonic += 1s;
    const auto changed = router->Handle({"GET", "/", "10.0.0.1", etag});
    ASSERT_EQ(changed.status, 200u);
    EXPECT_NE(HeaderOf(changed, "ETag"), etag);
    EXPECT_NE(changed.body.find(">NEW</td>"), std::string::npos);
}

TEST_F(RouterTest, ThePageShowsAChangeMadeBesideTheServiceWithinASecond) {
    ASSERT_EQ(Save(Download(), Swap(DefaultList(), {{"ABC", 0}}, {{"CHT", 99999}})), 200u);
    EXPECT_NE(Get("/").body.find(">CHT</td>"), std::string::npos);
    auto moderator = OpenSqliteBoard(settings.database);
    ASSERT_TRUE(moderator);
    ASSERT_TRUE(moderator->RemoveRank(1, wall));
    EXPECT_NE(Get("/").body.find(">CHT</td>"), std::string::npos); // the page of a moment ago
    monotonic += 1s;
    EXPECT_EQ(Get("/").body.find(">CHT</td>"), std::string::npos);
}

} // namespace
} // namespace service::test
