// What moderation promises whichever database keeps the board: plausibility rules that hold a
// save's new rows, decisions on them, hiding and undoing that can be reversed, and the audit
// log. One suite, run on a SQLite file and on a PostgreSQL database.
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace service::test {
namespace {

constexpr UnixTime kNow = 1'700'000'000;

bool HasPair(const Entries& rows, const net::ListEntry& entry) {
    return std::ranges::any_of(rows, [&](const auto& row) { return P(row) == P(entry); });
}

class ModerationContract : public ::testing::TestWithParam<Backend> {
protected:
    TestDatabase database{GetParam()};
    BoardRules rules = TestRules(30 * 24 * 3600);
    std::unique_ptr<Highscores> board;

    void SetUp() override { ASSERT_TRUE(database.Ok()); }

    void Open() {
        board.reset();
        board = database.Open(rules);
        ASSERT_TRUE(board);
    }

    Entries Issue(std::int32_t key, UnixTime at = kNow) {
        auto issued = board->IssueList("10.0.0.1", at, Keys({key}));
        EXPECT_TRUE(issued);
        return issued ? issued->board->entries : Entries{};
    }

    // A launcher's save: the list it was handed with the scores it played.
    SaveOutcome Play(std::int32_t key, const Entries& scores, const std::string& client = "10.0.0.1",
                     UnixTime at = kNow) {
        const auto list = Issue(key, at);
        const auto outcome = board->ApplySave(key, Played(list, scores), client, at);
        EXPECT_EQ(outcome.status, SaveStatus::Saved);
        return outcome;
    }

    Entries Rows() { return RowsOf(*board->Board()); }

    std::vector<ReviewRecord> WaitingReviews() {
        const auto reviews = board->Reviews(true, 100);
        EXPECT_TRUE(reviews);
        return reviews ? *reviews : std::vector<ReviewRecord>{};
    }

    ModerationOutcome Moderate(ModerationRequest request, UnixTime at = kNow + 60) {
        request.operatorName = "alice";
        request.now = at;
        const auto outcome = board->Moderate(request);
        EXPECT_TRUE(outcome);
        EXPECT_EQ(outcome ? outcome->problem : "", "");
        return outcome ? *outcome : ModerationOutcome{};
    }

    static ModerationRequest Action(ModerationAction action, std::int64_t id = 0, std::size_t rank = 0) {
        ModerationRequest request;
        request.action = action;
        request.id = id;
        request.rank = rank;
        return request;
    }

    static ModerationRequest UndoOf(RowFilter rows) {
        auto request = Action(ModerationAction::Undo);
        request.rows = std::move(rows);
        return request;
    }
};

TEST_P(ModerationContract, ASaveThatTripsARuleIsAnsweredAsAnyButItsRowsWaitOffTheBoard) {
    struct Case {
        const char* rule;
        std::function<void(PlausibilitySettings&)> set;
        Entries upload; // on the default list, under a fresh key
        std::uint32_t tripped;
    };
    const auto below = Played(DefaultList(), {{"P", 50}});
    const Case cases[] = {
        {"score-ceiling", [](auto& p) { p.scoreCeiling = 10'000; }, Played(DefaultList(), {{"CHT", 10'001}}),
         static_cast<std::uint32_t>(PlausibilityRule::ScoreCeiling)},
        {"above-top", [](auto& p) { p.aboveTopFactor = 10; }, Played(DefaultList(), {{"CHT", 991}}),
         static_cast<std::uint32_t>(PlausibilityRule::AboveTop)},
        {"many-rows", [](auto& p) { p.maxNewRows = 3; },
         Played(DefaultList(), {{"P", 500}, {"P", 400}, {"P", 300}, {"CHT", 200}}),
         static_cast<std::uint32_t>(PlausibilityRule::ManyRows)},
        // A row above the lowest renamed: the game never touches it.
        {"changed-rows", [](auto&) {}, Swap(below, {{"ABC", 90}}, {{"CHT", 90}}),
         static_cast<std::uint32_t>(PlausibilityRule::ChangedRows)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        TestDatabase fresh(GetParam());
        ASSERT_TRUE(fresh.Ok());
        auto caseRules = rules;
        c.set(caseRules.plausibility);
        auto storage = fresh.Open(caseRules);
        ASSERT_TRUE(storage);
        const auto before = RowsOf(*storage->Board());
        ASSERT_TRUE(storage->IssueList("10.0.0.9", kNow, Keys({7})));
        const auto outcome = storage->ApplySave(7, c.upload, "10.0.0.9", kNow);
        EXPECT_EQ(outcome.status, SaveStatus::Saved);
        EXPECT_FALSE(outcome.added.empty());
        // Not on the board, nor in the list the next download is handed.
        EXPECT_EQ(P(RowsOf(*storage->Board())), P(before));
        const auto next = storage->IssueList("10.0.0.2", kNow + 1, Keys({8}));
        ASSERT_TRUE(next);
        EXPECT_EQ(P(next->board->entries), P(before));
        const auto reviews = storage->Reviews(true, 10);
        ASSERT_TRUE(reviews);
        ASSERT_EQ(reviews->size(), 1u);
        EXPECT_EQ(reviews->front().rules, c.tripped);
        EXPECT_TRUE(reviews->front().held);
        EXPECT_EQ(P(reviews->front().added), P(outcome.added));
        EXPECT_EQ(reviews->front().client, "10.0.0.9");
        EXPECT_EQ(reviews->front().key, 7);
    }
}

TEST_P(ModerationContract, ASaveThatTripsNoRuleShowsAtOnceAndIsNotListed) {
    rules.plausibility.scoreCeiling = 10'000;
    rules.plausibility.aboveTopFactor = 1000;
    rules.plausibility.maxNewRows = 5;
    Open();
    Play(1, {{"P", 10'000}, {"P", 50}});
    // Two games since the last upload: the launcher's second list keeps what the first sent.
    const auto list = Issue(2);
    const auto first = Played(list, {{"Q", 700}});
    ASSERT_EQ(board->ApplySave(2, first, "10.0.0.1", kNow).added.size(), 1u);
    ASSERT_EQ(board->ApplySave(2, Played(first, {{"Q", 70}, {"Q", 7}}), "10.0.0.1", kNow).added.size(), 2u);
    const auto rows = Rows();
    for (const auto& entry : Entries{{"P", 10'000}, {"P", 50}, {"Q", 700}, {"Q", 70}, {"Q", 7}}) {
        EXPECT_TRUE(HasPair(rows, entry)) << entry.name << " " << entry.score;
    }
    EXPECT_TRUE(WaitingReviews().empty());
}

TEST_P(ModerationContract, ManySavesFromOneAddressAreHeldBeyondTheBurst) {
    rules.plausibility.burstSaves = 3;
    rules.plausibility.burstWindowSeconds = 600;
    Open();
    for (std::int32_t i = 0; i < 3; ++i) {
        Play(10 + i, {{"B", 500 + i}}, "2001:db8:1:2::7", kNow + i);
    }
    // The fourth from the same /64, within the window, waits; another address is not counted.
    Play(20, {{"B", 600}}, "2001:db8:1:2::8", kNow + 3);
    Play(21, {{"C", 700}}, "10.0.0.5", kNow + 3);
    const auto rows = Rows();
    EXPECT_TRUE(HasPair(rows, {"B", 502}));
    EXPECT_FALSE(HasPair(rows, {"B", 600}));
    EXPECT_TRUE(HasPair(rows, {"C", 700}));
    const auto reviews = WaitingReviews();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews.front().rules, static_cast<std::uint32_t>(PlausibilityRule::SaveBurst));
    // The window passes: the address saves as any other again.
    Play(22, {{"B", 800}}, "2001:db8:1:2::7", kNow + 700);
    EXPECT_TRUE(HasPair(Rows(), {"B", 800}));
}

TEST_P(ModerationContract, WithHoldingOffAFlaggedSaveShowsAtOnceAndIsStillListed) {
    rules.plausibility.scoreCeiling = 1000;
    rules.plausibility.holdFlagged = false;
    Open();
    Play(1, {{"CHT", 5000}});
    EXPECT_EQ(P(Rows().front()), P({"CHT", 5000}));
    const auto reviews = WaitingReviews();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_FALSE(reviews.front().held);
    // Rejecting it takes its row off the board for good; the board refills from below.
    Moderate(Action(ModerationAction::Reject, reviews.front().saveId));
    EXPECT_EQ(P(Rows().front()), P({"ABC", 99}));
    EXPECT_EQ(Rows().size(), kBoardSize);
    EXPECT_TRUE(WaitingReviews().empty());
}

TEST_P(ModerationContract, ApprovalRanksHeldRowsAsWhenSavedAndRejectionDropsThem) {
    rules.plausibility.scoreCeiling = 1000;
    Open();
    Play(1, {{"OLD", 5000}});
    Play(2, {{"BAD", 6000}});
    Play(3, {{"NEW", 5000}, {"N", 900}}); // held too: one save, one decision
    Play(4, {{"OK", 500}});
    auto reviews = WaitingReviews();
    ASSERT_EQ(reviews.size(), 3u);
    EXPECT_EQ(P(Rows().front()), P({"OK", 500}));

    // Approved after a later save of the same score: the older row ranks first.
    Moderate(Action(ModerationAction::Approve, reviews[2].saveId));
    Moderate(Action(ModerationAction::Approve, reviews[0].saveId));
    const auto outcome = Moderate(Action(ModerationAction::Reject, reviews[1].saveId));
    ASSERT_TRUE(outcome.entry);
    ASSERT_EQ(outcome.entry->rows.size(), 1u);
    EXPECT_EQ(outcome.entry->rows.front().now, RowChange::Deleted);
    const auto rows = Rows();
    EXPECT_EQ(P(Entries(rows.begin(), rows.begin() + 4)),
              P(Entries{{"OLD", 5000}, {"NEW", 5000}, {"N", 900}, {"OK", 500}}));
    EXPECT_FALSE(HasPair(rows, {"BAD", 6000}));
    EXPECT_TRUE(WaitingReviews().empty());
    // A decided save cannot be decided again, and a repeat of the rejected upload adds nothing.
    const auto again = board->Moderate(Action(ModerationAction::Approve, reviews[1].saveId));
    ASSERT_TRUE(again);
    EXPECT_NE(again->problem, "");
    const auto all = board->Reviews(false, 10);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[1].decision, ReviewDecision::Rejected);
}

TEST_P(ModerationContract, RejectingByAddressKeyOrRuleDecidesEveryMatchingSave) {
    rules.plausibility.scoreCeiling = 1000;
    rules.plausibility.maxNewRows = 1;
    Open();
    Play(1, {{"A", 2000}}, "10.0.0.7");
    Play(2, {{"A", 2001}}, "10.0.0.7");
    Play(3, {{"B", 2002}}, "10.0.0.8");
    Play(4, {{"C", 50}, {"C", 40}}, "10.0.0.9");
    auto request = Action(ModerationAction::Reject);
    request.reviews = ReviewFilter{std::nullopt, std::string("10.0.0.7"), std::nullopt};
    EXPECT_EQ(Moderate(request).saves.size(), 2u);
    request.reviews = ReviewFilter{std::nullopt, std::nullopt, static_cast<std::uint32_t>(PlausibilityRule::ManyRows)};
    EXPECT_EQ(Moderate(request).saves.size(), 1u);
    request.reviews = ReviewFilter{3, std::nullopt, std::nullopt};
    EXPECT_EQ(Moderate(request).saves.size(), 1u);
    EXPECT_TRUE(WaitingReviews().empty());
    EXPECT_EQ(P(Rows().front()), P({"ABC", 99}));
}

TEST_P(ModerationContract, HeldRowsOneAddressLeavesWaitingAreCapped) {
    rules.plausibility.scoreCeiling = 1000;
    rules.plausibility.maxHeldPerAddress = 3;
    Open();
    Play(1, {{"F", 2000}, {"F", 2001}});
    Play(2, {{"F", 2002}, {"F", 2003}}); // would make four
    Play(3, {{"F", 2004}});
    Play(4, {{"G", 2005}, {"G", 2006}}, "10.0.0.2"); // another address has its own room
    const auto reviews = WaitingReviews();
    ASSERT_EQ(reviews.size(), 3u);
    EXPECT_EQ(P(reviews[0].added), P(Entries{{"F", 2001}, {"F", 2000}}));
    EXPECT_EQ(P(reviews[1].added), P(Entries{{"F", 2004}}));
    EXPECT_EQ(reviews[2].client, "10.0.0.2");
    RowFilter held;
    held.state = RowState::Held;
    EXPECT_EQ(board->Rows(held)->size(), 5u);
}

TEST_P(ModerationContract, HidingRefillsFromRowsPushedOffAndRestoringPutsTheRowBackAtItsRank) {
    Open();
    Play(1, {{"A", 300}, {"B", 200}});
    Play(2, {{"C", 250}});
    ASSERT_EQ(P(Rows().back()), P({"ABC", 3})); // three rows were pushed off
    const auto hid = Moderate(Action(ModerationAction::Hide, 0, 2));
    ASSERT_TRUE(hid.entry);
    ASSERT_EQ(hid.entry->rows.size(), 1u);
    EXPECT_EQ(P(hid.entry->rows.front().entry), P({"C", 250}));
    EXPECT_EQ(P(Rows()[1]), P({"B", 200}));
    EXPECT_EQ(P(Rows().back()), P({"ABC", 2})); // a real row from below, not a refill
    RowFilter hidden;
    hidden.state = RowState::Hidden;
    const auto listed = board->Rows(hidden);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().origin.key, 2);
    EXPECT_EQ(listed->front().origin.client, "10.0.0.1");
    EXPECT_EQ(listed->front().origin.time, kNow);

    // Saves after the hiding; the row comes back where its score and age put it.
    Play(3, {{"D", 250}, {"E", 100}});
    Moderate(Action(ModerationAction::Restore, listed->front().id));
    const auto rows = Rows();
    EXPECT_EQ(P(Entries(rows.begin(), rows.begin() + 5)),
              P(Entries{{"A", 300}, {"C", 250}, {"D", 250}, {"B", 200}, {"E", 100}}));
    EXPECT_EQ(rows.size(), kBoardSize);
    EXPECT_EQ(P(rows.back()), P({"ABC", 5}));
    // A row that is not hidden is refused and nothing changes.
    const auto refused = board->Moderate(Action(ModerationAction::Restore, listed->front().id));
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->problem, "");
    EXPECT_EQ(P(Rows()), P(rows));
}

TEST_P(ModerationContract, UndoingAFloodBringsBackTheRealRowsAndCanItselfBeUndone) {
    Open();
    Play(1, {{"R", 500}, {"R", 400}});
    const auto real = Rows();
    // One key floods the board with a hundred rows from another address.
    Entries flood;
    for (std::int32_t i = 0; i < 100; ++i) {
        flood.push_back({"FLD", 10'000 + i});
    }
    const auto before = Issue(2);
    Play(66, flood, "203.0.113.5", kNow + 100);
    ASSERT_EQ(P(Rows().back()), P({"FLD", 10'000}));
    // A real player's score saved during the flood never made the board, but is kept below it.
    ASSERT_EQ(board->ApplySave(2, Played(before, {{"P", 450}}), "10.0.0.1", kNow + 150).added.size(), 1u);

    RowFilter byKey;
    byKey.key = 66;
    const auto undo = Moderate(UndoOf(byKey));
    ASSERT_TRUE(undo.entry);
    EXPECT_EQ(undo.entry->rows.size(), 100u);
    const auto after = Rows();
    EXPECT_EQ(P(after), P(Played(real, {{"P", 450}})));

    // The undo of the undo brings the flood back as it was ranked.
    Moderate(Action(ModerationAction::RestoreAction, undo.entry->id));
    EXPECT_EQ(P(Rows().front()), P({"FLD", 10'099}));
    EXPECT_EQ(P(Rows().back()), P({"FLD", 10'000}));
    // By address and by window: the same rows.
    RowFilter byAddress;
    byAddress.client = "203.0.113.5";
    EXPECT_EQ(Moderate(UndoOf(byAddress)).entry->rows.size(), 100u);
    EXPECT_EQ(P(Rows()), P(after));
    Moderate(Action(ModerationAction::RestoreAction, undo.entry->id));
    RowFilter window;
    window.since = kNow + 100;
    window.until = kNow + 101;
    EXPECT_EQ(Moderate(UndoOf(window)).entry->rows.size(), 100u);
    EXPECT_EQ(P(Rows()), P(after));
}

TEST_P(ModerationContract, UndoOfAKeyReachesItsRowsPushedOffTheBoard) {
    Open();
    Play(5, {{"K", 5000}, {"K", 40}});
    Entries high;
    for (std::int32_t i = 0; i < 99; ++i) {
        high.push_back({"H", 1000 + i});
    }
    Play(6, high); // K 5000 stays on top, K 40 is pushed off
    ASSERT_EQ(P(Rows().front()), P({"K", 5000}));
    ASSERT_EQ(P(Rows().back()), P({"H", 1000}));
    RowFilter byKey;
    byKey.key = 5;
    const auto undo = Moderate(UndoOf(byKey));
    ASSERT_TRUE(undo.entry);
    EXPECT_EQ(undo.entry->rows.size(), 2u);
    // Hiding a row of another key later refills from below without bringing K 40 back.
    Moderate(Action(ModerationAction::Hide, 0, 1));
    const auto rows = Rows();
    EXPECT_FALSE(HasPair(rows, {"K", 5000}));
    EXPECT_FALSE(HasPair(rows, {"K", 40}));
    EXPECT_EQ(P(rows.front()), P({"H", 1097}));
    EXPECT_EQ(P(rows.back()), P({"ABC", 98}));
}

TEST_P(ModerationContract, RemovalDeletesForGoodAndRefillsFromBelowThenWithDefaultRows) {
    Open();
    Play(1, {{"CHT", 9999}});
    const auto removed = board->RemoveRank(1, kNow);
    ASSERT_TRUE(removed);
    EXPECT_EQ(P(*removed), P({"CHT", 9999}));
    EXPECT_EQ(P(Rows().front()), P({"ABC", 99}));
    EXPECT_EQ(P(Rows().back()), P({"ABC", 0})); // the row it had pushed off
    EXPECT_FALSE(board->RemoveRank(0, kNow));
    EXPECT_FALSE(board->RemoveRank(101, kNow));
    // With nothing below the board, a default row below everything keeps it full.
    ASSERT_TRUE(board->RemoveRank(100, kNow));
    EXPECT_EQ(P(Rows().back()), P({"ABC", 0}));
    ASSERT_TRUE(board->RemoveRank(1, kNow));
    EXPECT_EQ(Rows().size(), kBoardSize);
    EXPECT_EQ(P(Rows().front()), P({"ABC", 98}));
    // A repeat of the save does not bring the removed score back.
    EXPECT_EQ(board->ApplySave(1, Played(DefaultList(), {{"CHT", 9999}}), "10.0.0.1", kNow).added.size(), 0u);
    const auto log = board->AuditLog(10);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 3u);
    EXPECT_EQ(log->back().action, "remove");
    EXPECT_EQ(log->back().rows.front().now, RowChange::Deleted);
}

TEST_P(ModerationContract, TheAuditLogRecordsEveryActionAndOutlivesPruning) {
    rules.plausibility.scoreCeiling = 1000;
    rules.saveRetentionSeconds = rules.keyTtlSeconds;
    Open();
    Play(1, {{"CHT", 5000}});
    Play(2, {{"P", 300}});
    const auto save = WaitingReviews().front().saveId;
    auto approve = Action(ModerationAction::Approve, save);
    approve.reason = "checked the replay";
    Moderate(approve, kNow + 10);
    Moderate(Action(ModerationAction::Hide, 0, 1), kNow + 20);

    // Long after: saves and keys are pruned; the log, the hidden row and its origin stay.
    const UnixTime later = kNow + rules.saveRetentionSeconds + 100;
    Play(3, {{"L", 1}}, "10.0.0.1", later); // the pruning runs before this save
    EXPECT_EQ(board->RecentSaves(10)->size(), 1u);
    const auto log = board->AuditLog(10);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 2u);
    EXPECT_EQ((*log)[0].action, "hide");
    EXPECT_EQ((*log)[0].target, "rank 1");
    EXPECT_EQ((*log)[0].time, kNow + 20);
    EXPECT_EQ((*log)[1].action, "approve");
    EXPECT_EQ((*log)[1].operatorName, "alice");
    EXPECT_EQ((*log)[1].reason, "checked the replay");
    EXPECT_EQ((*log)[1].target, "save " + std::to_string(save));
    ASSERT_EQ((*log)[1].rows.size(), 1u);
    EXPECT_EQ(P((*log)[1].rows.front().entry), P({"CHT", 5000}));
    EXPECT_EQ((*log)[1].rows.front().was, RowChange::Held);
    EXPECT_EQ((*log)[1].rows.front().now, RowChange::Shown);
    RowFilter hidden;
    hidden.state = RowState::Hidden;
    const auto rows = board->Rows(hidden);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().origin.saveId, save);
    EXPECT_EQ(rows->front().origin.key, 1);
    // The hidden row can still come back.
    Moderate(Action(ModerationAction::RestoreAction, (*log)[0].id), later + 2);
    EXPECT_EQ(P(Rows().front()), P({"CHT", 5000}));
}

TEST_P(ModerationContract, HeldAndHiddenRowsAndTheLogSurviveReopening) {
    rules.plausibility.scoreCeiling = 1000;
    Open();
    Play(1, {{"CHT", 5000}});
    Play(2, {{"P", 300}});
    Moderate(Action(ModerationAction::Hide, 0, 1));
    Open();
    EXPECT_EQ(WaitingReviews().size(), 1u);
    EXPECT_EQ(board->AuditLog(10)->size(), 1u);
    EXPECT_EQ(P(Rows().front()), P({"ABC", 99}));
    Moderate(Action(ModerationAction::Approve, WaitingReviews().front().saveId));
    EXPECT_EQ(P(Rows().front()), P({"CHT", 5000}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ModerationContract, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return NameOf(info.param); });

} // namespace
} // namespace service::test
