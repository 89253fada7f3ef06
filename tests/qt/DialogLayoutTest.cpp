// Windows are laid out from their templates in dialog units of the dialog font.
#include "ModalDriver.h"
#include "TestDialogs.h"

#include "toolkit/qt/DialogFont.h"
#include "toolkit/qt/DialogUnits.h"
#include "toolkit/qt/QtDialogPeer.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>

namespace {

using namespace qttest;

// The font the templates' "MS Sans Serif" 8 pt should turn into here.
QFont ExpectedDialogFont() {
    // Spelled out here instead of calling tk::qt::DialogFont, so a wrong font choice there cannot
    // also shift the expected values.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    return font;
}

// Dialog units to pixels, worked out here from the font alone.
struct ExpectedUnits {
    // The width of 52 letters divided by 26 is twice the average, and adding 1 before halving
    // rounds to the nearest pixel. A total of 350 gives 13, then 14 / 2 = 7.
    explicit ExpectedUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int letters =
            metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (letters / 26 + 1) / 2;
        baseY = metrics.height();
    }
    // One base width is 4 horizontal units and one base height is 8 vertical ones. Adding half the
    // divisor rounds halves up: with a base of 7 by 14, X(50) is 352 / 4 = 88 and Y(53) is 746 / 8
    // = 93. Integer division truncates towards zero, so this holds for values from zero upwards.
    int X(int units) const { return (units * baseX + 2) / 4; }
    int Y(int units) const { return (units * baseY + 4) / 8; }
    int baseX = 0;
    int baseY = 0;
};

TEST(DialogUnitsTest, ConvertsEachValueRoundingHalvesUp) {
    const tk::qt::DialogUnits units({6, 13});
    struct Case {
        int units, x, y;
    };
    // 6/4 and 13/8 pixels per unit: exact, below a half, at a half.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 2, 2}, Case{2, 3, 3}, Case{4, 6, 7}, Case{50, 75, 81},
                          Case{14, 21, 23}, Case{189, 284, 307}, Case{-1, -2, -2}}) {
        EXPECT_EQ(units.ToPixelsX(c.units), c.x) << c.units;
        EXPECT_EQ(units.ToPixelsY(c.units), c.y) << c.units;
    }
    // Position and size are each converted on their own: 7 across is 10.5 and gives 11, 7 down is
    // 11.375 and gives 11, 204 gives 306, and 53 is 86.125 and gives 86.
    EXPECT_EQ(units.ToPixels(7, 7, 204, 53), QRect(11, 11, 306, 86));
}

