// Nothing in a window is covered or cut off: controls keep apart as their templates place
// them, pictures stay inside their rectangles, and every text is shown whole in its font.
#include "DrawnText.h"
#include "TestDialogs.h"

#include "toolkit/qt/DialogUnits.h"
#include "toolkit/qt/QtDialogPeer.h"

#include <QLabel>

#include <memory>

namespace {

using namespace qttest;

// Neither pointer owns anything: control points into the template's own list and widget into the
// window the peer built, so a PlacedControl is valid only while both of those live. Copies, such
// as the ones Texts() returns, share the same pointers.
struct PlacedControl {
    const tk::ControlTemplate* control = nullptr;
    QWidget* widget = nullptr;
};

bool IsPicture(const tk::ControlTemplate& control) {
    return control.kind == tk::ControlKind::StaticBitmap || control.kind == tk::ControlKind::StaticIcon;
}

std::string Describe(const PlacedControl& placed) {
    return placed.widget->objectName().toStdString() + " \"" + placed.control->text.substr(0, 24) + "\"";
}

// One window of the launcher built from its template, with each control beside its widget.
class DrawnLayoutTest : public QtToolkitTest, public ::testing::WithParamInterface<int> {
protected:
    // Members are initialised in the order they are declared, so the template and the dialog exist
    // before the peer that takes them, and the peer before window, a reference to the dialog it
    // gives out. Moving a field below breaks this chain.
    DrawnLayoutTest()
        : dialogTemplate(*resources.FindDialog(GetParam())),
          peer(toolkit.CreateDialogPeer(dialog, dialogTemplate, nullptr)),
          window(dynamic_cast<tk::qt::QtDialogPeer&>(*peer).Window()) {
        for (std::size_t i = 0; i < dialogTemplate.controls.size(); ++i) {
            const tk::ControlTemplate& control = dialogTemplate.controls[i];
            // Static controls share the id IDC_STATIC, so the id can't tell them apart. Their
            // widgets are looked up by position in the template instead: the control at index 4 is
            // "control-static-4".
            const QString name =
                control.id == tk::IDC_STATIC ? QStringLiteral("control-static-%1").arg(i) : ControlName(control.id);
            controls.push_back({&control, Control<QWidget>(window, name)});
        }
    }

    // The control's rectangle as its template gives it, in pixels of this window's font.
    QRect TemplateRect(const tk::ControlTemplate& control) const {
        // The units are worked out from this window's own font metrics, so the rectangle follows
        // whatever font the platform gives and no pixel sizes are written into the tests.
        const tk::qt::DialogUnits units(tk::qt::BaseUnitsOf(window.fontMetrics()));
        return units.ToPixels(control.x, control.y, control.width, control.height);
    }

    std::vector<PlacedControl> Texts() const {
        std::vector<PlacedControl> texts;
        for (const PlacedControl& placed : controls)
            if (placed.control->kind == tk::ControlKind::StaticText)
                texts.push_back(placed);
        return texts;
    }

