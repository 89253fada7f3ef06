/*
 * Checks that Latin-1 bytes and wide text convert into each other one for one, with a question
 * mark for each character Latin-1 lacks.
 */
#include "toolkit/win32/Latin1Text.h"

#include <gtest/gtest.h>

namespace {

using tk::win32::Latin1FromWide;
using tk::win32::WideFromLatin1;

TEST(Latin1Text, EveryByteIsTheCharacterOfTheSameValueAndBack) {
    std::string bytes;
    for (int value = 1; value < 256; ++value)
        bytes.push_back(static_cast<char>(value));
    const std::wstring wide = WideFromLatin1(bytes);
    ASSERT_EQ(wide.size(), 255u);
    // The bytes start at 1, so value v sits at index v - 1.
    EXPECT_EQ(wide[0xE9 - 1], L'\u00E9');
    EXPECT_EQ(wide[0xFF - 1], L'\u00FF');
    EXPECT_EQ(Latin1FromWide(wide), bytes);
}

TEST(Latin1Text, CharactersBeyondLatin1BecomeQuestionMarks) {
    EXPECT_EQ(Latin1FromWide(L"a\u20ACb\u0100"), "a?b?");
    EXPECT_EQ(WideFromLatin1(std::string("x\0y", 3)), std::wstring(L"x\0y", 3));
}

} // namespace
