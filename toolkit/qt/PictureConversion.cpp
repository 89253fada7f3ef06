/*
 * Copies a picture's packed 24-bit RGB rows into a Qt pixmap; without a provider or a matching
 * picture the result is a null pixmap.
 */
#include "toolkit/qt/PictureConversion.h"

#include <QImage>

#include <cstring>

namespace tk::qt {

QPixmap ToPixmap(const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0)
        return {};
    const auto rowBytes = static_cast<std::size_t>(picture.width) * 3;
    // The exact match keeps each row copy inside the buffer: 5 x 2 pixels need 15 * 2 = 30 bytes.
    if (picture.rgb.size() != rowBytes * static_cast<std::size_t>(picture.height))
        return {};
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    // QImage pads its rows to four bytes, so copy row by row.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.rgb.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
    return QPixmap::fromImage(image);
}

QPixmap PixmapOfResource(int pictureId) {
    const ResourceProvider* resources = CurrentResources();
    const Picture* picture = resources ? resources->FindPicture(pictureId) : nullptr;
    return picture ? ToPixmap(*picture) : QPixmap();
}

} // namespace tk::qt
