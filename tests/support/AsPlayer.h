#pragma once

#include <functional>

namespace testsupport {

// Runs `body` in a child process that, when the tests run as root, first becomes the
// unprivileged user "nobody": permission bits then bind it as they bind a player, whoever runs
// the tests. Expectations inside `body` print as usual; the result is true when the child ran
// to the end without a failed one.
bool RunAsPlayer(const std::function<void()>& body);

} // namespace testsupport
