// Message boxes: the given title and text, the exclamation icon, one OK button.
#include "DrawnText.h"
#include "ModalDriver.h"
#include "TestDialogs.h"

#include "res/ResourceIds.h"
#include "toolkit/Resources.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <string>

namespace {

using namespace qttest;

TEST_F(QtToolkitTest, MessageBoxShowsTitleTextAndOneOkButton) {
    // The script copies what it sees, since the box is read while open and checked after it has
    // closed. The first values of icon and format differ from the expected ones, so a script that
    // never ran can't look right.
    struct Seen {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        std::vector<QMessageBox::StandardButton> buttons;
        Qt::TextFormat format = Qt::AutoText;
    } seen;
    // Created before ShowMessageBox, which does not return until the box is closed. The script
    // runs from the timer inside that call.
    const WhenShown script(QStringLiteral("launcher"), [&](QDialog& window) {
        auto* box = qobject_cast<QMessageBox*>(&window);
        ASSERT_NE(box, nullptr);
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        for (QAbstractButton* button : box->buttons())
            seen.buttons.push_back(box->standardButton(button));
        QTest::keyClick(&window, Qt::Key_Return);
    });
    toolkit.ShowMessageBox("launcher", "Windows sockets initialization failed.\r\n<b>Retry</b>");
    // Fatal, because without a run the fields below hold only their first values.
    ASSERT_TRUE(script.Ran());
    // The "\r\n" arrives as a single "\n", and the tags stay as typed: with PlainText they are
    // shown as characters rather than turning the word bold.
    EXPECT_EQ(seen.text, QStringLiteral("Windows sockets initialization failed.\n<b>Retry</b>"));
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, std::vector<QMessageBox::StandardButton>{QMessageBox::Ok});
    EXPECT_EQ(FindWindow(QStringLiteral("launcher")), nullptr);
}

TEST_F(QtToolkitTest, MessageBoxFromADialogStaysOverIt) {
    RecordingLauncher launcher;
    bool ownedByLauncher = false;
    RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        // A second watcher inside the first one's script: the launcher's window stays open while
        // the box runs its own modal loop on top.
        const WhenShown script(QStringLiteral("launcher"), [&](QDialog& box) {
            // The native windows are compared because the transient parent is what the window
            // system uses to keep the box above its owner.
            ownedByLauncher = box.window()->windowHandle()->transientParent() == window.windowHandle();
            QTest::mouseClick(qobject_cast<QMessageBox*>(&box)->button(QMessageBox::Ok), Qt::LeftButton);
        });
        toolkit.ShowMessageBox("launcher", "Connection failed");
        EXPECT_TRUE(script.Ran());
        launcher.EndDialog(tk::IDOK);
    });
    EXPECT_TRUE(ownedByLauncher);
}

// What a second launcher in the same folder says: shown whole, on one line.
TEST_F(QtToolkitTest, AlreadyRunningMessageShowsWholeOnOneLine) {
    struct Seen {
        std::string text;
        bool fits = false;
        int height = 0;
        int lineSpacing = 0;
    } seen;
    const WhenShown script(QStringLiteral("launcher"), [&](QDialog& window) {
        // This is the object name Qt itself gives the text label inside a QMessageBox.
        const QLabel* label = window.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        seen.text = label->text().toStdString();
        // Measured while the box is open, when the label has its final size and font.
        seen.fits = TextFits(*label);
        seen.height = DrawnTextRect(*label).height();
        seen.lineSpacing = label->fontMetrics().lineSpacing();
        QTest::keyClick(&window, Qt::Key_Return);
    });
    toolkit.ShowMessageBox("launcher", tk::LoadString(res::IDS_ALREADY_RUNNING));
    ASSERT_TRUE(script.Ran());
    EXPECT_EQ(seen.text, "VariziRurodaza is already running in this folder.");
    EXPECT_TRUE(seen.fits);
    // Two lines take about twice the line spacing: with a spacing of 15 one line passes at 15,
    // while a wrapped text reaches 30 and fails.
    EXPECT_LT(seen.height, 2 * seen.lineSpacing) << "the text wraps";
}

} // namespace
