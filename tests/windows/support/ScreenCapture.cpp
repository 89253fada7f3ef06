/*
 * Copies a rectangle of the screen into memory, where it can be judged by its dark pixels or saved
 * as a bitmap file. CaptureScreen fills a ScreenPixels with one 0xRRGGBB value per pixel, top row
 * first, and DarkPixels and SaveBmp rely on that layout. ScreenRectOf supplies the rectangle for a
 * window.
 */
#include "support/ScreenCapture.h"

#include <fstream>

namespace wintest {

std::size_t ScreenPixels::DarkPixels() const {
    std::size_t dark = 0;
    for (const std::uint32_t pixel : rgb) {
        // Dark means an average below 128 per channel: pure red sums to 255 and counts, light grey
        // 0xC0C0C0 sums to 576 and does not.
        const unsigned sum = ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
        if (sum < 3 * 128)
            ++dark;
    }
    return dark;
}

bool ScreenPixels::SaveBmp(const std::filesystem::path& file) const {
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(height);
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = 0x4D42; // "BM"
    fileHeader.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    fileHeader.bfSize = fileHeader.bfOffBits + imageSize;
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = -height; // top row first
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = imageSize;
    std::vector<std::uint8_t> rows(imageSize, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = rgb[static_cast<std::size_t>(y) * width + x];
            std::uint8_t* to = rows.data() + y * stride + x * 3;
            // A 24-bit bitmap stores blue first, then green and red.
            to[0] = pixel & 0xFF;
            to[1] = (pixel >> 8) & 0xFF;
            to[2] = (pixel >> 16) & 0xFF;
        }
    }
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fileHeader), sizeof fileHeader);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    // False when the file could not be opened or a write failed.
    return static_cast<bool>(out);
}

ScreenPixels CaptureScreen(const RECT& area) {
    ScreenPixels pixels;
    pixels.width = area.right - area.left;
    pixels.height = area.bottom - area.top;
    // An empty or inverted rectangle gives a picture of size 0 with no pixels.
    if (pixels.width <= 0 || pixels.height <= 0)
        return {};
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pixels.width;
    // A negative height puts the top row first in memory.
    info.bmiHeader.biHeight = -pixels.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        // The former bitmap is put back later, because one still selected into a device context
        // cannot be deleted.
        HGDIOBJ previous = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, pixels.width, pixels.height, screen, area.left, area.top, SRCCOPY);
        ::GdiFlush();
        // The bits belong to the bitmap, so they are copied out before it is deleted. The flush
        // above makes sure that the drawing has reached them.
        const auto* from = static_cast<const std::uint32_t*>(bits);
        pixels.rgb.assign(from, from + static_cast<std::size_t>(pixels.width) * pixels.height);
        // The top byte of a 32-bit pixel carries no colour, so it is cleared.
        for (std::uint32_t& pixel : pixels.rgb)
            pixel &= 0xFFFFFF;
        ::SelectObject(memory, previous);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

// If the call fails the rectangle stays all zero, which CaptureScreen answers with an empty
// picture.
RECT ScreenRectOf(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
}

} // namespace wintest
