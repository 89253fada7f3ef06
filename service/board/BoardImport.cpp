/*
 * Loads an exported board from a file into the database, each step running only when the one
 * before it succeeded. It checks the arguments, reads the file up to a size cap, has ReadBoardJson
 * parse and validate the text, then hands the rows to Highscores::Import, which may still refuse
 * them. Only a finished import writes to `out`.
 */
#include "service/board/BoardImport.h"

#include "service/board/BoardJson.h"

#include <fstream>
#include <iterator>
#include <ostream>

namespace service {
namespace {

// A board of 100 rows takes about 7 KiB; anything far larger is not an export.
constexpr std::size_t kMaxImportBytes = 1 << 20;

} // namespace

int RunImport(const std::vector<std::string>& command, Highscores& board, UnixTime now, std::ostream& out,
              std::ostream& err) {
    if (command.size() != 2 || command[1].starts_with("--")) {
        err << "usage: import FILE (a board written by export --format json)\n";
        return 2;
    }
    const auto& path = command[1];
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << "cannot import: " << path << " cannot be opened\n";
        return 1;
    }
    std::string text;
    char buffer[65536];
    // The last block usually comes up short, which fails the stream, so gcount lets its bytes
    // through; the read after it yields 0 and ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxImportBytes) {
            err << "cannot import: " << path << " is larger than 1 MiB, not a board export\n";
            return 1;
        }
    }
    const auto read = ReadBoardJson(text);
    if (!read.error.empty()) {
        err << "cannot import " << path << ": " << read.error << "\n";
        return 1;
    }
    const auto outcome = board.Import(read.rows, now);
    if (!outcome) {
        err << "cannot import: the database did not answer\n";
        return 1;
    }
    // A filled outcome means the database answered, which can still be a refusal.
    if (!outcome->imported) {
        err << "import refused: " << outcome->refusal << "\n";
        return 1;
    }
    out << "imported " << read.rows.size() << " rows from " << path << "\n";
    return 0;
}

} // namespace service
