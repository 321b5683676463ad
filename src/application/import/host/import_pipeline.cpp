// The import pipeline of an attempt and the publication of its outcome.
#include "application/import/host/import_pipeline.h"

#include <algorithm>
#include <variant>

#include "app/workspace_lease.h"
#include "infrastructure/committed/workspace_freshness.h"
#include "application/import/host/staging_steps.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/source/retrying_file.h"
#include "infrastructure/source/source_content.h"
#include "infrastructure/source/source_failure.h"
#include "infrastructure/source/source_identity.h"

namespace tovren::import_host {
namespace {

namespace ss = staging::staging_state;
namespace fk = staging::failure_kind;
using staging::AttemptFailure;

// What the pipeline ends with: a staging state to publish, or a failure.
struct Outcome {
  // The two helpers below fill exactly one of these fields. publish looks at `failure` first, so
  // `lifecycle` counts only when `failure` is empty.
  std::optional<std::uint8_t> lifecycle;
  std::optional<AttemptFailure> failure;
};

Outcome lifecycle_outcome(std::uint8_t state) { return Outcome{state, std::nullopt}; }
Outcome failure_outcome(AttemptFailure failure) { return Outcome{std::nullopt, std::move(failure)}; }

// Attaches the name of the step to the failure before passing it on. failure_error takes the step,
// reason and finding from that stage record, so a failure returned without this call reaches the
// user with less detail.
AttemptFailure record(HostContext& context, std::string_view stage, AttemptFailure failure) {
  return staging::record_stage_failure(context.staging->pipeline, stage, std::move(failure));
}

std::uint8_t state_of(HostContext& context) { return staging::read_attempt_state(context.staging->record()); }

// Identification: the kind from the content and the name, then back to
// offset 0, then Created -> Identified.
std::optional<AttemptFailure> identify(HostContext& context) {
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  source::RetryingFile view(*pipeline.source_file);
  auto kind = source::classify_source_content(view, pipeline.seal_inputs.file_name, pipeline.requested_kind);
  if (!kind) {
    // A source that cannot be read ends as a plain failure kind. Any other refusal becomes an
    // UnsupportedFile finding that carries the classifier's reason.
    if (kind.error().refusal_class == source::SourceRefusal::Class::Unreadable)
      return record(context, "identify", staging::attempt_failure(fk::kSourceUnreadable));
    return record(context, "identify",
                  staging::finding_failure(domain::FindingCode::UnsupportedFile,
                                           source::to_source_failure(domain::FindingCode::UnsupportedFile,
                                                                     kind.error().reason)));
  }
  // Classification has read from the same source_file that hash is given next, so the position
  // must go back before this step ends.
  if (!view.rewind_source()) return record(context, "identify", staging::attempt_failure(fk::kSourceUnreadable));
  pipeline.seal_inputs.source_kind = *kind == source::SourceKind::ContactFile
                                         ? staging::SealSourceKind::ContactFile
                                         : staging::SealSourceKind::StatementWorkbook;
  // The state moves last, once source_kind is set. A failure above leaves the attempt Created, so
  // a repeated run identifies it again, while an Identified attempt skips this function and relies
  // on the stored kind.
  if (auto moved = staging::advance_attempt_phase(context.staging->record(), ss::kIdentified); !moved)
    return std::move(moved.error());
  return std::nullopt;
}

// Fills the digest and size that the preflight lookup and the seal use. It does not move the
// staging state, so a run that resumes at Identified hashes again. The callback lets a cancel
// request stop a long read.
std::optional<AttemptFailure> hash(HostContext& context) {
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  auto identity = source::hash_source(*pipeline.source_file, [flag = context.shared->cancel_requested] {
    return flag->load() != 0;
  });
  // The hash error's number is used directly as the failure kind, so the values of that enum and
  // of staging::failure_kind have to stay in step.
  if (!identity) return record(context, "hash", staging::attempt_failure(static_cast<std::uint8_t>(identity.error())));
  pipeline.identity = *identity;
  pipeline.seal_inputs.sha256 = identity->sha256;
  pipeline.seal_inputs.byte_size = identity->byte_size;
  return std::nullopt;
}

AttemptFailure stale_preview() { return staging::finding_failure(domain::FindingCode::StalePreview); }

// Sorts lease refusals by what they mean for the attempt. A locked, replaced or closing session
// makes the preview stale, a busy one is reported as busy, and the two remaining refusals leave
// the switch and become a failed step.
AttemptFailure lease_failure(app::LeaseRefusal refusal) {
  switch (refusal) {
    case app::LeaseRefusal::WorkspaceLocked:
    case app::LeaseRefusal::SessionStaleEpoch:
    case app::LeaseRefusal::SessionClosing: return stale_preview();
    case app::LeaseRefusal::SessionBusy: return staging::attempt_failure(fk::kWorkspaceBusy);
    case app::LeaseRefusal::WriteUnacknowledged:
    case app::LeaseRefusal::SessionStorageFailed: break;
  }
  return staging::attempt_failure(fk::kStepFailed);
}

// The reads of the preflight on the snapshot; the lifecycle moves to
// duplicate-pending or staging. Answers whether the source was found.
std::expected<bool, AttemptFailure> preflight_reads(HostContext& context, sqlite::Connection& snapshot) {
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  const domain::RuleSet& rules = context.deps->rule_set();
  const Sha256Digest current = rules.matching_fingerprint();
  // 4 to 7.
  auto state = committed::read_workspace_state(snapshot);
  if (!state) return std::unexpected(record(context, "read_workspace_state", staging::attempt_failure(fk::kStepFailed)));
  auto rule_record = committed::read_rule_versions(snapshot, rules.rule_version(), current);
  if (!rule_record)
    return std::unexpected(record(context, "read_rule_versions", staging::attempt_failure(fk::kStepFailed)));
  auto fresh = committed::check_matching_freshness(snapshot, current, rules);
  if (!fresh)
    return std::unexpected(record(context, "preflight_matching_current", staging::attempt_failure(fk::kStepFailed)));
  // The same stage name covers two results: the check itself failing, above, and the check
  // succeeding with the answer that the match state is not current, which is reported as a
  // finding.
  if (!*fresh)
    return std::unexpected(record(context, "preflight_matching_current",
                                  staging::finding_failure(domain::FindingCode::MatchStateNotCurrent)));
  // Dereferences pipeline.identity without a check, so hash must have succeeded earlier in the
  // same attempt.
  auto lookup = committed::source_identity_lookup(snapshot, pipeline.identity->sha256, pipeline.identity->byte_size);
  if (!lookup)
    return std::unexpected(record(context, "source_identity_lookup", staging::attempt_failure(fk::kStepFailed)));
  // 8.
  pipeline.preflight_revision = std::max<std::int64_t>(state->preview_revision, 0);
  pipeline.preflight_rules = std::move(*rule_record);
  // `lookup` is an expected that holds an optional. The error case has already returned, so this
  // tests whether an earlier import of the same digest and size exists.
  if (*lookup) {
    pipeline.seal_inputs.source_identity = std::optional<staging::SeenSource>(
        staging::SeenSource{(*lookup)->first_import_id, (*lookup)->prior_count});
  } else {
    pipeline.seal_inputs.source_identity = std::optional<staging::SeenSource>();
  }
  // The arrow reaches through the expected to the inner optional, so this is true when a prior
  // source was found, not merely when the query worked.
  const bool found = lookup->has_value();
  if (auto moved = staging::advance_attempt_phase(context.staging->record(), found ? ss::kDuplicatePending : ss::kStaging);
      !moved)
    return std::unexpected(std::move(moved.error()));
  return found;
}

// The read-only look at the workspace under a workspace lease.
std::expected<bool, AttemptFailure> preflight(HostContext& context) {
  const app::SessionTicket& ticket = context.deps->ticket;
  // 2.
  auto lease = app::acquire_workspace_lease(ticket, app::kLeaseModeRead);
  if (!lease) {
    (void)app::record_lease_refusal(ticket, lease.error());
    return std::unexpected(lease_failure(lease.error()));
  }
  // Starts as a failure so that a missing connection cell, a refused lock or a snapshot that does
  // not open needs no branch of its own. Only preflight_reads replaces it.
  std::expected<bool, AttemptFailure> result = std::unexpected(staging::attempt_failure(fk::kStepFailed));
  {
    // 3. Every failure here is kind 5 without a stage record.
    const std::shared_ptr<durability::WorkspaceConnectionCell>& cell = lease->workspace()->connection;
    if (cell) {
      if (auto connection = cell->lock()) {
        auto snapshot = database::open_read_snapshot(**connection, database::never_stopped(), nullptr);
        if (snapshot) result = preflight_reads(context, snapshot->connection());
        // 9. The snapshot closes before the connection is unlocked.
      }
    }
  }
  // The session may have changed while the snapshot was read, so the lease is checked again and a
  // refusal overrides even a successful result. For example, reads that answered true still end as
  // a stale preview if the epoch is no longer valid.
  if (auto still = app::check_workspace_lease(lease->controller(), lease->epoch()); !still) {
    result = std::unexpected(still.error() == app::LeaseRefusal::SessionBusy ? staging::attempt_failure(fk::kWorkspaceBusy)
                                                                             : stale_preview());
  }
  // Nothing returns between the acquisition and this point, so failed reads give the lease back as
  // well. Keep it that way when adding steps.
  app::release_workspace_lease(std::move(*lease));
  return result;
}

// The text the user sees as the reason of a reader failure.
std::string_view source_reason(const source::SourceFailure& failure) {
  switch (failure.detail) {
    case source::SourceFailure::Detail::Header: return "header_mismatch";
    case source::SourceFailure::Detail::Limit: return failure.limit_name;
    case source::SourceFailure::Detail::Reason: break;
  }
  return failure.reason;
}

domain::ImportError failure_error(HostContext& context, const AttemptFailure& failure) {
  // The conditional yields a copy of the record or an empty optional, and the const reference
  // keeps that temporary alive until the function returns.
  const std::optional<staging::StageFailureRecord>& stage =
      context.staging ? context.staging->pipeline.last_failure : std::optional<staging::StageFailureRecord>();
  // An explicit code on the failure wins, and the kind is translated only when there is none. The
  // one exception follows: a finding with PERSISTENCE_FAILURE from classify_account_policy is
  // shown under another code.
  std::string code = failure.code.empty() ? std::string(staging::import_failure_code(failure.kind)) : failure.code;
  if (stage && stage->stage == "classify_account_policy" && stage->failure.finding &&
      stage->failure.code == "PERSISTENCE_FAILURE")
    code = "PERSISTENCE_UNAVAILABLE";
  domain::ImportError error = import_error(code);
  if (!stage) return error;
  error.step = std::string(stage->stage);
  const staging::AttemptFailure& detail = stage->failure;
  // With neither a source failure nor a detail text there is nothing to place, so the error
  // carries just its code and step. Past this line one of the two exists, which is why the last
  // branch may dereference `detail.detail` unchecked.
  if (!detail.source && !detail.detail) return error;
  domain::ImportErrorFinding finding;
  finding.severity = "FileBlocking";
  finding.location = "file";
  finding.count = 1;
  if (detail.source) {
    error.reason = std::string(source_reason(*detail.source));
    if (detail.source->location_kind == source::SourceFailure::kCell) {
      finding.location = "cell";
      finding.row = detail.source->first;
      finding.column = detail.source->second;
    } else if (detail.source->location_kind == source::SourceFailure::kRow) {
      finding.location = "row";
      finding.row = detail.source->first;
    }
    // A rejected header row points at the column of its first issue and
    // names, as the cause, the title the statement has there.
    if (const auto place = source::first_header_place(*detail.source)) {
      // Column 0 gives no position, and a column without a row cannot name a cell. For example, a
      // finding on row 3 with a header place in column 5 changes from "row" to "cell" at row 3,
      // column 5.
      if (place->column != 0 && finding.row) {
        finding.location = "cell";
        finding.column = place->column;
      }
      if (!place->expected.empty()) error.cause = std::string(place->expected);
    }
  } else {
    error.reason = *detail.detail;
  }
  error.finding = std::move(finding);
  return error;
}

void publish(HostContext& context, const Outcome& outcome) {
  AttemptShared& shared = *context.shared;
  // 1.
  if (shared.cancelled()) return;
  // 2.
  if (outcome.failure) {
    domain::ImportError error = failure_error(context, *outcome.failure);
    if (context.staging) {
      const std::uint8_t state = state_of(context);
      // Committed, released and failed attempts are left alone. In any other state the staging
      // still has to be cleaned up, and both flags are raised before the failed status is set.
      if (state != ss::kCommitted && state != ss::kReleased && state != ss::kFailed) {
        context.staging->pipeline.cleanup_pending = true;
        shared.cleanup_pending.store(1);
      }
    }
    set_attempt_status(shared, attempt_state::kFailed, std::move(error));
    return;
  }
  // 3.
  switch (outcome.lifecycle.value_or(ss::kFailed)) {
    case ss::kDuplicatePending: set_attempt_status(shared, attempt_state::kDuplicateSource, std::nullopt); return;
    case ss::kSealed: set_attempt_status(shared, attempt_state::kPreview, std::nullopt); return;
    case ss::kClassified:
      // Classified is a valid end only while the restoration choice is open. The attempt then
      // shows as processing, with progress reset to 0 of an unknown total. Without an open choice
      // it falls through to INVALID_STATE.
      if (restoration_choice_pending(context)) {
        shared.restoration_choice_pending.store(1);
        shared.progress_done.store(0);
        shared.progress_total.store(kProgressTotalUnknown);
        shared.phase.store(attempt_phase::kClassifying);
        set_attempt_status(shared, attempt_state::kProcessing, std::nullopt);
        return;
      }
      break;
    default: break;
  }
  set_attempt_status(shared, attempt_state::kFailed, import_error("INVALID_STATE"));
}

// Resumes from the current staging state instead of assuming a fresh attempt. A new source runs
// identification, hash and preflight. If it is a duplicate the run stops there, and a later call
// with `continue_after_duplicate` moves DuplicatePending to Staging and carries on from step 8.
Outcome run_steps(HostContext& context, bool continue_after_duplicate) {
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  AttemptShared& shared = *context.shared;
  const auto reread = [&](std::uint8_t seen) -> std::optional<AttemptFailure> {
    if (state_of(context) != seen) return staging::attempt_failure(fk::kInvalidTransition);
    return std::nullopt;
  };
  const std::uint8_t lifecycle = state_of(context);
  if (continue_after_duplicate) {
    // 2.
    if (lifecycle == ss::kDuplicatePending) {
      if (auto changed = reread(lifecycle)) return failure_outcome(std::move(*changed));
      if (auto moved = staging::advance_attempt_phase(context.staging->record(), ss::kStaging); !moved)
        return failure_outcome(std::move(moved.error()));
      // Set only after the move succeeded, so the seal never records an acknowledgement for an
      // attempt that stayed duplicate-pending.
      pipeline.seal_inputs.duplicate_continued = true;
    }
  } else if (lifecycle == ss::kCreated || lifecycle == ss::kIdentified) {
    // 3.
    if (auto changed = reread(lifecycle)) return failure_outcome(std::move(*changed));
    if (!pipeline.source_file) return failure_outcome(staging::attempt_failure(fk::kAttemptUnusable));
    // 4, 5.
    if (lifecycle == ss::kCreated) {
      if (auto failed = identify(context)) return failure_outcome(std::move(*failed));
    }
    if (auto failed = hash(context)) return failure_outcome(std::move(*failed));
    // 6. No busy probe in an attempt the host started itself. 7.
    auto found = preflight(context);
    if (!found) return failure_outcome(std::move(found.error()));
    if (*found) return lifecycle_outcome(ss::kDuplicatePending);
  }
  // 8.
  if (const std::uint8_t now = state_of(context); now != ss::kStaging) return lifecycle_outcome(now);
  // 9.
  shared.phase.store(attempt_phase::kStaging);
  if (auto staged = run_staging_steps(context); !staged) return failure_outcome(std::move(staged.error()));
  if (auto verified = verify_source_rehash(context); !verified) return failure_outcome(std::move(verified.error()));
  // 10.
  if (auto classified = classify_workspace_busy(context, context.deps->ticket); !classified) {
    // Classification can find that the source has been committed after all. That is the duplicate
    // question again, not a failure, so the user is asked instead of seeing an error.
    if (classified.error().kind == fk::kSourceCommitted) return lifecycle_outcome(ss::kDuplicatePending);
    return failure_outcome(std::move(classified.error()));
  }
  // 11.
  if (restoration_choice_pending(context)) return lifecycle_outcome(state_of(context));
  shared.phase.store(attempt_phase::kSealing);
  if (auto sealed = staging::seal_attempt(pipeline); !sealed) return failure_outcome(std::move(sealed.error()));
  // The state is read again rather than assumed, so a preview is published only if the record
  // really stands at Sealed.
  return lifecycle_outcome(state_of(context));
}

}  // namespace

// The staging session is dereferenced without a check by the steps below, so a context without one
// must end here.
void run_import_pipeline(HostContext& context, bool continue_after_duplicate) {
  // 1.
  if (!context.staging) {
    if (!context.shared->cancelled())
      set_attempt_status(*context.shared, attempt_state::kFailed, import_error("NOT_SEALED"));
    return;
  }
  // 12.
  publish(context, run_steps(context, continue_after_duplicate));
}

}  // namespace tovren::import_host
