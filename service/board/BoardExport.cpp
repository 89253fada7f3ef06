/*
 * Writes the board or the kept saves to a stream as JSON or CSV, for the export command. RunExport
 * checks the options, reads the rows through Highscores and picks the writer; nothing is written
 * to the output before the read has succeeded. Messages go to the separate error stream, so they
 * do not mix with exported data. The result is an exit code: 0 for success, 1 when reading or
 * writing failed, 2 for wrong usage.
 */
#include "service/board/BoardExport.h"

#include "net/NumberText.h"
#include "service/board/BoardJson.h"
#include "service/board/NameText.h"
#include "service/board/TimeText.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace service {
namespace {

using Json = nlohmann::ordered_json;

// Every kept save: they are pruned after --save-retention, so this stays bounded.
constexpr std::size_t kAllSaves = std::size_t{1} << 40;

// A time of 0 stands for no known time and gives an empty field instead of a date in 1970.
std::string TimeField(UnixTime time) {
    return time != 0 ? TimeText(time) : std::string();
}

// The rank is not stored in the rows but counted from their order, so they have to arrive best
// first.
void BoardCsv(const std::vector<TrackedRow>& rows, std::ostream& out) {
    out << "rank,name,score,time\r\n";
    std::size_t rank = 0;
    for (const auto& row : rows) {
        out << ++rank << "," << CsvField(NameAsText(row.entry.name)) << "," << net::WriteNumber(row.entry.score) << ","
            << TimeField(row.origin.time) << "\r\n";
    }
}

// Oldest first, as they came.
void SavesJson(const std::vector<SaveRecord>& newestFirst, std::ostream& out) {
    Json saves = Json::array();
    for (auto save = newestFirst.rbegin(); save != newestFirst.rend(); ++save) {
        Json added = Json::array();
        for (const auto& entry : save->added) {
            added.push_back(Json{{"name", NameAsText(entry.name)}, {"score", entry.score}});
        }
        saves.push_back(Json{{"save", save->id},
                             {"key", save->key},
                             {"client", save->client},
                             {"time", TimeText(save->time)},
                             {"added", std::move(added)}});
    }
    out << Json{{"saves", std::move(saves)}}.dump() << "\n";
}

// One line per row a save added; a save that added none has one line with no name and score.
void SavesCsv(const std::vector<SaveRecord>& newestFirst, std::ostream& out) {
    out << "save,key,client,time,name,score\r\n";
    for (auto save = newestFirst.rbegin(); save != newestFirst.rend(); ++save) {
        // The columns a save's lines share. It ends in a comma, so name and score can follow
        // directly.
        const std::string head = std::to_string(save->id) + "," + net::WriteNumber(save->key) + "," +
                                 CsvField(save->client) + "," + TimeText(save->time) + ",";
        if (save->added.empty()) {
            // Together with the comma that ends head, this leaves name and score blank and keeps
            // the line at six columns.
            out << head << ",\r\n";
        }
        for (const auto& entry : save->added) {
            out << head << CsvField(NameAsText(entry.name)) << "," << net::WriteNumber(entry.score) << "\r\n";
        }
    }
}

} // namespace

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// A"B becomes "A""B", while AB stays as it is.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

int RunExport(const std::vector<std::string>& command, Highscores& board, std::ostream& out, std::ostream& err) {
    std::string format;
    std::string what = "board";
    bool ok = true;
    // Element 0 is the command's own name; options follow in pairs of name and value. An unknown
    // option, or one at the end without a value, fails the check below. If an option is repeated,
    // the last value counts.
    for (std::size_t i = 1; i < command.size(); i += 2) {
        const bool valued = i + 1 < command.size();
        if (valued && command[i] == "--format") {
            format = command[i + 1];
        } else if (valued && command[i] == "--what") {
            what = command[i + 1];
        } else {
            ok = false;
        }
    }
    // The format starts out empty, so leaving out --format ends here, while --what falls back to
    // the board.
    if (!ok || (format != "json" && format != "csv") || (what != "board" && what != "saves")) {
        err << "usage: export --format json|csv [--what board|saves]\n";
        return 2;
    }
    if (what == "board") {
        const auto rows = board.TrackedBoard();
        if (!rows) {
            err << "cannot export: the database did not answer\n";
            return 1;
        }
        if (format == "json") {
            out << WriteBoardJson(*rows);
        } else {
            BoardCsv(*rows, out);
        }
    } else {
        const auto saves = board.RecentSaves(kAllSaves);
        if (!saves) {
            err << "cannot export: the database did not answer\n";
            return 1;
        }
        format == "json" ? SavesJson(*saves, out) : SavesCsv(*saves, out);
    }
    // Buffered output may fail only when it is flushed, for instance on a full disk, so the stream
    // is checked after that.
    out.flush();
    if (!out) {
        err << "cannot export: writing the output failed\n";
        return 1;
    }
    return 0;
}

} // namespace service
