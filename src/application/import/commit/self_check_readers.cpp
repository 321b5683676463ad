// The self-check's row readers.
#include "application/import/commit/self_check_readers.h"

#include <limits>

namespace tovren::import_commit::self_check {

// The constructor cannot return an error, so a failed open is latched in failed_ and surfaces as
// kQuery from the first next(). rows_ stays empty only in that case, which is why next() tests
// failed_ before it dereferences rows_.
StagedTransactions::StagedTransactions(sqlite::Connection& scratch) {
  auto opened = open_staged_rows(scratch);
  if (opened) {
    rows_.emplace(std::move(*opened));
  } else {
    failed_ = true;
  }
}

// Any failure ends the iteration for good: the statement is not stepped again and later calls
// answer kQuery, even when the first failure was kBad. A caller that needs the precise reason must
// keep the first error. Reaching the end does not set failed_.
Checked<std::optional<StagedRow>> StagedTransactions::next() {
  if (failed_) return fail(kQuery);
  auto row = next_staged_row(*rows_);
  if (!row) {
    failed_ = true;
    return fail(row.error() == RowFailure::Inconsistent ? kBad : kQuery);
  }
  return std::move(*row);
}

Checked<std::vector<StagedPhone>> read_staged_txn_phones(sqlite::Connection& scratch, std::int64_t source_row) {
  // The qualification is required: an unqualified call would find this function first and recurse.
  auto phones = import_commit::read_staged_txn_phones(scratch, source_row);
  if (!phones) return fail(kQuery);
  return std::move(*phones);
}

Checked<std::int64_t> read_new_transaction_id(sqlite::Connection& workspace, std::int64_t import_id,
                                              std::int64_t source_row) {
  // import_id binds to ?1 and source_row to ?2. Both are std::int64_t, so swapping them would
  // still compile.
  return single_integer(workspace,
                        "SELECT transaction_id FROM transaction_occurrence WHERE import_id=?1 AND source_record=?2 "
                        "AND classification='New';",
                        import_id, source_row);
}

// Counts runs of equal contact ids, which works only because ORDER BY puts duplicates next to each
// other. Contacts 4, 4, 9 give a count of 2 and no unique holder; 4, 4 give a count of 1 and
// holder 4. Unordered rows 4, 9, 4 would count 3.
Checked<KeyHolders> read_key_holders(sqlite::Connection& workspace, std::string_view key) {
  Query q(workspace, "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;");
  q.bind(key);
  KeyHolders holders;
  std::optional<std::int64_t> previous;
  for (;;) {
    auto row = q.next();
    if (!row) return fail(kQuery);
    if (!*row) break;
    const std::int64_t contact = q.integer(0);
    if (!q.decoded()) return fail(kQuery);
    if (!previous || *previous != contact) {
      // Saturates rather than wraps, since a wrapped counter could come round to 1 and report a
      // unique holder that does not exist.
      if (holders.holder_count != std::numeric_limits<std::uint64_t>::max()) ++holders.holder_count;
      previous = contact;
    }
  }
  // With a count of 1, previous still holds the only contact seen. With no rows the count is 0 and
  // unique_holder stays empty.
  if (holders.holder_count == 1) holders.unique_holder = previous;
  return holders;
}

Checked<MatchRow> read_match_result(sqlite::Connection& workspace, std::int64_t transaction_id) {
  Query q(workspace,
          "SELECT status, conflict_state, reason, attributed_contact_id, holder_count, phone_id, phone_revision, "
          "normalized_key, key_generation_id, matching_fingerprint, input_fingerprint, rule_version, "
          "explicitly_stale FROM match_result WHERE transaction_id=?1;");
  q.bind(transaction_id);
  auto row = q.next();
  // The order matters: row may be dereferenced only once it is known to hold a value. The
  // statement is keyed by one transaction, and finding no result for it is a failure here, not an
  // empty answer.
  if (!row || !*row) return fail(kQuery);
  MatchRow m = decode_match_row(q);
  if (!q.decoded()) return fail(kQuery);
  return m;
}

// Columns are read by position, so the select list of any statement passed here must keep this
// order; a change to one needs the same change in the other. Nothing is checked here: the caller
// must test q.decoded() before it uses the result.
MatchRow decode_match_row(Query& q) {
  MatchRow m;
  m.status = q.text(0);
  m.conflict_state = q.optional_text(1);
  m.reason = q.text(2);
  m.attributed_contact_id = q.optional_integer(3);
  m.holder_count = q.integer(4);
  m.phone_id = q.optional_integer(5);
  m.phone_revision = q.optional_integer(6);
  m.normalized_key = q.optional_text(7);
  m.key_generation_id = q.optional_integer(8);
  m.matching_fingerprint = q.blob(9);
  m.input_fingerprint = q.blob(10);
  m.rule_version = q.text(11);
  m.explicitly_stale = q.integer(12);
  return m;
}

Checked<std::optional<std::string>> read_match_field(sqlite::Connection& workspace, std::int64_t transaction_id) {
  Query q(workspace, "SELECT matching_field FROM match_result WHERE transaction_id=?1;");
  q.bind(transaction_id);
  auto row = q.next();
  // A missing row fails, while a row whose matching_field is NULL succeeds with an empty optional,
  // so callers can tell the two apart.
  if (!row || !*row) return fail(kQuery);
  auto field = q.optional_text(0);
  if (!q.decoded()) return fail(kQuery);
  return field;
}

Checked<PhoneRevision> read_phone_revision(sqlite::Connection& workspace, std::int64_t phone_id) {
  Query q(workspace, "SELECT revision, matching_fingerprint FROM phone_evaluation WHERE phone_id=?1;");
  q.bind(phone_id);
  auto row = q.next();
  if (!row || !*row) return fail(kQuery);
  PhoneRevision revision{q.integer(0), q.blob(1)};
  // One check after both reads covers both columns, because a column that fails to decode leaves
  // decoded() false.
  if (!q.decoded()) return fail(kQuery);
  return revision;
}

Checked<GenerationRow> read_generation_row(sqlite::Connection& workspace, std::int64_t generation,
                                           std::string_view key) {
  Query q(workspace,
          "SELECT holder_count, holder_set_fingerprint, resolution_event_id, matching_fingerprint, rule_version FROM "
          "phone_key_generation WHERE generation_id=?1 AND normalized_key=?2;");
  q.bind(generation).bind(key);
  auto row = q.next();
  if (!row || !*row) return fail(kQuery);
  // Positional initialisation: the select list must follow the member order of GenerationRow.
  // Columns 1 and 3 are both blobs, so exchanging them would compile and silently swap the two
  // fingerprints.
  GenerationRow g{q.integer(0), q.blob(1), q.optional_integer(2), q.blob(3), q.text(4)};
  if (!q.decoded()) return fail(kQuery);
  return g;
}

Checked<std::vector<std::uint8_t>> read_generation_fingerprint(sqlite::Connection& workspace,
                                                               std::int64_t generation_id, std::string_view key) {
  Query q(workspace,
          "SELECT matching_fingerprint FROM phone_key_generation WHERE generation_id=?1 AND normalized_key=?2;");
  // Both values must match, so a generation id recorded under a different key finds no row and
  // yields kQuery.
  q.bind(generation_id).bind(key);
  auto row = q.next();
  if (!row || !*row) return fail(kQuery);
  auto fingerprint = q.blob(0);
  if (!q.decoded()) return fail(kQuery);
  return fingerprint;
}

std::expected<std::int64_t, CurrentGeneration::Failure> read_current_generation(sqlite::Connection& workspace,
                                                                                std::string_view key) {
  using Failure = CurrentGeneration::Failure;
  Query q(workspace, "SELECT generation_id FROM phone_key_current WHERE normalized_key=?1;");
  q.bind(key);
  auto row = q.next();
  if (!row) return std::unexpected(Failure::Query);
  // Only a statement that ran and returned no row counts as Missing; step and decode failures are
  // both Query.
  if (!*row) return std::unexpected(Failure::Missing);
  const std::int64_t generation = q.integer(0);
  if (!q.decoded()) return std::unexpected(Failure::Query);
  return generation;
}

Checked<std::optional<CurrentResolution>> read_current_resolution(sqlite::Connection& workspace,
                                                                  std::string_view key) {
  Query q(workspace,
          "SELECT c.decision_id, c.event_id, c.state, d.selected_contact_id FROM resolution_current c JOIN "
          "resolution_decision d ON d.decision_id=c.decision_id WHERE c.normalized_key=?1;");
  q.bind(key);
  auto row = q.next();
  if (!row) return fail(kQuery);
  if (!*row) return std::optional<CurrentResolution>();
  CurrentResolution resolution;
  resolution.decision_id = q.integer(0);
  resolution.event_id = q.integer(1);
  const std::string state = q.text(2);
  resolution.selected_contact_id = q.integer(3);
  // Decoding is checked before the state text is compared, so an unreadable column is reported as
  // kQuery and not mistaken for an unknown state, which is kBad.
  if (!q.decoded()) return fail(kQuery);
  if (state == "Active") {
    resolution.state = kResolutionActive;
  } else if (state == "NeedsReview") {
    resolution.state = kResolutionNeedsReview;
  } else if (state == "Revoked") {
    resolution.state = kResolutionRevoked;
  } else {
    return fail(kBad);
  }
  return std::optional<CurrentResolution>(resolution);
}

}  // namespace tovren::import_commit::self_check
