// The re-import and restoration rechecks of a contact commit.
#include "application/import/commit/contact_rechecks.h"

#include <limits>
#include <optional>
#include <string>

#include "application/import/analysis/contact_content.h"
#include "application/import/analysis/restoration_candidates.h"
#include "application/import/commit/commit_reads.h"
#include "application/import/commit/contact_commit_sql.h"
#include "base/sha256.h"
#include "domain/phone_rules.h"
#include "domain/staging/restoration_options.h"
#include "infrastructure/committed/contact_state.h"

namespace tovren::import_commit {
namespace {

using contact_sql::Sql;
using Failure = std::unexpected<CommitError>;

// Columns are read by position in check_reimport_links, so a change to the select list must be
// matched there.
constexpr std::string_view kRecheckStagedCardsSql =
    "SELECT card_ordinal, physical_line_start, classification, linked_contact_id, display_name, search_name, "
    "dup21_hash FROM contact_cards ORDER BY card_ordinal ASC;";
// The order by contact_id must agree with the live query in check_restoration_candidates, because
// the two results are walked in step, row against row.
constexpr std::string_view kRecheckCandidatesSql =
    "SELECT contact_id,head_event_id,last_state_witness FROM restoration_candidates ORDER BY contact_id";

// A value of a read, or `kind` for any failure.
template <typename T>
std::expected<T, CommitError> or_kind(ContactResult<T> result, CommitError kind) {
  // The error that came with the result is dropped; the caller sees only the kind it passed in.
  if (!result) return Failure(kind);
  return std::move(*result);
}

// Feeds the value to the hash as eight bytes, most significant first, so the digest does not
// depend on the machine's byte order. For example 258 becomes six zero bytes, then 1, then 2. A
// negative value goes in as its two's complement bits.
void put_u64(Sha256& hash, std::int64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  const auto u = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
  hash.update(bytes);
}

}  // namespace

// Walks the staged cards and, for those of classification 1, looks up the occurrence with the same
// ordinal in the earliest import. A broken link does not end the walk: the remaining staged rows
// are still read, so a read failure further on is reported in preference to EngineStale.
RecheckResult check_reimport_links(sqlite::Connection& workspace, sqlite::Connection& scratch,
                                   const StagedHeader& header) {
  // For any other source identity the check succeeds without reading anything. With identity 1 the
  // earliest import id is a precondition, and its absence counts as a read failure rather than as
  // staleness.
  if (header.source_identity != 1) return {};
  constexpr CommitError kRead = CommitError::EnginePersistence;
  // 1.
  if (!header.earliest_import_id) return Failure(kRead);
  // 2.
  auto cards = Sql::query(scratch, kRecheckStagedCardsSql);
  if (!cards) return Failure(kRead);
  bool links_hold = true;
  for (;;) {
    auto row = Sql::next(*cards);
    if (!row) return Failure(kRead);
    if (!*row) break;
    auto ordinal = Sql::integer(*cards, 0);
    auto line = Sql::integer(*cards, 1);
    auto classification = Sql::integer(*cards, 2);
    auto linked = Sql::optional_integer(*cards, 3);
    auto name = Sql::text(*cards, 4);
    auto search = Sql::text(*cards, 5);
    auto dup21 = contact_sql::digest_column(*cards, 6, ContactFailure::Storage);
    // This runs before the classification is looked at, so an unreadable column fails the check
    // even on a card that is then skipped. The name, search name and hash are read for this
    // purpose alone.
    if (!ordinal || !line || !classification || !linked || !name || !search || !dup21) return Failure(kRead);
    // 3, 4.
    if (*classification != 1 || !links_hold) continue;
    auto earlier = Sql::query(workspace,
                              "SELECT classification, contact_id, physical_line_start FROM card_occurrence WHERE "
                              "import_id=?1 AND card_ordinal=?2;",
                              *header.earliest_import_id, *ordinal);
    if (!earlier) return Failure(kRead);
    auto found = Sql::next(*earlier);
    // An ordinal that has no occurrence in the earliest import is reported as a read failure, not
    // as a stale link.
    if (!found || !*found) return Failure(kRead);
    auto committed_class = Sql::text(*earlier, 0);
    auto contact = Sql::optional_integer(*earlier, 1);
    auto committed_line = Sql::integer(*earlier, 2);
    if (!committed_class || !contact || !committed_line) return Failure(kRead);
    links_hold = *committed_class == "New" && *contact == *linked && *committed_line == *line;
  }
  // 5.
  if (!links_hold) return Failure(CommitError::EngineStale);
  return {};
}

// Without a selection row, the workspace must yield no candidates. With one, the live removed
// contacts of the earliest import are compared pairwise with the staged candidates, and the digest
// built on the way is compared with the stored one at the end.
RecheckResult check_restoration_candidates(sqlite::Connection& workspace, sqlite::Connection& scratch,
                                           const StagedHeader& header) {
  constexpr CommitError kRead = CommitError::PersistenceFailure;
  constexpr CommitError kStale = CommitError::EngineStale;
  // 1.
  auto selection = Sql::query(scratch,
                              "SELECT policy,earliest_import_id,candidate_count FROM restoration_selection WHERE "
                              "singleton=1");
  if (!selection) return Failure(kRead);
  auto has_row = Sql::next(*selection);
  if (!has_row) return Failure(kRead);
  // 2.
  if (!*has_row) {
    auto options = analysis::count_restoration_candidates(workspace, header.earliest_import_id.has_value(),
                                                          header.earliest_import_id.value_or(0), 0);
    if (!options) {
      // Too many candidates means the same here as a nonzero count, so it is mapped to stale;
      // other failures of the count stay read failures.
      if (options.error() == analysis::RestorationFailure::TooManyCandidates) return Failure(kStale);
      return Failure(kRead);
    }
    if (options->candidate_count != 0) return Failure(kStale);
    return {};
  }
  // 3.
  auto policy = Sql::integer(*selection, 0);
  auto earliest = Sql::integer(*selection, 1);
  auto count = Sql::integer(*selection, 2);
  if (!policy || !earliest || !count) return Failure(kRead);
  // 4.
  if (!header.earliest_import_id || *header.earliest_import_id != *earliest || (*policy != 1 && *policy != 2)) {
    return Failure(kStale);
  }
  // DISTINCT is needed because several cards of one import can point to the same contact, and a
  // repeated row would put the walk out of step with the staged list.
  auto live = Sql::query(workspace,
                         "SELECT DISTINCT c.contact_id,c.head_event_id FROM card_occurrence o JOIN "
                         "contact_effective_state c ON c.contact_id=o.contact_id WHERE o.import_id=?1 AND "
                         "c.origin='VcfImport' AND c.removed=1 ORDER BY c.contact_id",
                         *earliest);
  auto staged = Sql::query(scratch, kRecheckCandidatesSql);
  if (!live || !staged) return Failure(kRead);
  Sha256 digest;
  // Starts at the staged count and drops by one for each matching pair, so it must end at exactly
  // zero. A count of 3 with two pairs leaves 1 and is stale; more pairs than the count give a
  // negative value, stale too.
  std::int64_t remaining = *count;
  bool current = true;
  for (;;) {
    // Both results advance before either is tested, so that the ends of the two lists can be
    // compared in the same round.
    auto live_row = Sql::next(*live);
    auto staged_row = Sql::next(*staged);
    if (!live_row || !staged_row) return Failure(kRead);
    // The lists must end together; a row left on one side alone means that the candidate set
    // differs.
    if (!*live_row || !*staged_row) {
      if (*live_row || *staged_row) current = false;
      break;
    }
    auto live_contact = Sql::integer(*live, 0);
    auto live_head = Sql::optional_integer(*live, 1);
    auto staged_contact = Sql::integer(*staged, 0);
    auto staged_head = Sql::integer(*staged, 1);
    auto witness = Sql::blob(*staged, 2);
    if (!live_contact || !live_head || !staged_contact || !staged_head || !witness) return Failure(kRead);
    // The digest takes the contact id, the head event id and the staged witness, in this order.
    // Changing the order or the widths would make it disagree with the stored candidate digest. A
    // missing head is hashed as 0, but the next test then ends the walk as stale.
    put_u64(digest, *live_contact);
    put_u64(digest, live_head->value_or(0));
    digest.update(*witness);
    if (*staged_contact != *live_contact || !*live_head || *staged_head != **live_head) {
      current = false;
      break;
    }
    auto snapshot = committed::read_contact_phone_snapshot(workspace, *live_contact);
    if (!snapshot) return Failure(kRead);
    // The size is tested first because std::equal takes its length from the witness alone. The
    // comparison is against a snapshot just read from the workspace, so it detects phone changes
    // that leave the head event id as it was.
    if (witness->size() != 32 || !std::equal(witness->begin(), witness->end(), snapshot->begin())) {
      current = false;
      break;
    }
    --remaining;
  }
  // Must come before the digest comparison: after an early break the digest covers only part of
  // the candidates.
  if (!current) return Failure(kStale);
  // 5.
  auto stored = Sql::query(scratch, "SELECT candidate_digest FROM restoration_selection WHERE singleton=1");
  if (!stored) return Failure(kRead);
  auto stored_row = Sql::next(*stored);
  if (!stored_row || !*stored_row) return Failure(kRead);
  auto stored_digest = Sql::blob(*stored, 0);
  if (!stored_digest) return Failure(kRead);
  const Sha256Digest finished = digest.finish();
  if (remaining != 0 || stored_digest->size() != 32 ||
      !std::equal(stored_digest->begin(), stored_digest->end(), finished.begin())) {
    return Failure(kStale);
  }
  return {};
}

// Under policy 1, evaluates each retained phone of each candidate again with the given rules and
// requires a staged row with the same result. Under any other policy, or with no selection row,
// restoration_phones must be empty.
RecheckResult check_restoration_phones(sqlite::Connection& workspace, sqlite::Connection& scratch,
                                       const domain::RuleSet& rules) {
  constexpr CommitError kRead = CommitError::StagingUnavailable;
  constexpr CommitError kMismatch = CommitError::EngineSnapshotIntegrity;
  // 1.
  auto policy = or_kind(contact_sql::optional_row_integer(scratch, "SELECT policy FROM restoration_selection WHERE "
                                                                   "singleton=1"),
                        kRead);
  if (!policy) return Failure(policy.error());
  auto staged_count = or_kind(contact_sql::single_integer(scratch, "SELECT count(*) FROM restoration_phones"), kRead);
  if (!staged_count) return Failure(staged_count.error());
  // 3.
  if (policy->value_or(0) != 1) {
    if (*staged_count != 0) return Failure(kMismatch);
    return {};
  }
  // 2.
  auto candidates = Sql::query(scratch, "SELECT contact_id FROM restoration_candidates ORDER BY contact_id");
  if (!candidates) return Failure(kRead);
  std::int64_t compared = 0;
  for (;;) {
    auto row = Sql::next(*candidates);
    if (!row) return Failure(kRead);
    if (!*row) break;
    auto contact = Sql::integer(*candidates, 0);
    if (!contact) return Failure(kRead);
    // A null revision is read as 0, which the expected revision below treats as a phone without
    // one.
    auto phones = Sql::query(workspace,
                             "SELECT entry_kind,entry_id,ordinal,raw_value,state,reason,normalized_key,"
                             "coalesce(revision,0) FROM contact_retained_phone WHERE contact_id=?1 ORDER BY ordinal",
                             *contact);
    if (!phones) return Failure(kRead);
    for (;;) {
      auto phone = Sql::next(*phones);
      if (!phone) return Failure(kRead);
      if (!*phone) break;
      auto kind = Sql::text(*phones, 0);
      auto entry = Sql::integer(*phones, 1);
      auto ordinal = Sql::integer(*phones, 2);
      auto raw = Sql::text(*phones, 3);
      auto state = Sql::optional_text(*phones, 4);
      auto reason = Sql::optional_text(*phones, 5);
      auto key = Sql::optional_text(*phones, 6);
      auto revision = Sql::integer(*phones, 7);
      if (!kind || !entry || !ordinal || !raw || !state || !reason || !key || !revision) return Failure(kRead);
      // 2.1 to 2.3.
      const domain::PhoneEvaluation evaluated = rules.evaluate_phone(*raw);
      const std::string state_name(domain::phone_state_name(evaluated.state));
      const std::string reason_name(domain::phone_reason_name(evaluated.reason));
      const std::optional<std::string> evaluated_key =
          evaluated.key ? std::optional<std::string>(evaluated.key->to_string()) : std::nullopt;
      // A null stored state or reason counts as changed. The keys are compared as optionals, so
      // two absent keys are equal.
      const bool unchanged = *state && *reason && **state == state_name && **reason == reason_name &&
                             *key == evaluated_key;
      // A phone without a revision starts at 1, an unchanged one keeps its revision and a changed
      // one moves up by one: 0 gives 1, while 4 gives 4 or 5.
      const std::int64_t expected_revision =
          *revision == 0 ? 1 : (unchanged ? *revision : *revision + 1);
      // 2.4, 2.5.
      auto staged = Sql::query(scratch,
                               "SELECT ordinal,raw_value,state,reason,normalized_key,revision FROM restoration_phones "
                               "WHERE contact_id=?1 AND entry_kind=?2 AND entry_id=?3",
                               *contact, *kind, *entry);
      if (!staged) return Failure(kRead);
      auto found = Sql::next(*staged);
      if (!found) return Failure(kRead);
      // A live phone without a staged row is a mismatch of content, not a failed read.
      if (!*found) return Failure(kMismatch);
      auto s_ordinal = Sql::integer(*staged, 0);
      auto s_raw = Sql::text(*staged, 1);
      auto s_state = Sql::text(*staged, 2);
      auto s_reason = Sql::text(*staged, 3);
      auto s_key = Sql::optional_text(*staged, 4);
      auto s_revision = Sql::integer(*staged, 5);
      if (!s_ordinal || !s_raw || !s_state || !s_reason || !s_key || !s_revision) return Failure(kRead);
      if (*s_ordinal != *ordinal || *s_raw != *raw || *s_state != state_name || *s_reason != reason_name ||
          *s_key != evaluated_key || *s_revision != expected_revision) {
        return Failure(kMismatch);
      }
      ++compared;
    }
  }
  // The lookups start from the live phones and so cannot notice surplus staged rows; the totals
  // can. With four phones compared and five staged, the check fails here.
  if (compared != *staged_count) return Failure(kMismatch);
  return {};
}

// An empty table yields 0 through coalesce. The query returns one row whatever the tables hold, so
// a missing row is treated as a failure.
std::expected<ChangeIdMaxima, CommitError> read_change_id_maxima(sqlite::Connection& workspace) {
  auto rows = Sql::query(workspace,
                         "SELECT coalesce((SELECT max(batch_id) FROM contact_change_batch),0),coalesce((SELECT "
                         "max(event_id) FROM contact_change_event),0)");
  if (!rows) return Failure(CommitError::PersistenceFailure);
  auto row = Sql::next(*rows);
  if (!row || !*row) return Failure(CommitError::PersistenceFailure);
  auto batch = Sql::integer(*rows, 0);
  auto event = Sql::integer(*rows, 1);
  if (!batch || !event) return Failure(CommitError::PersistenceFailure);
  return ChangeIdMaxima{*batch, *event};
}

// Tests whether the restoration fits before anything is written. Failed scratch reads give
// StagingUnavailable, failed workspace reads PersistenceFailure, and an exceeded bound
// ContactLimitExceeded.
RecheckResult check_restoration_limits(sqlite::Connection& workspace, sqlite::Connection& scratch) {
  constexpr CommitError kLimit = CommitError::ContactLimitExceeded;
  // 1.
  auto policy = read_restoration_policy(scratch);
  if (!policy) return Failure(CommitError::StagingUnavailable);
  if (*policy == 0) return {};
  // 2.
  auto count = contact_sql::single_integer(scratch, "SELECT candidate_count FROM restoration_selection WHERE "
                                                    "singleton=1");
  // The test that follows reports a count of zero or less as a limit failure, so the later sums
  // work with a positive count.
  if (!count) return Failure(CommitError::StagingUnavailable);
  // 3.
  if (*count <= 0) return Failure(kLimit);
  // 4.
  if (*policy != 1) {
    // Policies other than 1 have this bound alone and return before the workspace is read.
    if (*count > domain::staging::kKeepRemovedCandidateLimit) return Failure(kLimit);
    return {};
  }
  // 5.1.
  if (*count > analysis::kRestoreContactLimit) return Failure(kLimit);
  // 5.2.
  auto maxima = read_change_id_maxima(workspace);
  if (!maxima) return Failure(CommitError::PersistenceFailure);
  auto revision = contact_sql::single_integer(workspace, "SELECT preview_revision FROM workspace_state WHERE "
                                                         "singleton=1");
  if (!revision) return Failure(CommitError::PersistenceFailure);
  // 5.3.
  if (maxima->batch_id > kLargestChangeId - 1) return Failure(kLimit);
  // The first operand keeps the sum in the second from overflowing, so their order matters. With a
  // count of 3, the largest event id may be at most kLargestChangeId - 3; the batch test above
  // leaves room for a single id.
  if (maxima->event_id > std::numeric_limits<std::int64_t>::max() - *count ||
      maxima->event_id + *count > kLargestChangeId) {
    return Failure(kLimit);
  }
  // Leaves room for the revision to grow by one.
  if (*revision >= std::numeric_limits<std::int64_t>::max()) return Failure(kLimit);
  // 5.4.
  auto totals = analysis::count_workspace_totals(workspace);
  if (!totals) return Failure(CommitError::PersistenceFailure);
  auto phones = contact_sql::single_integer(scratch, "SELECT count(*) FROM restoration_phones");
  if (!phones) return Failure(CommitError::StagingUnavailable);
  // The largest number of staged phones held by one contact, or 0 when none are staged.
  auto most = contact_sql::single_integer(
      scratch, "SELECT coalesce(max(n),0) FROM (SELECT count(*) n FROM restoration_phones GROUP BY contact_id)");
  if (!most) return Failure(CommitError::StagingUnavailable);
  // 5.5.
  if (totals->contacts + *count > analysis::kRestoreContactLimit) return Failure(kLimit);
  // Contacts and phones are tested as workspace total plus staged amount, whereas the transaction
  // total is tested as it stands.
  if (totals->phones + *phones > analysis::kRestorePhoneLimit) return Failure(kLimit);
  if (totals->transactions > analysis::kRestoreTransactionLimit) return Failure(kLimit);
  if (*most > analysis::kRestorePhonesPerCandidateLimit) return Failure(kLimit);
  return {};
}

}  // namespace tovren::import_commit
