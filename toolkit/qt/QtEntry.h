#pragma once

#include <functional>

namespace tk {

// Runs `body` with the Qt window backend as the current toolkit: creates the application
// object from the program's name alone (no option reaches Qt), installs the toolkit, and
// removes both afterwards.
// Returns what `body` returns.
int RunWithQtToolkit(int argc, char** argv, const std::function<int()>& body);

} // namespace tk
