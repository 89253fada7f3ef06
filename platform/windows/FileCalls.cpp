/*
 * Hands out the file calls in use through one replaceable pointer.
 */
#include "platform/windows/FileCalls.h"

namespace platform::windows {
namespace {
FileCalls g_systemCalls;
FileCalls* g_current = &g_systemCalls;
} // namespace

FileCalls& CurrentFileCalls() {
    return *g_current;
}

void SetFileCalls(FileCalls* calls) {
    // Null selects the system's calls; any other object is not owned and must outlive its use.
    g_current = calls != nullptr ? calls : &g_systemCalls;
}

} // namespace platform::windows
