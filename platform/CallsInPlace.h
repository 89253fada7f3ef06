#pragma once

namespace platform {

// The system calls a sequence makes, as an object tests can put another in place of: to watch
// the order of the calls or to make one fail. Everything else gets the system's own.
template <class Calls> class CallsInPlace {
public:
    static Calls& Current() { return *current_; }
    // nullptr puts the system's own calls back.
    static void Set(Calls* calls) { current_ = calls != nullptr ? calls : &system_; }

private:
    static inline Calls system_;
    static inline Calls* current_ = &system_;
};

} // namespace platform
