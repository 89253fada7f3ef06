/*
 * Turns a picture of RGB bytes into a complete icon file in memory. EncodeIconFile checks the
 * picture, works out the padded row sizes, then appends directory, bitmap header, colour rows and
 * mask through LittleEndianWriter. The writer only appends, so the order of the calls is the file
 * layout, and sizes written early must match what follows.
 */
#include "res/IconFile.h"

namespace res {

namespace {

// Holds a reference to the caller's vector, which must outlive it.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void U8(unsigned value) { out_.push_back(static_cast<std::uint8_t>(value)); }
    void U16(unsigned value) {
        U8(value & 0xFF);
        U8((value >> 8) & 0xFF);
    }
    void U32(std::uint32_t value) {
        U16(value & 0xFFFF);
        U16(value >> 16);
    }
    void Zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }

private:
    std::vector<std::uint8_t>& out_;
};

// The image starts right after the 6-byte header and its single 16-byte entry, so this is also the
// image's offset; a second entry would move it.
constexpr std::uint32_t kDirectorySize = 6 + 16;
constexpr std::uint32_t kInfoHeaderSize = 40;

// Rows of a bitmap are padded to four bytes.
std::uint32_t Stride(std::uint32_t bits) {
    // Takes bits, not bytes: 17 pixels of 24 bits are 408 bits, giving 52 bytes for 51 bytes of
    // colour.
    return (bits + 31) / 32 * 4;
}

} // namespace

std::vector<std::uint8_t> EncodeIconFile(const tk::Picture& picture) {
    const auto width = static_cast<std::uint32_t>(picture.width);
    const auto height = static_cast<std::uint32_t>(picture.height);
    // The signed values are tested because a negative size turns huge in the casts. The length
    // test keeps the row pointers below inside the pixel data.
    if (picture.width <= 0 || picture.height <= 0 || width > 256 || height > 256 ||
        picture.rgb.size() != std::size_t{width} * height * 3)
        return {};
    const std::uint32_t colourStride = Stride(width * 24);
    const std::uint32_t maskStride = Stride(width);
    // For 32 x 32: 40 + (96 + 4) * 32 = 3240.
    const std::uint32_t imageSize = kInfoHeaderSize + (colourStride + maskStride) * height;

    std::vector<std::uint8_t> bytes;
    LittleEndianWriter out(bytes);
    out.U16(0);          // reserved
    out.U16(1);          // an icon, not a cursor
    out.U16(1);          // one image
    out.U8(width % 256); // 256 is written as 0
    out.U8(height % 256);
    out.U8(0); // no palette
    out.U8(0);
    out.U16(1);  // planes
    out.U16(24); // bits per pixel
    out.U32(imageSize);
    out.U32(kDirectorySize);

    out.U32(kInfoHeaderSize);
    out.U32(width);
    out.U32(height * 2); // the colour image and the mask, stacked
    out.U16(1);
    out.U16(24);
    out.U32(0); // BI_RGB
    out.U32((colourStride + maskStride) * height);
    out.Zeros(16); // resolution and palette counts
    // Testing before decrementing lets the unsigned counter reach row 0 and stop without wrapping.
    for (std::uint32_t row = height; row-- > 0;) {
        const std::uint8_t* pixel = picture.rgb.data() + std::size_t{row} * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, pixel += 3) {
            out.U8(pixel[2]);
            out.U8(pixel[1]);
            out.U8(pixel[0]);
        }
        out.Zeros(colourStride - width * 3);
    }
    out.Zeros(std::size_t{maskStride} * height);
    return bytes;
}

} // namespace res
