#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace wintest {

// Pixels of a part of the screen as the display shows it, top row first, 0xRRGGBB each.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;

    // How many pixels are darker than mid grey (text, mostly).
    std::size_t DarkPixels() const;
    // Saved as a 24-bit BMP file.
    bool SaveBmp(const std::filesystem::path& file) const;
};

ScreenPixels CaptureScreen(const RECT& area);

// The window's rectangle, or one of its children's, on the screen.
RECT ScreenRectOf(HWND window);

} // namespace wintest
