/*
 * Converts Latin-1 text for display by Qt.
 */
#include "toolkit/qt/WindowText.h"

namespace tk::qt {

QString ToQString(std::string_view text) {
    QString converted = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    // Pairs go first, or each would become two breaks.
    converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    converted.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return converted;
}

} // namespace tk::qt
