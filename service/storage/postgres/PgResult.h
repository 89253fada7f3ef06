#pragma once

#include <cstdint>
#include <string>

struct pg_result;

namespace service {

// One statement's result, its values in PostgreSQL's binary format. Owns the libpq result.
class PgResult {
public:
    explicit PgResult(pg_result* result) : result_(result) {}
    PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    ~PgResult();

    // The statement ran (with or without rows).
    bool Ok() const;
    // Five characters naming the error ("40P01" a deadlock); empty when there is none.
    std::string SqlState() const;
    std::string Message() const;

    int Rows() const;
    // Rows an INSERT, UPDATE or DELETE changed; 0 for other statements.
    std::uint64_t Changed() const;
    bool Null(int row, int column) const;
    // A smallint, integer or bigint column, or a boolean (0 or 1); 0 for a NULL.
    std::int64_t Integer(int row, int column) const;
    // A bytea or text column as its bytes.
    std::string Bytes(int row, int column) const;

private:
    pg_result* result_ = nullptr;
};

} // namespace service
