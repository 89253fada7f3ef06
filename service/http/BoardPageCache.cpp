/*
 * Renders the board as HTML and JSON once per change and shares the result among requests. A
 * request calls Current; when that sets `read`, it reads the board and hands the outcome, even a
 * failed one, to Update, which ends the turn and replaces the page if the rows differ. Pages are
 * immutable and shared, so a request still sending an old one is unaffected. MatchesEtag compares
 * a client's validators with the etag of either form.
 */
#include "service/http/BoardPageCache.h"

#include "service/board/BoardJson.h"
#include "service/http/BoardPage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace service {
namespace {

// FNV-1a: a page differs from the last in its bytes, and so in this with near certainty.
std::string EtagOf(std::string_view body) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : body) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// A row's arrival time never changes: the same rows are the same board.
bool SameRows(const std::vector<TrackedRow>& a, const std::vector<TrackedRow>& b) {
    return std::ranges::equal(a, b, [](const TrackedRow& x, const TrackedRow& y) {
        return x.id == y.id && x.entry.name == y.entry.name && x.entry.score == y.entry.score;
    });
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool MatchesEtag(std::string_view ifNoneMatch, std::string_view etag) {
    while (!ifNoneMatch.empty()) {
        const auto comma = ifNoneMatch.find(',');
        auto candidate = Trimmed(ifNoneMatch.substr(0, comma));
        // npos + 1 would wrap to 0 and start the list over, so the last item is handled apart.
        ifNoneMatch = comma == std::string_view::npos ? std::string_view{} : ifNoneMatch.substr(comma + 1);
        // If-None-Match compares weakly: a W/ prefix does not matter.
        if (candidate.starts_with("W/")) {
            candidate.remove_prefix(2);
        }
        if (candidate == "*" || candidate == etag) {
            return true;
        }
    }
    return false;
}

BoardPageCache::BoardPageCache(std::string motd, Clock::duration recheck) : motd_(std::move(motd)), recheck_(recheck) {}

std::shared_ptr<const RenderedPage> BoardPageCache::Current(Clock::time_point now, bool& read) {
    std::lock_guard lock(mutex_);
    // Without a page every caller reads; with one, only the first after `recheck_` does.
    read = !page_ || (!reading_ && now - readAt_ >= recheck_);
    // Stays set until Update runs: a reader that never calls it would leave the page stale for
    // good.
    reading_ = reading_ || read;
    return page_;
}

std::shared_ptr<const RenderedPage> BoardPageCache::Update(const std::optional<std::vector<TrackedRow>>& rows,
                                                           Clock::time_point now) {
    std::lock_guard lock(mutex_);
    reading_ = false;
    // A failed read leaves `readAt_` alone, so the next request may try again at once; an empty
    // board is a value and does get rendered.
    if (!rows) {
        return page_;
    }
    // Reads made before there is a page can overlap and end out of order; an older one must not
    // move the time back.
    readAt_ = std::max(readAt_, now);
    if (!page_ || !SameRows(page_->rows, *rows)) {
        BoardRows entries;
        entries.reserve(rows->size());
        for (const auto& row : *rows) {
            entries.push_back(BoardEntry{row.id, row.entry});
        }
        auto html = RenderBoardPage(entries, motd_);
        auto etag = EtagOf(html);
        auto json = WriteBoardJson(*rows);
        auto jsonEtag = EtagOf(json);
        page_ = std::make_shared<const RenderedPage>(
            RenderedPage{*rows, std::move(html), std::move(etag), std::move(json), std::move(jsonEtag)});
    }
    return page_;
}

} // namespace service
