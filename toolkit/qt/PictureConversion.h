#pragma once

#include "toolkit/Resources.h"

#include <QPixmap>

namespace tk::qt {

// A null pixmap when the picture's pixels do not match its size.
QPixmap ToPixmap(const Picture& picture);

// The picture of `pictureId` among the current resources; null when it is missing.
QPixmap PixmapOfResource(int pictureId);

} // namespace tk::qt