// The layout was drawn for base units of 6 x 13 pixels; Liberation Sans comes closest to
// covering them at 12 px, and its metrics here must be those the window backend was sized for.
TEST(DialogFontTest, LiberationSansAt12PxGivesBaseUnitsOf7By14) {
    // Qt quietly substitutes another family for a missing one, so the test stops here with a hint
    // instead of failing on metrics that look wrong.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Liberation Sans"))) << "install fonts-liberation2";
    const QFont font = tk::qt::DialogFont("MS Sans Serif", 8);
    EXPECT_EQ(font.family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(font.pixelSize(), 12);
    const tk::qt::BaseUnits base = tk::qt::BaseUnitsOf(QFontMetrics(font));
    EXPECT_EQ(base.x, 7);
    EXPECT_EQ(base.y, 14);
    // Other faces keep their point size.
    EXPECT_EQ(tk::qt::DialogFont("Liberation Serif", 10).pointSize(), 10);
}

// Adds only the parameter interface, since QtToolkitTest already is a test fixture; TestWithParam
// would bring in a second testing::Test base.
class TemplateLayoutTest : public QtToolkitTest, public ::testing::WithParamInterface<int> {};

TEST_P(TemplateLayoutTest, EveryControlSitsWhereTheTemplateSays) {
    const tk::DialogTemplate& dialogTemplate = *resources.FindDialog(GetParam());
    tk::CDialog dialog(GetParam());
    auto peer = toolkit.CreateDialogPeer(dialog, dialogTemplate, nullptr);
    QDialog& window = dynamic_cast<tk::qt::QtDialogPeer&>(*peer).Window();

    EXPECT_EQ(window.font().family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(window.font().pixelSize(), 12);
    const ExpectedUnits px(ExpectedDialogFont());
    ASSERT_GT(px.baseX, 0);

    const QSize client(px.X(dialogTemplate.width), px.Y(dialogTemplate.height));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(window.minimumSize(), client);
    EXPECT_EQ(window.maximumSize(), client);

    for (std::size_t i = 0; i < dialogTemplate.controls.size(); ++i) {
        const tk::ControlTemplate& control = dialogTemplate.controls[i];
        // Static controls share one id, so their object names carry the index in the template
        // instead.
        const QString name =
            control.id == tk::IDC_STATIC ? QStringLiteral("control-static-%1").arg(i) : ControlName(control.id);
        QWidget* widget = Control<QWidget>(window, name);
        ASSERT_NE(widget, nullptr);
        const QPoint position(px.X(control.x), px.Y(control.y));
        // A picture keeps its own size in pixels. Only its position is converted from dialog
        // units, and the template's width and height are not used for it.
        if (control.kind == tk::ControlKind::StaticBitmap || control.kind == tk::ControlKind::StaticIcon) {
            const tk::Picture* picture = resources.FindPicture(control.pictureId);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(widget->geometry(), QRect(position, QSize(picture->width, picture->height)))
                << name.toStdString();
            EXPECT_FALSE(qobject_cast<QLabel*>(widget)->pixmap().isNull());
        } else {
            EXPECT_EQ(widget->geometry(), QRect(position, QSize(px.X(control.width), px.Y(control.height))))
                << name.toStdString();
        }
    }
}

TEST_P(TemplateLayoutTest, WindowIsFixedWithTitleAndCloseBoxOnly) {
    const tk::DialogTemplate& dialogTemplate = *resources.FindDialog(GetParam());
    tk::CDialog dialog(GetParam());
    auto peer = toolkit.CreateDialogPeer(dialog, dialogTemplate, nullptr);
    QDialog& window = dynamic_cast<tk::qt::QtDialogPeer&>(*peer).Window();

    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // With this hint Qt no longer adds its default title bar parts, so the title and the close
    // button have to be requested explicitly, as the next two checks confirm.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window.windowTitle(), QString::fromLatin1(dialogTemplate.title.c_str()));
    EXPECT_EQ(window.parentWidget(), nullptr);
    // Only the application window gets a taskbar entry of its own.
    const bool appWindow = (dialogTemplate.style & tk::AppWindow) != 0;
    EXPECT_EQ(window.windowType(), appWindow ? Qt::Window : Qt::Dialog);
}

// Any id other than the launcher's is named "About". GoogleTest needs unique names, so a third
// template requires a case of its own here.
INSTANTIATE_TEST_SUITE_P(Templates, TemplateLayoutTest, ::testing::Values(res::IDD_LAUNCHER, res::IDD_ABOUT),
                         [](const auto& info) { return info.param == res::IDD_LAUNCHER ? "Launcher" : "About"; });

TEST_F(QtToolkitTest, LauncherOpensAtItsTemplatePositionOnTheScreen) {
    RecordingLauncher launcher;
    const ExpectedUnits px(ExpectedDialogFont());
    QPoint position;
    QPoint screenOrigin;
    bool iconSet = false;
    RunModal(launcher, kLauncherTitle, [&](QDialog& window) {
        // The window is measured while it is open, and the values are copied out for comparison
        // once the modal run has ended.
        position = window.pos();
        screenOrigin = window.screen()->geometry().topLeft();
        iconSet = !window.windowIcon().isNull();
        launcher.EndDialog(tk::IDOK);
    });
    // The offset is added to the screen's origin, which need not be (0, 0) with several screens.
    // At a base width of 7, 50 units are 88 pixels.
    EXPECT_EQ(position, screenOrigin + QPoint(px.X(50), 0));
    EXPECT_TRUE(iconSet);
}

TEST_F(QtToolkitTest, DialogWithoutOwnerIsCentredOnTheScreen) {
    tk::CDialog about(res::IDD_ABOUT);
    QRect frame;
    QRect screen;
    RunModal(about, kAboutTitle, [&](QDialog& window) {
        // Measured with the frame and against the area left free by panels, because that is what
        // looks centred to the user.
        frame = window.frameGeometry();
        screen = window.screen()->availableGeometry();
        about.EndDialog(tk::IDOK);
    });
    // One pixel of tolerance covers integer rounding: a frame 300 wide on a screen of 801 starts
    // at 250 and has its centre at 399, while the screen's centre is 400.
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
}

} // namespace
