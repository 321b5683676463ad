// The contact-change service: kept preview, change record, the change job.
#include "commands/contact_change_service.h"

#include <array>
#include <condition_variable>
#include <thread>
#include <utility>

#include "app/workspace_lease.h"
#include "base/crypto_thread.h"
#include "base/hex.h"
#include "platform/random.h"
#include "platform/thread.h"

namespace tovren::commands {
namespace {

namespace cc = domain::contact_change;
using committed::ContactChangeOutcome;

constexpr std::int64_t kMaxElapsed = 9'007'199'254'740'991;
constexpr std::size_t kChangeThreadStackBytes = 8 * 1024 * 1024;

std::unexpected<ContactChangeError> refuse(std::string_view code) {
  return std::unexpected(committed::contact_change_error(code));
}

// 24 random bytes as 48 lower-case hexadecimal digits; empty when the
// system's random generator fails.
std::string new_random_handle() {
  std::array<std::uint8_t, 24> bytes{};
  if (!platform::fill_random(bytes)) return {};
  return hex_lower(bytes);
}

std::string_view phase_text(std::uint8_t phase) {
  switch (phase) {
    case 0: return "Running";
    case 1: return "Cancelling";
    default: return "Publishing";
  }
}

// The answer to a refused lease or reservation, as a command gives it.
std::string_view refusal_code_of(domain::LeaseRefusal refusal) {
  return app::session_check_outcome_code(refusal).value_or("PERSISTENCE_UNAVAILABLE");
}

// The outcome of a change from what its job answered.
ContactChangeOutcome outcome_of(const std::string& request_id,
                                committed::ContactChangeResult<ContactChangeOutcome> result) {
  if (result) return std::move(*result);
  ContactChangeOutcome outcome;
  const std::string& code = result.error().code;
  outcome.request_id = request_id;
  if (code == "COMMIT_OUTCOME_UNKNOWN") {
    outcome.state = "Unknown";
    outcome.code = code;
  } else if (code == "CONTACT_CHANGE_CANCELLED") {
    outcome.state = "Cancelled";
    outcome.code = code;
  } else {
    outcome.state = "Failed";
    outcome.code = "CONTACT_CHANGE_FAILED";
    outcome.failure_kind = result.error().detail ? *result.error().detail : std::string("Persistence");
  }
  return outcome;
}

// How long one turn of the job waits for the lease before it looks at its
// cancel state and asks again.
constexpr std::chrono::milliseconds kJobLeaseTurn{1'000};

// `step` again while it answers WORKSPACE_BUSY (the lease held by a long
// read, or the database busy: nothing written either way) and the change is
// not asked to stop; a cancel then answers CONTACT_CHANGE_CANCELLED.
template <typename Step>
auto patiently(const committed::ChangeProgress& progress, Step&& step) {
  for (;;) {
    auto result = step();
    if (result || result.error().code != "WORKSPACE_BUSY") return result;
    if (progress.phase.load() == committed::kChangeCancelling) {
      return decltype(result)(std::unexpected(committed::contact_change_error("CONTACT_CHANGE_CANCELLED")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The job of a confirmed change: its write prepared on a snapshot of its own
// (the request planned again and proved equal to the kept preview) while the
// session's reads go on, then the write itself, which takes that plan when it
// begins from the state the plan was made on.
committed::ContactChangeResult<ContactChangeOutcome> run_contact_change_job(
    const committed_services::ContactChangePort& port, const app::SessionTicket& ticket,
    const committed::StoredPreview& confirmed, const app::WriteReservation& reservation,
    const committed::ContactChangeClock& clock, committed::ChangeProgress& progress, const r5::WriteOptions& options) {
  auto prepared = patiently(progress, [&] { return port.prepare(ticket, confirmed, reservation, &progress); });
  if (!prepared) {
    if (progress.phase.load() == committed::kChangeCancelling) {
      return std::unexpected(committed::contact_change_error("CONTACT_CHANGE_CANCELLED"));
    }
    return std::unexpected(std::move(prepared.error()));
  }
  committed_services::ConfirmInput input{&confirmed, clock, &progress, options, &*prepared, &reservation,
                                         kJobLeaseTurn};
  auto written = patiently(progress, [&] { return port.confirm(input); });
  // A change asked to stop that failed before its write could commit (its
  // lease refused to a closing session, say) is cancelled; one in doubt stays
  // in doubt.
  if (!written && written.error().code != "COMMIT_OUTCOME_UNKNOWN" &&
      progress.phase.load() == committed::kChangeCancelling) {
    return std::unexpected(committed::contact_change_error("CONTACT_CHANGE_CANCELLED"));
  }
  return written;
}

// The running "contact-change" threads of the process.
struct ChangeThreads {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};
// Never destroyed: a thread that outlives the wait at the process's exit
// still finds it.
ChangeThreads& change_threads() {
  static ChangeThreads* threads = new ChangeThreads;
  return *threads;
}

}  // namespace

struct ContactChangeSessionService::State {
  struct Running {
    std::string handle;
    std::shared_ptr<const committed::StoredPreview> confirmed;
    cc::Confirmation confirmation;
    app::SessionTicket ticket;
    std::shared_ptr<committed::ChangeProgress> progress;
    std::chrono::steady_clock::time_point started;
    // A shared hold of the gate and the reservation of the session's writes,
    // both kept until the outcome is known: every other write and every
    // background operation that needs the exclusive hold stays out, the
    // session's reads go on.
    app::AccessGateHold hold;
    std::shared_ptr<app::WriteReservation> reservation;
    std::optional<ContactChangeOutcome> outcome;  // Done when set
  };
  std::mutex mutex;
  std::optional<committed::StoredPreview> kept;
  std::optional<Running> change;
};

namespace {

// A change whose outcome is known: its holds are given back and only its
// record is left, for its page to read and close.
bool change_finished(const ContactChangeSessionService::State::Running& change) {
  return change.outcome && change.outcome->state != "Unknown";
}

}  // namespace

ContactChangeSessionService::ContactChangeSessionService(
    std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<const committed_services::ContactChangePort> port,
    committed::ContactChangeClock clock)
    : gate_(std::move(gate)), port_(std::move(port)), clock_(std::move(clock)), state_(std::make_shared<State>()) {}

ContactChangeSessionService::~ContactChangeSessionService() = default;

void ContactChangeSessionService::install_suspension_flag(std::shared_ptr<std::atomic<bool>> flag) {
  std::lock_guard lock(suspension_mutex_);
  suspension_ = std::move(flag);
}

bool ContactChangeSessionService::suspended() const {
  std::lock_guard lock(suspension_mutex_);
  return suspension_ && suspension_->load();
}

ServiceResult<committed::ContactChangePreview> ContactChangeSessionService::keep_preview(
    const app::SessionTicket& ticket, const cc::ChangeRequest& request) {
  if (suspended()) return refuse("WORKSPACE_BUSY");
  std::lock_guard lock(state_->mutex);
  if (state_->change) {
    if (cc::is_request_reuse(request, state_->change->confirmed->request)) return refuse("CONTACT_REQUEST_REUSED");
    if (!change_finished(*state_->change)) return refuse("WORKSPACE_BUSY");
    // A finished change nobody closed (the answer to its confirm, with its
    // handle, was lost: the page reloaded) gives way to the next request; its
    // outcome stays answerable by its request id.
    state_->change.reset();
  }
  // The plan is made on a snapshot of its own under the port's shared hold,
  // with the session's writes reserved meanwhile, so that the session's other
  // reads are answered however long it takes.
  auto reservation = app::reserve_workspace_writes(ticket);
  if (!reservation) return refuse(refusal_code_of(reservation.error()));
  auto plan = port_->preview(ticket, request, &*reservation);
  reservation->release();
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::string handle = new_random_handle();
  if (handle.empty()) return refuse("CONTACT_CHANGE_FAILED");
  committed::StoredPreview kept = committed::stored_preview_of(request, *plan);
  kept.preview.preview_handle = std::move(handle);
  state_->kept = kept;
  return std::move(kept.preview);
}

ServiceResult<committed::StoredPreview> ContactChangeSessionService::kept_preview_at_current_revision(
    const app::SessionTicket& ticket, std::string_view handle) {
  std::lock_guard lock(state_->mutex);
  if (!state_->kept || state_->kept->preview.preview_handle != handle) return refuse("PREVIEW_NOT_FOUND");
  auto revision = port_->current_revision(ticket);
  if (!revision) return std::unexpected(std::move(revision.error()));
  if (*revision != state_->kept->preview.revision) return refuse("VIEW_STALE");
  return *state_->kept;
}

ServiceResult<> ContactChangeSessionService::discard_preview(std::string_view handle) {
  std::lock_guard lock(state_->mutex);
  if (state_->change) return refuse("CONTACT_ACTION_INVALID");
  if (!state_->kept || state_->kept->preview.preview_handle != handle) return refuse("PREVIEW_NOT_FOUND");
  state_->kept.reset();
  return {};
}

ServiceResult<std::string> ContactChangeSessionService::begin_change(const app::SessionTicket& ticket,
                                                                     std::string_view request_id,
                                                                     std::string_view preview_handle,
                                                                     const cc::Confirmation& confirmation) {
  // 1.
  if (suspended()) return refuse("WORKSPACE_BUSY");
  std::lock_guard lock(state_->mutex);
  // 2. The same confirmation again answers the same job.
  if (state_->change) {
    const State::Running& running = *state_->change;
    if (running.confirmed->request.request_id == request_id &&
        running.confirmed->preview.preview_handle == preview_handle && running.confirmation == confirmation) {
      return running.handle;
    }
    return refuse("WORKSPACE_BUSY");
  }
  // 3, 4.
  if (!state_->kept || state_->kept->request.request_id != request_id ||
      state_->kept->preview.preview_handle != preview_handle) {
    return refuse("PREVIEW_NOT_FOUND");
  }
  const committed::ContactChangePreview& record = state_->kept->preview;
  if (record.remove_all_confirmation != confirmation.remove_all_phrase ||
      (record.shared_key_warning && !confirmation.allow_shared_keys)) {
    return refuse("CONTACT_CONFIRMATION_REQUIRED");
  }
  // 5. The change's holds: the shared hold of a background operation, which
  // refuses at once every write and every start of another background
  // operation that needs the gate exclusively while the session's reads go
  // on, and the reservation of the session's writes.
  app::AccessGateHold hold(gate_, app::AccessGateHold::Mode::BackgroundShared);
  if (!hold.held()) return refuse("WORKSPACE_BUSY");
  auto reserved = app::reserve_workspace_writes(ticket);
  if (!reserved) return refuse(refusal_code_of(reserved.error()));
  auto reservation = std::make_shared<app::WriteReservation>(std::move(*reserved));
  // 6. What can be told at once: the request applied already, or the
  // workspace still at its revision. The job plans it again in full.
  auto confirmed = std::make_shared<const committed::StoredPreview>(*state_->kept);
  if (auto checked = port_->precheck(ticket, *confirmed); !checked) return std::unexpected(std::move(checked.error()));
  // 7, 8.
  std::string handle = new_random_handle();
  if (handle.empty()) return refuse("CONTACT_CHANGE_FAILED");
  auto progress = std::make_shared<committed::ChangeProgress>();
  state_->change = State::Running{handle,           confirmed,   confirmation, ticket,      progress,
                                  std::chrono::steady_clock::now(), std::move(hold), reservation, std::nullopt};
  // 9. The job thread; it keeps the shared state, the port and its inputs.
  ChangeThreads& threads = change_threads();
  {
    std::lock_guard count(threads.mutex);
    ++threads.running;
  }
  auto job = [state = state_, port = port_, clock = clock_, confirmed, progress, handle, ticket, reservation,
              options = write_options_]() {
    ContactChangeOutcome outcome = outcome_of(confirmed->request.request_id,
                                              run_contact_change_job(*port, ticket, *confirmed, *reservation,
                                                                     clock, *progress, options));
    app::AccessGateHold released;
    {
      std::lock_guard held(state->mutex);
      if (state->change && state->change->handle == handle) {
        const bool unknown = outcome.state == "Unknown";
        state->change->outcome = std::move(outcome);
        if (!unknown) {
          released = std::move(state->change->hold);
          state->change->reservation->release();
        }
      }
    }
    released.release();
  };
  auto started = platform::Thread::start("contact-change", kChangeThreadStackBytes, [job = std::move(job)]() mutable {
    job();
    // The process may end as soon as the count is down: nothing of the thread
    // is left then, the cryptographic library's state of it included.
    release_thread_crypto_state();
    ChangeThreads& all = change_threads();
    std::lock_guard count(all.mutex);
    --all.running;
    all.ended.notify_all();
  });
  if (started) started->detach();
  if (!started) {
    {
      std::lock_guard count(threads.mutex);
      --threads.running;
    }
    state_->change.reset();
    reservation->release();
    return refuse("CONTACT_CHANGE_FAILED");
  }
  return handle;
}

ServiceResult<ChangeStatus> ContactChangeSessionService::status(std::string_view handle) {
  std::lock_guard lock(state_->mutex);
  if (!state_->change || state_->change->handle != handle) return refuse("ATTEMPT_NOT_FOUND");
  const State::Running& running = *state_->change;
  ChangeStatus out;
  out.handle = running.handle;
  out.request_id = running.confirmed->request.request_id;
  const std::uint8_t phase = running.progress->phase.load();
  out.phase = running.outcome ? running.outcome->state : std::string(phase_text(phase));
  out.done = running.progress->done.load();
  out.cancel_requested = phase == committed::kChangeCancelling;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - running.started).count();
  out.elapsed_ms = elapsed > kMaxElapsed ? kMaxElapsed : static_cast<std::int64_t>(elapsed);
  out.outcome = running.outcome;
  return out;
}

ServiceResult<CancelAnswer> ContactChangeSessionService::cancel(std::string_view handle) {
  std::lock_guard lock(state_->mutex);
  if (!state_->change || state_->change->handle != handle) return refuse("ATTEMPT_NOT_FOUND");
  State::Running& running = *state_->change;
  if (running.outcome) return CancelAnswer{false, running.outcome->state};
  std::uint8_t expected = 0;
  const bool accepted = running.progress->phase.compare_exchange_strong(expected, committed::kChangeCancelling);
  return CancelAnswer{accepted, std::string(phase_text(running.progress->phase.load()))};
}

ServiceResult<> ContactChangeSessionService::close_change(std::string_view handle) {
  std::optional<State::Running> closed;
  std::lock_guard lock(state_->mutex);
  if (!state_->change || state_->change->handle != handle) return refuse("ATTEMPT_NOT_FOUND");
  if (!state_->change->outcome || state_->change->outcome->state == "Unknown") return refuse("CONTACT_ACTION_INVALID");
  closed = std::move(state_->change);
  state_->change.reset();
  state_->kept.reset();
  return {};
}

ServiceResult<committed_services::ResolvedOutcome> ContactChangeSessionService::resolve_outcome(
    const app::SessionTicket& ticket, std::string_view request_id) {
  std::lock_guard lock(state_->mutex);
  // 1.
  State::Running* own = nullptr;
  const bool in_doubt = state_->change && state_->change->outcome && state_->change->outcome->state == "Unknown";
  if (in_doubt && state_->change->confirmed->request.request_id == request_id) {
    own = &*state_->change;
  } else if (state_->change && (!state_->change->outcome || in_doubt)) {
    // A running change, or another request's change in doubt, keeps the
    // writes out until its outcome is known.
    return refuse("WORKSPACE_BUSY");
  }
  // Without a change in doubt of its own the lookup holds the gate shared
  // (refused while another change holds it); the read itself takes no hold.
  app::AccessGateHold shared;
  if (own == nullptr) {
    shared = app::AccessGateHold(gate_, app::AccessGateHold::Mode::Shared);
    if (!shared.held()) return refuse("WORKSPACE_BUSY");
  }
  // 2.
  auto resolved = port_->resolve_outcome(ticket, request_id, true);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // 3.
  if (own != nullptr && resolved->state != "Unknown") {
    if (resolved->state == "Applied") {
      if (auto checked = port_->recheck(ticket, *own->confirmed); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
    own->outcome = resolved->outcome ? *resolved->outcome : cc::failed_contact_change_outcome(request_id);
    own->hold.release();
    own->reservation->release();
  }
  // 4. A known outcome of the request's own job closes the job: the lookup
  // by request id is the way out of a job whose handle was lost with the
  // answer to its confirm. A job that ended in this session answers its own
  // outcome (its cancel or failure is not in the workspace).
  if (state_->change && state_->change->confirmed->request.request_id == request_id && resolved->state != "Unknown" &&
      change_finished(*state_->change)) {
    if (!resolved->outcome) resolved->outcome = state_->change->outcome;
    state_->change.reset();
    state_->kept.reset();
  }
  return std::move(*resolved);
}

bool ContactChangeSessionService::blocks_close(bool ask_running_change_to_stop, bool unknown_outcome_blocks) {
  std::lock_guard lock(state_->mutex);
  if (!state_->change) return false;
  const State::Running& running = *state_->change;
  if (running.outcome && (running.outcome->state != "Unknown" || !unknown_outcome_blocks)) return false;
  if (ask_running_change_to_stop && !running.outcome) {
    std::uint8_t expected = 0;
    running.progress->phase.compare_exchange_strong(expected, committed::kChangeCancelling);
  }
  return true;
}

void ContactChangeSessionService::set_write_options_for_tests(r5::WriteOptions options) {
  std::lock_guard lock(state_->mutex);
  write_options_ = std::move(options);
}

bool wait_for_contact_change_threads(std::chrono::milliseconds limit) {
  ChangeThreads& threads = change_threads();
  std::unique_lock lock(threads.mutex);
  return threads.ended.wait_for(lock, limit, [&] { return threads.running == 0; });
}

}  // namespace tovren::commands
