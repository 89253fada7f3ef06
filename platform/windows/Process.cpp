#include "platform/Process.h"

#include "platform/windows/WidePath.h"

#include <windows.h>

namespace platform {

bool RunProgramAndWait(const std::string& programName) {
    if (programName.empty()) {
        return false;
    }
    // A full path as the application name: CreateProcess then never searches for the program.
    const std::wstring path = FullPathInWorkingFolder(programName);
    if (path.empty()) {
        return false;
    }
    // Empty and writable (CreateProcessW may write to it): the game gets no arguments, not even
    // its own name.
    wchar_t commandLine[1] = {L'\0'};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    return true;
}

} // namespace platform
