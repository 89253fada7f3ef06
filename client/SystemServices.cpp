#include "client/SystemServices.h"

#include "platform/AtomicFile.h"
#include "platform/OpenForReading.h"
#include "platform/Process.h"

#include <chrono>
#include <cstdio>

namespace client {
namespace {

std::optional<std::vector<std::uint8_t>> ReadFileStart(const std::filesystem::path& file, std::size_t limit) {
    std::FILE* stream = platform::OpenForReading(file);
    if (stream == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(limit);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    // A folder of that name opens on some systems and fails at the first read.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

bool Taken(const std::filesystem::path& file) {
    std::error_code error;
    // A name that cannot even be looked at counts as taken: nothing is written over it.
    return std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found;
}

std::int64_t SecondsSince1970() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

ClientServices SystemServices(const platform::ExchangeLimits& limits) {
    ClientServices services;
    services.exchange = [limits](const std::string& host, std::uint16_t port, std::span<const std::uint8_t> block,
                                 const std::function<void(platform::ExchangeStep)>& onStep) {
        return platform::ExchangeOverTcp(host, port, block, onStep, limits);
    };
    services.readFile = ReadFileStart;
    services.writeFile = platform::WriteFileAtomically;
    services.exists = Taken;
    services.now = SecondsSince1970;
    // A missing or unstartable game is not reported: the comparison after it runs at once.
    services.runGame = [] { platform::RunProgramAndWait(kGameProgram); };
    return services;
}

} // namespace client
