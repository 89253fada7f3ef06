/*
 * Turns the upload state into a short text and back, and keeps that text in a file. Saving encodes
 * the state and hands the bytes to the atomic write; loading reads a bounded buffer and decodes
 * it. Decoding is all or nothing, so a load gives either the file's three values or the defaults,
 * not a mixture.
 */
#include "net/UploadState.h"

#include "net/WholeNumber.h"
#include "toolkit/AtomicFile.h"
#include "toolkit/OpenForReading.h"

#include <array>
#include <cstdio>
#include <span>

namespace net {
namespace {

constexpr std::string_view kHeader = "VariziRurodaza upload state 1";
// The longest text EncodeUploadState writes is 84 bytes, with both numbers at their negative
// limits.
constexpr std::size_t kLongestFile = 128; // anything longer is not a file of ours

// "name value\n" at the front of `text`: the value, with `text` moved past the line.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view name) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || text.substr(0, name.size()) != name || text.size() <= name.size() ||
        text[name.size()] != ' ') {
        return std::nullopt;
    }
    // For "key -5\n" the line feed is at 6, so this takes two characters from 4 on. The space
    // matched above puts the line feed past the name, so the length cannot wrap.
    const std::string_view value = text.substr(name.size() + 1, end - name.size() - 1);
    text.remove_prefix(end + 1);
    return value;
}

} // namespace

std::string EncodeUploadState(const UploadState& state) {
    std::string text(kHeader);
    text += "\nkey " + std::to_string(state.key);
    text += "\nissued " + std::to_string(state.keyIssued);
    text += "\npending ";
    text += state.pending ? "1" : "0";
    text += '\n';
    return text;
}

std::optional<UploadState> DecodeUploadState(std::string_view text) {
    if (text.substr(0, kHeader.size() + 1) != std::string(kHeader) + "\n") {
        return std::nullopt;
    }
    text.remove_prefix(kHeader.size() + 1);
    // A successful call consumes its line, so this order must match EncodeUploadState.
    const auto key = TakeLine(text, "key");
    const auto issued = TakeLine(text, "issued");
    const auto pending = TakeLine(text, "pending");
    if (!key || !issued || !pending || !text.empty() || (*pending != "0" && *pending != "1")) {
        return std::nullopt;
    }
    const auto keyValue = ParseWholeNumber<std::int32_t>(*key);
    const auto issuedValue = ParseWholeNumber<std::int64_t>(*issued);
    if (!keyValue || !issuedValue) {
        return std::nullopt;
    }
    return UploadState{*keyValue, *issuedValue, *pending == "1"};
}

UploadState LoadUploadState(const std::filesystem::path& file) {
    std::FILE* stream = tk::OpenForReading(file);
    if (stream == nullptr) {
        return {};
    }
    // The extra byte tells a file of exactly 128 bytes from a longer one.
    std::array<char, kLongestFile + 1> bytes{};
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    // Asked before fclose, which ends the stream's life.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed || got > kLongestFile) {
        return {};
    }
    return DecodeUploadState(std::string_view(bytes.data(), got)).value_or(UploadState{});
}

bool SaveUploadState(const std::filesystem::path& file, const UploadState& state) {
    const std::string text = EncodeUploadState(state);
    return tk::WriteFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace net
