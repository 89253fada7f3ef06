// Writes the launcher's icon as an .ico file for the Windows build's resources, so the file
// manager shows the same picture the window does. Built and run on the build machine.
#include "res/IconFile.h"
#include "res/Pictures.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ico\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> bytes = res::EncodeIconFile(res::DrawLauncherIcon());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (bytes.empty() || out == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
