/*
 * Turns one operator command, given as words, into a read or a change of the highscore board and
 * prints the result as text. RunModeration makes a Commands object for a single run; Run splits
 * the words and picks a handler by the first one. Reading handlers query the board and print what
 * comes back. Changing handlers only check their words and fill in a ModerationRequest, and all of
 * them end in Moderate, which adds who, why and when, sends it and reports the rows touched.
 * Misuse is caught before the board is asked for anything.
 */
#include "service/board/Moderation.h"

#include "net/NumberText.h"
#include "net/WholeNumber.h"
#include "service/board/BoardMerge.h"
#include "service/board/PlausibilityRules.h"
#include "service/board/TimeText.h"

#include <cstdio>
#include <map>
#include <ostream>

namespace service {
namespace {

constexpr std::size_t kDefaultRecentSaves = 20;
constexpr std::size_t kDefaultListed = 50;
// Each record is read into memory before it is printed.
constexpr std::size_t kMaxListed = 1000;
// Bounds the lines that Hidden prints, not the rows it asks the board for.
constexpr std::size_t kMaxHiddenListed = 100'000;

// A command's words: the positional ones, and "--name value" pairs.
struct Words {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;
    // False once an option came without a value or came twice. Handlers that are given the words
    // answer that with their usage line.
    bool ok = true;
};

// Starts at 1 because word 0 is the command's own name. An option takes the next word as its value
// whatever that looks like, so "--key -5" works. With "--key 7 --key 8" the second emplace fails,
// ok turns false and the first value stays.
Words Split(const std::vector<std::string>& command) {
    Words words;
    for (std::size_t i = 1; i < command.size(); ++i) {
        if (!command[i].starts_with("--")) {
            words.positional.push_back(command[i]);
        } else if (i + 1 < command.size() && words.options.emplace(command[i].substr(2), command[i + 1]).second) {
            ++i;
        } else {
            words.ok = false;
        }
    }
    return words;
}

// The name is escaped, so a quote inside it cannot end the quoted part early: a"b prints as
// "a\x22b".
std::string EntryText(const net::ListEntry& entry) {
    std::string text = "\"";
    text += PrintableName(entry.name);
    text += "\" ";
    text += net::WriteNumber(entry.score);
    return text;
}

std::string EntriesText(const std::vector<net::ListEntry>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += (text.empty() ? "" : ", ") + EntryText(entry);
    }
    // Each entry adds at least its two quotes, so the text is empty only when there were no
    // entries.
    return text.empty() ? "none" : text;
}

// The switch has no default, so a compiler that checks enums can point out a RowChange added later
// without a word here.
const char* ChangeText(RowChange change) {
    switch (change) {
    case RowChange::Shown:
        return "shown";
    case RowChange::Held:
        return "held";
    case RowChange::Hidden:
        return "hidden";
    case RowChange::Deleted:
        return "deleted";
    }
    return "?";
}

// Gives the two largest useful units and cuts off the rest: 93784 seconds are 1 day, 2 hours, 3
// minutes and 4 seconds and give "1d02h", while 7500 give "2h05m". A negative age, from a time
// later than the moderator's now, counts as 0.
std::string AgeText(UnixTime seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    const auto days = seconds / 86400;
    const auto hours = seconds % 86400 / 3600;
    const auto minutes = seconds % 3600 / 60;
    char text[48];
    if (days > 0) {
        std::snprintf(text, sizeof text, "%lldd%02lldh", static_cast<long long>(days), static_cast<long long>(hours));
    } else {
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(hours),
                      static_cast<long long>(minutes));
    }
    return text;
}

// Returns the fallback when no count was given, and nothing when there are several words, no valid
// number or a 0. It looks at neither the options nor an upper limit; those checks stay with the
// callers.
std::optional<std::size_t> CountArgument(const Words& words, std::size_t fallback) {
    if (words.positional.empty()) {
        return fallback;
    }
    const auto count = net::ParseWholeNumber<std::size_t>(words.positional.front());
    if (words.positional.size() > 1 || !count || *count == 0) {
        return std::nullopt;
    }
    return count;
}

// The number of a command that takes exactly one word and no options. A wrong shape and an
// unreadable number both give nothing, so the caller need not tell them apart.
template <typename Number> std::optional<Number> OneNumber(const Words& words) {
    return words.ok && words.options.empty() && words.positional.size() == 1
               ? net::ParseWholeNumber<Number>(words.positional.front())
               : std::nullopt;
}

