// The restoration of removed contacts by a contact import and its batch.
#include "application/import/commit/contact_restoration.h"

#include <algorithm>
#include <limits>

#include "application/import/commit/commit_reads.h"
#include "application/import/commit/contact_commit_sql.h"
#include "application/import/commit/holder_fingerprints.h"
#include "domain/contact_manifest.h"
#include "domain/staging/labelled_digest.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/contact_state.h"
#include "infrastructure/committed/holder_set_digest.h"
#include "infrastructure/committed/operational_state.h"

namespace tovren::import_commit {
namespace {

using committed::ContactChangeError;
using contact_sql::Sql;
using Failure = std::unexpected<CommitError>;

// Has the same value as kLargestChangeId in contact_rechecks.h, 2^53 - 1. restore_contacts checks
// each new event id against it, so the two constants have to change together.
constexpr std::int64_t kLargestEventId = 9'007'199'254'740'991;
// Shared by restore_contacts and restoration_manifest_digest. The ORDER BY decides which candidate
// gets which event id and the sequence in which candidates enter the digest, so dropping it would
// make both depend on the query plan.
constexpr std::string_view kRestorationCandidatesSql =
    "SELECT contact_id,head_event_id,last_state_witness FROM restoration_candidates ORDER BY contact_id";
// record_transaction_changes reads these columns by position: 1 is the transaction, 2 to 5 the
// status and conflict codes, 7 and 8 the row digests. Columns 0 and 6 are not read, but removing
// either would shift the positions after it.
constexpr std::string_view kRestorationMat20Sql =
    "SELECT account_id, committed_transaction_id, before_status, before_conflict, after_status, after_conflict, key, "
    "before_rowgen_hash, after_rowgen_hash FROM matching_mat20_transactions ORDER BY account_id ASC, "
    "committed_transaction_id ASC;";
// Ordered by the full grouping key, which leaves no ties, so the rows reach the manifest digest in
// one fixed sequence. The text is also wrapped in a counting subquery, so unlike the query above
// it must not end in a semicolon.
constexpr std::string_view kGroupSql =
    "SELECT t.account_id,c.before_status,c.before_conflict,c.after_status,c.after_conflict,count(*) FROM "
    "contact_evaluation_transaction_change c JOIN business_transaction t USING(transaction_id) WHERE c.batch_id=?1 "
    "GROUP BY t.account_id,c.before_status,c.before_conflict,c.after_status,c.after_conflict ORDER BY "
    "t.account_id,c.before_status,c.before_conflict,c.after_status,c.after_conflict";

// Carries the same message text as change_failed; only the code tells the two apart.
ContactChangeError limit_exceeded() {
  return ContactChangeError{"CONTACT_LIMIT_EXCEEDED", std::string(committed::kContactChangeFailedMessage),
                            std::nullopt};
}
ContactChangeError change_failed() {
  return ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(committed::kContactChangeFailedMessage),
                            std::nullopt};
}

// Indexes without a range check, so the caller must first make sure the code lies in 0 to 4. The
// positions matter: record_transaction_changes compares against the bare numbers 1 (Unmatched) and
// 2 (Conflict).
std::string_view status_text(std::int64_t code) {
  static constexpr std::array<std::string_view, 5> kNames = {"Matched", "Unmatched", "Conflict", "NotMatchable",
                                                             "NotApplicable"};
  return kNames[static_cast<std::size_t>(code)];
}
// Needs a code in 0 to 3, checked by the caller. Code 3 is the NeedsReview that the review counter
// tests for.
std::string_view conflict_state_text(std::int64_t code) {
  static constexpr std::array<std::string_view, 4> kNames = {"None", "Unresolved", "Resolved", "NeedsReview"};
  return kNames[static_cast<std::size_t>(code)];
}

// The write of one restored phone's evaluation: exactly one row changes.
std::expected<void, ContactChangeError> write_evaluation(sqlite::Connection& workspace,
                                                         const committed::RetainedPhoneState& phone,
                                                         std::int64_t revision, const std::string& state,
                                                         const std::string& reason,
                                                         const std::optional<std::string>& key,
                                                         std::string_view rule_version,
                                                         const Sha256Digest& fingerprint,
                                                         std::string_view committed_at) {
  // Any entry kind other than "Imported" is written to the contact app table. The two tables
  // differ here only in their name and in the name of the phone id column.
  const bool imported = phone.entry_kind == "Imported";
  const std::string table = imported ? "phone_evaluation" : "contact_app_phone_evaluation";
  const std::string column = imported ? "phone_id" : "app_phone_id";
  // The choice rests on the revision the phone has in the workspace, not on the staged one being
  // written: a phone at revision 0 gets an INSERT, any other an UPDATE. Both texts number their
  // parameters ?1 to ?8 in the same order, so the single bind below serves either.
  const std::string sql =
      phone.revision != 0
          ? "UPDATE " + table +
                " SET revision=?2,state=?3,reason=?4,normalized_key=?5,rule_version=?6,matching_fingerprint=?7,"
                "evaluated_at=?8 WHERE " + column + "=?1"
          : "INSERT INTO " + table + " (" + column +
                ",revision,state,reason,normalized_key,rule_version,matching_fingerprint,evaluated_at) VALUES "
                "(?1,?2,?3,?4,?5,?6,?7,?8)";
  // Two tables times two statement forms give at most four distinct texts, so the cached
  // statements are shared by the phones of all candidates.
  auto s = workspace.prepare_cached(sql);
  if (!s) return std::unexpected(committed::contact_change_sql_error(s.error()));
  if (!contact_sql::rebind(*s, phone.entry_id, revision, state, reason, key, rule_version, fingerprint,
                           committed_at)) {
    return std::unexpected(committed::contact_change_persistence_error());
  }
  for (;;) {
    auto step = s->step();
    if (!step) return std::unexpected(committed::contact_change_sql_error(step.error()));
    if (*step == sqlite::StepResult::Done) break;
  }
  // An UPDATE whose WHERE finds no row still finishes without an SQL error. The row count is what
  // exposes an evaluation that was expected to exist but does not.
  if (workspace.changes() != 1) return std::unexpected(change_failed());
  return {};
}

}  // namespace

