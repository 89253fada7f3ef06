#include "service/storage/postgres/PgSchema.h"

#include "service/storage/SchemaRefusal.h"

namespace service {
namespace {

constexpr std::chrono::seconds kSchemaTimeout{60};

// Taken for the transaction that looks at the layout: one service at a time.
constexpr const char* kTakeTurns = "SELECT pg_advisory_xact_lock(4851778370)";

// Whether there is a highscore_schema table, and how many of the other tables this service
// uses exist.
constexpr const char* kTablesThere =
    "SELECT to_regclass('highscore_schema') IS NOT NULL, "
    "(SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
    " AND tablename IN ('board', 'board_head', 'board_versions', 'issued_keys', 'saves', 'unnamed_versions'))";

constexpr const char* kVersion = "SELECT coalesce(max(version), -1)::bigint FROM highscore_schema";

// Keys are found by number through the unique index, which also keeps two services from
// handing out one number twice; a version is kept while a key names it (issued_keys_version).
constexpr const char* kTables = R"sql(
CREATE TABLE board_versions(
  id bigserial PRIMARY KEY,
  list bytea NOT NULL,
  retired_at bigint);
CREATE TABLE board_head(
  id integer PRIMARY KEY CHECK (id = 1),
  version bigint);
INSERT INTO board_head VALUES (1, NULL);
CREATE TABLE board(
  id bigserial PRIMARY KEY,
  name bytea NOT NULL,
  score integer NOT NULL,
  save_id bigint);
CREATE INDEX board_rank ON board(score DESC, id);
CREATE TABLE issued_keys(
  id bigserial PRIMARY KEY,
  key integer NOT NULL UNIQUE,
  issued_at bigint NOT NULL,
  client text NOT NULL,
  version bigint NOT NULL,
  save_due bigint NOT NULL DEFAULT 0);
CREATE INDEX issued_keys_version ON issued_keys(version);
CREATE TABLE saves(
  id bigserial PRIMARY KEY,
  key_id bigint NOT NULL,
  key integer NOT NULL,
  client text NOT NULL,
  time bigint NOT NULL,
  added bytea NOT NULL);
CREATE INDEX saves_key ON saves(key_id);
CREATE TABLE unnamed_versions(
  version bigint PRIMARY KEY);
CREATE TABLE highscore_schema(
  version integer NOT NULL);
INSERT INTO highscore_schema VALUES (1);
)sql";

bool Run(PgConnection& connection, const char* sql, std::string& error) {
    return connection.ExecuteScript(sql, kSchemaTimeout, error);
}

} // namespace

bool PreparePgSchema(PgConnection& connection, std::string& error) {
    if (!Run(connection, "BEGIN", error)) {
        return false;
    }
    std::string ignored;
    if (!Run(connection, kTakeTurns, error)) {
        Run(connection, "ROLLBACK", ignored);
        return false;
    }
    const auto there = connection.Execute(kTablesThere, kSchemaTimeout, error);
    bool ok = there.has_value() && there->Rows() == 1;
    std::optional<PgResult> layout;
    if (ok && there->Integer(0, 0) != 0) {
        layout = connection.Execute(kVersion, kSchemaTimeout, error);
        ok = layout.has_value() && layout->Rows() == 1;
    }
    if (ok) {
        const auto version = layout ? layout->Integer(0, 0) : -1;
        const auto tables = there->Integer(0, 1);
        if (version > kPostgresSchemaVersion) {
            error = NewerSchemaRefusal(version, kPostgresSchemaVersion);
            ok = false;
        } else if (version < 0 && tables > 0) {
            error = ForeignSchemaRefusal();
            ok = false;
        } else if (version < 0) {
            ok = Run(connection, kTables, error);
        }
        // Layouts older than this one will be upgraded here, in this transaction.
    }
    if (!ok) {
        Run(connection, "ROLLBACK", ignored);
        return false;
    }
    return Run(connection, "COMMIT", error);
}

} // namespace service
