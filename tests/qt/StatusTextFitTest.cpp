// Every text the launcher can show on its status line fits the real control whole, in the
// window's font: two lines at most, none cut off at the right edge.
#include "DrawnText.h"
#include "TestDialogs.h"

#include "client/StatusLines.h"
#include "support/EveryStatusLine.h"
#include "toolkit/qt/QtDialogPeer.h"

#include <QLabel>

#include <memory>
#include <string>

namespace {

using namespace qttest;

class StatusTextFitTest : public QtToolkitTest {
protected:
    StatusTextFitTest()
        : peer(toolkit.CreateDialogPeer(dialog, *resources.FindDialog(res::IDD_LAUNCHER), nullptr)),
          window(dynamic_cast<tk::qt::QtDialogPeer&>(*peer).Window()) {}

    // Shows `text` on the control and says how it is drawn there when it does not fit.
    ::testing::AssertionResult ShownWhole(int controlId, const std::string& text) {
        peer->SetItemText(controlId, text);
        const QLabel& label = *Control<QLabel>(window, ControlName(controlId));
        if (TextFits(label))
            return ::testing::AssertionSuccess();
        const QRect lines = DrawnTextRect(label);
        return ::testing::AssertionFailure()
               << "\"" << text << "\" takes " << lines.width() << " x " << lines.height() << " px of "
               << label.contentsRect().width() << " x " << label.contentsRect().height();
    }

    tk::CDialog dialog{res::IDD_LAUNCHER};
    std::unique_ptr<tk::DialogPeer> peer;
    QDialog& window;
};

TEST_F(StatusTextFitTest, EveryStatusLineFitsTheStatusControl) {
    for (const std::string& line : testsupport::EveryStatusLine())
        EXPECT_TRUE(ShownWhole(res::IDC_STATUS, line));
}

TEST_F(StatusTextFitTest, TooLongALineIsSeenNotToFit) {
    EXPECT_FALSE(ShownWhole(res::IDC_STATUS, std::string(status::kSendFailed) + " - try UPLOAD again"));
    EXPECT_FALSE(ShownWhole(res::IDC_STATUS, "one\r\ntwo\r\nthree"));
}

TEST_F(StatusTextFitTest, MessageOfTheDayLineHoldsOneLine) {
    EXPECT_TRUE(ShownWhole(res::IDC_MOTD, "Welcome to the online highscore list."));
    EXPECT_FALSE(ShownWhole(res::IDC_MOTD, "one\r\ntwo"));
}

} // namespace
