/*
 * Turns a picture's packed RGB bytes into GDI bitmaps and icons that free themselves. Both start
 * from the same DIB section, and an icon is built at the picture's own size before it is copied to
 * the requested one. A malformed picture or a failed GDI call gives an empty handle, so callers
 * have to test the result.
 */
#include "toolkit/win32/PictureHandles.h"

#include <cstdint>
#include <vector>

namespace tk::win32 {

namespace {

// The byte count must match exactly, because the copy loop relies on width and height alone: a 2 x
// 2 picture needs 12 bytes.
bool IsWhole(const Picture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.rgb.size() == static_cast<std::size_t>(picture.width) * picture.height * 3;
}

// A top-down 24-bit DIB section holding the picture: rows padded to four bytes, blue first.
OwnedBitmap DibSectionOf(const Picture& picture) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    // A negative height puts the top row first in memory, the order in which the copy loop writes
    // the rows.
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    OwnedBitmap bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits)
        return {};
    // Rounds the row up to a multiple of four: 5 pixels take 15 bytes and get a stride of 16.
    const std::size_t stride = (static_cast<std::size_t>(picture.width) * 3 + 3) & ~std::size_t{3};
    auto* rows = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* from = picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3;
        std::uint8_t* to = rows + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < picture.width; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    ::GdiFlush();
    return bitmap;
}

} // namespace

OwnedBitmap BitmapOf(const Picture& picture) {
    return IsWhole(picture) ? DibSectionOf(picture) : OwnedBitmap();
}

OwnedIcon IconOf(const Picture& picture, int width, int height) {
    OwnedBitmap colour = BitmapOf(picture);
    if (!colour)
        return {};
    // An all-zero AND mask: every pixel of the picture is shown.
    const std::size_t maskStride = ((static_cast<std::size_t>(picture.width) + 15) / 16) * 2;
    // CreateBitmap expects rows padded to 16 bits, so a mask 17 pixels wide takes 4 bytes a row.
    std::vector<std::uint8_t> maskBits(maskStride * picture.height, 0);
    OwnedBitmap mask(::CreateBitmap(picture.width, picture.height, 1, 1, maskBits.data()));
    if (!mask)
        return {};
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour.get();
    info.hbmMask = mask.get();
    // CreateIconIndirect copies both bitmaps, so colour and mask can be freed on return.
    OwnedIcon icon(::CreateIconIndirect(&info));
    if (!icon || width <= 0 || height <= 0 || (width == picture.width && height == picture.height))
        return icon;
    // CopyImage makes a separate icon here; the one at the picture's own size is destroyed when
    // this function returns.
    return OwnedIcon(static_cast<HICON>(::CopyImage(icon.get(), IMAGE_ICON, width, height, 0)));
}

const Picture* FindPicture(int pictureId) {
    const ResourceProvider* resources = CurrentResources();
    return resources ? resources->FindPicture(pictureId) : nullptr;
}

} // namespace tk::win32