// Runs one command. It keeps references to the board, the moderator and both streams, so it must
// not outlive them.
class Commands {
public:
    Commands(Highscores& board, const Moderator& moderator, std::ostream& out, std::ostream& err)
        : board_(board), moderator_(moderator), out_(out), err_(err) {}

    int Run(const std::vector<std::string>& command);

private:
    // Usage and Failed return the exit code along with printing, so a handler can report and leave
    // in one statement. Usage is for wrong words, Failed for a board call that gave no value.
    int Usage(const char* text) {
        err_ << "usage: " << text << "\n";
        return 2;
    }
    int Failed(const char* what) {
        err_ << "cannot " << what << ": the database did not answer\n";
        return 1;
    }

    int ShowBoard();
    int Recent(const Words& words);
    int Review(const Words& words);
    int Hidden(const Words& words);
    int Audit(const Words& words);
    int AtRank(const Words& words, ModerationAction action);
    int Restore(const Words& words);
    int Undo(const Words& words);
    int Decide(const Words& words, ModerationAction action);
    int Moderate(ModerationRequest request, const char* done);

    Highscores& board_;
    const Moderator& moderator_;
    std::ostream& out_;
    std::ostream& err_;
};

// Ranks are printed from 1, the same numbering that hide and remove take.
int Commands::ShowBoard() {
    const auto rows = board_.Board();
    if (!rows) {
        return Failed("read the board");
    }
    for (std::size_t rank = 0; rank < rows->size(); ++rank) {
        out_ << rank + 1 << " " << EntryText((*rows)[rank].entry) << "\n";
    }
    return 0;
}

int Commands::Recent(const Words& words) {
    const auto count = CountArgument(words, kDefaultRecentSaves);
    // CountArgument sees only the positional words, so stray or broken options and counts above
    // the limit are refused here; Review and Audit do the same.
    if (!words.ok || !words.options.empty() || !count || *count > kMaxListed) {
        return Usage("recent-saves [N] (N from 1 to 1000)");
    }
    const auto saves = board_.RecentSaves(*count);
    if (!saves) {
        return Failed("read the saves");
    }
    for (const auto& save : *saves) {
        out_ << TimeText(save.time) << " save " << save.id << " key " << save.key << " from " << save.client << ": "
             << save.added.size() << " added";
        for (const auto& entry : save.added) {
            out_ << " " << EntryText(entry);
        }
        out_ << "\n";
    }
    return 0;
}

int Commands::Review(const Words& words) {
    const auto count = CountArgument(words, kDefaultListed);
    if (!words.ok || !words.options.empty() || !count || *count > kMaxListed) {
        return Usage("review [N] (N from 1 to 1000)");
    }
    const auto reviews = board_.Reviews(true, *count);
    if (!reviews) {
        return Failed("read the reviews");
    }
    for (const auto& review : *reviews) {
        // The waiting time is measured against the moderator's now, not a fresh clock reading, so
        // all lines of one listing share the same moment.
        out_ << "save " << review.saveId << " at " << TimeText(review.time) << " (waiting "
             << AgeText(moderator_.now - review.time) << ") from " << review.client << " key " << review.key << ": "
             << RuleNames(review.rules) << (review.held ? "; held" : "; shown") << "\n"
             << "  new rows: " << EntriesText(review.added) << "\n"
             << "  rows it was handed and dropped: " << EntriesText(review.missing) << "\n";
    }
    if (reviews->empty()) {
        out_ << "no save waits for review\n";
    }
    return 0;
}

int Commands::Hidden(const Words& words) {
    if (!words.ok || !words.options.empty() || !words.positional.empty()) {
        return Usage("hidden");
    }
    // Only the state is set, so the filter does not narrow the rows by save, key, address or time.
    RowFilter filter;
    filter.state = RowState::Hidden;
    const auto rows = board_.Rows(filter);
    if (!rows) {
        return Failed("read the hidden rows");
    }
    for (std::size_t i = 0; i < rows->size() && i < kMaxHiddenListed; ++i) {
        const auto& row = (*rows)[i];
        out_ << "row " << row.id << " " << EntryText(row.entry);
        // A saveId of 0 marks a row that no save brought, such as a default or imported one; it
        // has no key or address worth printing.
        if (row.origin.saveId != 0) {
            out_ << " from save " << row.origin.saveId << " key " << row.origin.key << " from " << row.origin.client
                 << " at " << TimeText(row.origin.time);
        }
        out_ << "\n";
    }
    return 0;
}

