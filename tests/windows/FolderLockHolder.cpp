// Holds a folder's lock in a process of its own for the folder lock tests:
//   folder_lock_holder FOLDER REPORT
// takes the lock of FOLDER, writes what it got ("Held", "HeldByAnother", "Unavailable") to the
// file REPORT, which appears whole, and keeps the lock until it is ended (a minute at most).
#include "platform/FolderLock.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    const platform::FolderLock lock = platform::FolderLock::Acquire(argv[1]);
    const std::wstring report = argv[2];
    const std::wstring part = report + L".part";
    {
        std::ofstream out{std::filesystem::path(part)};
        switch (lock.GetState()) {
        case platform::FolderLock::State::Held:
            out << "Held";
            break;
        case platform::FolderLock::State::HeldByAnother:
            out << "HeldByAnother";
            break;
        case platform::FolderLock::State::Unavailable:
            out << "Unavailable";
            break;
        }
    }
    if (!::MoveFileW(part.c_str(), report.c_str()))
        return 1;
    ::Sleep(60 * 1000);
    return 0;
}
