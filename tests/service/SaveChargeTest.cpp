// A save that adds many rows counts as several against its address's save allowance, after it
// was stored: an honest first upload that adds a whole list goes through, and the address then
// has fewer saves left that minute.
#include "RouterFixture.h"

namespace service::test {
namespace {

class SaveChargeTest : public RouterTest {
protected:
    void SetUp() override {
        settings.savesPerAddress.perMinute = 30; // the default
        MakeRouter();
    }

    // The default list with its `count` lowest rows replaced by new scores.
    static Entries WithNewRows(std::size_t count) {
        Entries list = DefaultList(); // rising
        for (std::size_t i = 0; i < count; ++i) {
            list[i] = net::ListEntry{"NEW", 1000 + static_cast<std::int32_t>(i)};
        }
        return list;
    }
};

TEST_F(SaveChargeTest, ASaveAddingManyRowsLeavesItsAddressFewerSavesThatMinute) {
    struct Case {
        std::size_t rows;   // the first save adds these
        unsigned savesLeft; // saves of the address that still pass in the same minute
    };
    const Case cases[] = {{0, 29}, {1, 29}, {11, 29}, {12, 28}, {100, 21}};
    for (const auto& c : cases) {
        // A fresh board and fresh allowances.
        settings.database = (dir.Path() / ("h" + std::to_string(c.rows) + ".sqlite")).string();
        MakeRouter();
        const auto key = Download();
        const auto upload = WithNewRows(c.rows);
        const auto first = Get("/highscore2.php?action=save&key=" + net::WriteNumber(key) +
                               "&scores=" + net::UploadScoreList(ToTable(upload)));
        ASSERT_EQ(first.status, 200u) << c.rows; // an honest player's first upload is never refused
        EXPECT_EQ(first.body, "saved, " + std::to_string(c.rows) + " new entries\n") << c.rows;
        unsigned passed = 0;
        while (passed < 40 && Save(key, upload) == 200) { // resends: they add nothing
            ++passed;
        }
        EXPECT_EQ(passed, c.savesLeft) << c.rows;
        // Another address is not charged; and a minute later the address's allowance is whole.
        EXPECT_EQ(Save(key, upload, "10.0.0.2"), 200u) << c.rows;
        monotonic += std::chrono::seconds(60);
        passed = 0;
        while (passed < 40 && Save(key, upload) == 200) {
            ++passed;
        }
        EXPECT_EQ(passed, 30u) << c.rows;
        monotonic += std::chrono::seconds(60);
    }
}

} // namespace
} // namespace service::test
