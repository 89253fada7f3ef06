#include "service/storage/postgres/PgStatements.h"

#include <vector>

namespace service {
namespace {

// PostgreSQL's numbers for the parameter types.
constexpr unsigned kBytea = 17;
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt4 = 23;
constexpr unsigned kText = 25;

const std::vector<PgStatementText>& Texts() {
    static const std::vector<PgStatementText> texts{
        {"begin", "BEGIN", {}},
        // A transaction of downloads only: a crash of the database server may lose its keys, which
        // only turns their uploads away. A save never goes without waiting for the disk.
        {"no_wait_for_disk", "SELECT set_config('synchronous_commit', 'off', true)", {}},
        {"commit", "COMMIT", {}},
        {"rollback", "ROLLBACK", {}},
        // Every change of the board takes this row first: saves, in this service and every other
        // one on the database, merge one transaction after the other.
        {"hold_board", "SELECT version FROM board_head WHERE id = 1 FOR UPDATE", {}},
        // One statement, so the version and the rows come from one snapshot.
        // The board is the best 100 shown rows (kBoardSize).
        {"select_board",
         "SELECT (SELECT version FROM board_head WHERE id = 1), id, name, score FROM board WHERE state = 0 "
         "ORDER BY score DESC, id LIMIT 100",
         {}},
        {"select_version", "SELECT list FROM board_versions WHERE id = $1", {kInt8}},
        {"free_expired_key",
         "WITH gone AS (DELETE FROM issued_keys WHERE key = $1 AND issued_at < $2 RETURNING version) "
         "INSERT INTO unnamed_versions(version) SELECT DISTINCT version FROM gone ON CONFLICT DO NOTHING",
         {kInt4, kInt8}},
        {"claim_key",
         "INSERT INTO issued_keys(key, issued_at, client, version) "
         "SELECT $1, $2, $3, version FROM board_head WHERE id = 1 AND version IS NOT NULL "
         "ON CONFLICT (key) DO NOTHING RETURNING id, version",
         {kInt4, kInt8, kText}},
        // One row and at most one upload, however many saves the key made.
        {"find_key",
         "SELECT id, version, save_due, last_upload FROM issued_keys WHERE key = $1 AND issued_at >= $2",
         {kInt4, kInt8}},
        {"record_save",
         "WITH charged AS (UPDATE issued_keys SET save_due = $2, last_upload = $7 WHERE id = $1) "
         "INSERT INTO saves(key_id, key, client, time, added) VALUES($1, $3, $4, $5, $6) RETURNING id",
         {kInt8, kInt8, kInt4, kText, kInt8, kBytea, kBytea}},
        // The same for a save that tripped a rule: its review, open, with the evidence.
        {"record_reviewed_save",
         "WITH charged AS (UPDATE issued_keys SET save_due = $2, last_upload = $7 WHERE id = $1), "
         "made AS (INSERT INTO saves(key_id, key, client, time, added) VALUES($1, $3, $4, $5, $6) RETURNING id), "
         "reviewed AS (INSERT INTO reviews(save_id, time, client, key, rules, held, added, missing) "
         "  SELECT id, $5, $4, $3, $8, $9 <> 0, $6, $10 FROM made) "
         "SELECT id FROM made",
         {kInt8, kInt8, kInt4, kText, kInt8, kBytea, kBytea, kInt8, kInt4, kBytea}},
        {"delete_board_row", "DELETE FROM board WHERE id = $1", {kInt8}},
        // A row of no save has NULL save_id, key and client; added_at only when its time is known.
        {"insert_board_row",
         "INSERT INTO board(name, score, state, save_id, key, client, added_at) VALUES($1, $2, $3, $4, $5, $6, $7) "
         "RETURNING id",
         {kBytea, kInt4, kInt4, kInt8, kInt4, kText, kInt8}},
        {"set_row_state", "UPDATE board SET state = $2 WHERE id = $1", {kInt8, kInt4}},
        {"make_version_current",
         "WITH made AS (INSERT INTO board_versions(list) VALUES($1) RETURNING id), "
         "retired AS (UPDATE board_versions SET retired_at = $2 "
         "  WHERE id = (SELECT version FROM board_head WHERE id = 1) RETURNING id), "
         "listed AS (INSERT INTO unnamed_versions(version) SELECT id FROM retired ON CONFLICT DO NOTHING) "
         "UPDATE board_head SET version = (SELECT id FROM made) WHERE id = 1 RETURNING version",
         {kBytea, kInt8}},
        // The planner's picture of the board's rows: without one it takes a shown row for rare
        // and sorts the whole table on every read of the board instead of walking its index.
        {"analyze_board", "ANALYZE board", {}},
        {"shown_rows", "SELECT id, name, score FROM board WHERE state = 0 ORDER BY score DESC, id LIMIT $1", {kInt8}},
        // Each condition holds or is not given (NULL).
        {"select_rows",
         "SELECT id, name, score, state, save_id, key, client, added_at FROM board WHERE "
         "($1::integer IS NULL OR state = $1) AND ($2::bigint IS NULL OR id = $2) "
         "AND ($3::bigint IS NULL OR save_id = $3) AND ($4::integer IS NULL OR key = $4) "
         "AND ($5::text IS NULL OR client = $5) AND ($6::bigint IS NULL OR added_at >= $6) "
         "AND ($7::bigint IS NULL OR added_at < $7) "
         "AND ($8::bigint IS NULL OR id IN (SELECT row_id FROM audit_rows WHERE action_id = $8)) ORDER BY id",
         {kInt4, kInt8, kInt8, kInt4, kText, kInt8, kInt8, kInt8}},
        {"count_held_rows", "SELECT count(*) FROM board WHERE state = 1 AND client = $1", {kText}},
        {"select_reviews",
         "SELECT save_id, time, client, key, rules, held, added, missing, decision, decided_at FROM reviews "
         "WHERE $1 = 0 OR decision = 0 ORDER BY save_id LIMIT $2",
         {kInt4, kInt8}},
        {"decide_review",
         "UPDATE reviews SET decision = $2, decided_at = $3 WHERE save_id = $1 AND decision = 0 RETURNING save_id",
         {kInt8, kInt4, kInt8}},
        {"record_action",
         "INSERT INTO audit_log(time, action, operator, target, reason) VALUES($1, $2, $3, $4, $5) RETURNING id",
         {kInt8, kText, kBytea, kText, kBytea}},
        // Queued right after its action on the same connection, whose id the sequence still holds.
        {"record_action_row",
         "INSERT INTO audit_rows(action_id, place, row_id, name, score, was, now) "
         "VALUES(currval(pg_get_serial_sequence('audit_log', 'id')), $1, $2, $3, $4, $5, $6)",
         {kInt4, kInt8, kBytea, kInt4, kInt4, kInt4}},
        {"select_audit_log",
         "SELECT id, time, action, operator, target, reason FROM audit_log ORDER BY id DESC LIMIT $1",
         {kInt8}},
        {"select_audit_rows",
         "SELECT action_id, row_id, name, score, was, now FROM audit_rows "
         "WHERE action_id IN (SELECT id FROM audit_log ORDER BY id DESC LIMIT $1) ORDER BY action_id DESC, place",
         {kInt8}},
        {"recent_saves", "SELECT id, key, client, time, added FROM saves ORDER BY id DESC LIMIT $1", {kInt8}},
        {"try_prune_lock", "SELECT pg_try_advisory_xact_lock($1)", {kInt8}},
        // Keys are issued with rising row ids: the expired ones come first. The newest
        // `maxLiveKeys` ids are kept (fewer keys where ids were skipped).
        // Answers how many keys went.
        {"prune_keys",
         "WITH gone AS (DELETE FROM issued_keys WHERE "
         "  id < COALESCE((SELECT id FROM issued_keys WHERE issued_at >= $1 ORDER BY id LIMIT 1), "
         "                9223372036854775807) "
         "  OR id <= (SELECT max(id) FROM issued_keys) - $2 RETURNING version), "
         "named AS (INSERT INTO unnamed_versions(version) SELECT DISTINCT version FROM gone ON CONFLICT DO NOTHING) "
         "SELECT count(*) FROM gone",
         {kInt8, kInt8}},
        // Candidates are versions some key stopped naming or that stopped being the board of now.
        // One that stopped being the board of now before $1 goes once no key names it; a later
        // one stays a candidate (a download on another connection may have read it as the board
        // of now just before, and be about to store a key naming it), and so does the board of now.
        {"prune_versions",
         "WITH candidates AS (DELETE FROM unnamed_versions u WHERE NOT EXISTS ("
         "  SELECT 1 FROM board_versions v WHERE v.id = u.version "
         "  AND (v.retired_at IS NULL OR v.retired_at >= $1)) "
         "  RETURNING u.version) "
         "DELETE FROM board_versions v USING candidates c WHERE v.id = c.version "
         "AND NOT EXISTS (SELECT 1 FROM issued_keys k WHERE k.version = v.id)",
         {kInt8}},
        // Saves are recorded as time goes: the old ones are the first rows.
        {"prune_saves",
         "DELETE FROM saves WHERE id < COALESCE((SELECT id FROM saves WHERE time >= $1 ORDER BY id LIMIT 1), "
         "9223372036854775807)",
         {kInt8}},
        // Shown rows beyond the best $1 (the board and the rows kept to refill it), only while
        // no save or moderation holds the board, which may be changing them; else at a later
        // pruning. Never waiting for the board, pruning never keeps a save waiting long, and
        // cannot deadlock with one that holds the board and waits for a key pruning deletes.
        {"prune_shown_rows",
         "DELETE FROM board WHERE EXISTS (SELECT 1 FROM board_head WHERE id = 1 FOR UPDATE SKIP LOCKED) "
         "AND id IN (SELECT id FROM board WHERE state = 0 ORDER BY score DESC, id OFFSET $1)",
         {kInt8}},
        // The live keys after pruning, from two ends of the id index rather than a count of a
        // million rows on every pruning: ids a failed claim skipped count too.
        {"live_key_range", "SELECT COALESCE(max(id) - min(id) + 1, 0) FROM issued_keys", {}},
        {"ping", "SELECT 1", {}},
    };
    return texts;
}

} // namespace

std::span<const PgStatementText> PgStatementTexts() {
    return Texts();
}

} // namespace service
