#pragma once

#include "service/board/Highscores.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace service {

// `import FILE`: loads a board that `export --format json` wrote (from either kind of
// database) into an empty one, keeping ranks, names' bytes, scores and arrival times. Returns
// the exit code: 0 loaded, 1 refused or failed, 2 misused.
int RunImport(const std::vector<std::string>& command, Highscores& board, UnixTime now, std::ostream& out,
              std::ostream& err);

} // namespace service
