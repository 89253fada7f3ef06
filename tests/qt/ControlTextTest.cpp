// Control texts: replaced whole, painted at once, 8-bit, and visible to assistive technology.
#include "ModalDriver.h"
#include "TestDialogs.h"

#include "toolkit/qt/QtDialogPeer.h"

#include <QAccessible>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

using namespace qttest;

// The launcher's window, built but not run: a peer driven directly.
class ControlTextTest : public QtToolkitTest {
protected:
    // The peer is created without an owner. The cast to a reference throws if the toolkit returned
    // another kind of peer, so a test cannot start with a wrong window.
    ControlTextTest()
        : peer(toolkit.CreateDialogPeer(dialog, *resources.FindDialog(res::IDD_LAUNCHER), nullptr)),
          window(dynamic_cast<tk::qt::QtDialogPeer&>(*peer).Window()) {}

    QLabel& Status() { return *Control<QLabel>(window, ControlName(res::IDC_STATUS)); }

    // Height of `text` as the status label lays it out.
    int TextHeight(const QString& text) {
        // Only the alignment is passed as flags, without word wrap, so a line break adds height
        // but a long line does not.
        QLabel& label = Status();
        return label.fontMetrics().boundingRect(label.contentsRect(), int(label.alignment()), text).height();
    }

    // The order of these members matters: the peer is built from the dialog, and the window
    // reference is taken from the peer. Destruction runs in reverse, so the peer goes while its
    // dialog still exists.
    tk::CDialog dialog{res::IDD_LAUNCHER};
    std::unique_ptr<tk::DialogPeer> peer;
    QDialog& window;
};

// The second text is shorter than the first, so any remainder of the old one would show up in both
// readings.
TEST_F(ControlTextTest, NewTextReplacesTheWholeOldText) {
    peer->SetItemText(res::IDC_STATUS, "Connecting to server...\r\nServer found");
    peer->SetItemText(res::IDC_STATUS, "Done");
    EXPECT_EQ(Status().text(), QStringLiteral("Done"));
    EXPECT_EQ(peer->ItemText(res::IDC_STATUS), "Done");
}

// The toolkit side uses CR LF and the label a single LF, so the text is converted on the way in
// and must come back with its CR.
TEST_F(ControlTextTest, LineBreakShowsTwoLines) {
    const std::string twoLines = "Connecting to server...\r\nServer found";
    peer->SetItemText(res::IDC_STATUS, twoLines);
    EXPECT_EQ(Status().text(), QStringLiteral("Connecting to server...\nServer found"));
    EXPECT_EQ(peer->ItemText(res::IDC_STATUS), twoLines);
    const int lineHeight = TextHeight(QStringLiteral("Server found"));
    // The threshold is one and a half lines: with a line height of 14 it is 21, which two lines of
    // 28 exceed and a single line does not.
    EXPECT_GT(TextHeight(Status().text()), lineHeight + lineHeight / 2);
}

TEST_F(ControlTextTest, LongTextIsCutAtTheEdgeNotWrapped) {
    // Taken before the text is set, to show that the label does not grow with its content.
    const QSize size = Status().size();
    const std::string longText(400, 'W');
    peer->SetItemText(res::IDC_STATUS, longText);
    QLabel& status = Status();
    EXPECT_FALSE(status.wordWrap());
    EXPECT_EQ(status.size(), size);
    // Proves that the 400 letters really are too wide for the label; otherwise the height check
    // below would say nothing about cutting.
    EXPECT_GT(status.sizeHint().width(), status.width());
    EXPECT_EQ(TextHeight(status.text()), TextHeight(QStringLiteral("W")));
}

