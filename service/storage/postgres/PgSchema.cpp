#include "service/storage/postgres/PgSchema.h"

#include "service/storage/EntryBlob.h"
#include "service/storage/MergeHistory.h"
#include "service/storage/SchemaRefusal.h"

#include <optional>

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
    " AND tablename IN ('board', 'board_head', 'board_versions', 'issued_keys', 'saves', 'unnamed_versions', "
    " 'reviews', 'audit_log', 'audit_rows'))";

constexpr const char* kVersion = "SELECT coalesce(max(version), -1)::bigint FROM highscore_schema";

// Keys are found by number through the unique index, which also keeps two services from
// handing out one number twice; a version is kept while a key names it (issued_keys_version).
// A key keeps its last accepted upload (last_upload, NULL before its first save), which is all
// a save merges against besides the key's list. A board row is shown (state 0), held (1) or
// hidden (2), and keeps where it came from (NULL for a row of no save).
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
  save_id bigint,
  state integer NOT NULL DEFAULT 0,
  key integer,
  client text,
  added_at bigint);
CREATE TABLE issued_keys(
  id bigserial PRIMARY KEY,
  key integer NOT NULL UNIQUE,
  issued_at bigint NOT NULL,
  client text NOT NULL,
  version bigint NOT NULL,
  save_due bigint NOT NULL DEFAULT 0,
  last_upload bytea);
CREATE INDEX issued_keys_version ON issued_keys(version);
CREATE TABLE saves(
  id bigserial PRIMARY KEY,
  key_id bigint NOT NULL,
  key integer NOT NULL,
  client text NOT NULL,
  time bigint NOT NULL,
  added bytea NOT NULL);
CREATE TABLE unnamed_versions(
  version bigint PRIMARY KEY);
CREATE TABLE highscore_schema(
  version integer NOT NULL);
INSERT INTO highscore_schema VALUES (3);
)sql";

// What layout 3 adds to the board's rows and beside them, for a new database and an upgrade
// alike. Only shown rows rank, so the ranking index leaves the others out; held rows are
// counted by client. A board row's origin is a copy of its save's key, client and time, as
// the save's record goes with pruning. An operator's name and reason are kept byte for byte,
// whatever the encoding of the terminal they were typed in. audit_rows.place keeps an action's
// rows in the order they were written. The service never changes or deletes a review's
// evidence or the audit.
constexpr const char* kModerationTables = R"sql(
CREATE INDEX board_rank ON board(score DESC, id) WHERE state = 0;
CREATE INDEX board_held ON board(client) WHERE state = 1;
CREATE TABLE reviews(
  save_id bigint PRIMARY KEY,
  time bigint NOT NULL,
  client text NOT NULL,
  key integer NOT NULL,
  rules bigint NOT NULL,
  held boolean NOT NULL,
  added bytea NOT NULL,
  missing bytea NOT NULL,
  decision integer NOT NULL DEFAULT 0,
  decided_at bigint);
CREATE TABLE audit_log(
  id bigserial PRIMARY KEY,
  time bigint NOT NULL,
  action text NOT NULL,
  operator bytea NOT NULL,
  target text NOT NULL,
  reason bytea NOT NULL);
CREATE TABLE audit_rows(
  action_id bigint NOT NULL,
  place integer NOT NULL,
  row_id bigint NOT NULL,
  name bytea NOT NULL,
  score integer NOT NULL,
  was integer NOT NULL,
  now integer NOT NULL);
CREATE INDEX audit_rows_action ON audit_rows(action_id, place);
)sql";

// Layout 1 merged each save against everything saved under its key (found by saves_key). Layout
// 2 keeps each key's last upload instead; a key's history folds into it (see MergeHistory).
constexpr const char* kFromFirstStart = R"sql(
ALTER TABLE issued_keys ADD COLUMN last_upload bytea;
DECLARE history NO SCROLL CURSOR FOR
  SELECT s.key_id, v.list, s.added FROM saves s JOIN issued_keys k ON k.id = s.key_id
  JOIN board_versions v ON v.id = k.version ORDER BY s.key_id, s.id;
)sql";
constexpr const char* kFetchHistory = "FETCH 1000 FROM history";
constexpr const char* kStoreLastUpload = "UPDATE issued_keys SET last_upload = $2 WHERE id = $1";
constexpr const char* kFromFirstEnd = R"sql(
CLOSE history;
DROP INDEX saves_key;
UPDATE highscore_schema SET version = 2;
)sql";

// Layout 2 deleted a row pushed off the board. Its rows are all shown; those whose save is still
// on record get its key, client and time (the others none, as rows of no save).
constexpr const char* kFromSecond = R"sql(
ALTER TABLE board ADD COLUMN state integer NOT NULL DEFAULT 0, ADD COLUMN key integer, ADD COLUMN client text,
  ADD COLUMN added_at bigint;
UPDATE board b SET key = s.key, client = s.client, added_at = s.time FROM saves s WHERE s.id = b.save_id;
DROP INDEX board_rank;
)sql";
constexpr const char* kToThird = "UPDATE highscore_schema SET version = 3";

bool Run(PgConnection& connection, const char* sql, std::string& error) {
    return connection.ExecuteScript(sql, kSchemaTimeout, error);
}

bool StoreLastUpload(PgConnection& connection, std::int64_t key, MergeHistory& history, std::string& error) {
    return connection
        .Execute(kStoreLastUpload, PgParams().Int64(key).Bytes(EncodeEntryBlob(history.Folded())), kSchemaTimeout,
                 error)
        .has_value();
}

// Inside the open transaction; a key's saves come together, a thousand rows at a time.
bool FromFirst(PgConnection& connection, std::string& error) {
    if (!Run(connection, kFromFirstStart, error)) {
        return false;
    }
    std::int64_t key = 0;
    std::optional<MergeHistory> history;
    while (true) {
        const auto rows = connection.Execute(kFetchHistory, kSchemaTimeout, error);
        if (!rows) {
            return false;
        }
        for (int row = 0; row < rows->Rows(); ++row) {
            if (!history || rows->Integer(row, 0) != key) {
                if (history && !StoreLastUpload(connection, key, *history, error)) {
                    return false;
                }
                key = rows->Integer(row, 0);
                const auto issued = DecodeEntryBlob(rows->Bytes(row, 1));
                history.emplace(issued ? *issued : std::vector<net::ListEntry>{});
            }
            const auto added = DecodeEntryBlob(rows->Bytes(row, 2));
            if (!added) {
                error = "a save of key row " + std::to_string(key) + " cannot be read";
                return false;
            }
            history->Add(*added);
        }
        if (rows->Rows() == 0) {
            break;
        }
    }
    return (!history || StoreLastUpload(connection, key, *history, error)) && Run(connection, kFromFirstEnd, error);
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
            ok = Run(connection, kTables, error) && Run(connection, kModerationTables, error);
        } else if (version >= 1 && version < kPostgresSchemaVersion) {
            ok = (version >= 2 || FromFirst(connection, error)) && Run(connection, kFromSecond, error) &&
                 Run(connection, kModerationTables, error) && Run(connection, kToThird, error);
        }
    }
    if (!ok) {
        Run(connection, "ROLLBACK", ignored);
        return false;
    }
    return Run(connection, "COMMIT", error);
}

} // namespace service
