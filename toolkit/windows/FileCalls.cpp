/*
 * Holds the file calls in use, which can be swapped at run time.
 */
#include "toolkit/windows/FileCalls.h"

namespace tk::windows {
namespace {
FileCalls g_systemCalls;
FileCalls* g_current = &g_systemCalls;
} // namespace

FileCalls& CurrentFileCalls() {
    return *g_current;
}

void SetFileCalls(FileCalls* calls) {
    // The replacement is not owned, so it must outlive its use here; nullptr restores the built-in
    // calls.
    g_current = calls != nullptr ? calls : &g_systemCalls;
}

} // namespace tk::windows
