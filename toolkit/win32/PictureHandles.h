#pragma once

#include "toolkit/Resources.h"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace tk::win32 {

struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
struct IconDeleter {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using OwnedBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A 24-bit bitmap of the picture; empty when the picture is.
OwnedBitmap BitmapOf(const Picture& picture);

// An opaque icon of the picture, scaled to `width` x `height` when those differ from its own
// size (0 keeps it); empty when the picture is.
OwnedIcon IconOf(const Picture& picture, int width = 0, int height = 0);

// The picture with this id among the program's resources, or nullptr.
const Picture* FindPicture(int pictureId);

} // namespace tk::win32
