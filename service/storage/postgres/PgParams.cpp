/*
 * Encodes statement parameters into the parallel arrays that libpq's send calls take. The setters
 * go through Add, which grows all four vectors together, so one index describes one parameter in
 * each.
 */
#include "service/storage/postgres/PgParams.h"

namespace service {
namespace {

// Fills from the last byte back: 258 in 4 bytes becomes 00 00 01 02.
std::string BigEndian(std::uint64_t value, int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFFu);
        value >>= 8;
    }
    return out;
}

} // namespace

PgParams& PgParams::Add(std::string value) {
    lengths_.push_back(static_cast<int>(value.size()));
    formats_.push_back(1);
    values_.push_back(std::move(value));
    nulls_.push_back(false);
    return *this;
}

PgParams& PgParams::Null() {
    Add({});
    nulls_.back() = true;
    return *this;
}

PgParams& PgParams::Int32(std::int32_t value) {
    return Add(BigEndian(static_cast<std::uint32_t>(value), 4));
}

PgParams& PgParams::Int64(std::int64_t value) {
    return Add(BigEndian(static_cast<std::uint64_t>(value), 8));
}

PgParams& PgParams::Bytes(std::string_view bytes) {
    return Add(std::string(bytes));
}

std::vector<const char*> PgParams::Values() const {
    std::vector<const char*> pointers;
    pointers.reserve(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) {
        // A null pointer is what libpq sends as NULL; an empty value keeps a real pointer with
        // length 0.
        pointers.push_back(nulls_[i] ? nullptr : values_[i].data());
    }
    return pointers;
}

} // namespace service
