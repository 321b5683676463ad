// The restoration options and choice calls and their host jobs.
#include "application/import/host/restoration_choice.h"

#include "application/import/host/attempt_operations.h"
#include "application/import/host/host_job.h"
#include "application/import/host/import_worker.h"
#include "application/import/host/restoration_restaging.h"

namespace tovren::import_host {
namespace {

namespace as = attempt_state;
using domain::ImportError;
using domain::staging::RestorationOptions;
using domain::staging::RestorationPolicy;

// A code set in the failure wins; only an empty one falls back on the code that belongs to the
// failure's kind.
ImportError failure_error(const staging::AttemptFailure& failure) {
  return import_error(failure.code.empty() ? staging::import_failure_code(failure.kind) : std::string_view(failure.code));
}

// The opening check the choice and the options share beyond the base
// preamble: the source has been identified and hashed.
std::expected<void, ImportError> source_identified(const HostContext& context) {
  // The order of the two tests matters, since the pipeline is reached through the staging, which
  // may not exist yet. Both jobs make this check before they read or replace anything.
  if (!context.staging || !context.staging->pipeline.identity) return std::unexpected(import_error("NOT_SEALED"));
  return {};
}

// The attempt's move to processing before the choice's job is sent, and its
// put-back after a failure.
class ChoiceTransition {
 public:
  explicit ChoiceTransition(AttemptShared& shared) : shared_(shared) {}

  // HOST_BUSY when an exchange is lost (nothing to put back then).
  std::expected<void, ImportError> begin(std::uint8_t state, bool pending) {
    // The flag is taken first because it decides between rival choices: with the state already
    // processing, the state exchange below swaps 0 for 0 and would let both through. Of two
    // callers that read the flag as 1, one turns it to 0 and the other gets HOST_BUSY.
    if (pending) {
      std::uint8_t flag = 1;
      if (!shared_.restoration_choice_pending.compare_exchange_strong(flag, 0, std::memory_order_seq_cst))
        return std::unexpected(import_error("HOST_BUSY"));
      std::uint8_t expected = state;
      if (!shared_.state.compare_exchange_strong(expected, as::kProcessing, std::memory_order_seq_cst)) {
        // A failed exchange leaves the actual state in `expected`. If preview (2) was read and the
        // attempt is now processing (0), the flag taken above goes back to 1. With another state,
        // such as a cancel's, the flag stays clear.
        if (expected == as::kProcessing) shared_.restoration_choice_pending.store(1, std::memory_order_seq_cst);
        return std::unexpected(import_error("HOST_BUSY"));
      }
    } else {
      // The gate admits only preview or acknowledged without the flag, so two callers that both
      // read 3 cannot both win: the first moves it to 0 and the second finds 0 instead of 3.
      std::uint8_t expected = state;
      if (!shared_.state.compare_exchange_strong(expected, as::kProcessing, std::memory_order_seq_cst))
        return std::unexpected(import_error("HOST_BUSY"));
    }
    // Recorded only after the exchanges are won, so put_back does nothing for a transition that
    // never began.
    state_ = state;
    pending_ = pending;
    begun_ = true;
    return {};
  }

  // After a failure: the state and the flag as read, while the state is
  // still processing.
  void put_back() {
    if (!begun_) return;
    std::uint8_t expected = as::kProcessing;
    // Only the flag is restored here. Processing with the flag set is a pair the gate admits, so
    // the choice can be made again.
    if (pending_) {
      if (shared_.state.load(std::memory_order_seq_cst) == as::kProcessing)
        shared_.restoration_choice_pending.store(1, std::memory_order_seq_cst);
      return;
    }
    (void)shared_.state.compare_exchange_strong(expected, state_, std::memory_order_seq_cst);
  }