// Candidates are taken in contact_id order and get consecutive event ids. For each one the
// staleness check comes first, then its phone evaluations, then its event. An error at a later
// candidate leaves the rows of the earlier ones written in the open transaction, so the caller has
// to roll back on any error.
std::expected<void, ContactChangeError> restore_contacts(sqlite::Connection& workspace, sqlite::Connection& scratch,
                                                         std::int64_t batch_id, std::string_view rule_version,
                                                         const Sha256Digest& fingerprint,
                                                         std::string_view committed_at) {
  // 1.
  auto candidates = scratch.prepare(kRestorationCandidatesSql);
  if (!candidates) return std::unexpected(committed::contact_change_sql_error(candidates.error()));
  // 2.
  auto largest = contact_sql::single_integer(workspace, "SELECT coalesce(max(event_id),0) FROM contact_change_event");
  if (!largest) return std::unexpected(committed::contact_change_persistence_error());
  // This test only keeps the addition below from overflowing. The tighter limit is applied per
  // candidate inside the loop, so an attempt without candidates succeeds even when the table has
  // reached that limit. With a largest id of 9007199254740990 the first candidate still gets
  // 9007199254740991, and a second one fails.
  if (*largest == std::numeric_limits<std::int64_t>::max()) return std::unexpected(limit_exceeded());
  // On an empty table coalesce yields 0, so the first event id is 1.
  std::int64_t event_id = *largest + 1;
  // 3.
  for (;;) {
    auto step = candidates->step();
    if (!step) return std::unexpected(committed::contact_change_sql_error(step.error()));
    // The only successful exit, also taken at once when there are no candidates.
    if (*step == sqlite::StepResult::Done) return {};
    auto contact_id = Sql::integer(*candidates, 0);
    auto staged_head = Sql::integer(*candidates, 1);
    auto witness = Sql::blob(*candidates, 2);
    if (!contact_id || !staged_head || !witness) return std::unexpected(committed::contact_change_persistence_error());
    // 3.1.
    if (event_id < 1 || event_id > kLargestEventId) return std::unexpected(limit_exceeded());
    // 3.2, 3.3.
    auto state = committed::read_contact_phones(workspace, *contact_id);
    if (!state) return std::unexpected(state.error());
    // Read before any of this contact's phones are written, so the comparison with the staged
    // witness sees the contact as it stood before its restoration.
    auto snapshot = committed::read_contact_phone_snapshot(workspace, *contact_id);
    if (!snapshot) return std::unexpected(committed::contact_change_persistence_error());
    // 3.4.
    if (!state->removed || !state->head_event_id || *state->head_event_id != *staged_head || witness->size() != 32 ||
        !std::equal(witness->begin(), witness->end(), snapshot->begin())) {
      // Reached when the contact is no longer removed, has no head or another head than the staged
      // one, or when its snapshot differs from the witness. The size test must precede std::equal,
      // which takes its length from the witness alone: an empty witness would compare equal, and
      // an overlong one would read past the end of the snapshot.
      return std::unexpected(committed::contact_change_error("STALE_PREVIEW"));
    }
    // 3.5.
    const std::int64_t previous = *state->head_event_id;
    // Changed in memory only. The state object is brought up to its restored form here and in the
    // phone loop, because append_contact_change_event is handed it as the contact's state for the
    // new event.
    state->removed = false;
    // 3.6.
    for (committed::RetainedPhoneState& phone : state->phones) {
      // The loop follows the phones found in the workspace, and each of them needs a staged row.
      // Entry kind is part of the lookup because imported and contact app phones take their ids
      // from different tables.
      auto staged = Sql::query(scratch,
                               "SELECT state,reason,normalized_key,revision FROM restoration_phones WHERE "
                               "contact_id=?1 AND entry_kind=?2 AND entry_id=?3",
                               *contact_id, phone.entry_kind, phone.entry_id);
      if (!staged) return std::unexpected(committed::contact_change_persistence_error());
      auto found = Sql::next(*staged);
      // A failed step and a missing staged row end the same way; a phone is not skipped for lack
      // of a staged evaluation.
      if (!found || !*found) return std::unexpected(committed::contact_change_persistence_error());
      auto s_state = Sql::text(*staged, 0);
      auto s_reason = Sql::text(*staged, 1);
      auto s_key = Sql::optional_text(*staged, 2);
      auto s_revision = Sql::integer(*staged, 3);
      if (!s_state || !s_reason || !s_key || !s_revision) {
        return std::unexpected(committed::contact_change_persistence_error());
      }
      // Must run before the assignments below, since write_evaluation picks UPDATE or INSERT from
      // phone.revision. Take a phone without an evaluation row, at revision 0, with staged
      // revision 1: now it is inserted. Were the revision overwritten first, an UPDATE would match
      // no row and the restoration would fail on the change count.
      if (auto written = write_evaluation(workspace, phone, *s_revision, *s_state, *s_reason, *s_key, rule_version,
                                          fingerprint, committed_at);
          !written) {
        return std::unexpected(written.error());
      }
      // Mirrors what was just written into the in-memory state, so that the event appended after
      // the loop describes the new evaluations and not the ones read at the start.
      phone.state = *s_state;
      phone.reason = *s_reason;
      phone.normalized_key = *s_key;
      phone.revision = *s_revision;
      phone.matching_fingerprint.assign(fingerprint.begin(), fingerprint.end());
    }
    // 3.7.
    if (auto appended = committed::append_contact_change_event(workspace, batch_id, event_id, previous,
                                                               "RestoreContact", *state);
        !appended) {
      return std::unexpected(appended.error());
    }
    // 3.8.
    ++event_id;
  }
}

