/*
 * Drives CLauncherDialog and CLauncherApp through the in-memory toolkit and checks button states,
 * menu entries, message boxes and files left behind. A test registers a callback with WhileOpen
 * for one dialog template; DoModal or RunApplication later runs it against the open window, so the
 * registration has to come first. What the callback sees is often copied to locals and checked
 * once the call has returned. Toolkit and resource provider are global pointers set by the
 * fixture, and a test that swaps one puts the fixture's own back at the end of each pass.
 */
#include "LauncherFixture.h"

#include "app/LauncherApp.h"
#include "res/ResourceIds.h"
#include "scores/HighscoreTable.h"
#include "ui/AboutDialog.h"
#include "ui/LauncherDialog.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

using tk::MemoryDialogPeer;

// The launcher's resources with the About menu string replaced (or removed).
class ResourcesWithAboutText : public res::LauncherResources {
public:
    // nullopt means that the string is absent, which the tests keep apart from a string that
    // exists but is empty.
    explicit ResourcesWithAboutText(std::optional<std::string> text) : text_(std::move(text)) {}
    std::optional<std::string> FindString(int id) const override {
        // Only this id is overridden. Other strings still come from the launcher's resources, so a
        // change in the window can be put down to the About text.
        if (id == res::IDS_ABOUT_MENU)
            return text_;
        return res::LauncherResources::FindString(id);
    }

private:
    std::optional<std::string> text_;
};

// An application object that only names the main window, so dialogs find their owner.
class TestApp : public tk::CWinApp {
public:
    // Opens nothing: the test sets m_pMainWnd and runs the dialog itself.
    void InitInstance() override {}
};

TEST_F(LauncherFixture, StartsInDownloadReadyWithFocusOnPlayAndDefaultTable) {
    CLauncherDialog dialog;
    // Turned true inside the callback. Without it the test would pass when the window never opened
    // and the checks in the callback were skipped.
    bool ran = false;
    toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
        ran = true;
        EXPECT_TRUE(window.IsItemEnabled(tk::IDOK));
        EXPECT_TRUE(window.IsItemEnabled(tk::IDCANCEL));
        EXPECT_TRUE(window.IsItemEnabled(res::IDC_DOWNLOAD));
        EXPECT_FALSE(window.IsItemEnabled(res::IDC_UPLOAD));
        EXPECT_EQ(window.FocusedControl(), tk::IDOK);
        EXPECT_EQ(window.ItemText(res::IDC_STATUS), "");
        EXPECT_EQ(window.ItemText(res::IDC_MOTD), "");
        EXPECT_EQ(window.Icon(tk::IconSize::Big), res::IDI_LAUNCHER);
        EXPECT_EQ(window.Icon(tk::IconSize::Small), res::IDI_LAUNCHER);
        window.Click(tk::IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), tk::IDCANCEL);
    EXPECT_TRUE(ran);
    // Reading a missing "data" must not create one.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "data"));
}

TEST_F(LauncherFixture, PlayNeverClosesTheWindowWhileQuitAndCloseDo) {
    struct Case {
        const char* what;
        std::function<void(MemoryDialogPeer&)> act;
        bool closes;
    };
    const Case cases[] = {
        {"Play (also Enter)", [](MemoryDialogPeer& w) { w.Click(tk::IDOK); }, false},
        {"Quit (also Esc)", [](MemoryDialogPeer& w) { w.Click(tk::IDCANCEL); }, true},
        {"Close from the system menu", [](MemoryDialogPeer& w) { w.SysCommand(tk::SC_CLOSE); }, true},
        {"a disabled Upload", [](MemoryDialogPeer& w) { w.Click(res::IDC_UPLOAD); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLauncherDialog dialog;
        bool ended = false;
        toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            c.act(window);
            // Read inside the callback, because DoModal returns in either case and its return
            // alone does not tell whether the action closed the window.
            ended = window.Ended();
        });
        const int result = dialog.DoModal();
        EXPECT_EQ(ended, c.closes);
        // Only a window closed by the action has a result worth checking; Quit and the system
        // menu's Close must give the same one.
        if (c.closes) {
            EXPECT_EQ(result, tk::IDCANCEL);
        }
    }
}

TEST_F(LauncherFixture, SystemMenuEndsWithSeparatorAndAboutEntry) {
    CLauncherDialog dialog;
    std::vector<MemoryDialogPeer::MenuEntry> menu;
    toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) { menu = window.Menu(); });
    dialog.DoModal();
    // A wrong size stops the test here, since the checks below index entries 0 and 1.
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_TRUE(menu[0].separator);
    EXPECT_FALSE(menu[1].separator);
    EXPECT_EQ(menu[1].commandId, 0x0010u);
    EXPECT_EQ(menu[1].text, "&About VariziRurodaza...");
}