TEST_F(ControlTextTest, WelcomeTextWrapsInsideItsSunkenBox) {
    // Controls sharing the static id are named by their index in the template, so inserting a
    // control before this one changes the name to look for.
    auto* welcome = Control<QLabel>(window, QStringLiteral("control-static-4"));
    EXPECT_TRUE(welcome->wordWrap());
    EXPECT_EQ(welcome->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(Status().frameShadow(), QFrame::Sunken);
    EXPECT_EQ(Control<QLabel>(window, QStringLiteral("control-static-7"))->frameShape(), QFrame::NoFrame);
}

// In Latin-1, FC is ü, DF is ß and C4 is Ä. The tags and the ampersand must appear literally,
// hence the check for plain text. A hex escape ends at the first character that is no hex digit,
// so take care when changing the letter after one.
TEST_F(ControlTextTest, TextsAreLatin1AndShownAsTheyAre) {
    const std::string text = "Gr\xFC\xDF & <b>Tsch\xFC\xDF</b>";
    peer->SetItemText(res::IDC_STATUS, text);
    EXPECT_EQ(Status().text(), QStringLiteral(u"Grüß & <b>Tschüß</b>"));
    EXPECT_EQ(Status().textFormat(), Qt::PlainText);
    EXPECT_EQ(peer->ItemText(res::IDC_STATUS), text);
    peer->SetItemText(res::IDC_DOWNLOAD, "Get \xC4rger");
    EXPECT_EQ(Control<QPushButton>(window, ControlName(res::IDC_DOWNLOAD))->text(), QStringLiteral(u"Get Ärger"));
}

// IDC_STATIC is shared by several controls and so names none of them, while 4711 belongs to no
// control. Writes to either are dropped, and reading 4711 gives an empty text and "not enabled"
// rather than an error.
TEST_F(ControlTextTest, UnknownAndSharedIdsReachNoControl) {
    peer->SetItemText(tk::IDC_STATIC, "changed");
    peer->SetItemText(4711, "changed");
    EXPECT_EQ(peer->ItemText(4711), "");
    EXPECT_FALSE(peer->IsItemEnabled(4711));
    for (QLabel* label : window.findChildren<QLabel*>())
        EXPECT_NE(label->text(), QStringLiteral("changed"));
}

// In Qt, a disabled window makes isEnabled() false for its children too. IsItemEnabled must
// therefore report the control's own setting, or Download would seem disabled while an owned
// dialog is open.
TEST_F(ControlTextTest, EnableStateFollowsTheIdNotTheWindow) {
    peer->EnableItem(res::IDC_UPLOAD, false);
    EXPECT_FALSE(peer->IsItemEnabled(res::IDC_UPLOAD));
    EXPECT_FALSE(Control<QWidget>(window, ControlName(res::IDC_UPLOAD))->isEnabled());
    EXPECT_TRUE(peer->IsItemEnabled(res::IDC_DOWNLOAD));
    // A window disabled for an owned dialog leaves its controls' own states alone.
    window.setEnabled(false);
    EXPECT_TRUE(peer->IsItemEnabled(res::IDC_DOWNLOAD));
    window.setEnabled(true);
    peer->EnableItem(res::IDC_UPLOAD, true);
    EXPECT_TRUE(peer->IsItemEnabled(res::IDC_UPLOAD));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false passes the event on, so the label still paints itself and the count does not
    // alter what is observed.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Nothing between SetItemText and reading the counter runs the event loop, so a paint that was
// merely queued would not be counted.
TEST_F(ControlTextTest, NewTextIsPaintedBeforeTheEventLoopRunsAgain) {
    window.show();
    Settle(window);
    PaintCounter counter;
    // Installed after the window has settled, to keep paints caused by showing it out of the
    // count. Qt drops the filter by itself when the counter is destroyed.
    Status().installEventFilter(&counter);
    peer->SetItemText(res::IDC_STATUS, "Connecting to server...");
    const int paintsAfterFirst = counter.paints;
    peer->SetItemText(res::IDC_STATUS, "Server found");
    EXPECT_GE(paintsAfterFirst, 1);
    // Strictly more than after the first text, so the second change must cause a paint of its own.
    EXPECT_GT(counter.paints, paintsAfterFirst);
    window.hide();
}

TEST_F(ControlTextTest, AssistiveTechnologyReadsTextsAndStates) {
    peer->SetItemText(res::IDC_STATUS, "Connecting to server...");
    peer->EnableItem(res::IDC_UPLOAD, false);

    // The interface is fetched once and read again after the text changes, so its name has to
    // follow the label rather than keep the text it had when queried.
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(&Status());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StaticText);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Connecting to server..."));
    peer->SetItemText(res::IDC_STATUS, "Server found");
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Server found"));

    QAccessibleInterface* upload =
        QAccessible::queryAccessibleInterface(Control<QWidget>(window, ControlName(res::IDC_UPLOAD)));
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->role(), QAccessible::Button);
    EXPECT_EQ(upload->text(QAccessible::Name), QStringLiteral("Upload Highscore List"));
    EXPECT_TRUE(upload->state().disabled);

    QAccessibleInterface* download =
        QAccessible::queryAccessibleInterface(Control<QWidget>(window, ControlName(res::IDC_DOWNLOAD)));
    ASSERT_NE(download, nullptr);
    // Download was left alone, so this shows that the disabled state above belongs to Upload and
    // not to the whole window.
    EXPECT_FALSE(download->state().disabled);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->text(QAccessible::Name),
              QStringLiteral("VARIZIRURODAZA 1.1"));
}

} // namespace
