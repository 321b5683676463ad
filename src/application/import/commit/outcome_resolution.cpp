// The resolution of an interrupted commit.
#include "application/import/commit/outcome_resolution.h"

#include <optional>
#include <utility>

#include "application/import/commit/commit_host_jobs.h"
#include "application/import/commit/statement_confirm.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/poison_mutex.h"
#include "infrastructure/workspace_files/startup_cleanup.h"

namespace tovren::import_commit {
namespace {

using domain::ImportError;
using import_host::HostContext;
namespace ss = staging::staging_state;

ImportError default_error(std::string_view code) {
  ImportError error = domain::user_message_for_code(code);
  error.message = std::string(domain::kDefaultImportMessage);
  return error;
}

struct FoundImport {
  r5::CommittedImport row;
  std::optional<RestorationResult> restoration;
};

// What the look answered, before anything is recorded: the found import or
// none, or the error that ends the resolution (`recorded` false for a busy
// workspace, whose attempt stays in doubt unrecorded).
struct LookAnswer {
  std::optional<std::optional<FoundImport>> found;
  std::optional<ImportError> error;
  bool recorded = true;
};

LookAnswer look_up(HostContext& context, const Sha256Digest& token, const r5::WriteOptions& options) {
  keys::SessionWriteAdmission admission(context.deps->ticket);
  auto written = r5::r5_write_transaction(
      admission, r5::WriteSite::W01,
      [&](sqlite::Connection& connection) -> std::expected<std::optional<FoundImport>, CommitError> {
        auto row = r5::find_committed_import_by_token(connection, std::span<const std::uint8_t, 32>(token));
        if (!row) return std::unexpected(CommitError::OutcomeUnknown);
        if (!*row) return std::optional<FoundImport>();
        auto restoration = read_commit_record(connection, (*row)->import_id);
        if (!restoration) return std::unexpected(restoration.error());
        return std::optional<FoundImport>(FoundImport{std::move(**row), std::move(*restoration)});
      },
      options);
  LookAnswer answer;
  if (written.committed()) {
    answer.found = std::move(*written.value);
    return answer;
  }
  if (written.unknown()) {
    answer.error = default_error("COMMIT_OUTCOME_UNKNOWN");
    return answer;
  }
  if (written.body_error) {
    // The look itself failed, or the row was found and its commit record
    // could not be read: either way the commit is not known to have missed,
    // so it stays in doubt rather than being reported rolled back.
    answer.error = default_error("COMMIT_OUTCOME_UNKNOWN");
    return answer;
  }
  const std::string_view code = unlooked_resolution_code(written.refusal, written.busy());
  answer.error = code == "WORKSPACE_BUSY" ? domain::user_message_for_code(code) : default_error(code);
  answer.recorded = code != "WORKSPACE_BUSY";
  return answer;
}

CommitOutcome outcome_of(const FoundImport& found, bool cleanup_pending) {
  EngineOutcome engine;
  engine.restoration = found.restoration;
  engine.committed_at = found.row.committed_at;
  engine.import_id = found.row.import_id;
  engine.records_read = found.row.records_read;
  engine.new_transactions = found.row.new_transactions;
  engine.new_contacts = found.row.new_contacts;
  engine.duplicate_records = found.row.duplicate_records;
  engine.in_file_duplicates = found.row.in_file_duplicates;
  engine.empty_rows = found.row.empty_rows;
  engine.empty_cards = found.row.empty_cards;
  engine.newly_committed = false;
  return CommitOutcome{std::move(engine), cleanup_pending};
}

}  // namespace

std::string_view unlooked_resolution_code(std::optional<domain::LeaseRefusal> refusal, bool busy) {
  // A busy workspace may be asked again at once; every other refusal or
  // failure leaves the commit in doubt.
  if (busy || refusal == domain::LeaseRefusal::SessionBusy) return "WORKSPACE_BUSY";
  return "COMMIT_OUTCOME_UNKNOWN";
}

std::expected<CommitOutcome, ImportError> resolve_commit_outcome(HostContext& context,
                                                                 std::shared_ptr<app::WorkspaceAccessGate> access,
                                                                 const r5::WriteOptions& write_options) {
  // 1 to 3 are the base preamble. 4.
  app::AccessGateHold hold(std::move(access), app::AccessGateHold::Mode::Shared);
  if (!hold.held()) return std::unexpected(domain::user_message_for_code("WORKSPACE_BUSY"));
  // 5.
  import_host::AttemptShared& shared = *context.shared;
  if (shared.cancelled() || shared.abandon_requested.load(std::memory_order_acquire) != 0)
    context.preview_stores.clear();
  // 6.
  if (!context.staging || !context.staging->pipeline.seal_record) return std::unexpected(default_error("NOT_SEALED"));

  // 7. The preconditions: the staging's commit is in doubt and its token is
  // kept. Without them nothing can be looked at.
  std::optional<Sha256Digest> token;
  if (context.pending_commit_outcome) token = attempt_commit_record(context).pending_token;
  const std::uint8_t staged = staging::read_attempt_state(context.staging->record());
  std::expected<CommitOutcome, ImportError> result = std::unexpected(default_error("COMMIT_OUTCOME_UNKNOWN"));
  if (token && staged == ss::kCommitOutcomeUnknown) {
    LookAnswer look = look_up(context, *token, write_options);
    if (!look.recorded) return std::unexpected(std::move(*look.error));
    if (look.error) {
      result = std::unexpected(std::move(*look.error));
    } else if (!*look.found) {
      // No row: the commit did not land; the staging is back where a
      // failed commit leaves it.
      staging::ImportAttemptRecord& record = context.staging->record();
      PoisonGuard lock(record.mutex());
      if (lock.poisoned()) {
        result = std::unexpected(default_error("COMMIT_OUTCOME_UNKNOWN"));
      } else {
        if (record.state() == ss::kCommitOutcomeUnknown) record.state() = ss::kReady;
        ImportError rolled_back = default_error("IMPORT_ROLLED_BACK");
        rolled_back.cause = "PERSISTENCE_FAILURE";
        result = std::unexpected(std::move(rolled_back));
      }
    } else {
      // A row: the staging is committed and let go.
      CommitClaim claim(context.staging->pipeline.attempt, [&context] {
        if (context.staging) context.staging->release_marker();
      });
      if (staging::read_attempt_state(context.staging->record()) != ss::kCommitOutcomeUnknown) {
        result = std::unexpected(default_error("COMMIT_OUTCOME_UNKNOWN"));
      } else {
        const bool released = claim.mark_committed();
        context.staging->pipeline.source_file.reset();
        result = outcome_of(**look.found, !released);
      }
    }
  }
  // 8. A contact attempt keeps the contact form of its outcome too.
  if (result && result->engine.restoration) (void)record_commit_outcome(context, *result);
  // 9.
  publish_commit_result(context, result, token.value_or(Sha256Digest{}));
  return result;
}

}  // namespace tovren::import_commit
