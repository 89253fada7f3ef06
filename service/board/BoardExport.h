#pragma once

#include "service/board/Highscores.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace service {

// `export --format json|csv [--what board|saves]`: writes the board (rank, name, score, arrival
// time) or the kept save records to `out`, problems to `err`. Names as NameAsText gives them.
// Returns the exit code: 0 written, 1 the database failed, 2 misused.
int RunExport(const std::vector<std::string>& command, Highscores& board, std::ostream& out, std::ostream& err);

// One CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line break,
// its quotes doubled.
std::string CsvField(const std::string& text);

} // namespace service