// Transitions are read from the scratch connection, while the reasons, the operational facts and
// the new rows belong to the workspace. When this returns false, rows already inserted and
// counters already raised stay as they are, so the caller must discard both.
bool record_transaction_changes(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                const Sha256Digest& fingerprint, BatchCounters& counters, std::int64_t batch_id) {
  (void)fingerprint;  // the match states carry the current fingerprint; the classification does not read it
  auto rows = scratch.prepare(kRestorationMat20Sql);
  if (!rows) return false;
  // Stops at the largest value instead of overflowing, which would be undefined for a signed
  // integer.
  const auto add = [](std::int64_t& counter) {
    if (counter != std::numeric_limits<std::int64_t>::max()) ++counter;
  };
  for (;;) {
    auto step = Sql::next(*rows);
    if (!step) return false;
    if (!*step) return true;
    // 2.
    auto before_hash = contact_sql::optional_digest_column(*rows, 7, ContactFailure::Storage);
    auto after_hash = contact_sql::optional_digest_column(*rows, 8, ContactFailure::Storage);
    auto transaction_id = Sql::integer(*rows, 1);
    auto before_status = Sql::integer(*rows, 2);
    auto before_conflict = Sql::integer(*rows, 3);
    auto after_status = Sql::integer(*rows, 4);
    auto after_conflict = Sql::integer(*rows, 5);
    // This tests for failed reads only; a digest that is absent is an empty optional inside a
    // successful result. The next step skips a transition when either digest is absent or both are
    // equal, so such a row adds neither a counter nor a change row. An unreadable column fails the
    // whole walk, even in a row that would have been skipped.
    if (!before_hash || !after_hash || !transaction_id || !before_status || !before_conflict || !after_status ||
        !after_conflict) {
      return false;
    }
    // 3.
    if (!*before_hash || !*after_hash || **before_hash == **after_hash) continue;
    // 4.
    if (*before_status < 0 || *before_status > 4 || *after_status < 0 || *after_status > 4 ||
        *before_conflict < 0 || *before_conflict > 3 || *after_conflict < 0 || *after_conflict > 3) {
      // Guards the unchecked array lookups in status_text and conflict_state_text: a status of 5
      // would index past the five names. Skipped rows never get this far, so their codes are not
      // checked.
      return false;
    }
    // 5.
    auto current = Sql::query(workspace, "SELECT reason,normalized_key FROM match_result WHERE transaction_id=?1",
                              *transaction_id);
    if (!current) return false;
    auto found = Sql::next(*current);
    // A changed transition must have a match_result row; without one the recording fails.
    if (!found || !*found) return false;
    auto reason = Sql::text(*current, 0);
    if (!reason) return false;
    // 6.
    const auto state_of = [&](std::int64_t status, std::int64_t conflict) {
      // Builds either side of the transition from its codes. Unmatched takes the fixed reason
      // NoHolder, and any other status shares the one reason read above, whichever side it is on.
      // For 2/3 to 1/0, before is Conflict, NeedsReview with the current reason, and after is
      // Unmatched with NoHolder. Conflict code 0 leaves conflict_state untouched here, although
      // the change row below stores it as the text None.
      committed::OperationalMatchState s;
      s.status = std::string(status_text(status));
      if (conflict != 0) s.conflict_state = std::string(conflict_state_text(conflict));
      s.reason = status == 1 ? std::string("NoHolder") : *reason;
      return s;
    };
    const committed::OperationalMatchState before = state_of(*before_status, *before_conflict);
    const committed::OperationalMatchState after = state_of(*after_status, *after_conflict);
    // 7.
    auto facts = committed::read_transaction_operational_state(workspace, *transaction_id, before, after);
    if (!facts) return false;
    // 8.
    add(counters.transactions_affected);
    // Counts only a move into Unmatched; a transaction that was already unmatched and whose
    // digests differ for another reason raises just the affected counter.
    if (*before_status != 1 && *after_status == 1) add(counters.becoming_unmatched);
    // Status and conflict state have to agree. A move from 2/1 to 2/3 counts as becoming
    // NeedsReview though the status stays Conflict, while 2/3 to 2/3 does not.
    const bool after_needs_review = *after_status == 2 && *after_conflict == 3;
    const bool before_needs_review = *before_status == 2 && *before_conflict == 3;
    if (after_needs_review && !before_needs_review) add(counters.becoming_needs_review);
    // Only approved reviews reach the two sale counters, and one transaction can raise at most one
    // of them, because the first needs a completed sale afterwards and the second needs none. The
    // second does not look at the before side. A sale completed both before and after raises
    // neither.
    if (facts->review_approved) {
      if (facts->after_completed_sale && !facts->before_completed_sale) add(counters.approved_sales_becoming_effective);
      if (!facts->after_completed_sale) add(counters.approved_sales_remaining_suppressed);
    }
    // 9.
    if (!contact_sql::write(workspace, "INSERT INTO contact_evaluation_transaction_change VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                            batch_id, *transaction_id, status_text(*before_status),
                            conflict_state_text(*before_conflict), status_text(*after_status),
                            conflict_state_text(*after_conflict), **before_hash, **after_hash)) {
      return false;
    }
  }
}

