// Stands in for the game in the window tests: changes "data" in the working folder as
// FAKE_GAME_ACTION says, then exits.
#include "game/ScoreInsertion.h"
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

// A game's result under the top row's name, placed as the game places it: above the rows it
// beats, the lowest row out. No row the game did not make changes.
bool Result(std::int32_t score) {
    return Change([score](HighscoreTable& t) {
        std::string name;
        for (const std::int32_t letter : {t[99].Letter1, t[99].Letter2, t[99].Letter3}) {
            if (letter == 0) {
                break;
            }
            name.push_back(static_cast<char>(letter));
        }
        vornask::InsertHighscore(t, score, name);
    });
}

bool Act(std::string_view action) {
    if (action == "none") {
        return true;
    }
    if (action == "raise-top") {
        return Result(LoadHighscoreFileOrDefault(kHighscoreFileName)[99].Score + 1000);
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
        return Result(static_cast<std::int32_t>(std::stol(std::string(action.substr(8)))));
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
