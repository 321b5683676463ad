// The application of a confirmed contact change inside its write.
#include "infrastructure/committed/contact_change_apply.h"

#include <limits>
#include <utility>
#include <variant>

#include "base/timestamp.h"
#include "domain/contact_request_rules.h"
#include "infrastructure/committed/contact_change_plan_sql.h"
#include "infrastructure/committed/contact_change_self_check.h"
#include "infrastructure/committed/reevaluation_writer.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace apply_steps_detail {

namespace cc = domain::contact_change;
using cc::OutcomeTransaction;
using plan_sql::checkpoint;

// Limit for the encoded outcome, tested in step 8 before the first row is written.
constexpr std::size_t kMaxOutcomeBytes = 16'384;
// 14 hours on either side of UTC, in minutes.
constexpr std::int32_t kMaxOffsetMinutes = 840;
// The phase that finish sets in place of 0 once an applied change can no longer be cancelled.
constexpr std::uint8_t kPublishing = 2;

// Returns std::unexpected rather than a result, so one helper serves functions with different
// value types.
std::unexpected<ContactChangeError> fail(std::string_view code) { return std::unexpected(contact_change_error(code)); }
// CONTACT_CHANGE_FAILED without detail.
std::unexpected<ContactChangeError> failed() { return fail("CONTACT_CHANGE_FAILED"); }
std::unexpected<ContactChangeError> sql_failure(const sqlite::SqliteError& error) {
  return std::unexpected(contact_change_sql_error(error));
}

using Value = SqlArg;

// An empty optional becomes monostate, which keeps "no value" apart from 0 or an empty text.
Value optional_value(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(std::monostate{}); }
// The argument only views the string, so the optional must outlive the write call that uses it.
Value optional_value(const std::optional<std::string>& v) {
  return v ? Value(std::string_view(*v)) : Value(std::monostate{});
}

// Runs one writing statement; answers the number of rows it changed.
ContactChangeResult<std::int64_t> write(sqlite::Connection& c, std::string_view sql, std::initializer_list<Value> values) {
  auto s = c.prepare_cached(sql);
  if (!s) return sql_failure(s.error());
  if (auto bound = bind_sql_args(*s, values); !bound) return sql_failure(bound.error());
  auto step = s->step();
  // The cached statement is reset on both paths so that it is not left in the middle of a run. The
  // step's error is the one reported; the result of the reset is ignored.
  if (!step) {
    (void)s->reset();
    return sql_failure(step.error());
  }
  (void)s->reset();
  // SQLite counts the rows of the latest finished write on the connection, so this has to be read
  // before any other write runs.
  return c.changes();
}

// For statements that must touch exactly one row. An UPDATE that finds no row is no SQL error, so
// without the count it would pass unnoticed.
ContactChangeResult<> write_one(sqlite::Connection& c, std::string_view sql, std::initializer_list<Value> values) {
  auto changed = write(c, sql, values);
  if (!changed) return std::unexpected(changed.error());
  if (*changed != 1) return failed();
  return {};
}

// Bulk actions work on plan.members and go through write_removed_members. Every other action works
// on plan.single.
bool is_bulk(const cc::Action& action) {
  return std::holds_alternative<cc::RemoveContacts>(action) || std::holds_alternative<cc::RemoveAll>(action);
}

// A quick save is recorded as CreateManual. Any action not tested here ends as RemoveContact, so a
// new kind of action needs its own test before the last line.
std::string_view event_kind(const cc::Action& action) {
  if (std::holds_alternative<cc::CreateManual>(action) || std::holds_alternative<cc::QuickSave>(action)) {
    return "CreateManual";
  }
  if (std::holds_alternative<cc::Rename>(action)) return "Rename";
  if (std::holds_alternative<cc::AddPhone>(action)) return "AddPhone";
  if (std::holds_alternative<cc::RemovePhone>(action)) return "RemovePhone";
  if (std::holds_alternative<cc::ReplacePhone>(action)) return "ReplacePhone";
  if (std::holds_alternative<cc::RestoreContact>(action)) return "RestoreContact";
  return "RemoveContact";
}