 private:
  AttemptShared& shared_;
  std::uint8_t state_ = as::kProcessing;
  bool pending_ = false;
  bool begun_ = false;
};

}  // namespace

std::expected<void, ImportError> restoration_gate(std::uint8_t state, bool pending) {
  switch (state) {
    // Only here does the flag count: (0, true) passes, while (0, false) leaves the switch for the
    // general refusal at the end. Preview and acknowledged pass with either value.
    case as::kProcessing:
      if (pending) return {};
      break;
    case as::kPreview:
    case as::kAcknowledged: return {};
    case as::kCommitting: return std::unexpected(import_error("COMMIT_IN_PROGRESS"));
    case as::kStale: return std::unexpected(import_error("STALE_PREVIEW"));
    case as::kUnknown: return std::unexpected(import_error("COMMIT_OUTCOME_UNKNOWN"));
    default: break;
  }
  return std::unexpected(import_error("CONTACT_RESTORATION_CHOICE_INVALID"));
}

std::expected<RestorationOptions, ImportError> call_restoration_options(ImportHost& host,
                                                                        std::string_view attempt_handle,
                                                                        WorkspaceAdmit admit) {
  auto entry = find_import_attempt(host, attempt_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The reference stays valid because `entry` is held until the call returns.
  const AttemptShared& shared = *(*entry)->shared;
  if (auto open = restoration_gate(shared.state.load(std::memory_order_seq_cst),
                                   shared.restoration_choice_pending.load(std::memory_order_seq_cst) != 0);
      !open)
    return std::unexpected(std::move(open.error()));
  // The gate above is only a reading and reserves nothing, so the attempt may change before the
  // job runs. The job therefore makes its own checks of the staging stage and the workspace
  // revision.
  return call_import_host<RestorationOptions>(
      *entry, JobPreamble::Base,
      [admit = std::move(admit)](HostContext& context) -> std::expected<RestorationOptions, ImportError> {
        if (auto identified = source_identified(context); !identified) return std::unexpected(identified.error());
        auto options = read_restoration_options(context, admit);
        if (!options) return std::unexpected(failure_error(options.error()));
        return std::move(*options);
      });
}

// The cancel check precedes every change, so a cancelled choice leaves the former preview handle
// in place. The handles are set before the state moves, so whoever sees preview through this call
// also finds the new handle.
std::expected<std::string, ImportError> publish_restoration_choice(HostContext& context, std::string new_handle) {
  AttemptShared& shared = *context.shared;
  // 1.
  if (shared.cancelled()) return std::unexpected(import_error("IMPORT_CANCELLED"));
  // 2.
  context.preview_stores.clear();
  // 3.
  std::string former = std::exchange(context.preview_handle, new_handle);
  {
    // The host's copy has already been exchanged at this point, and `former` is kept for the
    // rollback.
    PoisonGuard lock(shared.preview_mutex);
    if (lock.poisoned()) {
      // The attempt still names the former preview: so does the host, or
      // every later job of the attempt would answer PREVIEW_NOT_FOUND.
      context.preview_handle = std::move(former);
      return std::unexpected(import_error("HOST_UNAVAILABLE"));
    }
    shared.preview_handle = new_handle;
  }
  // 4.
  shared.restoration_choice_pending.store(0, std::memory_order_seq_cst);
  // A cancel that arrives after the first check keeps its state here, yet the call still answers
  // the new handle.
  set_attempt_status(shared, as::kPreview, std::nullopt);
  // 5.
  return new_handle;
}

std::expected<std::string, ImportError> call_choose_restoration(ImportHost& host, std::string_view attempt_handle,
                                                                RestorationPolicy policy, WorkspaceAdmit admit) {
  auto entry = find_import_attempt(host, attempt_handle);
  if (!entry) return std::unexpected(std::move(entry.error()));
  AttemptShared& shared = *(*entry)->shared;
  // The state and the flag are read once, and the same two values go to the gate and to the
  // transition. The exchanges thus compare against exactly what the gate admitted, and a change in
  // between ends in HOST_BUSY.
  const std::uint8_t state = shared.state.load(std::memory_order_seq_cst);
  const bool pending = shared.restoration_choice_pending.load(std::memory_order_seq_cst) != 0;
  if (auto open = restoration_gate(state, pending); !open) return std::unexpected(std::move(open.error()));
  ChoiceTransition transition(shared);
  if (auto begun = transition.begin(state, pending); !begun) return std::unexpected(std::move(begun.error()));
  std::expected<std::string, ImportError> answer = call_import_host<std::string>(
      *entry, JobPreamble::Base,
      [policy, admit = std::move(admit)](HostContext& context) -> std::expected<std::string, ImportError> {
        // The handle is drawn before the re-staging, so a failing random generator costs nothing:
        // the staged data has not been touched yet.
        auto handle = new_random_handle();
        if (!handle) return std::unexpected(std::move(handle.error()));
        if (auto identified = source_identified(context); !identified) return std::unexpected(identified.error());
        if (auto restaged = restage_for_restoration(context, policy, admit); !restaged)
          return std::unexpected(failure_error(restaged.error()));
        return publish_restoration_choice(context, std::move(*handle));
      });
  // This covers errors of the job as well as a job that could not be run. On success the
  // publication has already set the state.
  if (!answer) transition.put_back();
  return answer;
}

}  // namespace tovren::import_host
