// The import void's locks, its preview snapshot and its write transaction.
#include "application/committed/import_void.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/application.h"
#include "app/leased_read.h"
#include "app/security_backend.h"
#include "app/session_close.h"
#include "app/workspace_lease.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/timestamp.h"
#include "platform/clock.h"

namespace tovren::committed_services {
namespace {

using domain::ViewError;

// Serves two paths: the code handed to the snapshot read for its own failures, and the fallback
// when a session refusal maps to no code.
constexpr std::string_view kUnavailable_void = "PERSISTENCE_UNAVAILABLE";

// Shared by the lock steps, so a held operation lock, a poisoned one and a refused reservation all
// give the caller the same answer.
std::unexpected<ViewError> busy_void() { return std::unexpected(domain::view_error("WORKSPACE_BUSY")); }

// The security backend's lock taken without waiting, or nothing held when
// the application has none.
struct OperationLock_void {
  // Owns nothing when default-constructed; otherwise the mutex is released when this object is
  // destroyed, so a caller must keep the returned value in a named local for as long as it needs
  // the lock.
  std::unique_lock<PoisonMutex> held;
};

// An error means the lock could not be had; a value with an unowned `held` means there was no
// backend to lock, and the caller goes on.
std::expected<OperationLock_void, ViewError> take_operation_lock_void(app::Application& app) {
  const std::shared_ptr<app::SecurityBackend>& backend = app.security_backend();
  if (!backend) return OperationLock_void{};
  std::unique_lock lock(backend->lock(), std::try_to_lock);
  // The poison flag is read only once the lock is owned. On a poisoned mutex the local `lock`
  // releases it again as the function returns.
  if (!lock.owns_lock() || backend->lock().poisoned()) return busy_void();
  return OperationLock_void{std::move(lock)};
}

// Gives no text when the clock cannot be read, rather than a made-up time.
std::optional<std::string> local_voided_at_void() {
  auto reading = platform::now_with_local_offset();
  if (!reading) return std::nullopt;
  return format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
}

// The answer of a write that did not end committed with a value.
template <typename T>
ViewError write_failure_void(const r5::WriteOutcome<T, ViewError>& outcome) {
  // The order decides which answer wins: the body's own error is the most specific and goes out
  // unchanged, then a session refusal, then a busy database. Whatever is left, including a commit
  // that carries no value, ends as persistence unavailable.
  if (outcome.body_error) return *outcome.body_error;
  if (outcome.refusal) {
    const auto code = app::session_check_outcome_code(*outcome.refusal);
    return domain::view_error(code ? *code : kUnavailable_void);
  }
  if (outcome.busy()) return domain::view_error("WORKSPACE_BUSY");
  return domain::persistence_unavailable();
}

}  // namespace

std::expected<committed::ImportVoidPreview, ViewError> read_import_void_preview(const app::SessionTicket& ticket,
                                                                               std::int64_t import_id) {
  // The body's own refusal keeps its code; the read's failures are codes.
  std::optional<ViewError> body_error;
  // The read's callback can fail only with a string, so the full error travels out through the
  // captured `body_error` while its code takes the normal route.
  auto preview = app::read_with_snapshot<committed::ImportVoidPreview>(
      ticket, kUnavailable_void,
      [&](database::ReadSnapshot& snapshot) -> std::expected<committed::ImportVoidPreview, std::string> {
        auto built = committed::build_import_void_preview(snapshot.connection(), import_id, false);
        if (!built) {
          body_error = std::move(built.error());
          // The code is copied from `body_error`, because `built.error()` has just been moved
          // from.
          return std::unexpected(body_error->code);
        }
        return std::move(*built);
      });
  if (preview) return std::move(*preview);
  // The saved error is used only if the read ended with that same code. If the body refused with
  // IMPORT_NOT_FOUND but the read then reported WORKSPACE_LOCKED, the codes differ and the answer
  // is built from WORKSPACE_LOCKED.
  if (body_error && body_error->code == preview.error()) return std::unexpected(std::move(*body_error));
  return std::unexpected(domain::view_error(preview.error()));
}

std::expected<committed::ImportVoidOutcome, ViewError> commit_import_void(const app::SessionTicket& ticket,
                                                                         std::int64_t import_id,
                                                                         std::string_view token,
                                                                         const ImportVoidOptions& options) {
  // An empty std::function tests false, which is how default options select the local clock.
  const committed::VoidClock clock = options.clock ? options.clock : committed::VoidClock(local_voided_at_void);
  keys::SessionWriteAdmission admission(ticket);
  auto outcome = r5::r5_write_transaction(
      admission, r5::WriteSite::ImportVoid,
      [&](sqlite::Connection& connection) {
        return committed::write_import_void(connection, import_id, token, clock);
      },
      options.write);
  // Both conditions are needed: a value from a transaction that did not end committed must not be
  // reported as a void that happened.
  if (outcome.committed() && outcome.value) return std::move(*outcome.value);
  return std::unexpected(write_failure_void(outcome));
}

std::expected<committed::ImportVoidPreview, ViewError> preview_import_void(app::Application& app,
                                                                          const app::SessionTicket& ticket,
                                                                          std::int64_t import_id) {
  // Declared before `exclusive`, so it is destroyed after it; swapping the two would change both
  // the locking and the release order.
  auto operation = take_operation_lock_void(app);
  if (!operation) return std::unexpected(operation.error());
  auto exclusive = app::acquire_exclusive_workspace(app);
  if (!exclusive) return busy_void();
  // The preview only reads: the screens' reads go on beside it.
  exclusive->admit_reads();
  return read_import_void_preview(ticket, import_id);
}

std::expected<committed::ImportVoidOutcome, ViewError> void_import(app::Application& app,
                                                                  const app::SessionTicket& ticket,
                                                                  std::int64_t import_id, std::string_view token,
                                                                  const ImportVoidOptions& options) {
  auto operation = take_operation_lock_void(app);
  if (!operation) return std::unexpected(operation.error());
  auto exclusive = app::acquire_exclusive_workspace(app);
  if (!exclusive) return busy_void();
  // Held, the workspace is written as any write does: the screens' reads go
  // on beside it, ordered with the write by the workspace lease.
  exclusive->admit_reads();
  // The result is computed before the two locals are destroyed, so the transaction has ended by
  // the time the reservation and then the operation lock are released.
  return commit_import_void(ticket, import_id, token, options);
}

}  // namespace tovren::committed_services