// Step 6: the change's local timestamp.
ContactChangeResult<std::string> change_timestamp(const ContactChangeClock& clock) {
  // An unset clock is an ordinary failure here; calling it would not give a reading.
  if (!clock) return failed();
  auto reading = clock();
  if (!reading) return failed();
  const std::int64_t offset = reading->offset_minutes;
  // Both limits are included: 840 passes and 841 fails.
  if (offset < -kMaxOffsetMinutes || offset > kMaxOffsetMinutes) return failed();
  std::int64_t local = 0;
  // The sum is only tested, not used. An offset of 120 minutes adds 7,200,000 ms, and a reading
  // close to the 64-bit limit could overflow with it.
  if (__builtin_add_overflow(reading->unix_ms, offset * 60'000, &local)) return failed();
  std::string text = format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
  // Only a text of exactly 29 characters that starts with four digits is accepted; a leading sign,
  // as in "-001", is refused.
  if (text.size() != 29) return failed();
  for (std::size_t i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return failed();
  }
  return text;
}

// The checks of the finish (step 19).
ContactChangeResult<ContactChangeOutcome> finish(ContactChangeOutcome outcome, ChangeProgress& progress) {
  // Nothing was written, so the phase is only looked at and not moved to publishing.
  if (outcome.state == "NoChange") {
    progress.done.fetch_add(1);
    if (progress.phase.load() == kChangeCancelling) return fail("CONTACT_CHANGE_CANCELLED");
    return outcome;
  }
  std::uint8_t running = 0;
  // Test and change are one atomic step. With a separate load and store, a cancel arriving between
  // them would be overwritten. Any phase other than 0 fails, so the same progress cannot pass here
  // twice unless its phase is put back to 0.
  if (!progress.phase.compare_exchange_strong(running, kPublishing)) return fail("CONTACT_CHANGE_CANCELLED");
  return outcome;
}

// Replaces the code by CONTACT_CHANGE_FAILED and keeps the detail; the fallback is used only when
// the error has none.
ContactChangeError with_detail(const ContactChangeError& error, std::string_view fallback) {
  ContactChangeError out = contact_change_error("CONTACT_CHANGE_FAILED");
  out.detail = error.detail ? *error.detail : std::string(fallback);
  return out;
}

// Reads how the transaction really stands after matching; apply_steps puts this in place of the
// result it assumed in step 8. Without a quick save there is nothing to read and the answer is
// empty.
ContactChangeResult<std::optional<OutcomeTransaction>> read_quick_save_result(sqlite::Connection& c,
                                                                              const ContactChangePlan& plan) {
  if (!plan.quick_save) return std::optional<OutcomeTransaction>();
  // The third column is the attributed contact's current name. A contact without a head event uses
  // its own display_name, otherwise the head event's name counts. A head event marked removed
  // gives no row and so NULL, as does a transaction with no attributed contact.
  auto s = plan_sql::query(
      c,
      "SELECT m.status,m.conflict_state,(SELECT CASE WHEN (SELECT event_id FROM contact_change_head WHERE "
      "contact_id=c.contact_id) IS NULL THEN c.display_name ELSE (SELECT display_name FROM contact_change_event "
      "WHERE event_id=(SELECT event_id FROM contact_change_head WHERE contact_id=c.contact_id) AND "
      "contact_id=c.contact_id AND removed=0) END FROM contact c WHERE c.contact_id=m.attributed_contact_id) FROM "
      "active_match_result m WHERE transaction_id=?1",
      {plan.quick_save->transaction_id});
  if (!s) return std::unexpected(s.error());
  auto row = plan_sql::next(*s);
  if (!row) return std::unexpected(row.error());
  // The transaction must have an active match result with a text status; a missing row is an error
  // here, not an empty answer.
  if (!*row || s->column_type(0) != sqlite::ColumnType::Text) {
    (void)s->reset();
    return std::unexpected(contact_change_persistence_error());
  }
  // The texts are copied before the reset that follows, because SQLite's column pointers end with
  // it.
  OutcomeTransaction out{plan.quick_save->transaction_number, plan.quick_save->account_id,
                         std::string(s->column_text(0)), plan_sql::optional_text(*s, 1),
                         plan_sql::optional_text(*s, 2)};
  (void)s->reset();
  return std::optional<OutcomeTransaction>(std::move(out));
}

// Step 11.4: the planned evaluation of a restored phone, written in place.
ContactChangeResult<> restore_evaluation(sqlite::Connection& c, const ContactChangePlan& plan,
                                         const RetainedPhoneState& phone, const ContactPhones& before,
                                         const std::string& timestamp) {
  // Looks up the phone's earlier state by kind and id together: the two kinds live in different
  // tables, so the id alone does not identify a phone.
  const RetainedPhoneState* was = nullptr;
  for (const RetainedPhoneState& candidate : before.phones) {
    if (candidate.entry_kind == phone.entry_kind && candidate.entry_id == phone.entry_id) was = &candidate;
  }
  // A restore only brings back phones the contact already had, so an unknown one means plan and
  // earlier state disagree.
  if (was == nullptr) return failed();
  const bool app = phone.entry_kind == "App";
  const std::string table = app ? "contact_app_phone_evaluation" : "phone_evaluation";
  const std::string id_column = app ? "app_phone_id" : "phone_id";
  // The earlier revision decides: 0 means no evaluation row exists yet, so one is inserted; with
  // 3, for example, the existing row is updated to the planned revision. Both texts number their
  // parameters alike, so one argument list serves both. Names cannot be bound in SQL, so table and
  // column come from two fixed pairs.
  const std::string sql =
      was->revision == 0
          ? "INSERT INTO " + table + "(" + id_column +
                ",revision,state,reason,normalized_key,rule_version,matching_fingerprint,evaluated_at) VALUES "
                "(?1,?2,?3,?4,?5,?6,?7,?8)"
          : "UPDATE " + table +
                " SET revision=?2,state=?3,reason=?4,normalized_key=?5,rule_version=?6,matching_fingerprint=?7,"
                "evaluated_at=?8 WHERE " +
                id_column + "=?1";
  // write_one also catches an UPDATE whose evaluation row has gone, since that changes no row.
  return write_one(c, sql,
                   {phone.entry_id, phone.revision, std::string_view(phone.state), std::string_view(phone.reason),
                    optional_value(phone.normalized_key), std::string_view(plan.rule_version),
                    std::span<const std::uint8_t>(plan.matching_fingerprint), std::string_view(timestamp)});
}

// Step 11 for the one member of a single-contact action.
ContactChangeResult<> write_single_member(sqlite::Connection& c, const StoredPreview& stored,
                                          const ContactChangePlan& plan, ChangeProgress& progress,
                                          const std::string& timestamp) {
  // Requires a plan with `single` set, which holds for the actions that are not bulk.
  const SingleMember& member = *plan.single;
  const ContactPhones& after = member.after;
  if (auto stepped = checkpoint(&progress); !stepped) return stepped;
  std::optional<std::int64_t> predecessor;
  // No earlier state means the contact is new. Its id comes from the plan and not from the insert,
  // so the event, the phones and the outcome can all name it. A new contact has no predecessor
  // event.
  if (!member.before) {
    if (auto inserted = write_one(c,
                                  "INSERT INTO contact(contact_id,introduced_import_id,introducing_card_id,display_name,"
                                  "search_name,display_rule_version,content_warning_hash,origin,creation_batch_id) "
                                  "VALUES (?1,NULL,NULL,?2,?3,?4,NULL,'Manual',?5)",
                                  {after.contact_id, std::string_view(after.display_name),
                                   std::string_view(after.search_name), std::string_view(plan.rule_version),
                                   plan.batch_id});
        !inserted) {
      return inserted;
    }
  } else {
    // The event written at the end follows the head event the contact had when the plan was made.
    predecessor = member.before->head_event_id;
  }
  // Only a restore rewrites the evaluations of phones that already exist; the other actions leave
  // them as they are.
  if (std::holds_alternative<cc::RestoreContact>(stored.request.action)) {
    for (const RetainedPhoneState& phone : after.phones) {
      if (auto stepped = checkpoint(&progress); !stepped) return stepped;
      if (auto restored = restore_evaluation(c, plan, phone, *member.before, timestamp); !restored) return restored;
    }
  }
  // Records where a quick-saved phone came from; both sources stay empty for every other action.
  const std::optional<std::int64_t> source_transaction =
      plan.quick_save ? std::optional<std::int64_t>(plan.quick_save->transaction_id) : std::nullopt;
  const std::optional<std::int64_t> source_phone =
      plan.quick_save ? std::optional<std::int64_t>(plan.quick_save->source_phone_id) : std::nullopt;
  for (const RetainedPhoneState& phone : plan.new_phones) {
    if (auto stepped = checkpoint(&progress); !stepped) return stepped;
    // There is no column list, so the values must follow the table's column order.
    if (auto inserted = write_one(c, "INSERT INTO contact_app_phone VALUES (?1,?2,?3,?4,?5,?6)",
                                  {phone.entry_id, member.contact_id, plan.batch_id, std::string_view(phone.raw_value),
                                   optional_value(source_transaction), optional_value(source_phone)});
        !inserted) {
      return inserted;
    }
    // The literal 1 is the first revision of a new evaluation, so phone.revision is not used. The
    // parameters after it are numbered one lower than their column position.
    if (auto inserted = write_one(c, "INSERT INTO contact_app_phone_evaluation VALUES (?1,1,?2,?3,?4,?5,?6,?7)",
                                  {phone.entry_id, std::string_view(phone.state), std::string_view(phone.reason),
                                   optional_value(phone.normalized_key), std::string_view(plan.rule_version),
                                   std::span<const std::uint8_t>(plan.matching_fingerprint),
                                   std::string_view(timestamp)});
        !inserted) {
      return inserted;
    }
  }
  // The event comes last and carries the contact's complete state after the change, not just the
  // difference.
  return append_contact_change_event(c, plan.batch_id, plan.first_event_id, predecessor,
                                     event_kind(stored.request.action), after, &progress);
}

// Step 11 for the members of a bulk removal.
ContactChangeResult<> write_removed_members(sqlite::Connection& c, const ContactChangePlan& plan,
                                            ChangeProgress& progress) {
  // Each contact is read just before its event is written, so only one member's phones are held at
  // a time. The contact and phone rows are not deleted; the removal is an event.
  for (const RemovedMember& member : plan.members) {
    if (auto stepped = checkpoint(&progress); !stepped) return stepped;
    auto state = read_contact_phones(c, member.contact_id);
    if (!state) return std::unexpected(state.error());
    // Copied out before *state is moved into the snapshot.
    const std::optional<std::int64_t> predecessor = state->head_event_id;
    ContactPhones snapshot = std::move(*state);
    // Name and phones stay in the snapshot as they were; only this flag tells it from the state
    // before.
    snapshot.removed = true;
    if (auto appended = append_contact_change_event(c, plan.batch_id, member.event_id, predecessor, "RemoveContact",
                                                    snapshot, &progress);
        !appended) {
      return appended;
    }
  }
  return {};
}

// Whether the workspace holds no foreign-key violation after a change that
// re-matches nothing. The workspace held none before the write (every commit
// is refused while one is unresolved), so it holds none after it exactly when
// the write resolved everything it touched: the library counts that as the
// write goes, and the answer costs nothing however large the workspace is,
// where "PRAGMA foreign_key_check" reads every row of it (a rename over
// 300,000 transactions spent nearly all its time there). The count is kept
// only while foreign keys are on; without them the whole check runs.
ContactChangeResult<bool> no_foreign_key_violation(sqlite::Connection& c) {
  auto enforced = plan_sql::single(c, "PRAGMA foreign_keys");
  if (!enforced) return std::unexpected(enforced.error());
  if (*enforced == 1) {
    auto unresolved = c.has_unresolved_foreign_keys();
    if (!unresolved) return sql_failure(unresolved.error());
    return !*unresolved;
  }
  auto violations = plan_sql::query(c, "PRAGMA foreign_key_check");
  if (!violations) return std::unexpected(violations.error());
  auto row = plan_sql::next(*violations);
  if (!row) return std::unexpected(row.error());
  (void)violations->reset();
  return !*row;
}

// Used twice, in step 13 after matching and in step 18 after the batch row is written. A failure
// with another code passes through unchanged; CONTACT_CHANGE_FAILED gets the detail "SelfCheck" if
// it carries none.
ContactChangeResult<> self_check(sqlite::Connection& c, const ContactChangePlan& plan) {
  if (auto checked = verify_applied_contact_change(c, plan); !checked) {
    if (checked.error().code != "CONTACT_CHANGE_FAILED") return checked;
    return std::unexpected(with_detail(checked.error(), "SelfCheck"));
  }
  return {};
}

// Runs the whole change in a fixed order: find an earlier result, plan and compare, build the
// outcome, write, re-match, verify, publish. It issues no commit or rollback itself. A failure
// after step 10 leaves rows behind, so the caller must run it in an open transaction and roll back
// on error.
ContactChangeResult<ContactChangeOutcome> apply_steps(sqlite::Connection& c, const StoredPreview& stored,
                                                      const domain::RuleSet& rules, ChangeProgress& progress,
                                                      const ContactChangeClock& clock,
                                                      const std::function<void()>& fold,
                                                      const ContactChangePlan* prepared, bool& planned) {
  const ChangeRequest& request = stored.request;
  // 1.
  if (auto deferred = c.exec("PRAGMA defer_foreign_keys=ON"); !deferred) return sql_failure(deferred.error());
  // Rows with this batch_id are written from step 10 on, while the batch row itself follows only
  // in step 16; deferral lets a foreign key between them wait until commit. SQLite turns the
  // setting off at every commit or rollback, so it is read back here to be sure that it took
  // effect.
  auto deferral = plan_sql::single(c, "PRAGMA defer_foreign_keys");
  if (!deferral) return std::unexpected(deferral.error());
  if (*deferral != 1) return failed();
  // 2.
  auto recorded = find_batch_by_request(c, request.request_id, stored.request_digest);
  if (!recorded) return std::unexpected(recorded.error());
  // A repeated request gets the outcome recorded the first time and writes nothing. `planned` is
  // still false on this path.
  if (*recorded) return finish(std::move((*recorded)->outcome), progress);
  // 3, 4 (a prepared plan was made on this very state and compared then).
  planned = true;
  if (auto stepped = checkpoint(&progress); !stepped) return std::unexpected(stepped.error());
  std::optional<ContactChangePlan> made;
  // Without a prepared plan one is made now. It is moved into `made`, which outlives this block,
  // so the reference `plan` below stays valid.
  if (prepared == nullptr) {
    auto fresh = plan_contact_change(c, request, rules, "STALE_PREVIEW", &progress);
    if (!fresh) return std::unexpected(fresh.error());
    made = std::move(*fresh);
  }
  const ContactChangePlan& plan = prepared != nullptr ? *prepared : *made;
  // Runs for a prepared plan too. Nothing has been written yet, so a difference from what was
  // confirmed costs no undoing.
  if (auto same = check_preview_unchanged(stored, plan); !same) return std::unexpected(same.error());
  const bool bulk = is_bulk(request.action);
  // Stays empty for a bulk removal, which has no single contact to report.
  const std::optional<std::int64_t> result_contact =
      !bulk && plan.single ? std::optional<std::int64_t>(plan.single->contact_id) : std::nullopt;
  // 5.
  if (plan.no_change) {
    // The outcome repeats the request's revision and has no batch id, because no batch is written
    // and the workspace revision does not move. The clock is not read on this path either.
    ContactChangeOutcome outcome;
    outcome.state = "NoChange";
    outcome.code = "CONTACT_CHANGE_NO_CHANGE";
    outcome.request_id = request.request_id;
    outcome.revision = request.revision;
    outcome.contact_id = result_contact;
    outcome.impact = ContactChangeImpact{};
    return finish(std::move(outcome), progress);
  }
  // 6.
  auto timestamp = change_timestamp(clock);
  if (!timestamp) return std::unexpected(timestamp.error());
  // 7.
  auto from = cc::parse_contact_number(request.revision);
  if (!from) return fail("INVALID_CONTACT_REQUEST");
  // The largest revision has no successor; adding 1 would overflow.
  if (*from == std::numeric_limits<std::int64_t>::max()) return fail("CONTACT_LIMIT_EXCEEDED");
  // For example, revision "41" gives from 41 and to 42.
  const std::int64_t to = *from + 1;
  // 8.
  ContactChangeOutcome outcome;
  // The outcome is built ahead of the writes so that its size can be tested while nothing needs
  // undoing.
  outcome.state = "Applied";
  outcome.code = "CONTACT_CHANGE_APPLIED";
  outcome.request_id = request.request_id;
  outcome.batch_id = plan.batch_id;
  outcome.revision = cc::decimal_text(to);
  outcome.contact_id = result_contact;
  outcome.impact = plan.preview.impact;
  if (plan.quick_save) {
    // Assumes the expected result, so that the size test covers a transaction as well. Step 15
    // replaces it with the stored result.
    outcome.transaction = OutcomeTransaction{plan.quick_save->transaction_number, plan.quick_save->account_id,
                                             "Matched", std::nullopt, plan.single->after.display_name};
  }
  // Exactly 16,384 bytes still pass.
  if (write_outcome_json(outcome).size() > kMaxOutcomeBytes) return fail("CONTACT_LIMIT_EXCEEDED");
  // 9.
  if (auto stepped = checkpoint(&progress); !stepped) return std::unexpected(stepped.error());
  // 10.
  std::optional<std::string> selection;
  // Only an explicit selection is stored: ids 4 and 9 become "[4,9]". For RemoveAll and the single
  // actions `selection` stays empty.
  if (const auto* remove = std::get_if<cc::RemoveContacts>(&request.action)) {
    std::string json = "[";
    for (std::size_t i = 0; i < remove->contact_ids.size(); ++i) {
      if (i != 0) json += ',';
      json += cc::decimal_text(remove->contact_ids[i]);
    }
    selection = json + "]";
  }
  const auto linked = static_cast<std::int64_t>(plan.preview.linked_contact_count);
  // An unsigned 64-bit count above the signed maximum would turn negative in the cast, and is
  // refused instead of stored.
  if (linked < 0) return failed();
  if (auto scoped = write(c, "INSERT INTO contact_change_scope(batch_id,linked_contact_count,selection_json) VALUES "
                             "(?1,?2,?3)",
                          {plan.batch_id, linked, optional_value(selection)});
      !scoped) {
    return std::unexpected(scoped.error());
  }
  // 11.
  if (auto members = bulk ? write_removed_members(c, plan, progress)
                          : write_single_member(c, stored, plan, progress, *timestamp);
      !members) {
    return std::unexpected(members.error());
  }
  // 12.
  MatchingRunControl control;
  // One control serves both the matching run and the consistency check of step 17. Its lambda
  // refers to `progress`, so `progress` must outlive both.
  control.progress = &progress.done;
  // Looks at the same phase as finish, so a cancel can stop a long matching run early instead of
  // only at the end.
  control.cancel_requested = [&progress] { return progress.phase.load() == kChangeCancelling; };
  control.fold = fold;
  // The same flag picks the check in step 17: the matching consistency check after a run, only the
  // foreign keys without one.
  if (plan.matching_relevant) {
    MatchingRunInputs inputs;
    inputs.kind = 3;
    inputs.rules = &rules;
    inputs.run_time = *timestamp;
    inputs.clock = clock;
    // The "from" rules are the very rules the run uses, so the rules do not change here. What
    // changed is the contacts, described by the batch id and the phones as they were before.
    inputs.from_rule_version = std::string(rules.rule_version());
    const Sha256Digest fingerprint = rules.matching_fingerprint();
    inputs.from_fingerprint = std::vector<std::uint8_t>(fingerprint.begin(), fingerprint.end());
    inputs.correction = ContactCorrectionContext{plan.batch_id, plan.phones_before};
    // The run has its own error codes. Its cancel becomes the contact change's cancel, everything
    // else becomes a plain failure, and the detail is kept in both cases.
    if (auto run = reevaluate_matching(c, inputs, control); !run) {
      ContactChangeError error = contact_change_error(
          run.error().code == "REEVALUATION_CANCELLED" ? "CONTACT_CHANGE_CANCELLED" : "CONTACT_CHANGE_FAILED");
      error.detail = run.error().detail;
      return std::unexpected(std::move(error));
    }
  }
  // 13.
  if (auto checked = self_check(c, plan); !checked) return std::unexpected(checked.error());
  // 14.
  if (auto stepped = checkpoint(&progress); !stepped) return std::unexpected(stepped.error());
  // Moves the revision only if it is still the one the request was made on. With 41 confirmed, the
  // row goes to 42 only while it holds 41.
  auto moved = write(c, "UPDATE workspace_state SET preview_revision=?1 WHERE singleton=1 AND preview_revision=?2",
                     {to, *from});
  if (!moved) return std::unexpected(moved.error());
  // No row changed means that the workspace is at another revision by now, so the confirmed
  // preview no longer applies.
  if (*moved != 1) return fail("STALE_PREVIEW");
  // 15.
  auto quick = read_quick_save_result(c, plan);
  if (!quick) return std::unexpected(quick.error());
  // From here on the outcome holds the stored status, which need not be the "Matched" assumed in
  // step 8.
  if (*quick) outcome.transaction = std::move(*quick);
  // The batch row stores the request id as bytes, not as the text used in the outcome.
  const auto request_bytes = parse_request_id(request.request_id);
  if (!request_bytes) return fail("INVALID_CONTACT_REQUEST");
  // 16.
  const ContactChangeImpact& impact = plan.preview.impact;
  // SQLite integers are signed 64-bit, so a larger unsigned count has no faithful form and gives
  // nothing.
  const auto count = [](std::uint64_t value) -> std::optional<std::int64_t> {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  };
  const auto affected = count(impact.transactions_affected), unmatched = count(impact.transactions_becoming_unmatched),
             review = count(impact.transactions_becoming_needs_review),
             effective = count(impact.approved_sales_becoming_effective),
             decisions = count(impact.decisions_becoming_needs_review),
             suppressed = count(impact.approved_sales_remaining_suppressed), members = count(impact.contacts_affected);
  // Tests whether each conversion worked, not the number itself: a count of 0 passes.
  if (!affected || !unmatched || !review || !effective || !decisions || !suppressed || !members) return failed();
  // Points into `outcome`, so `outcome` must not be moved from before the insert below has run;
  // finish takes it only at the end.
  const OutcomeTransaction* transaction = outcome.transaction ? &*outcome.transaction : nullptr;
  const std::optional<std::int64_t> source =
      plan.quick_save ? std::optional<std::int64_t>(plan.quick_save->transaction_id) : std::nullopt;
  // The parameters are matched by number, not by place. kind is ?22 and member_count is ?23, so
  // their values stand last in the list although their columns come early. Both bulk actions are
  // stored as "RemoveAll"; the selection written in step 10 tells them apart, since only
  // RemoveContacts has one.
  if (auto sealed = write(
          c,
          "INSERT INTO contact_change_batch(batch_id,request_id,request_digest,manifest_digest,kind,import_id,rule_"
          "version,matching_fingerprint,from_revision,to_revision,occurred_at,member_count,matching_relevant,"
          "transactions_affected,becoming_unmatched,becoming_needs_review,approved_sales_becoming_effective,"
          "decisions_becoming_needs_review,approved_sales_remaining_suppressed,result_contact_id,source_transaction_"
          "id,result_status,result_conflict_state,result_attributed_contact) VALUES "
          "(?1,?2,?3,?4,?22,NULL,?5,?6,?7,?8,?9,?23,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21)",
          {plan.batch_id, std::span<const std::uint8_t>(*request_bytes),
           std::span<const std::uint8_t>(stored.request_digest), std::span<const std::uint8_t>(stored.manifest_digest),
           std::string_view(plan.rule_version), std::span<const std::uint8_t>(plan.matching_fingerprint), *from, to,
           std::string_view(*timestamp), std::int64_t{plan.matching_relevant ? 1 : 0}, *affected, *unmatched, *review,
           *effective, *decisions, *suppressed, bulk ? Value(std::monostate{}) : optional_value(result_contact),
           optional_value(source),
           transaction ? Value(std::string_view(transaction->status)) : Value(std::monostate{}),
           transaction ? optional_value(transaction->conflict_state) : Value(std::monostate{}),
           transaction ? optional_value(transaction->attributed_contact) : Value(std::monostate{}),
           std::string_view(bulk ? "RemoveAll" : "Single"), *members});
      !sealed) {
    return std::unexpected(sealed.error());
  }
  // 17.
  if (plan.matching_relevant) {
    // Runs after the batch row is in place, so the check sees the change complete. A failure
    // without a detail of its own is reported as "SelfCheck".
    if (auto consistent = check_matching_consistency(c, rules, 3, control); !consistent) {
      ContactChangeError error = contact_change_error("CONTACT_CHANGE_FAILED");
      error.detail = consistent.error().detail ? *consistent.error().detail : std::string("SelfCheck");
      return std::unexpected(std::move(error));
    }
  } else if (auto clean = no_foreign_key_violation(c); !clean) {
    return std::unexpected(clean.error());
  } else if (!*clean) {
    return std::unexpected(with_detail(contact_change_error("CONTACT_CHANGE_FAILED"), "SelfCheck"));
  }
  // 18.
  if (auto checked = self_check(c, plan); !checked) return std::unexpected(checked.error());
  // 19.
  if (auto stepped = checkpoint(&progress); !stepped) return std::unexpected(stepped.error());
  // Last on purpose: the phase moves to publishing only after every write and check has passed, so
  // until then a cancel still wins.
  return finish(std::move(outcome), progress);
}

}  // namespace apply_steps_detail

namespace apply_d = apply_steps_detail;

// Takes the preview, accounts and digests from one plan, so check_preview_unchanged accepts the
// result for as long as a new plan comes out the same.
StoredPreview stored_preview_of(const ChangeRequest& request, const ContactChangePlan& plan) {
  return StoredPreview{request, plan.preview, plan.accounts, plan.request_digest, plan.manifest_digest};
}

ContactChangeResult<> check_preview_unchanged(const StoredPreview& stored, const ContactChangePlan& plan) {
  const ContactChangePreview& kept = stored.preview;
  const ContactChangePreview& now = plan.preview;
  // Everything listed must be equal. If a single transaction more is affected than was confirmed,
  // the change is refused as STALE_PREVIEW and the user has to see a new preview.
  const bool same = stored.request_digest == plan.request_digest && stored.manifest_digest == plan.manifest_digest &&
                    kept.affected_contact_count == now.affected_contact_count &&
                    kept.affected_transaction_count == now.affected_transaction_count &&
                    kept.linked_contact_count == now.linked_contact_count &&
                    kept.other_contact_transaction_count == now.other_contact_transaction_count &&
                    kept.other_contact_needs_review_count == now.other_contact_needs_review_count &&
                    kept.attributed_transaction_count == now.attributed_transaction_count &&
                    kept.attributed_by_decision_count == now.attributed_by_decision_count &&
                    kept.attributed_contacts == now.attributed_contacts &&
                    kept.attributed_contacts_truncated == now.attributed_contacts_truncated &&
                    kept.impact == now.impact &&
                    kept.no_change == now.no_change && kept.shared_key_warning == now.shared_key_warning;
  if (!same) return apply_d::fail("STALE_PREVIEW");
  return {};
}

// Wraps apply_steps to settle which error is reported. Failures of steps 1 and 2 are returned as
// they are, because `planned` is set only after them. A success is returned even if the phase has
// changed since, as finish has already decided it.
ContactChangeResult<ContactChangeOutcome> apply_contact_change(sqlite::Connection& connection,
                                                               const StoredPreview& preview,
                                                               const domain::RuleSet& rules,
                                                               ChangeProgress& progress,
                                                               const ContactChangeClock& clock,
                                                               const std::function<void()>& fold,
                                                               const ContactChangePlan* prepared) {
  bool planned = false;
  auto applied = apply_d::apply_steps(connection, preview, rules, progress, clock, fold, prepared, planned);
  // From the re-plan on, a failure while a cancel is pending is the cancel.
  if (!applied && planned && progress.phase.load() == kChangeCancelling) return apply_d::fail("CONTACT_CHANGE_CANCELLED");
  return applied;
}

}  // namespace tovren::committed
