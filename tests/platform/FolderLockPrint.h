#pragma once

#include "platform/FolderLock.h"

#include <ostream>

namespace platform {

// Failed expectations name the state rather than its number.
inline void PrintTo(FolderLock::State state, std::ostream* out) {
    switch (state) {
    case FolderLock::State::Held:
        *out << "Held";
        return;
    case FolderLock::State::HeldByAnother:
        *out << "HeldByAnother";
        return;
    case FolderLock::State::Unavailable:
        *out << "Unavailable";
        return;
    }
    *out << "State(" << static_cast<int>(state) << ")";
}

} // namespace platform
