// The staging of an acknowledgement and the acknowledgement host jobs.
#include "application/import/preview/acknowledgements.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "application/import/host/attempt_shared.h"
#include "base/poison_mutex.h"
#include "base/timestamp.h"
#include "infrastructure/staging/staged_acks.h"

namespace tovren::import_preview {
namespace {

using domain::ImportError;
using import_host::HostContext;
namespace ss = staging::staging_state;
namespace as = import_host::attempt_state;

// Records the user's acknowledgement of a finding in the scratch database and moves the attempt
// forward. The acknowledging job checks that the code is required, stages it under the attempt
// record's lock, then advances the separate shared attempt state and reads the acknowledgements
// again for its answer. Errors built here carry the default message, so callers tell them apart by
// code.
ImportError general(std::string_view code) {
  ImportError error = domain::user_message_for_code(code);
  error.message = std::string(domain::kDefaultImportMessage);
  return error;
}

}  // namespace

std::expected<void, ImportError> stage_acknowledgement(HostContext& context, domain::FindingCode code) {
  if (!context.staging) return std::unexpected(general("INTERNAL_ERROR"));
  staging::ImportAttemptRecord& record = context.staging->record();
  // 1.
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return std::unexpected(general("INTERNAL_ERROR"));
  // 2.
  switch (record.state()) {
    case ss::kStale: return std::unexpected(general("STALE_PREVIEW"));
    case ss::kCommitOutcomeUnknown: return std::unexpected(general("COMMIT_OUTCOME_UNKNOWN"));
    case ss::kCommitting: return std::unexpected(general("COMMIT_IN_PROGRESS"));
    case ss::kSealed:
    // kReady is accepted as well, so further codes can be acknowledged after the first.
    case ss::kReady: break;
    default: return std::unexpected(general("INVALID_STATE"));
  }
  if (!record.scratch()) return std::unexpected(general("INTERNAL_ERROR"));
  staging::ScratchDb& store = *record.scratch();
  // 3. A read that fails leaves the decision to the insert.
  if (auto staged = staging::read_staged_acks(store)) {
    // A repeated acknowledgement succeeds without a second insert, and the time first stored
    // stays.
    if (std::any_of(staged->begin(), staged->end(), [&](const staging::StagedAck& ack) { return ack.code == code; })) {
      record.state() = ss::kReady;
      return {};
    }
  }
  // 4.
  if (!context.deps->clock) return std::unexpected(general("INTERNAL_ERROR"));
  auto now = context.deps->clock();
  if (!now) return std::unexpected(general("INTERNAL_ERROR"));
  const std::string at = format_timestamp_with_offset(now->unix_ms, now->offset_minutes);
  // 5.
  auto inserted = staging::insert_staged_ack(store, code, at);
  if (!inserted) {
    // Errors are matched by number, so renumbering them would change these answers; a number not
    // listed is INTERNAL_ERROR.
    switch (static_cast<std::uint8_t>(inserted.error())) {
      case 0:
      case 1:
      case 16: return std::unexpected(general("INVALID_STATE"));
      case 2: return std::unexpected(general("NOT_SEALED"));
      case 7:
      case 8: return std::unexpected(general("SNAPSHOT_INTEGRITY"));
      default: return std::unexpected(general("INTERNAL_ERROR"));
    }
  }
  // Reached only after a successful insert; a failed one leaves the state as it was.
  record.state() = ss::kReady;
  return {};
}

std::expected<AckState, ImportError> ack_state_host_job(HostContext& context) {
  if (!context.staging) return std::unexpected(general("NOT_SEALED"));
  return read_ack_state(context);
}

std::expected<AckState, ImportError> acknowledge_host_job(HostContext& context, domain::FindingCode code) {
  // 1.
  if (!context.staging) return std::unexpected(general("NOT_SEALED"));
  // 2.
  auto before = read_ack_state(context);
  if (!before) return std::unexpected(std::move(before.error()));
  // 3.
  const std::string_view name = domain::finding_code_name(code);
  // The required list holds code names, hence the comparison by name.
  if (std::find(before->required.begin(), before->required.end(), name) == before->required.end())
    return std::unexpected(general("ACK_NOT_REQUIRED"));
  // 4.
  if (auto staged = stage_acknowledgement(context, code); !staged) return std::unexpected(std::move(staged.error()));
  // 5. Only these two moves; a cancel or close that changed the state
  // meanwhile is kept.
  std::atomic<std::uint8_t>& state = context.shared->state;
  std::uint8_t expected = as::kPreview;
  if (!state.compare_exchange_strong(expected, as::kAcknowledged, std::memory_order_seq_cst)) {
    // A failed exchange overwrites `expected` with the state it found, so it is set again before
    // the second try. When both fail, as for a state that is already kAcknowledged, the state
    // stays and the job goes on.
    expected = as::kRolledBack;
    (void)state.compare_exchange_strong(expected, as::kAcknowledged, std::memory_order_seq_cst);
  }
  // 6.
  return read_ack_state(context);
}

}  // namespace tovren::import_preview
