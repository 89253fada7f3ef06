/*
 * Words the reasons for not opening a database; these functions only build text, so checking and
 * refusing are left to the caller.
 */
#include "service/storage/SchemaRefusal.h"

namespace service {

std::string NewerSchemaRefusal(long long found, int readable) {
    return "the database was written by a newer version of the service (schema version " + std::to_string(found) +
           "; this one reads up to " + std::to_string(readable) + "): refusing to open it";
}

std::string ForeignSchemaRefusal() {
    return "not a highscore database: it holds tables of another layout";
}

} // namespace service