int Commands::Audit(const Words& words) {
    const auto count = CountArgument(words, kDefaultListed);
    if (!words.ok || !words.options.empty() || !count || *count > kMaxListed) {
        return Usage("audit [N] (N from 1 to 1000)");
    }
    const auto log = board_.AuditLog(*count);
    if (!log) {
        return Failed("read the audit log");
    }
    for (const auto& entry : *log) {
        // The operator name and the reason are free text and go through PrintableName: a line
        // break in a reason prints as \x0A and cannot start a line that looks like another log
        // entry.
        out_ << "action " << entry.id << " at " << TimeText(entry.time) << " by " << PrintableName(entry.operatorName)
             << ": " << entry.action << " " << entry.target;
        if (!entry.reason.empty()) {
            out_ << " (reason: " << PrintableName(entry.reason) << ")";
        }
        out_ << "\n";
        for (const auto& row : entry.rows) {
            out_ << "  row " << row.rowId << " " << EntryText(row.entry) << " " << ChangeText(row.was) << " -> "
                 << ChangeText(row.now) << "\n";
        }
    }
    return 0;
}

// The common end of all changing commands. The request is taken by value because the moderator's
// name, reason and time are filled in here, so handlers need not set them. No outcome means that
// the database failed; an outcome with a problem text means that the board refused. Both give exit
// code 1. The word in `done` is printed before the target on success.
int Commands::Moderate(ModerationRequest request, const char* done) {
    request.operatorName = moderator_.name;
    request.reason = moderator_.reason;
    request.now = moderator_.now;
    const auto outcome = board_.Moderate(request);
    if (!outcome) {
        return Failed("change the board");
    }
    if (!outcome->problem.empty()) {
        err_ << outcome->problem << "\n";
        return 1;
    }
    // Read without a check: this relies on the board giving an entry whenever it reports no
    // problem.
    const auto& entry = *outcome->entry;
    // A single row fits on the summary line itself. Any other number, 0 included, prints a count
    // first and then one line per row with its state before and after.
    if (entry.rows.size() == 1) {
        out_ << done << " " << entry.target << ": " << EntryText(entry.rows.front().entry) << " (action " << entry.id
             << ")\n";
        return 0;
    }
    out_ << done << " " << entry.target << ": " << entry.rows.size() << " rows (action " << entry.id << ")\n";
    for (const auto& row : entry.rows) {
        out_ << "  row " << row.rowId << " " << EntryText(row.entry) << " " << ChangeText(row.was) << " -> "
             << ChangeText(row.now) << "\n";
    }
    return 0;
}

// Serves hide and remove, which differ only in the action and the wording; an action other than
// Hide is worded as a removal.
int Commands::AtRank(const Words& words, ModerationAction action) {
    const auto rank = OneNumber<std::size_t>(words);
    // The null check must come first, since the other two tests read the number.
    if (!rank || *rank == 0 || *rank > kBoardSize) {
        return Usage(action == ModerationAction::Hide ? "hide RANK (1 = top, up to 100)"
                                                      : "remove RANK (1 = top, up to 100)");
    }
    ModerationRequest request;
    request.action = action;
    request.rank = *rank;
    return Moderate(request, action == ModerationAction::Hide ? "hid" : "removed");
}

// Takes either a row id or "--action N" with the id of an earlier action. The two shapes exclude
// each other: OneNumber refuses options, and the first branch refuses positional words.
int Commands::Restore(const Words& words) {
    ModerationRequest request;
    if (words.ok && words.positional.empty() && words.options.size() == 1 && words.options.contains("action")) {
        const auto action = net::ParseWholeNumber<std::int64_t>(words.options.at("action"));
        // An unreadable N leaves this branch with nothing sent and ends at the usage line below.
        if (action) {
            request.action = ModerationAction::RestoreAction;
            request.id = *action;
            return Moderate(request, "restored what was hidden by");
        }
    } else if (const auto id = OneNumber<std::int64_t>(words)) {
        request.action = ModerationAction::Restore;
        request.id = *id;
        return Moderate(request, "restored");
    }
    return Usage("restore ROW | restore --action N");
}

