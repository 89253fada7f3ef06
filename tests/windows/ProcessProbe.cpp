// Stands in for the game in the process tests: after a pause (so a caller that does not wait
// finds nothing), writes "ran" in its working folder holding its command line as it got it and
// the variable LAUNCHER_TEST_MARK it inherited, separated by '|'.
#include <windows.h>

#include <fstream>
#include <string>

int main() {
    ::Sleep(300);
    wchar_t mark[64] = {};
    ::GetEnvironmentVariableW(L"LAUNCHER_TEST_MARK", mark, 64);
    std::wofstream out(L"ran.part");
    out << ::GetCommandLineW() << L'|' << mark;
    out.close();
    return ::MoveFileW(L"ran.part", L"ran") ? 0 : 1;
}
