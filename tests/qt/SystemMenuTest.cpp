// The window's own menu: how it opens, what it holds, and the About box it leads to.
#include "ModalDriver.h"
#include "TestDialogs.h"

#include <QMenu>
#include <QTest>

namespace {

using namespace qttest;

QMenu* SystemMenuOf(QDialog& window) {
    return window.findChild<QMenu*>(QStringLiteral("system-menu"));
}

QAction* EntryFor(QMenu& menu, unsigned commandId) {
    // Separators are passed over because an action without data reads as 0 and would otherwise
    // match a command id of 0.
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->data().toUInt() == commandId)
            return action;
    return nullptr;
}

// Chooses an entry as a user does: highlighted in the open menu, then Enter.
void Choose(QMenu& menu, QAction& entry) {
    // Return triggers the highlighted entry, so the entry has to be made active first.
    menu.setActiveAction(&entry);
    QTest::keyClick(&menu, Qt::Key_Return);
}

TEST_F(QtToolkitTest, MenuHoldsCloseThenWhatTheDialogAppended) {
    RecordingLauncher launcher;
    QStringList texts;
    std::vector<unsigned> ids;
    // No Settle here: the entries are read without opening the menu, so neither focus nor exposure
    // matters.
    RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        QMenu* menu = SystemMenuOf(window);
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
            // A separator is recorded as 0, which keeps ids and texts the same length and lets the
            // two lists be compared position by position.
            ids.push_back(action->isSeparator() ? 0u : action->data().toUInt());
        }
        launcher.EndDialog(tk::IDOK);
    });
    EXPECT_EQ(texts, (QStringList{QStringLiteral("&Close\tAlt+F4"), QStringLiteral("---"),
                                  QStringLiteral("&About VariziRurodaza...")}));
    // SC_CLOSE comes first, and the About entry carries the id the dialog gave it, which is the
    // one later sent back as its command.
    EXPECT_EQ(ids, (std::vector<unsigned>{tk::SC_CLOSE, 0u, res::IDM_ABOUT}));
}

enum class OpenWay { RightMouseButton, ShiftF10, MenuKey };

class MenuOpeningTest : public QtToolkitTest, public ::testing::WithParamInterface<OpenWay> {
protected:
    static void Open(QDialog& window) {
        switch (GetParam()) {
        case OpenWay::RightMouseButton:
            // Over the welcome text: the click reaches the window through the label.
            QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(30, 30));
            break;
        case OpenWay::ShiftF10:
            // Both keys go to the focused control, not to the window, so this also checks that a
            // button lets them through to the menu.
            QTest::keyClick(window.focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
            break;
        case OpenWay::MenuKey:
            QTest::keyClick(window.focusWidget(), Qt::Key_Menu);
            break;
        }
    }
};

TEST_P(MenuOpeningTest, OpensTheMenu) {
    RecordingLauncher launcher;
    bool shown = false;
    RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        QMenu* menu = SystemMenuOf(window);
        ASSERT_NE(menu, nullptr);
        // Makes sure the menu is closed beforehand, so that being visible afterwards is the work
        // of Open.
        EXPECT_FALSE(menu->isVisible());
        Open(window);
        shown = menu->isVisible();
        // The menu is closed without choosing an entry, so no popup is left when the dialog ends
        // and no command should be sent.
        menu->hide();
        launcher.EndDialog(tk::IDOK);
    });
    EXPECT_TRUE(shown);
    // Opening the menu must not count as a command by itself; only a chosen entry may reach the
    // dialog.
    EXPECT_TRUE(launcher.sysCommands.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, MenuOpeningTest,
                         ::testing::Values(OpenWay::RightMouseButton, OpenWay::ShiftF10, OpenWay::MenuKey),
                         [](const auto& info) {
                             switch (info.param) {
                             case OpenWay::RightMouseButton:
                                 return "RightMouseButton";
                             case OpenWay::ShiftF10:
                                 return "ShiftF10";
                             case OpenWay::MenuKey:
                                 break;
                             }
                             return "MenuKey";
                         });