// The sequence of put calls is what defines the digest, so reordering, adding or dropping one
// changes the result for the same data. Steps 10 and 11 read the rows record_transaction_changes
// inserts for this batch, and step 9 hashes its counters, so it has to run first.
std::expected<Sha256Digest, CommitError> restoration_manifest_digest(sqlite::Connection& workspace,
                                                                     sqlite::Connection& scratch,
                                                                     const StagedHeader& header,
                                                                     std::int64_t batch_id,
                                                                     const Sha256Digest& request_digest,
                                                                     const BatchSummary& summary) {
  // The two names keep the error kind tied to the connection that failed; each read below has to
  // return the one for the database it used.
  constexpr CommitError kScratch = CommitError::StagingUnavailable;
  constexpr CommitError kWorkspace = CommitError::PersistenceFailure;
  domain::staging::LabelledDigest d(domain::kContactManifestLabel);
  // 2-4.
  d.put_i64(header.sealed_revision);
  d.put_framed(header.running_rule_version);
  d.put_digest(header.running_fingerprint);
  // 5.
  std::int64_t policy = 0;
  // Policy and earliest import are fetched together with the candidate count but hashed only in
  // the last steps, so they have to outlive the block below.
  std::int64_t earliest = 0;
  {
    auto s = Sql::query(scratch,
                        "SELECT policy,earliest_import_id,candidate_count FROM restoration_selection WHERE singleton=1");
    if (!s) return Failure(kScratch);
    auto row = Sql::next(*s);
    if (!row || !*row) return Failure(kScratch);
    auto p = Sql::integer(*s, 0);
    auto e = Sql::integer(*s, 1);
    auto c = Sql::integer(*s, 2);
    if (!p || !e || !c) return Failure(kScratch);
    policy = *p;
    earliest = *e;
    d.put_i64(*c);
  }
  // 6.
  {
    auto s = Sql::query(scratch, kRestorationCandidatesSql);
    if (!s) return Failure(kScratch);
    for (;;) {
      auto row = Sql::next(*s);
      if (!row) return Failure(kScratch);
      if (!*row) break;
      auto contact = Sql::integer(*s, 0);
      auto head = Sql::integer(*s, 1);
      auto witness = Sql::blob(*s, 2);
      if (!contact || !head || !witness) return Failure(kScratch);
      // Taken from the workspace after restore_contacts has rewritten the phone evaluations,
      // whereas the witness was compared with a snapshot taken before that. The digest therefore
      // covers both the staged witness and the contact's present snapshot.
      auto snapshot = committed::read_contact_phone_snapshot(workspace, *contact);
      if (!snapshot) return Failure(kWorkspace);
      d.put_i64(*contact);
      // A constant 1 before the head, and again before the witness: the loop has already returned
      // if either could not be read. Compare the account label in step 11, where the byte is 1 or
      // 0.
      d.put_byte(1);
      d.put_i64(*head);
      d.put_byte(1);
      d.put_framed(std::span<const std::uint8_t>(*witness));
      d.put_digest(*snapshot);
    }
  }
  // 7.
  auto keys = contact_sql::single_integer(scratch, "SELECT count(*) FROM matching_per_key");
  if (!keys) return Failure(kScratch);
  d.put_i64(*keys);
  // 8.
  {
    auto s = Sql::query(scratch, "SELECT key FROM matching_per_key ORDER BY key");
    if (!s) return Failure(kScratch);
    for (;;) {
      auto row = Sql::next(*s);
      if (!row) return Failure(kScratch);
      if (!*row) break;
      auto key = Sql::text(*s, 0);
      if (!key) return Failure(kScratch);
      // Counts the staged holders of kind 0 that are not restoration candidates. If a key has the
      // kind 0 holders 10, 11 and 12 and contact 12 is a candidate, the count is 2.
      auto staged_count = contact_sql::single_integer(
          scratch,
          "SELECT count(*) FROM matching_per_key_holders h WHERE key=?1 AND holder_kind=0 AND NOT EXISTS(SELECT 1 "
          "FROM restoration_candidates c WHERE c.contact_id=h.holder_id)",
          *key);
      // The sign is tested before the cast to unsigned, which would turn a negative value into a
      // huge count.
      if (!staged_count || *staged_count < 0) return Failure(kScratch);
      auto staged = staged_holder_set_fingerprint(scratch, *key, static_cast<std::uint64_t>(*staged_count), true);
      if (!staged) return Failure(kScratch);
      // The workspace side counts every holder row of the key, with no candidate filter, so it can
      // differ from the staged count without anything being wrong.
      auto committed_count =
          contact_sql::single_integer(workspace, "SELECT count(*) FROM phone_key_holder WHERE normalized_key=?1", *key);
      if (!committed_count || *committed_count < 0) return Failure(kWorkspace);
      auto live = committed::holder_set_digest(workspace, *key, static_cast<std::uint64_t>(*committed_count));
      if (!live) return Failure(kWorkspace);
      d.put_framed(*key);
      d.put_i64(*staged_count);
      d.put_digest(*staged);
      d.put_i64(*committed_count);
      d.put_digest(*live);
    }
  }
  // 9.
  d.put_i64(summary.member_count);
  d.put_i64(summary.phones_evaluated);
  d.put_i64(summary.counters.transactions_affected);
  d.put_i64(summary.counters.becoming_unmatched);
  d.put_i64(summary.counters.becoming_needs_review);
  // Placed between two of the BatchCounters values, so this sequence does not follow the field
  // order of that struct. Rearranging the lines to match it would alter the digest.
  d.put_i64(summary.decisions_becoming_needs_review);
  d.put_i64(summary.counters.approved_sales_becoming_effective);
  d.put_i64(summary.counters.approved_sales_remaining_suppressed);
  // 10.
  {
    // Counts groups, not transactions. Three changed transactions, two of them with the same
    // account and the same four texts, give 2 here, and the walk in step 11 then adds the
    // per-group counts 2 and 1.
    const std::string count_sql = "SELECT count(*) FROM (" + std::string(kGroupSql) + ")";
    auto groups = contact_sql::single_integer(workspace, count_sql, batch_id);
    if (!groups) return Failure(kWorkspace);
    d.put_i64(*groups);
  }
  // 11.
  {
    auto s = Sql::query(workspace, kGroupSql, batch_id);
    if (!s) return Failure(kWorkspace);
    for (;;) {
      auto row = Sql::next(*s);
      if (!row) return Failure(kWorkspace);
      if (!*row) break;
      auto account = Sql::integer(*s, 0);
      std::array<std::string, 4> texts;
      // Columns 1 to 4 hold the before status, before conflict, after status and after conflict,
      // and are hashed in that order after the account's details.
      for (int i = 0; i < 4; ++i) {
        auto text = Sql::text(*s, 1 + i);
        if (!text) return Failure(kWorkspace);
        texts[static_cast<std::size_t>(i)] = std::move(*text);
      }
      auto count = Sql::integer(*s, 5);
      if (!account || !count) return Failure(kWorkspace);
      auto display = committed::read_account_display(workspace, *account);
      if (!display) return Failure(kWorkspace);
      auto role = committed::read_account_role(workspace, *account);
      if (!role) return Failure(kWorkspace);
      d.put_i64(*account);
      d.put_framed(display->raw_d);
      // Marks whether a label follows, so that an account without a label and one with an empty
      // label feed different input to the digest.
      d.put_byte(display->label ? 1 : 0);
      if (display->label) d.put_framed(*display->label);
      d.put_framed(domain::account_role_name(*role));
      for (const std::string& text : texts) d.put_framed(text);
      d.put_i64(*count);
    }
  }
  // 12-16.
  d.put_digest(header.sha256);
  d.put_i64(header.byte_size);
  d.put_byte(static_cast<std::uint8_t>(policy));
  d.put_i64(earliest);
  d.put_digest(request_digest);
  return d.finish();
}

