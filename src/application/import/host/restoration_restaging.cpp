// The restoration options read, the copy of the staged cards and the
// re-staging of a contact attempt for a restoration choice.
#include "application/import/host/restoration_restaging.h"

#include <array>
#include <string>
#include <vector>

#include "app/workspace_lease.h"
#include "application/import/analysis/restoration_candidates.h"
#include "application/import/host/staging_steps.h"
#include "domain/utf8.h"
#include "infrastructure/committed/workspace_freshness.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/staging_release.h"
#include "platform/random.h"

namespace tovren::import_host {
namespace {

namespace ss = staging::staging_state;
namespace fk = staging::failure_kind;
using domain::staging::RestorationOptions;
using domain::staging::RestorationPolicy;
using staging::AttemptFailure;

// Returns the bare unexpected value, so functions with different success types can all return it
// directly.
std::unexpected<AttemptFailure> fail(std::uint8_t kind) { return std::unexpected(staging::attempt_failure(kind)); }

AttemptFailure stale() { return staging::finding_failure(domain::FindingCode::StalePreview); }

// The answer when a choice does not apply at all: the attempt is no contact file, its stage is
// unsuitable, no choice is required, or the policy is None.
constexpr std::uint8_t kChoiceInvalid = 24;

// This is the stage of the staging record, separate from the host's state byte that
// restoration_gate judges.
bool admits_restoration(std::uint8_t stage) {
  return stage == ss::kClassified || stage == ss::kSealed || stage == ss::kReady;
}

// Answers false when there is no staging, so callers may dereference context.staging once this has
// passed.
bool is_contact_attempt(const HostContext& context) {
  return context.staging && context.staging->pipeline.seal_inputs.source_kind == staging::SealSourceKind::ContactFile;
}

// A locked workspace, a changed epoch or a closing session makes the preview stale, whereas a busy
// session is reported as busy. The remaining refusals, and a value outside the enumeration, become
// an internal failure.
AttemptFailure lease_refusal_failure(app::LeaseRefusal refusal) {
  switch (refusal) {
    case app::LeaseRefusal::WorkspaceLocked:
    case app::LeaseRefusal::SessionStaleEpoch:
    case app::LeaseRefusal::SessionClosing: return stale();
    case app::LeaseRefusal::SessionBusy: return staging::attempt_failure(fk::kWorkspaceBusy);
    case app::LeaseRefusal::WriteUnacknowledged:
    case app::LeaseRefusal::SessionStorageFailed: break;
  }
  return staging::attempt_failure(fk::kInternal);
}

// Steps 4 to 9 of the options read, on the snapshot.
std::expected<RestorationOptions, AttemptFailure> options_on(HostContext& context, database::ReadSnapshot& snapshot) {
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  const domain::RuleSet& rules = context.deps->rule_set();
  sqlite::Connection& workspace = snapshot.connection();
  auto state = committed::read_workspace_state(workspace);
  if (!state) return fail(fk::kInternal);
  // The clamp comes before the cast to unsigned below: a stored -1 counts as revision 0 instead of
  // turning into 18446744073709551615.
  const std::int64_t revision = std::max<std::int64_t>(state->preview_revision, 0);
  const std::optional<std::uint64_t>& analysed_at = pipeline.seal_inputs.sealed_revision;
  // The options hold only for the revision the attempt was analysed at. Analysed at 12 with the
  // workspace now at 13 is stale, and so is an attempt with no recorded revision.
  if (!analysed_at || *analysed_at != static_cast<std::uint64_t>(revision)) return std::unexpected(stale());
  auto rule_record = committed::read_rule_versions(workspace, rules.rule_version(), rules.matching_fingerprint());
  if (!rule_record) return fail(fk::kInternal);
  if (!pipeline.identity) return fail(fk::kInternal);
  auto lookup = committed::source_identity_lookup(workspace, pipeline.identity->sha256, pipeline.identity->byte_size);
  if (!lookup) return fail(fk::kInternal);
  // The rules recorded at the preflight must equal those read now. The comparison waits until the
  // lookup has been read, so a failed read is reported as internal and not as stale.
  if (!pipeline.preflight_rules || *pipeline.preflight_rules != *rule_record) return std::unexpected(stale());
  // The recorded identity has two levels, and both an unset outer value and an empty inner one
  // become none here.
  const std::optional<staging::SeenSource> recorded =
      pipeline.seal_inputs.source_identity ? *pipeline.seal_inputs.source_identity : std::nullopt;
  const bool imported_before = lookup->has_value();
  // After this test both sides have a value or neither has, which makes the dereferences in the
  // next test valid.
  if (imported_before != recorded.has_value()) return std::unexpected(stale());
  // If the analysis recorded first import 7 with a prior count of 2 and the lookup now gives 7
  // with 3, the source's history has changed since and the attempt is stale.
  if (imported_before && (recorded->first != (*lookup)->first_import_id || recorded->second != (*lookup)->prior_count))
    return std::unexpected(stale());
  // For a source not imported before, 0 stands in for the import id and `imported_before` is
  // false.
  auto options = analysis::count_restoration_candidates(snapshot, imported_before,
                                                        imported_before ? (*lookup)->first_import_id : 0, revision);
  if (!options) {
    // Too many candidates is the one counting failure reported as a limit; the others are
    // internal.
    return fail(options.error() == analysis::RestorationFailure::TooManyCandidates ? fk::kContactLimit : fk::kInternal);
  }
  return std::move(*options);
}

// The pipeline fields a failed re-run puts back.
struct SavedAnalysis {
  std::optional<staging::SealRecord> seal_record;
  bool analysed = false;
  std::optional<RestorationPolicy> choice;
  std::optional<staging::StageFailureRecord> last_failure;
  // Kept whole, because the re-run works on these inputs and may change more of them than the
  // analysed flag.
  staging::SealPipelineInputs seal_inputs;
  std::optional<RestorationOptions> options;
};

SavedAnalysis save_analysis(const staging::AttemptPipelineRecord& pipeline) {
  // The values are copied, so the pipeline remains usable. They are matched to the fields by
  // position, so a change in the order of SavedAnalysis must be repeated here.
  return SavedAnalysis{pipeline.seal_record,         pipeline.seal_inputs.analysed, pipeline.restoration_choice,
                       pipeline.last_failure,        pipeline.seal_inputs,          pipeline.restoration_options};
}

// The reanalysis flag is not among the saved fields; restage_for_restoration clears it itself
// after the re-run.
void restore_analysis(staging::AttemptPipelineRecord& pipeline, SavedAnalysis saved) {
  pipeline.seal_inputs = std::move(saved.seal_inputs);
  pipeline.seal_inputs.analysed = saved.analysed;
  pipeline.seal_record = std::move(saved.seal_record);
  pipeline.restoration_choice = saved.choice;
  pipeline.last_failure = std::move(saved.last_failure);
  pipeline.restoration_options = std::move(saved.options);
}

// Binds column `index` of `row` unchanged to parameter `index + 1` of
// `insert`; a text that is not UTF-8 is refused.
bool bind_same(sqlite::Statement& insert, const sqlite::Statement& row, int index) {
  // SQLite counts result columns from 0 and parameters from 1, so column 0 goes to ?1.
  const int parameter = index + 1;
  // SQLite types each value and not the column, so the type is asked again for every row.
  switch (row.column_type(index)) {
    case sqlite::ColumnType::Null: return insert.bind_null(parameter).has_value();
    case sqlite::ColumnType::Integer: return insert.bind_int64(parameter, row.column_int64(index)).has_value();
    case sqlite::ColumnType::Float: return insert.bind_double(parameter, row.column_double(index)).has_value();
    case sqlite::ColumnType::Text: {
      const std::string_view text = row.column_text(index);
      // SQLite does not check the encoding of stored text itself. One bad text fails the whole
      // copy, which copy_staged_cards then rolls back.
      if (!domain::is_valid_utf8(text)) return false;
      return insert.bind_text(parameter, text).has_value();
    }
    case sqlite::ColumnType::Blob: return insert.bind_blob(parameter, row.column_blob(index)).has_value();
  }
  return false;
}

bool copy_table(sqlite::Connection& to, sqlite::Connection& from, std::string_view table,
                const std::function<bool()>& cancelled) {
  // The name is joined into the SQL because a table cannot be a bound parameter, so callers must
  // pass fixed names only. Columns are matched by position: both databases need the same column
  // order, and a different column count in the target makes preparing the insert fail.
  auto select = from.prepare("SELECT * FROM " + std::string(table));
  if (!select || select->parameter_count() != 0) return false;
  const int columns = select->column_count();
  if (columns <= 0) return false;
  std::string sql = "INSERT INTO " + std::string(table) + " VALUES (";
  // Three columns give VALUES (?1,?2,?3).
  for (int i = 1; i <= columns; ++i) {
    if (i > 1) sql += ",";
    sql += "?" + std::to_string(i);
  }
  sql += ")";
  auto insert = to.prepare(sql);
  if (!insert) return false;
  for (;;) {
    auto step = select->step();
    if (!step) return false;
    // The end of the rows is the only successful exit; an empty table gets here on the first step.
    if (*step != sqlite::StepResult::Row) return true;
    // Asked once per row, so a cancel waits for at most one insert. It answers false like an
    // error, and the caller has to tell the two apart.
    if (cancelled && cancelled()) return false;
    // SQLite refuses to bind to a statement that has been stepped and not reset. A reset keeps the
    // old bindings, so they are cleared separately.
    if (!insert->reset()) return false;
    insert->clear_bindings();
    for (int i = 0; i < columns; ++i) {
      if (!bind_same(*insert, *select, i)) return false;
    }
    // The insert runs before the select moves on, because SQLite keeps a row's text and blob
    // memory valid only until the next step.
    auto done = insert->step();
    if (!done || *done != sqlite::StepResult::Done) return false;
  }
}

// The new attempt folder with its scratch database, made outside the record's
// lock; a scratch database that cannot be made leaves its folder in the
// session's pending removals.
std::expected<staging::ScratchDb, AttemptFailure> make_fresh_staging(HostContext& context) {
  const ImportHostDependencies& deps = *context.deps;
  staging::ImportAttemptRecord& record = context.staging->record();
  // 7. The marker binds the folder to the session's workspace, as the
  // attempt's first folder.
  const std::optional<std::array<std::uint8_t, 32>> binding = staging::canonical_path_digest(deps.workspace_path);
  if (!binding) return fail(fk::kInternal);
  // 9.
  auto id = platform::random_bytes<16>();
  // Nothing is on disk yet, so a failure up to this point has nothing to clean up.
  if (!id) return fail(fk::kInternal);
  auto dir = staging::create_attempt_dir(deps.files(), record.staging_root, *id, *binding, deps.cleanup_timing,
                                        deps.staging_key.get());
  if (!dir) {
    // These two lock errors are answered as an import in progress; every other error in making the
    // folder is internal.
    const bool busy = dir.error() == staging::StagingDirError::CleanupLockBusy ||
                      dir.error() == staging::StagingDirError::AttemptLockFailed;
    return fail(busy ? fk::kImportInProgress : fk::kInternal);
  }
  // 10.
  auto scratch = staging::create_scratch_db(std::move(*dir), record.staging_root);
  if (!scratch) {
    // The folder was moved into the call above, so the error is the only place it can be recovered
    // from.
    if (scratch.error().attempt && record.staging() != nullptr)
      record.staging()->add_closed_attempt(staging::closed_attempt_of(std::move(*scratch.error().attempt)));
    return fail(fk::kInternal);
  }
  return std::move(*scratch);
}

// A staging that is no longer current joins the session, to be released with
// the others. Without a session it is closed here and its folder left for the
// start-up clean-up.
void retire(staging::ImportAttemptRecord& record, staging::ScratchDb scratch) {
  // The scratch database is taken by value, so without a session it is destroyed on return. Each
  // caller releases the record's mutex before coming here; keep to that order.
  if (record.staging() != nullptr) record.staging()->add_open_attempt(std::move(scratch));
}

}  // namespace

std::expected<RestorationOptions, AttemptFailure> read_restoration_options(HostContext& context,
                                                                          const WorkspaceAdmit& admit) {
  // 1.
  if (!is_contact_attempt(context)) return fail(kChoiceInvalid);
  // Checked before the leave and the lease are asked for, so an unsuitable attempt does not occupy
  // the workspace.
  if (!admits_restoration(staging::read_attempt_state(context.staging->record()))) return fail(kChoiceInvalid);
  // 2.
  std::shared_ptr<void> leave;
  // Declared outside the branch so that the leave lasts until the function returns. An empty
  // `admit` means no leave is needed, while one that answers null means the workspace is busy.
  if (admit) {
    leave = admit(context);
    if (!leave) return fail(fk::kWorkspaceBusy);
  }
  // 3.
  const app::SessionTicket& ticket = context.deps->ticket;
  auto lease = app::acquire_workspace_lease(ticket, app::kLeaseModeRead);
  if (!lease) {
    (void)app::record_lease_refusal(ticket, lease.error());
    return std::unexpected(lease_refusal_failure(lease.error()));
  }
  // Starting from the internal failure covers a missing connection, a lock that is not obtained
  // and a snapshot that does not open, without a branch for each.
  std::expected<RestorationOptions, AttemptFailure> result = fail(fk::kInternal);
  if (const std::shared_ptr<durability::WorkspaceConnectionCell>& cell = lease->workspace()->connection) {
    if (auto connection = cell->lock()) {
      // A shared pointer with an empty owner: it points at the rule set without keeping it alive.
      // The rule set belongs to the host's dependencies and has to outlive the snapshot.
      const std::shared_ptr<const domain::RuleSet> rule_set(std::shared_ptr<const domain::RuleSet>(),
                                                            &context.deps->rule_set());
      auto snapshot = database::open_read_snapshot(**connection, database::never_stopped(), rule_set);
      if (snapshot) result = options_on(context, *snapshot);
      // The snapshot closes before the connection is unlocked.
    }
  }
  // The lease is checked again after the read, because the session may have changed while it ran.
  // If so, even a successful result is replaced by stale.
  if (auto still = app::check_workspace_lease(lease->controller(), lease->epoch()); !still) result = std::unexpected(stale());
  app::release_workspace_lease(std::move(*lease));
  return result;
}

// The limits are inclusive, so a count equal to the limit passes. Restoring everything also needs
// the flag worked out with the options, while keeping removed contacts depends on the count alone.
// None and unknown values are refused.
bool restoration_within_limits(RestorationPolicy policy, const RestorationOptions& options) {
  switch (policy) {
    case RestorationPolicy::RestoreAll:
      return options.candidate_count <= domain::staging::kRestoreAllCandidateLimit && options.restore_all_within_limit;
    case RestorationPolicy::KeepRemoved: return options.candidate_count <= domain::staging::kKeepRemovedCandidateLimit;
    case RestorationPolicy::None: break;
  }
  return false;
}

bool copy_staged_cards(staging::ScratchDb& fresh, staging::ScratchDb& current, const std::function<bool()>& cancelled) {
  // 1.
  sqlite::Connection* to = fresh.available() ? fresh.connection() : nullptr;
  sqlite::Connection* from = current.connection();
  if (to == nullptr || from == nullptr) return false;
  // One transaction spans all three tables and the update, so the fresh database gets the complete
  // copy or no cards. IMMEDIATE takes the write lock now and not at the first insert.
  if (!to->exec("BEGIN IMMEDIATE")) return false;
  // 2, 3.
  bool copied = true;
  for (std::string_view table : {"contact_cards", "card_properties", "card_phone_entries"}) {
    if (!copy_table(*to, *from, table, cancelled)) {
      copied = false;
      break;
    }
  }
  // A card with classification 1 linked to contact 42 becomes 0 with no link, while cards with
  // other values keep theirs. Only the fresh copy is changed, so the former database can still be
  // put back as it was.
  if (copied) copied = to->exec("UPDATE contact_cards SET classification=0,linked_contact_id=NULL WHERE classification=1").has_value();
  if (copied) copied = to->exec("COMMIT").has_value();
  // A failed COMMIT also comes here, so no transaction stays open. The rollback's own result is
  // ignored, since the copy is already reported as failed.
  if (!copied) (void)to->exec("ROLLBACK");
  return copied;
}

std::expected<void, AttemptFailure> restage_for_restoration(HostContext& context, RestorationPolicy policy,
                                                            const WorkspaceAdmit& admit) {
  // 1, 2.
  if (policy == RestorationPolicy::None || !is_contact_attempt(context)) return fail(kChoiceInvalid);
  // The staged cards are copied to a new scratch database, which replaces the former one before
  // classification and sealing run again on it. The former is kept aside until the outcome is
  // known: success retires it, and a failed re-run puts it back with its stage and analysis.
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  staging::ImportAttemptRecord& record = context.staging->record();
  if (!admits_restoration(staging::read_attempt_state(record))) return fail(kChoiceInvalid);
  // 3. Held until the call ends, whatever it answers.
  std::shared_ptr<void> leave;
  // read_restoration_options below asks the same `admit` again while this leave is held, so an
  // `admit` must be able to grant both at once.
  if (admit) {
    leave = admit(context);
    if (!leave) return fail(fk::kWorkspaceBusy);
  }
  // 4 to 6.
  auto options = read_restoration_options(context, admit);
  // The options are read afresh, so the choice is judged against the workspace as it is now and
  // not against what an earlier call answered.
  if (!options) return std::unexpected(std::move(options.error()));
  if (!options->choice_required) return fail(kChoiceInvalid);
  if (!restoration_within_limits(policy, *options)) return fail(fk::kContactLimit);
  // 7, 9, 10.
  auto fresh = make_fresh_staging(context);
  // The new folder is made only after all the refusals above, so a refused choice leaves nothing
  // on disk.
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  // 8, 11 to 13.
  std::optional<staging::ScratchDb> former;
  std::uint8_t stage_before = ss::kClassified;
  {
    // The lock is held for the whole copy and the swap, so nobody who takes it sees the record
    // between its two databases.
    PoisonGuard lock(record.mutex());
    if (lock.poisoned()) {
      lock.unlock();
      retire(record, std::move(*fresh));
      return fail(fk::kInternal);
    }
    if (!record.scratch()) {
      lock.unlock();
      retire(record, std::move(*fresh));
      return fail(fk::kInternal);
    }
    // The shared pointer is copied into the function, which keeps the cancel flag alive by itself.
    const std::shared_ptr<std::atomic<std::uint8_t>> cancel = context.shared->cancel_requested;
    const std::function<bool()> cancelled = [cancel] { return cancel->load(std::memory_order_acquire) != 0; };
    if (!copy_staged_cards(*fresh, *record.scratch(), cancelled)) {
      lock.unlock();
      retire(record, std::move(*fresh));
      // The copy answers only false, so the flag is read again to tell a cancel from a failure.
      return fail(cancelled() ? fk::kCancelled : fk::kInternal);
    }
    // The card writer belongs to the reading of the source, long done; it
    // refers to the former connection.
    record.card_writer().reset();
    // The former database has to be moved out before the assignment below overwrites its place.
    former.emplace(std::move(*record.scratch()));
    record.scratch() = std::move(*fresh);
    // A sealed attempt, for example, is remembered as sealed, goes through the re-run from
    // classified, and becomes sealed again if the re-run fails.
    stage_before = record.state();
    record.state() = ss::kClassified;
  }
  // 14.
  SavedAnalysis saved = save_analysis(pipeline);
  pipeline.seal_record.reset();
  pipeline.last_failure.reset();
  pipeline.seal_inputs.analysed = false;
  // Set only while classification and sealing run; it is cleared right after them, whether they
  // succeed or fail.
  pipeline.reanalysis = true;
  // The choice must be in the pipeline before classification starts, since the policy is not
  // passed to either step as an argument.
  pipeline.restoration_choice = policy;
  // 15 to 17.
  std::expected<void, AttemptFailure> outcome = classify_workspace_busy(context, context.deps->ticket);
  // Sealing runs only on a successful classification, so `outcome` holds the first failure of the
  // two.
  if (outcome) outcome = staging::seal_attempt(pipeline);
  pipeline.reanalysis = false;
  if (outcome) {
    retire(record, std::move(*former));
    return {};
  }
  // 18.
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) {
    lock.unlock();
    retire(record, std::move(*former));
    return fail(fk::kInternal);
  }
  // The database, the stage and the analysis go back under one lock, so the former database is not
  // seen with the failed run's stage. The failed database is moved out first and retired once the
  // lock is released.
  staging::ScratchDb failed = std::move(*record.scratch());
  record.scratch() = std::move(*former);
  record.state() = stage_before;
  restore_analysis(pipeline, std::move(saved));
  lock.unlock();
  retire(record, std::move(failed));
  // The failure of the re-run is still answered although the staging is back as it was; on this
  // error call_choose_restoration then puts back the host's side.
  return outcome;
}

}  // namespace tovren::import_host
