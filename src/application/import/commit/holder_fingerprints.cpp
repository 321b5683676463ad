// The sealed holder set of a key, streamed into the holder-set digest.
#include "application/import/commit/holder_fingerprints.h"

#include "domain/holder_set_fingerprint.h"
#include "domain/phone_key.h"

namespace tovren::import_commit {
namespace {

// Streams the holders staged for one phone key, with their entries, into a HolderSetDigest while
// checking the rows against the counts. An outer statement walks the holders in ascending id; for
// each one a count query runs first, then repeated single-row lookups fetch the entries in (kind,
// id) order. The order is part of what gets hashed, so the ORDER BY clauses and the ascending
// checks belong together. A failing statement or an unexpected column type gives QueryFailure,
// while values that contradict the order or the counts give BadStoredValue.
constexpr std::string_view kHoldersSql =
    "SELECT holder_id FROM matching_per_key_holders WHERE key=?1 AND holder_kind=0 ORDER BY holder_id;";
constexpr std::string_view kHoldersWithoutCandidatesSql =
    "SELECT holder_id FROM matching_per_key_holders h WHERE key=?1 AND holder_kind=0 AND NOT EXISTS(SELECT 1 FROM "
    "restoration_candidates c WHERE c.contact_id=h.holder_id) ORDER BY holder_id";
constexpr std::string_view kEntryCountSql =
    "SELECT count(*) FROM matching_per_key_entries WHERE key=?1 AND holder_kind=0 AND holder_id=?2 AND entry_kind "
    "IN (0,2);";
// Finds the entry after position (?3, ?4). With entries (0,5), (0,9) and (2,1), position (0,9)
// leads to (2,1): the higher kind wins although its id is smaller.
constexpr std::string_view kNextEntrySql =
    "SELECT entry_kind,entry_id FROM matching_per_key_entries WHERE key=?1 AND holder_kind=0 AND holder_id=?2 AND "
    "entry_kind IN (0,2) AND (entry_kind>?3 OR (entry_kind=?3 AND entry_id>?4)) ORDER BY entry_kind,entry_id LIMIT 1;";

}  // namespace

std::expected<Sha256Digest, FingerprintFailure> staged_holder_set_fingerprint(
    sqlite::Connection& scratch, std::string_view key, std::uint64_t holder_count,
    bool leave_out_restoration_candidates) {
  using enum FingerprintFailure;
  if (!domain::parse_phone_key(key)) return std::unexpected(BadStoredValue);
  // When candidates are left out, holder_count must leave them out too, since it is compared with
  // the rows of the chosen statement.
  auto holders = scratch.prepare_cached(leave_out_restoration_candidates ? kHoldersWithoutCandidatesSql : kHoldersSql);
  if (!holders || holders->parameter_count() != 1 || !holders->bind_text(1, key)) {
    return std::unexpected(QueryFailure);
  }
  domain::HolderSetDigest digest(key, holder_count);
  std::int64_t previous = 0;
  std::uint64_t holders_read = 0;
  for (;;) {
    auto step = holders->step();
    if (!step) return std::unexpected(QueryFailure);
    if (*step == sqlite::StepResult::Done) break;
    if (holders->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(QueryFailure);
    const std::int64_t holder = holders->column_int64(0);
    // Starting from 0, this refuses ids below 1 as well as repeated or descending ones.
    if (holder <= previous) return std::unexpected(BadStoredValue);
    previous = holder;
    ++holders_read;

    // The digest takes the entry count before the entries themselves, so it has to be queried
    // ahead of reading them.
    auto count = scratch.prepare_cached(kEntryCountSql);
    if (!count || !count->bind_text(1, key) || !count->bind_int64(2, holder)) return std::unexpected(QueryFailure);
    auto counted = count->step();
    if (!counted || *counted != sqlite::StepResult::Row || count->column_type(0) != sqlite::ColumnType::Integer) {
      return std::unexpected(QueryFailure);
    }
    const std::int64_t entry_count = count->column_int64(0);
    if (entry_count < 0) return std::unexpected(BadStoredValue);
    // Checked before begin_holder, so the digest is not given more holders than it was announced.
    if (holders_read > holder_count) return std::unexpected(BadStoredValue);
    digest.begin_holder(holder, static_cast<std::uint64_t>(entry_count));

    // Kind -1 sorts before kind 0, so the first lookup can return the lowest entry of either kind.
    std::int64_t kind = -1;
    std::int64_t id = 0;
    std::int64_t entries_read = 0;
    for (;;) {
      auto next = scratch.prepare_cached(kNextEntrySql);
      if (!next || !next->bind_text(1, key) || !next->bind_int64(2, holder) || !next->bind_int64(3, kind) ||
          !next->bind_int64(4, id)) {
        return std::unexpected(QueryFailure);
      }
      auto row = next->step();
      if (!row) return std::unexpected(QueryFailure);
      if (*row == sqlite::StepResult::Done) break;
      if (next->column_type(0) != sqlite::ColumnType::Integer || next->column_type(1) != sqlite::ColumnType::Integer) {
        return std::unexpected(QueryFailure);
      }
      const std::int64_t entry_kind = next->column_int64(0);
      const std::int64_t entry_id = next->column_int64(1);
      if (entry_kind != 0 && entry_kind != 2) return std::unexpected(QueryFailure);
      // Strict ascent also guarantees that the position moves forward, so the lookup loop ends.
      if (entry_id < 1 || entry_kind < kind || (entry_kind == kind && entry_id <= id)) {
        return std::unexpected(BadStoredValue);
      }
      kind = entry_kind;
      id = entry_id;
      ++entries_read;
      digest.add_entry(static_cast<std::uint8_t>(entry_kind), entry_id);
    }
    if (entries_read != entry_count) return std::unexpected(BadStoredValue);
  }
  // Catches too few holders; a count of 0 with no rows passes and still yields a digest.
  if (holders_read != holder_count) return std::unexpected(BadStoredValue);
  auto done = digest.finish();
  if (!done) return std::unexpected(BadStoredValue);
  return *done;
}

}  // namespace tovren::import_commit
