// export and import through the service binary: a board moves from SQLite to PostgreSQL and
// back with every name's bytes, score, rank and arrival time, and import touches only an empty
// database.
#include "ServiceProcess.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <fstream>

namespace service::test {
namespace {

constexpr UnixTime kNow = 1'700'000'000;

// Every byte a launcher's name can hold (1..255 but the comma), three to a name.
Entries NamesOfEveryByte() {
    std::string bytes;
    for (int b = 1; b <= 255; ++b) {
        if (b != ',') {
            bytes.push_back(static_cast<char>(b));
        }
    }
    Entries entries;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Scores in threes: rows of equal score, within a save and across two, keep their order.
        const auto score = static_cast<std::int32_t>(90'000 - i / 6 * 100);
        entries.push_back({bytes.substr(i, 3), score});
    }
    return entries;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Name, score and arrival time of each row, best first.
std::vector<std::tuple<std::string, std::int32_t, UnixTime>> Rows(Highscores& board) {
    const auto rows = board.TrackedBoard();
    EXPECT_TRUE(rows);
    std::vector<std::tuple<std::string, std::int32_t, UnixTime>> out;
    for (const auto& row : rows ? *rows : std::vector<TrackedRow>{}) {
        out.emplace_back(row.entry.name, row.entry.score, row.origin.time);
    }
    return out;
}

TEST(BoardTransferTest, BoardMovesFromSqliteToPostgresAndBackUnchanged) {
    TestDatabase first(Backend::Sqlite);
    TestDatabase middle(Backend::Postgres);
    TestDatabase last(Backend::Sqlite);
    ASSERT_TRUE(middle.Ok());
    TempDir dir;

    std::vector<std::tuple<std::string, std::int32_t, UnixTime>> before;
    {
        auto board = first.Open();
        ASSERT_TRUE(board);
        // Seventeen players' saves a minute and more apart: each row keeps its own save's time.
        const auto names = NamesOfEveryByte();
        for (std::size_t i = 0, key = 1; i < names.size(); i += 5, ++key) {
            const auto at = kNow + static_cast<UnixTime>(key) * 100;
            const auto issued = board->IssueList("10.0.0.1", at, Keys({static_cast<std::int32_t>(key)}));
            ASSERT_TRUE(issued);
            const Entries played(names.begin() + i, names.begin() + std::min(i + 5, names.size()));
            const auto saved = board->ApplySave(static_cast<std::int32_t>(key), Played(issued->board->entries, played),
                                                "10.0.0.1", at);
            ASSERT_EQ(saved.added.size(), played.size());
        }
        before = Rows(*board);
    }
    ASSERT_EQ(before.size(), 100u);
    ASSERT_EQ(std::get<2>(before.front()), kNow + 100);
    ASSERT_EQ(std::get<2>(before.back()), 0); // a default row: no arrival time

    const auto exported = RunServiceTool({"--db", first.Location(), "export", "--format", "json"});
    ASSERT_EQ(exported.exitCode, 0) << exported.out;
    WriteFile(dir.Path() / "first.json", exported.out);

    const auto intoPostgres = RunServiceWithErrors(
        {"--db", middle.Location(), "import", (dir.Path() / "first.json").string()}, std::chrono::seconds(20));
    ASSERT_EQ(intoPostgres.exitCode, 0) << intoPostgres.out;
    EXPECT_EQ(intoPostgres.out, "imported 100 rows from " + (dir.Path() / "first.json").string() + "\n");
    const auto fromPostgres = RunServiceTool({"--db", middle.Location(), "export", "--format", "json"});
    ASSERT_EQ(fromPostgres.exitCode, 0);
    EXPECT_EQ(fromPostgres.out, exported.out);
    WriteFile(dir.Path() / "middle.json", fromPostgres.out);

    ASSERT_EQ(RunServiceTool({"--db", last.Location(), "import", (dir.Path() / "middle.json").string()}).exitCode, 0);
    auto board = last.Open();
    ASSERT_TRUE(board);
    EXPECT_EQ(Rows(*board), before);
    // Imported rows are rows like any other: a later save ranks among them.
    const auto issued = board->IssueList("10.0.0.2", kNow + 5000, Keys({99}));
    ASSERT_TRUE(issued);
    ASSERT_EQ(
        board->ApplySave(99, Played(issued->board->entries, {{"NEW", 89'950}}), "10.0.0.2", kNow + 5000).added.size(),
        1u);
    const auto after = Rows(*board);
    ASSERT_EQ(after.size(), 100u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(std::get<0>(after[2]), "NEW");
}

TEST(BoardTransferTest, CsvExportReadsBackAsTheJsonExportDoes) {
    TestDatabase database(Backend::Sqlite);
    {
        auto board = database.Open();
        ASSERT_TRUE(board);
        const auto issued = board->IssueList("10.0.0.1", kNow, Keys({1}));
        ASSERT_TRUE(issued);
        // A quote, a line break and bytes above 0x7F: the fields CSV must quote or carry as is.
        const Entries played{{"\"Q\"", 500}, {"a\nb", 400}, {"\xE9\xFF\x7F", 300}, {"\r ", 200}};
        ASSERT_EQ(board->ApplySave(1, Played(issued->board->entries, played), "10.0.0.1", kNow).added.size(), 4u);
    }
    TempDir dir;
    for (const std::string format : {"json", "csv"}) {
        const auto run = RunServiceTool({"--db", database.Location(), "export", "--format", format});
        ASSERT_EQ(run.exitCode, 0);
        WriteFile(dir.Path() / ("board." + format), run.out);
    }
    // Python's csv module, as a spreadsheet would, reads each field back as the JSON holds it.
    const std::string compare = R"(
import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))
board = json.load(open(sys.argv[2], encoding='utf-8'))['board']
assert len(rows) == len(board) == 100, (len(rows), len(board))
for r, b in zip(rows, board):
    assert (int(r['rank']), r['name'], int(r['score']), r['time'] or None) == \
        (b['rank'], b['name'], b['score'], b['time']), (r, b)
print(' '.join(repr(r['name'].encode('latin-1')) for r in rows[:4]))
)";
    const auto checked = RunProgram(
        "/usr/bin/python3", {"-c", compare, (dir.Path() / "board.csv").string(), (dir.Path() / "board.json").string()},
        std::chrono::seconds(20));
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_EQ(checked.out, "b'\"Q\"' b'a\\nb' b'\\xe9\\xff\\x7f' b'\\r '\n");
}

TEST(BoardTransferTest, ImportRefusesADatabaseWithABoardOfItsOwnAndBadFiles) {
    TestDatabase source(Backend::Sqlite);
    {
        auto board = source.Open();
        ASSERT_TRUE(board);
        const auto issued = board->IssueList("10.0.0.1", kNow, Keys({1}));
        ASSERT_TRUE(issued);
        ASSERT_EQ(board->ApplySave(1, Played(issued->board->entries, {{"A", 500}}), "10.0.0.1", kNow).added.size(), 1u);
    }
    TempDir dir;
    const auto file = (dir.Path() / "board.json").string();
    WriteFile(file, RunServiceTool({"--db", source.Location(), "export", "--format", "json"}).out);

    // The database the board came from holds a save: nothing is loaded over it.
    const auto refused = RunServiceWithErrors({"--db", source.Location(), "import", file}, std::chrono::seconds(20));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("import refused: the database is not empty"), std::string::npos) << refused.out;

    TestDatabase moderated(Backend::Sqlite);
    ASSERT_EQ(RunServiceTool({"--db", moderated.Location(), "--operator", "alice", "hide", "1"}).exitCode, 0);
    EXPECT_EQ(RunServiceTool({"--db", moderated.Location(), "import", file}).exitCode, 1);

    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"rank,name,score,time\r\n1,A,5,\r\n", "not JSON"},
        {R"({"saves":[]})", "no \"board\" list"},
        {R"({"board":[]})", "must hold 1 to 100 rows"},
        {R"({"board":[{"rank":2,"name":"A","score":5}]})", "\"rank\" must be 1"},
        {R"({"board":[{"rank":1,"name":"\u0100","score":5}]})", "characters U+0000 to U+00FF"},
        {R"({"board":[{"rank":1,"name":"ABCD","score":5}]})", "at most 3 bytes"},
        {R"({"board":[{"rank":1,"name":"A,","score":5}]})", "no comma"},
        {R"({"board":[{"rank":1,"name":"A","score":2147483648}]})", "\"score\" must be a whole number"},
        {R"({"board":[{"rank":1,"name":"A","score":5,"time":"yesterday"}]})", "\"time\" must be null"},
        {R"({"board":[{"rank":1,"name":"A","score":5},{"rank":2,"name":"B","score":6}]})", "row 2 of \"board\": "
                                                                                           "\"score\" is above"},
    };
    for (const auto& c : cases) {
        TestDatabase empty(Backend::Sqlite);
        WriteFile(dir.Path() / "bad.json", c.text);
        const auto run = RunServiceWithErrors({"--db", empty.Location(), "import", (dir.Path() / "bad.json").string()},
                                              std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 1) << c.text;
        EXPECT_NE(run.out.find(c.error), std::string::npos) << c.text << "\n" << run.out;
        // Refused before anything was written: the database still takes a good board.
        EXPECT_EQ(RunServiceTool({"--db", empty.Location(), "import", file}).exitCode, 0) << c.text;
    }
}

} // namespace
} // namespace service::test
