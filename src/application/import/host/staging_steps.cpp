// Reading the source into the scratch database, the re-hash and the analysis
// step of an attempt.
#include "application/import/host/staging_steps.h"

#include "application/import/analysis/staging_analysis.h"
#include "infrastructure/source/contact_file_read.h"
#include "infrastructure/source/source_content.h"
#include "infrastructure/source/source_zip_input.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/statement_passes.h"
#include "parser/vcf/rule_set_phones.h"

namespace tovren::import_host {
namespace {

namespace ss = staging::staging_state;
namespace fk = staging::failure_kind;
using staging::AttemptFailure;

// Takes an attempt from its decided source kind to the analysed state in three calls that must run
// in order. The first reads the source into the scratch database and sets the staged flag, the
// second hashes the source again and sets the verified flag, and the third requires both flags
// before it starts the analysis. The flags and the seal inputs live in the attempt's pipeline
// record, while progress and the cancel flag are shared through the context. A last query tells
// whether the classified attempt has to wait for a restoration choice.
std::unexpected<AttemptFailure> fail(std::uint8_t kind) { return std::unexpected(staging::attempt_failure(kind)); }

// Recording takes the attempt record's lock, so a caller that holds it must unlock first. The
// stage label is stored with the failure and tells which step stopped.
std::unexpected<AttemptFailure> record(HostContext& context, std::string_view stage, AttemptFailure failure) {
  return std::unexpected(staging::record_stage_failure(context.staging->pipeline, stage, std::move(failure)));
}

// An unidentified source has no reader, so it gives no value, which the callers answer with
// kAttemptUnusable.
std::optional<source::SourceKind> decided_kind(const staging::AttemptPipelineRecord& pipeline) {
  switch (pipeline.seal_inputs.source_kind) {
    case staging::SealSourceKind::StatementWorkbook: return source::SourceKind::Workbook;
    case staging::SealSourceKind::ContactFile: return source::SourceKind::ContactFile;
    case staging::SealSourceKind::NotIdentified: break;
  }
  return std::nullopt;
}

// A refused content check of a reader: the refusal's code and reason.
AttemptFailure refusal_failure(const source::SourceRefusal& refusal) {
  // Only the Unreadable class counts as a malformed file; every other refusal class is reported as
  // an unsupported one.
  const domain::FindingCode code = refusal.refusal_class == source::SourceRefusal::Class::Unreadable
                                       ? domain::FindingCode::MalformedFile
                                       : domain::FindingCode::UnsupportedFile;
  return staging::finding_failure(code, source::to_source_failure(code, refusal.reason));
}

// The failure of a contact read by its failure byte.
AttemptFailure contact_read_failure(const vcf::ReadContactsFailure& failure) {
  // The detail is built apart and attached after the switch, because each case replaces the whole
  // failure and would drop a detail set earlier.
  std::optional<source::SourceFailure> detail;
  if (failure.error) detail = source::to_source_failure(*failure.error);
  AttemptFailure out;
  switch (failure.failure_byte) {
    case vcf::kReadCancelled: out = staging::attempt_failure(fk::kCancelled); break;
    case vcf::kReadSinkStopped: out = staging::attempt_failure(fk::kSinkStopped); break;
    case vcf::kReadWriterFailed: out = staging::finding_failure(domain::FindingCode::PersistenceFailure); break;
    case vcf::kReadFinalCommitFailed: out = staging::attempt_failure(fk::kStepFailed); break;
    default:
      // The four reader outcomes above are matched first; any other byte below the finding count
      // is itself a finding code. The bound keeps the cast within the known codes, and a byte
      // beyond it becomes a plain step failure.
      if (failure.failure_byte < domain::kFindingCodeCount) {
        out = staging::finding_failure(static_cast<domain::FindingCode>(failure.failure_byte));
      } else {
        out = staging::attempt_failure(fk::kStepFailed);
      }
      break;
  }
  out.source = std::move(detail);
  return out;
}

}  // namespace

// The attempt state, the source and the kind are checked before the lock is taken, and a refusal
// there leaves the progress count as it was.
std::expected<void, AttemptFailure> run_staging_steps(HostContext& context) {
  if (!context.staging) return fail(fk::kAttemptUnusable);
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  staging::ImportAttemptRecord& attempt = context.staging->record();
  AttemptShared& shared = *context.shared;
  // 1.
  const std::uint8_t state = staging::read_attempt_state(attempt);
  if (state != ss::kStaging) return std::unexpected(staging::transition_failure(state, ss::kStaging));
  if (!pipeline.source_file) return fail(fk::kAttemptUnusable);
  const std::string file_name = pipeline.seal_inputs.file_name;
  const std::optional<source::SourceKind> kind = decided_kind(pipeline);
  if (!kind) return fail(fk::kAttemptUnusable);
  source::SourceFile& file = *pipeline.source_file;
  // Holds its own copy of the flag's pointer, and any value other than zero cancels. The same
  // function serves both readers.
  const std::function<bool()> cancelled = [flag = shared.cancel_requested] { return flag->load() != 0; };
  const domain::RuleSet& rules = context.deps->rule_set();

  // Nothing read yet (a file staged again counts from the start).
  shared.records_read.store(0);
  // 2. The record stays locked while the file is read; every failure is
  // recorded after it is given back (recording takes it again).
  PoisonGuard lock(attempt.mutex());
  // These refusals are returned without being recorded; the guard gives the lock back on return.
  if (lock.poisoned() || !attempt.scratch()) return fail(fk::kAttemptUnusable);
  staging::ScratchDb& scratch = *attempt.scratch();

  if (*kind == source::SourceKind::ContactFile) {
    // 3.
    staging::ContactCardWriter* writer = attempt.card_writer().get();
    // A writer that has already failed is not given more cards; the step stops before the source
    // is read.
    if (writer == nullptr || writer->failed()) {
      lock.unlock();
      return record(context, "card_writer", staging::attempt_failure(fk::kStepFailed));
    }
    vcf::RuleSetPhoneEvaluator phones;
    vcf::ReadContactsHooks hooks;
    hooks.is_cancelled = cancelled;
    hooks.report_progress = [&shared](std::uint64_t cards) { report_records_read(shared, cards); };
    auto read = source::read_contact_cards(file, file_name, *writer, phones, hooks);
    if (!read) {
      lock.unlock();
      return record(context, "stage_contacts", contact_read_failure(read.error()));
    }
    // Written only after a complete read, so a failed read leaves the counts as they were.
    pipeline.seal_inputs.contact_counts =
        staging::ContactReaderCounts{read->folded_lines, read->qp_soft_breaks, read->backslash_continuations};
  } else {
    // 4. The metadata pass and the staging pass.
    if (cancelled()) {
      lock.unlock();
      return record(context, "parse_metadata", staging::attempt_failure(fk::kCancelled));
    }
    if (auto classified = source::classify_source_content(file, file_name, source::SourceKind::Workbook);
        !classified) {
      lock.unlock();
      return record(context, "parse_metadata", refusal_failure(classified.error()));
    }
    // Both in one read of the workbook (statement_passes.h): no second
    // content check and no rewind between two reads. The indexes of the
    // findings are built once, when the analysis, which writes findings
    // too, ends.
    source::SourceZipInput input(file);
    staging::StatementPassesResult passes = staging::run_statement_passes(
        input, scratch, cancelled, [&shared](std::uint64_t rows) { report_records_read(shared, rows); }, rules,
        staging::FindingIndexes::LeaveToAnalysis);
    // The metadata result is examined first: when it failed, the staging result is not looked at,
    // and the failure carries the metadata label even though both passes ran in one call.
    if (!passes.metadata) {
      lock.unlock();
      const staging::MetadataPassFailure& failure = passes.metadata.error();
      if (failure.cancelled) return record(context, "parse_metadata", staging::attempt_failure(fk::kCancelled));
      return record(context, "parse_metadata",
                    staging::finding_failure(failure.error.code, source::to_source_failure(failure.error)));
    }
    pipeline.seal_inputs.workbook = std::move(*passes.metadata);
    // Cleared before the staging result is known and set again only when that pass is done, so a
    // failed pass cannot leave the pointer of an earlier staging behind. It is a pointer, not a
    // copy: the rule set has to outlive its use through the record.
    pipeline.statement_phones_rules = nullptr;
    const staging::StagingPassResult& pass = passes.staging;
    if (pass.status != staging::staging_pass::kDone) {
      lock.unlock();
      AttemptFailure failure;
      // A failed read becomes a finding only when it brings its error along; without one it falls
      // through to the plain step failure.
      if (pass.status == staging::staging_pass::kReadFailed && pass.read_error) {
        failure = staging::finding_failure(pass.read_error->code, source::to_source_failure(*pass.read_error));
      } else if (pass.status == staging::staging_pass::kCancelled) {
        failure = staging::attempt_failure(fk::kCancelled);
      } else {
        failure = staging::attempt_failure(fk::kStepFailed);
      }
      return record(context, "stage_transactions", std::move(failure));
    }
    pipeline.statement_phones_rules = &rules;
  }
  // 5.
  lock.unlock();
  // Set last, after either reader has finished, because the next two steps take this flag as proof
  // of a complete staging.
  pipeline.seal_inputs.staged = true;
  return {};
}

std::expected<void, AttemptFailure> verify_source_rehash(HostContext& context) {
  if (!context.staging) return fail(fk::kAttemptUnusable);
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  // 1.
  const std::uint8_t state = staging::read_attempt_state(context.staging->record());
  // The same refusal covers a wrong state and a missing staged flag, so it can name kStaging as
  // both the present and the wanted state.
  if (state != ss::kStaging || !pipeline.seal_inputs.staged)
    return std::unexpected(staging::transition_failure(state, ss::kStaging));
  if (!pipeline.source_file) return fail(fk::kAttemptUnusable);
  // 2 to 5.
  if (!pipeline.identity) return record(context, "verify_rehash", staging::attempt_failure(fk::kStepFailed));
  auto again = source::hash_source(*pipeline.source_file, [flag = context.shared->cancel_requested] {
    return flag->load() != 0;
  });
  // The hash error's number is used directly as the failure kind, so the two numberings must stay
  // aligned.
  if (!again) return record(context, "verify_rehash", staging::attempt_failure(static_cast<std::uint8_t>(again.error())));
  // The identity was taken before staging; a difference means the rows may come from other content
  // than the one identified, and the verified flag stays unset.
  if (*again != *pipeline.identity)
    return record(context, "verify_rehash", staging::attempt_failure(fk::kSourceUnreadable));
  pipeline.seal_inputs.verified = true;
  return {};
}

std::expected<void, AttemptFailure> classify_workspace_busy(HostContext& context, const app::SessionTicket& ticket) {
  if (!context.staging) return fail(fk::kAttemptUnusable);
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  // 1.
  const std::uint8_t state = staging::read_attempt_state(context.staging->record());
  const bool staged = pipeline.seal_inputs.staged;
  // Two ways in: a first run from kStaging, or a re-run from kClassified while the reanalysis flag
  // is set. A classified attempt without that flag is refused, so a finished analysis is not
  // repeated by accident.
  const bool in_order = (state == ss::kStaging && staged) || (state == ss::kClassified && pipeline.reanalysis && staged);
  if (!in_order || !pipeline.seal_inputs.verified)
    return std::unexpected(staging::transition_failure(state, ss::kClassified));
  // 2.
  const std::optional<source::SourceKind> kind = decided_kind(pipeline);
  if (!pipeline.identity || !kind) return fail(fk::kAttemptUnusable);
  // 3. No busy probe in an attempt the host started itself.
  // 4. The analysis reports through the attempt record's progress reporter
  // and polls its cancel flag (the attempt's own).
  AttemptShared& shared = *context.shared;
  shared.phase.store(attempt_phase::kClassifying);
  // The count left by the reading step is cleared and the total marked unknown, so the new phase
  // does not start with the reader's numbers.
  shared.progress_done.store(0);
  shared.progress_total.store(kProgressTotalUnknown);
  // The result is passed on as it comes; this step adds no stage label of its own.
  return analysis::run_staging_analysis(pipeline, ticket, context.deps->rule_set());
}

// With 3 candidates, the choice required and none made, a classified attempt waits. With 0
// candidates, no options or a choice already recorded it does not.
bool restoration_choice_pending(HostContext& context) {
  if (!context.staging) return false;
  const staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  return staging::read_attempt_state(context.staging->record()) == ss::kClassified && !pipeline.restoration_choice &&
         pipeline.restoration_options && pipeline.restoration_options->candidate_count > 0 &&
         pipeline.restoration_options->choice_required;
}

}  // namespace tovren::import_host
