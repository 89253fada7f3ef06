// Writes the launcher's icon as PNG files in the freedesktop icon theme's layout,
// DIR/hicolor/NxN/apps/NAME.png for each size asked for, so a desktop shows the picture the
// window does. Built and run on the build machine when packaging.
#include "res/Pictures.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLargestSize = 1024;

bool WriteIcon(const QString& folder, const QString& name, int size) {
    const tk::Picture picture = res::DrawLauncherIcon(size);
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.rgb.data() + std::size_t(y) * picture.width * 3,
                    std::size_t(picture.width) * 3);
    const QString apps = QStringLiteral("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
    return QDir().mkpath(apps) && image.save(apps + "/" + name + ".png", "PNG");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (*end != '\0' || size < 16 || size > kLargestSize) {
            std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
            return 2;
        }
        if (!WriteIcon(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), int(size))) {
            std::fprintf(stderr, "%s: cannot write the %ld-pixel icon under %s\n", argv[0], size, argv[1]);
            return 1;
        }
    }
    return 0;
}