// Under RestoreAll the order is forced by the data: the transaction changes yield the counters,
// the manifest digest needs those rows and counters, and the contact_change_batch row needs the
// digest, so it is inserted after the rows that carry its batch id. That row steps the revision by
// one, for example from a sealed revision of 41 to 42.
std::expected<void, CommitError> record_restoration_choice(const RestorationChoice& choice) {
  sqlite::Connection& workspace = choice.workspace;
  // Only a violated constraint keeps a kind of its own; every other failed write is reported as
  // PersistenceFailure.
  const auto write_failure = [](ContactFailure failure) {
    return Failure(failure == ContactFailure::Constraint ? CommitError::EngineConstraint
                                                         : CommitError::PersistenceFailure);
  };
  // 1.
  auto policy = read_restoration_policy(choice.scratch);
  if (!policy) return Failure(CommitError::StagingUnavailable);
  // Leaves before restoration_selection is read, so with policy 0 that table's row may be missing.
  if (*policy == 0) return {};
  // 2.
  std::int64_t candidate_count = 0;
  // Carried unchanged from the staged selection into the choice row; it is neither recomputed nor
  // checked here.
  std::vector<std::uint8_t> candidate_digest;
  {
    auto s = Sql::query(choice.scratch, "SELECT candidate_count,candidate_digest FROM restoration_selection WHERE "
                                        "singleton=1");
    if (!s) return Failure(CommitError::StagingUnavailable);
    auto row = Sql::next(*s);
    if (!row || !*row) return Failure(CommitError::StagingUnavailable);
    auto count = Sql::integer(*s, 0);
    auto digest = Sql::blob(*s, 1);
    if (!count || !digest) return Failure(CommitError::StagingUnavailable);
    candidate_count = *count;
    candidate_digest = std::move(*digest);
  }
  // 3.
  if (choice.batch_written) {
    // This block depends on batch_written and not on the policy read above, so the caller has to
    // set the flag consistently with the staged policy.
    const StagedHeader& header = choice.header;
    // 3.1.
    std::int64_t transactions = 0;
    std::int64_t phones = 0;
    {
      // The phone count covers the event phones of this batch, so restore_contacts must already
      // have appended its events. The subquery yields 0 when there are none, but a missing
      // reevaluation row gives no row at all and is a failure.
      auto s = Sql::query(workspace,
                          "SELECT transactions_evaluated,(SELECT count(*) FROM contact_event_phone m JOIN "
                          "contact_change_event e ON e.event_id=m.event_id WHERE e.batch_id=?2) FROM reevaluation "
                          "WHERE reevaluation_id=?1",
                          choice.reevaluation_id, choice.batch_id);
      if (!s) return Failure(CommitError::PersistenceFailure);
      auto row = Sql::next(*s);
      if (!row || !*row) return Failure(CommitError::PersistenceFailure);
      auto t = Sql::integer(*s, 0);
      auto p = Sql::integer(*s, 1);
      if (!t || !p) return Failure(CommitError::PersistenceFailure);
      transactions = *t;
      phones = *p;
    }
    // 3.2.
    if (auto w = contact_sql::write(workspace,
                                    "INSERT INTO contact_change_evaluation VALUES "
                                    "(?1,'ContactCorrection',?2,?3,?3,?4,?4,?5,?5,?6,?7)",
                                    choice.batch_id, choice.reevaluation_id, header.running_rule_version,
                                    choice.fingerprint, choice.committed_at, transactions, phones);
        !w) {
      return write_failure(w.error());
    }
    // 3.3, 3.4.
    if (auto w = contact_sql::write(workspace,
                                    "INSERT INTO contact_evaluation_count SELECT ?1,account_id,side,status,"
                                    "conflict_state,record_count FROM reevaluation_count WHERE reevaluation_id=?2 AND "
                                    "record_count>0",
                                    choice.batch_id, choice.reevaluation_id);
        !w) {
      return write_failure(w.error());
    }
    // Copies what the re-evaluation recorded, so its key changes must be in place by now. A
    // re-evaluation without key changes copies nothing and still succeeds.
    if (auto w = contact_sql::write(workspace,
                                    "INSERT INTO contact_evaluation_key_change SELECT ?1,normalized_key,"
                                    "from_generation_id,to_generation_id FROM reevaluation_key_change WHERE "
                                    "reevaluation_id=?2",
                                    choice.batch_id, choice.reevaluation_id);
        !w) {
      return write_failure(w.error());
    }
    // 3.5.
    auto after = committed::count_phones_by_state(workspace);
    if (!after) return Failure(CommitError::PersistenceFailure);
    // The same index reads the state name, phones_before and the fresh counts, so all three have
    // to keep one order. With n states this writes 2n - 1 rows. Zero counts are written too.
    for (std::size_t i = 0; i < committed::kPhoneCountStates.size(); ++i) {
      const std::string_view state = committed::kPhoneCountStates[i];
      if (auto w = contact_sql::write(workspace, "INSERT INTO contact_evaluation_phone_count VALUES (?1,'Before',?2,?3)",
                                      choice.batch_id, state, choice.phones_before[i]);
          !w) {
        return write_failure(w.error());
      }
      if (i + 1 == committed::kPhoneCountStates.size()) break;  // Unclassified has no After row
      if (auto w = contact_sql::write(workspace, "INSERT INTO contact_evaluation_phone_count VALUES (?1,'After',?2,?3)",
                                      choice.batch_id, state, (*after)[i]);
          !w) {
        return write_failure(w.error());
      }
    }
    // 3.6.
    BatchCounters counters;
    // Has to stay ahead of the manifest, which reads the inserted rows back and hashes the
    // counters filled here.
    if (!record_transaction_changes(choice.scratch, workspace, choice.fingerprint, counters, choice.batch_id)) {
      return Failure(CommitError::PersistenceFailure);
    }
    // 3.7.
    BatchSummary summary{candidate_count, phones, counters, 0};
    // The summary passes 0 as decisions_becoming_needs_review, and the batch row below stores a
    // literal 0 in that column. If one of them changes, the other must follow, or the digest no
    // longer describes the row.
    auto manifest = restoration_manifest_digest(workspace, choice.scratch, header, choice.batch_id,
                                                choice.request_digest, summary);
    if (!manifest) return Failure(manifest.error());
    // 3.8.
    if (auto w = contact_sql::write(
            workspace,
            "INSERT INTO contact_change_batch(batch_id,request_id,request_digest,manifest_digest,kind,import_id,"
            "rule_version,matching_fingerprint,from_revision,to_revision,occurred_at,member_count,matching_relevant,"
            "transactions_affected,becoming_unmatched,becoming_needs_review,approved_sales_becoming_effective,"
            "decisions_becoming_needs_review,approved_sales_remaining_suppressed) VALUES "
            "(?1,?2,?3,?4,'VcfRestore',?5,?6,?7,?8,?9,?10,?11,1,?12,?13,?14,?15,0,?16)",
            choice.batch_id, choice.request_id, choice.request_digest, *manifest, choice.import_id,
            header.running_rule_version, choice.fingerprint, header.sealed_revision, header.sealed_revision + 1,
            choice.committed_at, candidate_count, counters.transactions_affected, counters.becoming_unmatched,
            counters.becoming_needs_review, counters.approved_sales_becoming_effective,
            counters.approved_sales_remaining_suppressed);
        !w) {
      return write_failure(w.error());
    }
  }
  // 4.
  const std::optional<std::int64_t> batch =
      choice.batch_written ? std::optional<std::int64_t>(choice.batch_id) : std::nullopt;
  // Policy 0 has already returned, so 1 is stored as RestoreAll and any other value as
  // KeepRemoved. The batch argument is an empty optional when no batch was written, so the choice
  // row then names none.
  if (auto w = contact_sql::write(workspace, "INSERT INTO contact_reimport_choice VALUES (?1,?2,?3,?4,?5)",
                                  choice.import_id, *policy == 1 ? "RestoreAll" : "KeepRemoved", candidate_count,
                                  std::span<const std::uint8_t>(candidate_digest), batch);
      !w) {
    return write_failure(w.error());
  }
  return {};
}

}  // namespace tovren::import_commit
