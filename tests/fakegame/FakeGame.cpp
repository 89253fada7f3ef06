// Stands in for the game in the window tests: changes "data" in the working folder as
// FAKE_GAME_ACTION says, then exits.
#include "scores/HighscoreFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

using namespace scores;

namespace {

bool Change(void (*edit)(HighscoreTable&))
{
    HighscoreTable table = LoadHighscoreFileOrDefault(kHighscoreFileName);
    edit(table);
    return SaveHighscoreFile(kHighscoreFileName, table);
}

bool Act(std::string_view action)
{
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
    if (action == "write-default") {
        return SaveHighscoreFile(kHighscoreFileName, DefaultHighscoreTable());
    }
    std::fprintf(stderr, "fake_vornask: unknown FAKE_GAME_ACTION '%.*s'\n", static_cast<int>(action.size()),
                 action.data());
    return false;
}

} // namespace

int main()
{
    const char* action = std::getenv("FAKE_GAME_ACTION");
    return Act(action != nullptr ? action : "none") ? 0 : 1;
}
