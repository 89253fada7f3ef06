#pragma once

#include "ServiceTestSupport.h"

#include "net/HighscoreList.h"
#include "net/NumberText.h"
#include "net/Requests.h"
#include "service/board/KeyGenerator.h"

#include <gtest/gtest.h>

namespace service::test {

// A router on a fresh database with clocks the test moves by hand.
class RouterTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<Highscores> board;
    ServiceSettings settings = TestSettings(dir.Path() / "h.sqlite");
    UnixTime wall = 1'700'000'000;
    RateLimiter::Clock::time_point monotonic{};
    KeySource keys = &RandomKey;
    std::unique_ptr<RequestRouter> router;

    void SetUp() override { MakeRouter(); }

    // A router and a board under the settings as the test left them.
    void MakeRouter() {
        router.reset();
        board.reset();
        board = OpenSqliteBoard(settings.database, settings.board);
        ASSERT_TRUE(board);
        router = std::make_unique<RequestRouter>(settings, 8080, *board, keys,
                                                 RouterClocks{[this] { return wall; }, [this] { return monotonic; }});
    }

    HttpResponse Get(const std::string& target, const std::string& client = "10.0.0.1") {
        return router->Handle({"GET", target, client});
    }

    std::int32_t Download(const std::string& client = "10.0.0.1") {
        const auto answer = Get("/highscore2.php?action=get", client);
        EXPECT_EQ(answer.status, 200u);
        const auto list = net::ParseHighscoreList(answer.body);
        return list ? list->key : 0;
    }

    unsigned Save(std::int32_t key, const Entries& list, const std::string& client = "10.0.0.1") {
        return Get("/highscore2.php?action=save&key=" + net::WriteNumber(key) +
                       "&scores=" + net::UploadScoreList(ToTable(list)),
                   client)
            .status;
    }
};

// The value of header field `name` in `answer`; empty when it has none.
inline std::string HeaderOf(const HttpResponse& answer, const std::string& name) {
    for (const auto& [field, value] : answer.headers) {
        if (field == name) {
            return value;
        }
    }
    return {};
}

} // namespace service::test