// Collects the filter for the rows to hide. Parsed values go straight into the request, and ok
// remembers whether one of them was bad, so the request is sent only if the whole command was
// good.
int Commands::Undo(const Words& words) {
    ModerationRequest request;
    request.action = ModerationAction::Undo;
    // At least one option is required, because an undo with no filter would not say which rows it
    // means.
    bool ok = words.ok && words.positional.empty() && !words.options.empty();
    for (const auto& [name, value] : words.options) {
        if (name == "key") {
            request.rows.key = net::ParseWholeNumber<std::int32_t>(value);
            ok = ok && request.rows.key.has_value();
        } else if (name == "address") {
            request.rows.client = value;
        } else if (name == "since") {
            request.rows.since = ParseTimeText(value);
            ok = ok && request.rows.since.has_value();
        } else if (name == "until") {
            request.rows.until = ParseTimeText(value);
            ok = ok && request.rows.until.has_value();
        } else {
            // An unknown option refuses the whole command. If it were skipped, a misspelt filter
            // would silently widen the set of rows to hide.
            ok = false;
        }
    }
    // A window needs both ends: an open end would reach every row ever added.
    ok = ok && request.rows.since.has_value() == request.rows.until.has_value() &&
         (!request.rows.since || *request.rows.since < *request.rows.until);
    // Equal times are refused too, since the comparison is strict. The check that both ends are
    // given or both absent comes first, so the comparison never reads a missing end.
    if (!ok) {
        return Usage("undo --key K | --address A | --since TIME --until TIME (UTC, 2026-12-17T09:30:00Z)");
    }
    return Moderate(request, "hid the rows of");
}

// Both decisions take a single save number; only reject also accepts a filter that can match many
// saves.
int Commands::Decide(const Words& words, ModerationAction action) {
    ModerationRequest request;
    request.action = action;
    const bool approve = action == ModerationAction::Approve;
    if (const auto save = OneNumber<std::int64_t>(words)) {
        request.id = *save;
        return Moderate(request, approve ? "approved" : "rejected");
    }
    // For approve this is false from the start, so anything but one number ends at its usage line.
    bool ok = !approve && words.ok && words.positional.empty() && !words.options.empty();
    ReviewFilter filter;
    for (const auto& [name, value] : words.options) {
        if (name == "key") {
            filter.key = net::ParseWholeNumber<std::int32_t>(value);
            ok = ok && filter.key.has_value();
        } else if (name == "address") {
            filter.client = value;
        } else if (name == "rule") {
            const auto rule = RuleNamed(value);
            ok = ok && rule.has_value();
            // The 0 for an unknown name is only a filler: ok is already false, and the request is
            // not sent. A known rule is stored as its bit value.
            filter.rule = rule ? static_cast<std::uint32_t>(*rule) : 0;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        return Usage(approve ? "approve SAVE"
                             : "reject SAVE | reject [--key K] [--address A] [--rule "
                               "score-ceiling|above-top|many-rows|changed-rows|save-burst]");
    }
    // Set only for the filtered form; a single save is named by id instead.
    request.reviews = filter;
    return Moderate(request, "rejected");
}

int Commands::Run(const std::vector<std::string>& command) {
    const Words words = Split(command);
    // Needs at least one word, which RunModeration has checked. The view points into command,
    // which outlives this call.
    const std::string_view name = command.front();
    if (name == "board" && command.size() == 1) {
        return ShowBoard();
    }
    if (name == "recent-saves") {
        return Recent(words);
    }
    if (name == "review") {
        return Review(words);
    }
    if (name == "hidden") {
        return Hidden(words);
    }
    if (name == "audit") {
        return Audit(words);
    }
    if (name == "hide") {
        return AtRank(words, ModerationAction::Hide);
    }
    if (name == "remove") {
        return AtRank(words, ModerationAction::Remove);
    }
    if (name == "restore") {
        return Restore(words);
    }
    if (name == "undo") {
        return Undo(words);
    }
    if (name == "approve") {
        return Decide(words, ModerationAction::Approve);
    }
    if (name == "reject") {
        return Decide(words, ModerationAction::Reject);
    }
    err_ << "unknown command: " << name << "\n";
    return 2;
}

} // namespace

// Backslash and quote are escaped although they are printable. So each backslash in the result
// starts an escape, and two different names cannot print alike.
std::string PrintableName(const std::string& name) {
    std::string out;
    // The byte must be unsigned: as a negative char, 0xE9 would be widened to FFFFFFE9 and lose
    // its last digits in the small buffer.
    for (const unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the backslash, the x, two hex digits and the closing zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

int RunModeration(const std::vector<std::string>& command, Highscores& board, const Moderator& moderator,
                  std::ostream& out, std::ostream& err) {
    // Run reads the first word unchecked, so an empty command has to stop here.
    if (command.empty()) {
        err << "no command\n";
        return 2;
    }
    return Commands(board, moderator, out, err).Run(command);
}

} // namespace service
