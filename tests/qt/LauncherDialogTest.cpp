// The launcher's own window classes on the Qt backend.
#include "ModalDriver.h"
#include "TestDialogs.h"

#include "support/TempFolder.h"
#include "toolkit/Application.h"
#include "ui/LauncherDialog.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

namespace {

using namespace qttest;

// The application object as the launcher's sets it up: the window is its main window.
class TestApp : public tk::CWinApp {
public:
    // Does nothing on purpose here: the fixture sets the main window itself and the tests run the
    // dialog through RunModal.
    void InitInstance() override {}
};

// An empty game folder: no game to start, no highscore file.
class LauncherDialogTest : public QtToolkitTest {
protected:
    LauncherDialogTest() { app.m_pMainWnd = &launcher; }

    // Declared first, so the empty folder is in place before the application and the dialog are
    // constructed and is removed only after both are gone.
    testsupport::TempWorkingFolder folder;
    TestApp app;
    CLauncherDialog launcher;
};

TEST_F(LauncherDialogTest, StartsWithUploadDisabledAndPlayFocused) {
    // Starts as the opposite of what is expected, so the test can't pass if the script never ran.
    bool uploadEnabled = true;
    std::vector<QString> focusCycle;
    const int result = RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        uploadEnabled = Control<QWidget>(window, ControlName(res::IDC_UPLOAD))->isEnabled();
        // Four names cover the three enabled buttons and the return to Play, which shows that Tab
        // passes over the disabled upload button.
        for (int i = 0; i < 4; ++i) {
            focusCycle.push_back(window.focusWidget()->objectName());
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
        }
        // The fourth Tab has already moved the focus on from Play to Cancel. Escape has to close
        // the window from there as well.
        QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
    });
    EXPECT_FALSE(uploadEnabled);
    EXPECT_EQ(focusCycle, (std::vector<QString>{ControlName(tk::IDOK), ControlName(tk::IDCANCEL),
                                                ControlName(res::IDC_DOWNLOAD), ControlName(tk::IDOK)}));
    EXPECT_EQ(result, tk::IDCANCEL);
}

TEST_F(LauncherDialogTest, EnterRunsPlayAndTheWindowStaysOpen) {
    bool openAfterPlay = false;
    QString status;
    const int result = RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        QTest::keyClick(window.focusWidget(), Qt::Key_Return);
        // keyClick delivers the key before it returns, so Play's command has run by now and both
        // the window and the status text can be read at once.
        openAfterPlay = window.isVisible();
        status = Control<QLabel>(window, ControlName(res::IDC_STATUS))->text();
        window.close();
    });
    EXPECT_TRUE(openAfterPlay);
    EXPECT_EQ(status, QStringLiteral("VORNASK has quit - no new highscore detected"));
    EXPECT_EQ(result, tk::IDCANCEL);
}

TEST_F(LauncherDialogTest, AboutBoxOpensFromTheWindowMenuAndClosesWithEnter) {
    bool aboutShown = false;
    bool mainDisabled = false;
    QPoint centreOffset;
    RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        QTest::keyClick(window.focusWidget(), Qt::Key_Menu);
        auto* menu = window.findChild<QMenu*>(QStringLiteral("system-menu"));
        // Stops the script if the menu did not open, since the entries below are used by index.
        ASSERT_TRUE(menu && menu->isVisible());
        const QList<QAction*> entries = menu->actions();
        ASSERT_EQ(entries.size(), 3);
        EXPECT_TRUE(entries[1]->isSeparator());
        EXPECT_EQ(entries[2]->text(), QStringLiteral("&About VariziRurodaza..."));
        // The watcher must exist before the entry is chosen. The Return on the menu runs the About
        // box's modal loop and comes back only when that box has closed, so its script has to be
        // waiting already, polled by a timer inside that loop.
        const WhenShown aboutScript(kAboutTitle, [&](QDialog& about) {
            aboutShown = true;
            mainDisabled = !window.isEnabled();
            centreOffset = about.frameGeometry().center() - window.frameGeometry().center();
            QTest::keyClick(about.focusWidget(), Qt::Key_Return);
        });
        menu->setActiveAction(entries[2]);
        QTest::keyClick(menu, Qt::Key_Return);
        // Reached only after the About box has closed, so it checks that closing it did not take
        // the launcher's window along.
        EXPECT_TRUE(window.isVisible());
        QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
    });
    EXPECT_TRUE(aboutShown);
    EXPECT_TRUE(mainDisabled);
    // manhattanLength adds the distances on both axes, so 2 allows one pixel of rounding on each:
    // an offset of (1, -1) gives 2 and passes.
    EXPECT_LE(centreOffset.manhattanLength(), 2);
}

} // namespace