TEST_F(LauncherFixture, NoAboutEntryWithoutTextOrSystemMenu) {
    struct Case {
        const char* what;
        std::optional<std::string> text;
        bool menuAvailable;
    };
    const Case cases[] = {
        {"empty string", std::string{}, true},
        {"missing string", std::nullopt, true},
        {"no system menu", std::string("&About VariziRurodaza..."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourcesWithAboutText changed(c.text);
        tk::SetResourceProvider(&changed);
        toolkit.SetSystemMenuAvailable(c.menuAvailable);
        CLauncherDialog dialog;
        // 99 and true are values no case expects, so a callback that never ran fails both checks.
        std::size_t entries = 99;
        bool uploadEnabled = true;
        toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            entries = window.Menu().size();
            uploadEnabled = window.IsItemEnabled(res::IDC_UPLOAD);
        });
        dialog.DoModal();
        EXPECT_EQ(entries, 0u);
        // Initialisation goes on after the menu step.
        EXPECT_FALSE(uploadEnabled);
        // Put back while `changed` still exists, so that the global pointer does not outlive the
        // object of this pass.
        tk::SetResourceProvider(&resources);
        toolkit.SetSystemMenuAvailable(true);
    }
}

TEST_F(LauncherFixture, SystemCommandIdsOfTheAboutEntryOpenTheAboutBoxOwnedByTheWindow) {
    struct Case {
        unsigned id;
        bool opensAbout;
    };
    // Windows uses the low four bits of a system command id itself, so the expected result follows
    // id & 0xFFF0. 0x0011 and 0x001F both give 0x0010 and open the box; 0x000F gives 0 and 0x0020
    // stays as it is. 0xF010 shows that the high bits count too.
    const Case cases[] = {{0x0010, true},  {0x0011, true},  {0x001F, true},
                          {0x000F, false}, {0x0020, false}, {0xF010, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TestApp app;
        // Each case gets its own toolkit, so ModalRuns lists the dialogs of this pass alone.
        tk::MemoryToolkit local;
        tk::SetToolkit(&local);
        CLauncherDialog dialog;
        app.m_pMainWnd = &dialog;
        tk::CDialog* aboutOwner = nullptr;
        bool mainStillOpen = false;
        // Has to be registered before DoModal: the About box opens inside SysCommand below, while
        // the launcher's own callback is still running.
        local.WhileOpen(res::IDD_ABOUT, [&](MemoryDialogPeer& about) {
            aboutOwner = about.Owner();
            about.Click(tk::IDOK);
        });
        local.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
            window.SysCommand(c.id);
            mainStillOpen = !window.Ended();
        });
        dialog.DoModal();
        const auto& runs = local.ModalRuns();
        // Two runs would also give false, so a case that should open the box fails if it opens
        // twice.
        const bool opened = std::count(runs.begin(), runs.end(), res::IDD_ABOUT) == 1;
        EXPECT_EQ(opened, c.opensAbout);
        if (c.opensAbout) {
            EXPECT_EQ(aboutOwner, &dialog);
        }
        EXPECT_TRUE(mainStillOpen);
        // Restored before `local` is destroyed, so the global pointer never refers to a dead
        // toolkit.
        tk::SetToolkit(&toolkit);
    }
}

TEST_F(LauncherFixture, StatusLineKeepsOnlyTheLastText) {
    CLauncherDialog dialog;
    std::string status;
    toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer& window) {
        dialog.SetStatusLine(">highscores sucessfully downloaded\r\n>Top Score:99");
        dialog.SetStatusLine("<-- SOCKET CREATED -->");
        dialog.SetMotdLine("hello");
        status = window.ItemText(res::IDC_STATUS);
        EXPECT_EQ(window.ItemText(res::IDC_MOTD), "hello");
    });
    dialog.DoModal();
    EXPECT_EQ(status, "<-- SOCKET CREATED -->");
}

TEST_F(LauncherFixture, FailedSocketStartShowsOneMessageBoxAndNoWindow) {
    // The callable decides how the socket start turns out. False has to end the run before any
    // dialog opens or "data" is touched.
    CLauncherApp app([] { return false; });
    tk::RunApplication(app, "/opt/game/launcher");
    ASSERT_EQ(toolkit.MessageBoxes().size(), 1u);
    EXPECT_EQ(toolkit.MessageBoxes()[0].text, "Windows sockets initialization failed.");
    // The title is the last part of the program path given above: "/opt/game/launcher" becomes
    // "launcher".
    EXPECT_EQ(toolkit.MessageBoxes()[0].title, "launcher");
    EXPECT_TRUE(toolkit.ModalRuns().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "data"));
}

TEST_F(LauncherFixture, StartedSocketsRunTheMainWindowAsTheApplicationsMainWindow) {
    CLauncherApp app([] { return true; });
    bool isMain = false;
    toolkit.WhileOpen(res::IDD_LAUNCHER, [&](MemoryDialogPeer&) {
        // Looked at while the window is open, since the pointer has to be null again once
        // RunApplication returns.
        isMain = app.m_pMainWnd != nullptr && app.m_pMainWnd->TemplateId() == res::IDD_LAUNCHER;
    });
    tk::RunApplication(app, "launcher");
    EXPECT_TRUE(isMain);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(toolkit.MessageBoxes().empty());
    EXPECT_EQ(toolkit.ModalRuns(), std::vector<int>{res::IDD_LAUNCHER});
}

} // namespace