    const tk::DialogTemplate& dialogTemplate;
    tk::CDialog dialog{GetParam()};
    std::unique_ptr<tk::DialogPeer> peer;
    QDialog& window;
    std::vector<PlacedControl> controls;
};

TEST_P(DrawnLayoutTest, ControlsOverlapOnlyWhereTheTemplatePlacesThem) {
    for (std::size_t a = 0; a < controls.size(); ++a) {
        // Starting b at a + 1 checks a pair once and never compares a control with itself.
        for (std::size_t b = a + 1; b < controls.size(); ++b) {
            const tk::ControlTemplate& first = *controls[a].control;
            const tk::ControlTemplate& second = *controls[b].control;
            // These rectangles stay in dialog units, before any rounding to pixels. QRect counts
            // whole cells, so controls that only touch do not intersect: x 0 width 10 covers 0 to
            // 9, and a neighbour at x 10 is apart. Such a pair must stay apart in pixels too,
            // while a pair that overlaps here is skipped.
            const QRect firstUnits(first.x, first.y, first.width, first.height);
            const QRect secondUnits(second.x, second.y, second.width, second.height);
            if (firstUnits.intersects(secondUnits))
                continue;
            EXPECT_FALSE(controls[a].widget->geometry().intersects(controls[b].widget->geometry()))
                << Describe(controls[a]) << " and " << Describe(controls[b]);
        }
    }
}

TEST_P(DrawnLayoutTest, PicturesShownAtTheirOwnSizeStayInsideTheirRectangles) {
    int pictures = 0;
    for (const PlacedControl& placed : controls) {
        if (!IsPicture(*placed.control))
            continue;
        ++pictures;
        // The message adds 1 because QRect::bottom() is the last row inside: a rectangle at y 10
        // with height 20 has bottom 29 and ends at 30.
        EXPECT_TRUE(TemplateRect(*placed.control).contains(placed.widget->geometry()))
            << Describe(placed) << " at " << placed.widget->geometry().y() << "+" << placed.widget->geometry().height()
            << " in a rectangle ending at " << TemplateRect(*placed.control).bottom() + 1;
    }
    // Keeps the loop from passing without having checked a picture, and ties both tested templates
    // to exactly one picture each.
    EXPECT_EQ(pictures, 1);
}

TEST_P(DrawnLayoutTest, NoPictureCoversAnyLineOfText) {
    for (const PlacedControl& picture : controls) {
        if (!IsPicture(*picture.control))
            continue;
        for (const PlacedControl& text : Texts()) {
            const auto& label = *qobject_cast<QLabel*>(text.widget);
            // DrawnTextRect answers in the label's own coordinates, while geometry() is in the
            // parent's. Adding pos() brings both to the same origin: lines at (0, 0) in a label at
            // (40, 10) become (40, 10). Only the drawn lines count, so a picture may reach over an
            // empty part of a label.
            const QRect lines = DrawnTextRect(label).translated(label.pos());
            EXPECT_FALSE(picture.widget->geometry().intersects(lines))
                << Describe(picture) << " covers " << Describe(text);
        }
    }
}

TEST_P(DrawnLayoutTest, EveryTemplateTextIsShownWhole) {
    for (const PlacedControl& text : Texts()) {
        const auto& label = *qobject_cast<QLabel*>(text.widget);
        EXPECT_TRUE(TextFits(label)) << Describe(text) << ": lines take " << DrawnTextRect(label).width() << " x "
                                     << DrawnTextRect(label).height() << " px of " << label.contentsRect().width()
                                     << " x " << label.contentsRect().height();
    }
}

// The name function calls everything but IDD_LAUNCHER "About". GoogleTest needs unique names
// within a suite, so a third template needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Templates, DrawnLayoutTest, ::testing::Values(res::IDD_LAUNCHER, res::IDD_ABOUT),
                         [](const auto& info) { return info.param == res::IDD_LAUNCHER ? "Launcher" : "About"; });

// The welcome text's six lines each stay one line, and the last is not cut off at the bottom.
TEST_F(QtToolkitTest, WelcomeTextShowsAllSixLines) {
    tk::CDialog dialog(res::IDD_LAUNCHER);
    auto peer = toolkit.CreateDialogPeer(dialog, *resources.FindDialog(res::IDD_LAUNCHER), nullptr);
    QDialog& window = dynamic_cast<tk::qt::QtDialogPeer&>(*peer).Window();
    const QLabel& welcome = *Control<QLabel>(window, QStringLiteral("control-static-4"));
    // Five line breaks make six lines. The check is fatal because the height below means nothing
    // for another number of lines.
    ASSERT_EQ(welcome.text().count(QLatin1Char('\n')), 5);
    // A wrapped line would add to the height: with a line spacing of 15 the six lines take 90, and
    // one wrap would make it 105.
    EXPECT_EQ(DrawnTextRect(welcome).height(), 6 * welcome.fontMetrics().lineSpacing());
    EXPECT_TRUE(TextFits(welcome));
}

} // namespace
