#pragma once

#include <string>

namespace platform {

// Starts `programName` from the working folder (never from the search path), with no
// arguments beyond its own name, inheriting environment and working folder, and waits
// for it without a time limit. Returns false when it could not be started.
bool RunProgramAndWait(const std::string& programName);

} // namespace platform
