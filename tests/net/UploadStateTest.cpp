/*
 * Fixes the four-line text form of the upload state: a heading with the format's number, then key,
 * issued and pending. Encoding is compared with exact text, sample states are encoded and decoded
 * again, and a list of altered texts must each decode to std::nullopt, so a damaged state is
 * refused whole.
 */
#include "net/UploadState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr auto kMinKey = std::numeric_limits<std::int32_t>::min();
constexpr auto kMaxKey = std::numeric_limits<std::int32_t>::max();

TEST(UploadState, WrittenAsFourLinesAndReadBack) {
    EXPECT_EQ(net::EncodeUploadState({-12345, 1765900000, true}),
              "VariziRurodaza upload state 1\nkey -12345\nissued 1765900000\npending 1\n");
    // 4102444800 does not fit a signed 32-bit number, so issued needs a wider type than the key.
    for (const net::UploadState& state :
         {net::UploadState{}, net::UploadState{kMinKey, 0, true}, net::UploadState{kMaxKey, -1, false},
          net::UploadState{7, 4102444800, true}}) {
        EXPECT_EQ(net::DecodeUploadState(net::EncodeUploadState(state)), state);
    }
}

TEST(UploadState, AnythingButTheExactFormIsDamaged) {
    const std::string good = "VariziRurodaza upload state 1\nkey -12345\nissued 1765900000\npending 1\n";
    // The refusals below mean something only if the unaltered text decodes.
    ASSERT_TRUE(net::DecodeUploadState(good).has_value());
    // The 10 characters cut off are the whole last line, and 2147483648 is one above the largest
    // key. Carriage returns, a doubled blank or a plus sign are refused too, though a lenient
    // number parser might take them.
    for (const std::string& text : std::vector<std::string>{
             std::string(),
             good.substr(0, good.size() - 1),                               // last line end missing
             good.substr(0, good.size() - 10),                              // cut short
             good + "pending 1\n",                                          // a line too many
             "VariziRurodaza upload state 2\nkey 1\nissued 1\npending 1\n", // another version
             "VariziRurodaza upload state 1\nkey 1\nissued 1\npending 2\n",
             "VariziRurodaza upload state 1\nkey 1\nissued 1\npending yes\n",
             "VariziRurodaza upload state 1\nkey 2147483648\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\nkey +1\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\nkey  1\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\nkey\nissued 1\npending 1\n",
             "VariziRurodaza upload state 1\nissued 1\nkey 1\npending 1\n", // lines out of order
             "VariziRurodaza upload state 1\r\nkey 1\r\nissued 1\r\npending 1\r\n",
             std::string("VariziRurodaza upload state 1\nkey 1\0\nissued 1\npending 1\n", 52),
         }) {
        EXPECT_EQ(net::DecodeUploadState(text), std::nullopt) << text;
    }
}

} // namespace
