// Feeds arbitrary score lists to the service's parse of a save, and checks what an accepted one
// must be: 100 entries of short names that the launcher's own encoding writes back to the same
// entries.
#include "net/Requests.h"
#include "scores/HighscoreTable.h"
#include "service/board/BoardMerge.h"
#include "service/http/SaveRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

service::SaveParse ParseSave(std::string scores) {
    service::RequestTarget target;
    target.path = "/highscore2.php";
    target.query = {{"action", "save"}, {"key", "-7"}, {"scores", std::move(scores)}};
    return service::ParseSaveRequest(target);
}

scores::HighscoreTable TableOf(const std::vector<net::ListEntry>& entries) {
    scores::HighscoreTable table{};
    for (std::size_t i = 0; i < entries.size() && i < table.size(); ++i) {
        const auto& name = entries[i].name;
        const auto letter = [&](std::size_t at) { return at < name.size() ? static_cast<unsigned char>(name[at]) : 0; };
        table[i] = scores::HighscoreEntry{entries[i].score, letter(0), letter(1), letter(2)};
    }
    return table;
}

bool SameEntries(const std::vector<net::ListEntry>& a, const std::vector<net::ListEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].score != b[i].score) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view scores(reinterpret_cast<const char*>(data), size);
    const auto parsed = ParseSave(std::string(scores));
    if (!parsed.request) {
        if (parsed.error.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    const auto& entries = parsed.request->entries;
    if (parsed.request->key != -7 || entries.size() != service::kBoardSize) {
        std::abort();
    }
    for (const auto& entry : entries) {
        if (entry.name.size() > service::kMaxNameBytes || entry.name.find(',') != std::string::npos ||
            entry.name.find('\0') != std::string::npos) {
            std::abort();
        }
    }
    // The shared list parse reads the same entries.
    const auto shared = net::ParseUploadScoreList(scores);
    if (!shared || !SameEntries(*shared, entries)) {
        std::abort();
    }
    // Written as the launcher writes a table, the entries read back unchanged.
    const auto again = ParseSave(net::UploadScoreList(TableOf(entries)));
    if (!again.request || !SameEntries(again.request->entries, entries)) {
        std::abort();
    }
    return 0;
}