TEST_F(QtToolkitTest, CloseEntryClosesThroughTheDialog) {
    RecordingLauncher launcher;
    const int result = RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        QTest::keyClick(window.focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
        QMenu* menu = SystemMenuOf(window);
        ASSERT_TRUE(menu && menu->isVisible());
        // The script ends here without calling EndDialog, so the entry alone must close the
        // window. If it did not, WhenShown would fail the test and the result would be kLeftOpen.
        Choose(*menu, *EntryFor(*menu, tk::SC_CLOSE));
    });
    // The entry passes through two steps: it arrives as the system command SC_CLOSE and is then
    // turned into the Cancel command, once each, which ends the dialog with IDCANCEL.
    EXPECT_EQ(launcher.sysCommands, std::vector<unsigned>{tk::SC_CLOSE});
    EXPECT_EQ(launcher.commands, std::vector<int>{tk::IDCANCEL});
    EXPECT_EQ(result, tk::IDCANCEL);
}

// What the About box found while it was open.
struct AboutSeen {
    bool shown = false;
    QPoint centreOffset;
    // Starts as true although false is expected, so the check on the owner can't pass unless the
    // script has read the real state.
    bool ownerEnabled = true;
    // Filled from the keyboard focus: true when the OK button is the control that has it, which is
    // why Return can be sent to the focused control.
    bool okIsDefault = false;
    bool ownerIsTransientParent = false;
};

TEST_F(QtToolkitTest, AboutEntryOpensTheAboutBoxCentredOverTheDisabledWindow) {
    RecordingLauncher launcher;
    AboutSeen about;
    bool mainEnabledAfter = false;
    QString focusAfter;
    RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        Settle(window);
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(30, 30));
        QMenu* menu = SystemMenuOf(window);
        ASSERT_TRUE(menu && menu->isVisible());
        // Has to be set up before Choose below, because choosing the entry blocks until the About
        // box is closed. The script uses window as well, which stays alive beneath the box.
        const WhenShown aboutScript(kAboutTitle, [&](QDialog& box) {
            // Waits until the box is exposed and active, so that its final position and its focus
            // can be read. The wait runs the event loop, but this watcher's timer is already
            // stopped.
            Settle(box);
            about.shown = true;
            about.centreOffset = box.frameGeometry().center() - window.frameGeometry().center();
            // Must be read while the box is open, since the owner is enabled again once it closes.
            about.ownerEnabled = window.isEnabled();
            about.ownerIsTransientParent = box.windowHandle()->transientParent() == window.windowHandle();
            QWidget* ok = box.findChild<QWidget*>(ControlName(tk::IDOK));
            about.okIsDefault = ok && ok == box.focusWidget();
            QTest::keyClick(box.focusWidget(), Qt::Key_Return);
        });
        Choose(*menu, *EntryFor(*menu, res::IDM_ABOUT));
        // Choose has returned, so the About box is gone and this shows the state the owner was put
        // back into.
        mainEnabledAfter = window.isEnabled();
        focusAfter = window.focusWidget() ? window.focusWidget()->objectName() : QString();
        launcher.EndDialog(tk::IDOK);
    });
    ASSERT_TRUE(about.shown);
    EXPECT_EQ(launcher.sysCommands, std::vector<unsigned>{res::IDM_ABOUT});
    EXPECT_EQ(launcher.aboutResult, tk::IDOK);
    // One pixel is allowed on each axis for halving odd sizes. An owner 301 wide has its centre at
    // 150; a box 200 wide placed at 50 covers 50 to 249 and has its centre at 149.
    EXPECT_LE(std::abs(about.centreOffset.x()), 1);
    EXPECT_LE(std::abs(about.centreOffset.y()), 1);
    EXPECT_FALSE(about.ownerEnabled);
    EXPECT_TRUE(about.ownerIsTransientParent);
    EXPECT_TRUE(about.okIsDefault);
    EXPECT_TRUE(mainEnabledAfter);
    // The focus is back on the button that had it before the menu and the box were opened.
    EXPECT_EQ(focusAfter, ControlName(tk::IDOK));
    // The Return that closed the About box must not reach the launcher as well, where it would
    // have pressed Play.
    EXPECT_TRUE(launcher.commands.empty());
}

} // namespace
