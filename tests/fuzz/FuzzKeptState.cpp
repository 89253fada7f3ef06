// Feeds arbitrary files to the reading of the launcher's kept state: a damaged file must read as
// nothing, never as a state that writes back differently.
#include "client/KeptState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = client::DecodeKeptState(text);
    if (!state)
        return 0;
    // Whatever was read, the current form of it reads back the same.
    const auto again = client::DecodeKeptState(client::EncodeKeptState(*state));
    if (!again || *again != *state)
        std::abort();
    if (state->exchanged && state->exchanged->size() != 100)
        std::abort();
    return 0;
}
