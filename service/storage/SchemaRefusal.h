#pragma once

#include <string>

namespace service {

// Why a database is not opened, in the same words whichever kind it is: it was written by a
// newer service (its schema version `found`, this one reading up to `readable`), or it holds
// tables of another program.
std::string NewerSchemaRefusal(long long found, int readable);
std::string ForeignSchemaRefusal();

} // namespace service
