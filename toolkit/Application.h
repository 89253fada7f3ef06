#pragma once

#include <string>
#include <string_view>

namespace tk {

class CDialog;

// The program's one application object.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs the whole program. The toolkit has no message loop of its own to run afterwards: the
    // program's windows are modal and run their own.
    virtual void InitInstance() = 0;
    virtual int ExitInstance() { return 0; }

    // The program file's name without folder and extension: the title of message boxes.
    const std::string& AppName() const { return appName_; }
    void SetAppNameFromProgramPath(std::string_view programPath);

    CDialog* m_pMainWnd = nullptr;

private:
    std::string appName_;
};

CWinApp* CurrentApp();

// The program entry: names the application after its program file, calls InitInstance and
// then ExitInstance, and returns the exit status.
int RunApplication(CWinApp& app, std::string_view programPath);

// A modal message box titled with the application's name, one OK button, exclamation icon.
void AfxMessageBox(std::string_view text);

} // namespace tk
