/*
 * Converts the highscore table to and from the bytes of the game's data file. Each entry is a
 * record of four 32-bit words, the score and then three letters, each XORed with a fixed mask and
 * stored low byte first. PutWord and GetWord undo each other, so the field order in both table
 * functions must stay the same.
 */
#include "scores/HighscoreFileCodec.h"

#include <bit>

namespace scores {
namespace {

constexpr std::size_t kWordSize = 4;

// Cells are signed, the mask works on their 32-bit pattern; bit_cast keeps -1 as -1.
void PutWord(std::uint8_t* out, std::int32_t cell) {
    const std::uint32_t word = std::bit_cast<std::uint32_t>(cell) ^ kHighscoreFileMask;
    // Shifting the bytes out keeps the file layout independent of the machine's byte order.
    for (std::size_t i = 0; i < kWordSize; ++i) {
        out[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

std::int32_t GetWord(const std::uint8_t* in) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < kWordSize; ++i) {
        word |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    }
    // A second XOR with the same mask restores the cell.
    return std::bit_cast<std::int32_t>(word ^ kHighscoreFileMask);
}

} // namespace

HighscoreFileBytes EncodeHighscoreTable(const HighscoreTable& table) {
    HighscoreFileBytes bytes{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        std::uint8_t* record = bytes.data() + k * kHighscoreRecordSize;
        PutWord(record, table[k].Score);
        PutWord(record + kWordSize, table[k].Letter1);
        PutWord(record + 2 * kWordSize, table[k].Letter2);
        PutWord(record + 3 * kWordSize, table[k].Letter3);
    }
    return bytes;
}

HighscoreTable DecodeHighscoreTable(std::span<const std::uint8_t> bytes) {
    // Entries the input doesn't reach keep their default values, so empty input gives the default
    // table.
    HighscoreTable table = DefaultHighscoreTable();
    // Division drops an incomplete last record: 40 bytes hold two whole records of 16.
    const std::size_t wholeRecords = bytes.size() / kHighscoreRecordSize;
    const std::size_t count = wholeRecords < table.size() ? wholeRecords : table.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* record = bytes.data() + k * kHighscoreRecordSize;
        table[k] = HighscoreEntry{GetWord(record), GetWord(record + kWordSize), GetWord(record + 2 * kWordSize),
                                  GetWord(record + 3 * kWordSize)};
    }
    return table;
}

} // namespace scores
