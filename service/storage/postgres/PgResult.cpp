/*
 * Owns one libpq result and turns its binary fields into C++ values. The pointer is null after a
 * move, which the status methods allow for; the field readers expect a row below Rows() and a
 * column the statement returns.
 */
#include "service/storage/postgres/PgResult.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace service {

PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        // Frees the result held so far; the self-check above keeps it from freeing the one about
        // to be taken.
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

PgResult::~PgResult() {
    PQclear(result_);
}

bool PgResult::Ok() const {
    const auto status = PQresultStatus(result_);
    return result_ != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

std::string PgResult::SqlState() const {
    const char* state = result_ != nullptr ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

std::string PgResult::Message() const {
    if (result_ == nullptr) {
        return "no result";
    }
    if (PQresultStatus(result_) == PGRES_PIPELINE_ABORTED) {
        return "not run: an earlier statement failed";
    }
    std::string message = PQresultErrorMessage(result_);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// A failed result counts as no rows, so a loop over them does nothing.
int PgResult::Rows() const {
    return Ok() ? PQntuples(result_) : 0;
}

std::uint64_t PgResult::Changed() const {
    const char* text = result_ != nullptr ? PQcmdTuples(result_) : nullptr;
    // libpq gives the count as decimal text, empty for a command that has none.
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : 0;
}

bool PgResult::Null(int row, int column) const {
    return PQgetisnull(result_, row, column) != 0;
}

std::int64_t PgResult::Integer(int row, int column) const {
    if (Null(row, column)) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row, column));
    const int length = PQgetlength(result_, row, column);
    if (length != 1 && length != 2 && length != 4 && length != 8) {
        return 0;
    }
    // Big-endian two's complement, sign-extended from its width.
    std::uint64_t value = (bytes[0] & 0x80u) != 0 && length > 1 ? ~std::uint64_t{0} : 0;
    // The bytes FF FE start from all ones and end as -2; 00 05 starts from 0 and gives 5. A single
    // byte is not sign-extended.
    for (int i = 0; i < length; ++i) {
        value = (value << 8) | bytes[i];
    }
    return static_cast<std::int64_t>(value);
}

std::string PgResult::Bytes(int row, int column) const {
    // The length is passed along because the bytes may contain zeros; a NULL comes out as an empty
    // string.
    return std::string(PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

} // namespace service
