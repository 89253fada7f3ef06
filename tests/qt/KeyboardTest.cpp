// Focus, Tab order and the keys and close box, all routed to the dialog's commands.
#include "ModalDriver.h"
#include "TestDialogs.h"

#include <QPushButton>
#include <QTest>

namespace {

using namespace qttest;

// The focused control's name after each Tab, starting with the one focused at first.
std::vector<QString> TabCycle(QDialog& window, int presses) {
    std::vector<QString> names;
    // The loop runs presses + 1 times, so 4 presses give 5 names. A last Tab is still sent after
    // the final name is taken, which leaves the focus one step beyond the list.
    for (int i = 0; i <= presses; ++i) {
        QWidget* focus = window.focusWidget();
        names.push_back(focus ? focus->objectName() : QStringLiteral("(none)"));
        if (focus)
            QTest::keyClick(focus, Qt::Key_Tab);
    }
    return names;
}

struct TabCase {
    bool uploadEnabled;
    // Control ids in the order they should get the focus, beginning with the first focused one.
    // The first id is repeated at the end to show that Tab wraps round.
    std::vector<int> cycle;
};

class TabOrderTest : public QtToolkitTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabOrderTest, FocusStartsOnPlayAndTabVisitsEnabledButtonsInTemplateOrder) {
    RecordingLauncher launcher;
    launcher.disableUpload = !GetParam().uploadEnabled;
    std::vector<QString> cycle;
    RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        // The starting name needs no Tab, hence the - 1: the five ids of the enabled case take 4
        // presses and give five names to compare.
        cycle = TabCycle(window, static_cast<int>(GetParam().cycle.size()) - 1);
        // TabCycle only moves the focus, so the script has to end the dialog itself or WhenShown
        // reports it as left open.
        launcher.EndDialog(tk::IDCANCEL);
    });
    std::vector<QString> expected;
    // The ids are turned into object names, so a failure prints names that can be compared with
    // the recorded ones.
    for (int id : GetParam().cycle)
        expected.push_back(ControlName(id));
    EXPECT_EQ(cycle, expected);
}

INSTANTIATE_TEST_SUITE_P(
    UploadState, TabOrderTest,
    ::testing::Values(TabCase{true, {tk::IDOK, tk::IDCANCEL, res::IDC_DOWNLOAD, res::IDC_UPLOAD, tk::IDOK}},
                      TabCase{false, {tk::IDOK, tk::IDCANCEL, res::IDC_DOWNLOAD, tk::IDOK}}),
    [](const auto& info) { return info.param.uploadEnabled ? "UploadEnabled" : "UploadDisabled"; });

TEST_F(QtToolkitTest, EnterPressesPlayAndLeavesTheWindowOpen) {
    RecordingLauncher launcher;
    bool openAfterEnter = false;
    const int result = RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        auto* play = Control<QPushButton>(window, ControlName(tk::IDOK));
        // A failed ASSERT returns from this lambda only, not from the test. The window is then
        // still open, and WhenShown closes it with kLeftOpen.
        ASSERT_TRUE(play->isDefault());
        QTest::keyClick(window.focusWidget(), Qt::Key_Return);
        // With no button focused the dialog itself presses its default button.
        QTest::keyClick(&window, Qt::Key_Enter);
        // Read before EndDialog, since afterwards the window would be closed whatever Enter had
        // done.
        openAfterEnter = window.isVisible();
        launcher.EndDialog(tk::IDOK);
    });
    EXPECT_TRUE(openAfterEnter);
    // Two entries, one for each key press: Return on the focused Play button and Enter on the
    // dialog itself.
    EXPECT_EQ(launcher.commands, (std::vector<int>{tk::IDOK, tk::IDOK}));
    EXPECT_EQ(result, tk::IDOK);
}

TEST_F(QtToolkitTest, EnterPressesTheFocusedButton) {
    RecordingLauncher launcher;
    const int result = RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        QWidget* quit = Control<QWidget>(window, ControlName(tk::IDCANCEL));
        // Play is the default button, so without moving the focus Enter would press Play. The
        // script then has no EndDialog call: the Cancel command must end the dialog, or it counts
        // as left open.
        quit->setFocus();
        QTest::keyClick(quit, Qt::Key_Return);
    });
    EXPECT_EQ(launcher.commands, std::vector<int>{tk::IDCANCEL});
    EXPECT_EQ(result, tk::IDCANCEL);
}

// The ways a user closes the window; each must reach the dialog as Cancel.
enum class CloseWay { Escape, CloseBox, Reject };

class CloseTest : public QtToolkitTest, public ::testing::WithParamInterface<CloseWay> {
protected:
    static void Close(QDialog& window) {
        switch (GetParam()) {
        case CloseWay::Escape:
            // The key goes to the focused control, as it would from a real keyboard, and has to
            // find its way from there to the dialog.
            QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
            break;
        case CloseWay::CloseBox:
            window.close();
            break;
        case CloseWay::Reject:
            window.reject();
            break;
        }
    }
};

TEST_P(CloseTest, ClosingEndsTheDialogThroughCancel) {
    RecordingLauncher launcher;
    const int result = RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        Close(window);
    });
    EXPECT_EQ(result, tk::IDCANCEL);
    // Exactly one entry: closing must not send Cancel a second time while the window goes away.
    EXPECT_EQ(launcher.commands, std::vector<int>{tk::IDCANCEL});
}

TEST_P(CloseTest, DialogThatKeepsItselfOpenStaysOpen) {
    RecordingLauncher launcher;
    // Makes the dialog take the Cancel command without ending, so the window's own closing can be
    // told apart from the dialog's decision.
    launcher.endOnCancel = false;
    bool stillOpen = false;
    const int result = RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        Close(window);
        // Lets events posted by the close attempt run first, so that a late hide would show up in
        // the next line.
        QApplication::processEvents();
        stillOpen = window.isVisible();
        // 42 differs from IDCANCEL, so getting it back proves that this call ended the dialog and
        // not the earlier close.
        launcher.EndDialog(42);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(launcher.commands, std::vector<int>{tk::IDCANCEL});
    EXPECT_EQ(result, 42);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseTest, ::testing::Values(CloseWay::Escape, CloseWay::CloseBox, CloseWay::Reject),
                         [](const auto& info) {
                             switch (info.param) {
                             case CloseWay::Escape:
                                 return "Escape";
                             case CloseWay::CloseBox:
                                 return "CloseBox";
                             case CloseWay::Reject:
                                 // Reject leaves the switch and takes the return below it, so the
                                 // function returns a name on every path.
                                 break;
                             }
                             return "Reject";
                         });

// Ends itself while it initialises, before its window is ever shown.
class SelfEndingDialog : public tk::CDialog {
public:
    SelfEndingDialog() : tk::CDialog(res::IDD_ABOUT) {}

protected:
    bool OnInitDialog() override {
        // Called from inside DoModal's own initialisation, so the result has to be kept until
        // DoModal returns it.
        EndDialog(5);
        return true;
    }
};

TEST_F(QtToolkitTest, DialogEndedDuringInitialisationReturnsWithoutShowing) {
    SelfEndingDialog dialog;
    // DoModal is called directly because RunModal would answer kNeverShown for a window that never
    // appears, hiding the 5.
    EXPECT_EQ(dialog.DoModal(), 5);
    // FindWindow looks at visible dialogs only, so this shows that no About window is left on
    // screen after the return.
    EXPECT_EQ(FindWindow(kAboutTitle), nullptr);
}

} // namespace
