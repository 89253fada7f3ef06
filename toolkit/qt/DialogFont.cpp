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
    QFont font(DialogFontFamily(face));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points > 0 ? points : 8);
    return font;
}

} // namespace tk::qt
