/*
 * Builds a script by appending one step per call; each call returns the same object, so calls
 * chain and the order written is the order played. Fields a kind does not use stay empty or zero,
 * and nothing touches a socket until LoopbackServer plays the steps.
 */
#include "support/LoopbackServer.h"

namespace testsupport {

ConnectionScript& ConnectionScript::read(std::size_t bytes, std::chrono::milliseconds limit) {
    steps_.push_back({Kind::Read, {}, bytes, limit});
    return *this;
}

ConnectionScript& ConnectionScript::send(std::string bytes) {
    steps_.push_back({Kind::Send, std::move(bytes), 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::pause(std::chrono::milliseconds duration) {
    steps_.push_back({Kind::Pause, {}, 0, duration});
    return *this;
}

ConnectionScript& ConnectionScript::closeSending() {
    steps_.push_back({Kind::CloseSending, {}, 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::holdUntilReleased() {
    steps_.push_back({Kind::HoldUntilReleased, {}, 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::staySilent() {
    steps_.push_back({Kind::StaySilent, {}, 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::reset() {
    steps_.push_back({Kind::Reset, {}, 0, {}});
    return *this;
}

} // namespace testsupport
