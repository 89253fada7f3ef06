#pragma once

#include <QRect>

class QFontMetrics;

namespace tk::qt {

// Pixels per dialog base unit of one font: x is the average width of A-Z and a-z, y the
// character height.
struct BaseUnits {
    int x = 0;
    int y = 0;
};

BaseUnits BaseUnitsOf(const QFontMetrics& metrics);

// Converts dialog units to pixels: a horizontal unit is base x / 4, a vertical one base y / 8.
// Each value is converted on its own and rounded to the nearest pixel, halves away from zero,
// as the window system's MulDiv does.
class DialogUnits {
public:
    explicit DialogUnits(BaseUnits base) : base_(base) {}

    BaseUnits Base() const { return base_; }
    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(int x, int y, int width, int height) const;

private:
    BaseUnits base_;
};

} // namespace tk::qt
