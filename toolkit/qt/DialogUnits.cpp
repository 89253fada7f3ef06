#include "toolkit/qt/DialogUnits.h"

#include <QFontMetrics>

namespace tk::qt {

namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// a * b / c rounded to the nearest integer, halves away from zero; c > 0.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

} // namespace

BaseUnits BaseUnitsOf(const QFontMetrics& metrics) {
    // The window system's average: width of the 52 letters over 26, halved with rounding up.
    const int width = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    return {(width / 26 + 1) / 2, metrics.height()};
}

int DialogUnits::ToPixelsX(int units) const {
    return MulDiv(units, base_.x, 4);
}

int DialogUnits::ToPixelsY(int units) const {
    return MulDiv(units, base_.y, 8);
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
    return {ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height)};
}

} // namespace tk::qt
