// The preamble and the reply gate of every host job, and the sending half of
// a host call.
#include "application/import/host/host_job.h"

namespace tovren::import_host {

// Guards both sides of a host call. The caller copies the attempt's identity into a header, the
// host thread compares that header with its context before the body runs, and epoch and token are
// compared again before the answer leaves. Refusals travel back as import errors.
domain::ImportError workspace_locked_error() { return import_error("WORKSPACE_LOCKED"); }

std::expected<void, domain::ImportError> run_job_preamble(const HostJobHeader& header, HostContext& context,
                                                          JobPreamble preamble) {
  // 1 to 3.
  if (header.session_epoch != context.deps->epoch()) return std::unexpected(workspace_locked_error());
  if (context.shared->closed.load(std::memory_order_acquire) != 0)
    return std::unexpected(import_error("ATTEMPT_NOT_FOUND"));
  if (header.preview_handle != context.preview_handle) return std::unexpected(import_error("PREVIEW_NOT_FOUND"));
  // Base jobs stop here, so they also run when staging is absent, as it is after a teardown.
  if (preamble == JobPreamble::Base) return {};
  // 4.
  if (!context.staging) return std::unexpected(import_error("NOT_SEALED"));
  staging::ImportAttemptRecord& record = context.staging->record();
  // This lock ends with the function: a StagedData body starts without it and must take the mutex
  // again before touching the record.
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return std::unexpected(import_error("INTERNAL_ERROR"));
  switch (record.state()) {
    case staging::staging_state::kSealed:
    case staging::staging_state::kReady:
    case staging::staging_state::kStale: return {};
    case staging::staging_state::kCommitting: return std::unexpected(import_error("COMMIT_IN_PROGRESS"));
    case staging::staging_state::kCommitOutcomeUnknown: return std::unexpected(import_error("COMMIT_OUTCOME_UNKNOWN"));
    case staging::staging_state::kCommitted:
    case staging::staging_state::kReleased:
    case staging::staging_state::kFailed: return std::unexpected(import_error("ALREADY_TERMINAL"));
    default: return std::unexpected(import_error("NOT_SEALED"));
  }
}

bool reply_gate_open(const HostJobHeader& header, const HostContext& context) {
  if (header.session_epoch != context.deps->epoch()) return false;
  // Without a gate nothing can confirm the session, so ReplyingJob replaces the answer with
  // WORKSPACE_LOCKED.
  if (!context.deps->gate) return false;
  if (context.deps->gate->token() != header.admission_token) return false;
  const app::AdmissionGate::Counts counts = context.deps->gate->counts();
  return !counts.closing && !counts.closed;
}

std::expected<HostJobHeader, domain::ImportError> job_header_for(const AttemptEntry& entry) {
  HostJobHeader header;
  {
    // The handle is copied under its mutex; the token and epoch below are read without it.
    PoisonGuard lock(entry.shared->preview_mutex);
    if (lock.poisoned()) return std::unexpected(import_error("HOST_UNAVAILABLE"));
    header.preview_handle = entry.shared->preview_handle;
  }
  header.admission_token = entry.shared->admission_token;
  header.session_epoch = entry.session_epoch;
  return header;
}

std::expected<void, domain::ImportError> send_host_job(const AttemptEntry& entry, HostJobBox job) {
  // Full and Disconnected both become HOST_BUSY. The refused job is destroyed with its reply
  // sender, so the caller must return instead of waiting.
  if (entry.sender.try_send(std::move(job)) != TrySend::Sent) return std::unexpected(import_error("HOST_BUSY"));
  return {};
}

}  // namespace tovren::import_host
