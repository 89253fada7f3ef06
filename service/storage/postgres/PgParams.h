#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The parameters of one prepared statement, in PostgreSQL's binary format and in the order of
// the statement's $1, $2, ... (their types are fixed when it is prepared).
class PgParams {
public:
    PgParams& Int32(std::int32_t value);
    PgParams& Int64(std::int64_t value);
    PgParams& Bytes(std::string_view bytes); // bytea, or text in the database's encoding
    PgParams& Null();                        // a NULL of the parameter's type

    int Count() const { return static_cast<int>(values_.size()); }
    // For libpq, valid while this object lives unchanged.
    std::vector<const char*> Values() const;
    const int* Lengths() const { return lengths_.data(); }
    const int* Formats() const { return formats_.data(); }

private:
    PgParams& Add(std::string value);

    std::vector<std::string> values_;
    std::vector<bool> nulls_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

} // namespace service
