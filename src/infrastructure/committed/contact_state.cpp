// The effective-state reader and the witness, built in one pass with one
// running SHA-256 state.
#include "infrastructure/committed/contact_state.h"

#include <vector>

#include "base/framing.h"
#include "infrastructure/committed/column_reads.h"

namespace tovren::committed {
namespace {

// Reads one contact's effective state and condenses it, with its retained phones, into a SHA-256
// digest. read_contact_phone_snapshot starts from read_contact_effective_state, then feeds the
// phone count and each phone row into the same running hash. The digest depends on the order,
// width and framing of everything fed in, so changing any of these changes the result for
// unchanged data. The SQL statements here take the contact id as ?1 and are read by column
// position.
constexpr std::string_view kEffectiveStateSql =
    "SELECT contact_id,display_name,search_name,origin,removed,head_event_id,introduced_import_id,"
    "introducing_card_id,creation_batch_id FROM contact_effective_state WHERE contact_id=?1";
// The condition must stay the same as in the phone query below, so that the hashed count agrees
// with the rows that follow it.
constexpr std::string_view kRetainedCountSql = "SELECT count(*) FROM contact_retained_phone WHERE contact_id=?1";
// The fixed order makes the digest repeatable. The coalesce calls give a phone without a stored
// result definite values to hash, while the key and the fingerprint may still be NULL.
constexpr std::string_view kRetainedPhonesSql =
    "SELECT entry_kind,entry_id,ordinal,raw_value,parameters_raw,coalesce(state,'Unclassified'),"
    "coalesce(reason,'Unclassified'),normalized_key,coalesce(revision,0),matching_fingerprint "
    "FROM contact_retained_phone WHERE contact_id=?1 ORDER BY CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,"
    "entry_id";

// Returns the statement bound but not yet stepped. A failure to prepare or to bind comes back as a
// DatabaseFailure.
DatabaseResult<sqlite::Statement> prepare_for_contact(sqlite::Connection& connection, std::string_view sql,
                                                      std::int64_t contact_id) {
  auto s = connection.prepare_cached(sql);
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  if (auto bound = s->bind_int64(1, contact_id); !bound) {
    return std::unexpected(DatabaseFailure::sqlite(bound.error()));
  }
  return std::move(*s);
}

// False means that there are no more rows, which keeps the end of the result apart from a database
// error.
DatabaseResult<bool> step_state_row(sqlite::Statement& s) {
  auto step = s.step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  return *step == sqlite::StepResult::Row;
}

// The cast keeps the bit pattern, so negative values are well defined too: -1 is hashed as 2^64-1.
void put_i64(Sha256& hash, std::int64_t value) { hash.update(be_u64(static_cast<std::uint64_t>(value))); }

}  // namespace

// A missing row is NoRow. A removed contact is not filtered out here but is returned with its
// removed flag set.
DatabaseResult<ContactEffectiveState> read_contact_effective_state(sqlite::Connection& connection,
                                                                   std::int64_t contact_id) {
  auto s = prepare_for_contact(connection, kEffectiveStateSql, contact_id);
  if (!s) return std::unexpected(s.error());
  auto row = step_state_row(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow));
  ContactEffectiveState state;
  std::int64_t removed = 0;
  detail::RowReader read(*s);
  read.integer(0, state.contact_id);
  read.text(1, state.display_name);
  read.text(2, state.search_name);
  read.text(3, state.origin);
  read.integer(4, removed);
  read.optional_integer(5, state.head_event_id);
  read.optional_integer(6, state.introduced_import_id);
  read.optional_integer(7, state.introducing_card_id);
  read.optional_integer(8, state.creation_batch_id);
  // One check after the last column covers all the reads above, so the state must not be used
  // before it.
  if (read.failure()) return std::unexpected(*read.failure());
  state.removed = removed != 0;
  return state;
}

// Several statements are run one after another, so they see the same data only if the caller holds
// one read transaction around the call.
DatabaseResult<Sha256Digest> read_contact_phone_snapshot(sqlite::Connection& connection, std::int64_t contact_id) {
  auto state = read_contact_effective_state(connection, contact_id);
  if (!state) return std::unexpected(state.error());
  Sha256 hash;
  frame_u64_be(hash, state->display_name);
  frame_u64_be(hash, state->search_name);
  // Hashed as exactly one byte, 0 or 1, whatever nonzero number the column held.
  const std::uint8_t removed = state->removed ? 1 : 0;
  hash.update(std::span<const std::uint8_t>(&removed, 1));

  {
    // The count goes in ahead of the rows, so a contact without phones still contributes a 0. The
    // block ends the count statement before the phones are read.
    auto count = prepare_for_contact(connection, kRetainedCountSql, contact_id);
    if (!count) return std::unexpected(count.error());
    auto row = step_state_row(*count);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow));
    auto n = detail::integer_column(*count, 0);
    if (!n) return std::unexpected(n.error());
    put_i64(hash, *n);
  }

  auto phones = prepare_for_contact(connection, kRetainedPhonesSql, contact_id);
  if (!phones) return std::unexpected(phones.error());
  while (true) {
    auto row = step_state_row(*phones);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string kind, raw, parameters, phone_state, reason;
    std::int64_t entry_id = 0, ordinal = 0, revision = 0;
    std::optional<std::string> key;
    detail::RowReader read(*phones);
    read.text(0, kind);
    read.integer(1, entry_id);
    read.integer(2, ordinal);
    read.text(3, raw);
    read.text(4, parameters);
    read.text(5, phone_state);
    read.text(6, reason);
    read.optional_text(7, key);
    read.integer(8, revision);
    if (read.failure()) return std::unexpected(*read.failure());
    // A NULL fingerprint leaves the vector empty, and it is then framed as empty instead of being
    // skipped.
    std::vector<std::uint8_t> fingerprint;
    if (phones->column_type(9) != sqlite::ColumnType::Null) {
      auto blob = detail::blob_column(*phones, 9);
      if (!blob) return std::unexpected(blob.error());
      fingerprint.assign(blob->begin(), blob->end());
    }

    // These are the numbers the query sorts by, and any kind other than "Imported" becomes 2.
    const std::uint8_t entry = kind == "Imported" ? 0 : 2;
    hash.update(std::span<const std::uint8_t>(&entry, 1));
    put_i64(hash, entry_id);
    put_i64(hash, ordinal);
    frame_u64_be(hash, raw);
    frame_u64_be(hash, parameters);
    frame_u64_be(hash, phone_state);
    frame_u64_be(hash, reason);
    // The presence byte keeps a missing key distinct from an empty one, and tells whether a framed
    // key follows.
    const std::uint8_t has_key = key ? 1 : 0;
    hash.update(std::span<const std::uint8_t>(&has_key, 1));
    if (key) frame_u64_be(hash, *key);
    put_i64(hash, revision);
    frame_u64_be(hash, std::span<const std::uint8_t>(fingerprint));
  }
  return hash.finish();
}

}  // namespace tovren::committed
