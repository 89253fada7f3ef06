// Stands in for the game in the window tests: changes "data" in the working folder as
// FAKE_GAME_ACTION says, then exits.
#include "scores/HighscoreFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

using namespace scores;

namespace {

template <class Edit> bool Change(Edit edit) {
    HighscoreTable table = LoadHighscoreFileOrDefault(kHighscoreFileName);
    edit(table);
    return SaveHighscoreFile(kHighscoreFileName, table);
}

bool Act(std::string_view action) {
    if (action == "none") {
        return true;
    }
    if (action == "raise-top") {
        return Change([](HighscoreTable& t) { t[99].Score += 1000; });
    }
    if (action == "rename") {
        return Change([](HighscoreTable& t) { t[5].Letter1 = 'R', t[5].Letter2 = 'E', t[5].Letter3 = 'N'; });
    }
    if (action == "swap") {
        return Change([](HighscoreTable& t) { std::swap(t[10], t[11]); });
    }
    if (action == "delete") {
        return std::remove(kHighscoreFileName) == 0 || errno == ENOENT;
    }
    // "set-top=N": a game whose best result N lands in the top place.
    if (action.rfind("set-top=", 0) == 0) {
        const auto top = static_cast<std::int32_t>(std::stol(std::string(action.substr(8))));
        return Change([top](HighscoreTable& t) { t[99].Score = top; });
    }
    if (action == "write-default") {
        return SaveHighscoreFile(kHighscoreFileName, DefaultHighscoreTable());
    }
    std::fprintf(stderr, "fake_vornask: unknown FAKE_GAME_ACTION '%.*s'\n", static_cast<int>(action.size()),
                 action.data());
    return false;
}

} // namespace

int main() {
    const char* action = std::getenv("FAKE_GAME_ACTION");
    return Act(action != nullptr ? action : "none") ? 0 : 1;
}
