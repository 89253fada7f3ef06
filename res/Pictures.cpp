/*
 * Draws the launcher's icon and logo in code, pixel by pixel. Each drawing function makes a
 * Canvas, fills it with a gradient, lays stars and text over it and takes the finished picture
 * out. Later shapes overwrite earlier ones without blending, so the order of the calls decides
 * what is in front. Every shape ends in Plot, which clips to the picture.
 */
#include "res/Pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

namespace res {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int width, int height) {
        picture_.width = width;
        picture_.height = height;
        picture_.rgb.assign(static_cast<std::size_t>(width * height * 3), 0);
    }

    void Plot(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height)
            return;
        // Rows run from the top, three bytes a pixel. The bounds test above must come first, as
        // this index is not checked.
        auto* p = &picture_.rgb[static_cast<std::size_t>((y * picture_.width + x) * 3)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    // Vertical gradient from `top` to `bottom`.
    void Gradient(Rgb top, Rgb bottom) {
        for (int y = 0; y < picture_.height; ++y) {
            // Dividing by height - 1 makes the last row exactly `bottom`; a one-row picture would
            // divide by zero, so it takes `top`.
            const double t = picture_.height > 1 ? double(y) / (picture_.height - 1) : 0.0;
            const Rgb c{Mix(top.r, bottom.r, t), Mix(top.g, bottom.g, t), Mix(top.b, bottom.b, t)};
            for (int x = 0; x < picture_.width; ++x)
                Plot(x, y, c);
        }
    }

    // A five-pointed star centred at (cx, cy).
    void Star(double cx, double cy, double outer, Rgb c) {
        // Ten corners as x, y pairs: corner i is at 2 * i and 2 * i + 1.
        std::array<double, 20> xy{};
        for (int i = 0; i < 10; ++i) {
            // Even corners are the tips, odd ones the notches between them.
            const double radius = i % 2 == 0 ? outer : outer * 0.42;
            // Starts straight up, since y grows downwards, and moves on 36 degrees a corner.
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            xy[static_cast<std::size_t>(2 * i)] = cx + radius * std::cos(angle);
            xy[static_cast<std::size_t>(2 * i + 1)] = cy + radius * std::sin(angle);
        }
        // Scans the star's bounding box with a pixel to spare for the truncation to int, and tests
        // pixel centres, hence the 0.5.
        for (int y = int(cy - outer) - 1; y <= int(cy + outer) + 1; ++y)
            for (int x = int(cx - outer) - 1; x <= int(cx + outer) + 1; ++x)
                if (InsidePolygon(xy, x + 0.5, y + 0.5))
                    Plot(x, y, c);
    }

    void Rect(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                Plot(x, y, c);
    }

    // Text in a 5 x 7 pixel font, each pixel drawn as a `scale` square.
    void Text(int x, int y, std::string_view text, int scale, Rgb c);

    // Must be the last call: the pixels move out while the sizes stay, so Plot's bounds test would
    // no longer match the data.
    tk::Picture Take() { return std::move(picture_); }

private:
    static std::uint8_t Mix(std::uint8_t a, std::uint8_t b, double t) {
        // The difference is computed as int, so it may be negative: 200 to 40 at t = 0.5 gives
        // 120.
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
    }

    // Even-odd rule: counts the edges that a ray going right from the point crosses; an odd count
    // means inside. Starting j at 9 closes the outline from the last corner to the first.
    static bool InsidePolygon(const std::array<double, 20>& xy, double px, double py) {
        bool inside = false;
        for (std::size_t i = 0, j = 9; i < 10; j = i++) {
            const double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
            // The first test passes only when the ends lie on different sides of py, so yj - yi is
            // never zero in the division.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                inside = !inside;
        }
        return inside;
    }

    tk::Picture picture_;
};

// Rows of the letters the logo needs, five bits each, high bit left.
struct Glyph {
    char letter;
    std::array<std::uint8_t, 7> rows;
};

// 0x0A is 01010, which sets columns 1 and 3. A letter without an entry here is left blank by Text.
constexpr std::array<Glyph, 7> kGlyphs{{
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
}};

void Canvas::Text(int x, int y, std::string_view text, int scale, Rgb c) {
    for (char letter : text) {
        const auto glyph =
            std::find_if(kGlyphs.begin(), kGlyphs.end(), [letter](const Glyph& g) { return g.letter == letter; });
        if (glyph != kGlyphs.end()) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph->rows[static_cast<std::size_t>(row)] & (0x10 >> col))
                        Rect(x + col * scale, y + row * scale, scale, scale, c);
        }
        // Five columns and one blank, also for a letter that was not found.
        x += 6 * scale;
    }
}

constexpr Rgb kNight{16, 24, 64};
constexpr Rgb kDusk{72, 40, 120};
constexpr Rgb kGold{255, 200, 40};
constexpr Rgb kPale{250, 240, 200};

} // namespace

tk::Picture DrawLauncherIcon(int size) {
    // Laid out on 32 x 32 and scaled, so size 32 is the icon of the program's resources.
    const double unit = size / 32.0;
    Canvas canvas(size, size);
    canvas.Gradient(kNight, kDusk);
    canvas.Star(16 * unit, 17 * unit, 14 * unit, kGold);
    canvas.Star(16 * unit, 17 * unit, 6 * unit, kPale);
    return canvas.Take();
}

tk::Picture DrawLogo() {
    Canvas canvas(100, 76);
    canvas.Gradient(kNight, kDusk);
    // A few small stars in the sky, then the big one above the name.
    constexpr std::array<std::array<int, 3>, 6> sky{
        {{9, 10, 3}, {88, 8, 2}, {80, 24, 3}, {15, 30, 2}, {60, 6, 2}, {36, 12, 2}}};
    for (const auto& s : sky)
        canvas.Star(s[0], s[1], s[2], kPale);
    canvas.Star(50, 26, 18, kGold);
    // Seven letters of 12 pixels less the last gap are 82 wide, so starting at 9 leaves 9 on the
    // right too.
    canvas.Text(9, 54, "VORNASK", 2, kPale);
    return canvas.Take();
}

} // namespace res
