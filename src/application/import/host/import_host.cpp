// The import host's status, close check and shutdown.
#include "application/import/host/import_host.h"

#include <thread>

#include "application/import/host/attempt_operations.h"

namespace tovren::import_host {
namespace {

// Answers for the single attempt slot of the import host: its status, the close verdict that
// combines this status with the running operation, and the ways to end an attempt. The slot is
// read under slot_mutex_, but the polling loops run without that lock and watch atomics in
// AttemptShared. An attempt ends either through a cancel or by dropping the last lasting reference
// to its entry, which lets its thread run out.
enum class OperationActivity : std::uint8_t { Idle, Active, Finishing };

// Active lets the close check ask for a stop through kStopOperationBit, while Finishing yields no
// stop bits. No port, no current job and an unlisted phase all count as Idle.
OperationActivity classify_operation(app::OperationHostPort* operations) {
  if (operations == nullptr) return OperationActivity::Idle;
  const std::optional<std::uint8_t> phase = operations->current_job_phase();
  if (!phase) return OperationActivity::Idle;
  switch (*phase) {
    case 0:
    case 1: return OperationActivity::Active;
    case 2:
    case 3: return OperationActivity::Finishing;
    default: return OperationActivity::Idle;
  }
}

// The verdict sits above bit 15 and the stop bits below it: decision(3, bits) is 0x30000 | bits,
// which close_check takes apart again.
constexpr std::uint32_t decision(std::uint32_t value, std::uint32_t bits = 0) { return (value << 16) | bits; }

}  // namespace

ImportHost::ImportHost(std::shared_ptr<const ImportHostDependencies> dependencies)
    : dependencies_(std::move(dependencies)) {}

ImportHost::~ImportHost() = default;

std::uint8_t ImportHost::status() {
  PoisonGuard lock(slot_mutex_);
  // A poisoned mutex or an empty slot reads as status 0, which the close check handles in its
  // default branch.
  if (lock.poisoned() || slot_.kind != HostSlot::Kind::Active || !slot_.entry) return 0;
  return attempt_host_status(*slot_.entry->shared);
}

std::optional<std::string> ImportHost::current_attempt_handle() {
  PoisonGuard lock(slot_mutex_);
  if (lock.poisoned() || slot_.kind != HostSlot::Kind::Active || !slot_.entry) return std::nullopt;
  // A closed attempt can still occupy the slot, but its handle is no longer given out.
  if (slot_.entry->shared->closed.load(std::memory_order_acquire) != 0) return std::nullopt;
  return slot_.entry->attempt_handle;
}

app::ImportCloseVerdict ImportHost::close_check(app::OperationHostPort* operations) {
  const std::uint32_t answer = import_host_close_check(*this, operations);
  return app::ImportCloseVerdict{static_cast<std::uint8_t>((answer >> 16) & 0xFFu), (answer & kStopImportBit) != 0,
                                 (answer & kStopOperationBit) != 0};
}

bool ImportHost::shutdown(const std::string& handle) { return shutdown_attempt(handle).has_value(); }

bool ImportHost::close_attempt(const std::string& handle) { return close_import_attempt(*this, handle).has_value(); }

bool ImportHost::leave_attempt_in_doubt() {
  std::shared_ptr<AttemptShared> shared;
  {
    PoisonGuard lock(slot_mutex_);
    if (lock.poisoned() || slot_.kind != HostSlot::Kind::Active || !slot_.entry) return false;
    if (slot_.entry->shared->state.load(std::memory_order_seq_cst) != attempt_state::kUnknown) return false;
    // Only the shared state is kept. Holding the entry instead would keep a request sender alive,
    // and the thread could not end during the wait below.
    shared = slot_.entry->shared;
    // The slot held the entry's last lasting reference: without it nobody can
    // send the attempt a job, and its thread ends at its next receive,
    // releasing the attempt's staging as it goes.
    slot_ = HostSlot{};
    release_attempt_permit(*shared);
  }
  const auto deadline = platform::monotonic_now() + kShutdownLimit;
  while (shared->host_finished.load(std::memory_order_acquire) == 0 && platform::monotonic_now() < deadline) {
    std::this_thread::sleep_for(kShutdownPoll);
  }
  // True means the slot was given up; the thread may still be running if the limit passed first.
  return true;
}

bool ImportHost::leave_attempt_owing_cleanup() {
  std::shared_ptr<AttemptEntry> entry;
  {
    PoisonGuard lock(slot_mutex_);
    if (lock.poisoned() || slot_.kind != HostSlot::Kind::Active || !slot_.entry) return false;
    const AttemptShared& shared = *slot_.entry->shared;
    // An attempt in kUnknown is refused here even when it owes cleanup; leave_attempt_in_doubt
    // takes that state.
    if (shared.cleanup_pending.load(std::memory_order_acquire) == 0 ||
        shared.state.load(std::memory_order_seq_cst) == attempt_state::kUnknown) {
      return false;
    }
    // The copy keeps the entry alive once the slot lock is given back, because the release below
    // runs without it.
    entry = slot_.entry;
  }
  if (!release_import_attempt(*this, *entry)) return false;
  const std::shared_ptr<AttemptShared> shared = entry->shared;
  // With the slot's reference gone this was the entry's last lasting one:
  // the attempt's thread ends at its next receive.
  entry.reset();
  const auto deadline = platform::monotonic_now() + kShutdownLimit;
  while (shared->host_finished.load(std::memory_order_acquire) == 0 && platform::monotonic_now() < deadline) {
    std::this_thread::sleep_for(kShutdownPoll);
  }
  return true;
}

std::expected<void, domain::ImportError> ImportHost::shutdown_attempt(std::string_view handle,
                                                                      std::chrono::milliseconds limit,
                                                                      std::chrono::milliseconds poll) {
  auto found = find_import_attempt(*this, handle);
  if (!found) return std::unexpected(std::move(found.error()));
  if (auto cancelled = cancel_import_attempt(*this, handle); !cancelled)
    return std::unexpected(std::move(cancelled.error()));
  const auto deadline = platform::monotonic_now() + limit;
  // Taken from the entry found before the cancel, so the state can be polled without another
  // lookup.
  const std::shared_ptr<AttemptShared> shared = (*found)->shared;
  for (;;) {
    // The state is read before the deadline is tested, so a zero limit still gets one look and an
    // attempt that has just settled is not reported as HOST_UNAVAILABLE.
    const std::uint8_t state = shared->state.load(std::memory_order_seq_cst);
    if (state == attempt_state::kFailed) return std::unexpected(import_error("STAGING_UNAVAILABLE"));
    if (state == attempt_state::kCancelled) return {};
    if (platform::monotonic_now() >= deadline) return std::unexpected(import_error("HOST_UNAVAILABLE"));
    std::this_thread::sleep_for(poll);
  }
}

std::uint32_t import_host_close_check(ImportHost& host, app::OperationHostPort* operations) {
  const std::uint8_t status = host.status();
  const OperationActivity operation = classify_operation(operations);
  switch (status) {
    // Statuses 3 and 4 decide alone, whatever the operation is doing.
    case 3: return decision(1);
    case 4: return decision(2);
    case 1:
    case 2:
      if (operation == OperationActivity::Finishing) return decision(1);
      // With status 1, an Active operation gives verdict 3 with both stop bits, and an Idle one
      // gives verdict 3 with kStopImportBit alone.
      return decision(3, kStopImportBit | (operation == OperationActivity::Active ? kStopOperationBit : 0));
    case 6:
    case 8:
    case 10:
      if (operation == OperationActivity::Finishing) return decision(1);
      // These statuses differ from the default branch only when the operation is Idle: status 6
      // then gives 4, status 5 gives 0.
      return operation == OperationActivity::Active ? decision(3, kStopOperationBit) : decision(4);
    default:  // 0, 5, 7, 9, 11
      if (operation == OperationActivity::Finishing) return decision(1);
      return operation == OperationActivity::Active ? decision(3, kStopOperationBit) : decision(0);
  }
}

}  // namespace tovren::import_host
