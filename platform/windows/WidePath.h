#pragma once

#include <string>

namespace platform {

// A file name from the launcher's 8-bit texts, as the full path of that file in the working
// folder (a name that is already a full path stays as it is); empty when it cannot be made.
std::wstring FullPathInWorkingFolder(const std::string& name);

} // namespace platform
