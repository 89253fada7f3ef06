#include "toolkit/qt/DialogFont.h"

#include "toolkit/qt/WindowText.h"

#include <QFontDatabase>
#include <QStringList>

namespace tk::qt {

namespace {

// "MS Sans Serif" (and its alias "MS Shell Dlg") is a Windows bitmap font that Linux does not
// have. Liberation Sans (Debian fonts-liberation2) is the closest sans serif there: it has the
// metrics of Arial, which Windows itself puts in for "MS Sans Serif" when scaling. Without it,
// Qt's generic sans serif stands in.
constexpr const char* kWindowsSansFaces[] = {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2"};
constexpr const char* kLinuxSansFamily = "Liberation Sans";

// The templates were laid out with "MS Sans Serif" 8 pt, whose base units are 6 x 13 pixels.
// No size of Liberation Sans gives that: at 11 px (8 pt at 96 dpi) its base units are 6 x 12,
// which puts the logo, shown at its own 76 px height, over the web-address line; and at a base
// width of 6 the longest status lines are up to 10 px wider than the status line. At 12 px they
// are 7 x 14, the smallest size that reaches 6 x 13 both ways, and every text fits its control.
// So the stand-in is drawn at 12 px per 8 points. Pixels, not points: the window's layout must
// not change with the screen's dots per inch, which Qt already scales for as a whole.
constexpr int kSansPixelsPerEightPoints = 12;
constexpr int kDefaultPoints = 8;

bool IsWindowsSansFace(std::string_view face) {
    for (const char* known : kWindowsSansFaces)
        if (face == known)
            return true;
    return false;
}

} // namespace

QString DialogFontFamily(std::string_view face) {
    if (!IsWindowsSansFace(face) && !face.empty())
        return ToQString(face);
    const QString preferred = QString::fromLatin1(kLinuxSansFamily);
    if (QFontDatabase::families().contains(preferred))
        return preferred;
    return QFont(QString()).defaultFamily();
}

QFont DialogFont(std::string_view face, int points) {
    if (points <= 0)
        points = kDefaultPoints;
    QFont font(DialogFontFamily(face));
    font.setStyleHint(QFont::SansSerif);
    if (IsWindowsSansFace(face) || face.empty())
        font.setPixelSize((points * kSansPixelsPerEightPoints + kDefaultPoints / 2) / kDefaultPoints);
    else
        font.setPointSize(points);
    return font;
}

} // namespace tk::qt
