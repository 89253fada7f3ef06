#include "service/board/Moderation.h"

#include "net/NumberText.h"
#include "net/WholeNumber.h"
#include "service/board/BoardMerge.h"

#include <cstdio>
#include <ctime>
#include <ostream>

namespace service {
namespace {

constexpr std::size_t kDefaultRecentSaves = 20;
// Each save is read into memory before it is printed.
constexpr std::size_t kMaxRecentSaves = 1000;

std::string TimeText(UnixTime time) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string EntryText(const net::ListEntry& entry) {
    std::string text = "\"";
    text += PrintableName(entry.name);
    text += "\" ";
    text += net::WriteNumber(entry.score);
    return text;
}

int ShowBoard(Highscores& board, std::ostream& out, std::ostream& err) {
    const auto rows = board.Board();
    if (!rows) {
        err << "cannot read the board\n";
        return 1;
    }
    for (std::size_t rank = 0; rank < rows->size(); ++rank) {
        out << rank + 1 << " " << EntryText((*rows)[rank].entry) << "\n";
    }
    return 0;
}

int Remove(const std::vector<std::string>& command, Highscores& board, std::ostream& out, std::ostream& err) {
    const auto rank = command.size() == 2 ? net::ParseWholeNumber<std::size_t>(command[1]) : std::nullopt;
    if (!rank || *rank == 0 || *rank > kBoardSize) {
        err << "usage: remove RANK (1 = top, up to " << kBoardSize << ")\n";
        return 2;
    }
    const auto removed = board.RemoveRank(*rank, static_cast<UnixTime>(std::time(nullptr)));
    if (!removed) {
        err << "could not remove rank " << *rank << "\n";
        return 1;
    }
    out << "removed rank " << *rank << ": " << EntryText(*removed) << "\n";
    return 0;
}

int Recent(const std::vector<std::string>& command, Highscores& board, std::ostream& out, std::ostream& err) {
    const auto count = command.size() == 2 ? net::ParseWholeNumber<std::size_t>(command[1])
                                           : std::optional<std::size_t>(kDefaultRecentSaves);
    if (command.size() > 2 || !count || *count == 0 || *count > kMaxRecentSaves) {
        err << "usage: recent-saves [N] (N from 1 to " << kMaxRecentSaves << ")\n";
        return 2;
    }
    const auto saves = board.RecentSaves(*count);
    if (!saves) {
        err << "cannot read the saves\n";
        return 1;
    }
    for (const auto& save : *saves) {
        out << TimeText(save.time) << " save " << save.id << " key " << save.key << " from " << save.client << ": "
            << save.added.size() << " added";
        for (const auto& entry : save.added) {
            out << " " << EntryText(entry);
        }
        out << "\n";
    }
    return 0;
}

} // namespace

std::string PrintableName(const std::string& name) {
    std::string out;
    for (const unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

int RunModeration(const std::vector<std::string>& command, Highscores& board, std::ostream& out, std::ostream& err) {
    if (command.empty()) {
        err << "no command\n";
        return 2;
    }
    if (command[0] == "board" && command.size() == 1) {
        return ShowBoard(board, out, err);
    }
    if (command[0] == "remove") {
        return Remove(command, board, out, err);
    }
    if (command[0] == "recent-saves") {
        return Recent(command, board, out, err);
    }
    err << "unknown command: " << command[0] << "\n";
    return 2;
}

} // namespace service
